#include "image/image_coverage.h"

#include <fmt/format.h>

#include <vector>

namespace ecu {

std::string ImageCoverage::RangesText() const {
  std::string text;
  for (const AddressRange& r : ranges) {
    text += fmt::format("{}0x{:04X}-0x{:04X}", text.empty() ? "" : ", ", r.first, r.last);
  }
  return text;
}

ImageCoverage CoverageOf(const Image& image, const std::string& file) {
  std::vector<bool> covered(kProgrammedBytes, false);
  for (const ImageByte& b : image.Bytes()) covered[b.address & 0xFFFFu] = true;
  ImageCoverage coverage;
  coverage.file = file;
  for (uint32_t a = 0; a < kProgrammedBytes; ++a) {
    if (!covered[a]) continue;
    ++coverage.bytes;
    if (!coverage.ranges.empty() && coverage.ranges.back().last + 1u == a) {
      coverage.ranges.back().last = static_cast<uint16_t>(a);
    } else {
      coverage.ranges.push_back({static_cast<uint16_t>(a), static_cast<uint16_t>(a)});
    }
  }
  return coverage;
}

Image MergedOver(const Image& image, const std::vector<uint8_t>& memory) {
  std::vector<ImageByte> bytes(kProgrammedBytes);
  for (uint32_t a = 0; a < kProgrammedBytes; ++a) {
    bytes[a] = {a, a < memory.size() ? memory[a] : uint8_t{0xFF}, 0};
  }
  for (const ImageByte& b : image.Bytes()) {
    const uint32_t a = b.address & 0xFFFFu;
    bytes[a].value = b.value;
    bytes[a].line = b.line;
  }
  return Image(std::move(bytes));
}

}  // namespace ecu
