#include "job/backup.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "flash/content_check.h"
#include "flash/fast_commands.h"
#include "flash/flash_protocol.h"
#include "image/atomic_file.h"
#include "job/job.h"
#include "job/read_into_file.h"
#include "link/link.h"

namespace ecu {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIndexName = "written-images.txt";
// Nothing is changed yet when the checks are asked: on a noisy line a piece is asked again
// rather than the job given up.
constexpr uint8_t kCheckAttempts = 5;

std::optional<std::vector<uint8_t>> ReadContentFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes(kContentBytes);
  in.read(reinterpret_cast<char*>(bytes.data()), kContentBytes);
  if (in.gcount() != static_cast<std::streamsize>(kContentBytes) || in.peek() != EOF) {
    return std::nullopt;
  }
  return bytes;
}

// The flash's checks by 0xB6, each piece asked up to kCheckAttempts times.
Status AskChecks(TFlashPro& flash, ContentChecks& checks) {
  return AskContentChecks(flash, kTransferTimeoutMs, kCheckAttempts, checks);
}

std::string LocalStamp(std::time_t when, const char* format) {
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &when);
#else
  localtime_r(&when, &local);
#endif
  char text[32];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

// Reads the flash into `candidate` (the streaming read, checked piece by piece as Read ECU
// checks it) and loads what came in. A failure fills `outcome`.
std::optional<std::vector<uint8_t>> ReadFlashContent(TFlashPro& flash, const FastCommands& fast,
                                                     const fs::path& candidate,
                                                     JobReporter& reporter,
                                                     const StopCheck& stop,
                                                     BackupOutcome& outcome) {
  reporter.Stage(JobStage::Reading, kContentBytes);
  flash.SetTimeout(kTransferTimeoutMs);
  std::string partial;
  std::string fileError;
  const Status s = ReadFlashIntoFile(flash, fast, candidate.string(), kContentBytes,
                                     ProgressTo(reporter), stop, partial, fileError);
  std::error_code ec;
  if (!partial.empty()) fs::remove(partial, ec);
  if (s != StatusOk) {
    outcome.kind = BackupOutcome::Kind::Failed;
    if (fileError.empty()) {
      outcome.readStatus = s;
    } else {
      outcome.diskProblem = fileError;
    }
    return std::nullopt;
  }
  auto bytes = ReadContentFile(candidate);
  if (!bytes) {
    outcome.kind = BackupOutcome::Kind::Failed;
    outcome.diskProblem = "cannot read back " + candidate.string();
    fs::remove(candidate, ec);
  }
  return bytes;
}

// The flash's CRC before the job, from 64 KiB known to be what it holds, where nothing before
// gave it.
void KnowCrcBefore(const std::vector<uint8_t>& flashBytes, JobResult& result) {
  if (!result.flashCrcBefore) result.flashCrcBefore = Crc16Ccitt(flashBytes.data(), flashBytes.size());
}

// Puts 64 KiB of the flash the job already holds into `candidate`, as a read puts what came in.
// A failure fills `outcome`.
bool SaveFlashContent(const std::vector<uint8_t>& bytes, const fs::path& candidate,
                      BackupOutcome& outcome) {
  AtomicFile file(candidate.string());
  if (file.Open() && file.Write(bytes.data(), bytes.size()) && file.Commit()) return true;
  outcome.kind = BackupOutcome::Kind::Failed;
  outcome.diskProblem = file.Error();
  std::error_code ec;
  fs::remove(file.PartialName(), ec);
  return false;
}

// Creates the backup folder; false with `outcome.diskProblem` told when it cannot be.
bool MakeFolder(const fs::path& folder, BackupOutcome& outcome) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!ec && fs::is_directory(folder, ec)) return true;
  outcome.diskProblem = fmt::format("cannot create the folder {}: {}", folder.string(),
                                    ec ? ec.message() : "not a folder");
  return false;
}

// Gives the read backup its name; false with `outcome.diskProblem` told (and the candidate
// removed) when it cannot be renamed.
bool NameBackup(const fs::path& candidate, const fs::path& target, BackupOutcome& outcome) {
  std::error_code ec;
  fs::rename(candidate, target, ec);
  if (!ec) {
    outcome.kind = BackupOutcome::Kind::Saved;
    outcome.file = target.string();
    return true;
  }
  outcome.diskProblem =
      fmt::format("cannot rename {} to {}: {}", candidate.string(), target.string(), ec.message());
  fs::remove(candidate, ec);
  return false;
}

}  // namespace

fs::path DefaultBackupFolder() {
#ifdef _WIN32
  const char* local = std::getenv("LOCALAPPDATA");
  if (local && *local) return fs::path(local) / "ecuprog" / "backups";
  return {};
#else
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
    return fs::path(data) / "ecuprog" / "backups";
  }
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / ".local" / "share" / "ecuprog" / "backups";
  return {};
#endif
}

std::string BackupFileName(EcuModel model, std::time_t when, uint32_t crc) {
  return fmt::format("{}-{}-{:08x}.bin", ModelInfo(model).cliName,
                     LocalStamp(when, "%Y%m%d-%H%M%S"), crc);
}

