// The status table's words: what each status means and the one thing to check, in English
// (lower case, no full stop: a clause) and in Russian (the hint a sentence of its own).
#pragma once

#include "link/status.h"

namespace ecu {

struct StatusTexts {
  Status status;
  const char* explanationEn;
  const char* hintEn;
  const char* explanationRu;
  const char* hintRu;
};

// nullptr for a value that no operation sets.
const StatusTexts* FindStatusTexts(Status status);

}  // namespace ecu
