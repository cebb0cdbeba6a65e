// The boot programs' waits against slow parts and against the timer tick, in emulated time: the
// chip erase, the byte program, the EEPROM write cycle, and the mapped registers of the flash test.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "job/job.h"
#include "support/boot_requests.h"
#include "tests/firmware/machine_session.h"

namespace ecu::test {
namespace {

using Bytes = MachineSession::Bytes;
using sim::EcuModel;

constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kSecond = MachineSession::kSecond;
// Oscillators of the C509: 16 MHz, its highest clock; 12 MHz, the virtual ECU's; 6 MHz, the
// slowest the host's time-outs allow for.
constexpr uint32_t kOsc16MHz = 16'000'000;
constexpr uint32_t kOsc12MHz = 12'000'000;
constexpr uint32_t kOsc6MHz = 6'000'000;

sim::EcuOptions Options(EcuModel model, uint8_t chip, uint32_t oscillatorHz = kOsc6MHz) {
  sim::EcuOptions o;
  o.model = model;
  o.chipCode = chip;
  o.oscillatorHz = oscillatorHz;
  return o;
}

std::string Name(EcuModel m) { return m == EcuModel::January ? "January" : "Mikas"; }

const Bytes kEraseSucceeded{0x91, 0x01, 0x00, 0x00, 0x00};
const Bytes kEraseFailed{0x91, 20, 0x00, 0x00, 0x00};

// ---------------------------------------------------------------------------------------------
// Chip erase

struct EraseCase {
  const char* name;
  EcuModel model;
  uint8_t chip;
  uint32_t oscillatorHz;
  uint32_t eraseMs;
  bool finishes;  // within the boot program's bound
};

class Erase : public ::testing::TestWithParam<EraseCase> {};

// An erase that takes longer than the timed chips' fixed wait, or as long as the slowest part
// may take, is answered when the chip has finished and the chip then takes writes. An erase that
// never finishes within the bound fails, and its reply comes before the host gives up.
TEST_P(Erase, IsAnsweredWhenTheChipHasFinishedOrFailsWithinTheHostsTimeout) {
  const EraseCase& c = GetParam();
  sim::EcuOptions o = Options(c.model, c.chip, c.oscillatorHz);
  o.eraseTimeMs = c.eraseMs;
  MachineSession s(o);
  s.Machine().Chip().Memory().assign(s.Machine().Chip().Size(), 0x5A);
  s.Boot();
  ASSERT_EQ(s.Command(kSetLimits20, kSecond), kSetLimits20);
  const std::optional<Bytes> reply = s.Command({0x91}, uint64_t{kEraseTimeoutMs} * kMs);
  ASSERT_TRUE(reply.has_value()) << "no reply within the host's erase time-out";
  if (!c.finishes) {
    EXPECT_EQ(*reply, kEraseFailed);
    return;
  }
  EXPECT_EQ(*reply, kEraseSucceeded);
  EXPECT_GE(s.LastReplyNs(), uint64_t{c.eraseMs} * kMs);
  EXPECT_EQ(s.Machine().Chip().Memory(), Bytes(s.Machine().Chip().Size(), 0xFF));
  const Bytes data(16, 0x00);
  EXPECT_EQ(s.Command(WriteFlash(0x0100, data), kSecond), Bytes({0x92, 0x01}));
  const Bytes& chip = s.Machine().Chip().Memory();
  EXPECT_EQ(Bytes(chip.begin() + 0x100, chip.begin() + 0x110), data);
}

INSTANTIATE_TEST_SUITE_P(
    Bootstrap, Erase,
    ::testing::Values(
        // Longer than the fixed wait of 2000 ticks (9.2 s at 12 MHz).
        EraseCase{"JanuaryTimed12s", EcuModel::January, 0x13, kOsc12MHz, 12000, true},
        EraseCase{"MikasTimed12s", EcuModel::Mikas, 0x0B, kOsc12MHz, 12000, true},
        // 8 sectors of 15 s at the highest clock, where a tick is shortest.
        EraseCase{"JanuaryPolled120sAt16MHz", EcuModel::January, 0x20, kOsc16MHz, 120000, true},
        EraseCase{"MikasTimed120sAt16MHz", EcuModel::Mikas, 0x13, kOsc16MHz, 120000, true},
        // Beyond the bound: at 6 MHz the bound is longest, and still within the host's time-out.
        EraseCase{"JanuaryPolledNeverAt6MHz", EcuModel::January, 0xB0, kOsc6MHz, 400000, false},
        EraseCase{"MikasTimedNeverAt6MHz", EcuModel::Mikas, 0x13, kOsc6MHz, 400000, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Byte program and EEPROM write cycle at the highest clock

struct SlowWriteCase {
  const char* name;
  EcuModel model;
  uint8_t chip;
  uint32_t programUs;
  uint32_t eepromWriteUs;
};

class SlowWrite : public ::testing::TestWithParam<SlowWriteCase> {};

TEST_P(SlowWrite, FlashAndEepromWritesOfTheSlowestPartsSucceedAtTheHighestClock) {
  const SlowWriteCase& c = GetParam();
  sim::EcuOptions o = Options(c.model, c.chip, kOsc16MHz);
  o.programTimeUs = c.programUs;
  o.eepromWriteTimeUs = c.eepromWriteUs;
  MachineSession s(o);
  s.Boot();
  const Bytes flash = RandomBytes(32, 3);
  EXPECT_EQ(s.Command(WriteFlash(0x2000, flash), kSecond), Bytes({0x92, 0x01}));
  const Bytes& chip = s.Machine().Chip().Memory();
  EXPECT_EQ(Bytes(chip.begin() + 0x2000, chip.begin() + 0x2020), flash);

  const Bytes eeprom = RandomBytes(33, 4);
  EXPECT_EQ(s.Command(WriteEeprom(0x07DF, eeprom), kSecond), Bytes({0x97, 0x01}));
  const auto& e = s.Machine().Eeprom().Memory();
  EXPECT_EQ(Bytes(e.begin() + 0x07DF, e.end()), eeprom);
}

INSTANTIATE_TEST_SUITE_P(
    Bootstrap, SlowWrite,
    ::testing::Values(SlowWriteCase{"JanuaryPolled", EcuModel::January, 0x20, 300, 10000},
                      SlowWriteCase{"JanuaryTimed", EcuModel::January, 0x13, 50, 10000},
                      SlowWriteCase{"MikasPolled", EcuModel::Mikas, 0x34, 300, 10000},
                      SlowWriteCase{"MikasTimed", EcuModel::Mikas, 0x0B, 50, 10000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Bootstrap, EepromWriteOfMostBytesWithASlowPartIsAnsweredWithinTheHostsTimeout) {
  // The longest request at the slower clock: 33 bytes of 10 ms each, and the bus.
  constexpr uint64_t kHostEepromTimeoutMs = 1000;
  for (EcuModel model : {EcuModel::January, EcuModel::Mikas}) {
    sim::EcuOptions o = Options(model, 0x20, kOsc6MHz);
    o.eepromWriteTimeUs = 10000;
    MachineSession s(o);
    s.Boot();
    EXPECT_EQ(s.Command(WriteEeprom(0x0100, RandomBytes(33, 5)), 2 * kSecond), Bytes({0x97, 0x01})) << Name(model);
    EXPECT_LT(s.LastReplyNs(), kHostEepromTimeoutMs * kMs) << Name(model);
  }
}

// ---------------------------------------------------------------------------------------------
// The flash test's mapped registers

// Direct SFR address of an instruction that reads or writes one, or 0.
uint8_t DirectOperand(sim::C509Machine& m, uint16_t pc) {
  const uint8_t op = m.ReadCode(pc);
  const uint8_t d1 = m.ReadCode(static_cast<uint16_t>(pc + 1));
  const uint8_t d2 = m.ReadCode(static_cast<uint16_t>(pc + 2));
  switch (op) {
    case 0x85: return d1 >= 0x80 ? d1 : d2;  // mov direct,direct: source, then destination
    case 0x05: case 0x15: case 0x25: case 0x35: case 0x42: case 0x43: case 0x45: case 0x52:
    case 0x53: case 0x55: case 0x62: case 0x63: case 0x65: case 0x75: case 0x86: case 0x87:
    case 0x95: case 0xA6: case 0xA7: case 0xB5: case 0xC0: case 0xC5: case 0xD0: case 0xD5:
    case 0xE5: case 0xF5:
      return d1;
    default:
      if ((op >= 0x88 && op <= 0x8F) || (op >= 0xA8 && op <= 0xAF)) return d1;
      return 0;
  }
}

TEST(Bootstrap, FlashTestReachesItsMappedRegistersOnlyWithTheMapBitSetWhereverATickLands) {
  const std::set<uint8_t> mapped{0xD2, 0xD3, 0xD6, 0xD7, 0xDE, 0xDF, 0xF6};
  MachineSession s(Options(EcuModel::January, 0x0B));
  s.Boot();
  int sequences = 0;
  int misses = 0;
  std::string first;
  s.beforeStep = [&](sim::C509Machine& m) {
    sim::Cpu8051& cpu = m.Cpu();
    const uint16_t pc = cpu.Pc();
    const uint8_t direct = DirectOperand(m, pc);
    if (direct == 0xB1 && m.ReadCode(pc) == 0x43 && cpu.InterruptsInService() == 0) {
      // The main program maps the second page: make timer 0 overflow 1 to 14 cycles later, a
      // different distance each time, so that over 15 x 14 sequences the tick's housekeeping step
      // lands at every point of each.
      const int k = 1 + sequences % 14;
      cpu.SetSfr(sim::Cpu8051::kTh0, 0xFF);
      cpu.SetSfr(sim::Cpu8051::kTl0, static_cast<uint8_t>(0x100 - k));
      ++sequences;
    }
    if (mapped.count(direct) != 0 && (cpu.Sfr(0xB1) & 0x10) == 0) {
      if (misses++ == 0) first = fmt::format("SFR 0x{:02X} at 0x{:04X}, sequence {}", direct, pc, sequences);
    }
  };
  // The answer (after the whole chip) is not awaited: 400 sequences are enough.
  (void)s.Command({0x9B}, 40 * kMs);
  ASSERT_GE(sequences, 15 * 14);
  EXPECT_EQ(misses, 0) << "first: " << first;
}

}  // namespace
}  // namespace ecu::test
