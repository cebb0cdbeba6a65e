// The journal of jobs: one line of JSON per job in the data folder, appended when a job ends,
// so that what was written to which ECU, and when, can be found later. It never holds image
// data: names, checks and outcomes only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "job/job_request.h"

namespace ecu {

struct JournalEntry {
  std::string time;     // UTC, "2026-12-19T16:40:05Z"
  std::string version;  // of the tool
  std::string job;      // "write", "read", "verify", "eeprom-read", ... (JournalJobWord)
  std::string model;    // the model's command-line name, "january"
  std::string port;     // the device the job used
  uint32_t baud = 0;
  std::optional<ChipCode> chip;  // empty when the boot program did not identify the chip
  // The CRC-16 of the 64 KiB data space (the boot program's range CRC, or of the bytes read)
  // before the job changed it and after; empty where the job did not learn it.
  std::optional<uint16_t> flashCrcBefore;
  std::optional<uint16_t> flashCrcAfter;
  std::string file;                  // the job's file; empty for a job without one
  std::optional<uint32_t> fileCrc;   // CRC-32 of the file's bytes when the job ended
  std::string backup;                // the backup made before the job; empty when none
  int32_t status = 0;
  FlashState flashState = FlashState::Untouched;
};

// "write" for WriteFlash, and so on: the words of the command line.
const char* JournalJobWord(JobKind kind);
// "untouched", "erased", "partly-programmed", "programmed-not-verified", "programmed".
const char* FlashStateWord(FlashState state);
std::optional<FlashState> FlashStateFromWord(std::string_view word);

// The entry for a job that ended with `result`, at `when`.
JournalEntry JournalEntryFor(const JobRequest& request, const JobResult& result,
                             const std::string& version,
                             std::chrono::system_clock::time_point when);

// The entry as one line of JSON (no line end), and back; nullopt for a line that is not one.
std::string JournalLine(const JournalEntry& entry);
std::optional<JournalEntry> ParseJournalLine(std::string_view line);

// CRC-32 (the one of zip and PNG) of the file's bytes; nullopt when it cannot be read.
std::optional<uint32_t> FileCrc32(const std::string& path);

// The CRC-16 the boot program's range CRC gives, of the file's bytes (Read ECU's file: the
// flash it read); nullopt when it cannot be read.
std::optional<uint16_t> FileCrc16(const std::string& path);

// The folder of this tool's data: $XDG_DATA_HOME/ecuprog (else ~/.local/share/ecuprog) on
// Linux, %LOCALAPPDATA%\ecuprog on Windows. Empty when the environment names no home.
std::string DataFolder();
// DataFolder()/journal.jsonl; empty when there is no data folder.
std::string DefaultJournalPath();

// Appends the entry's line to the journal, creating its folder. False with `error` (the
// system's reason) when it cannot be written.
bool AppendJournal(const std::string& path, const JournalEntry& entry, std::string& error);

// Why a job's line is not in the journal: the journal's path and the system's reason.
struct JournalFailure {
  std::string path;
  std::string reason;
};
// Appends the entry's line to the journal in the data folder (DefaultJournalPath); nothing
// when it is there, else what kept it out.
std::optional<JournalFailure> JournalJob(const JournalEntry& entry);
// The same for the entry of a job that ends now with `result`.
std::optional<JournalFailure> JournalJob(const JobRequest& request, const JobResult& result,
                                         const std::string& version);

struct JournalContents {
  bool exists = false;
  std::vector<JournalEntry> entries;  // in the journal's order
  size_t skipped = 0;                 // lines that are not entries
  std::string error;                  // the system's reason when it exists but cannot be read
};
JournalContents ReadJournal(const std::string& path);

}  // namespace ecu
