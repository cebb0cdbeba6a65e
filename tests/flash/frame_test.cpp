// The frame layer: requests byte for byte, and the order of the reply checks.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>

#include "flash/flash_fixture.h"

namespace ecu {
namespace {

using test::Bytes;
using test::FlashTest;
using test::ReplyFrame;

class FrameTest : public FlashTest {};

TEST_F(FrameTest, WorkedFramesByteForByte) {
  struct Case {
    const char* name;
    std::function<Status(TFlashPro&)> run;
    Bytes request;
    Bytes reply;
  };
  const Case cases[] = {
      {"Finish", [](TFlashPro& f) { return f.Finish(); }, {0x46, 0x56, 0x9A, 0xCA}, {}},
      {"FlashReset", [](TFlashPro& f) { return f.FlashReset(); }, {0x46, 0x56, 0x94, 0xD0}, {}},
      {"SetLimits", [](TFlashPro& f) { return f.SetLimits(20, 20); },
       {0x46, 0x59, 0x90, 0x14, 0x00, 0x14, 0xA9},
       {0x50, 0x59, 0x90, 0x14, 0x00, 0x14, 0x9F}},
      {"EraseFlash", [](TFlashPro& f) { return f.EraseFlash(); }, {0x46, 0x56, 0x91, 0xD3},
       ReplyFrame({0x91, 0x01, 0x00, 0x00, 0x00})},
      {"WriteFlash with page 5",
       [](TFlashPro& f) {
         const uint8_t data[] = {0xAA, 0xBB};
         return f.WriteBlock(MemorySpace::Flash, 0x51234, data, 2);
       },
       {0x46, 0x5C, 0x92, 0x05, 0x34, 0x12, 0x02, 0xAA, 0xBB, 0x1A},
       {0x50, 0x57, 0x92, 0x01, 0xC6}},
      {"WriteEeprom carries no page",
       [](TFlashPro& f) {
         const uint8_t data[] = {0xAB};
         return f.WriteBlock(MemorySpace::Eeprom, 0x50312, data, 1);
       },
       {0x46, 0x5A, 0x97, 0x12, 0x03, 0x01, 0xAB, 0x08}, ReplyFrame({0x97, 0x01})},
      {"ReadCode carries no page",
       [](TFlashPro& f) {
         uint8_t buffer[2] = {};
         return f.ReadBlock(MemorySpace::Code, 0x5BEEF, buffer, 2);
       },
       {0x46, 0x59, 0x9F, 0xEF, 0xBE, 0x02, 0x13}, ReplyFrame({0x9F, 0x01, 0x02})},
  };
  // The fake line answers within the write itself: no thread whose scheduling could let a
  // request arrive after its case has been checked.
  auto line = UseFakeFlashLine();
  ASSERT_EQ(OpenFlash(), StatusOk);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(line->mutex);
      line->tx.clear();
    }
    AnswerWith(c.reply);
    EXPECT_EQ(c.run(flash), StatusOk);
    std::lock_guard<std::mutex> lock(line->mutex);
    EXPECT_EQ(line->tx, c.request);
  }
}

TEST_F(FrameTest, ReadBlockSendsTheWorkedRequestAndNeedsLength0x66) {
  ASSERT_EQ(OpenFlash(), StatusOk);
  Bytes body = {0x93};
  for (uint8_t i = 0; i < 16; ++i) body.push_back(static_cast<uint8_t>(0xC0 + i));
  const Bytes reply = ReplyFrame(body);
  ASSERT_EQ(reply[1], 0x66);
  AnswerWith(reply);
  uint8_t buffer[16] = {};
  EXPECT_EQ(flash.ReadBlock(MemorySpace::Flash, 0x1234, buffer, 16), StatusOk);
  EXPECT_EQ(peer.Received(), (Bytes{0x46, 0x5A, 0x93, 0x00, 0x34, 0x12, 0x10, 0x77}));
  EXPECT_EQ(Bytes(buffer, buffer + 16), Bytes(body.begin() + 1, body.end()));
}