std::optional<fs::path> FindBackup(const fs::path& folder, const ContentChecks& checks) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    std::error_code statError;
    if (path.extension() != ".bin" || !it->is_regular_file(statError) ||
        it->file_size(statError) != kContentBytes) {
      continue;
    }
    if (const auto bytes = ReadContentFile(path); bytes && ChecksOfContent(bytes->data()) == checks) {
      return path;
    }
  }
  return std::nullopt;
}

bool WrittenByThisTool(const fs::path& folder, const ContentChecks& checks,
                       std::optional<uint16_t>* crc) {
  std::ifstream in(folder / kIndexName);
  std::string line;
  const size_t width = checks.Text().size();
  bool written = false;
  while (std::getline(in, line)) {
    ContentChecks noted;
    if (line.size() < width || !ContentChecks::FromText(line.substr(0, width), noted) ||
        noted != checks) {
      continue;
    }
    written = true;
    if (!crc) return true;
    const std::string_view rest = std::string_view(line).substr(width);
    constexpr std::string_view kField = "\tcrc16=";
    uint16_t value = 0;
    if (rest.size() >= kField.size() + 4 && rest.substr(0, kField.size()) == kField &&
        (rest.size() == kField.size() + 4 || rest[kField.size() + 4] == '\t')) {
      const char* digits = rest.data() + kField.size();
      const auto [end, error] = std::from_chars(digits, digits + 4, value, 16);
      if (error == std::errc{} && end == digits + 4) {
        *crc = value;
        return true;
      }
    }
  }
  return written;
}

bool NoteWrittenImage(const fs::path& folder, const ContentChecks& checks, uint16_t crc,
                      EcuModel model, const std::string& file) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  std::ofstream out(folder / kIndexName, std::ios::app);
  out << checks.Text() << fmt::format("\tcrc16={:04x}\t", crc) << ModelInfo(model).cliName << '\t'
      << LocalStamp(std::time(nullptr), "%Y-%m-%d %H:%M:%S") << '\t' << file << '\n';
  out.flush();
  return static_cast<bool>(out);
}

Status BeforeFlashWrite(TFlashPro& flash, const FastCommands& fast, const JobRequest& request,
                        const Image& image, const std::vector<uint8_t>* flashRead,
                        JobReporter& reporter, const StopCheck& stop, JobResult& result) {
  const bool backup = !request.backupFolder.empty();
  const fs::path folder = request.backupFolder;
  BootIdentity boot;
  flash.SetTimeout(kTransferTimeoutMs);
  const bool crc32 = !request.classic && Identify(flash, kTransferTimeoutMs, boot) == StatusOk &&
                     boot.Serves(CmdRangeCrc32);
  if (stop()) return StatusAborted;

  BackupOutcome outcome;
  std::error_code ec;
  // The flash's content: its checks, and its bytes once it has been read (into `candidate`).
  std::optional<ContentChecks> flashChecks;
  std::optional<std::vector<uint8_t>> flashBytes;
  const std::time_t now = std::time(nullptr);
  const fs::path candidate =
      folder / fmt::format("{}-{}.reading", ModelInfo(request.model).cliName,
                           LocalStamp(now, "%Y%m%d-%H%M%S"));
  const auto failBackup = [&result, &outcome] {
    outcome.kind = BackupOutcome::Kind::Failed;
    result.backup = outcome;
    return StatusBackupFailed;
  };
  if (backup && !MakeFolder(folder, outcome)) return failBackup();
  // The flash's bytes into `candidate`: those the job read before when they are what the flash
  // holds by its checks (or no checks are known), else read now.
  const auto takeFlash = [&]() -> std::optional<std::vector<uint8_t>> {
    if (flashRead && (!flashChecks || ChecksOfContent(flashRead->data()) == *flashChecks)) {
      if (!SaveFlashContent(*flashRead, candidate, outcome)) return std::nullopt;
      return *flashRead;
    }
    return ReadFlashContent(flash, fast, candidate, reporter, stop, outcome);
  };
  if (crc32) {
    ContentChecks checks;
    if (const Status s = AskChecks(flash, checks); s != StatusOk) return s;
    flashChecks = checks;
  } else if (backup) {
    // No CRC-32 in the boot program: the flash is read to know what it holds.
    outcome.readToCompare = true;
    flashBytes = takeFlash();
    if (!flashBytes) return outcome.readStatus == StatusAborted ? StatusAborted : failBackup();
    flashChecks = ChecksOfContent(flashBytes->data());
    KnowCrcBefore(*flashBytes, result);
  }

  const std::vector<uint8_t> content = ContentAfterWrite(image);
  const ContentChecks wanted = ChecksOfContent(content.data());
  bool holdsImage = flashChecks && *flashChecks == wanted;
  // The flash is taken to hold the image only when a second pass of its checks agrees: a cell
  // that reads differently from one read to the next must not make a needed write look done.
  if (holdsImage && crc32) {
    ContentChecks again;
    if (const Status s = AskChecks(flash, again); s != StatusOk) return s;
    holdsImage = again == wanted;
  }
  if (holdsImage && !request.force && !reporter.ConfirmRewrite()) {
    if (flashBytes) fs::remove(candidate, ec);
    // Every piece's check, asked twice, is the image's: so is the flash's content.
    KnowCrcBefore(content, result);
    result.alreadyWritten = true;
    return StatusOk;
  }
  if (!backup) {
    result.backup = outcome;  // Off
    return StatusOk;
  }
  if (const auto kept = FindBackup(folder, *flashChecks)) {
    if (flashBytes) fs::remove(candidate, ec);
    // The backup's pieces have the flash's checks: its bytes are the flash's.
    if (const auto bytes = ReadContentFile(*kept)) KnowCrcBefore(*bytes, result);
    outcome.kind = BackupOutcome::Kind::Kept;
    outcome.file = kept->string();
    result.backup = outcome;
    return StatusOk;
  }
  if (std::optional<uint16_t> writtenCrc; WrittenByThisTool(folder, *flashChecks, &writtenCrc)) {
    if (flashBytes) fs::remove(candidate, ec);
    // The image's pieces have the flash's checks: its CRC is the flash's.
    if (writtenCrc && !result.flashCrcBefore) result.flashCrcBefore = writtenCrc;
    outcome.kind = BackupOutcome::Kind::Written;
    result.backup = outcome;
    return StatusOk;
  }
  if (!flashBytes) {
    flashBytes = takeFlash();
    if (!flashBytes) return outcome.readStatus == StatusAborted ? StatusAborted : failBackup();
    // What came in must be what the boot program computed its checks over.
    if (ChecksOfContent(flashBytes->data()) != *flashChecks) {
      fs::remove(candidate, ec);
      outcome.readStatus = StatusFlashUnstable;
      return failBackup();
    }
    KnowCrcBefore(*flashBytes, result);
  }
  const fs::path target =
      folder / BackupFileName(request.model, now, Crc32(flashBytes->data(), kContentBytes));
  if (!NameBackup(candidate, target, outcome)) return failBackup();
  result.backup = outcome;
  return StatusOk;
}

