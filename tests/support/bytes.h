// Byte strings for the tests, the bench and the soak: seeded random contents, the boot program's
// frames, and joining byte strings.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

#include "flash/fast_commands.h"

namespace ecu::test {

using Bytes = std::vector<uint8_t>;

// `size` bytes drawn from a Mersenne twister seeded with `seed`: the same seed, the same bytes.
inline Bytes RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// `tail` (or `size` bytes from `data`) added at the end of `bytes`. Written out byte by byte: GCC 12's -O2 reports false
// -Warray-bounds and -Wstringop-overflow on vector::insert of a range into a small vector.
inline void Append(Bytes& bytes, const uint8_t* data, size_t size) {
  bytes.reserve(bytes.size() + size);
  for (size_t i = 0; i < size; ++i) bytes.push_back(data[i]);
}
inline void Append(Bytes& bytes, const Bytes& tail) { Append(bytes, tail.data(), tail.size()); }

// The parts one after the other.
inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) Append(all, part);
  return all;
}

// `prefix`, 0x55 + the body's length, the body, and the byte that makes the frame's 8-bit sum 0.
inline Bytes Frame(uint8_t prefix, const Bytes& body) {
  Bytes frame{prefix, static_cast<uint8_t>(0x55 + body.size())};
  Append(frame, body);
  uint8_t sum = 0;
  for (uint8_t b : frame) sum = static_cast<uint8_t>(sum + b);
  frame.push_back(static_cast<uint8_t>(0 - sum));
  return frame;
}

// A request to the boot program ("F") and its reply ("P").
inline Bytes RequestFrame(const Bytes& body) { return Frame(0x46, body); }
inline Bytes ReplyFrame(const Bytes& body) { return Frame(0x50, body); }

// "P", 0x55 + the body's length, the body, and the CRC of all that, low byte first: the frames of
// the stream read and the pipelined write's reply.
inline Bytes CrcReplyFrame(const Bytes& body) {
  Bytes frame{0x50, static_cast<uint8_t>(0x55 + body.size())};
  Append(frame, body);
  const uint16_t crc = Crc16Ccitt(frame.data(), frame.size());
  frame.push_back(static_cast<uint8_t>(crc));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  return frame;
}

}  // namespace ecu::test
