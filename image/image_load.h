// Loading an image file into memory: the whole file is read once, checked and kept as a
// sparse image before anything is sent to the ECU. A write job programs from this image, so
// the file may change on disk afterwards without effect.
//
// Addresses are 24 bits: bits 16..23 are the page, bits 0..15 the address the bootstraps
// program. The bootstraps ignore the page byte of their flash frames, so every byte lands at
// the low 16 bits of its address; two bytes whose 16-bit addresses are equal are one place in
// the flash. Loading refuses different values for one such place and keeps a single byte (the
// first in the file) when the values are equal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/file_finding.h"

namespace ecu {

// The largest hex file read into memory; a full 64 KiB image as hex records is about 200 KiB.
constexpr uint64_t kMaxHexFileBytes = 4u << 20;

struct ImageByte {
  uint32_t address = 0;  // 24 bits
  uint8_t value = 0;
  uint32_t line = 0;  // 1-based line of a hex file; 0 for a binary image
};

// The bytes to program, in address order, each 16-bit address at most once.
class Image {
 public:
  Image() = default;
  explicit Image(std::vector<ImageByte> bytes);  // sorts by address

  const std::vector<ImageByte>& Bytes() const { return bytes_; }
  size_t Size() const { return bytes_.size(); }
  bool Empty() const { return bytes_.empty(); }
  const ImageByte* Find(uint32_t address) const;

 private:
  std::vector<ImageByte> bytes_;
};

// Inclusive range of 16-bit target addresses that a model's write job programs.
struct AddressRange {
  uint16_t first = 0;
  uint16_t last = 0xFFFF;
};

struct ImageWarning {
  uint32_t line = 0;  // 0: the file as a whole
  std::string message;  // the log's English
  FileFinding finding;  // the facts, for the user's text
};

struct ImageLoad {
  // 0, or why the file is refused: 256 missing or unreadable; 258 a line that is not a record
  // this loader takes in full (also a record after the end record, an unknown record kind or
  // Intel HEX type); 259 data beyond 24 address bits, a binary image over 64 KiB, an S1 or
  // Intel record running past address 0xFFFF; 260 unknown format; 261 nothing to program;
  // 262 two different values for one 16-bit address.
  int32_t status = 0;
  // Refusal: "<file>, line N: <reason>" (or "<file>: <reason>"); success: a summary.
  std::string message;
  uint32_t line = 0;  // the line a refusal names, 0 when none
  FileFinding finding;  // a refusal's facts, for the user's text
  std::vector<ImageWarning> warnings;
  Image image;
  uint64_t records = 0;       // hex data records with at least one byte
  uint64_t badChecksums = 0;  // hex records whose checksum is missing or wrong
};

// Loads the file in the given ImageFormat (kImageFormatHex or kImageFormatBinary). With a
// range, bytes outside it give a warning. Touches no process-wide state.
ImageLoad LoadImageFile(const std::string& fileName, uint8_t imageFormat,
                        std::optional<AddressRange> range = std::nullopt);

// The same for a file's contents already in memory; fileName is only used in messages.
ImageLoad ParseImage(std::string_view fileName, std::string_view contents, uint8_t imageFormat,
                     std::optional<AddressRange> range = std::nullopt);

// One write of adjacent bytes: at most the maximum count given, never across a page end.
struct ImageWrite {
  uint32_t address = 0;  // 24 bits
  uint32_t line = 0;     // line of the first byte
  std::vector<uint8_t> bytes;

  uint8_t Page() const { return static_cast<uint8_t>(address >> 16); }
  uint16_t Address16() const { return static_cast<uint16_t>(address); }
};

// The image as writes in address order, adjacent bytes merged up to maxCount bytes per write
// (a maxCount of 0 is taken as 1).
std::vector<ImageWrite> ImageAsWrites(const Image& image, size_t maxCount);

}  // namespace ecu
