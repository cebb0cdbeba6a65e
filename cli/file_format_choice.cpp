#include "cli/file_format_choice.h"

#include <cctype>
#include <fstream>
#include <iterator>

namespace ecu::cli {
namespace {

// Reads at most the largest hex file the loader takes.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  char buffer[4096];
  while (in && text.size() <= kMaxHexFileBytes) {
    in.read(buffer, sizeof buffer);
    text.append(buffer, static_cast<size_t>(in.gcount()));
  }
  return text;
}

bool HexDigits(std::string_view text) {
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return !text.empty();
}

}  // namespace

std::optional<FileFormat> FileFormatFromWord(std::string_view word) {
  if (word == "bin") return FileFormat::Binary;
  if (word == "hex") return FileFormat::IntelHex;
  if (word == "srec") return FileFormat::SRecord;
  return std::nullopt;
}

FileFormat FormatOfContents(const std::string& path) {
  const std::string text = Contents(path);
  if (text.empty() || text.size() > kMaxHexFileBytes) return FileFormat::None;
  FileFormat kind = FileFormat::None;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + from, end - from);
    from = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    FileFormat found = FileFormat::None;
    if (line[0] == ':' && HexDigits(line.substr(1))) found = FileFormat::IntelHex;
    if (line.size() > 2 && line[0] == 'S' && std::isdigit(static_cast<unsigned char>(line[1])) &&
        HexDigits(line.substr(2))) {
      found = FileFormat::SRecord;
    }
    if (found == FileFormat::None || (kind != FileFormat::None && found != kind)) {
      return FileFormat::None;
    }
    kind = found;
  }
  return kind;
}

FileFormat ChooseFileFormat(const std::string& path, std::optional<FileFormat> named,
                            bool& sniffed) {
  sniffed = false;
  if (named) return *named;
  const FileFormat byName = FileFormatFromName(path);
  // A name that says binary (or nothing) over a file of records: the records decide. A name
  // that says records is never taken as binary.
  if (byName == FileFormat::Binary || byName == FileFormat::None) {
    const FileFormat held = FormatOfContents(path);
    if (held != FileFormat::None) {
      sniffed = true;
      return held;
    }
  }
  return byName;
}

uint8_t ImageFormatOf(FileFormat format) {
  switch (format) {
    case FileFormat::None: return kImageFormatNone;
    case FileFormat::Binary: return kImageFormatBinary;
    case FileFormat::IntelHex:
    case FileFormat::SRecord: return kImageFormatHex;
  }
  return kImageFormatNone;
}

bool EepromImageFromRecords(const std::string& path, uint32_t eepromBytes,
                            std::vector<uint8_t>& bytes, ImageLoad& load) {
  load = LoadImageFile(path, kImageFormatHex);
  if (load.status != 0) return false;
  bytes.clear();
  for (const ImageByte& b : load.image.Bytes()) {
    FileFinding finding;
    finding.file = path;
    finding.line = b.line;
    if (b.address >= eepromBytes) {
      finding.issue = FileIssue::EepromBeyondEnd;
      finding.values = {b.address, eepromBytes};
    } else if (b.address != bytes.size()) {
      finding.issue = FileIssue::EepromGap;
      finding.values = {bytes.size()};
      finding.line = 0;
    } else {
      bytes.push_back(b.value);
      continue;
    }
    load.status = finding.issue == FileIssue::EepromGap ? 258 : 259;
    load.finding = finding;
    return false;
  }
  return true;
}

}  // namespace ecu::cli
