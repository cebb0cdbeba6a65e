#include "job/journal.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "flash/content_check.h"
#include "flash/fast_commands.h"
#include "image/binary_image.h"

namespace ecu {
namespace {

constexpr const char* kJournalName = "journal.jsonl";

struct KindWord {
  JobKind kind;
  const char* word;
};
constexpr KindWord kKindWords[] = {
    {JobKind::ReadFlash, "read"},          {JobKind::WriteFlash, "write"},
    {JobKind::ReadEeprom, "eeprom-read"},  {JobKind::WriteEeprom, "eeprom-write"},
    {JobKind::FlashTest, "flash-test"},    {JobKind::WriteChecksum, "write-checksum"},
    {JobKind::VerifyFlash, "verify"},      {JobKind::Identify, "info"},
};

struct StateWord {
  FlashState state;
  const char* word;
};
constexpr StateWord kStateWords[] = {
    {FlashState::Untouched, "untouched"},
    {FlashState::Erased, "erased"},
    {FlashState::PartlyProgrammed, "partly-programmed"},
    {FlashState::ProgrammedNotVerified, "programmed-not-verified"},
    {FlashState::Programmed, "programmed"},
};

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

template <typename T>
std::string NumberOrNull(const std::optional<T>& value) {
  return value ? std::to_string(*value) : "null";
}

// A value of a flat JSON object: a string, a whole number, or null.
struct Value {
  enum class Kind { String, Number, Null } kind = Kind::Null;
  std::string text;
  long long number = 0;
};

// Reads a flat object of string, whole-number and null values; nullopt for anything else.
class FlatObjectReader {
 public:
  explicit FlatObjectReader(std::string_view text) : text_(text) {}

  std::optional<std::map<std::string, Value>> Read() {
    std::map<std::string, Value> values;
    SkipSpace();
    if (!Take('{')) return std::nullopt;
    SkipSpace();
    if (Take('}')) return End() ? std::optional(values) : std::nullopt;
    for (;;) {
      SkipSpace();
      std::string key;
      if (!String(key)) return std::nullopt;
      SkipSpace();
      if (!Take(':')) return std::nullopt;
      SkipSpace();
      Value v;
      if (Peek() == '"') {
        v.kind = Value::Kind::String;
        if (!String(v.text)) return std::nullopt;
      } else if (text_.substr(at_, 4) == "null") {
        at_ += 4;
      } else if (!Number(v)) {
        return std::nullopt;
      }
      values[key] = std::move(v);
      SkipSpace();
      if (Take(',')) continue;
      if (Take('}')) break;
      return std::nullopt;
    }
    return End() ? std::optional(values) : std::nullopt;
  }

