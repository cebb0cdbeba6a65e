#include "sim/host_line.h"
#include "sim/uart_frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace sim {
namespace {

constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kHostByte = 286'000;
constexpr uint64_t kEcuByte = 260'000;

// Plays an ECU that answers a whole request with one byte, the sum of its bytes, as soon as it has
// received the last one.
std::vector<uint8_t> Exchange(HostLine& line, const std::vector<uint8_t>& sent, uint64_t t0) {
  line.FromHost(sent.data(), sent.size(), t0);
  uint8_t b;
  uint8_t sum = 0;
  size_t received = 0;
  while (auto due = line.NextEcuDue()) {
    EXPECT_TRUE(line.PopEcuByte(*due, b));
    sum = static_cast<uint8_t>(sum + b);
    if (++received == sent.size()) line.FromEcu(sum, *due);
  }
  std::vector<uint8_t> out;
  line.TakeHostBytes(UINT64_MAX, out);
  return out;
}

TEST(HostLineTest, EchoComesBeforeTheReply) {
  for (bool pace : {false, true}) {
    SCOPED_TRACE(pace);
    LineOptions o;
    o.pace = pace;
    HostLine line(o);
    line.SetByteTimes(kHostByte, kEcuByte);
    EXPECT_EQ(Exchange(line, {0x10, 0x20, 0x30}, 5 * kMs), (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x60}));
  }
}

TEST(HostLineTest, NoEchoLeavesOnlyReplies) {
  LineOptions o;
  o.echo = false;
  HostLine line(o);
  EXPECT_EQ(Exchange(line, {0x01, 0x02}, 0), (std::vector<uint8_t>{0x03}));
}

TEST(HostLineTest, BytesReachTheEcuOneWireTimeApart) {
  HostLine line(LineOptions{});
  line.SetByteTimes(kHostByte, kEcuByte);
  const uint8_t data[3] = {1, 2, 3};
  line.FromHost(data, 3, 1000);
  uint8_t b;
  EXPECT_FALSE(line.PopEcuByte(1000 + kHostByte - 1, b));
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(line.NextEcuDue(), 1000 + i * kHostByte);
    ASSERT_TRUE(line.PopEcuByte(1000 + i * kHostByte, b));
    EXPECT_EQ(b, i);
  }
}

TEST(HostLineTest, PacingDelaysBytesToTheHostByTheirWireTime) {
  LineOptions o;
  o.pace = true;
  o.echo = false;
  HostLine line(o);
  line.SetByteTimes(kHostByte, kEcuByte);
  line.FromEcu(0x55, 10 * kMs);
  EXPECT_EQ(line.NextHostDue(), 10 * kMs + kEcuByte);
}

TEST(HostLineTest, LatencyHandsBytesOverInPackets) {
  LineOptions o;
  o.latencyMs = 16;
  o.echo = false;
  HostLine line(o);
  line.FromEcu(1, 1 * kMs);
  line.FromEcu(2, 5 * kMs);
  line.FromEcu(3, 17 * kMs);
  std::vector<uint8_t> out;
  line.TakeHostBytes(15 * kMs, out);
  EXPECT_TRUE(out.empty());
  line.TakeHostBytes(16 * kMs, out);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(line.NextHostDue(), 32 * kMs);
}

TEST(HostLineTest, NoiseFlipsOneBitOrDropsAtTheGivenRate) {
  LineOptions o;
  o.echo = false;
  o.noiseRate = 1.0;
  HostLine all(o);
  for (int i = 0; i < 200; ++i) all.FromEcu(0x00, 0);
  std::vector<uint8_t> out;
  all.TakeHostBytes(UINT64_MAX, out);
  EXPECT_EQ(out.size() + all.Dropped(), 200u);
  EXPECT_GT(all.Dropped(), 50u);
  EXPECT_LT(all.Dropped(), 150u);
  for (uint8_t b : out) EXPECT_EQ(__builtin_popcount(b), 1);

  o.noiseRate = 0.1;
  o.noiseSeed = 7;
  auto run = [&] {
    HostLine line(o);
    std::vector<uint8_t> data(10000, 0xA5);
    line.FromHost(data.data(), data.size(), 0);  // host to ECU
    std::vector<uint8_t> got;
    uint8_t b;
    while (line.PopEcuByte(UINT64_MAX, b)) got.push_back(b);
    EXPECT_GT(line.Corrupted() + line.Dropped(), 800u);
    EXPECT_LT(line.Corrupted() + line.Dropped(), 1200u);
    return got;
  };
  EXPECT_EQ(run(), run()) << "the same seed gives the same disturbances";
}

