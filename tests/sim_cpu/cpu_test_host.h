// A plain machine around the CPU core for tests: 64 KiB of code (0xFF where nothing is loaded),
// 64 KiB of external data, port pins that a test can pull low, and a record of serial output.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "sim/cpu8051.h"

namespace sim_cpu_test {

class TestHost : public sim::Cpu8051Host {
 public:
  TestHost() : code(0x10000, 0xFF), xdata(0x10000, 0x00) {}

  uint8_t ReadCode(uint16_t address) override { return code[address]; }
  uint8_t ReadXdata(uint16_t address) override { return xdata[address]; }
  void WriteXdata(uint16_t address, uint8_t value) override { xdata[address] = value; }
  uint8_t ExternalPins(int port) override { return pins[port & 3]; }
  void PortLatchWritten(int port, uint8_t latch) override { latchWrites.emplace_back(port, latch); }
  void SerialTransmit(uint8_t byte) override { sent.push_back(byte); }

  // Places bytes into code memory from `address` on.
  void Load(uint16_t address, const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) code[address++] = b;
  }

  std::vector<uint8_t> code;
  std::vector<uint8_t> xdata;
  uint8_t pins[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  std::vector<std::pair<int, uint8_t>> latchWrites;
  std::vector<uint8_t> sent;
};

}  // namespace sim_cpu_test
