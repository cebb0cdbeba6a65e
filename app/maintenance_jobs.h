// Jobs beyond Read ECU and Write ECU, over the same bootstrap start: the serial EEPROM, the
// flash test and the balancing checksum byte.
#pragma once

#include <cstdint>

#include "app/job.h"

namespace ecu {

constexpr uint32_t kEepromSize = 2048;

// Reads the 2 KiB EEPROM into settings.FileName.
int32_t RunEepromRead(TC509Pro& loader, TFlashPro& flash, const TJobSettings& settings);
// Writes settings.FileName (a binary image of at most 2 KiB, checked before anything is sent)
// into the EEPROM from address 0.
int32_t RunEepromWrite(TC509Pro& loader, TFlashPro& flash, const TJobSettings& settings);
// Erases the flash and programs and verifies every byte with the test pattern ("Январь-5" only).
// The flash holds the test pattern afterwards.
int32_t RunFlashTest(TC509Pro& loader, TFlashPro& flash, const TJobSettings& settings);
// Programs the byte at `address` that makes the 8-bit sum of the whole chip 0 ("Январь-5" only).
int32_t RunWriteChecksum(TC509Pro& loader, TFlashPro& flash, const TJobSettings& settings,
                         uint16_t address);

// Whether the model's bootstrap serves the flash test and the checksum byte.
inline bool SupportsFlashMaintenance(uint8_t mode) { return !IsMikasMode(mode); }

}  // namespace ecu