// A dropout reaches the ECU as 0x00 with a framing error and the host as 0x00; a split gives the
// byte with one bit changed and an extra byte behind it. Neither draws on the noise's seed.
TEST(HostLineTest, DropoutsAndSplitsAtTheirRates) {
  LineOptions o;
  o.echo = false;
  o.dropoutRate = 1.0;
  HostLine dropouts(o);
  const std::vector<uint8_t> data(100, 0xA5);
  dropouts.FromHost(data.data(), data.size(), 0);
  dropouts.FromEcu(0x5A, 0);
  uint8_t b = 0;
  bool framingError = false;
  size_t count = 0;
  while (dropouts.PopEcuByte(UINT64_MAX, b, framingError)) {
    ++count;
    EXPECT_EQ(b, 0x00);
    EXPECT_TRUE(framingError);
  }
  EXPECT_EQ(count, 100u);
  std::vector<uint8_t> out;
  dropouts.TakeHostBytes(UINT64_MAX, out);
  EXPECT_EQ(out, std::vector<uint8_t>{0x00});

  o.dropoutRate = 0.0;
  o.splitRate = 1.0;
  HostLine splits(o);
  splits.SetByteTimes(kHostByte, kEcuByte);
  splits.FromHost(data.data(), 10, 0);
  std::vector<std::pair<uint64_t, uint8_t>> got;
  while (auto due = splits.NextEcuDue()) {
    ASSERT_TRUE(splits.PopEcuByte(*due, b, framingError));
    EXPECT_FALSE(framingError);
    got.emplace_back(*due, b);
  }
  ASSERT_EQ(got.size(), 20u);
  EXPECT_EQ(splits.Splits(), 10u);
  for (size_t i = 0; i < got.size(); i += 2) {
    EXPECT_EQ(__builtin_popcount(got[i].second ^ 0xA5), 1);
    EXPECT_EQ(got[i + 1].first, got[i].first + kHostByte / 2);
  }

  // The same noise seed disturbs the same bytes with or without these faults.
  auto corrupted = [&](double dropoutRate) {
    LineOptions n;
    n.echo = false;
    n.noiseRate = 0.1;
    n.noiseSeed = 3;
    n.dropoutRate = dropoutRate;
    HostLine line(n);
    const std::vector<uint8_t> many(2000, 0xA5);
    line.FromHost(many.data(), many.size(), 0);
    return std::make_pair(line.Corrupted(), line.Dropped());
  };
  EXPECT_EQ(corrupted(0.0), corrupted(0.05));
}

TEST(UartFrameTest, ReceiverReadsAFrameRightOnlyWithin2Point5PercentOfItsOwnRate) {
  const double bit = 1e9 / 38400;
  struct Case {
    double receiverFactor;  // receiver bit time / sender bit time
    bool allRight;
  };
  for (const Case c : {Case{1.0, true}, Case{1.024, true}, Case{0.977, true}, Case{1.027, false},
                       Case{0.973, false}, Case{1.10, false}, Case{0.90, false}, Case{0.5, false},
                       Case{2.0, false}}) {
    int right = 0;
    for (int v = 0; v < 256; ++v) {
      const auto seen = ResampleFrame(static_cast<uint8_t>(v), bit, bit * c.receiverFactor);
      if (seen && seen->value == v && !seen->stopBitLow) ++right;
    }
    EXPECT_EQ(right == 256, c.allRight) << "factor " << c.receiverFactor << ": " << right << " right";
  }
  // Just past the margin a byte whose last data bit is low loses its stop bit: a framing error.
  const auto late = ResampleFrame(0x00, bit, bit * 1.027);
  ASSERT_TRUE(late.has_value());
  EXPECT_TRUE(late->stopBitLow);
  // Far off, the start sample finds the line high: no byte at all.
  EXPECT_FALSE(ResampleFrame(0x0F, bit, 3 * bit).has_value());
}

}  // namespace
}  // namespace sim
