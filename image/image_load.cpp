#include "image/image_load.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "image/image_format.h"
#include "link/file_path.h"
#include "link/status.h"

namespace ecu {
namespace {

constexpr uint32_t kAddressLimit = 0x1000000;  // 24 bits
constexpr uint32_t kBinaryLimit = 0x10000;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads `digits` hexadecimal digits at pos and moves pos past them.
bool HexField(std::string_view line, size_t& pos, size_t digits, uint32_t& value) {
  if (pos > line.size() || line.size() - pos < digits) return false;
  uint32_t v = 0;
  for (size_t i = 0; i < digits; ++i) {
    const int d = HexDigit(line[pos + i]);
    if (d < 0) return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  value = v;
  pos += digits;
  return true;
}

// A refusal found while reading.
struct Refusal {
  int32_t status;
  uint32_t line;
  std::string reason;
  FileFinding finding;
};

FileFinding Finding(FileIssue issue, std::vector<uint64_t> values = {}, std::string text = {}) {
  FileFinding f;
  f.issue = issue;
  f.values = std::move(values);
  f.text = std::move(text);
  return f;
}

// Lines of the file that share one kind of warning: how many, and the first few.
struct LineTally {
  uint64_t count = 0;
  std::vector<uint32_t> first;

  void Add(uint32_t line) {
    ++count;
    if (first.size() < 5) first.push_back(line);
  }
  std::string Lines() const {
    std::string text = fmt::format("{}", fmt::join(first, ", "));
    if (count > first.size()) text += ", ...";
    return text;
  }
};

class HexReader {
 public:
  explicit HexReader(std::vector<ImageByte>& out) : out_(out) {}

  // Reads every line; returns a refusal or nothing.
  std::optional<Refusal> Read(std::string_view contents);

  uint64_t records = 0;
  LineTally badChecksums;
  LineTally trailing;

 private:
  std::optional<Refusal> Line(std::string_view line);
  std::optional<Refusal> SRecord(std::string_view line);
  std::optional<Refusal> IntelRecord(std::string_view line);
  std::optional<Refusal> Data(uint64_t address, const std::vector<uint8_t>& data);
  Refusal Bad(FileFinding finding, std::string reason) const {
    return {StatusBadHexRecord, line_, std::move(reason), std::move(finding)};
  }
  Refusal TooLarge(FileFinding finding, std::string reason) const {
    return {StatusImageTooLarge, line_, std::move(reason), std::move(finding)};
  }
  // Reads n data bytes and the checksum; `sum` enters with the sum of the fields before.
  std::optional<Refusal> Payload(std::string_view line, size_t pos, size_t n, uint32_t sum,
                                 bool intel);

  std::vector<ImageByte>& out_;
  std::vector<uint8_t> data_;
  uint32_t line_ = 0;
  uint32_t endLine_ = 0;    // line of the end record, once seen
  uint32_t emptyLine_ = 0;  // first empty line not yet followed by a record
  uint64_t intelBase_ = 0;  // upper address of Intel HEX data records
};

std::optional<Refusal> HexReader::Read(std::string_view contents) {
  size_t start = 0;
  while (start < contents.size()) {
    // A line ends with LF, CR LF or a lone CR (old Macintosh files), so that no record can
    // hide behind the one before it.
    size_t end = contents.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = contents.size();
    std::string_view line = contents.substr(start, end - start);
    start = end + 1;
    if (end < contents.size() && contents[end] == '\r' && start < contents.size() &&
        contents[start] == '\n') {
      ++start;
    }
    ++line_;
    // Spaces and tabs at the end of a line carry nothing.
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    if (line.empty()) {
      // Empty lines at the end of the file are harmless; one followed by a record is not.
      if (emptyLine_ == 0) emptyLine_ = line_;
      continue;
    }
    if (emptyLine_ != 0) {
      return Refusal{StatusBadHexRecord, emptyLine_, "empty line between records",
                     Finding(FileIssue::EmptyLineBetweenRecords)};
    }
    if (auto refusal = Line(line)) return refusal;
  }
  return std::nullopt;
}

std::optional<Refusal> HexReader::Line(std::string_view line) {
  if (line[0] != 'S' && line[0] != ':') {
    return Bad(Finding(FileIssue::NotARecord),
               "the line is not a record (it begins with neither 'S' nor ':')");
  }
  if (endLine_ != 0) {
    return Bad(Finding(FileIssue::RecordAfterEnd, {endLine_}),
               fmt::format("a record follows the end record of line {}; it would never be "
                           "programmed",
                           endLine_));
  }
  return line[0] == 'S' ? SRecord(line) : IntelRecord(line);
}

std::optional<Refusal> HexReader::Payload(std::string_view line, size_t pos, size_t n,
                                          uint32_t sum, bool intel) {
  data_.clear();
  for (size_t i = 0; i < n; ++i) {
    uint32_t b = 0;
    if (!HexField(line, pos, 2, b)) {
      return Bad(Finding(FileIssue::DataCutShort, {i, n}),
                 fmt::format("the data end after {} of the {} bytes the count gives", i, n));
    }
    data_.push_back(static_cast<uint8_t>(b));
    sum += b;
  }
  const uint8_t want = intel ? static_cast<uint8_t>(-sum) : static_cast<uint8_t>(~sum);
  uint32_t checksum = 0;
  if (!HexField(line, pos, 2, checksum) || checksum != want) badChecksums.Add(line_);
  if (pos < line.size()) trailing.Add(line_);
  return std::nullopt;
}

std::optional<Refusal> HexReader::Data(uint64_t address, const std::vector<uint8_t>& data) {
  if (data.empty()) return std::nullopt;  // a record without data changes nothing
  if (address + data.size() > kAddressLimit) {
    return TooLarge(
        Finding(FileIssue::Beyond24Bits, {address, data.size()}),
        fmt::format("the data at 0x{:X} ({} bytes) do not fit 24 address bits (0x000000-0xFFFFFF)",
                    address, data.size()));
  }
  ++records;
  for (size_t i = 0; i < data.size(); ++i) {
    out_.push_back({static_cast<uint32_t>(address + i), data[i], line_});
  }
  return std::nullopt;
}

std::optional<Refusal> HexReader::SRecord(std::string_view line) {
  const char kind = line.size() > 1 ? line[1] : ' ';
  size_t addressBytes = 0;
  switch (kind) {
    case '0': case '1': case '5': case '9': addressBytes = 2; break;
    case '2': case '6': case '8': addressBytes = 3; break;
    case '3': case '7': addressBytes = 4; break;
    default:
      return Bad(Finding(FileIssue::UnknownSRecordKind, {}, std::string(line.substr(0, 2))),
                 fmt::format("unknown S-record kind \"{}\"", line.substr(0, 2)));
  }
  size_t pos = 2;
  uint32_t count = 0;
  if (!HexField(line, pos, 2, count)) {
    return Bad(Finding(FileIssue::CountMissing), "the count field is missing or not hexadecimal");
  }
  if (count < addressBytes + 1) {
    return Bad(Finding(FileIssue::CountTooSmall, {count, addressBytes}, std::string(1, kind)),
               fmt::format("the count 0x{:02X} is too small for an S{} record ({} address bytes "
                           "and the checksum)",
                           count, kind, addressBytes));
  }
  uint32_t address = 0;
  if (!HexField(line, pos, addressBytes * 2, address)) {
    return Bad(Finding(FileIssue::AddressMissing),
               "the address field is missing or not hexadecimal");
  }
  uint32_t sum = count;
  for (size_t i = 0; i < addressBytes; ++i) sum += address >> (8 * i) & 0xFF;
  const size_t n = count - addressBytes - 1;
  if (auto refusal = Payload(line, pos, n, sum, false)) return refusal;

  switch (kind) {
    case '1':
      if (address + n > 0x10000) {
        return TooLarge(Finding(FileIssue::PastAddressFFFF, {address, n}),
                        fmt::format("the data at 0x{:04X} ({} bytes) run past address 0xFFFF",
                                    address, n));
      }
      return Data(address, data_);
    case '2':
    case '3':
      return Data(address, data_);
    case '7': case '8': case '9':
      endLine_ = line_;
      return std::nullopt;
    default:  // S0 header, S5/S6 record counts
      return std::nullopt;
  }
}

std::optional<Refusal> HexReader::IntelRecord(std::string_view line) {
  size_t pos = 1;
  uint32_t count = 0;
  uint32_t offset = 0;
  uint32_t type = 0;
  if (!HexField(line, pos, 2, count)) {
    return Bad(Finding(FileIssue::CountMissing), "the count field is missing or not hexadecimal");
  }
  if (!HexField(line, pos, 4, offset)) {
    return Bad(Finding(FileIssue::AddressMissing),
               "the address field is missing or not hexadecimal");
  }
  if (!HexField(line, pos, 2, type)) {
    return Bad(Finding(FileIssue::TypeMissing), "the record type is missing or not hexadecimal");
  }
  if (type > 5) {
    return Bad(Finding(FileIssue::UnknownIntelType, {type}),
               fmt::format("unknown Intel HEX record type 0x{:02X}", type));
  }
  const uint32_t sum = count + (offset >> 8) + (offset & 0xFF) + type;
  if (auto refusal = Payload(line, pos, count, sum, true)) return refusal;

  const auto value = [this] { return uint32_t{data_[0]} << 8 | data_[1]; };
  switch (type) {
    case 0:
      if (offset + count > 0x10000) {
        return TooLarge(
            Finding(FileIssue::PastOffsetFFFF, {offset, count}),
            fmt::format("the data at offset 0x{:04X} ({} bytes) run past offset 0xFFFF", offset,
                        count));
      }
      return Data(intelBase_ + offset, data_);
    case 1:
      endLine_ = line_;
      return std::nullopt;
    case 2:
    case 4:
      if (count != 2) {
        return Bad(Finding(FileIssue::ExtendedAddressLength, {count}),
                   fmt::format("an extended address record needs 2 data bytes, not {}", count));
      }
      intelBase_ = type == 2 ? uint64_t{value()} << 4 : uint64_t{value()} << 16;
      return std::nullopt;
    default:  // 3, 5: start address, nothing to program
      if (count != 4) {
        return Bad(Finding(FileIssue::StartAddressLength, {count}),
                   fmt::format("a start address record needs 4 data bytes, not {}", count));
      }
      return std::nullopt;
  }
}

ImageLoad Refuse(std::string_view fileName, int32_t status, uint32_t line, std::string_view why,
                 FileFinding finding) {
  ImageLoad load;
  load.status = status;
  load.line = line;
  load.finding = std::move(finding);
  load.finding.file = std::string(fileName);
  load.finding.line = line;
  load.message = line != 0 ? fmt::format("{}, line {}: {}", fileName, line, why)
                           : fmt::format("{}: {}", fileName, why);
  return load;
}

std::string Address16(uint32_t address) { return fmt::format("0x{:04X}", address & 0xFFFF); }

// Different values for one 16-bit address refuse the image; equal ones leave the first byte.
std::optional<Refusal> MergeSameAddresses(std::vector<ImageByte>& bytes) {
  std::stable_sort(bytes.begin(), bytes.end(), [](const ImageByte& a, const ImageByte& b) {
    return (a.address & 0xFFFF) < (b.address & 0xFFFF);
  });
  size_t kept = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (kept != 0 && (bytes[kept - 1].address & 0xFFFF) == (bytes[i].address & 0xFFFF)) {
      const ImageByte& first = bytes[kept - 1];
      const ImageByte& later = bytes[i];
      if (first.value != later.value) {
        const std::string where =
            first.address == later.address
                ? fmt::format("address {}", Address16(first.address))
                : fmt::format("address {} (0x{:06X} and 0x{:06X}: the ECU ignores the page)",
                              Address16(first.address), first.address, later.address);
        return Refusal{StatusImageConflict, later.line,
                       fmt::format("{} gets 0x{:02X} here and 0x{:02X} at line {}", where,
                                   later.value, first.value, first.line),
                       Finding(FileIssue::Conflict,
                               {first.address & 0xFFFF, later.value, first.value, first.line,
                                first.address, later.address})};
      }
      continue;
    }
    bytes[kept++] = bytes[i];
  }
  bytes.resize(kept);
  return std::nullopt;
}

void AddPageWarnings(std::string_view fileName, const Image& image,
                     std::vector<ImageWarning>& warnings) {
  int lastPage = 0;
  for (const ImageByte& b : image.Bytes()) {
    const int page = static_cast<int>(b.address >> 16);
    if (page == lastPage) continue;
    lastPage = page;
    uint32_t firstLine = b.line;
    for (const ImageByte& o : image.Bytes()) {
      if (static_cast<int>(o.address >> 16) == page) firstLine = std::min(firstLine, o.line);
    }
    FileFinding finding = Finding(FileIssue::PageIgnored, {static_cast<uint64_t>(page), b.address});
    finding.file = std::string(fileName);
    finding.line = firstLine;
    warnings.push_back({firstLine, fmt::format(
        "{}, line {}: data for page 0x{:02X} (from 0x{:06X}); the ECU ignores the page, so they "
        "are programmed at their 16-bit addresses",
        fileName, firstLine, page, b.address), std::move(finding)});
  }
}

void AddRangeWarning(std::string_view fileName, const Image& image, AddressRange range,
                     std::vector<ImageWarning>& warnings) {
  uint64_t outside = 0;
  const ImageByte* first = nullptr;
  for (const ImageByte& b : image.Bytes()) {
    const uint16_t a = static_cast<uint16_t>(b.address);
    if (a >= range.first && a <= range.last) continue;
    ++outside;
    if (first == nullptr || b.line < first->line) first = &b;
  }
  if (first == nullptr) return;
  const std::string where =
      first->line != 0 ? fmt::format("{}, line {}", fileName, first->line) : std::string(fileName);
  FileFinding finding = Finding(FileIssue::OutsideRange,
                                {outside, range.first, range.last, first->address & 0xFFFF});
  finding.file = std::string(fileName);
  finding.line = first->line;
  warnings.push_back({first->line, fmt::format(
      "{}: {} byte(s) outside 0x{:04X}-0x{:04X}, the range this model's job programs (the first "
      "in the file at {}); they will not be programmed",
      where, outside, range.first, range.last, Address16(first->address)), std::move(finding)});
}

ImageLoad ParseBinary(std::string_view fileName, std::string_view contents) {
  if (contents.size() > kBinaryLimit) {
    return Refuse(fileName, StatusImageTooLarge,
                  0, fmt::format("{} bytes; a binary image holds at most 65536 bytes (0x10000), "
                                 "the 16 address bits the ECU programs",
                                 contents.size()),
                  Finding(FileIssue::BinaryTooLarge, {contents.size()}));
  }
  if (contents.empty()) {
    return Refuse(fileName, StatusImageEmpty, 0, "the file is empty; there is nothing to program",
                  Finding(FileIssue::BinaryEmpty));
  }
  std::vector<ImageByte> bytes(contents.size());
  for (size_t k = 0; k < contents.size(); ++k) {
    bytes[k] = {static_cast<uint32_t>(k), static_cast<uint8_t>(contents[k]), 0};
  }
  ImageLoad load;
  load.image = Image(std::move(bytes));
  load.message = fmt::format("{}: binary image of {} bytes", fileName, contents.size());
  return load;
}

ImageLoad ParseHex(std::string_view fileName, std::string_view contents) {
  std::vector<ImageByte> bytes;
  HexReader reader(bytes);
  if (auto refusal = reader.Read(contents)) {
    return Refuse(fileName, refusal->status, refusal->line, refusal->reason,
                  std::move(refusal->finding));
  }
  if (bytes.empty()) {
    return Refuse(fileName, StatusImageEmpty, 0,
                  "no data records; there is nothing to program",
                  Finding(FileIssue::NoDataRecords));
  }
  if (auto refusal = MergeSameAddresses(bytes)) {
    return Refuse(fileName, refusal->status, refusal->line, refusal->reason,
                  std::move(refusal->finding));
  }
  ImageLoad load;
  load.image = Image(std::move(bytes));
  load.records = reader.records;
  load.badChecksums = reader.badChecksums.count;
  const auto tallyFinding = [fileName](FileIssue issue, const LineTally& tally) {
    FileFinding finding = Finding(issue, {tally.count});
    finding.file = std::string(fileName);
    finding.lines = tally.first;
    return finding;
  };
  if (reader.badChecksums.count != 0) {
    load.warnings.push_back({reader.badChecksums.first[0], fmt::format(
        "{}: {} record(s) with a missing or wrong checksum (line {}); the data are taken as "
        "they stand",
        fileName, reader.badChecksums.count, reader.badChecksums.Lines()),
        tallyFinding(FileIssue::BadChecksums, reader.badChecksums)});
  }
  if (reader.trailing.count != 0) {
    load.warnings.push_back({reader.trailing.first[0], fmt::format(
        "{}: {} record(s) with characters after the checksum, which are ignored (line {})",
        fileName, reader.trailing.count, reader.trailing.Lines()),
        tallyFinding(FileIssue::TrailingCharacters, reader.trailing)});
  }
  AddPageWarnings(fileName, load.image, load.warnings);
  load.message = fmt::format("{}: {} data records, {} bytes", fileName, load.records,
                             load.image.Size());
  return load;
}

// Why a file cannot be opened: the words of the log and the finding.
std::pair<std::string, FileFinding> OpenFailure(const std::string& fileName, int error) {
  std::error_code ec;
  const std::filesystem::path path = FilePath(fileName);
  if (!std::filesystem::exists(path, ec)) {
    return {"the file does not exist", Finding(FileIssue::NotFound)};
  }
  if (!std::filesystem::is_regular_file(path, ec)) {
    return {"not a regular file", Finding(FileIssue::NotRegularFile)};
  }
  const std::string reason = error != 0 ? std::strerror(error) : "unknown reason";
  return {fmt::format("the file cannot be opened for reading ({})", reason),
          Finding(FileIssue::CannotOpen, {}, reason)};
}

}  // namespace

Image::Image(std::vector<ImageByte> bytes) : bytes_(std::move(bytes)) {
  std::sort(bytes_.begin(), bytes_.end(),
            [](const ImageByte& a, const ImageByte& b) { return a.address < b.address; });
}

const ImageByte* Image::Find(uint32_t address) const {
  const auto it = std::lower_bound(
      bytes_.begin(), bytes_.end(), address,
      [](const ImageByte& b, uint32_t a) { return b.address < a; });
  return it != bytes_.end() && it->address == address ? &*it : nullptr;
}

ImageLoad ParseImage(std::string_view fileName, std::string_view contents, uint8_t imageFormat,
                     std::optional<AddressRange> range) {
  ImageLoad load;
  if (imageFormat == kImageFormatBinary) {
    load = ParseBinary(fileName, contents);
  } else if (imageFormat == kImageFormatHex) {
    load = ParseHex(fileName, contents);
  } else {
    return Refuse(fileName, StatusUnknownImageFormat, 0,
                  "unknown image format; the name must contain \".bin\" or \".abs\" (binary "
                  "image) or \".hex\" (hex records)",
                  Finding(FileIssue::UnknownFormat));
  }
  if (load.status == StatusOk && range) AddRangeWarning(fileName, load.image, *range, load.warnings);
  return load;
}

ImageLoad LoadImageFile(const std::string& fileName, uint8_t imageFormat,
                        std::optional<AddressRange> range) {
  if (imageFormat != kImageFormatBinary && imageFormat != kImageFormatHex) {
    return ParseImage(fileName, {}, imageFormat, range);
  }
  std::error_code ec;
  const std::filesystem::path path = FilePath(fileName);
  errno = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(nullptr, &std::fclose);
  // A directory opens as a stream on some systems and then reads as empty: refuse it first.
  if (std::filesystem::is_regular_file(path, ec)) file.reset(std::fopen(fileName.c_str(), "rb"));
  if (!file) {
    auto [why, finding] = OpenFailure(fileName, errno);
    return Refuse(fileName, StatusFileOpenError, 0, why, std::move(finding));
  }

  const uint64_t limit = imageFormat == kImageFormatBinary ? kBinaryLimit : kMaxHexFileBytes;
  std::string contents;
  char buffer[16384];
  while (contents.size() <= limit) {
    const size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    if (n == 0) break;
    contents.append(buffer, n);
  }
  if (std::ferror(file.get())) {
    const std::string reason = std::strerror(errno);
    return Refuse(fileName, StatusFileOpenError, 0,
                  fmt::format("the file cannot be read ({})", reason),
                  Finding(FileIssue::CannotRead, {}, reason));
  }
  if (contents.size() > limit) {
    const uintmax_t size = std::filesystem::file_size(path, ec);
    const uint64_t shown = ec ? contents.size() : size;
    return Refuse(fileName, StatusImageTooLarge, 0,
                  imageFormat == kImageFormatBinary
                      ? fmt::format("{} bytes; a binary image holds at most 65536 bytes "
                                    "(0x10000), the 16 address bits the ECU programs",
                                    shown)
                      : fmt::format("{} bytes; a hex file for this ECU is far smaller (at most "
                                    "{} bytes are read)",
                                    shown, kMaxHexFileBytes),
                  imageFormat == kImageFormatBinary
                      ? Finding(FileIssue::BinaryTooLarge, {shown})
                      : Finding(FileIssue::HexFileTooLarge, {shown, kMaxHexFileBytes}));
  }
  return ParseImage(fileName, contents, imageFormat, range);
}

std::vector<ImageWrite> ImageAsWrites(const Image& image, size_t maxCount) {
  if (maxCount == 0) maxCount = 1;
  std::vector<ImageWrite> writes;
  for (const ImageByte& b : image.Bytes()) {
    const bool extends = !writes.empty() && writes.back().bytes.size() < maxCount &&
                         writes.back().address + writes.back().bytes.size() == b.address &&
                         (b.address & 0xFFFF) != 0;
    if (!extends) writes.push_back({b.address, b.line, {}});
    writes.back().bytes.push_back(b.value);
  }
  return writes;
}

}  // namespace ecu
