// Waits of a second or more on a line whose time is simulated: they keep the caller's bound and
// see a stop within a slice, however long the bound.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "link/abort.h"
#include "link/link.h"
#include "link/protocol.h"
#include "support/virtual_line.h"

namespace ecu {
namespace {

using namespace std::chrono_literals;
using test::VirtualLine;
using Time = VirtualLine::Time;
using Ms = std::chrono::milliseconds;

class LongWaitTest : public ::testing::Test {
 protected:
  LongWaitTest() {
    line->echo = false;
    link.SetAbortToken(&abort);
    EXPECT_EQ(link.Open("virtual", 38400, Parity::None, StopBits::Two, 8), StatusOk);
  }
  Ms Since(Time t) const { return std::chrono::duration_cast<Ms>(line->now - t); }
  // The stop is posted at the end of the first read of the port that ends at `at` or later, as
  // a button pressed at `at` is seen by the next look at the token.
  void StopAt(Time at) {
    line->afterRead = [this, at, posted = false](VirtualLine& l) mutable {
      if (!posted && l.now >= at) {
        abort.Post();
        posted = true;
      }
    };
  }

  std::shared_ptr<VirtualLine> line = std::make_shared<VirtualLine>();
  AbortToken abort;
  Link link{[l = line] { return std::make_unique<test::VirtualSerialDevice>(l); }};
};

TEST_F(LongWaitTest, AStopEndsALongWaitWithinHalfASecond) {
  struct Case {
    uint32_t timeoutMs;
    Ms stopAfter;
  };
  for (const Case c : {Case{1000, 1ms}, Case{1000, 999ms}, Case{2500, 1001ms},
                       Case{360000, 10001ms}, Case{360000, 299999ms}}) {
    SCOPED_TRACE(testing::Message() << c.timeoutMs << " ms, stop after " << c.stopAfter.count());
    const Time start = line->now;
    StopAt(start + c.stopAfter);
    uint8_t byte = 0;
    bool aborted = false;
    EXPECT_EQ(link.Read(&byte, 1, c.timeoutMs, aborted), 0u);
    EXPECT_TRUE(aborted);
    EXPECT_GE(Since(start), c.stopAfter);
    EXPECT_LE(Since(start), c.stopAfter + 500ms);
    EXPECT_FALSE(abort.Take());  // the read took the request
  }
  // Through the protocol: the byte read ends with the stop's status.
  TProtocol proto(link);
  proto.SetTimeout(360000);
  const Time start = line->now;
  StopAt(start + 42s);
  uint8_t byte = 0;
  EXPECT_EQ(proto.ReceiveByte(byte), StatusAborted);
  EXPECT_LE(Since(start), 42500ms);
}

TEST_F(LongWaitTest, ALongWaitEndsAtItsBound) {
  for (const uint32_t timeoutMs : {1000u, 1001u, 2500u, 360000u}) {
    for (const uint32_t count : {1u, 9u}) {
      SCOPED_TRACE(testing::Message() << timeoutMs << " ms for " << count << " bytes");
      const Time start = line->now;
      std::vector<uint8_t> buffer(count);
      bool aborted = false;
      EXPECT_EQ(link.Read(buffer.data(), count, timeoutMs, aborted), 0u);
      EXPECT_FALSE(aborted);
      EXPECT_GE(Since(start), Ms(timeoutMs));
      EXPECT_LE(Since(start), Ms(timeoutMs + 1));
    }
  }
}

TEST_F(LongWaitTest, BytesAreGatheredAcrossSlicesUntilTheBound) {
  const Time start = line->now;
  (void)line->Arrive(start + 600ms, std::vector<uint8_t>{1, 2, 3});
  (void)line->Arrive(start + 1700ms, std::vector<uint8_t>{4, 5, 6, 7, 8, 9});
  std::vector<uint8_t> reply(9);
  bool aborted = false;
  EXPECT_EQ(link.Read(reply.data(), 9, 2000, aborted), 9u);
  EXPECT_EQ(reply, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(line->now, start + 1700ms + 5 * line->ByteTime());  // as soon as the last is in

  // A byte that comes after the bound is not waited for.
  const Time next = line->now;
  (void)line->Arrive(next + 1500ms, std::vector<uint8_t>{0x55});
  uint8_t byte = 0;
  EXPECT_EQ(link.Read(&byte, 1, 1499, aborted), 0u);
  EXPECT_EQ(Since(next), 1499ms);
  EXPECT_EQ(link.Read(&byte, 1, 1000, aborted), 1u);
  EXPECT_EQ(byte, 0x55);
}

TEST_F(LongWaitTest, AShortWaitIsOneReadWithThePortsAllowanceAndNoLookAtTheStop) {
  abort.Post();
  const Time start = line->now;
  const uint64_t readsBefore = line->reads;
  uint8_t buffer[2] = {};
  bool aborted = false;
  EXPECT_EQ(link.Read(buffer, 2, 999, aborted), 0u);
  EXPECT_FALSE(aborted);
  EXPECT_EQ(line->reads - readsBefore, 1u);
  EXPECT_EQ(Since(start), 1199ms);  // 999 ms and 100 ms a byte
  EXPECT_TRUE(abort.Take());
}

}  // namespace
}  // namespace ecu