Status BackupEeprom(TFlashPro& flash, const JobRequest& request, JobReporter& reporter,
                    std::optional<BackupOutcome>& backup) {
  BackupOutcome outcome;
  outcome.eeprom = true;
  const fs::path folder = request.backupFolder;
  if (folder.empty()) {
    backup = outcome;  // Off
    return StatusOk;
  }
  const auto fail = [&backup, &outcome] {
    outcome.kind = BackupOutcome::Kind::Failed;
    backup = outcome;
    return outcome.readStatus == StatusAborted ? StatusAborted : StatusBackupFailed;
  };
  if (!MakeFolder(folder, outcome)) return fail();
  std::error_code ec;
  const uint32_t bytes = ModelInfo(request.model).eepromBytes;
  const std::time_t now = std::time(nullptr);
  const std::string stem =
      fmt::format("{}-eeprom-{}", ModelInfo(request.model).cliName, LocalStamp(now, "%Y%m%d-%H%M%S"));
  const fs::path candidate = folder / (stem + ".reading");
  reporter.Stage(JobStage::ReadingEeprom, bytes);
  flash.SetTimeout(kTransferTimeoutMs);
  std::string partial;
  std::string fileError;
  const Status s = ReadIntoFile(flash, MemorySpace::Eeprom, candidate.string(), 0, bytes,
                                ProgressTo(reporter), [] { return false; }, partial, fileError);
  if (!partial.empty()) fs::remove(partial, ec);
  if (s != StatusOk) {
    if (fileError.empty()) {
      outcome.readStatus = s;
    } else {
      outcome.diskProblem = fileError;
    }
    fs::remove(candidate, ec);
    return fail();
  }
  std::ifstream in(candidate, std::ios::binary);
  std::vector<uint8_t> content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  // A backup of the same bytes is kept already.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    std::error_code statError;
    if (path.extension() != ".bin" || path.filename().string().find("-eeprom-") == std::string::npos ||
        it->file_size(statError) != content.size()) {
      continue;
    }
    std::ifstream other(path, std::ios::binary);
    const std::vector<uint8_t> kept((std::istreambuf_iterator<char>(other)),
                                    std::istreambuf_iterator<char>());
    if (kept == content) {
      fs::remove(candidate, ec);
      outcome.kind = BackupOutcome::Kind::Kept;
      outcome.file = path.string();
      backup = outcome;
      return StatusOk;
    }
  }
  const fs::path target =
      folder / fmt::format("{}-{:08x}.bin", stem, Crc32(content.data(), content.size()));
  if (!NameBackup(candidate, target, outcome)) return fail();
  backup = outcome;
  return StatusOk;
}

void AfterFlashWrite(const JobRequest& request, const Image& image) {
  if (request.backupFolder.empty()) return;
  const std::vector<uint8_t> content = ContentAfterWrite(image);
  (void)NoteWrittenImage(request.backupFolder, ChecksOfContent(content.data()),
                         Crc16Ccitt(content.data(), content.size()), request.model,
                         request.file);
}

}  // namespace ecu
