#include "sim/flash_chip.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

constexpr uint64_t kUs = 1000;
constexpr uint64_t kMs = 1'000'000;

FlashChipConfig Config(uint8_t code) {
  FlashChipConfig c;
  c.deviceCode = code;
  c.programTimeNs = 10 * kUs;
  c.eraseTimeNs = 100 * kMs;
  return c;
}

void Unlock(FlashChip& chip, uint64_t t) {
  chip.Write(0x5555, 0xAA, t);
  chip.Write(0x2AAA, 0x55, t);
}

void Program(FlashChip& chip, uint32_t offset, uint8_t value, uint64_t t) {
  Unlock(chip, t);
  chip.Write(0x5555, 0xA0, t);
  chip.Write(offset, value, t);
}

void ChipErase(FlashChip& chip, uint64_t t) {
  Unlock(chip, t);
  chip.Write(0x5555, 0x80, t);
  Unlock(chip, t);
  chip.Write(0x5555, 0x10, t);
}

TEST(FlashChipTest, AutoselectShowsManufacturerAndDeviceCodeUntilReset) {
  for (uint8_t code : {0x20, 0xB0, 0x34, 0x13, 0x0B, 0x77}) {
    SCOPED_TRACE(code);
    FlashChip chip(Config(code), nullptr);
    chip.Memory()[1] = 0x42;
    Unlock(chip, 0);
    chip.Write(0x5555, 0x90, 0);
    EXPECT_EQ(chip.Read(0x0000, 0), 0x01);
    EXPECT_EQ(chip.Read(0x0001, 0), code);
    EXPECT_EQ(chip.Identifications(), 1u);
    chip.Write(0x0001, 0xF0, 0);
    EXPECT_EQ(chip.Read(0x0001, 0), 0x42);
    EXPECT_EQ(chip.Size(), code == 0x0B ? 256u * 1024 : 512u * 1024);
  }
}

TEST(FlashChipTest, BrokenSequenceIsNoCommand) {
  FlashChip chip(Config(0x20), nullptr);
  chip.Write(0x5555, 0xAA, 0);
  chip.Write(0x2AAB, 0x55, 0);  // wrong address
  chip.Write(0x5555, 0x90, 0);
  EXPECT_EQ(chip.Identifications(), 0u);
  EXPECT_EQ(chip.Read(0x0001, 0), 0xFF);
  // Command addresses are decoded from the low 15 address lines.
  chip.Write(0x1D555, 0xAA, 0);
  chip.Write(0x2AAA, 0x55, 0);
  chip.Write(0x5555, 0x90, 0);
  EXPECT_EQ(chip.Identifications(), 1u);
}

TEST(FlashChipTest, ProgrammingOnlyClearsBits) {
  FlashChip chip(Config(0x20), nullptr);
  Program(chip, 0x1234, 0x0F, 0);
  EXPECT_EQ(chip.Read(0x1234, 1 * kMs), 0x0F);
  Program(chip, 0x1234, 0xF3, 2 * kMs);
  EXPECT_EQ(chip.Read(0x1234, 3 * kMs), 0x03);
  EXPECT_EQ(chip.Programs(), 2u);
}

TEST(FlashChipTest, PolledProgramShowsComplementOfBit7UntilDone) {
  FlashChip chip(Config(0x20), nullptr);
  Program(chip, 0x0100, 0x12, 0);
  const uint8_t s1 = chip.Read(0x0100, 1 * kUs);
  const uint8_t s2 = chip.Read(0x0100, 2 * kUs);
  EXPECT_EQ(s1 & 0x80, 0x80);
  EXPECT_EQ(s1 & 0x20, 0x00);
  EXPECT_NE(s1 & 0x40, s2 & 0x40) << "bit 6 toggles while busy";
  // Commands during the operation are ignored.
  chip.Write(0x0100, 0xF0, 3 * kUs);
  EXPECT_EQ(chip.Read(0x0100, 4 * kUs) & 0x80, 0x80);
  EXPECT_EQ(chip.Read(0x0100, 10 * kUs), 0x12);
}

TEST(FlashChipTest, PolledEraseSetsEveryByteAfterItsTime) {
  FlashChip chip(Config(0xB0), nullptr);
  chip.Memory()[0x00000] = 0x00;
  chip.Memory()[0x7FFFF] = 0x12;
  ChipErase(chip, 0);
  EXPECT_EQ(chip.Erases(), 1u);
  const uint8_t busy = chip.Read(0x5555, 50 * kMs);
  EXPECT_EQ(busy & 0xA0, 0x00) << "bit 7 reads 0 and bit 5 stays clear while erasing";
  EXPECT_EQ(chip.Read(0x5555, 100 * kMs), 0xFF);
  EXPECT_EQ(chip.Memory()[0x00000], 0xFF);
  EXPECT_EQ(chip.Memory()[0x7FFFF], 0xFF);
}

TEST(FlashChipTest, FailingPolledEraseSetsBit5AndNeverCompletesUntilReset) {
  FlashChipConfig c = Config(0x34);
  c.failErase = true;
  FlashChip chip(c, nullptr);
  chip.Memory()[0x10] = 0x00;
  ChipErase(chip, 0);
  EXPECT_EQ(chip.Read(0x5555, 10 * kMs) & 0xA0, 0x00);
  for (uint64_t t : {100 * kMs, 1000 * kMs, 60000 * kMs}) {
    const uint8_t s = chip.Read(0x5555, t);
    EXPECT_EQ(s & 0x80, 0x00);
    EXPECT_EQ(s & 0x20, 0x20);
  }
  chip.Write(0x5555, 0xF0, 60001 * kMs);
  EXPECT_EQ(chip.Read(0x10, 60002 * kMs), 0x00) << "the failed erase erased nothing";
  EXPECT_FALSE(chip.Busy(60002 * kMs));
}

