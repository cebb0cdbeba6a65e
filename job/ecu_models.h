// What the tool knows about each ECU model, in one table: the names shown, the boot program it
// loads, the size of the serial EEPROM behind it, and which maintenance commands that boot
// program serves. (The EEPROM's bus pins are the boot program's business: the host needs
// none of them.)
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ecu {

enum class EcuModel : uint8_t { January, Mikas };

struct EcuModelInfo {
  EcuModel model;
  const char* displayName;  // "Январь-5"
  const char* cliName;      // "january"
  const uint8_t* bootstrap;
  uint16_t bootstrapLength;
  uint32_t eepromBytes;
  // The boot program serves CmdTestFlash and CmdWriteChecksum.
  bool flashMaintenance;
};

std::span<const EcuModelInfo> EcuModels();
const EcuModelInfo& ModelInfo(EcuModel model);
// nullptr for a name no model has.
const EcuModelInfo* FindModelByCliName(std::string_view name);
// The models' command-line names in the table's order; the first is the default.
std::vector<std::string> ModelCliNames();

// The line rates a job runs at, the default first.
const std::vector<uint32_t>& LineRates();

}  // namespace ecu
