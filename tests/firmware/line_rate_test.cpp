// The boot programs' line-rate command (0xB5) on the virtual ECU's machine, in emulated time: the
// oscillator measured against the host's bytes, a switch that holds once confirmed at the new
// rate, and the way back to the old rate when no confirmation comes.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <string>

#include "flash/rate_switch.h"
#include "tests/firmware/machine_session.h"

namespace ecu::test {
namespace {

using sim::EcuModel;
constexpr uint64_t kMs = 1'000'000;

struct Board {
  EcuModel model;
  uint32_t oscillatorHz;
};

std::string BoardName(const ::testing::TestParamInfo<Board>& info) {
  return std::string(info.param.model == EcuModel::January ? "January" : "Mikas") +
         std::to_string(info.param.oscillatorHz / 1'000'000) + "MHz";
}

class LineRate : public ::testing::TestWithParam<Board> {
 protected:
  LineRate() : s(Options()) {}
  sim::EcuOptions Options() const {
    sim::EcuOptions o;
    o.model = GetParam().model;
    o.oscillatorHz = GetParam().oscillatorHz;
    return o;
  }
  void SetUp() override {
    s.Machine().Chip().Memory().assign(s.Machine().Chip().Size(), 0xFF);
    s.Boot();
  }

  // The request with divisor `n` (0: measure only) and its timing bytes right behind it.
  static Bytes RateRequest(uint8_t n) {
    return Concat({RequestFrame({CmdLineRate, n}), Bytes(kRateTimingBytes, 0x55)});
  }
  static Bytes RateConfirmRequest() { return RequestFrame({CmdLineRate}); }
  // `back` read as one line-rate reply frame (7 body bytes and their CRC); nothing when it is
  // not exactly that.
  static std::optional<RateReply> RateReplyIn(const Bytes& back) {
    if (back.size() != 11) return std::nullopt;
    const Bytes body(back.begin() + 2, back.end() - 2);
    if (back != CrcReplyFrame(body)) return std::nullopt;
    return RateReplyOf(body.data(), body.size());
  }
  // Sends `bytes` and returns the line-rate reply that follows within 30 ms.
  std::optional<RateReply> Exchange(const Bytes& bytes) {
    s.Deliver(bytes);
    return RateReplyIn(s.Idle(30 * kMs));
  }
  // Whether the boot program answers an identification at the host's rate now.
  bool Answers() {
    try {
      const auto reply = s.Command({0xB0}, 50 * kMs);
      return reply && reply->size() == 9 && (*reply)[0] == 0xB0;
    } catch (const std::exception&) {
      return false;
    }
  }
  double ExpectedTimer0Hz() const { return GetParam().oscillatorHz / 12.0; }
  // The divisor for the fastest candidate this board gives.
  uint8_t FastestDivisor() const {
    for (uint32_t rate : RateCandidates()) {
      if (auto n = DivisorFor(ExpectedTimer0Hz(), rate)) return *n;
    }
    return 0;
  }

