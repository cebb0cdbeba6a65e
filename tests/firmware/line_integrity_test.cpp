// What the boot programs make of bytes that are not a request: a pipelined batch whose header
// was lost, bytes with their stop bit low, bytes that came while a long command ran. None of
// them may start a request; in emulated time on the virtual ECU's machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "flash/fast_commands.h"
#include "tests/support/bytes.h"
#include "tests/firmware/boot_session.h"
#include "tests/firmware/machine_session.h"

namespace ecu::test {
namespace {

using sim::EcuModel;
constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kSecond = MachineSession::kSecond;

sim::EcuOptions Options(EcuModel model) {
  sim::EcuOptions o;
  o.model = model;
  o.chipCode = 0x20;
  o.eraseTimeMs = 20;
  return o;
}

std::string ModelName(const ::testing::TestParamInfo<EcuModel>& info) {
  return info.param == EcuModel::January ? "January" : "Mikas";
}

// The request frame of a pipelined batch is 8 bytes.
constexpr size_t kRequestBytes = 8;

Bytes Batch(uint16_t first, const Bytes& data) {
  return PipelineBatch("F", first, data.data(), static_cast<uint32_t>(data.size()));
}

Bytes PipeReply(uint8_t status, uint16_t address) {
  return CrcReplyFrame({0xB3, status, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8), 0});
}

// What the ECU has done that a request would have done.
struct Effects {
  uint64_t programs, erases, eepromWrites;
  bool operator==(const Effects&) const = default;
};

Effects EffectsOf(MachineSession& s) {
  return {s.Machine().Chip().Programs(), s.Machine().Chip().Erases(), s.Machine().Eeprom().Writes()};
}

class LineIntegrity : public ::testing::TestWithParam<EcuModel> {
 protected:
  void SetUp() override {
    s.Machine().Chip().Memory().assign(s.Machine().Chip().Size(), 0xFF);
    for (size_t i = 0; i < 2048; ++i) s.Machine().Eeprom().Memory()[i] = static_cast<uint8_t>(i * 13);
    s.Boot();
  }

  // The boot program still answers a request at once.
  void ExpectServing() {
    const std::optional<Bytes> id = s.Command({0xB0}, 200 * kMs);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->at(0), 0xB0);
  }

  MachineSession s{Options(GetParam())};
};
INSTANTIATE_TEST_SUITE_P(Bootstrap, LineIntegrity, ::testing::Values(EcuModel::January, EcuModel::Mikas),
                         ModelName);

// A batch for 0x2000 whose data holds a well-formed EEPROM write (AA 55 at 0x10), its header
// lost or spoiled: the data is dropped as a whole, nothing is written anywhere, no reply.
TEST_P(LineIntegrity, ARequestInsideABatchWithoutItsHeaderIsNeverExecuted) {
  const Bytes hidden{0x46, 0x5B, 0x97, 0x10, 0x00, 0x02, 0xAA, 0x55, 0xB7};
  ASSERT_EQ(hidden, RequestFrame({0x97, 0x10, 0x00, 0x02, 0xAA, 0x55}));
  Bytes data(200, 0x11);
  std::copy(hidden.begin(), hidden.end(), data.begin() + 40);
  const Bytes batch = Batch(0x2000, data);
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<size_t> framingErrorAt;
  };
  Bytes badSum = batch;
  badSum[kRequestBytes - 1] ^= 0x04;
  const Case cases[] = {
      {"request frame lost", Bytes(batch.begin() + kRequestBytes, batch.end()), std::nullopt},
      {"request frame's checksum garbled", badSum, std::nullopt},
      {"request code with its stop bit low", batch, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto eeprom = s.Machine().Eeprom().Memory();
    const std::vector<uint8_t> flash = s.Machine().Chip().Memory();
    const Effects before = EffectsOf(s);
    s.Deliver(c.bytes, c.framingErrorAt);
    EXPECT_TRUE(s.Idle(200 * kMs).empty());
    EXPECT_EQ(s.Machine().Eeprom().Memory(), eeprom);
    EXPECT_EQ(s.Machine().Chip().Memory(), flash);
    EXPECT_EQ(EffectsOf(s), before);
    ExpectServing();
  }
}

