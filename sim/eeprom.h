#pragma once
// A 2 KiB two-wire serial EEPROM (24C16 style): select byte 0xA0 | block << 1 | read, one word
// address byte, 16-byte pages, a write cycle during which it does not acknowledge, sequential reads.
// The bus master drives the clock and data lines; the device can only pull the data line low.

#include <array>
#include <cstdint>
#include <vector>

#include "sim/event_log.h"

namespace sim {

class TwoWireEeprom {
 public:
  static constexpr size_t kSize = 2048;

  TwoWireEeprom(bool present, uint64_t writeCycleNs, EventLog* log);

  // The levels the master drives (true = released/high), at emulated time `nowNs`.
  void Drive(bool scl, bool sda, uint64_t nowNs);
  // True while the device holds the data line low.
  bool PullsSdaLow() const { return pull_; }
  // Bus reset: the device forgets a transfer in progress (a running write cycle goes on).
  void ResetBus();

  std::array<uint8_t, kSize>& Memory() { return memory_; }
  const std::array<uint8_t, kSize>& Memory() const { return memory_; }
  uint64_t Writes() const { return writes_; }

 private:
  enum class Phase { Idle, Receive, AckOut, Send, AckIn };
  void Start(uint64_t nowNs);
  void Stop(uint64_t nowNs);
  void SclRise(bool sda);
  void SclFall(uint64_t nowNs);
  void ByteReceived(uint64_t nowNs);
  // Puts the byte at the current address on the bus, most significant bit first.
  void SendNextByte();

  bool present_;
  uint64_t writeCycleNs_;
  EventLog* log_;
  std::array<uint8_t, kSize> memory_{};

  bool scl_ = true;
  bool sdaMaster_ = true;
  bool pull_ = false;

  Phase phase_ = Phase::Idle;
  int bits_ = 0;
  uint8_t shift_ = 0;
  int byteIndex_ = 0;        // bytes received since the start condition
  bool reading_ = false;
  bool ackNext_ = false;     // acknowledge the byte just received
  bool masterAck_ = false;
  uint16_t address_ = 0;     // the device's address counter
  uint8_t out_ = 0;          // byte being sent
  std::vector<std::pair<uint16_t, uint8_t>> page_;  // data bytes of the write in progress
  uint64_t busyUntilNs_ = 0;
  uint64_t writes_ = 0;
};

}  // namespace sim
