// The format of an image file, as a write job takes it from the file's name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ecu {

// Values of ImageFormat.
constexpr uint8_t kImageFormatNone = 0;
constexpr uint8_t kImageFormatHex = 1;
constexpr uint8_t kImageFormatBinary = 2;

// The name with the letters A-Z lowered; every other byte stays as it is.
std::string LowerAsciiLetters(std::string_view name);

// The format of a file, by its name: the one rule for the files the jobs read and write.
enum class FileFormat : uint8_t { None, Binary, IntelHex, SRecord };

// The lowered name is searched, anywhere in it, for ".abs" and ".bin" (binary image), then for
// ".hex" (Intel HEX), which wins over those; a name with none of them is searched for the
// S-record names ".s19", ".s28", ".s37", ".srec", ".mot". None when nothing is found.
// "fw.hex.bak" is Intel HEX, "old.abs.bak" binary, "a.hex.bin" Intel HEX.
FileFormat FileFormatFromName(std::string_view name);

// The same as a write job's ImageFormat: Intel HEX and S-records are hex records (the loader
// tells them apart by their lines); kImageFormatNone when nothing is found.
uint8_t ImageFormatFromName(std::string_view name);

}  // namespace ecu
