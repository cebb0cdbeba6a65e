// Write ECU's erase step (limits, then the chip erase) against a boot program whose requests
// or replies are lost or garbled on the line.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ecu
