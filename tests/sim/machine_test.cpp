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
  explicit LoadedCodeTest(const EcuOptions& o = EcuOptions{}) : m_(o, &log_) {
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
  // Timer 0 runs in mode 1 from 0xEE01: an interrupt every 4607 counts of 1 us (12 MHz / 12).
  const uint64_t ticks = m_.TimerInterrupts();
  m_.RunUntil(m_.Now() + 4607ull * 1000 * 100);
  EXPECT_GE(m_.TimerInterrupts() - ticks, 99u);
  EXPECT_LE(m_.TimerInterrupts() - ticks, 101u);
  m_.Reset();
  EXPECT_TRUE(m_.InLoader());
}

// Runs `program` (loaded at 0xF400, entered at 0xF420) on a machine with options `o`.
struct Booted {
  explicit Booted(const EcuOptions& o, const std::vector<uint8_t>& program) : m(o, &log) {
    m.transmit = [this](uint8_t b, uint64_t) { sent.push_back(b); };
    for (const auto& frame : test::UploadFrames(program, 0xF400, 0xF420)) Deliver(frame);
    answers = sent;
    sent.clear();
  }
  void Deliver(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) {
      m.RunUntil(m.Now() + 300'000);
      m.Receive(b);
    }
  }
  EventLog log;
  C509Machine m;
  std::vector<uint8_t> sent;
  std::vector<uint8_t> answers;  // the loader's
};

// mov 0xB8,#0x40 (SWDT: start the watchdog); then either spin, or refresh it in a loop with
// setb 0xAE (WDT) / setb 0xBE (SWDT).
std::vector<uint8_t> WatchdogProgram(bool refresh) {
  std::vector<uint8_t> p(0x20, 0xFF);
  const std::vector<uint8_t> spin = {0x75, 0xB8, 0x40, 0x80, 0xFE};
  const std::vector<uint8_t> refreshing = {0x75, 0xB8, 0x40, 0xD2, 0xAE, 0xD2, 0xBE, 0x80, 0xFA};
  const auto& code = refresh ? refreshing : spin;
  p.insert(p.end(), code.begin(), code.end());
  return p;
}

TEST(MachineSettingsTest, WatchdogStartedBySwdtResetsTheChipUnlessRefreshed) {
  struct Case {
    bool watchdog;
    bool refresh;
    bool reset;
  };
  for (const Case c : {Case{true, false, true}, Case{true, true, false}, Case{false, false, false}}) {
    EcuOptions o;
    o.watchdog = c.watchdog;
    Booted b(o, WatchdogProgram(c.refresh));
    ASSERT_FALSE(b.m.InLoader());
    // 12 MHz, watchdog input oscillator/24 after reset, WDTREL 0: 0x7FFC steps = 65.5 ms.
    b.m.RunUntil(b.m.Now() + 65 * kMs);
    EXPECT_FALSE(b.m.InLoader()) << "watchdog " << c.watchdog << " refresh " << c.refresh;
    b.m.RunUntil(b.m.Now() + 200 * kMs);
    EXPECT_EQ(b.m.InLoader(), c.reset) << "watchdog " << c.watchdog << " refresh " << c.refresh;
    EXPECT_EQ(b.m.WatchdogResets(), c.reset ? 1u : 0u);
  }
}

TEST(MachineSettingsTest, TickLengthFollowsTheOscillatorAndTheTimerPrescaler) {
  struct Case {
    uint32_t oscillatorHz;
    uint8_t prsc;  // written by the test after the upload; 0xD5 is the reset value
    uint64_t tickNs;
  };
  // 4607 timer-0 counts; timer 0 counts at oscillator/12 with PRSC's reset value, /6 with T0P = 00.
  for (const Case c : {Case{12'000'000, 0xD5, 4'607'000}, Case{16'000'000, 0xD5, 3'455'250},
                       Case{16'000'000, 0xD4, 1'727'625}}) {
    EcuOptions o;
    o.oscillatorHz = c.oscillatorHz;
    Booted b(o, test::EchoPlusOneProgram());
    b.m.Cpu().SetSfr(C509Machine::kPrsc, c.prsc);
    b.m.SfrWritten(C509Machine::kPrsc, c.prsc);
    b.m.RunUntil(b.m.Now() + 10 * kMs);
    const uint64_t ticks = b.m.TimerInterrupts();
    b.m.RunUntil(b.m.Now() + 200 * c.tickNs);
    EXPECT_NEAR(static_cast<double>(b.m.TimerInterrupts() - ticks), 200.0, 1.0) << c.oscillatorHz << " Hz";
  }
}