  MachineSession s;
};

TEST_P(LineRate, MeasuresTheOscillatorAgainstTheHostsBytesAndChangesNothing) {
  const uint16_t reloadBefore = static_cast<uint16_t>(
      (s.Machine().Cpu().Sfr(sim::C509Machine::kS0relh) & 3) << 8 | s.Machine().Cpu().Sfr(sim::C509Machine::kS0rell));
  const auto reply = Exchange(RateRequest(0));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, RateStatus::Measured);
  EXPECT_EQ(reply->divisor, 0);
  EXPECT_EQ(reply->reload, reloadBefore);
  const double measured = Timer0Hz(reply->count, static_cast<double>(s.HostByteNs()));
  // The boot program sees the first and the last timed byte only when its poll loop comes
  // round, and timer 0 counts every second machine cycle: some two dozen machine cycles (of six
  // oscillator periods) over the 16 byte times, 0.5 % at 6 MHz; never less than 0.3 % allowed.
  const double cycleNs = 6e9 / GetParam().oscillatorHz;
  const double tolerance =
      std::max(0.003, 24 * cycleNs / (16 * static_cast<double>(s.HostByteNs())));
  EXPECT_NEAR(measured / ExpectedTimer0Hz(), 1.0, tolerance) << "count " << reply->count;
  EXPECT_TRUE(Answers());
}

TEST_P(LineRate, SwitchHoldsOnceConfirmedAtTheNewRate) {
  const uint8_t n = FastestDivisor();
  ASSERT_NE(n, 0);
  const auto reply = Exchange(RateRequest(n));
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(reply->status, RateStatus::Switching);
  EXPECT_EQ(reply->divisor, n);
  const double t0 = Timer0Hz(reply->count, static_cast<double>(s.HostByteNs()));
  const auto rate = static_cast<uint32_t>(std::lround(GeneratorRate(t0, n)));
  s.SetHostRate(rate);
  const auto held = Exchange(RateConfirmRequest());
  ASSERT_TRUE(held.has_value()) << "at " << rate << " baud";
  EXPECT_EQ(held->status, RateStatus::Held);
  EXPECT_EQ(held->reload, 1024 - n);
  // The new rate stays, long after the window: the command loop serves there.
  s.Idle(500 * kMs);
  EXPECT_TRUE(Answers());
  const auto again = Exchange(RateConfirmRequest());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->reload, 1024 - n);
}

TEST_P(LineRate, WithoutConfirmationTheOldRateComesBackWithinTheWindow) {
  const uint8_t n = FastestDivisor();
  struct Case {
    const char* what;
    bool confirmAtOldRate;  // the host did not manage to switch its port
  };
  for (const Case c : {Case{"no confirmation", false}, Case{"confirmation at the old rate", true}}) {
    SCOPED_TRACE(c.what);
    const auto reply = Exchange(RateRequest(n));
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ(reply->status, RateStatus::Switching);
    if (c.confirmAtOldRate) {
      EXPECT_FALSE(Exchange(RateConfirmRequest()).has_value());
    }
    // 4 byte time-outs of at most 10 ticks of 4607 timer-0 counts.
    const uint64_t windowNs = static_cast<uint64_t>(4 * 10 * 4607 / ExpectedTimer0Hz() * 1e9);
    s.Idle(windowNs + 5 * kMs);
    EXPECT_TRUE(Answers());
    const auto now = Exchange(RateConfirmRequest());
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->reload, reply->reload);
  }
}

TEST_P(LineRate, TimingBytesThatStopLeaveTheRateAsItIs) {
  Bytes cut = RateRequest(FastestDivisor());
  cut.resize(cut.size() - 10);
  s.Deliver(cut);
  // The measurement gives up after an overflow of timer 0 (65536 counts, 131 ms at 6 MHz).
  const auto reply = RateReplyIn(s.Idle(200 * kMs));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, RateStatus::Stopped);
  s.Idle(100 * kMs);
  EXPECT_TRUE(Answers());
}

INSTANTIATE_TEST_SUITE_P(Boards, LineRate,
                         ::testing::Values(Board{EcuModel::January, 12'000'000}, Board{EcuModel::Mikas, 12'000'000},
                                           Board{EcuModel::January, 16'000'000}, Board{EcuModel::Mikas, 6'000'000}),
                         BoardName);

// A clock that gives none of the candidates within 1 %: no divisor is offered.
TEST(LineRateChoice, ClockWithoutACandidateWithinOnePercentGetsNoDivisor) {
  // 11.0592 MHz: timer 0 at 921.6 kHz; 3 x 921600 / 8 = 345600 / n: 172800, 115200, 86400, 69120 ...
  const double t0 = 11'059'200 / 12.0;
  for (uint32_t rate : RateCandidates()) EXPECT_FALSE(DivisorFor(t0, rate).has_value()) << rate;
  EXPECT_EQ(DivisorFor(12'000'000 / 12.0, 187500), 2);
  EXPECT_EQ(DivisorFor(16'000'000 / 12.0, 250000), 2);
}

}  // namespace
}  // namespace ecu::test
