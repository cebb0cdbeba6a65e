// Port index 1..4 to device name. Defaults: COM1..COM4 on Windows, /dev/ttyS0../dev/ttyS3
// elsewhere. Front ends point an index at another device (a USB adapter, a pseudo-terminal).
#pragma once

#include <cstdint>
#include <string>

namespace ecu {

constexpr uint8_t kFirstPortIndex = 1;
constexpr uint8_t kLastPortIndex = 4;

std::string DefaultPortName(uint8_t index);
// The device of an index 1..4 (empty for any other index).
std::string PortDeviceName(uint8_t index);
// Returns false for an index outside 1..4.
bool SetPortDeviceName(uint8_t index, const std::string& device);
void ResetPortTable();

}  // namespace ecu
