#include "image/image_validation.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include "image/binary_image.h"
#include "image/hex_records.h"
#include "link/status.h"

namespace ecu {
namespace {

// Why an input file cannot be opened, in words.
std::string OpenFailure(const std::string& fileName) {
  std::error_code ec;
  const std::filesystem::path path(fileName);
  if (!std::filesystem::exists(path, ec)) {
    return fmt::format("{}: the file does not exist", fileName);
  }
  if (!std::filesystem::is_regular_file(path, ec)) {
    return fmt::format("{}: not a regular file", fileName);
  }
  errno = 0;
  if (std::FILE* f = std::fopen(fileName.c_str(), "rb")) std::fclose(f);
  return fmt::format("{}: the file cannot be opened for reading ({})", fileName,
                     errno != 0 ? std::strerror(errno) : "unknown reason");
}

ImageCheck CheckBinary(const std::string& fileName, const FilePtr& file, uint64_t length) {
  ImageCheck check;
  if (length > kMaxBinaryImageBytes) {
    check.status = StatusImageTooLarge;
    check.message = fmt::format(
        "{}: {} bytes; a binary image holds at most {} bytes (0x10000), the 16 address bits of "
        "one page",
        fileName, length, kMaxBinaryImageBytes);
    return check;
  }
  std::array<char, 4096> buffer{};
  uint64_t read = 0;
  while (const size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get())) read += n;
  if (std::ferror(file.get())) {
    check.status = StatusFileOpenError;
    check.message = fmt::format("{}: the file cannot be read", fileName);
    return check;
  }
  check.dataBytes = read;
  if (read == 0) {
    check.warnings.push_back(fmt::format("{}: the file is empty; nothing would be programmed",
                                         fileName));
  }
  check.message = fmt::format("{}: binary image of {} bytes", fileName, read);
  return check;
}

// Tracks which page last wrote each 16-bit address, to find data of different pages that the
// target would put at the same place.
class PageOverlaps {
 public:
  PageOverlaps() { owner_.fill(-1); }

  void Add(const HexData& record) {
    for (uint32_t i = 0; i < record.count; ++i) {
      int16_t& owner = owner_[(record.address + i) & 0xFFFF];
      if (owner >= 0 && owner != record.page) {
        const auto key = std::make_pair(static_cast<uint8_t>(owner), record.page);
        auto [it, added] = clashes_.try_emplace(key, Clash{record.line, record.address + i, 0});
        ++it->second.bytes;
      }
      owner = record.page;
    }
  }

  void Report(const std::string& fileName, std::vector<std::string>& warnings) const {
    for (const auto& [pages, clash] : clashes_) {
      warnings.push_back(fmt::format(
          "{}, line {}: data of page 0x{:02X} fall on 16-bit addresses already written by page "
          "0x{:02X} ({} bytes, the first at 0x{:04X}); the target ignores the page, so the "
          "later data overwrite the earlier",
          fileName, clash.line, pages.second, pages.first, clash.bytes, clash.address & 0xFFFF));
    }
  }

 private:
  struct Clash {
    size_t line;
    uint32_t address;
    uint64_t bytes;
  };
  std::array<int16_t, 0x10000> owner_{};
  std::map<std::pair<uint8_t, uint8_t>, Clash> clashes_;
};

ImageCheck CheckHex(const std::string& fileName, const FilePtr& file) {
  ImageCheck check;
  HexRecordWalker walker(file.get());
  auto overlaps = std::make_unique<PageOverlaps>();
  HexData record;
  HexRecordWalker::Step step;
  while ((step = walker.Next(record)) == HexRecordWalker::Step::Data) {
    ++check.records;
    check.dataBytes += record.count;
    overlaps->Add(record);
  }
  check.badChecksums = walker.BadChecksums();
  if (step == HexRecordWalker::Step::Failed) {
    check.status = walker.Status();
    check.message = fmt::format("{}, {}", fileName, walker.Error());
    return check;
  }
  if (walker.EndReason() == HexRecordWalker::End::UnknownType) {
    check.warnings.push_back(fmt::format(
        "{}, line {}: a record of the unknown type 0x{:02X} ends the reading; no line after it "
        "would be programmed",
        fileName, walker.Line(), walker.EndType()));
  }
  overlaps->Report(fileName, check.warnings);
  if (check.badChecksums != 0) {
    check.warnings.push_back(fmt::format(
        "{}: {} record(s) carry a wrong checksum; checksums are not verified when programming",
        fileName, check.badChecksums));
  }
  if (check.records == 0) {
    check.warnings.push_back(
        fmt::format("{}: no data records; nothing would be programmed", fileName));
  }
  check.message = fmt::format("{}: {} data records, {} bytes", fileName, check.records,
                              check.dataBytes);
  return check;
}

}  // namespace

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
  return format;
}

ImageCheck ValidateImageFile(const std::string& fileName, uint8_t imageFormat) {
  if (imageFormat == kImageFormatBinary || imageFormat == kImageFormatHex) {
    uint64_t length = 0;
    const FilePtr file = OpenInputFile(fileName, length);
    if (!file) {
      ImageCheck check;
      check.status = StatusFileOpenError;
      check.message = OpenFailure(fileName);
      return check;
    }
    return imageFormat == kImageFormatBinary ? CheckBinary(fileName, file, length)
                                             : CheckHex(fileName, file);
  }
  ImageCheck check;
  check.status = StatusUnknownImageFormat;
  check.message = fmt::format(
      "{}: unknown image format; the name must contain \".bin\" or \".abs\" (binary image) or "
      "\".hex\" (hex records)",
      fileName);
  return check;
}

}  // namespace ecu
