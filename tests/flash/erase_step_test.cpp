// Write ECU's erase step (limits, then the chip erase) against a boot program whose requests
// or replies are lost or garbled on the line.
#include <gtest/gtest.h>

#include <chrono>

#include "flash/fast_commands.h"
#include "flash/flash_fixture.h"
#include "job/job.h"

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
                        Case{"reply garbled", BadSumReplyFrame({0x90, 20, 0, 20})}}) {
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

// A limits request that never gets an answer leaves the chip untouched: no erase is sent.
TEST_F(FlashTest, EraseStepSendsNoEraseWhenTheLimitsAreNeverAnswered) {
  UseFakeFlashLine();
  ASSERT_EQ(OpenFlash(), StatusOk);
  Answer([](const Bytes&) { return Bytes{}; });
  JobReporter quiet;
  FlashState state = FlashState::Untouched;
  EXPECT_EQ(EraseForProgramming(flash, quiet, state), StatusTimeout);
  EXPECT_EQ(state, FlashState::Untouched);
  for (const Bytes& request : device->Requests()) EXPECT_EQ(request[0], 0x90);
  EXPECT_EQ(device->Requests().size(), 3u);
}

// With the erase with notice, a request that brings back nothing but its echo has not begun an
// erase and goes again at once; a notice that comes garbled still says the erase has begun, so
// its reply is waited for and no second erase is sent; a boot program that never gives notice
// ends the step with a time-out after ten sends. None of them waits an erase's time-out.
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
      {"never any notice", {}, StatusTimeout, 10},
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

}  // namespace
}  // namespace ecu
