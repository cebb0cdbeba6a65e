#include "job/flash_chips.h"

#include <array>

namespace ecu {
namespace {

constexpr uint32_t kKiB = 1024;

constexpr std::array<FlashChipInfo, 5> kFlashChips{{
    {0x20, "polled flash 0x20", 512 * kKiB, true},
    {0xB0, "polled flash 0xB0", 512 * kKiB, true},
    {0x34, "polled flash 0x34", 512 * kKiB, true},
    {0x13, "timed flash 0x13", 512 * kKiB, false},
    {0x0B, "timed flash 0x0B", 256 * kKiB, false},
}};

}  // namespace

const FlashChipInfo* FindFlashChip(uint8_t device) {
  for (const FlashChipInfo& chip : kFlashChips) {
    if (chip.device == device) return &chip;
  }
  return nullptr;
}

}  // namespace ecu
