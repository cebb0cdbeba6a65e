// The identification and range-CRC commands of the boot programs on the virtual ECU, checked
// against the chip the ECU carries and against the host's own CRC of the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "flash/fast_commands.h"
#include "tests/firmware/boot_session.h"

namespace ecu::test {
namespace {

using sim::EcuModel;

constexpr milliseconds kCrcTimeout(5000);  // 64 KiB take about 1.1 s at 12 MHz

sim::EcuOptions Options(EcuModel model, uint8_t chipCode = 0x20) {
  sim::EcuOptions o;
  o.model = model;
  o.chipCode = chipCode;
  o.eraseTimeMs = 100;
  return o;
}

Bytes Pattern(size_t size, uint32_t seed) {
  Bytes bytes(size);
  for (uint8_t& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return bytes;
}

Bytes CrcRequest(uint16_t first, uint16_t last) {
  return {0xB1, static_cast<uint8_t>(first), static_cast<uint8_t>(first >> 8),
          static_cast<uint8_t>(last), static_cast<uint8_t>(last >> 8)};
}

Bytes CrcReply(const Bytes& visible, uint16_t first, uint16_t last) {
  const uint16_t crc = Crc16Ccitt(visible.data() + first, size_t{last} - first + 1u);
  return {0xB1, static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)};
}

// "P", 0x55 + M, the body, and the checksum that makes the frame's sum 0.
Bytes ReplyFrameOf(const Bytes& body) {
  Bytes frame{0x50, static_cast<uint8_t>(0x55 + body.size())};
  frame.insert(frame.end(), body.begin(), body.end());
  uint8_t sum = 0;
  for (uint8_t b : frame) sum = static_cast<uint8_t>(sum + b);
  frame.push_back(static_cast<uint8_t>(0 - sum));
  return frame;
}

Bytes StreamRequest(uint16_t first, uint16_t last, uint8_t perFrame) {
  Bytes body = CrcRequest(first, last);
  body[0] = 0xB2;
  body.push_back(perFrame);
  return body;
}

std::string ModelName(const ::testing::TestParamInfo<EcuModel>& info) {
  return info.param == EcuModel::January ? "January" : "Mikas";
}

class FastCommands : public ::testing::TestWithParam<EcuModel> {};
INSTANTIATE_TEST_SUITE_P(Bootstrap, FastCommands,
                         ::testing::Values(EcuModel::January, EcuModel::Mikas), ModelName);

TEST(FastCommandsIdentify, ReportsVersionServedCommandsAndTheVirtualChip) {
  struct Case {
    EcuModel model;
    uint8_t chipCode;
    Bytes reply;
  };
  // Served 0x90-0x97: 0x90-0x94, 0x97. January also serves 0x9A-0x9C; both serve 0xB0-0xB2.
  // The virtual chip's manufacturer code is 0x01.
  const Case cases[] = {
      {EcuModel::January, 0x20, {0xB0, 1, 0x9F, 0x1D, 0x07, 0x01, 0x20, 64}},
      {EcuModel::January, 0x0B, {0xB0, 1, 0x9F, 0x1D, 0x07, 0x01, 0x0B, 32}},
      {EcuModel::January, 0x77, {0xB0, 1, 0x9F, 0x1D, 0x07, 0x01, 0x77, 64}},  // taken as polled
      {EcuModel::Mikas, 0x13, {0xB0, 1, 0x9F, 0x01, 0x07, 0x01, 0x13, 64}},
      {EcuModel::Mikas, 0x77, {0xB0, 1, 0x9F, 0x01, 0x07, 0x01, 0x77, 0}},  // not recognised
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model == EcuModel::January ? "January" : "Mikas") + " chip " +
                 std::to_string(c.chipCode));
    BootSession s(Options(c.model, c.chipCode));
    const Bytes flash = Pattern(65536, c.chipCode);
    s.Ecu().LoadFlash(flash);
    s.Boot();
    EXPECT_EQ(s.Command({0xB0}), c.reply);
    // The chip is back in read mode: reads give its data, not its codes.
    EXPECT_EQ(s.Command({0x93, 0x00, 0x00, 0x00, 4}),
              Bytes({0x93, flash[0], flash[1], flash[2], flash[3]}));
  }
}

