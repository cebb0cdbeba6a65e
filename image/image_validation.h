// The check of an image file before a write job erases anything: the whole file is read and
// checked the way the programming will read it, without touching the line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "link/status.h"

namespace ecu {

// Values of ImageFormat.
constexpr uint8_t kImageFormatNone = 0;
constexpr uint8_t kImageFormatHex = 1;
constexpr uint8_t kImageFormatBinary = 2;

// The name with the letters A-Z lowered; every other byte stays as it is.
std::string LowerAsciiLetters(std::string_view name);

// The format a write job takes from a file name: the lowered name is searched for ".abs" and
// ".bin" (binary image) and then ".hex" (hex records), anywhere in the name; the last hit wins,
// so ".hex" wins over the others. kImageFormatNone when none is found.
uint8_t ImageFormatFromName(std::string_view name);

struct ImageCheck {
  // 0, or what programming the file would run into: 256 the file is missing or unreadable;
  // 258 a hex line that is not a record; 259 a binary image longer than 0x10000 bytes or a
  // record whose data run past address 0xFFFF of its page; 260 an unknown image format.
  Status status = StatusOk;
  // One line naming the file (and the line of a hex file) and what is wrong; on success a
  // summary of what would be programmed.
  std::string message;
  // Things that do not stop the job but that the operator should see.
  std::vector<std::string> warnings;
  uint64_t dataBytes = 0;   // bytes that would be written
  uint64_t records = 0;     // hex data records (binary: 0)
  uint64_t badChecksums = 0;
};

// Reads and checks the whole file in the given ImageFormat. No process-wide state changes.
ImageCheck ValidateImageFile(const std::string& fileName, uint8_t imageFormat);

}  // namespace ecu
