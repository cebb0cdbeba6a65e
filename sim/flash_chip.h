#pragma once
// The external flash chip: JEDEC command sequences, embedded program and erase operations that take
// emulated time, data polling (bit 7) and the exceeded-time flag (bit 5), and injectable faults.

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/event_log.h"

namespace sim {

enum class FlashChipClass { Polled, Timed };

struct FlashChipConfig {
  uint8_t deviceCode = 0x20;
  uint8_t manufacturerCode = 0x01;
  uint64_t programTimeNs = 10'000;
  uint64_t eraseTimeNs = 100'000'000;
  bool failErase = false;
  std::optional<uint32_t> stuckOffset;  // programming cannot clear `stuckMask` bits here
  uint8_t stuckMask = 0x01;
  // Bit 7 leaves its status value one read after the other bits have taken their data: the
  // first read of a polled chip within 100 us of the end of a program or erase returns the
  // data with bit 7 still as during the operation (bit 5 thus may read 1 before bit 7 is done).
  bool lateDq7 = false;
  // A cell that reads differently from read to read: every other read in read mode returns its
  // data with bit 0 inverted (programming and erasing it work as for any cell).
  std::optional<uint32_t> unstableOffset;
};

// What the simulator knows of a flash chip by its device code.
struct FlashChipFacts {
  uint8_t deviceCode;
  uint32_t size;
  FlashChipClass chipClass;
};

// The known chips, in one table. A code not in it is a 512 KiB chip that reports its progress
// by data polling.
const FlashChipFacts& FactsOfDevice(uint8_t deviceCode);

// 0x13 and 0x0B complete after a fixed delay without status; every other code (0x20, 0xB0, 0x34
// and unknown ones) reports its progress by data polling.
FlashChipClass ClassOfDevice(uint8_t deviceCode);
uint32_t SizeOfDevice(uint8_t deviceCode);

class FlashChip {
 public:
  FlashChip(const FlashChipConfig& config, EventLog* log);

  uint32_t Size() const { return static_cast<uint32_t>(memory_.size()); }
  FlashChipClass Class() const { return class_; }
  const FlashChipConfig& Config() const { return config_; }

  // Bus accesses at a chip offset (taken modulo the chip size) at emulated time `nowNs`.
  uint8_t Read(uint32_t offset, uint64_t nowNs);
  void Write(uint32_t offset, uint8_t value, uint64_t nowNs);

  // The system reset: command sequences, autoselect and a latched failure are cleared; an embedded
  // operation that is still running goes on.
  void ResetCommands(uint64_t nowNs);

  std::vector<uint8_t>& Memory() { return memory_; }
  const std::vector<uint8_t>& Memory() const { return memory_; }

  uint64_t Identifications() const { return identifications_; }
  uint64_t Erases() const { return erases_; }
  uint64_t Programs() const { return programs_; }
  bool Busy(uint64_t nowNs);

 private:
  enum class Op { None, Program, Erase };
  void Settle(uint64_t nowNs);
  void Log(uint64_t nowNs, const std::string& text);
  uint8_t StatusByte();

  FlashChipConfig config_;
  FlashChipClass class_;
  EventLog* log_;
  std::vector<uint8_t> memory_;

  int cycle_ = 0;            // position in an unlock sequence
  bool autoselect_ = false;
  bool programNext_ = false; // the next write is the data of a byte program

  Op op_ = Op::None;
  uint64_t opEndNs_ = 0;
  uint32_t opOffset_ = 0;
  uint8_t opData_ = 0;       // the value the byte will hold when programming ends
  uint8_t opTarget_ = 0;     // the value that was asked for
  bool opFails_ = false;     // at its end the operation latches the exceeded-time flag
  bool failed_ = false;      // exceeded-time flag latched; only a reset command clears it
  bool toggle_ = false;
  bool lateDq7Pending_ = false;  // the next read may still show bit 7's status value
  uint8_t lateDq7Bit_ = 0;
  bool unstableFlip_ = false;

  uint64_t identifications_ = 0;
  uint64_t erases_ = 0;
  uint64_t programs_ = 0;
};

}  // namespace sim