// Many batches of random data out of step with the boot program (the header lost, or the line
// picked up somewhere inside), each with a well-formed request of a served command somewhere in
// its data: not one is executed or answered.
TEST_P(LineIntegrity, OutOfStepBatchesOfRandomDataExecuteNoRequest) {
  std::mt19937 rng(20);
  auto byte = [&] { return static_cast<uint8_t>(rng()); };
  auto hiddenRequest = [&]() -> Bytes {
    const uint8_t lo = byte(), hi = byte() & 0x07;
    switch (rng() % 7) {
      case 0: return {0x97, lo, hi, 2, byte(), byte()};                  // EEPROM write
      case 1: return {0x92, 0x00, lo, static_cast<uint8_t>(0x30 + hi), 2, 0x00, 0x00};  // flash write
      case 2: return {0x91};                                              // chip erase
      case 3: return {0x93, 0x00, lo, hi, 8};                             // flash read
      case 4: return {0xB0};                                              // identify
      case 5: return {0x90, 20, 0, 20};                                   // limits
      default: return {0xB3, 0x00, static_cast<uint8_t>(0x40 + hi), 4, 0};  // pipelined write
    }
  };
  constexpr int kBatches = 60;
  const Effects before = EffectsOf(s);
  const auto eeprom = s.Machine().Eeprom().Memory();
  size_t replyBytes = 0;
  for (int i = 0; i < kBatches; ++i) {
    Bytes data(384);
    for (uint8_t& b : data) b = byte();
    const Bytes hidden = RequestFrame(hiddenRequest());
    // Somewhere behind the point where the line is picked up: a request that comes first after
    // a quiet line is a request.
    const size_t at = 64 + rng() % (data.size() - 64 - hidden.size());
    std::copy(hidden.begin(), hidden.end(), data.begin() + static_cast<long>(at));
    const Bytes batch = Batch(static_cast<uint16_t>(0x8000 + i * 0x100), data);
    const size_t from = kRequestBytes + rng() % 48;  // the header lost, maybe more
    s.Deliver(Bytes(batch.begin() + static_cast<long>(from), batch.end()));
    replyBytes += s.Idle(150 * kMs).size();
  }
  EXPECT_EQ(replyBytes, 0u);
  EXPECT_EQ(EffectsOf(s), before);
  EXPECT_EQ(s.Machine().Eeprom().Memory(), eeprom);
  ExpectServing();
}

