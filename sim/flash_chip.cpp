#include "sim/flash_chip.h"

#include <fmt/core.h>

#include <algorithm>

namespace sim {

namespace {
constexpr uint32_t kUnlock1 = 0x5555;
constexpr uint32_t kUnlock2 = 0x2AAA;
// The chip decodes its command addresses from the low 15 address lines.
constexpr uint32_t kCommandAddressMask = 0x7FFF;
}  // namespace

const FlashChipFacts& FactsOfDevice(uint8_t deviceCode) {
  static constexpr FlashChipFacts kChips[] = {
      {0x20, 512u * 1024u, FlashChipClass::Polled},
      {0xB0, 512u * 1024u, FlashChipClass::Polled},
      {0x34, 512u * 1024u, FlashChipClass::Polled},
      {0x13, 512u * 1024u, FlashChipClass::Timed},
      {0x0B, 256u * 1024u, FlashChipClass::Timed},
  };
  static constexpr FlashChipFacts kUnknown{0x00, 512u * 1024u, FlashChipClass::Polled};
  for (const FlashChipFacts& chip : kChips) {
    if (chip.deviceCode == deviceCode) return chip;
  }
  return kUnknown;
}

FlashChipClass ClassOfDevice(uint8_t deviceCode) { return FactsOfDevice(deviceCode).chipClass; }

uint32_t SizeOfDevice(uint8_t deviceCode) { return FactsOfDevice(deviceCode).size; }

FlashChip::FlashChip(const FlashChipConfig& config, EventLog* log)
    : config_(config),
      class_(ClassOfDevice(config.deviceCode)),
      log_(log),
      memory_(SizeOfDevice(config.deviceCode), 0xFF) {}

void FlashChip::Log(uint64_t nowNs, const std::string& text) {
  if (log_ != nullptr) log_->Add(nowNs, "flash: " + text);
}

void FlashChip::Settle(uint64_t nowNs) {
  if (op_ == Op::None || failed_ || nowNs < opEndNs_) return;
  if (op_ == Op::Program) memory_[opOffset_] = opData_;
  if (opFails_) {
    failed_ = true;  // the operation stays "running" with the exceeded-time flag set
    Log(opEndNs_, op_ == Op::Program ? fmt::format("program 0x{:05X} exceeded its time", opOffset_)
                                     : std::string("chip erase exceeded its time"));
    return;
  }
  if (op_ == Op::Erase) std::fill(memory_.begin(), memory_.end(), 0xFF);
  if (config_.lateDq7 && class_ == FlashChipClass::Polled) {
    lateDq7Pending_ = true;
    lateDq7Bit_ = op_ == Op::Program ? static_cast<uint8_t>(~opTarget_ & 0x80) : 0x00;
  }
  op_ = Op::None;
}

bool FlashChip::Busy(uint64_t nowNs) {
  Settle(nowNs);
  return op_ != Op::None;
}

uint8_t FlashChip::StatusByte() {
  toggle_ = !toggle_;
  const uint8_t toggle = toggle_ ? 0x40 : 0x00;
  if (class_ == FlashChipClass::Timed) {
    // No status bits: whatever is read differs from the final data.
    return op_ == Op::Program ? static_cast<uint8_t>(~opTarget_) : toggle;
  }
  const uint8_t exceeded = failed_ ? 0x20 : 0x00;
  if (op_ == Op::Program) return static_cast<uint8_t>((~opTarget_ & 0x80) | toggle | exceeded);
  return static_cast<uint8_t>(toggle | exceeded | 0x08);  // erase: bit 7 reads 0 until done
}

uint8_t FlashChip::Read(uint32_t offset, uint64_t nowNs) {
  offset %= Size();
  Settle(nowNs);
  if (op_ != Op::None) return StatusByte();
  if (lateDq7Pending_) {
    lateDq7Pending_ = false;
    constexpr uint64_t kLateDq7Ns = 100'000;
    if (!autoselect_ && nowNs < opEndNs_ + kLateDq7Ns) {
      return static_cast<uint8_t>((memory_[offset] & 0x7F) | lateDq7Bit_);
    }
  }
  if (autoselect_) {
    switch (offset & 0x03) {
      case 0: return config_.manufacturerCode;
      case 1: return config_.deviceCode;
      default: return 0x00;  // no sector protected
    }
  }
  if (config_.unstableOffset && *config_.unstableOffset % Size() == offset) {
    unstableFlip_ = !unstableFlip_;
    return static_cast<uint8_t>(memory_[offset] ^ (unstableFlip_ ? 0x01 : 0x00));
  }
  return memory_[offset];
}

void FlashChip::ResetCommands(uint64_t nowNs) {
  Settle(nowNs);
  cycle_ = 0;
  autoselect_ = false;
  programNext_ = false;
  if (failed_) {
    failed_ = false;
    op_ = Op::None;
  }
}

void FlashChip::Write(uint32_t offset, uint8_t value, uint64_t nowNs) {
  offset %= Size();
  Settle(nowNs);
  if (op_ != Op::None) {
    if (failed_ && value == 0xF0) {
      failed_ = false;
      op_ = Op::None;
      cycle_ = 0;
      Log(nowNs, "reset after a failed operation");
    } else {
      Log(nowNs, fmt::format("write 0x{:02X} to 0x{:05X} ignored: busy", value, offset));
    }
    return;
  }

  if (programNext_) {
    programNext_ = false;
    cycle_ = 0;
    autoselect_ = false;
    const uint8_t old = memory_[offset];
    uint8_t result = old & value;  // programming only clears bits
    bool stuck = false;
    if (config_.stuckOffset && *config_.stuckOffset % Size() == offset) {
      result |= old & config_.stuckMask;
      stuck = result != (old & value);
    }
    ++programs_;
    op_ = Op::Program;
    opOffset_ = offset;
    opData_ = result;
    opTarget_ = value;
    opEndNs_ = nowNs + config_.programTimeNs;
    opFails_ = stuck && class_ == FlashChipClass::Polled;
    Log(nowNs, fmt::format("program 0x{:05X} = 0x{:02X}{}", offset, value, stuck ? " (stuck bit)" : ""));
    return;
  }

  if (value == 0xF0) {
    cycle_ = 0;
    autoselect_ = false;
    Log(nowNs, "reset");
    return;
  }

  const uint32_t a = offset & kCommandAddressMask;
  const int cycle = cycle_;
  cycle_ = 0;
  switch (cycle) {
    case 0:
    case 3:
      if (value == 0xAA && a == kUnlock1) {
        cycle_ = cycle + 1;
        return;
      }
      break;
    case 1:
    case 4:
      if (value == 0x55 && a == kUnlock2) {
        cycle_ = cycle + 1;
        return;
      }
      break;
    case 2:
      if (a != kUnlock1) break;
      if (value == 0x90) {
        autoselect_ = true;
        ++identifications_;
        Log(nowNs, "autoselect");
        return;
      }
      if (value == 0xA0) {
        programNext_ = true;
        return;
      }
      if (value == 0x80) {
        cycle_ = 3;
        return;
      }
      break;
    case 5:
      if (value == 0x10 && a == kUnlock1) {
        ++erases_;
        autoselect_ = false;
        if (config_.failErase && class_ == FlashChipClass::Timed) {
          Log(nowNs, "chip erase (fault: nothing is erased)");
          return;
        }
        op_ = Op::Erase;
        opEndNs_ = nowNs + config_.eraseTimeNs;
        opFails_ = config_.failErase;
        Log(nowNs, config_.failErase ? "chip erase (fault: will fail)" : "chip erase");
        return;
      }
      break;
    default:
      break;
  }
  Log(nowNs, fmt::format("write 0x{:02X} to 0x{:05X} ignored (no command)", value, offset));
}

}  // namespace sim
