// Write ECU's erase step (limits, then the chip erase) against a boot program whose requests
// or replies are lost or garbled on the line.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "flash/fast_commands.h"
#include "flash/flash_fixture.h"
#include "job/job.h"
#include "support/virtual_line.h"

namespace ecu {
namespace {

using test::BadSumReplyFrame;
using test::Bytes;
using test::ClampingSetLimits;
using test::FlashTest;
using test::ReplyFrame;

// The first limits request is not answered clearly; the step sets them again at once and
// erases, rather than waiting out an erase's time-out for a reply that cannot come.
TEST_F(FlashTest, EraseStepSetsTheLimitsAgainWhenTheirFirstAnswerIsMissing) {
  struct Case {
    const char* what;
    Bytes firstAnswer;
  };
  const Bytes limits{0x90, 20, 0, 20};
  UseFakeFlashLine();
  ASSERT_EQ(OpenFlash(), StatusOk);
  for (const Case& c : {Case{"request lost", {}},
                        Case{"reply garbled", BadSumReplyFrame({0x90, 20, 0, 20})},
                        // Two bytes changed so that the sum still holds.
                        Case{"reply changed past its sum", ReplyFrame({0x90, 21, 0, 19})}}) {
    SCOPED_TRACE(c.what);
    const size_t before = device->Requests().size();
    int limitRequests = 0;
    Answer([&](const Bytes& body) -> Bytes {
      if (body[0] == 0x90) return ++limitRequests == 1 ? c.firstAnswer : ClampingSetLimits(body);
      if (body[0] == 0x91) return ReplyFrame({0x91, 3, 0, 0, 0});
      return {};
    });
    JobReporter quiet;
    FlashState state = FlashState::Untouched;
    EXPECT_EQ(EraseForProgramming(flash, quiet, state), StatusOk);
    EXPECT_EQ(state, FlashState::Erased);
    const std::vector<Bytes> requests = device->Requests();
    EXPECT_EQ(std::vector<Bytes>(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end()),
              (std::vector<Bytes>{limits, limits, {0x91}}));
    // The erase, and only the erase, waits as long as a chip erase may take.
    EXPECT_EQ(flash.Timeout(), kEraseTimeoutMs);
  }
}

// Limits that are never answered, or always kept other than sent, leave the chip untouched:
// no erase is sent.
TEST_F(FlashTest, EraseStepSendsNoEraseWhenTheLimitsAreNeverTaken) {
  struct Case {
    const char* what;
    Bytes answer;
    Status status;
  };
  UseFakeFlashLine();
  ASSERT_EQ(OpenFlash(), StatusOk);
  for (const Case& c : {Case{"never answered", {}, StatusTimeout},
                        Case{"always kept other", ReplyFrame({0x90, 0, 0, 20}),
                             StatusEraseLimitMismatch}}) {
    SCOPED_TRACE(c.what);
    const size_t before = device->Requests().size();
    Answer([&](const Bytes&) { return c.answer; });
    JobReporter quiet;
    FlashState state = FlashState::Untouched;
    EXPECT_EQ(EraseForProgramming(flash, quiet, state), c.status);
    EXPECT_EQ(state, FlashState::Untouched);
    const std::vector<Bytes> requests = device->Requests();
    ASSERT_EQ(requests.size() - before, 3u);
    for (size_t i = before; i < requests.size(); ++i) EXPECT_EQ(requests[i][0], 0x90);
  }
}

// With the erase with notice, a request that brings back nothing but its echo has not begun an
// erase and goes again at once; a notice that comes garbled still says the erase has begun, so
// its reply is waited for and no second erase is sent. None of them waits an erase's time-out.
TEST_F(FlashTest, EraseWithNoticeSendsAgainOnlyWhatDidNotBegin) {
  struct Case {
    const char* what;
    std::vector<Bytes> answers;  // to the successive 0xB4 requests
    Status status;
    size_t eraseRequests;
  };
  const Bytes erased = ReplyFrame({0x91, 1, 0, 0, 0});
  const Bytes notice = ReplyFrame({0xB4, 0});
  auto then = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"first request lost", {{}, then(ReplyFrame({0xB4, 0}), erased)}, StatusOk, 2},
      {"notice garbled", {then(BadSumReplyFrame({0xB4, 0}), erased)}, StatusOk, 1},
      {"notice lost its first byte",
       {then(Bytes(notice.begin() + 1, notice.end()), erased)},
       StatusOk, 1},
      {"erase fails", {then(ReplyFrame({0xB4, 0}), ReplyFrame({0x91, 20, 0, 0, 0}))},
       StatusEraseFailed, 1},
  };
  UseFakeFlashLine();
  ASSERT_EQ(OpenFlash(), StatusOk);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = device->Requests().size();
    size_t erases = 0;
    Answer([&](const Bytes& body) -> Bytes {
      if (body[0] == 0x90) return ClampingSetLimits(body);
      if (body[0] == 0xB4) return erases < c.answers.size() ? c.answers[erases++] : Bytes{};
      return {};
    });
    JobReporter quiet;
    FlashState state = FlashState::Untouched;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(EraseForProgramming(flash, quiet, state, true), c.status);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(kEraseTimeoutMs / 10));
    size_t eraseRequests = 0;
    const std::vector<Bytes> requests = device->Requests();
    for (size_t i = before; i < requests.size(); ++i) {
      EXPECT_NE(requests[i][0], 0x91);  // the classic erase is not used
      eraseRequests += requests[i][0] == 0xB4;
    }
    EXPECT_EQ(eraseRequests, c.eraseRequests);
    Drain();
  }
}