// A byte with its stop bit low drops its request, wherever it is in the frame; the same request
// sent cleanly afterwards is answered.
TEST_P(LineIntegrity, AByteWithItsStopBitLowDropsItsRequest) {
  const Bytes request = RequestFrame({0x93, 0x00, 0x00, 0x10, 4});
  for (size_t at = 0; at < request.size(); ++at) {
    SCOPED_TRACE(at);
    s.Deliver(request, at);
    EXPECT_TRUE(s.Idle(100 * kMs).empty());
  }
  const std::optional<Bytes> read = s.Command({0x93, 0x00, 0x00, 0x10, 4}, 200 * kMs);
  EXPECT_EQ(read, Bytes({0x93, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// In a pipelined batch a byte with its stop bit low spoils its frame: the frames before are
// programmed and the reply names that frame's start.
TEST_P(LineIntegrity, AByteWithItsStopBitLowSpoilsItsPipelinedFrame) {
  Bytes data(4 * 32);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  const Bytes batch = Batch(0x5000, data);
  s.Deliver(batch, kRequestBytes + 2 * 36 + 5);  // a data byte of frame 2
  EXPECT_EQ(s.Idle(300 * kMs), PipeReply(2, 0x5000 + 2 * 32));
  const auto& chip = s.Machine().Chip().Memory();
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 64, chip.begin() + 0x5000));
  EXPECT_TRUE(std::all_of(chip.begin() + 0x5000 + 64, chip.begin() + 0x5080, [](uint8_t b) { return b == 0xFF; }));
}

// Bytes that come while a long command runs (a request sent again during the erase) are not
// left pending for after its reply: the next request is answered.
TEST_P(LineIntegrity, BytesThatCameDuringAnEraseDoNotSpoilTheNextRequest) {
  s.Deliver(RequestFrame({0x91}));
  s.Idle(5 * kMs);
  s.Deliver(RequestFrame({0xB4}));
  Bytes reply;  // the erase's reply, and at once the next request, as a host sends it
  for (int ms = 0; ms < 200 && reply.size() < 8; ++ms) {
    const Bytes more = s.Idle(kMs);
    Append(reply, more);
  }
  ASSERT_EQ(reply.size(), 8u);
  EXPECT_EQ(reply[2], 0x91);
  ExpectServing();
}

// A chip whose bit 7 settles one read after its other bits: an erase or a program that has just
// ended may first read with bit 5 (from the data) set and bit 7 not yet: it is read again before
// it counts as failed.
TEST_P(LineIntegrity, BitFiveSeenBeforeBitSevenSettlesIsNotAFailure) {
  sim::EcuOptions o = Options(GetParam());
  o.lateDq7 = true;
  MachineSession late(o);
  late.Boot();
  EXPECT_EQ(late.Command({0x91}, kSecond), Bytes({0x91, 1, 0, 0, 0}));
  EXPECT_EQ(late.Command({0x92, 0x00, 0x00, 0x10, 4, 0x20, 0x3C, 0x7F, 0x2A}, 200 * kMs),
            Bytes({0x92, 1}));
  EXPECT_EQ(late.Command({0x93, 0x00, 0x00, 0x10, 4}, 200 * kMs), Bytes({0x93, 0x20, 0x3C, 0x7F, 0x2A}));
  const Bytes data(64, 0x25);
  late.Deliver(Batch(0x6000, data));
  EXPECT_EQ(late.Idle(300 * kMs), PipeReply(1, 0x6040));
  EXPECT_TRUE(std::all_of(late.Machine().Chip().Memory().begin() + 0x6000,
                          late.Machine().Chip().Memory().begin() + 0x6040, [](uint8_t b) { return b == 0x25; }));
}

// The C509 reset during a chip erase (the job stopped, the ECU restarted) does not stop the
// chip's own erase: the boot program loaded again must not read, check or identify the chip
// while it shows its toggling status. Each request waits until the erase has ended and then
// answers with the erased chip's data.
TEST_P(LineIntegrity, NothingReadsAChipThatIsStillErasing) {
  sim::EcuOptions o = Options(GetParam());
  o.eraseTimeMs = 30000;  // loading the boot program again takes seconds
  MachineSession e(o);
  std::vector<uint8_t>& chip = e.Machine().Chip().Memory();
  for (size_t i = 0; i < chip.size(); ++i) chip[i] = static_cast<uint8_t>(i);
  e.Boot();
  e.Deliver(RequestFrame({0x91}));
  e.Idle(100 * kMs);
  ASSERT_TRUE(e.Machine().Chip().Busy(e.Now()));
  e.Machine().Reset();
  e.Boot();
  ASSERT_TRUE(e.Machine().Chip().Busy(e.Now()));
  EXPECT_EQ(e.Command({0x93, 0x00, 0x00, 0x10, 4}, 60 * kSecond), Bytes({0x93, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_FALSE(e.Machine().Chip().Busy(e.Now()));

  // Again, with the range CRC, the stream read and the identification first.
  MachineSession f(o);
  f.Boot();
  f.Deliver(RequestFrame({0x91}));
  f.Idle(100 * kMs);
  f.Machine().Reset();
  f.Boot();
  const Bytes erased(0x100, 0xFF);
  const uint16_t crc = Crc16Ccitt(erased.data(), erased.size());
  EXPECT_EQ(f.Command({0xB1, 0x00, 0x10, 0xFF, 0x10}, 60 * kSecond),
            Bytes({0xB1, static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)}));
  const std::optional<Bytes> id = f.Command({0xB0}, kSecond);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->at(6), 0x20);  // the device code, not a status byte
  f.Deliver(RequestFrame({0xB2, 0x00, 0x20, 0x03, 0x20, 4}));
  Bytes body{0xB2, 0x00, 0x20, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(f.Idle(100 * kMs), CrcReplyFrame(body));
}

// After the finish command the tick stops (interrupts off): a range CRC of the whole space, a
// pipelined batch cut short and a request cut short still end within their bounds, and the
// watchdog never resets the chip.
TEST(LineIntegrityAfterFinish, WaitsAndLoopsKeepTheirBoundsWithInterruptsOff) {
  MachineSession s(Options(EcuModel::January));
  std::vector<uint8_t>& chip = s.Machine().Chip().Memory();
  for (size_t i = 0; i < chip.size(); ++i) chip[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  s.Boot();
  EXPECT_FALSE(s.Command({0x9A}, 100 * kMs).has_value());
  EXPECT_FALSE(s.Machine().Cpu().Sfr(0xA8) & 0x80);
  Bytes visible(chip.begin(), chip.begin() + 0xE000);
  const uint32_t bank = s.Machine().Port1Latch() & 0x3F;
  Append(visible, chip.data() + bank * 0x2000, 0x2000);
  const uint16_t crc = Crc16Ccitt(visible.data(), visible.size());
  EXPECT_EQ(s.Command({0xB1, 0x00, 0x00, 0xFF, 0xFF}, 5 * kSecond),
            Bytes({0xB1, static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)}));

  const Bytes batch = Batch(0x2000, Bytes(96, 0x00));
  s.Deliver(Bytes(batch.begin(), batch.begin() + kRequestBytes + 36 + 10));  // cut in frame 1
  EXPECT_EQ(s.Idle(500 * kMs), PipeReply(2, 0x2020));

  s.Deliver({0x46, 0x5A, 0x93});  // a request cut short, then a whole one
  s.Idle(200 * kMs);
  EXPECT_EQ(s.Command({0x93, 0x00, 0x00, 0x20, 2}, 200 * kMs), Bytes({0x93, 0x00, 0x00}));
  EXPECT_EQ(s.Machine().WatchdogResets(), 0u);
}

}  // namespace
}  // namespace ecu::test