TEST_P(FastCommands, RangeCrcMatchesTheHostsCrcOfTheVisibleDataSpace) {
  BootSession s(Options(GetParam()));
  Bytes visible = Pattern(65536, 7);
  visible[0x4321] |= 0x10;  // a set bit to clear below
  s.Ecu().LoadFlash(visible);
  s.Boot();

  EXPECT_EQ(s.Command(CrcRequest(0x0000, 0xFFFF), kCrcTimeout), CrcReply(visible, 0x0000, 0xFFFF));
  // One byte; a range across the bank window; the last byte of the space.
  EXPECT_EQ(s.Command(CrcRequest(0x1234, 0x1234)), CrcReply(visible, 0x1234, 0x1234));
  EXPECT_EQ(s.Command(CrcRequest(0xDFF0, 0xE00F)), CrcReply(visible, 0xDFF0, 0xE00F));
  EXPECT_EQ(s.Command(CrcRequest(0xFFFF, 0xFFFF)), CrcReply(visible, 0xFFFF, 0xFFFF));

  // One bit cleared on the chip changes the CRC, and the new one is again the host's.
  const Bytes before = CrcReply(visible, 0x0000, 0xFFFF);
  const uint8_t flipped = static_cast<uint8_t>(visible[0x4321] & ~0x10);
  ASSERT_EQ(s.Command({0x92, 0x00, 0x21, 0x43, 1, flipped}), Bytes({0x92, 1}));
  visible[0x4321] = flipped;
  const auto after = s.Command(CrcRequest(0x0000, 0xFFFF), kCrcTimeout);
  EXPECT_NE(after, before);
  EXPECT_EQ(after, CrcReply(visible, 0x0000, 0xFFFF));
}

TEST_P(FastCommands, MalformedRequestsAreDroppedWithoutReply) {
  BootSession s(Options(GetParam()));
  const Bytes visible = Pattern(65536, 9);
  s.Ecu().LoadFlash(visible);
  s.Boot();
  Bytes badSum = RequestFrame({0xB0});
  badSum.back() ^= 1;
  const Bytes frames[] = {
      badSum,
      RequestFrame(CrcRequest(0x1001, 0x1000)),     // last below first
      RequestFrame(CrcRequest(0x0100, 0x00FF)),     // last below first in the high byte
      RequestFrame({0xB1, 0x00, 0x00, 0xFF}),       // a field missing
      RequestFrame({0xB3}),                         // a code not served
      RequestFrame(StreamRequest(0x1000, 0x10FF, 0)),   // no bytes per frame
      RequestFrame(StreamRequest(0x1000, 0x10FF, 65)),  // more than a frame holds
      RequestFrame(StreamRequest(0x1001, 0x1000, 16)),  // last below first
      RequestFrame({0xB2, 0x00, 0x10, 0xFF, 0x10}),     // bytes per frame missing
  };
  for (const Bytes& frame : frames) {
    SCOPED_TRACE(::testing::PrintToString(frame));
    s.Send(frame);
    EXPECT_TRUE(s.Silent());
  }
  EXPECT_EQ(s.Command(CrcRequest(0x1000, 0x1FFF)), CrcReply(visible, 0x1000, 0x1FFF));
}

// The whole range comes as frames of n bytes (the last one shorter), each with its address, and
// afterwards the boot program listens again.
TEST_P(FastCommands, StreamReadSendsTheRangeInConsecutiveFrames) {
  BootSession s(Options(GetParam()));
  const Bytes visible = Pattern(65536, 11);
  s.Ecu().LoadFlash(visible);
  s.Boot();
  struct Case {
    uint16_t first, last;
    uint8_t perFrame;
  };
  const Case cases[] = {
      {0xDFF0, 0xE0A0, 64},  // across the bank window: 64, 64, 49
      {0x1000, 0x10FF, 64},  // four whole frames
      {0x2345, 0x2345, 1},   // one byte
      {0xFF00, 0xFFFF, 48},  // to the end of the space: five of 48, then 16
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
    s.Send(RequestFrame(StreamRequest(c.first, c.last, c.perFrame)));
    uint32_t address = c.first;
    while (address <= c.last) {
      const uint32_t count = std::min<uint32_t>(c.perFrame, c.last - address + 1);
      Bytes body{0xB2, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8)};
      body.insert(body.end(), visible.begin() + address, visible.begin() + address + count);
      ASSERT_EQ(s.ReadReplyFrame(milliseconds(1000)), ReplyFrameOf(body)) << address;
      address += count;
    }
    EXPECT_TRUE(s.Silent());
    EXPECT_EQ(s.Command(CrcRequest(c.first, c.last)), CrcReply(visible, c.first, c.last));
  }
}

}  // namespace
}  // namespace ecu::test