 private:
  char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  bool Take(char c) {
    if (Peek() != c) return false;
    ++at_;
    return true;
  }
  void SkipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool End() {
    SkipSpace();
    return at_ == text_.size();
  }
  bool Number(Value& v) {
    const size_t start = at_;
    if (Peek() == '-') ++at_;
    while (Peek() >= '0' && Peek() <= '9') ++at_;
    if (at_ == start || (at_ == start + 1 && text_[start] == '-')) return false;
    v.kind = Value::Kind::Number;
    v.number = std::strtoll(std::string(text_.substr(start, at_ - start)).c_str(), nullptr, 10);
    return true;
  }
  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool String(std::string& out) {
    if (!Take('"')) return false;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char e = text_[at_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (at_ + 4 > text_.size()) return false;
          unsigned code = 0;
          for (int i = 0; i < 4; ++i) {
            const int d = HexDigit(text_[at_++]);
            if (d < 0) return false;
            code = code * 16 + static_cast<unsigned>(d);
          }
          // The journal escapes only control characters; others are taken as UTF-8.
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  std::string_view text_;
  size_t at_ = 0;
};

std::string UtcTime(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

const char* JournalJobWord(JobKind kind) {
  for (const KindWord& k : kKindWords) {
    if (k.kind == kind) return k.word;
  }
  return "?";
}

const char* FlashStateWord(FlashState state) {
  for (const StateWord& s : kStateWords) {
    if (s.state == state) return s.word;
  }
  return "?";
}

std::optional<FlashState> FlashStateFromWord(std::string_view word) {
  for (const StateWord& s : kStateWords) {
    if (word == s.word) return s.state;
  }
  return std::nullopt;
}

JournalEntry JournalEntryFor(const JobRequest& request, const JobResult& result,
                             const std::string& version,
                             std::chrono::system_clock::time_point when) {
  JournalEntry e;
  e.time = UtcTime(when);
  e.version = version;
  e.job = JournalJobWord(request.kind);
  e.model = ModelInfo(request.model).cliName;
  e.port = RequestedDevice(request);
  e.baud = request.baud;
  e.chip = result.chip;
  e.flashCrcBefore = result.flashCrcBefore;
  e.flashCrcAfter = result.flashCrcAfter;
  e.file = request.file;
  if (!request.file.empty()) e.fileCrc = FileCrc32(request.file);
  if (result.backup) e.backup = result.backup->file;
  e.status = result.status;
  e.flashState = result.flashState;
  return e;
}

std::string JournalLine(const JournalEntry& e) {
  const std::optional<unsigned> manufacturer =
      e.chip ? std::optional<unsigned>(e.chip->manufacturer) : std::nullopt;
  const std::optional<unsigned> device =
      e.chip ? std::optional<unsigned>(e.chip->device) : std::nullopt;
  return fmt::format(
      "{{\"time\":{},\"version\":{},\"job\":{},\"ecu\":{},\"port\":{},\"baud\":{},"
      "\"chipManufacturer\":{},\"chipDevice\":{},\"flashCrcBefore\":{},\"flashCrcAfter\":{},"
      "\"file\":{},\"fileCrc32\":{},\"backup\":{},\"status\":{},\"flashState\":{}}}",
      Quoted(e.time), Quoted(e.version), Quoted(e.job), Quoted(e.model), Quoted(e.port), e.baud,
      NumberOrNull(manufacturer), NumberOrNull(device), NumberOrNull(e.flashCrcBefore),
      NumberOrNull(e.flashCrcAfter), Quoted(e.file), NumberOrNull(e.fileCrc), Quoted(e.backup),
      e.status, Quoted(FlashStateWord(e.flashState)));
}

std::optional<JournalEntry> ParseJournalLine(std::string_view line) {
  const auto values = FlatObjectReader(line).Read();
  if (!values) return std::nullopt;
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const auto it = values->find(key);
    if (it == values->end() || it->second.kind != Value::Kind::String) return std::nullopt;
    return it->second.text;
  };
  const auto number = [&](const char* key, long long most) -> std::optional<long long> {
    const auto it = values->find(key);
    if (it == values->end() || it->second.kind != Value::Kind::Number) return std::nullopt;
    if (it->second.number < 0 || it->second.number > most) return std::nullopt;
    return it->second.number;
  };
  const auto time = text("time");
  const auto job = text("job");
  const auto statusIt = values->find("status");
  if (!time || !job || statusIt == values->end() || statusIt->second.kind != Value::Kind::Number) {
    return std::nullopt;
  }
  JournalEntry e;
  e.time = *time;
  e.job = *job;
  e.status = static_cast<int32_t>(statusIt->second.number);
  e.version = text("version").value_or("");
  e.model = text("ecu").value_or("");
  e.port = text("port").value_or("");
  e.baud = static_cast<uint32_t>(number("baud", 0xFFFFFFFFll).value_or(0));
  const auto manufacturer = number("chipManufacturer", 0xFF);
  const auto device = number("chipDevice", 0xFF);
  if (manufacturer && device) {
    e.chip = ChipCode{static_cast<uint8_t>(*manufacturer), static_cast<uint8_t>(*device)};
  }
  if (const auto crc = number("flashCrcBefore", 0xFFFF)) e.flashCrcBefore = static_cast<uint16_t>(*crc);
  if (const auto crc = number("flashCrcAfter", 0xFFFF)) e.flashCrcAfter = static_cast<uint16_t>(*crc);
  e.file = text("file").value_or("");
  if (const auto crc = number("fileCrc32", 0xFFFFFFFFll)) e.fileCrc = static_cast<uint32_t>(*crc);
  e.backup = text("backup").value_or("");
  e.flashState = FlashStateFromWord(text("flashState").value_or("")).value_or(FlashState::Untouched);
  return e;
}

std::optional<uint32_t> FileCrc32(const std::string& path) {
  uint64_t length = 0;
  FilePtr f = OpenInputFile(path, length);
  if (!f) return std::nullopt;
  uint32_t crc = 0;
  uint8_t buffer[16384];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) crc = Crc32(buffer, n, crc);
  if (std::ferror(f.get())) return std::nullopt;
  return crc;
}

std::optional<uint16_t> FileCrc16(const std::string& path) {
  uint64_t length = 0;
  FilePtr f = OpenInputFile(path, length);
  if (!f) return std::nullopt;
  uint16_t crc = kCrcInit;
  unsigned char buffer[16384];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) crc = Crc16Ccitt(buffer, n, crc);
  if (std::ferror(f.get())) return std::nullopt;
  return crc;
}

std::string DataFolder() {
  namespace fs = std::filesystem;
#ifdef _WIN32
  const std::string local = EnvironmentValue("LOCALAPPDATA");
  if (local.empty()) return {};
  return (fs::path(local) / "ecuprog").string();
#else
  const std::string xdg = EnvironmentValue("XDG_DATA_HOME");
  // XDG_DATA_HOME counts only when it is an absolute path.
  if (!xdg.empty() && xdg.front() == '/') return (fs::path(xdg) / "ecuprog").string();
  const std::string home = EnvironmentValue("HOME");
  if (home.empty()) return {};
  return (fs::path(home) / ".local" / "share" / "ecuprog").string();
#endif
}

std::string DefaultJournalPath() {
  const std::string folder = DataFolder();
  if (folder.empty()) return {};
  return (std::filesystem::path(folder) / kJournalName).string();
}

bool AppendJournal(const std::string& path, const JournalEntry& entry, std::string& error) {
  namespace fs = std::filesystem;
  if (path.empty()) {
    error = "no data folder: neither the data home nor the home folder is set";
    return false;
  }
  std::error_code ec;
  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) fs::create_directories(parent, ec);
  if (ec) {
    error = parent.string() + ": " + ec.message();
    return false;
  }
  // One write of the whole line, in append mode: lines of two tools never interleave.
  const std::string line = JournalLine(entry) + "\n";
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) {
    error = std::error_code(errno, std::generic_category()).message();
    return false;
  }
  const bool written = std::fwrite(line.data(), 1, line.size(), f) == line.size();
  const int writeErrno = errno;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    error = std::error_code(written ? errno : writeErrno, std::generic_category()).message();
    return false;
  }
  return true;
}

std::optional<JournalFailure> JournalJob(const JournalEntry& entry) {
  JournalFailure failure{DefaultJournalPath(), {}};
  if (AppendJournal(failure.path, entry, failure.reason)) return std::nullopt;
  return failure;
}

std::optional<JournalFailure> JournalJob(const JobRequest& request, const JobResult& result,
                                         const std::string& version) {
  return JournalJob(JournalEntryFor(request, result, version, std::chrono::system_clock::now()));
}

JournalContents ReadJournal(const std::string& path) {
  JournalContents contents;
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec)) return contents;
  contents.exists = true;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    contents.error = std::error_code(errno, std::generic_category()).message();
    return contents;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (auto entry = ParseJournalLine(line)) {
      contents.entries.push_back(std::move(*entry));
    } else {
      ++contents.skipped;
    }
  }
  return contents;
}

}  // namespace ecu
