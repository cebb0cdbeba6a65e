#include "image/image_format.h"

#include <initializer_list>

namespace ecu {

std::string LowerAsciiLetters(std::string_view name) {
  std::string lowered(name);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

FileFormat FileFormatFromName(std::string_view name) {
  const std::string lowered = LowerAsciiLetters(name);
  const auto has = [&lowered](const char* part) { return lowered.find(part) != std::string::npos; };
  if (has(".hex")) return FileFormat::IntelHex;
  if (has(".abs") || has(".bin")) return FileFormat::Binary;
  // Names that other tools give S-record files.
  for (const char* extension : {".s19", ".s28", ".s37", ".srec", ".mot"}) {
    if (has(extension)) return FileFormat::SRecord;
  }
  return FileFormat::None;
}

uint8_t ImageFormatFromName(std::string_view name) {
  switch (FileFormatFromName(name)) {
    case FileFormat::None: return kImageFormatNone;
    case FileFormat::Binary: return kImageFormatBinary;
    case FileFormat::IntelHex:
    case FileFormat::SRecord: return kImageFormatHex;
  }
  return kImageFormatNone;
}

}  // namespace ecu
