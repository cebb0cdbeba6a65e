// The C509 machine in emulated time: bus mapping of the flash chip, loader to loaded code, timer 0.
#include "sim/c509_machine.h"

#include <gtest/gtest.h>

#include "sim/test_programs.h"
#include "sim/virtual_ecu.h"

namespace sim {
namespace {

constexpr uint64_t kMs = 1'000'000;

TEST(MachineTest, DataAddressesAboveE000AreAWindowOntoTheBankP1Selects) {
  for (uint8_t code : {0x20, 0x0B}) {
    SCOPED_TRACE(code);
    EcuOptions o;
    o.chipCode = code;
    C509Machine m(o, nullptr);
    const uint32_t size = m.Chip().Size();
    EXPECT_EQ(m.Port1Latch(), 0xFF);
    EXPECT_EQ(m.ChipOffset(0x1234), 0x1234u);
    EXPECT_EQ(m.ChipOffset(0xDFFF), 0xDFFFu);
    EXPECT_EQ(m.ChipOffset(0xE000), (0x3Fu * 0x2000) % size) << "P1 = 0xFF selects bank 0x3F";
    m.PortLatchWritten(1, 0xC7);
    EXPECT_EQ(m.ChipOffset(0xE000), 0xE000u) << "bank 7 follows the directly addressed 56 KiB";
    m.PortLatchWritten(1, 0xC0 | 0x25);
    m.Chip().Memory()[(0x25u * 0x2000 + 0x1FFF) % size] = 0x77;
    EXPECT_EQ(m.ReadXdata(0xFFFF), 0x77);
    // Programming through the window reaches the selected bank.
    m.WriteXdata(0x5555, 0xAA);
    m.WriteXdata(0x2AAA, 0x55);
    m.WriteXdata(0x5555, 0xA0);
    m.WriteXdata(0xE010, 0x12);
    m.RunUntil(1 * kMs);
    EXPECT_EQ(m.ReadXdata(0xE010), 0x12);
    EXPECT_EQ(m.Chip().Memory()[(0x25u * 0x2000 + 0x10) % size], 0x12);
  }
}

TEST(MachineTest, SixtyFourKilobyteImageReadsBackThroughTheBusWithP1High) {
  std::vector<uint8_t> image(0x10000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  for (uint8_t code : {0x20, 0x0B}) {
    SCOPED_TRACE(code);
    EcuOptions o;
    o.chipCode = code;
    VirtualEcu ecu(o);
    ecu.LoadFlash(image);
    C509Machine m(o, nullptr);
    m.Chip().Memory() = ecu.Flash();
    size_t mismatches = 0;
    for (uint32_t a = 0; a < 0x10000; ++a) mismatches += m.ReadXdata(static_cast<uint16_t>(a)) != image[a];
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(ecu.Flash()[0xE000], 0xFF) << "the rest of the chip is erased";
  }
  VirtualEcu ecu(EcuOptions{});
  EXPECT_THROW(ecu.LoadFlash(std::vector<uint8_t>(1000)), std::invalid_argument);
  EXPECT_THROW(ecu.LoadEeprom(std::vector<uint8_t>(2047)), std::invalid_argument);
}

TEST(MachineTest, ChipSettingsTakeEffectOnTheBus) {
  EcuOptions o;
  o.chipCode = 0x13;
  o.eraseTimeMs = 30;
  o.programTimeUs = 200;
  o.failProgramAt = 0x0100;
  C509Machine m(o, nullptr);
  auto command = [&](uint8_t c) {
    m.WriteXdata(0x5555, 0xAA);
    m.WriteXdata(0x2AAA, 0x55);
    m.WriteXdata(0x5555, c);
  };
  command(0x90);
  EXPECT_EQ(m.ReadXdata(0x0001), 0x13);
  m.WriteXdata(0x0001, 0xF0);
  command(0xA0);
  m.WriteXdata(0x0100, 0x00);
  m.RunUntil(m.Now() + 199'000);
  EXPECT_NE(m.ReadXdata(0x0100), 0x01) << "200 us program time";
  m.RunUntil(m.Now() + 1'000);
  EXPECT_EQ(m.ReadXdata(0x0100), 0x01) << "bit 0 is stuck at offset 0x0100";
  command(0x80);
  command(0x10);
  m.RunUntil(m.Now() + 29 * kMs);
  EXPECT_NE(m.ReadXdata(0x0100), 0xFF);
  m.RunUntil(m.Now() + 1 * kMs);
  EXPECT_EQ(m.ReadXdata(0x0100), 0xFF) << "30 ms erase time";
}

class LoadedCodeTest : public ::testing::Test {
 protected:
  LoadedCodeTest() : m_(EcuOptions{}, &log_) {
    m_.transmit = [this](uint8_t b, uint64_t) { sent_.push_back(b); };
  }
  // Delivers bytes one line byte time apart, running the machine in between.
  void Deliver(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) {
      m_.RunUntil(m_.Now() + 300'000);
      m_.Receive(b);
    }
  }
  EventLog log_;
  C509Machine m_;
  std::vector<uint8_t> sent_;
};

TEST_F(LoadedCodeTest, UploadedProgramRunsWithTimerTicksAtF400) {
  for (const auto& frame : test::UploadFrames(test::EchoPlusOneProgram(), 0xF400, 0xF420)) {
    sent_.clear();
    Deliver(frame);
    ASSERT_EQ(sent_, std::vector<uint8_t>{0x55});
  }
  EXPECT_FALSE(m_.InLoader());
  sent_.clear();
  Deliver({0x10, 0x41, 0xFF});
  m_.RunUntil(m_.Now() + 2 * kMs);
  EXPECT_EQ(sent_, (std::vector<uint8_t>{0x11, 0x42, 0x00}));
  // Timer 0 runs in mode 1 from 0xEE01: an interrupt every 4607 machine cycles of 1 us.
  const uint64_t ticks = m_.TimerInterrupts();
  m_.RunUntil(m_.Now() + 4607ull * 1000 * 100);
  EXPECT_GE(m_.TimerInterrupts() - ticks, 99u);
  EXPECT_LE(m_.TimerInterrupts() - ticks, 101u);
  m_.Reset();
  EXPECT_TRUE(m_.InLoader());
  sent_.clear();
  Deliver({0x41});
  EXPECT_TRUE(sent_.empty()) << "after reset the loader waits for its synchronisation byte";
}

TEST(EventLogTest, FullLogKeepsTheFirstAndTheLatestEvents) {
  EventLog log(4);
  for (int i = 0; i < 10; ++i) log.Add(0, "event " + std::to_string(i));
  const auto e = log.Entries();
  ASSERT_EQ(e.size(), 5u);
  EXPECT_NE(e[0].find("event 0"), std::string::npos);
  EXPECT_NE(e[1].find("event 1"), std::string::npos);
  EXPECT_NE(e[2].find("6 events not kept"), std::string::npos);
  EXPECT_NE(e[3].find("event 8"), std::string::npos);
  EXPECT_NE(e[4].find("event 9"), std::string::npos);
}

}  // namespace
}  // namespace sim
