// The devices behind the port numbers 1..4 that the window offers: COM1..COM4 on Windows,
// /dev/ttyS0../dev/ttyS3 elsewhere.
#pragma once

#include <cstdint>
#include <string>

namespace ecu {

constexpr uint8_t kFirstPortIndex = 1;
constexpr uint8_t kLastPortIndex = 4;

// Empty for an index outside 1..4.
std::string DefaultPortName(int index);

}  // namespace ecu
