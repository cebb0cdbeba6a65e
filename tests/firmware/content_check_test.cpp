// The boot programs' 32-bit range CRC (0xB6) against zlib's crc32 of the same bytes, and the
// identification's EEPROM byte on the right and the wrong model's pins; in emulated time on the
// virtual ECU's machine.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>

#include "c509/bootstrap_images.h"
#include "tests/firmware/machine_session.h"
#include "tests/support/bytes.h"

namespace ecu::test {
namespace {

using sim::EcuModel;
constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kSecond = MachineSession::kSecond;
constexpr uint8_t kIen0 = 0xA8, kP1 = 0x90;

sim::EcuOptions Options(EcuModel model, uint32_t oscillatorHz = 12'000'000) {
  sim::EcuOptions o;
  o.model = model;
  o.chipCode = 0x20;
  o.oscillatorHz = oscillatorHz;
  return o;
}

std::string ModelName(const ::testing::TestParamInfo<EcuModel>& info) {
  return info.param == EcuModel::January ? "January" : "Mikas";
}

Bytes Crc32Request(uint16_t first, uint16_t last) {
  return {0xB6, static_cast<uint8_t>(first), static_cast<uint8_t>(first >> 8), static_cast<uint8_t>(last),
          static_cast<uint8_t>(last >> 8)};
}

// The data space as the boot program sees it now: the window shows the bank P1 selects.
Bytes Visible(MachineSession& s) {
  Bytes visible(0x10000);
  for (uint32_t a = 0; a < visible.size(); ++a) {
    visible[a] = s.Machine().Chip().Memory()[s.Machine().ChipOffset(static_cast<uint16_t>(a))];
  }
  return visible;
}

// The reply the host expects: zlib's CRC-32 of the bytes from first to last, low byte first.
Bytes Crc32Reply(const Bytes& visible, uint16_t first, uint16_t last) {
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), visible.data() + first, uInt{last} - first + 1u);
  return {0xB6, static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc >> 16),
          static_cast<uint8_t>(crc >> 24)};
}

// P1 = bank | 0xC0 as the program would write it: the window onto `bank`.
void SelectBank(MachineSession& s, uint8_t bank) {
  const uint8_t p1 = static_cast<uint8_t>(0xC0 | bank);
  s.Machine().Cpu().SetSfr(kP1, p1);
  s.Machine().PortLatchWritten(1, p1);
}

class RangeCrc32 : public ::testing::TestWithParam<EcuModel> {};
INSTANTIATE_TEST_SUITE_P(Bootstrap, RangeCrc32, ::testing::Values(EcuModel::January, EcuModel::Mikas), ModelName);

TEST_P(RangeCrc32, EqualsZlibsCrc32OfTheVisibleDataSpace) {
  MachineSession s(Options(GetParam()));
  const Bytes chip = RandomBytes(s.Machine().Chip().Size(), 26);
  s.Machine().Chip().Memory().assign(chip.begin(), chip.end());
  s.Boot();

  struct Range {
    uint16_t first, last;
  };
  // The whole space; one byte; the first and last bytes; across the start of the window; the
  // window alone; a range whose low address byte wraps.
  const Range ranges[] = {{0x0000, 0xFFFF}, {0x1234, 0x1234}, {0x0000, 0x0000}, {0xFFFF, 0xFFFF},
                          {0xDFF0, 0xE00F}, {0xE000, 0xFFFF}, {0x12FE, 0x1401}};
  for (uint8_t bank : {63, 7, 40}) {
    SelectBank(s, bank);
    const Bytes visible = Visible(s);
    for (const Range& r : ranges) {
      SCOPED_TRACE(testing::Message() << "bank " << +bank << std::hex << ", 0x" << r.first << "-0x" << r.last);
      EXPECT_EQ(s.Command(Crc32Request(r.first, r.last), 10 * kSecond), Crc32Reply(visible, r.first, r.last));
    }
  }
  // One bit changed on the chip changes the CRC, and the new one is again zlib's.
  const Bytes before = Crc32Reply(Visible(s), 0x0000, 0xFFFF);
  s.Machine().Chip().Memory()[0x4321] ^= 0x10;
  const auto after = s.Command(Crc32Request(0x0000, 0xFFFF), 10 * kSecond);
  EXPECT_NE(after, before);
  EXPECT_EQ(after, Crc32Reply(Visible(s), 0x0000, 0xFFFF));
}

TEST_P(RangeCrc32, MalformedRequestsAreDroppedWithoutReply) {
  MachineSession s(Options(GetParam()));
  s.Boot();
  for (const Bytes& body : {Crc32Request(0x1001, 0x1000), Crc32Request(0x0100, 0x00FF),
                            Bytes{0xB6, 0x00, 0x00, 0xFF}}) {
    EXPECT_EQ(s.Command(body, 300 * kMs), std::nullopt);
  }
  // Still serving.
  const Bytes visible = Visible(s);
  EXPECT_EQ(s.Command(Crc32Request(0x0100, 0x01FF), kSecond), Crc32Reply(visible, 0x0100, 0x01FF));
}

