#pragma once
// What a UART receiver makes of one asynchronous frame sent at another bit rate: it finds the
// falling edge of the start bit and samples each bit in the middle of its own bit time. At the
// same rate the byte comes through unchanged; a few per cent off and late bits are read from the
// wrong place, further off the start bit itself is missed.
//
// The edges of a K-line are slow and the receiver's start-bit detection has its own jitter: a
// sample that falls closer than kEdgeMarginBits (in the sender's bit times) to a change of the
// line level cannot be relied on and is read as the level on the wrong side of it. The last
// sample, the stop bit's, sits 9.5 bit times after the start edge, so two rates more than
// (0.5 - kEdgeMarginBits) / 9.5 = 2.5 % apart garble every byte whose stop bit follows a low bit.

#include <cstdint>
#include <optional>

namespace sim {

constexpr double kEdgeMarginBits = 0.2625;

struct FrameRead {
  uint8_t value = 0;
  bool stopBitLow = false;  // a framing error: the stop bit's sample found the line low
};

// `byte` sent with `senderBitNs` per bit (start bit, 8 data bits least significant first, then a
// high line for the stop bit; after it, as the worst case, the next byte's start bit), read by a receiver with `receiverBitNs` per bit. Nothing when the receiver's start
// bit sample finds the line high (no byte is taken).
std::optional<FrameRead> ResampleFrame(uint8_t byte, double senderBitNs, double receiverBitNs);

}  // namespace sim
