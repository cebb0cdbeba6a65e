#pragma once
// The C509's ROM serial loader: synchronisation byte, load header, data and end blocks, execute
// header. Frames are closed by the XOR of their bytes; each is answered by one byte.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/event_log.h"

namespace sim {

class RomLoader {
 public:
  static constexpr uint8_t kAccepted = 0x55;
  static constexpr uint8_t kBadChecksum = 0xFE;
  static constexpr uint8_t kRejected = 0xFF;
  static constexpr uint16_t kRamStart = 0xF400;

  struct Outcome {
    std::optional<uint8_t> answer;
    std::optional<uint16_t> executeAt;  // set with an accepted execute header
  };

  // `codeRam` holds code memory 0xF400..0xFFFF.
  RomLoader(std::array<uint8_t, 0x10000 - kRamStart>& codeRam, EventLog* log);

  void Reset();  // back to waiting for the synchronisation byte
  // A change on the line that the block's XOR cannot show: every block the loader writes over
  // RAM address `address` gets that byte and its neighbour in the block XORed with `mask`, the
  // first `times` times such a block is written (0: every time). Survives Reset.
  void SetUnseenChange(uint16_t address, uint8_t mask, uint32_t times);
  Outcome Receive(uint8_t byte, uint64_t nowNs);

  bool Synchronised() const { return state_ != State::WaitSync; }
  bool LoadOpen() const { return state_ == State::Loading; }

 private:
  enum class State { WaitSync, Idle, Loading };
  Outcome FrameComplete(uint64_t nowNs);
  void Log(uint64_t nowNs, const std::string& text);

  std::array<uint8_t, 0x10000 - kRamStart>& ram_;
  EventLog* log_;
  State state_ = State::WaitSync;
  std::vector<uint8_t> frame_;
  size_t expected_ = 0;        // length of the frame being received
  uint32_t blockSize_ = 16;    // data bytes per block, from the last accepted load header
  uint32_t loadAddress_ = 0;   // where the next block goes
  std::optional<uint16_t> changeAt_;
  uint8_t changeMask_ = 0;
  uint32_t changesLeft_ = 0;
  bool changeEveryTime_ = false;
};

}  // namespace sim