// Every request frame goes out in one write (and its echo is read back as one block).
TEST_F(FrameTest, EveryRequestGoesOutInOneWrite) {
  auto line = UseFakeFlashLine();
  Answer([](const Bytes& body) -> Bytes {
    switch (body[0]) {
      case 0x91: return ReplyFrame({0x91, 0x01, 0x00, 0x00, 0x00});
      case 0x92: return ReplyFrame({0x92, 0x01});
      case 0x90: return ReplyFrame({0x90, body[1], body[2], body[3]});
      case 0x93: return ReplyFrame(Bytes(17, 0x93));
      default: return {};
    }
  });
  ASSERT_EQ(OpenFlash(), StatusOk);
  struct Case {
    const char* name;
    std::function<Status(TFlashPro&)> run;
    std::vector<std::string> writes;
  };
  const uint8_t data[16] = {};
  const Case cases[] = {
      {"EraseFlash", [](TFlashPro& f) { return f.EraseFlash(); }, {"write 4"}},
      {"WriteBlock", [&](TFlashPro& f) { return f.WriteBlock(MemorySpace::Flash, 0, data, 16); }, {"write 24"}},
      {"SetLimits", [](TFlashPro& f) { return f.SetLimits(20, 20); }, {"write 7"}},
      {"ReadBlock", [&](TFlashPro& f) { uint8_t b[16]; return f.ReadBlock(MemorySpace::Flash, 0, b, 16); },
       {"write 8"}},
      {"Finish", [](TFlashPro& f) { return f.Finish(); }, {"write 4"}},
      // The line-rate request: its frame, then its timing bytes at once in the same write.
      {"Frame and bytes behind it",
       [](TFlashPro& f) {
         const TFlashPro::Exchange exchange(f);
         const uint8_t body[] = {0xB5, 0x02};
         const Bytes timing(18, 0x55);
         return f.SendRequest(body, 2, 300, timing.data(), timing.size());
       },
       {"write 23"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    line->calls.clear();
    {
      std::lock_guard<std::mutex> lock(line->mutex);
      line->tx.clear();
    }
    EXPECT_EQ(c.run(flash), StatusOk);
    std::vector<std::string> writes;
    for (const std::string& call : line->Calls()) {
      if (call.rfind("write", 0) == 0) writes.push_back(call);
    }
    EXPECT_EQ(writes, c.writes);
  }
  std::lock_guard<std::mutex> lock(line->mutex);
  EXPECT_EQ(line->tx, test::Concat({test::RequestFrame({0xB5, 0x02}), Bytes(18, 0x55)}));
}

// Each reply is checked in order: prefix, length byte, expected length (nothing more read),
// sum, command code. BytesReceived shows how far the reply was read.
TEST_F(FrameTest, ReplyChecksComeInOrderAndStopReading) {
  struct Case {
    const char* name;
    Bytes reply;
    Status status;
    uint32_t replyBytesRead;
  };
  const Bytes good = {0x50, 0x59, 0x90, 0x14, 0x00, 0x14, 0x9F};
  const Case cases[] = {
      {"good", good, StatusOk, 7},
      {"prefix 0x51", {0x51, 0x59, 0x90, 0x14, 0x00, 0x14, 0x9E}, StatusBadPrefix, 1},
      {"prefix 0x00", {0x00, 0x59, 0x90, 0x14, 0x00, 0x14, 0xEE}, StatusBadPrefix, 1},
      {"length 0x54", {0x50, 0x54, 0x90, 0x14, 0x00, 0x14, 0xA4}, StatusBadLength, 2},
      {"length 0x55 (M = 0)", {0x50, 0x55, 0x5B}, StatusBadLength, 2},
      {"M = 5, not 4", ReplyFrame({0x90, 0x14, 0x00, 0x14, 0x00}), StatusBadLength, 2},
      {"bad sum", test::BadSumReplyFrame({0x90, 0x14, 0x00, 0x14}), StatusChecksumError, 7},
      {"bad sum and wrong code", test::BadSumReplyFrame({0x91, 0x14, 0x00, 0x14}),
       StatusChecksumError, 7},
      {"wrong code", ReplyFrame({0x91, 0x14, 0x00, 0x14}), StatusUnexpectedReply, 7},
  };
  flash.SetTimeout(100);
  ASSERT_EQ(OpenFlash(), StatusOk);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerWith(c.reply);
    const uint32_t before = flash.BytesReceived;
    EXPECT_EQ(flash.SetLimits(20, 20), c.status);
    EXPECT_EQ(flash.BytesReceived - before, 7 + c.replyBytesRead);  // 7 echoes first
    Drain();
  }
}

// The one reply reader: any length it is told to accept, the sum or the CRC, and a body that
// holds the command's code.
TEST_F(FrameTest, ReadReplyChecksFrameLengthCheckAndCode) {
  flash.SetTimeout(100);
  ASSERT_EQ(OpenFlash(), StatusOk);
  TFlashPro::Reply reply;
  const Bytes good = ReplyFrame({0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  peer.Send(good);
  ASSERT_EQ(flash.ReadReply(0x42, ReplyLengths::Any(), ReplyCheck::Sum, 100, reply), StatusOk);
  EXPECT_EQ(reply.size, 10);
  EXPECT_EQ(Bytes(reply.body, reply.body + 10), Bytes(good.begin() + 2, good.end() - 1));
  peer.Send(test::CrcReplyFrame({0x42, 7}));
  ASSERT_EQ(flash.ReadReply(0x42, ReplyLengths::Is(2), ReplyCheck::Crc, 100, reply), StatusOk);
  EXPECT_EQ(reply.size, 2);
  EXPECT_EQ(reply.body[1], 7);

  struct Case {
    const char* name;
    Bytes frame;
    ReplyLengths lengths;
    ReplyCheck check;
    Status status;
  };
  const Case cases[] = {
      {"empty body", {0x50, 0x55, 0x5B}, ReplyLengths::Any(), ReplyCheck::Sum, StatusBadLength},
      {"length byte below 0x55", {0x50, 0x54}, ReplyLengths::Any(), ReplyCheck::Sum,
       StatusBadLength},
      {"length not accepted", ReplyFrame({0x42, 1}), ReplyLengths::Either(1, 3), ReplyCheck::Sum,
       StatusBadLength},
      {"bad sum", test::BadSumReplyFrame({0x42}), ReplyLengths::Any(), ReplyCheck::Sum,
       StatusChecksumError},
      {"a sum where a CRC belongs", ReplyFrame({0x42, 1}), ReplyLengths::Is(2), ReplyCheck::Crc,
       StatusTimeout},
      {"wrong code", ReplyFrame({0x43, 1}), ReplyLengths::Is(2), ReplyCheck::Sum,
       StatusUnexpectedReply},
      {"wrong prefix", test::Frame(0x51, {0x42, 1}), ReplyLengths::Is(2), ReplyCheck::Sum,
       StatusBadPrefix},
      {"nothing", {}, ReplyLengths::Any(), ReplyCheck::Sum, StatusTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reply.size = 0xEE;
    peer.Send(c.frame);
    EXPECT_EQ(flash.ReadReply(0x42, c.lengths, c.check, 100, reply), c.status);
    EXPECT_EQ(reply.size, 0xEE);  // written only on success
    Drain();
  }
  Bytes badCrc = test::CrcReplyFrame({0x42, 7});
  badCrc.back() ^= 1;
  peer.Send(badCrc);
  EXPECT_EQ(flash.ReadReply(0x42, ReplyLengths::Is(2), ReplyCheck::Crc, 100, reply),
            StatusChecksumError);
}

// A reply that lost a byte on the way is not waited for as long as the erase may take: the
// long time-out holds for the reply's first byte only.
TEST_F(FrameTest, ReplyCutShortIsGivenUpWithoutTheEraseWait) {
  ASSERT_EQ(OpenFlash(), StatusOk);
  Bytes cut = ReplyFrame({0x91, 0x01, 0x00, 0x00, 0x00});
  cut.pop_back();
  AnswerWith(cut);
  flash.SetTimeout(120000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(flash.EraseFlash(), StatusTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(flash.Timeout(), 120000u);  // the ambient time-out is not touched
}

}  // namespace
}  // namespace ecu
