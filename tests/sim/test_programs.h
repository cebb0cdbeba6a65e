#pragma once
// Small 8051 programs and loader frames for the virtual ECU tests.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "support/bytes.h"

namespace sim::test {

// Loaded at 0xF400, entered at 0xF420. Timer 0 in mode 1 ticks every 4607 counts through the
// interrupt entry at 0xF400 (NOP; CLR TF0; LJMP isr); the main loop answers every received byte
// with that byte + 1, its receiver off while it sends (the line is one wire). Assembled from:
//   F400 nop / clr TF0 / ljmp isr
//   F420 start: mov TMOD,#0x21 / mov TH0,#0xEE / mov TL0,#0x01 / setb ET0 / setb EA / setb TR0 / clr RI
//   F431 loop:  jnb RI,loop / clr RI / mov A,SBUF / inc A / clr REN / clr TI / mov SBUF,A
//   F43F wait:  jnb TI,wait / setb REN / sjmp loop
//   F446 isr:   mov TH0,#0xEE / mov TL0,#0x01 / reti
inline std::vector<uint8_t> EchoPlusOneProgram() {
  const uint8_t entry[] = {0x00, 0xC2, 0x8D, 0x02, 0xF4, 0x46};
  std::vector<uint8_t> p(0x20, 0xFF);
  std::copy(std::begin(entry), std::end(entry), p.begin());
  const uint8_t code[] = {0x75, 0x89, 0x21, 0x75, 0x8C, 0xEE, 0x75, 0x8A, 0x01, 0xD2, 0xA9, 0xD2, 0xAF,
                          0xD2, 0x8C, 0xC2, 0x98, 0x30, 0x98, 0xFD, 0xC2, 0x98, 0xE5, 0x99, 0x04, 0xC2,
                          0x9C, 0xC2, 0x99, 0xF5, 0x99, 0x30, 0x99, 0xFD, 0xD2, 0x9C, 0x80, 0xEB, 0x75,
                          0x8C, 0xEE, 0x75, 0x8A, 0x01, 0x32};
  ecu::test::Append(p, code, sizeof code);
  return p;
}

inline std::vector<uint8_t> WithXor(std::vector<uint8_t> frame) {
  uint8_t x = 0;
  for (uint8_t b : frame) x ^= b;
  frame.push_back(x);
  return frame;
}

// The frames of one whole upload: synchronisation, load header, 16-byte blocks, end block, execute.
inline std::vector<std::vector<uint8_t>> UploadFrames(const std::vector<uint8_t>& image, uint16_t start,
                                                      uint16_t entry) {
  std::vector<std::vector<uint8_t>> frames;
  frames.push_back({0x00});
  frames.push_back(WithXor({0x00, 0x00, uint8_t(start >> 8), uint8_t(start), 0xFF, 0xFF, 18}));
  size_t i = 0;
  for (; i + 16 <= image.size(); i += 16) {
    std::vector<uint8_t> block{0x01};
    block.insert(block.end(), image.begin() + i, image.begin() + i + 16);
    frames.push_back(WithXor(block));
  }
  std::vector<uint8_t> end{0x02, uint8_t(image.size() - i)};
  end.insert(end.end(), image.begin() + i, image.end());
  end.resize(17, 0xFF);
  frames.push_back(WithXor(end));
  frames.push_back(WithXor({0x00, 0x01, uint8_t(entry >> 8), uint8_t(entry), 0xFF, 0xFF, 0xFF}));
  return frames;
}

}  // namespace sim::test
