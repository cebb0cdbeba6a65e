// The entries of Msg: each text in English and in Russian.
#pragma once

#include "text/catalogue.h"

namespace ecu {

struct MessageEntry {
  Msg id;
  const char* en;
  const char* ru;
};

// nullptr for an id without an entry.
const MessageEntry* FindMessage(Msg id);

}  // namespace ecu
