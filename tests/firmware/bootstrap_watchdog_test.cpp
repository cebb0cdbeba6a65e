// The boot programs on a C509 whose watchdog runs: their start-up starts it (SWDT in SFR 0xB8), so
// they must refresh it for as long as they run, with the tick running and after the finish
// command has stopped it. In emulated time.
#include <gtest/gtest.h>

#include <string>

#include "tests/firmware/machine_session.h"

namespace ecu::test {
namespace {

using Bytes = MachineSession::Bytes;
using sim::EcuModel;

constexpr uint64_t kSecond = MachineSession::kSecond;
const Bytes kSetLimits20{0x90, 20, 0, 20};
const Bytes kNotServed{0xA1};  // dropped without a reply: the session idles for the whole limit

sim::EcuOptions Options(EcuModel model, uint32_t oscillatorHz) {
  sim::EcuOptions o;
  o.model = model;
  o.chipCode = model == EcuModel::January ? 0x13 : 0x34;
  o.oscillatorHz = oscillatorHz;
  o.watchdog = true;
  return o;
}

struct WatchdogCase {
  const char* name;
  EcuModel model;
  uint32_t oscillatorHz;
};

class Watchdog : public ::testing::TestWithParam<WatchdogCase> {};

// Idle, a long reply and a chip erase each outlast the watchdog period (65 ms at 12 MHz, 49 ms at
// 16 MHz) many times over; the boot program answers after each, and the chip never reset.
TEST_P(Watchdog, BootProgramOutlivesThePeriodWhileIdleReplyingAndErasing) {
  const WatchdogCase& c = GetParam();
  MachineSession s(Options(c.model, c.oscillatorHz));
  s.Boot();
  ASSERT_TRUE(s.Machine().WatchdogRunning());
  EXPECT_FALSE(s.Command(kNotServed, kSecond).has_value());
  EXPECT_EQ(s.Command(kSetLimits20, kSecond), kSetLimits20);
  const std::optional<Bytes> read = s.Command({0x93, 0x00, 0x00, 0x10, 70}, kSecond);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->size(), 71u);
  EXPECT_EQ(s.Command({0x91}, 60 * kSecond), Bytes({0x91, 0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(s.Command(kSetLimits20, kSecond), kSetLimits20);
  EXPECT_EQ(s.Machine().WatchdogResets(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Bootstrap, Watchdog,
                         ::testing::Values(WatchdogCase{"January12MHz", EcuModel::January, 12'000'000},
                                           WatchdogCase{"Mikas12MHz", EcuModel::Mikas, 12'000'000},
                                           WatchdogCase{"January16MHz", EcuModel::January, 16'000'000},
                                           WatchdogCase{"Mikas16MHz", EcuModel::Mikas, 16'000'000}),
                         [](const auto& info) { return std::string(info.param.name); });

// After the finish command interrupts stay off and the tick no longer runs: the command loop
// still serves requests after a long pause, and the checksum command, which reads the whole chip
// with interrupts off, is answered.
TEST(BootstrapWatchdog, JanuaryServesRequestsAfterTheFinishCommand) {
  MachineSession s(Options(EcuModel::January, 12'000'000));
  s.Boot();
  EXPECT_FALSE(s.Command({0x9A}, kSecond).has_value());
  EXPECT_EQ(s.Command(kSetLimits20, kSecond), kSetLimits20);
  EXPECT_FALSE(s.Command(kNotServed, kSecond).has_value());
  EXPECT_EQ(s.Command({0x9C, 0x00, 0x01}, 30 * kSecond), Bytes({0x9C, 0x00}));
  EXPECT_EQ(s.Command(kSetLimits20, kSecond), kSetLimits20);
  EXPECT_EQ(s.Machine().WatchdogResets(), 0u);
}

}  // namespace
}  // namespace ecu::test
