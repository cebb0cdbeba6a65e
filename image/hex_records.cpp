#include "image/hex_records.h"

#include <fmt/format.h>

#include <optional>

#include "image/binary_image.h"
#include "link/protocol.h"

namespace ecu {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// `digits` hexadecimal digits at position, all before the end of the line.
std::optional<uint32_t> HexAt(std::string_view line, size_t position, size_t digits) {
  if (position > line.size() || line.size() - position < digits) return std::nullopt;
  uint32_t value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const int d = HexDigit(line[position + i]);
    if (d < 0) return std::nullopt;
    value = value << 4 | static_cast<uint32_t>(d);
  }
  return value;
}

constexpr uint8_t kIntelData = 0x00;
constexpr uint8_t kIntelEndOfFile = 0x01;
constexpr uint8_t kIntelSegmentAddress = 0x02;
constexpr uint8_t kIntelStartSegment = 0x03;
constexpr uint8_t kIntelLinearAddress = 0x04;
constexpr uint8_t kIntelStartLinear = 0x05;

}  // namespace

Status ParseHexByte(std::string_view line, size_t position, uint8_t& value) {
  const auto v = HexAt(line, position, 2);
  if (v) value = static_cast<uint8_t>(*v);
  return v ? StatusOk : StatusBadHexRecord;
}

Status ParseHexWord(std::string_view line, size_t position, uint16_t& value) {
  const auto v = HexAt(line, position, 4);
  if (v) value = static_cast<uint16_t>(*v);
  return v ? StatusOk : StatusBadHexRecord;
}

bool HexLineReader::Next(std::string& piece) {
  piece.clear();
  bool endedLine = false;
  while (piece.size() < kHexLineBuffer - 1) {
    int c = std::getc(file_);
    if (c == EOF) break;
    ++position_;
    if (c == '\r') {
      const int next = std::getc(file_);
      if (next == '\n') {
        ++position_;
        c = '\n';
      } else if (next != EOF) {
        std::ungetc(next, file_);
      }
    }
    if (c == '\n') {
      endedLine = true;
      break;
    }
    piece.push_back(static_cast<char>(c));
  }
  if (piece.empty() && !endedLine) return false;
  continued_ = !lastEndedLine_;
  if (lastEndedLine_) ++line_;
  lastEndedLine_ = endedLine;
  // The line ends at its first NUL, as a C string would.
  if (const size_t nul = piece.find('\0'); nul != std::string::npos) piece.resize(nul);
  return true;
}

HexRecordWalker::Step HexRecordWalker::Fail(ecu::Status status, const std::string& what) {
  status_ = status;
  error_ = fmt::format("line {}: {}", reader_.LineNumber(), what);
  return Step::Failed;
}

