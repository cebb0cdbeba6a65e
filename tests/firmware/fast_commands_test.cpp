// The identification and range-CRC commands of the boot programs on the virtual ECU, checked
// against the chip the ECU carries and against the host's own CRC of the same bytes.
#include <gtest/gtest.h>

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
  // Served 0x90-0x97: 0x90-0x94, 0x97. January also serves 0x9A-0x9C; both serve 0xB0, 0xB1.
  // The virtual chip's manufacturer code is 0x01.
  const Case cases[] = {
      {EcuModel::January, 0x20, {0xB0, 1, 0x9F, 0x1D, 0x03, 0x01, 0x20, 64}},
      {EcuModel::January, 0x0B, {0xB0, 1, 0x9F, 0x1D, 0x03, 0x01, 0x0B, 32}},
      {EcuModel::January, 0x77, {0xB0, 1, 0x9F, 0x1D, 0x03, 0x01, 0x77, 64}},  // taken as polled
      {EcuModel::Mikas, 0x13, {0xB0, 1, 0x9F, 0x01, 0x03, 0x01, 0x13, 64}},
      {EcuModel::Mikas, 0x77, {0xB0, 1, 0x9F, 0x01, 0x03, 0x01, 0x77, 0}},  // not recognised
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
      RequestFrame({0xB2}),                         // a code not served
  };
  for (const Bytes& frame : frames) {
    SCOPED_TRACE(::testing::PrintToString(frame));
    s.Send(frame);
    EXPECT_TRUE(s.Silent());
  }
  EXPECT_EQ(s.Command(CrcRequest(0x1000, 0x1FFF)), CrcReply(visible, 0x1000, 0x1FFF));
}

}  // namespace
}  // namespace ecu::test
