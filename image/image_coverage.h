// Which of the 64 KiB a write job programs a loaded image covers, and the image laid over the
// memory the ECU already holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/image_load.h"

namespace ecu {

// The 16-bit addresses a write job programs: 0x0000..0xFFFF.
constexpr uint32_t kProgrammedBytes = 0x10000;

struct ImageCoverage {
  std::string file;
  // The 16-bit addresses the image gives a byte for, as ranges in address order.
  std::vector<AddressRange> ranges;
  uint32_t bytes = 0;

  bool Whole() const { return bytes == kProgrammedBytes; }
  // "0x1000-0x13FF, 0x8000-0x80FF".
  std::string RangesText() const;
};

// Each byte counts at its 16-bit address, where the ECU programs it.
ImageCoverage CoverageOf(const Image& image, const std::string& file);

// A whole 64 KiB image: the image's bytes at their 16-bit addresses, `memory` (64 KiB, what
// the ECU holds) everywhere else.
Image MergedOver(const Image& image, const std::vector<uint8_t>& memory);

}  // namespace ecu