TEST(FlashChipTest, TimedChipCompletesAfterItsDelayWithoutStatusBits) {
  FlashChip chip(Config(0x13), nullptr);
  Program(chip, 0x0200, 0x5A, 0);
  EXPECT_NE(chip.Read(0x0200, 5 * kUs), 0x5A);
  EXPECT_EQ(chip.Read(0x0200, 10 * kUs), 0x5A);
  chip.Memory()[0x300] = 0x00;
  ChipErase(chip, 1 * kMs);
  EXPECT_NE(chip.Read(0x0300, 50 * kMs), 0xFF);
  EXPECT_EQ(chip.Read(0x0300, 101 * kMs), 0xFF);
}

TEST(FlashChipTest, FailingTimedEraseDoesNothing) {
  FlashChipConfig c = Config(0x0B);
  c.failErase = true;
  FlashChip chip(c, nullptr);
  chip.Memory()[0x300] = 0x00;
  ChipErase(chip, 0);
  EXPECT_EQ(chip.Erases(), 1u);
  EXPECT_EQ(chip.Read(0x0300, 1 * kMs), 0x00);
  EXPECT_EQ(chip.Read(0x0300, 10000 * kMs), 0x00);
}

TEST(FlashChipTest, SlowProgramStillBusyWhenTheReadBackComes) {
  FlashChipConfig c = Config(0x13);
  c.programTimeNs = 50 * kMs;
  FlashChip chip(c, nullptr);
  Program(chip, 0x10, 0x00, 0);
  chip.Write(0x10, 0xF0, 1 * kMs);  // ignored while busy
  EXPECT_NE(chip.Read(0x10, 2 * kMs), 0x00);
  EXPECT_EQ(chip.Read(0x10, 50 * kMs), 0x00);
}

TEST(FlashChipTest, StuckBitCannotBeCleared) {
  for (uint8_t code : {0x20, 0x13}) {
    SCOPED_TRACE(code);
    FlashChipConfig c = Config(code);
    c.stuckOffset = 0x4000;
    FlashChip chip(c, nullptr);
    Program(chip, 0x4000, 0x00, 0);
    if (code == 0x20) {
      // Data polling never sees bit 7 of the data; the exceeded-time flag comes up instead.
      const uint8_t s = chip.Read(0x4000, 1 * kMs);
      EXPECT_EQ(s & 0xA0, 0xA0);
      chip.Write(0x4000, 0xF0, 2 * kMs);
    }
    EXPECT_EQ(chip.Read(0x4000, 3 * kMs), 0x01);
    // Other bytes and values that keep the bit set program normally.
    Program(chip, 0x4001, 0x00, 4 * kMs);
    EXPECT_EQ(chip.Read(0x4001, 5 * kMs), 0x00);
  }
  FlashChipConfig c = Config(0x20);
  c.stuckOffset = 0x4000;
  FlashChip chip(c, nullptr);
  Program(chip, 0x4000, 0x81, 0);
  EXPECT_EQ(chip.Read(0x4000, 1 * kMs), 0x81);
}

// With a late bit 7, the first read right after an erase or a program shows the data with bit 7
// still as while busy; the next read shows the data.
TEST(FlashChipTest, LateBit7SettlesOneReadAfterTheOtherBits) {
  FlashChipConfig c = Config(0x20);
  c.lateDq7 = true;
  FlashChip chip(c, nullptr);
  ChipErase(chip, 0);
  EXPECT_EQ(chip.Read(0x100, 100 * kMs + 1), 0x7F);  // bit 5 set, bit 7 not yet
  EXPECT_EQ(chip.Read(0x100, 100 * kMs + 2), 0xFF);
  Program(chip, 0x100, 0x25, 200 * kMs);
  EXPECT_EQ(chip.Read(0x100, 200 * kMs + 10 * kUs), 0xA5);
  EXPECT_EQ(chip.Read(0x100, 200 * kMs + 10 * kUs + 1), 0x25);
  // Read long after the end: the data at once.
  Program(chip, 0x101, 0x25, 300 * kMs);
  EXPECT_EQ(chip.Read(0x101, 400 * kMs), 0x25);
}

// An unstable cell reads with bit 0 inverted every other read; its neighbours read steadily.
TEST(FlashChipTest, UnstableCellReadsDifferentlyFromReadToRead) {
  FlashChipConfig c = Config(0x20);
  c.unstableOffset = 0x1234;
  FlashChip chip(c, nullptr);
  chip.Memory()[0x1234] = 0x5A;
  EXPECT_EQ(chip.Read(0x1234, 0), 0x5B);
  EXPECT_EQ(chip.Read(0x1234, 0), 0x5A);
  EXPECT_EQ(chip.Read(0x1234, 0), 0x5B);
  EXPECT_EQ(chip.Read(0x1233, 0), 0xFF);
  EXPECT_EQ(chip.Read(0x1233, 0), 0xFF);
}

}  // namespace
}  // namespace sim