// The erase step with notice against a boot program whose erase takes as long as a real chip's,
// on a line whose time is simulated: the test sees how long the host waited without waiting.
class EraseOnTimedLine : public ::testing::Test {
 protected:
  enum class Reply { Good, BadSum, LostByte, None };
  // What the boot program does with one erase request (the last one repeats): whether its
  // notice reaches the host, how long the erase takes, how its reply reaches the host.
  struct Erase {
    bool notice;
    uint32_t ms;
    Reply reply;
  };

  EraseOnTimedLine() {
    line->onByte = [this](test::VirtualLine& l, uint8_t byte, test::VirtualLine::Time at) {
      // The boot program does not listen while it erases.
      if (at < busyUntil) return;
      const std::optional<test::Bytes> body = parser.Feed(byte);
      if (!body) return;
      if ((*body)[0] == 0x90) {
        l.Arrive(at, test::ClampingSetLimits(*body));
        return;
      }
      if ((*body)[0] != 0xB4) return;
      const Erase& e = script[std::min(erases++, script.size() - 1)];
      if (e.notice) l.Arrive(at, test::ReplyFrame({0xB4, 0}));
      busyUntil = at + std::chrono::milliseconds(e.ms);
      test::Bytes reply = test::ReplyFrame({0x91, 3, 0, 0, 0});
      if (e.reply == Reply::BadSum) reply = test::BadSumReplyFrame({0x91, 3, 0, 0, 0});
      if (e.reply == Reply::LostByte) reply.erase(reply.begin() + 3);
      if (e.reply != Reply::None) l.Arrive(busyUntil, reply);
    };
  }

  Status Open() {
    link.echo = true;
    const Status s = flash.Open("timed line", 38400, Parity::None, StopBits::Two, 8);
    flash.StopDtrSwitching();  // no DTR hold: the line's clock alone measures the step
    return s;
  }

  std::shared_ptr<test::VirtualLine> line = std::make_shared<test::VirtualLine>();
  Link link{[this] { return std::make_unique<test::VirtualSerialDevice>(line); }};
  TFlashPro flash{link};
  test::RequestParser parser;
  std::vector<Erase> script;
  size_t erases = 0;
  test::VirtualLine::Time busyUntil{};
};

// A garbled reply is given up a second after its first byte and the erase is sent again; a lost
// notice does not end the step while an erase may still run; silence ends it only once an erase
// would have ended. Every path stays within the step's documented bound.
TEST_F(EraseOnTimedLine, EveryPathEndsAsSoonAsItsOutcomeIsKnownAndWithinTheBound) {
  using std::chrono::seconds;
  struct Case {
    const char* what;
    std::vector<Erase> script;
    Status status;
    size_t erasesBegun;                  // requests the boot program took
    seconds atLeast, atMost;             // the step's length on the line's clock
  };
  const uint32_t erase = 20000;
  const Case cases[] = {
      {"reply garbled, then good", {{true, erase, Reply::BadSum}, {true, erase, Reply::Good}},
       StatusOk, 2, seconds(40), seconds(45)},
      {"reply lost a byte, then good", {{true, erase, Reply::LostByte}, {true, erase, Reply::Good}},
       StatusOk, 2, seconds(40), seconds(45)},
      {"every reply garbled", {{true, erase, Reply::BadSum}}, StatusChecksumError, 3, seconds(60),
       seconds(70)},
      {"notice lost, erase of 100 s", {{false, 100000, Reply::Good}}, StatusOk, 1, seconds(100),
       seconds(101)},
      {"notice lost, erase longer than the ten resends", {{false, 8000, Reply::Good}}, StatusOk, 1,
       seconds(8), seconds(9)},
      {"notice lost and reply garbled, then good",
       {{false, erase, Reply::BadSum}, {true, erase, Reply::Good}}, StatusOk, 2, seconds(40),
       seconds(45)},
      {"notice and reply lost, then silence", {{false, erase, Reply::None}}, StatusTimeout, 1,
       seconds(kEraseTimeoutMs / 1000), seconds(kEraseTimeoutMs / 1000 + 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script = c.script;
    erases = 0;
    busyUntil = line->now;
    ASSERT_EQ(Open(), StatusOk);
    JobReporter quiet;
    FlashState state = FlashState::Untouched;
    const auto start = line->now;
    EXPECT_EQ(EraseForProgramming(flash, quiet, state, true), c.status);
    const auto took = line->now - start;
    EXPECT_EQ(erases, c.erasesBegun);
    EXPECT_GE(took, c.atLeast);
    EXPECT_LE(took, c.atMost);
    EXPECT_LE(took, std::chrono::milliseconds(EraseStepBoundMs(38400)));
    // Let whatever is still on its way arrive before the next case.
    line->now += std::chrono::minutes(10);
    line->rx.clear();
  }
}

}  // namespace
}  // namespace ecu
