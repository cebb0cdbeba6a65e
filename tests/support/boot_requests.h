// Bodies of the boot programs' requests as they go on the line (the frame around them is
// RequestFrame's), for the tests that speak to a boot program byte by byte.
#pragma once

#include <cstdint>

#include "support/bytes.h"

namespace ecu::test {

// Limits of 20 erase and 20 program attempts.
inline const Bytes kSetLimits20{0x90, 20, 0, 20};

// Flash write: page, address, n, data.
inline Bytes WriteFlash(uint16_t address, const Bytes& data, uint8_t page = 0) {
  return Concat({{0x92, page, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
                  static_cast<uint8_t>(data.size())},
                 data});
}

inline Bytes ReadFlash(uint16_t address, uint8_t n) {
  return {0x93, 0x00, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8), n};
}

inline Bytes WriteEeprom(uint16_t address, const Bytes& data) {
  return Concat({{0x97, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
                  static_cast<uint8_t>(data.size())},
                 data});
}

inline Bytes ReadEeprom(uint16_t address, uint8_t n) {
  return {0x98, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8), n};
}

}  // namespace ecu::test
