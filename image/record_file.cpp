#include "image/record_file.h"

#include <fmt/format.h>

#include <algorithm>

#include "image/atomic_file.h"
#include "image/image_format.h"

namespace ecu {
namespace {

// One record's hex digits and its checksum (the two's complement of the bytes' sum for Intel,
// the one's complement for Motorola).
struct Record {
  std::string text;
  uint8_t sum = 0;
  void Byte(uint8_t b) {
    text += fmt::format("{:02X}", b);
    sum = static_cast<uint8_t>(sum + b);
  }
};

std::string IntelLine(uint8_t type, uint16_t address, const uint8_t* data, size_t n) {
  Record r;
  r.Byte(static_cast<uint8_t>(n));
  r.Byte(static_cast<uint8_t>(address >> 8));
  r.Byte(static_cast<uint8_t>(address));
  r.Byte(type);
  for (size_t i = 0; i < n; ++i) r.Byte(data[i]);
  r.Byte(static_cast<uint8_t>(0x100 - r.sum));
  return ":" + r.text + "\n";
}

std::string SLine(char kind, int addressBytes, uint32_t address, const uint8_t* data, size_t n) {
  Record r;
  r.Byte(static_cast<uint8_t>(addressBytes + n + 1));
  for (int i = addressBytes - 1; i >= 0; --i) r.Byte(static_cast<uint8_t>(address >> (8 * i)));
  for (size_t i = 0; i < n; ++i) r.Byte(data[i]);
  r.Byte(static_cast<uint8_t>(~r.sum));
  return std::string("S") + kind + r.text + "\n";
}

}  // namespace

SaveFormat SaveFormatFromName(std::string_view name) {
  switch (FileFormatFromName(name)) {
    case FileFormat::IntelHex: return SaveFormat::IntelHex;
    case FileFormat::SRecord: return SaveFormat::SRecord;
    case FileFormat::None:
    case FileFormat::Binary: return SaveFormat::Binary;
  }
  return SaveFormat::Binary;
}

std::optional<SaveFormat> SaveFormatFromWord(std::string_view word) {
  if (word == "bin") return SaveFormat::Binary;
  if (word == "hex") return SaveFormat::IntelHex;
  if (word == "srec") return SaveFormat::SRecord;
  return std::nullopt;
}

const char* SaveFormatName(SaveFormat format) {
  switch (format) {
    case SaveFormat::Binary: return "binary";
    case SaveFormat::IntelHex: return "Intel HEX";
    case SaveFormat::SRecord: return "S-records";
  }
  return "";
}

std::string IntelHexText(const uint8_t* data, size_t size, uint32_t base) {
  std::string text;
  uint32_t upper = 0;  // the upper 16 address bits the records so far stand in
  for (size_t offset = 0; offset < size;) {
    const uint32_t address = base + static_cast<uint32_t>(offset);
    if ((address >> 16) != upper) {
      upper = address >> 16;
      const uint8_t ext[] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
      text += IntelLine(0x04, 0, ext, 2);
    }
    // A record never runs past the end of a 64 KiB segment.
    size_t n = std::min(kRecordBytes, size - offset);
    n = std::min<size_t>(n, 0x10000 - (address & 0xFFFF));
    text += IntelLine(0x00, static_cast<uint16_t>(address), data + offset, n);
    offset += n;
  }
  text += ":00000001FF\n";
  return text;
}

std::string SRecordText(const uint8_t* data, size_t size, uint32_t base) {
  const bool wide = size > 0 && base + size - 1 > 0xFFFF;
  const char header[] = "ecuprog";
  std::string text =
      SLine('0', 2, 0, reinterpret_cast<const uint8_t*>(header), sizeof header - 1);
  for (size_t offset = 0; offset < size; offset += kRecordBytes) {
    const size_t n = std::min(kRecordBytes, size - offset);
    const uint32_t address = base + static_cast<uint32_t>(offset);
    text += wide ? SLine('2', 3, address, data + offset, n) : SLine('1', 2, address, data + offset, n);
  }
  text += wide ? SLine('8', 3, base, nullptr, 0) : SLine('9', 2, base, nullptr, 0);
  return text;
}

bool SaveMemoryFile(const std::string& target, SaveFormat format, const uint8_t* data,
                    size_t size, FileFinding& finding) {
  std::string text;
  if (format == SaveFormat::IntelHex) text = IntelHexText(data, size);
  if (format == SaveFormat::SRecord) text = SRecordText(data, size);
  AtomicFile file(target);
  const bool ok = file.Open() &&
                  (format == SaveFormat::Binary ? file.Write(data, size)
                                                : file.Write(text.data(), text.size())) &&
                  file.Commit();
  if (!ok) finding = file.Finding();
  return ok;
}

}  // namespace ecu