// With interrupts off (the tick stopped) the CRC of the whole space still completes, the
// watchdog is refreshed throughout, and the program serves the next request.
TEST_P(RangeCrc32, WholeSpaceWithInterruptsOff) {
  MachineSession s(Options(GetParam()));
  const Bytes chip = RandomBytes(s.Machine().Chip().Size(), 5);
  s.Machine().Chip().Memory().assign(chip.begin(), chip.end());
  s.Boot();
  if (GetParam() == EcuModel::January) {
    EXPECT_FALSE(s.Command({0x9A}, 100 * kMs).has_value());  // the finish command stops the tick
  } else {
    s.Machine().Cpu().SetSfr(kIen0, static_cast<uint8_t>(s.Machine().Cpu().Sfr(kIen0) & 0x7F));
  }
  ASSERT_FALSE(s.Machine().Cpu().Sfr(kIen0) & 0x80);
  const uint64_t ticks = s.Machine().TimerInterrupts();
  const Bytes visible = Visible(s);
  EXPECT_EQ(s.Command(Crc32Request(0x0000, 0xFFFF), 10 * kSecond), Crc32Reply(visible, 0x0000, 0xFFFF));
  EXPECT_EQ(s.Machine().TimerInterrupts(), ticks);
  EXPECT_EQ(s.Machine().WatchdogResets(), 0u);
  EXPECT_EQ(s.Command(Crc32Request(0x0010, 0x001F), kSecond), Crc32Reply(visible, 0x0010, 0x001F));
}

// Not a check of speed (that is a figure, printed): the time the whole space takes at each
// board clock, from the end of the request to the end of the reply.
TEST(RangeCrc32Time, WholeSpaceAtEachClock) {
  for (uint32_t hz : {6'000'000u, 12'000'000u, 16'000'000u}) {
    MachineSession s(Options(EcuModel::January, hz));
    s.Boot();
    const Bytes visible = Visible(s);
    ASSERT_EQ(s.Command(Crc32Request(0x0000, 0xFFFF), 20 * kSecond), Crc32Reply(visible, 0x0000, 0xFFFF));
    const uint64_t crc32Ns = s.LastReplyNs();
    ASSERT_TRUE(s.Command({0xB1, 0x00, 0x00, 0xFF, 0xFF}, 20 * kSecond).has_value());
    std::printf("range CRC of 64 KiB at %u MHz: CRC-32 (0xB6) %.2f s, CRC-16 (0xB1) %.2f s\n", hz / 1'000'000,
                static_cast<double>(crc32Ns) / 1e9, static_cast<double>(s.LastReplyNs()) / 1e9);
  }
}

// The identification's last byte: 1 when the EEPROM acknowledged on the program's pins.
TEST(IdentifyEeprom, AcknowledgeOnlyFromAnEepromOnTheProgramsOwnPins) {
  struct Case {
    const char* name;
    EcuModel board;
    bool eeprom;
    bool januaryProgram;
    uint8_t expected;
  };
  const Case cases[] = {
      {"January program, January board", EcuModel::January, true, true, 1},
      {"Mikas program, Mikas board", EcuModel::Mikas, true, false, 1},
      {"January program, January board without EEPROM", EcuModel::January, false, true, 0},
      {"Mikas program, Mikas board without EEPROM", EcuModel::Mikas, false, false, 0},
      {"Mikas program on a January board", EcuModel::January, true, false, 0},
      {"January program on a Mikas board", EcuModel::Mikas, true, true, 0},
      {"Mikas program on a January board without EEPROM", EcuModel::January, false, false, 0},
      {"January program on a Mikas board without EEPROM", EcuModel::Mikas, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::EcuOptions o = Options(c.board);
    o.eepromPresent = c.eeprom;
    MachineSession s(o);
    s.Machine().Eeprom().Memory()[0] = 0xA5;
    if (c.januaryProgram) {
      s.Boot(JanuaryBootstrap, JanuaryBootstrapLength);
    } else {
      s.Boot(MikasBootstrap, MikasBootstrapLength);
    }
    const auto id = s.Command({0xB0}, kSecond);
    ASSERT_TRUE(id.has_value());
    ASSERT_EQ(id->size(), 9u);
    EXPECT_EQ(id->at(1), 6);  // a version that has the byte
    EXPECT_EQ(id->at(8), c.expected);
    // What the EEPROM read gives meanwhile: its byte only where it acknowledged.
    EXPECT_EQ(s.Command({0x98, 0x00, 0x00, 1}, kSecond), Bytes({0x98, c.expected ? uint8_t{0xA5} : uint8_t{0xFF}}));
    // Asking twice gives the same answer: the first question left the bus idle.
    EXPECT_EQ(s.Command({0xB0}, kSecond), id);
  }
}

}  // namespace
}  // namespace ecu::test
