// The memory spaces of the ECU that the protocols address.
#pragma once

#include <cstdint>

namespace ecu {

enum class MemorySpace : uint8_t {
  Code = 0,    // code memory as the C509 sees it
  Ram = 1,     // external data RAM
  Flash = 2,   // the flash chip, by page
  Eeprom = 3,  // the serial EEPROM
};

// Addresses that need a page carry it in bits 16..23.
constexpr uint8_t PageOf(uint32_t address) { return static_cast<uint8_t>(address >> 16); }

}  // namespace ecu
