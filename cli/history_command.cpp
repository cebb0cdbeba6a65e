#include "cli/history_command.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>

#include "cli/messages.h"
#include "cli/quiet_output.h"
#include "link/status.h"

namespace ecu::cli {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;

// Characters as a terminal shows them: UTF-8 sequences count once.
size_t Width(const std::string& text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string Crc(const std::optional<uint16_t>& crc) {
  return crc ? fmt::format("0x{:04X}", *crc) : "-";
}

std::string FlashText(FlashState state) {
  switch (state) {
    case FlashState::Untouched: return Text(Msg::HistoryFlashUntouched);
    case FlashState::Erased: return Text(Msg::HistoryFlashErased);
    case FlashState::PartlyProgrammed: return Text(Msg::HistoryFlashPartly);
    case FlashState::ProgrammedNotVerified: return Text(Msg::HistoryFlashNotVerified);
    case FlashState::Programmed: return Text(Msg::HistoryFlashProgrammed);
  }
  return "?";
}

std::vector<std::string> Row(const JournalEntry& e, bool withBackup) {
  const std::string chip =
      e.chip ? fmt::format("0x{:02X}/0x{:02X}", e.chip->manufacturer, e.chip->device) : "-";
  std::vector<std::string> row = {
      e.time,
      e.job,
      e.model.empty() ? "-" : e.model,
      e.port.empty() ? "-" : fmt::format("{} {}", e.port, e.baud),
      chip,
      Crc(e.flashCrcBefore),
      Crc(e.flashCrcAfter),
      e.file.empty() ? "-" : e.file,
      e.fileCrc ? fmt::format("0x{:08X}", *e.fileCrc) : "-",
      e.status == StatusOk ? Text(Msg::HistoryResultOk) : StatusTitle(e.status),
      FlashText(e.flashState),
  };
  if (withBackup) row.push_back(e.backup.empty() ? "-" : e.backup);
  return row;
}

}  // namespace

std::vector<std::string> HistoryTable(const std::vector<JournalEntry>& entries) {
  const bool withBackup = std::any_of(entries.begin(), entries.end(),
                                      [](const JournalEntry& e) { return !e.backup.empty(); });
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> heading = {
      Text(Msg::HistoryTime),     Text(Msg::HistoryJob),      Text(Msg::HistoryEcu),
      Text(Msg::HistoryPort),     Text(Msg::HistoryChip),     Text(Msg::HistoryCrcBefore),
      Text(Msg::HistoryCrcAfter), Text(Msg::HistoryFile),     Text(Msg::HistoryFileCrc),
      Text(Msg::HistoryResult),   Text(Msg::HistoryFlash),
  };
  if (withBackup) heading.push_back(Text(Msg::HistoryBackup));
  rows.push_back(heading);
  for (const JournalEntry& e : entries) rows.push_back(Row(e, withBackup));
  std::vector<size_t> widths(heading.size(), 0);
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Width(row[i]));
  }
  std::vector<std::string> lines;
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line += std::string(widths[i] - Width(row[i]) + 2, ' ');
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

HistoryCommand::HistoryCommand(CLI::App& app) {
  sub_ = app.add_subcommand("history", Text(Msg::CmdHistory));
  sub_->add_option("--last", last_, Text(Msg::OptLast))->check(CLI::PositiveNumber);
}

bool HistoryCommand::Chosen() const { return sub_->parsed(); }

int HistoryCommand::Run() {
  const std::string path = DefaultJournalPath();
  const JournalContents journal = ReadJournal(path);
  if (!journal.error.empty()) {
    Say(stderr, "{}\n", Tr(Msg::JournalNotRead, path, journal.error));
    return kExitFailed;
  }
  if (journal.entries.empty()) {
    Say(stdout, "{}\n", Tr(Msg::HistoryEmpty, path.empty() ? std::string("journal.jsonl") : path));
  } else {
    const size_t from =
        last_ == 0 || last_ >= journal.entries.size() ? 0 : journal.entries.size() - last_;
    const std::vector<JournalEntry> shown(journal.entries.begin() + static_cast<std::ptrdiff_t>(from),
                                          journal.entries.end());
    for (const std::string& line : HistoryTable(shown)) Say(stdout, "{}\n", line);
  }
  if (journal.skipped > 0) Say(stderr, "{}\n", Tr(Msg::HistorySkipped, journal.skipped, path));
  Flush(stdout);
  return kExitOk;
}

}  // namespace ecu::cli
