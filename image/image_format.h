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

// The format a write job takes from a file name: the lowered name is searched for ".abs" and
// ".bin" (binary image) and then ".hex" (hex records), anywhere in the name; the last hit wins,
// so ".hex" wins over the others. kImageFormatNone when none is found.
uint8_t ImageFormatFromName(std::string_view name);

}  // namespace ecu
