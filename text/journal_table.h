// The job journal as a table: the headings and the cells of each entry, worded from the
// catalogue, so that "ecuprog history" and the window show the same columns and words.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "job/journal.h"
#include "text/catalogue.h"

namespace ecu {

struct JournalTable {
  std::vector<std::string> heading;
  std::vector<std::vector<std::string>> rows;  // one an entry, as many cells as the heading
};

// The entries' table: time, job, ECU, port, chip, the flash's CRC before and after, file, its
// CRC-32, result and flash state; a Backup column only when some entry has a backup. "-" where
// an entry holds nothing.
JournalTable JournalTableOf(const Catalogue& texts, const std::vector<JournalEntry>& entries);

// The last `count` entries in the journal's order; every entry when `count` is 0.
std::vector<JournalEntry> LastEntries(const std::vector<JournalEntry>& entries, size_t count);

}  // namespace ecu