HexRecordWalker::Step HexRecordWalker::Next(HexData& out) {
  for (;;) {
    if (!reader_.Next(piece_)) {
      if (reader_.ReadError()) return Fail(StatusFileOpenError, "the file cannot be read");
      end_ = End::EndOfFile;
      return Step::Done;
    }
    const std::string_view line = piece_;
    if (reader_.Continued()) {
      return Fail(StatusBadHexRecord,
                  fmt::format("the line is longer than {} characters", kHexLineBuffer - 2));
    }
    if (line.empty()) return Fail(StatusBadHexRecord, "empty line");

    bool intel = false;
    bool s2 = false;
    if (line[0] == 'S') {
      if (line.size() < 2 || (line[1] != '1' && line[1] != '2')) continue;  // S0, S3, S9...
      s2 = line[1] == '2';
    } else if (line[0] == ':') {
      intel = true;
    } else {
      return Fail(StatusBadHexRecord, "the line is not a record (it begins with neither "
                                      "'S' nor ':')");
    }

    // Field positions after the record mark ("S1", "S2" or ":").
    size_t pos = intel ? 1 : 2;
    const auto count = HexAt(line, pos, 2);
    if (!count) return Fail(StatusBadHexRecord, "the count field is missing or not hexadecimal");
    pos += 2;
    uint8_t sum = static_cast<uint8_t>(*count);
    if (!intel && *count == 0) {
      return Fail(StatusBadHexRecord, "the count 0 is too small for the record's address");
    }
    uint8_t page = page_;
    if (s2) {
      const auto p = HexAt(line, pos, 2);
      if (!p) return Fail(StatusBadHexRecord, "the page field is missing or not hexadecimal");
      page = static_cast<uint8_t>(*p);
      sum = static_cast<uint8_t>(sum + page);
      pos += 2;
    }
    const auto address = HexAt(line, pos, 4);
    if (!address) {
      return Fail(StatusBadHexRecord, "the address field is missing or not hexadecimal");
    }
    sum = static_cast<uint8_t>(sum + (*address >> 8) + (*address & 0xFF));
    pos += 4;

    uint8_t type = kIntelData;
    uint8_t dataCount = 0;
    if (intel) {
      const auto t = HexAt(line, pos, 2);
      if (!t) return Fail(StatusBadHexRecord, "the record type is missing or not hexadecimal");
      type = static_cast<uint8_t>(*t);
      sum = static_cast<uint8_t>(sum + type);
      pos += 2;
      if (type == kIntelEndOfFile) {
        end_ = End::EndRecord;
        return Step::Done;
      }
      if (type == kIntelStartSegment || type == kIntelStartLinear) continue;
      if (type != kIntelData && type != kIntelSegmentAddress && type != kIntelLinearAddress) {
        end_ = End::UnknownType;
        endType_ = type;
        return Step::Done;
      }
      dataCount = static_cast<uint8_t>(*count);
    } else {
      dataCount = static_cast<uint8_t>(*count - (s2 ? 4 : 3));
    }

    for (uint8_t i = 0; i < dataCount; ++i) {
      const auto b = HexAt(line, pos, 2);
      if (!b) {
        return Fail(StatusBadHexRecord,
                    fmt::format("the data end after {} of the {} bytes the count gives", i,
                                dataCount));
      }
      out.bytes[i] = static_cast<uint8_t>(*b);
      sum = static_cast<uint8_t>(sum + *b);
      pos += 2;
    }
    // The checksum is only counted for the check before programming, never enforced.
    const auto checksum = HexAt(line, pos, 2);
    const uint8_t want = intel ? static_cast<uint8_t>(-sum) : static_cast<uint8_t>(~sum);
    if (!checksum || *checksum != want) ++badChecksums_;

    if (type == kIntelSegmentAddress || type == kIntelLinearAddress) {
      if (dataCount != 2) {
        return Fail(StatusBadHexRecord,
                    fmt::format("an extended address record needs 2 data bytes, not {}",
                                dataCount));
      }
      const uint32_t value = uint32_t{out.bytes[0]} << 8 | out.bytes[1];
      if (type == kIntelLinearAddress && value > 0xFF) {
        return Fail(StatusBadHexRecord,
                    fmt::format("the upper address 0x{:04X} does not fit 24 address bits", value));
      }
      intelBase_ = type == kIntelLinearAddress ? value << 16 : value << 4;
      continue;
    }
    if (dataCount == 0) continue;  // a record without data changes nothing
    if (s2) page_ = page;

    uint32_t target = 0;
    if (intel) {
      target = intelBase_ + *address;
      page = static_cast<uint8_t>(target >> 16);
      page_ = page;
    } else {
      target = uint32_t{page} << 16 | *address;
    }
    if ((target & 0xFFFF) + dataCount > 0x10000) {
      return Fail(StatusImageTooLarge,
                  fmt::format("the data of the record run past address 0xFFFF of page 0x{:02X}",
                              page));
    }
    out.line = reader_.LineNumber();
    out.page = page;
    out.address = static_cast<uint16_t>(target);
    out.count = dataCount;
    return Step::Data;
  }
}

Status ProgramHexFile(TProtocol& proto, MemorySpace space, const std::string& fileName,
                      const ProgressFn& progress) {
  uint64_t length = 0;
  FilePtr file = OpenInputFile(fileName, length);
  if (!file) return StatusFileOpenError;

  const auto total = static_cast<float>(length);
  ReportProgressRatio(progress, 0, total);

  HexRecordWalker walker(file.get());
  HexData record;
  for (;;) {
    const HexRecordWalker::Step step = walker.Next(record);
    if (step == HexRecordWalker::Step::Done) break;
    if (step == HexRecordWalker::Step::Failed) return walker.Status();
    const uint32_t address = uint32_t{record.page} << 16 | record.address;
    if (const Status s = WriteInPieces(proto, space, address, record.bytes.data(), record.count);
        s != StatusOk) {
      return s;
    }
    ReportProgressRatio(progress, static_cast<float>(walker.Position()), total);
    if (proto.GetLink().TakeAbortRequest()) return StatusAborted;
  }
  ReportProgressRatio(progress, 100, 100);
  return StatusOk;
}

}  // namespace ecu
