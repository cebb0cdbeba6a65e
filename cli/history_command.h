// "ecuprog history": the journal of the jobs run on this computer, as a table.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "job/journal.h"

namespace CLI {
class App;
}

namespace ecu::cli {

// The entries as the table's lines: a heading, then one line per entry, the columns aligned.
std::vector<std::string> HistoryTable(const std::vector<JournalEntry>& entries);

class HistoryCommand {
 public:
  // Adds the "history" subcommand and its options to `app`.
  explicit HistoryCommand(CLI::App& app);
  bool Chosen() const;
  // Prints the journal of the data folder: 0, or 1 when it exists but cannot be read.
  int Run();

 private:
  CLI::App* sub_ = nullptr;
  size_t last_ = 0;  // 0: every entry
};

}  // namespace ecu::cli
