// Bytes of an earlier exchange that arrive late must never be taken for the answer to a later
// request: a block the device never programmed must not be reported as written.
#include <gtest/gtest.h>

#include <set>

#include "flash/flash_fixture.h"

namespace ecu {
namespace {

using test::Bytes;
using test::FlashTest;
using test::ReplyFrame;
using test::RequestParser;

// A device behind the echoing adapter that plays one unlucky sequence:
//  request 1: programmed, but its echo and reply are held up on the line and arrive only once
//             the host has given up and sent request 2;
//  request 2: (the retry of request 1) programmed and answered at once;
//  request 3: lost on its way to the device: only the adapter's echo comes back;
//  later requests: programmed and answered at once.
struct LateLine {
  RequestParser parser;
  Bytes current;  // bytes of the request being received
  Bytes held;     // echo and reply of request 1, still on their way
  int requests = 0;
  std::set<uint16_t> programmed;  // addresses of the blocks the device wrote

  void OnWrite(test::FakeLine& line, const uint8_t* data, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      if (current.empty() && requests == 1 && !held.empty()) {
        line.rx.insert(line.rx.end(), held.begin(), held.end());
        held.clear();
      }
      current.push_back(data[i]);
      const auto body = parser.Feed(data[i]);
      if (!body) continue;
      ++requests;
      Bytes echo;
      echo.swap(current);
      Bytes reply;
      if (requests != 3) {
        programmed.insert(static_cast<uint16_t>((*body)[2] | ((*body)[3] << 8)));
        reply = ReplyFrame({(*body)[0], 0x01});
      }
      if (requests == 1) {
        held.insert(held.end(), echo.begin(), echo.end());
        held.insert(held.end(), reply.begin(), reply.end());
      } else {
        line.rx.insert(line.rx.end(), echo.begin(), echo.end());
        line.rx.insert(line.rx.end(), reply.begin(), reply.end());
      }
    }
  }
};

class StaleReplyTest : public FlashTest {};

TEST_F(StaleReplyTest, DroppedWriteIsNeverReportedWrittenAfterALateReply) {
  auto line = UseFakeLine();
  line->echo = false;  // the script below gives the echo, in the order the line delivers it
  auto script = std::make_shared<LateLine>();
  line->onWrite = [script](test::FakeLine& l, const uint8_t* d, size_t n) {
    script->OnWrite(l, d, n);
  };
  link.echo = true;
  ASSERT_EQ(flash.Open(Port(2), 38400, Parity::None, StopBits::Two, 8), StatusOk);
  link.transferAttempts = 3;

  const uint8_t a[16] = {1, 2, 3};
  const uint8_t b[16] = {4, 5, 6};
  ASSERT_EQ(flash.WriteMemory(MemorySpace::Flash, 0x1000, a, 16), StatusOk);
  EXPECT_TRUE(script->programmed.count(0x1000));
  const Status second = flash.WriteMemory(MemorySpace::Flash, 0x1010, b, 16);
  // Either the block was written or the write failed; never a success without the block.
  if (second == StatusOk) {
    EXPECT_TRUE(script->programmed.count(0x1010)) << "success reported for a block never written";
  }
  // With a retry left, the block does get written.
  EXPECT_EQ(second, StatusOk);
}

// The echo is compared byte for byte: an echo of the right length with other bytes fails with
// 33, an incomplete one with 40; a faithful one passes.
TEST_F(StaleReplyTest, EchoMustBeTheBytesSent) {
  struct Case {
    const char* name;
    Bytes echo;
    Status want;
  };
  const Bytes frame = {0x46, 0x56, 0x91, 0xD3};
  for (const Case& c : {Case{"faithful", frame, StatusOk},
                        Case{"one byte differs", {0x46, 0x56, 0x92, 0xD3}, StatusEchoError},
                        Case{"stale reply first", {0x50, 0x57, 0x92, 0x01}, StatusEchoError},
                        Case{"incomplete", {0x46, 0x56}, StatusTimeout}}) {
    SCOPED_TRACE(c.name);
    auto line = UseFakeLine();
    line->onWrite = [echo = c.echo](test::FakeLine& l, const uint8_t*, size_t) {
      l.rx.insert(l.rx.end(), echo.begin(), echo.end());
    };
    link.echo = true;
    ASSERT_EQ(flash.Open(Port(2), 38400, Parity::None, StopBits::Two, 8), StatusOk);
    EXPECT_EQ(flash.SendBlock(frame.data(), 4), c.want);
    link.Close();
  }
}


// The erase, the limits and Finish go once per job: an echo garbled on its way back does not
// end them while the device answers the request; a reply that is not theirs still does.
TEST_F(StaleReplyTest, GarbledEchoOfRequestsSentOnceLeavesTheReplyToDecide) {
  struct Case {
    const char* name;
    Bytes reply;
    Status want;
  };
  for (const Case& c : {Case{"erase done", ReplyFrame({0x91, 0x01, 0x00, 0x00, 0x00}), StatusOk},
                        Case{"a write reply", ReplyFrame({0x92, 0x01}), StatusBadLength},
                        Case{"nothing", {}, StatusTimeout}}) {
    SCOPED_TRACE(c.name);
    auto line = UseFakeLine();
    line->onWrite = [reply = c.reply](test::FakeLine& l, const uint8_t* data, size_t n) {
      Bytes echo(data, data + n);
      echo[1] ^= 0x04;
      l.rx.insert(l.rx.end(), echo.begin(), echo.end());
      l.rx.insert(l.rx.end(), reply.begin(), reply.end());
    };
    link.echo = true;
    ASSERT_EQ(flash.Open(Port(2), 38400, Parity::None, StopBits::Two, 8), StatusOk);
    flash.EraseLimit = 20;
    EXPECT_EQ(flash.EraseFlash(), c.want);
    link.Close();
  }
  auto line = UseFakeLine();
  line->onWrite = [](test::FakeLine& l, const uint8_t* data, size_t n) {
    Bytes echo(data, data + n);
    echo[3] ^= 0x01;
    l.rx.insert(l.rx.end(), echo.begin(), echo.end());
    const Bytes reply = ReplyFrame({0x90, data[3], data[4], data[5]});
    l.rx.insert(l.rx.end(), reply.begin(), reply.end());
  };
  link.echo = true;
  ASSERT_EQ(flash.Open(Port(2), 38400, Parity::None, StopBits::Two, 8), StatusOk);
  EXPECT_EQ(flash.SetLimits(20, 20), StatusOk);
  // Finish has no reply: its garbled echo is no failure of the job that is ending.
  line->onWrite = [](test::FakeLine& l, const uint8_t* data, size_t n) {
    Bytes echo(data, data + n);
    echo[2] ^= 0x01;
    l.rx.insert(l.rx.end(), echo.begin(), echo.end());
  };
  EXPECT_EQ(flash.Finish(), StatusOk);
}

}  // namespace
}  // namespace ecu
