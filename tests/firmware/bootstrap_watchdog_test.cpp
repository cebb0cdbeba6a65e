// The boot programs on a C509 whose watchdog runs: their start-up starts it (SWDT in SFR 0xB8), so
// they must refresh it for as long as they run, with the tick running and after the finish
// command has stopped it. In emulated time.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "c509/bootstrap_images.h"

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

// The loader's XOR byte cannot see two flips of the same bit in one block of 16 bytes, as noise
// on the line makes them now and then: the loader takes such a block and starts the program. A
// boot program that finds its own image changed serves nothing (its pipelined write jumped into
// the ROM area in such a case, after the erase) and lets the watchdog reset the chip into its
// loader. Blocks at the start of the code, in the middle and at the end.
TEST(BootstrapWatchdog, ImageGarbledPastTheLoadersCheckServesNothing) {
  struct Model {
    EcuModel model;
    const uint8_t* image;
    size_t length;
  };
  for (const Model& m : {Model{EcuModel::January, JanuaryBootstrap, JanuaryBootstrapLength},
                         Model{EcuModel::Mikas, MikasBootstrap, MikasBootstrapLength}}) {
    const size_t lastBlock = (m.length - 4) / 16 * 16;  // with 4 bytes of the image at least
    for (const size_t block : {size_t{0x20}, size_t{0x880}, lastBlock}) {
      SCOPED_TRACE(testing::Message() << "model " << static_cast<int>(m.model) << ", block 0x"
                                      << std::hex << block);
      std::vector<uint8_t> image(m.image, m.image + m.length);
      const size_t a = block + 1;
      const size_t b = block + 3;
      image[a] ^= 0x10;  // bit 4 of two bytes: their XOR, and so the block's, stays the same
      image[b] ^= 0x10;
      MachineSession s(Options(m.model, 12'000'000));
      s.Boot(image.data(), image.size());
      EXPECT_TRUE(s.Idle(kSecond).empty());
      EXPECT_GE(s.Machine().WatchdogResets(), 1u);
      // Back in the loader, which takes the request's first byte for its synchronisation.
      std::optional<Bytes> reply;
      try {
        reply = s.Command(kSetLimits20, kSecond);
      } catch (const std::exception&) {
      }
      EXPECT_FALSE(reply.has_value());
    }
    // The image as built serves.
    MachineSession s(Options(m.model, 12'000'000));
    s.Boot(m.image, m.length);
    EXPECT_EQ(s.Command(kSetLimits20, kSecond), kSetLimits20);
    EXPECT_EQ(s.Machine().WatchdogResets(), 0u);
  }
}

}  // namespace
}  // namespace ecu::test
