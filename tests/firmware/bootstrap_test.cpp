// The boot programs running on the virtual ECU, each loaded through the C509 loader as the
// programming job loads it and driven with raw request frames.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <thread>

#include "support/boot_requests.h"
#include "tests/firmware/boot_session.h"
#include "tests/firmware/machine_session.h"

namespace ecu::test {
namespace {

using sim::EcuModel;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr uint32_t kBank = 0x2000;
constexpr milliseconds kEraseTimeout(20000);  // longer than any erase these tests let the chip take

// A short chip erase where its length does not matter; slow parts are the subject of
// bootstrap_timing_test.
sim::EcuOptions Options(EcuModel model, uint8_t chipCode = 0x20) {
  sim::EcuOptions o;
  o.model = model;
  o.chipCode = chipCode;
  o.eraseTimeMs = 100;
  return o;
}

uint32_t ChipSize(uint8_t chipCode) { return chipCode == 0x0B ? 256 * 1024 : 512 * 1024; }

Bytes Slice(const Bytes& bytes, size_t offset, size_t count) {
  return Bytes(bytes.begin() + offset, bytes.begin() + offset + count);
}

size_t CountLog(sim::VirtualEcu& ecu, const std::string& text) {
  const std::vector<std::string> log = ecu.EventLog();
  return static_cast<size_t>(std::count_if(log.begin(), log.end(), [&](const std::string& line) {
    return line.find(text) != std::string::npos;
  }));
}

std::string ModelName(const ::testing::TestParamInfo<EcuModel>& info) {
  return info.param == EcuModel::January ? "January" : "Mikas";
}

class BothModels : public ::testing::TestWithParam<EcuModel> {};
INSTANTIATE_TEST_SUITE_P(Bootstrap, BothModels, ::testing::Values(EcuModel::January, EcuModel::Mikas),
                         ModelName);

// ---------------------------------------------------------------------------------------------
// Frames

TEST_P(BothModels, FramesThatBreakARuleAreDroppedWithoutReply) {
  BootSession s(Options(GetParam()));
  s.Boot();

  // Accepted, and served without a reply: the chip sees a reset command.
  const size_t resets = CountLog(s.Ecu(), "flash: reset");
  s.Send({0x46, 0x56, 0x94, 0xD0});
  EXPECT_TRUE(s.Silent());
  EXPECT_EQ(CountLog(s.Ecu(), "flash: reset"), resets + 1);

  Bytes tooLong{0x90, 20, 0, 20};
  tooLong.resize(38, 0x00);
  Bytes paused = RequestFrame(kSetLimits20);
  struct Case {
    const char* what;
    Bytes first;
    Bytes rest;  // sent after a pause longer than the byte time-out
  };
  const Case cases[] = {
      {"checksum off by one", {0x46, 0x56, 0x94, 0xD1}, {}},
      {"length byte 0x7B with a good checksum", RequestFrame(tooLong), {}},
      {"length byte 0x7B with a bad checksum", {0x46, 0x7B, 0x90, 0x14, 0x00, 0x14, 0x00}, {}},
      {"empty body", {0x46, 0x55, 0x65}, {}},
      {"prefix other than F", {0x47, 0x59, 0x90, 0x14, 0x00, 0x14, 0xA8}, {}},
      {"pause inside the frame", Slice(paused, 0, 4), Slice(paused, 4, 3)},
      {"code not served: write RAM", RequestFrame({0x95, 0x00, 0x00, 0xF0, 0x01, 0x00}), {}},
      {"code not served: read code", RequestFrame({0x9F, 0x00, 0x00, 0x10}), {}},
      {"code not served: 0xA1", RequestFrame({0xA1}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.Send(c.first);
    if (!c.rest.empty()) {
      std::this_thread::sleep_for(milliseconds(150));
      s.Send(c.rest);
    }
    EXPECT_TRUE(s.Silent());
  }
  EXPECT_EQ(CountLog(s.Ecu(), "flash: reset"), resets + 1);

  // Still listening, and in step with the frames.
  EXPECT_EQ(s.ExchangeFrame(kSetLimits20), Bytes({0x50, 0x59, 0x90, 0x14, 0x00, 0x14, 0x9F}));
}

TEST_P(BothModels, SetLimitsKeepsAndEchoesClampedValues) {
  BootSession s(Options(GetParam()));
  s.Boot();
  struct Case {
    Bytes request;
    Bytes reply;
  };
  const Case cases[] = {
      {{0x90, 0x00, 0x05, 30}, {0x90, 0x00, 0x03, 25}},
      {{0x90, 0xFF, 0x03, 25}, {0x90, 0xFF, 0x03, 25}},
      {{0x90, 0x34, 0x04, 26}, {0x90, 0x34, 0x03, 25}},
      {{0x90, 0x07, 0x00, 0x00}, {0x90, 0x07, 0x00, 0x00}},
  };
  for (const Case& c : cases) EXPECT_EQ(s.Command(c.request), c.reply);
}

// Requests whose count is 0, above the limit, or larger than the data they carry.
TEST_P(BothModels, RequestsWithABadCountAreDropped) {
  BootSession s(Options(GetParam()));
  const Bytes flash = RandomBytes(512 * 1024, 3);
  const Bytes eeprom = RandomBytes(2048, 4);
  s.Ecu().LoadFlash(flash);
  s.Ecu().LoadEeprom(eeprom);
  s.Boot();
  Bytes shortWrite = WriteFlash(0x0100, Bytes(16, 0x00));
  shortWrite.resize(shortWrite.size() - 6);
  Bytes shortEeprom = WriteEeprom(0x0100, Bytes(8, 0x00));
  shortEeprom.pop_back();
  const Bytes requests[] = {
      WriteFlash(0x0100, {}),
      {0x92, 0x00, 0x00, 0x01, 33, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
       17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32},
      shortWrite,
      ReadFlash(0x0100, 0),
      ReadFlash(0x0100, 71),
      ReadFlash(0x0100, 0xFF),
      {0x93, 0x00, 0x00, 0x01},
      WriteEeprom(0x0100, {}),
      {0x97, 0x00, 0x01, 34, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
       18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33},
      shortEeprom,
      ReadEeprom(0x0100, 0),
      ReadEeprom(0x0100, 71),
      {0x90, 20, 0},
  };
  for (const Bytes& request : requests) {
    SCOPED_TRACE(::testing::PrintToString(request));
    s.Send(RequestFrame(request));
    EXPECT_TRUE(s.Silent());
  }
  EXPECT_EQ(s.Ecu().Flash(), flash);
  EXPECT_EQ(s.Ecu().Eeprom(), eeprom);
  // The largest reads still work afterwards.
  Bytes expected{0x93};
  const Bytes bytes = Slice(flash, 0x0100, 70);
  expected.insert(expected.end(), bytes.begin(), bytes.end());
  EXPECT_EQ(s.Command(ReadFlash(0x0100, 70)), expected);
}

// ---------------------------------------------------------------------------------------------
// Flash: erase, write, read

TEST_P(BothModels, EraseOfAPolledChipEmptiesIt) {
  BootSession s(Options(GetParam()));
  s.Ecu().LoadFlash(RandomBytes(512 * 1024, 1));
  s.Boot();
  ASSERT_EQ(s.Command(kSetLimits20), kSetLimits20);
  EXPECT_EQ(s.Command({0x91}, kEraseTimeout), Bytes({0x91, 0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(s.Ecu().ChipErases(), 1u);
  EXPECT_EQ(s.Ecu().Flash(), Bytes(512 * 1024, 0xFF));
}

TEST(Bootstrap, EraseOfATimedChipWaitsAndReportsSuccess) {
  sim::EcuOptions o = Options(EcuModel::January, 0x13);
  o.eraseTimeMs = sim::EcuOptions{}.eraseTimeMs;  // the typical 11 s: beyond the fixed wait
  BootSession s(o);
  s.Ecu().LoadFlash(RandomBytes(512 * 1024, 2));
  s.Boot();
  EXPECT_EQ(s.Command({0x91}, kEraseTimeout), Bytes({0x91, 0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(s.Ecu().Flash(), Bytes(512 * 1024, 0xFF));
}

TEST_P(BothModels, FailingEraseReportsTheEraseLimitAndLeavesTheChipUsable) {
  sim::EcuOptions o = Options(GetParam());
  o.failErase = true;
  BootSession s(o);
  s.Boot();
  ASSERT_EQ(s.Command(kSetLimits20), kSetLimits20);
  EXPECT_EQ(s.Command({0x91}, kEraseTimeout), Bytes({0x91, 20, 0x00, 0x00, 0x00}));
  ASSERT_EQ(s.Command({0x90, 0x34, 0x02, 5}), Bytes({0x90, 0x34, 0x02, 5}));
  EXPECT_EQ(s.Command({0x91}, kEraseTimeout), Bytes({0x91, 0x34, 0x02, 0x00, 0x00}));
  // The failed operation was reset: the chip takes a write again.
  EXPECT_EQ(s.Command(WriteFlash(0x0000, {0x12})), Bytes({0x92, 0x01}));
  EXPECT_EQ(s.Ecu().Flash()[0], 0x12);
}

// In emulated time: each request follows the previous reply at once and the pauses are the ones
// written here, however busy the machine that runs the test is (a host thread held back for
// longer than the byte time-out would end programming mode as a real pause does).
TEST_P(BothModels, WritesProgramTheChipAndKeepProgrammingModeOnlyAcrossConsecutiveWrites) {
  constexpr uint64_t kMs = 1'000'000;
  MachineSession s(Options(GetParam()));
  s.Boot();
  const Bytes data = RandomBytes(16 * 6, 5);
  auto command = [&](const Bytes& body) { return s.Command(body, MachineSession::kSecond); };
  auto write = [&](int i) {
    return command(WriteFlash(static_cast<uint16_t>(16 * i), Slice(data, 16 * i, 16)));
  };
  auto identifications = [&] { return s.Machine().Chip().Identifications(); };
  const Bytes ok{0x92, 0x01};
  EXPECT_EQ(write(0), ok);
  EXPECT_EQ(identifications(), 1u);
  EXPECT_EQ(write(1), ok);
  EXPECT_EQ(identifications(), 1u);
  EXPECT_EQ(command(WriteEeprom(0x0010, {0x42})), Bytes({0x97, 0x01}));  // an EEPROM write keeps the mode
  EXPECT_EQ(write(2), ok);
  EXPECT_EQ(identifications(), 1u);
  EXPECT_EQ(command(ReadFlash(0x0000, 1)), Bytes({0x93, data[0]}));  // any other command ends it
  EXPECT_EQ(write(3), ok);
  EXPECT_EQ(identifications(), 2u);
  EXPECT_EQ(s.Idle(150 * kMs), Bytes{});  // so does a byte time-out
  EXPECT_EQ(write(4), ok);
  EXPECT_EQ(identifications(), 3u);
  s.Deliver(RequestFrame({0x92, 0x00, 0x00, 0x00, 0x00}));  // and a dropped request
  EXPECT_EQ(s.Idle(30 * kMs), Bytes{});
  EXPECT_EQ(write(5), ok);
  EXPECT_EQ(identifications(), 4u);
  s.Machine().Chip().Busy(s.Now());  // the last operation takes effect
  const Bytes& flash = s.Machine().Chip().Memory();
  EXPECT_EQ(Slice(flash, 0, data.size()), data);
  EXPECT_EQ(flash[data.size()], 0xFF);
}

struct OverwriteCase {
  const char* what;
  uint8_t chip;
  uint8_t old;
  uint8_t value;
  Bytes reply;
};

class Overwrite : public ::testing::TestWithParam<OverwriteCase> {};

TEST_P(Overwrite, ReplyTellsWhetherTheByteHoldsTheValue) {
  const OverwriteCase& c = GetParam();
  BootSession s(Options(EcuModel::January, c.chip));
  Bytes flash(ChipSize(c.chip), 0xFF);
  flash[0x1234] = c.old;
  s.Ecu().LoadFlash(flash);
  s.Boot();
  EXPECT_EQ(s.Command(WriteFlash(0x1234, {c.value}, 0x05)), c.reply);
  EXPECT_EQ(s.Ecu().Flash()[0x1234], c.old & c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Bootstrap, Overwrite,
    ::testing::Values(OverwriteCase{"polled_0x00_over_0x00", 0x20, 0x00, 0x00, {0x92, 0x01}},
                      OverwriteCase{"timed_0x00_over_0x00", 0x13, 0x00, 0x00, {0x92, 0x01}},
                      OverwriteCase{"timed_0x55_over_0xF5", 0x13, 0xF5, 0x55, {0x92, 0x01}},
                      OverwriteCase{"timed_0xFF_over_0x00", 0x13, 0x00, 0xFF,
                                    {0x92, 0x00, 0x05, 0x34, 0x12, 0x00}},
                      // The chip never shows bit 7 as written: the wait for it is bounded.
                      OverwriteCase{"polled_0xFF_over_0x00", 0x20, 0x00, 0xFF,
                                    {0x92, 0x00, 0x05, 0x34, 0x12, 0x00}},
                      OverwriteCase{"polled_0x80_over_0x7F", 0x20, 0x7F, 0x80,
                                    {0x92, 0x00, 0x05, 0x34, 0x12, 0x00}}),
    [](const ::testing::TestParamInfo<OverwriteCase>& info) { return std::string(info.param.what); });

class StuckBit : public ::testing::TestWithParam<uint8_t> {};

TEST_P(StuckBit, WriteStopsAtTheFailingByteAndReportsIt) {
  sim::EcuOptions o = Options(EcuModel::Mikas, GetParam());
  o.failProgramAt = 0x1238;
  o.failProgramMask = 0x01;
  BootSession s(o);
  s.Boot();
  Bytes data(16, 0x40);
  EXPECT_EQ(s.Command(WriteFlash(0x1230, data, 0x02)), Bytes({0x92, 0x00, 0x02, 0x38, 0x12, 0x41}));
  const Bytes flash = s.Ecu().Flash();
  EXPECT_EQ(Slice(flash, 0x1230, 8), Bytes(8, 0x40));
  EXPECT_EQ(flash[0x1238], 0x41);
  EXPECT_EQ(Slice(flash, 0x1239, 7), Bytes(7, 0xFF));
}

INSTANTIATE_TEST_SUITE_P(Bootstrap, StuckBit, ::testing::Values(0x20, 0x13),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                           return info.param == 0x20 ? std::string("Polled") : std::string("Timed");
                         });

TEST_P(BothModels, WriteWhoseChipNeverFinishesFailsWithinTheBound) {
  sim::EcuOptions o = Options(GetParam());
  o.programTimeUs = 2'000'000;
  BootSession s(o);
  s.Boot();
  const std::optional<Bytes> reply = s.Command(WriteFlash(0x0200, {0x00, 0x11}, 0x01));
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(reply->size(), 6u);
  EXPECT_EQ(Slice(*reply, 0, 5), Bytes({0x92, 0x00, 0x01, 0x00, 0x02}));
}

TEST_P(BothModels, ReadsGiveTheDataSpaceWithTheBankThatP1Selects) {
  BootSession s(Options(GetParam()));
  const Bytes flash = RandomBytes(512 * 1024, 6);
  s.Ecu().LoadFlash(flash);
  s.Boot();
  Bytes expected{0x93};
  const Bytes at1234 = Slice(flash, 0x1234, 16);
  expected.insert(expected.end(), at1234.begin(), at1234.end());
  const std::optional<Bytes> reply = s.ExchangeFrame(ReadFlash(0x1234, 16));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->size(), 20u);  // "P", length, 17 body bytes, checksum
  EXPECT_EQ((*reply)[1], 0x55 + 17);
  EXPECT_EQ(Slice(*reply, 2, 17), expected);

  // Across the start of the window: P1 is 0xFF after reset, so the window shows bank 63.
  ASSERT_EQ(s.Ecu().Port1Latch() & 0x3F, 0x3F);
  expected = {0x93};
  const Bytes direct = Slice(flash, 0xDFE0, 0x20);
  const Bytes window = Slice(flash, 63 * kBank, 70 - 0x20);
  expected.insert(expected.end(), direct.begin(), direct.end());
  expected.insert(expected.end(), window.begin(), window.end());
  EXPECT_EQ(s.Command(ReadFlash(0xDFE0, 70)), expected);
}

// ---------------------------------------------------------------------------------------------
// Serial EEPROM

TEST_P(BothModels, EepromWritesAndReadsOnTheModelsPins) {
  BootSession s(Options(GetParam()));
  const Bytes eeprom = RandomBytes(2048, 7);
  s.Ecu().LoadEeprom(eeprom);
  s.Boot();
  // Across a block boundary: the select byte follows the address (0xA4, then 0xA6).
  const Bytes data{0x11, 0x22, 0x33, 0x44};
  EXPECT_EQ(s.Command(WriteEeprom(0x02FE, data)), Bytes({0x97, 0x01}));
  Bytes expected = eeprom;
  std::copy(data.begin(), data.end(), expected.begin() + 0x02FE);
  EXPECT_EQ(s.Ecu().Eeprom(), expected);

  Bytes read{0x98};
  const Bytes part = Slice(expected, 0x02FD, 6);
  read.insert(read.end(), part.begin(), part.end());
  EXPECT_EQ(s.Command(ReadEeprom(0x02FD, 6)), read);

  read = {0x98};
  const Bytes tail = Slice(expected, 2048 - 70, 70);
  read.insert(read.end(), tail.begin(), tail.end());
  EXPECT_EQ(s.Command(ReadEeprom(2048 - 70, 70)), read);

  const Bytes full = RandomBytes(33, 8);
  EXPECT_EQ(s.Command(WriteEeprom(0x0400, full)), Bytes({0x97, 0x01}));
  EXPECT_EQ(Slice(s.Ecu().Eeprom(), 0x0400, 33), full);
}

TEST_P(BothModels, EepromWriteWithoutADeviceFailsWithTheSelectByteAndAddress) {
  sim::EcuOptions o = Options(GetParam());
  o.eepromPresent = false;
  BootSession s(o);
  s.Boot();
  EXPECT_EQ(s.Command(WriteEeprom(0x0312, {0x5A, 0x5B})), Bytes({0x97, 0x00, 0xA6, 0x12, 0x03, 0xFF}));
}

TEST_P(BothModels, EepromThatStaysBusyFailsTheWriteWithinTheBound) {
  sim::EcuOptions o = Options(GetParam());
  o.eepromWriteTimeUs = 2'000'000;
  BootSession s(o);
  s.Boot();
  EXPECT_EQ(s.Command(WriteEeprom(0x0312, {0x5A, 0x5B})), Bytes({0x97, 0x00, 0xA6, 0x12, 0x03, 0xFF}));
}

// ---------------------------------------------------------------------------------------------
// Chip that neither image recognises

TEST(Bootstrap, MikasRefusesAnUnrecognisedChip) {
  BootSession s(Options(EcuModel::Mikas, 0x77));
  const Bytes flash = RandomBytes(512 * 1024, 9);
  s.Ecu().LoadFlash(flash);
  s.Boot();
  ASSERT_EQ(s.Command(kSetLimits20), kSetLimits20);
  EXPECT_EQ(s.Command({0x91}, kEraseTimeout), Bytes({0x91, 20, 0x00, 0x00, 0x00}));
  EXPECT_EQ(s.Ecu().ChipErases(), 0u);
  EXPECT_EQ(s.Command(WriteFlash(0x0040, {0x00, 0x00}, 0x03)), Bytes({0x92, 0x00, 0x03, 0x40, 0x00, 0x77}));
  EXPECT_EQ(s.Ecu().Flash(), flash);
}

TEST(Bootstrap, JanuaryTreatsAnUnrecognisedChipAsPolled) {
  BootSession s(Options(EcuModel::January, 0x77));
  s.Ecu().LoadFlash(RandomBytes(512 * 1024, 10));
  s.Boot();
  EXPECT_EQ(s.Command({0x91}, kEraseTimeout), Bytes({0x91, 0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(s.Ecu().ChipErases(), 1u);
  const Bytes data = RandomBytes(16, 11);
  EXPECT_EQ(s.Command(WriteFlash(0x0000, data)), Bytes({0x92, 0x01}));
  EXPECT_EQ(Slice(s.Ecu().Flash(), 0, 16), data);
}

// ---------------------------------------------------------------------------------------------
// Commands of the "Январь-5" image only

TEST(Bootstrap, MikasIgnoresFinishTestAndChecksum) {
  BootSession s(Options(EcuModel::Mikas));
  s.Boot();
  for (const Bytes& request : {Bytes{0x9A}, Bytes{0x9B}, Bytes{0x9C, 0x00, 0x00}}) {
    s.Send(RequestFrame(request));
    EXPECT_TRUE(s.Silent());
  }
  const uint64_t ticks = s.Ecu().TimerInterrupts();
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_GT(s.Ecu().TimerInterrupts(), ticks);  // the finish request did not stop the tick
  EXPECT_EQ(s.Ecu().Flash(), Bytes(512 * 1024, 0xFF));
  EXPECT_EQ(s.Command(kSetLimits20), kSetLimits20);
}

TEST(Bootstrap, JanuaryFinishStopsTheTickAndTheCommandLoopGoesOn) {
  sim::EcuOptions o = Options(EcuModel::January);
  o.programTimeUs = 2'000'000;
  BootSession s(o);
  s.Boot();
  uint64_t ticks = s.Ecu().TimerInterrupts();
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_GT(s.Ecu().TimerInterrupts(), ticks);

  s.Send({0x46, 0x56, 0x9A, 0xCA});
  EXPECT_TRUE(s.Silent(milliseconds(50)));
  // Requests are served in order: once this reply is in, the finish request has been handled.
  ASSERT_EQ(s.Command(kSetLimits20), kSetLimits20);
  ticks = s.Ecu().TimerInterrupts();
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(s.Ecu().TimerInterrupts(), ticks);

  // The byte time-out holds without the tick (timer 0's own overflows count it): a pause
  // inside a frame drops it, with what follows until the line is quiet; the frame sent again
  // whole is answered.
  const Bytes frame = RequestFrame(kSetLimits20);
  s.Send(Slice(frame, 0, 3));
  std::this_thread::sleep_for(milliseconds(150));
  s.Send(Slice(frame, 3, frame.size() - 3));
  EXPECT_TRUE(s.Silent(milliseconds(300)));
  s.Send(frame);
  const std::optional<Bytes> reply = s.ReadReplyFrame(milliseconds(1000));
  EXPECT_EQ(reply, Bytes({0x50, 0x59, 0x90, 0x14, 0x00, 0x14, 0x9F}));

  // The bounded wait for the chip still ends without the tick.
  const std::optional<Bytes> write = s.Command(WriteFlash(0x0300, {0x00}, 0x00), milliseconds(1500));
  ASSERT_TRUE(write.has_value());
  ASSERT_EQ(write->size(), 6u);
  EXPECT_EQ(Slice(*write, 0, 5), Bytes({0x92, 0x00, 0x00, 0x00, 0x03}));
}

// The flash test writes the low byte of the product of SFRs 0xD7 and 0xD6 (read with bit 4 of SFR
// 0xB1 set). The virtual ECU keeps those as plain registers, 0 from reset, and the image never
// writes them, so every byte becomes 0x00.
constexpr uint8_t kTestValue = 0x00;

TEST(Bootstrap, JanuaryFlashTestProgramsAndVerifiesTheWholeChip) {
  BootSession s(Options(EcuModel::January, 0x0B));
  s.Boot();
  EXPECT_EQ(s.Command({0x9B}, milliseconds(120000)), Bytes({0x9B, 0x00}));
  const Bytes flash = s.Ecu().Flash();
  ASSERT_EQ(flash.size(), 256u * 1024u);
  EXPECT_EQ(flash, Bytes(flash.size(), kTestValue));
  EXPECT_EQ(s.Ecu().Port1Latch(), 0xC0 | 31);  // the last bank of this chip
}

struct TestFlashFailure {
  const char* what;
  uint32_t offset;
  Bytes reply;
  uint8_t port1;
};

class JanuaryFlashTestFailure : public ::testing::TestWithParam<TestFlashFailure> {};

TEST_P(JanuaryFlashTestFailure, ReportsBankAddressValueAndReadBack) {
  const TestFlashFailure& c = GetParam();
  sim::EcuOptions o = Options(EcuModel::January, 0x20);
  o.failProgramAt = c.offset;
  o.failProgramMask = 0x01;
  BootSession s(o);
  s.Boot();
  EXPECT_EQ(s.Command({0x9B}, milliseconds(120000)), c.reply);
  EXPECT_EQ(s.Ecu().Port1Latch(), c.port1);
  const Bytes flash = s.Ecu().Flash();
  EXPECT_EQ(flash[c.offset], kTestValue | 0x01);
  EXPECT_EQ(flash[c.offset - 1], kTestValue);
  EXPECT_EQ(flash[c.offset + 1], 0xFF);
  // Reads through the window now show the bank the test stopped in.
  const uint16_t window = static_cast<uint16_t>(0xE000 + (c.offset % kBank));
  if (c.offset >= 7 * kBank) {
    EXPECT_EQ(s.Command(ReadFlash(window, 2)), Bytes({0x93, flash[c.offset], flash[c.offset + 1]}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bootstrap, JanuaryFlashTestFailure,
    ::testing::Values(
        TestFlashFailure{"DirectlyAddressed", 0x0100, {0x9B, 0x01, 0x00, 0x00, 0x01, kTestValue, kTestValue | 1}, 0xFF},
        TestFlashFailure{"InBank9", 9 * kBank + 0x0123,
                         {0x9B, 0x01, 0x09, 0x23, 0xE1, kTestValue, kTestValue | 1}, 0xC9}),
    [](const ::testing::TestParamInfo<TestFlashFailure>& info) { return std::string(info.param.what); });

uint8_t Sum(const Bytes& bytes) {
  return static_cast<uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

TEST(Bootstrap, JanuaryChecksumByteMakesTheChipSumZero) {
  BootSession s(Options(EcuModel::January, 0x20));
  Bytes flash = RandomBytes(512 * 1024, 12);
  const uint32_t place = 63 * kBank + 0x10;  // 0xE010 with the last bank in the window
  flash[place] = 0xFF;
  ASSERT_NE(Sum(flash), 0);
  s.Ecu().LoadFlash(flash);
  s.Boot();
  EXPECT_EQ(s.Command({0x9C, 0x10, 0xE0}, milliseconds(30000)), Bytes({0x9C, 0x00}));
  const Bytes after = s.Ecu().Flash();
  EXPECT_EQ(Sum(after), 0);
  EXPECT_EQ(after[place], static_cast<uint8_t>(0xFF - Sum(flash)));
  flash[place] = after[place];
  EXPECT_EQ(after, flash);
}

TEST(Bootstrap, JanuaryChecksumByteThatCannotBeProgrammedFails) {
  sim::EcuOptions o = Options(EcuModel::January, 0x0B);
  o.failProgramAt = 0x2345;
  o.failProgramMask = 0xFF;
  BootSession s(o);
  Bytes flash = RandomBytes(256 * 1024, 13);
  flash[0x2345] = 0xFF;
  if (Sum(flash) == 0) flash[0] ^= 0x01;  // so that the byte to program is not 0xFF
  s.Ecu().LoadFlash(flash);
  s.Boot();
  EXPECT_EQ(s.Command({0x9C, 0x45, 0x23}, milliseconds(30000)), Bytes({0x9C, 0x01, 0x00}));
}

}  // namespace
}  // namespace ecu::test
