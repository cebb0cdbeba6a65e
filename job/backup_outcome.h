// What the backup before Write ECU did, for the result's text.
#pragma once

#include <cstdint>
#include <string>

#include "link/status.h"

namespace ecu {

struct BackupOutcome {
  enum class Kind : uint8_t {
    Off,      // turned off: nothing was saved
    Kept,     // a backup in the folder already holds what the flash held (`file`)
    Written,  // the flash held an image this tool wrote: its file is the user's
    Saved,    // the flash was read and saved as `file`
    Failed,   // the backup could not be read or saved: nothing was erased
  };
  Kind kind = Kind::Off;
  std::string file;
  // Failed: the line's status when the read failed (StatusOk when the disk failed), and what
  // failed on the disk with the system's reason ("cannot create …: Permission denied").
  Status readStatus = StatusOk;
  std::string diskProblem;
  // The boot program computes no CRC-32 (before version 5): the flash was read to know it.
  bool readToCompare = false;
  // The backup is the EEPROM's, before an EEPROM write.
  bool eeprom = false;
};

}  // namespace ecu
