#include "sim/uart_frame.h"

#include <cmath>

namespace sim {

std::optional<FrameRead> ResampleFrame(uint8_t byte, double senderBitNs, double receiverBitNs) {
  if (senderBitNs <= 0 || receiverBitNs <= 0) return std::nullopt;
  // Line level `t` ns after the start edge: idle high before it.
  auto level = [&](double t) -> int {
    if (t < 0) return 1;
    const double k = std::floor(t / senderBitNs);
    if (k < 1) return 0;                            // start bit
    if (k <= 8) return (byte >> (static_cast<int>(k) - 1)) & 1;
    if (k < 10) return 1;                           // stop bit
    return 0;  // the worst case after it: the next start bit, as in a stream without pauses
  };
  // A sample near a level change reads the level on the other side of it.
  const double margin = kEdgeMarginBits * senderBitNs;
  auto sample = [&](double t) -> int {
    const int here = level(t);
    if (level(t - margin) != here || level(t + margin) != here) return here ^ 1;
    return here;
  };
  if (sample(0.5 * receiverBitNs) != 0) return std::nullopt;
  FrameRead read;
  for (int i = 0; i < 8; ++i) {
    if (sample((i + 1.5) * receiverBitNs)) read.value = static_cast<uint8_t>(read.value | (1u << i));
  }
  read.stopBitLow = sample(9.5 * receiverBitNs) == 0;
  return read;
}

}  // namespace sim
