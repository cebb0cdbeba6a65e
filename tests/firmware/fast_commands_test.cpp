// The identification and range-CRC commands of the boot programs on the virtual ECU, checked
// against the chip the ECU carries and against the host's own CRC of the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "flash/fast_commands.h"
#include "tests/support/bytes.h"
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

Bytes CrcRequest(uint16_t first, uint16_t last) {
  return {0xB1, static_cast<uint8_t>(first), static_cast<uint8_t>(first >> 8),
          static_cast<uint8_t>(last), static_cast<uint8_t>(last >> 8)};
}

Bytes CrcReply(const Bytes& visible, uint16_t first, uint16_t last) {
  const uint16_t crc = Crc16Ccitt(visible.data() + first, size_t{last} - first + 1u);
  return {0xB1, static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)};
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
  // Served 0x90-0x97: 0x90-0x94, 0x97. January also serves 0x9A-0x9C; both serve 0xB0-0xB7. The virtual chip's manufacturer code is 0x01; the last byte: the EEPROM acknowledged.
  const Case cases[] = {
      {EcuModel::January, 0x20, {0xB0, 6, 0x9F, 0x1D, 0xFF, 0x01, 0x20, 64, 1}},
      {EcuModel::January, 0x0B, {0xB0, 6, 0x9F, 0x1D, 0xFF, 0x01, 0x0B, 32, 1}},
      {EcuModel::January, 0x77, {0xB0, 6, 0x9F, 0x1D, 0xFF, 0x01, 0x77, 64, 1}},  // taken as polled
      {EcuModel::Mikas, 0x13, {0xB0, 6, 0x9F, 0x01, 0xFF, 0x01, 0x13, 64, 1}},
      {EcuModel::Mikas, 0x77, {0xB0, 6, 0x9F, 0x01, 0xFF, 0x01, 0x77, 0, 1}},  // not recognised
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model == EcuModel::January ? "January" : "Mikas") + " chip " +
                 std::to_string(c.chipCode));
    BootSession s(Options(c.model, c.chipCode));
    const Bytes flash = RandomBytes(65536, c.chipCode);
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
  Bytes visible = RandomBytes(65536, 7);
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
  const Bytes visible = RandomBytes(65536, 9);
  s.Ecu().LoadFlash(visible);
  s.Boot();
  Bytes badSum = RequestFrame({0xB0});
  badSum.back() ^= 1;
  const Bytes frames[] = {
      badSum,
      RequestFrame(CrcRequest(0x1001, 0x1000)),     // last below first
      RequestFrame(CrcRequest(0x0100, 0x00FF)),     // last below first in the high byte
      RequestFrame({0xB1, 0x00, 0x00, 0xFF}),       // a field missing
      RequestFrame({0xB8}),                         // a code not served
      RequestFrame({0xB3, 0x00, 0x10, 0x00}),       // pipelined write: count high missing
      RequestFrame({0xB3, 0x00, 0x10, 0x00, 0x00}), // pipelined write of no bytes
      RequestFrame({0xB3, 0x01, 0xFF, 0x00, 0x01}), // pipelined write beyond 0xFFFF
      RequestFrame(StreamRequest(0x1000, 0x10FF, 0)),   // no bytes per frame
      RequestFrame(StreamRequest(0x1000, 0x10FF, 129)), // more than a frame holds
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

// The erase with notice: the notice comes while the chip is still erasing, then the reply of
// the classic erase; a chip erase that fails reports the erase limit as the classic one does.
TEST_P(FastCommands, EraseWithNoticeGivesNoticeBeforeTheEraseEndsThenTheClassicReply) {
  sim::EcuOptions o = Options(GetParam());
  o.eraseTimeMs = 3000;
  BootSession s(o);
  const Bytes before = RandomBytes(65536, 13);
  s.Ecu().LoadFlash(before);
  s.Boot();
  s.Send(RequestFrame({0xB4}));
  EXPECT_EQ(s.ReadReplyFrame(milliseconds(2000)), ReplyFrame({0xB4, 0}));
  EXPECT_EQ(s.Ecu().Flash()[0x1234], before[0x1234]);  // still erasing
  EXPECT_EQ(s.ReadReplyFrame(milliseconds(10000)), ReplyFrame({0x91, 1, 0, 0, 0}));
  EXPECT_EQ(s.Ecu().ChipErases(), 1u);
  const Bytes chip = s.Ecu().Flash();
  EXPECT_TRUE(std::all_of(chip.begin(), chip.end(), [](uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(s.Silent());

  sim::EcuOptions failing = Options(GetParam());
  failing.failErase = true;
  BootSession f(failing);
  f.Boot();
  ASSERT_EQ(f.Command({0x90, 0x34, 0x02, 5}), Bytes({0x90, 0x34, 0x02, 5}));
  f.Send(RequestFrame({0xB4}));
  EXPECT_EQ(f.ReadReplyFrame(milliseconds(2000)), ReplyFrame({0xB4, 0}));
  EXPECT_EQ(f.ReadReplyFrame(milliseconds(60000)), ReplyFrame({0x91, 0x34, 0x02, 0, 0}));
}

// The whole range comes as frames of n bytes (the last one shorter), each with its address, and
// afterwards the boot program listens again.
TEST_P(FastCommands, StreamReadSendsTheRangeInConsecutiveFrames) {
  BootSession s(Options(GetParam()));
  const Bytes visible = RandomBytes(65536, 11);
  s.Ecu().LoadFlash(visible);
  s.Boot();
  struct Case {
    uint16_t first, last;
    uint8_t perFrame;
  };
  const Case cases[] = {
      {0xDFF0, 0xE0A0, 64},  // across the bank window: 64, 64, 49
      {0x1000, 0x10FF, 64},  // four whole frames
      {0x4000, 0x40FF, 128}, // two frames of the largest size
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
      Append(body, visible.data() + address, count);
      ASSERT_EQ(s.ReadCrcFrame(milliseconds(1000)), CrcReplyFrame(body)) << address;
      address += count;
    }
    EXPECT_TRUE(s.Silent());
    EXPECT_EQ(s.Command(CrcRequest(c.first, c.last)), CrcReply(visible, c.first, c.last));
  }
}

Bytes PipeReply(uint8_t status, uint16_t address, uint8_t value = 0) {
  return {0xB3, status, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8), value};
}

// The bytes of a pipelined batch: the request, then frames of 32 (the data-frame header is the
// address and the data, the frame ends with two check bytes).
Bytes Batch(uint16_t first, const Bytes& data) {
  return PipelineBatch("F", first, data.data(), static_cast<uint32_t>(data.size()));
}

// Offsets in Batch(): the request frame is 8 bytes, each whole frame 36.
constexpr size_t kRequestBytes = 8;
constexpr size_t kFrameBytes = 36;

TEST_P(FastCommands, PipelinedWriteProgramsTheBatchAndRepliesOnce) {
  BootSession s(Options(GetParam()));
  const Bytes erased(65536, 0xFF);
  s.Ecu().LoadFlash(erased);
  s.Boot();
  Bytes visible = erased;
  // 300 bytes: nine frames of 32 and one of 12; then a second batch right behind the first.
  const Bytes data = RandomBytes(300, 21);
  s.Send(Batch(0x1FF0, data));
  EXPECT_EQ(s.ReadCrcFrame(milliseconds(1000)), CrcReplyFrame(PipeReply(1, 0x211C)));
  std::copy(data.begin(), data.end(), visible.begin() + 0x1FF0);
  const Bytes more = RandomBytes(5, 22);
  s.Send(Batch(0x211C, more));
  EXPECT_EQ(s.ReadCrcFrame(milliseconds(1000)), CrcReplyFrame(PipeReply(1, 0x2121)));
  EXPECT_TRUE(s.Silent(milliseconds(100)));
  std::copy(more.begin(), more.end(), visible.begin() + 0x211C);
  EXPECT_EQ(s.Command(CrcRequest(0x1F00, 0x21FF)), CrcReply(visible, 0x1F00, 0x21FF));
}

// A frame with a bad check byte, a frame that never came, and a batch cut short: the frames
// before are programmed, nothing from the bad one on, and the reply names where to resume.
TEST_P(FastCommands, PipelinedWriteStopsAtABadOrMissingFrameAndSaysWhereToResume) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
  };
  const Case cases[] = {
      {"check byte of frame 3", [](Bytes& b) { b[kRequestBytes + 3 * kFrameBytes + 35] ^= 0x01; }},
      {"data bit of frame 3",
       [](Bytes& b) { b[kRequestBytes + 3 * kFrameBytes + 10] ^= 0x40; }},
      {"frame 3 lost",
       [](Bytes& b) {
         const auto at = b.begin() + kRequestBytes + 3 * kFrameBytes;
         b.erase(at, at + kFrameBytes);
       }},
      {"one byte of frame 3 lost",
       [](Bytes& b) { b.erase(b.begin() + kRequestBytes + 3 * kFrameBytes + 7); }},
      {"batch cut in frame 3", [](Bytes& b) { b.resize(kRequestBytes + 3 * kFrameBytes + 20); }},
      // Bit 7 cleared in one byte and set in another two bytes on: the frame's sums are the
      // same modulo 256, not modulo 255.
      {"two opposite flips of bit 7 in frame 3",
       [](Bytes& b) {
         const size_t data = kRequestBytes + 3 * kFrameBytes + 2;
         for (size_t i = data; i + 2 < data + 32; ++i) {
           if ((b[i] & 0x80) && !(b[i + 2] & 0x80)) {
             b[i] ^= 0x80;
             b[i + 2] ^= 0x80;
             return;
           }
         }
         ADD_FAILURE() << "no pair of bytes to flip in frame 3";
       }},
      // A line held low for a byte's time: the data byte 10 of frame 3, 0xFF, comes as 0x00.
      {"0xFF sent as 0x00 in frame 3",
       [](Bytes& b) {
         uint8_t& byte = b[kRequestBytes + 3 * kFrameBytes + 2 + 10];
         EXPECT_EQ(byte, 0xFF);
         byte = 0x00;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BootSession s(Options(GetParam()));
    const Bytes erased(65536, 0xFF);
    s.Ecu().LoadFlash(erased);
    s.Boot();
    Bytes data = RandomBytes(8 * 32, 23);
    data[3 * 32 + 10] = 0xFF;
    Bytes batch = Batch(0x3000, data);
    c.damage(batch);
    s.Send(batch);
    EXPECT_EQ(s.ReadCrcFrame(milliseconds(1000)), CrcReplyFrame(PipeReply(2, 0x3000 + 3 * 32)));
    Bytes visible = erased;
    std::copy(data.begin(), data.begin() + 3 * 32, visible.begin() + 0x3000);
    EXPECT_EQ(s.Command(CrcRequest(0x3000, 0x30FF)), CrcReply(visible, 0x3000, 0x30FF));
    // Sent again from there, the rest programs.
    s.Send(Batch(0x3000 + 3 * 32, Bytes(data.begin() + 3 * 32, data.end())));
    EXPECT_EQ(s.ReadCrcFrame(milliseconds(1000)), CrcReplyFrame(PipeReply(1, 0x3100)));
    std::copy(data.begin(), data.end(), visible.begin() + 0x3000);
    EXPECT_EQ(s.Command(CrcRequest(0x3000, 0x30FF)), CrcReply(visible, 0x3000, 0x30FF));
  }
}

TEST_P(FastCommands, PipelinedWriteReportsAStuckBitWithItsAddress) {
  sim::EcuOptions o = Options(GetParam());
  o.failProgramAt = 0x4047;
  o.failProgramMask = 0x04;
  BootSession s(o);
  s.Ecu().LoadFlash(Bytes(65536, 0xFF));
  s.Boot();
  const Bytes data(128, 0x00);
  s.Send(Batch(0x4000, data));
  EXPECT_EQ(s.ReadCrcFrame(milliseconds(1000)), CrcReplyFrame(PipeReply(0, 0x4047, 0x04)));
}

}  // namespace
}  // namespace ecu::test
