#include "image/image_format.h"

namespace ecu {

std::string LowerAsciiLetters(std::string_view name) {
  std::string lowered(name);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

uint8_t ImageFormatFromName(std::string_view name) {
  const std::string lowered = LowerAsciiLetters(name);
  uint8_t format = kImageFormatNone;
  if (lowered.find(".abs") != std::string::npos) format = kImageFormatBinary;
  if (lowered.find(".bin") != std::string::npos) format = kImageFormatBinary;
  if (lowered.find(".hex") != std::string::npos) format = kImageFormatHex;
  if (format != kImageFormatNone) return format;
  // Names that other tools give S-record files: read as hex records too.
  for (const char* extension : {".s19", ".s28", ".s37", ".srec", ".mot"}) {
    if (lowered.find(extension) != std::string::npos) format = kImageFormatHex;
  }
  return format;
}

}  // namespace ecu
