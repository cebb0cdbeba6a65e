// The two-wire EEPROM as the program sees it: bit-banged on the port pins of each ECU model.
#include <gtest/gtest.h>

#include "sim/c509_machine.h"

namespace sim {
namespace {

constexpr uint64_t kMs = 1'000'000;

struct Pins {
  EcuModel model;
  int sdaPort, sdaBit, sclPort, sclBit;
};

// A bus master that drives the port latches the way a program does and reads the data pin as
// latch AND external level.
class Master {
 public:
  Master(C509Machine& m, const Pins& p) : m_(m), p_(p) {}

  void Start() { Sda(true); Scl(true); Sda(false); Scl(false); }
  void Stop() { Sda(false); Scl(true); Sda(true); }
  bool Write(uint8_t b) {
    for (int i = 7; i >= 0; --i) {
      Sda((b >> i) & 1);
      Scl(true);
      Scl(false);
    }
    Sda(true);
    Scl(true);
    const bool ack = !Line();
    Scl(false);
    return ack;
  }
  uint8_t Read(bool ack) {
    Sda(true);
    uint8_t v = 0;
    for (int i = 0; i < 8; ++i) {
      Scl(true);
      v = static_cast<uint8_t>((v << 1) | (Line() ? 1 : 0));
      Scl(false);
    }
    Sda(!ack);
    Scl(true);
    Scl(false);
    Sda(true);
    return v;
  }
  bool Select(uint16_t address, bool read) {
    return Write(static_cast<uint8_t>(0xA0 | ((address >> 7) & 0x0E) | (read ? 1 : 0)));
  }
  bool WriteByte(uint16_t address, uint8_t value) {
    Start();
    const bool ok = Select(address, false) && Write(static_cast<uint8_t>(address)) && Write(value);
    Stop();
    return ok;
  }
  int ReadBytes(uint16_t address, uint8_t* out, int n) {
    Start();
    if (!Select(address, false) || !Write(static_cast<uint8_t>(address))) return -1;
    Start();
    if (!Select(address, true)) return -1;
    for (int i = 0; i < n; ++i) out[i] = Read(i + 1 < n);
    Stop();
    return n;
  }

 private:
  void Set(int port, int bit, bool v) {
    latch_[port] = static_cast<uint8_t>(v ? (latch_[port] | (1 << bit)) : (latch_[port] & ~(1 << bit)));
    m_.PortLatchWritten(port, latch_[port]);
  }
  void Sda(bool v) { Set(p_.sdaPort, p_.sdaBit, v); }
  void Scl(bool v) { Set(p_.sclPort, p_.sclBit, v); }
  bool Line() { return ((latch_[p_.sdaPort] & m_.ExternalPins(p_.sdaPort)) >> p_.sdaBit) & 1; }

  C509Machine& m_;
  Pins p_;
  uint8_t latch_[4] = {0xFF, 0xFF, 0xFF, 0xFF};
};

class EepromPinsTest : public ::testing::TestWithParam<Pins> {
 protected:
  EcuOptions Options(bool present = true) {
    EcuOptions o;
    o.model = GetParam().model;
    o.eepromPresent = present;
    return o;
  }
};

TEST_P(EepromPinsTest, WriteIsAcknowledgedOnlyAfterItsWriteCycle) {
  C509Machine m(Options(), nullptr);
  Master bus(m, GetParam());
  ASSERT_TRUE(bus.WriteByte(0x0312, 0x5A));
  EXPECT_EQ(m.Eeprom().Memory()[0x312], 0x5A);
  // Acknowledge polling: busy right after the stop condition, ready after the write cycle.
  bus.Start();
  EXPECT_FALSE(bus.Select(0x0312, false));
  bus.Stop();
  m.RunUntil(m.Now() + 6 * kMs);
  bus.Start();
  EXPECT_TRUE(bus.Select(0x0312, false));
  bus.Stop();
  uint8_t v = 0;
  ASSERT_EQ(bus.ReadBytes(0x0312, &v, 1), 1);
  EXPECT_EQ(v, 0x5A);
}

TEST_P(EepromPinsTest, SequentialReadRunsAcrossBlocks) {
  C509Machine m(Options(), nullptr);
  for (int i = 0; i < 4; ++i) m.Eeprom().Memory()[0x1FE + i] = static_cast<uint8_t>(0x30 + i);
  Master bus(m, GetParam());
  uint8_t v[4] = {};
  ASSERT_EQ(bus.ReadBytes(0x01FE, v, 4), 4);
  EXPECT_EQ(v[0], 0x30);
  EXPECT_EQ(v[3], 0x33);
}

TEST_P(EepromPinsTest, PageWriteWrapsWithinSixteenBytes) {
  C509Machine m(Options(), nullptr);
  Master bus(m, GetParam());
  bus.Start();
  ASSERT_TRUE(bus.Select(0x051E, false));
  ASSERT_TRUE(bus.Write(0x1E));
  for (uint8_t b : {0x01, 0x02, 0x03}) ASSERT_TRUE(bus.Write(b));
  bus.Stop();
  const auto& mem = m.Eeprom().Memory();
  EXPECT_EQ(mem[0x51E], 0x01);
  EXPECT_EQ(mem[0x51F], 0x02);
  EXPECT_EQ(mem[0x510], 0x03);
  EXPECT_EQ(mem[0x520], 0xFF);
}

TEST_P(EepromPinsTest, RandomReadWritesNothing) {
  C509Machine m(Options(), nullptr);
  Master bus(m, GetParam());
  uint8_t v = 0;
  ASSERT_EQ(bus.ReadBytes(0x0040, &v, 1), 1);
  EXPECT_EQ(m.Eeprom().Writes(), 0u);
  bus.Start();
  EXPECT_TRUE(bus.Select(0x0040, false)) << "no write cycle was started";
  bus.Stop();
}

TEST_P(EepromPinsTest, AbsentDeviceNeverAcknowledges) {
  C509Machine m(Options(false), nullptr);
  Master bus(m, GetParam());
  EXPECT_FALSE(bus.WriteByte(0x0000, 0x00));
  EXPECT_EQ(m.Eeprom().Memory()[0], 0xFF);
}

INSTANTIATE_TEST_SUITE_P(Models, EepromPinsTest,
                         ::testing::Values(Pins{EcuModel::January, 1, 5, 3, 3}, Pins{EcuModel::Mikas, 3, 3, 1, 7}),
                         [](const auto& info) { return info.param.model == EcuModel::January ? "January" : "Mikas"; });

}  // namespace
}  // namespace sim
