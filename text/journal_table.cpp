#include "text/journal_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "link/status.h"

namespace ecu {
namespace {

std::string Crc(const std::optional<uint16_t>& crc) {
  return crc ? fmt::format("0x{:04X}", *crc) : "-";
}

std::string FlashText(const Catalogue& texts, FlashState state) {
  switch (state) {
    case FlashState::Untouched: return texts.Text(Msg::HistoryFlashUntouched);
    case FlashState::Erased: return texts.Text(Msg::HistoryFlashErased);
    case FlashState::PartlyProgrammed: return texts.Text(Msg::HistoryFlashPartly);
    case FlashState::ProgrammedNotVerified: return texts.Text(Msg::HistoryFlashNotVerified);
    case FlashState::Programmed: return texts.Text(Msg::HistoryFlashProgrammed);
  }
  return "?";
}

std::vector<std::string> Row(const Catalogue& texts, const JournalEntry& e, bool withBackup) {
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
      e.status == StatusOk ? texts.Text(Msg::HistoryResultOk) : StatusTitle(e.status),
      FlashText(texts, e.flashState),
  };
  if (withBackup) row.push_back(e.backup.empty() ? "-" : e.backup);
  return row;
}

}  // namespace

JournalTable JournalTableOf(const Catalogue& texts, const std::vector<JournalEntry>& entries) {
  const bool withBackup = std::any_of(entries.begin(), entries.end(),
                                      [](const JournalEntry& e) { return !e.backup.empty(); });
  JournalTable table;
  for (const Msg id : {Msg::HistoryTime, Msg::HistoryJob, Msg::HistoryEcu, Msg::HistoryPort,
                       Msg::HistoryChip, Msg::HistoryCrcBefore, Msg::HistoryCrcAfter,
                       Msg::HistoryFile, Msg::HistoryFileCrc, Msg::HistoryResult,
                       Msg::HistoryFlash}) {
    table.heading.emplace_back(texts.Text(id));
  }
  if (withBackup) table.heading.emplace_back(texts.Text(Msg::HistoryBackup));
  for (const JournalEntry& e : entries) table.rows.push_back(Row(texts, e, withBackup));
  return table;
}

std::vector<JournalEntry> LastEntries(const std::vector<JournalEntry>& entries, size_t count) {
  const size_t from = count == 0 || count >= entries.size() ? 0 : entries.size() - count;
  return {entries.begin() + static_cast<std::ptrdiff_t>(from), entries.end()};
}

}  // namespace ecu
