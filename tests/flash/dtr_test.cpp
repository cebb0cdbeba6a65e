// The DTR hold, observed on the fake line: raised before a command on a released line, held
// while commands follow one another, dropped by the release timer once the line is idle, and
// never dropped while an exchange runs.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "flash/flash_fixture.h"

namespace ecu {
namespace {

using test::Bytes;
using test::CountCalls;
using test::FakeLine;
using test::FlashTest;
using test::ReplyFrame;

class DtrTest : public FlashTest {
 protected:
  void SetUp() override {
    FlashTest::SetUp();
    line = UseFakeFlashLine();
    Answer(test::ClampingSetLimits);
  }

  // The hold time is the protocol's time-out + DtrHoldExtra.
  void SetHold(uint32_t linkTimeout, uint16_t extra) {
    flash.SetTimeout(linkTimeout);
    flash.DtrHoldExtra = extra;
  }

  // Bounded wait for the release timer to drop DTR; false if it never did.
  bool WaitForDrop() {
    for (int i = 0; i < 400; ++i) {
      {
        std::lock_guard<std::mutex> lock(line->mutex);
        if (!line->dtr) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::shared_ptr<FakeLine> line;
};

TEST_F(DtrTest, CommandsWithinTheHoldRaiseAndPurgeOnce) {
  ASSERT_EQ(OpenFlash(), StatusOk);
  line->calls.clear();
  ASSERT_EQ(flash.SetLimits(20, 20), StatusOk);
  ASSERT_EQ(flash.Finish(), StatusOk);
  ASSERT_EQ(flash.SetLimits(20, 20), StatusOk);
  std::vector<std::string> calls;  // the time-outs a transfer applies do not matter here
  for (const std::string& call : line->Calls()) {
    if (call.rfind("timeouts", 0) != 0) calls.push_back(call);
  }
  EXPECT_EQ(CountCalls(calls, "escape 5"), 1);
  EXPECT_EQ(CountCalls(calls, "escape 6"), 0);
  EXPECT_EQ(CountCalls(calls, "purge"), 1);
  // DTR goes up, pending input is discarded, and only then does the request go out.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "escape 5");
  EXPECT_EQ(calls[1], "purge 8");
  EXPECT_EQ(calls[2], "write 7");
  EXPECT_NE(flash.ReleaseTimerId(), 0u);
  EXPECT_TRUE(line->dtr);
}

TEST_F(DtrTest, IdleLineIsReleasedAndRaisedAgain) {
  ASSERT_EQ(OpenFlash(), StatusOk);
  SetHold(10, 10);
  line->calls.clear();
  ASSERT_EQ(flash.SetLimits(20, 20), StatusOk);
  ASSERT_TRUE(WaitForDrop());
  EXPECT_EQ(flash.ReleaseTimerId(), 0u);
  ASSERT_EQ(flash.SetLimits(20, 20), StatusOk);
  const auto calls = line->Calls();
  EXPECT_EQ(CountCalls(calls, "escape 5"), 2);
  EXPECT_EQ(CountCalls(calls, "escape 6"), 1);
  EXPECT_EQ(CountCalls(calls, "purge"), 2);
  EXPECT_TRUE(line->dtr);
}

TEST_F(DtrTest, HoldTimeZeroSwitchesDtrHandlingOffUntilTheNextOpen) {
  ASSERT_EQ(OpenFlash(), StatusOk);
  SetHold(0, 0);
  line->calls.clear();
  // The line was released: this command still raises DTR, but arms no timer.
  ASSERT_EQ(flash.Finish(), StatusOk);
  EXPECT_FALSE(flash.DtrSwitching());
  EXPECT_EQ(flash.ReleaseTimerId(), 0u);
  SetHold(10, 10);
  ASSERT_EQ(flash.Finish(), StatusOk);
  ASSERT_EQ(flash.SetLimits(20, 20), StatusOk);
  EXPECT_EQ(flash.ReleaseTimerId(), 0u);
  auto calls = line->Calls();
  EXPECT_EQ(CountCalls(calls, "escape"), 1);
  EXPECT_EQ(CountCalls(calls, "purge"), 1);
  EXPECT_TRUE(line->dtr);  // left as it is

  // A failed Open switches it back on all the same; a good one keeps the DTR level.
  EXPECT_EQ(flash.Open(Port(0), 38400, Parity::None, StopBits::Two, 8), StatusPortError);
  EXPECT_TRUE(flash.DtrSwitching());
  flash.StopDtrSwitching();
  ASSERT_EQ(OpenFlash(), StatusOk);
  EXPECT_TRUE(flash.DtrSwitching());
  EXPECT_TRUE(line->dtr);
  line->calls.clear();
  ASSERT_EQ(flash.Finish(), StatusOk);
  calls = line->Calls();
  EXPECT_EQ(CountCalls(calls, "escape 5"), 1);
  EXPECT_NE(flash.ReleaseTimerId(), 0u);
}

// The hold time is (time-out + DtrHoldExtra) mod 65536; only a hold time of 0 switches off.
TEST_F(DtrTest, HoldTimeIsTheTimeOutPlusTheExtra) {
  struct Case {
    uint32_t linkTimeout;
    uint16_t extra;
    bool switching;
  };
  for (const Case& c : {Case{0, 10, true}, Case{10, 0, true}, Case{64536, 1000, false},
                        Case{64537, 1000, true}}) {
    SCOPED_TRACE(c.linkTimeout);
    ASSERT_EQ(OpenFlash(), StatusOk);
    SetHold(c.linkTimeout, c.extra);
    ASSERT_EQ(flash.Finish(), StatusOk);
    EXPECT_EQ(flash.DtrSwitching(), c.switching);
    EXPECT_EQ(flash.ReleaseTimerId() != 0, c.switching);
    flash.ReleaseDtr();
  }
}

// A retry re-opens the port, which switches DTR handling back on for the next attempt.
TEST_F(DtrTest, ReopenBetweenAttemptsSwitchesDtrHandlingOn) {
  ASSERT_EQ(OpenFlash(), StatusOk);
  SetHold(0, 0);
  link.transferAttempts = 2;
  uint8_t buffer[4] = {};
  EXPECT_EQ(flash.ReadMemory(MemorySpace::Flash, 0, buffer, 4), StatusTimeout);
  EXPECT_FALSE(flash.DtrSwitching());  // the second attempt had a hold time of 0 again
  SetHold(100, 1000);
  EXPECT_EQ(flash.ReadMemory(MemorySpace::Flash, 0, buffer, 4), StatusTimeout);
  EXPECT_TRUE(flash.DtrSwitching());
  EXPECT_NE(flash.ReleaseTimerId(), 0u);
}

TEST_F(DtrTest, DestructionDropsDtrAndCancelsTheTimer) {
  {
    TFlashPro other(link);
    link.echo = true;
    ASSERT_EQ(other.Open(Port(1), 38400, Parity::None, StopBits::Two, 8), StatusOk);
    other.SetTimeout(10);
    other.DtrHoldExtra = 10;
    ASSERT_EQ(other.Finish(), StatusOk);
    EXPECT_TRUE(line->dtr);
    EXPECT_NE(other.ReleaseTimerId(), 0u);
  }
  EXPECT_FALSE(line->dtr);
  // The cancelled timer never touches the line again.
  const size_t calls = line->Calls().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(line->Calls().size(), calls);
  EXPECT_TRUE(link.IsOpen());  // the port belongs to the link
  link.Close();
  // Without a port a command still waits on the released line and then fails at its first send.
  EXPECT_EQ(flash.Finish(), StatusPortError);
  EXPECT_EQ(line->tx.size(), 4u);
}

// The link's port is closed while a release is pending: the timer still expires, and finds no
// port to touch.
TEST_F(DtrTest, ReleaseAfterThePortIsGoneTouchesNothing) {
  ASSERT_EQ(OpenFlash(), StatusOk);
  SetHold(10, 10);
  ASSERT_EQ(flash.Finish(), StatusOk);
  ASSERT_NE(flash.ReleaseTimerId(), 0u);
  link.Close();
  ASSERT_FALSE(link.IsOpen());
  for (int i = 0; i < 400 && flash.ReleaseTimerId() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(flash.ReleaseTimerId(), 0u);
  EXPECT_EQ(CountCalls(line->Calls(), "escape 6"), 0);
}

TEST_F(DtrTest, FailedPurgeEndsTheCommandWithPortError) {
  ASSERT_EQ(OpenFlash(), StatusOk);
  line->failPurge = true;
  line->calls.clear();
  EXPECT_EQ(flash.SetLimits(20, 20), StatusPortError);
  EXPECT_EQ(CountCalls(line->Calls(), "write"), 0);
}

// Exchanges that last longer than the hold time: the timer expires in the middle of each, yet
// DTR is up at every read and write of the line and drops only once the line is idle.
TEST_F(DtrTest, NeverDropsInsideAnExchange) {
  // Slow the device down so that every exchange outlasts the 2 ms hold.
  line->onWrite = [dev = device](FakeLine& l, const uint8_t* data, size_t count) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (size_t i = 0; i < count; ++i) {
      const Bytes reply = dev->Feed(data[i]);
      l.rx.insert(l.rx.end(), reply.begin(), reply.end());
    }
  };
  ASSERT_EQ(OpenFlash(), StatusOk);
  SetHold(1, 1);
  line->calls.clear();
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(flash.SetLimits(20, 20), StatusOk);
    if (i % 5 == 4) {
      ASSERT_TRUE(WaitForDrop());  // released between commands
    }
  }
  ASSERT_TRUE(WaitForDrop());

  bool dtr = false;
  int transfersWithDtrDown = 0;
  for (const std::string& call : line->Calls()) {
    if (call == "escape 5") dtr = true;
    if (call == "escape 6") dtr = false;
    if (!dtr && (call.rfind("write", 0) == 0 || call.rfind("read", 0) == 0)) {
      ++transfersWithDtrDown;
    }
  }
  EXPECT_EQ(transfersWithDtrDown, 0);
  EXPECT_GE(CountCalls(line->Calls(), "escape 6"), 4);
}

}  // namespace
}  // namespace ecu
