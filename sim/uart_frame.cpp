#include "sim/uart_frame.h"

#include <cmath>

namespace sim {

std::optional<uint8_t> ResampleFrame(uint8_t byte, double senderBitNs, double receiverBitNs) {
  if (senderBitNs <= 0 || receiverBitNs <= 0) return std::nullopt;
  // Line level `t` ns after the start edge.
  auto level = [&](double t) -> int {
    const double k = std::floor(t / senderBitNs);
    if (k < 1) return 0;                            // start bit
    if (k <= 8) return (byte >> (static_cast<int>(k) - 1)) & 1;
    return 1;                                       // stop bit(s), then the idle line
  };
  if (level(0.5 * receiverBitNs) != 0) return std::nullopt;
  uint8_t value = 0;
  for (int i = 0; i < 8; ++i) {
    if (level((i + 1.5) * receiverBitNs)) value = static_cast<uint8_t>(value | (1u << i));
  }
  return value;
}

}  // namespace sim
