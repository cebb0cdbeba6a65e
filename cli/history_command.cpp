#include "cli/history_command.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>

#include "cli/messages.h"
#include "cli/quiet_output.h"
#include "text/journal_table.h"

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

}  // namespace

std::vector<std::string> HistoryTable(const std::vector<JournalEntry>& entries) {
  const JournalTable table = JournalTableOf(Texts(), entries);
  std::vector<std::vector<std::string>> rows = {table.heading};
  rows.insert(rows.end(), table.rows.begin(), table.rows.end());
  std::vector<size_t> widths(table.heading.size(), 0);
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
    for (const std::string& line : HistoryTable(LastEntries(journal.entries, last_))) {
      Say(stdout, "{}\n", line);
    }
  }
  if (journal.skipped > 0) Say(stderr, "{}\n", Tr(Msg::HistorySkipped, journal.skipped, path));
  Flush(stdout);
  return kExitOk;
}

}  // namespace ecu::cli