TEST(MachineSettingsTest, LoaderTakesItsRateFromTheFirstByte) {
  struct Case {
    uint8_t first;
    bool synced;  // the answer arrives as 0x55 and a whole upload then works
  };
  // Low for 9 bits (0x00) is right; 0x80 is low for 8 bits (12 % off), 0x41 for one bit.
  for (const Case c : {Case{0x00, true}, Case{0x80, false}, Case{0x41, false}}) {
    EventLog log;
    C509Machine m(EcuOptions{}, &log);
    std::vector<uint8_t> sent;
    m.transmit = [&](uint8_t b, uint64_t) { sent.push_back(b); };
    auto frames = test::UploadFrames(test::EchoPlusOneProgram(), 0xF400, 0xF420);
    frames[0] = {c.first};
    for (const auto& frame : frames) {
      for (uint8_t byte : frame) {
        m.RunUntil(m.Now() + 300'000);
        m.Receive(byte);
      }
    }
    const bool allAccepted = sent == std::vector<uint8_t>(frames.size(), 0x55);
    EXPECT_EQ(allAccepted, c.synced) << "first byte " << int(c.first);
    EXPECT_EQ(!m.InLoader(), c.synced) << "first byte " << int(c.first);
    if (c.synced) continue;
    // Mis-synchronised until a reset; then 0x00 synchronises.
    m.Reset();
    sent.clear();
    m.RunUntil(m.Now() + 300'000);
    m.Receive(0x00);
    EXPECT_EQ(sent, std::vector<uint8_t>{0x55});
  }
}

TEST(MachineSettingsTest, LenientLoaderIgnoresBytesBeforeTheSynchronisationByte) {
  EcuOptions o;
  o.loaderMeasuresSyncByte = false;
  C509Machine m(o, nullptr);
  std::vector<uint8_t> sent;
  m.transmit = [&](uint8_t b, uint64_t) { sent.push_back(b); };
  m.Receive(0x41);
  EXPECT_TRUE(sent.empty());
  m.Receive(0x00);
  EXPECT_EQ(sent, std::vector<uint8_t>{0x55});
}

TEST(MachineSettingsTest, ByteRateFollowsSmodAndTheBaudRateGenerator) {
  struct Case {
    uint8_t loaderSmod;
    bool setSmod;      // the program sets SMOD (as the boot programs do)
    bool programBaud;
    bool clean;        // the echo comes back right
  };
  for (const Case c : {Case{1, true, true, true}, Case{0, false, true, true}, Case{0, true, true, false},
                       Case{0, true, false, true}}) {
    EcuOptions o;
    o.loaderSmod = c.loaderSmod;
    o.programBaud = c.programBaud;
    Booted b(o, test::EchoPlusOneProgram());
    ASSERT_EQ(b.answers, std::vector<uint8_t>(b.answers.size(), 0x55));
    if (c.setSmod) b.m.Cpu().SetSfr(Cpu8051::kPcon, 0x80);
    b.Deliver({0x10, 0x41, 0x7E});
    b.m.RunUntil(b.m.Now() + 5 * kMs);
    EXPECT_EQ(b.sent == std::vector<uint8_t>({0x11, 0x42, 0x7F}), c.clean)
        << "loader SMOD " << int(c.loaderSmod) << ", SMOD set " << c.setSmod << ", rate from the program "
        << c.programBaud;
  }
}

TEST(MachineSettingsTest, ReceiverLeftOnHearsTheEcusOwnBytes) {
  // The echo program without switching its receiver off: every byte it sends comes back to it.
  std::vector<uint8_t> p = {0x00, 0xC2, 0x8D, 0x02, 0xF4, 0x42};
  p.resize(0x20, 0xFF);
  const std::vector<uint8_t> code = {0x75, 0x89, 0x21, 0x75, 0x8C, 0xEE, 0x75, 0x8A, 0x01, 0xD2, 0xA9, 0xD2,
                                     0xAF, 0xD2, 0x8C, 0xC2, 0x98, 0x30, 0x98, 0xFD, 0xC2, 0x98, 0xE5, 0x99,
                                     0x04, 0xC2, 0x99, 0xF5, 0x99, 0x30, 0x99, 0xFD, 0x80, 0xEF, 0x75, 0x8C,
                                     0xEE, 0x75, 0x8A, 0x01, 0x32};
  p.insert(p.end(), code.begin(), code.end());
  for (bool hear : {true, false}) {
    EcuOptions o;
    o.hearOwnTransmission = hear;
    Booted b(o, p);
    b.Deliver({0x10});
    b.m.RunUntil(b.m.Now() + 3 * kMs);
    if (hear) {
      ASSERT_GE(b.sent.size(), 3u);
      EXPECT_EQ(std::vector<uint8_t>(b.sent.begin(), b.sent.begin() + 3), (std::vector<uint8_t>{0x11, 0x12, 0x13}));
    } else {
      EXPECT_EQ(b.sent, std::vector<uint8_t>{0x11});
    }
  }
}

TEST(MachineSettingsTest, Bit4OfB1SwitchesTheMappedRegisters) {
  // orl 0xB1,#0x10 / mov 0xD2,#0x5A / anl 0xB1,#0xEF / mov 0xD2,#0xA5 / mov 0xF6,#0x11 / sjmp $
  std::vector<uint8_t> p(0x20, 0xFF);
  const std::vector<uint8_t> code = {0x43, 0xB1, 0x10, 0x75, 0xD2, 0x5A, 0x53, 0xB1, 0xEF,
                                     0x75, 0xD2, 0xA5, 0x75, 0xF6, 0x11, 0x80, 0xFE};
  p.insert(p.end(), code.begin(), code.end());
  for (bool paging : {true, false}) {
    EcuOptions o;
    o.sfrPaging = paging;
    Booted b(o, p);
    b.m.RunUntil(b.m.Now() + 1 * kMs);
    EXPECT_EQ(b.m.Cpu().Sfr(0xD2), 0xA5);
    EXPECT_EQ(b.m.Cpu().PagedSfr(0xD2), paging ? 0x5A : 0x00);
    EXPECT_EQ(b.m.Cpu().Sfr(0xF6), 0x11);
  }
}

TEST(MachineSettingsTest, DataAccessesAboveF400ReachTheSettingsTarget) {
  for (bool codeRam : {false, true}) {
    EcuOptions o;
    o.xdataCodeRam = codeRam;
    C509Machine m(o, nullptr);
    m.CodeRam()[0] = 0x12;
    m.Chip().Memory()[(0x3Fu * 0x2000u + 0x1400u) % m.Chip().Size()] = 0x34;
    EXPECT_EQ(m.ReadXdata(0xF400), codeRam ? 0x12 : 0x34);
    EXPECT_EQ(m.ReadXdata(0x1234), m.Chip().Memory()[0x1234]) << "below 0xF400 always the chip";
  }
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
