// The probe's replies: the frames are checked and their bodies kept as facts, which the text
// catalogue turns into the report (for the user, and for the owner of a real ECU to send back).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ecu {

// The probe's commands (firmware/probe.asm).
namespace probe {
constexpr uint8_t kState = 0x53;     // 'S'
constexpr uint8_t kTiming = 0x54;    // 'T', followed by kTimingBytes bytes
constexpr uint8_t kXdata = 0x58;     // 'X'
constexpr uint8_t kFlash = 0x49;     // 'I'
constexpr uint8_t kEeprom = 0x45;    // 'E'
constexpr uint8_t kAlive = 0x41;     // 'A'
constexpr uint8_t kWatchdog = 0x57;  // 'W'
constexpr int kTimingBytes = 17;     // timer 0 runs over the last 16 of them
constexpr uint16_t kTickCounts = 4607;  // timer-0 counts of one boot-program tick
}  // namespace probe

// Checks one reply frame (0x50, 0x55 + M, M body bytes, checksum giving the frame the 8-bit sum 0)
// and gives its body; an explanation in `error` otherwise.
std::optional<std::vector<uint8_t>> ProbeReplyBody(const std::vector<uint8_t>& frame, std::string* error);

// The reply bodies of one probe run; a missing one means no (valid) reply came.
struct ProbeReplies {
  uint32_t hostBaud = 0;       // the line speed the host used
  int hostBitsPerByte = 11;    // start bit, 8 data bits, stop bits as the host sent them
  std::optional<std::vector<uint8_t>> state, timing, xdata, flash, eeprom;
  std::optional<std::vector<uint8_t>> aliveAfterIdle;      // 'A' after some seconds of silence
  std::optional<std::vector<uint8_t>> watchdogStart;       // 'W'
  std::optional<std::vector<uint8_t>> aliveAfterWatchdog;  // 'A' some seconds after 'W'
  uint32_t idleSeconds = 5;
};

// The first 16 bytes of the probe's image (its signature at 0xF400).
extern const char kProbeSignature[17];

}  // namespace ecu
