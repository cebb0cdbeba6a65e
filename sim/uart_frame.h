#pragma once
// What a UART receiver makes of one asynchronous frame sent at another bit rate: it finds the
// falling edge of the start bit and samples each bit in the middle of its own bit time. At the
// same rate the byte comes through unchanged; a few per cent off and late bits are read from the
// wrong place, further off the start bit itself is missed.

#include <cstdint>
#include <optional>

namespace sim {

// `byte` sent with `senderBitNs` per bit (start bit, 8 data bits least significant first, then a
// high line), read by a receiver with `receiverBitNs` per bit. Nothing when the receiver's start
// bit sample finds the line high (no byte is taken).
std::optional<uint8_t> ResampleFrame(uint8_t byte, double senderBitNs, double receiverBitNs);

}  // namespace sim
