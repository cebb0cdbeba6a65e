// The flash chips the boot programs tell apart, by the device code they read at
// identification: how big each is and how it reports the end of an erase or a program.
#pragma once

#include <cstdint>

namespace ecu {

struct FlashChipInfo {
  uint8_t device;     // device code read at identification
  const char* name;   // what the tool calls it
  uint32_t bytes;     // the whole chip
  bool polled;        // true: data polling; false: timed (fixed waits, no status)
};

// The bank the boot programs switch in the window at 0xE000.
constexpr uint32_t kFlashBankBytes = 0x2000;

// nullptr for a device code the boot programs do not know (the January boot program then
// treats the chip as a polled 512 KiB chip; the Mikas one refuses to erase or write it).
const FlashChipInfo* FindFlashChip(uint8_t device);

}  // namespace ecu
