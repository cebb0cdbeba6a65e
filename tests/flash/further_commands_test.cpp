// The maintenance and query commands and the long-running task with its progress replies.
#include <gtest/gtest.h>

#include <cstring>

#include "flash/flash_fixture.h"

namespace ecu {
namespace {

using test::Bytes;
using test::FlashTest;
using test::ReplyFrame;

class FurtherCommandsTest : public FlashTest {
 protected:
  void SetUp() override {
    FlashTest::SetUp();
    flash.SetTimeout(100);
    ASSERT_EQ(OpenFlash(), StatusOk);
  }

  // Answers every request with these reply frames, one after the other.
  void AnswerWithReplies(const std::vector<Bytes>& bodies) {
    Bytes all;
    for (const Bytes& body : bodies) {
      const Bytes frame = ReplyFrame(body);
      all.insert(all.end(), frame.begin(), frame.end());
    }
    AnswerWith(all);
  }
};

TEST_F(FurtherCommandsTest, OneReplyCommandsEvaluateTheirReply) {
  struct Case {
    const char* name;
    std::function<Status(TFlashPro&)> run;
    Bytes request;  // the body sent
    Bytes reply;    // the body answered
    Status status;
  };
  const Case cases[] = {
      {"Configure accepted", [](TFlashPro& f) { return f.Configure(1, 0x7F); },
       {0x99, 0x01, 0x7F}, {0x99, 0x00}, StatusOk},
      {"Configure refused", [](TFlashPro& f) { return f.Configure(2, 0x00); },
       {0x99, 0x02, 0x00}, {0x99, 0x01}, StatusUnexpectedReply},
      {"SetByte accepted", [](TFlashPro& f) { return f.SetByte(0x42); }, {0xA6, 0x42},
       {0xA6, 0x00}, StatusOk},
      {"SetByte refused", [](TFlashPro& f) { return f.SetByte(0x42); }, {0xA6, 0x42},
       {0xA6, 0x05}, StatusDeviceFailure},
      {"TestFlash passed", [](TFlashPro& f) { uint8_t expected = 0; return f.TestFlash(expected); }, {0x9B}, {0x9B, 0x00},
       StatusOk},
      {"WriteChecksum written", [](TFlashPro& f) { uint8_t chip = 0; return f.WriteChecksum(0x1234, chip); },
       {0x9C, 0x34, 0x12}, {0x9C, 0x00}, StatusOk},
      {"WriteChecksum failed", [](TFlashPro& f) { uint8_t chip = 0; return f.WriteChecksum(0xFFFF, chip); },
       {0x9C, 0xFF, 0xFF}, {0x9C, 0x01, 0x00}, StatusFlashFailure},
      {"Configure with M = 3", [](TFlashPro& f) { return f.Configure(0, 0); },
       {0x99, 0x00, 0x00}, {0x99, 0x00, 0x00}, StatusBadLength},
      {"TestFlash with M = 6", [](TFlashPro& f) { uint8_t expected = 0; return f.TestFlash(expected); }, {0x9B},
       {0x9B, 0x01, 0x00, 0x00, 0x00, 0x00}, StatusBadLength},
      {"SetByte answered by another command", [](TFlashPro& f) { return f.SetByte(1); },
       {0xA6, 0x01}, {0x99, 0x00}, StatusUnexpectedReply},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = device->Requests().size();
    AnswerWithReplies({c.reply});
    EXPECT_EQ(c.run(flash), c.status);
    ASSERT_EQ(device->Requests().size(), before + 1);
    EXPECT_EQ(device->Requests().back(), c.request);
    Drain();
  }
}

TEST_F(FurtherCommandsTest, FailureDetailsAreKept) {
  uint8_t expected = 0;
  AnswerWithReplies({{0x9B, 0x01, 0x07, 0x34, 0x12, 0xA5, 0x00}});
  EXPECT_EQ(flash.TestFlash(expected), StatusFlashFailure);
  EXPECT_EQ(expected, 0xA5);
  // A failure report of 2 bytes names no byte: the value is left as it was.
  expected = 0xEE;
  AnswerWithReplies({{0x9B, 0x01}});
  EXPECT_EQ(flash.TestFlash(expected), StatusFlashFailure);
  EXPECT_EQ(expected, 0xEE);

  uint8_t chip = 0xEE;
  AnswerWithReplies({{0x9C, 0x01, 0x0B}});
  EXPECT_EQ(flash.WriteChecksum(0x0000, chip), StatusUnknownFlashChip);
  EXPECT_EQ(chip, 0x0B);
  AnswerWithReplies({{0x9C, 0x01, 0x00}});
  EXPECT_EQ(flash.WriteChecksum(0x0000, chip), StatusFlashFailure);
  EXPECT_EQ(chip, 0x00);
  chip = 0xEE;
  AnswerWithReplies({{0x9C, 0x00}});
  EXPECT_EQ(flash.WriteChecksum(0x0000, chip), StatusOk);
  EXPECT_EQ(chip, 0xEE);
}

TEST_F(FurtherCommandsTest, QueriesFillTheirOutputsOnlyOnSuccess) {
  uint8_t code = 0xEE;
  char shortText[5] = "xxxx";
  AnswerWithReplies({{0xA1, 0x07, 'A', 'B', 'C', 'D', 'E'}});  // M = 7
  EXPECT_EQ(flash.GetShortText(code, shortText), StatusBadLength);
  EXPECT_EQ(code, 0xEE);
  EXPECT_STREQ(shortText, "xxxx");
  Drain();

  AnswerWithReplies({{0xA1, 0x07, 'J', '5', '.', '1'}});
  EXPECT_EQ(flash.GetShortText(code, shortText), StatusOk);
  EXPECT_EQ(code, 0x07);
  EXPECT_STREQ(shortText, "J5.1");

  char longText[17];
  std::memset(longText, 'x', sizeof longText);
  Bytes body = {0xA2, 0x03};
  for (char c : std::string("0123456789ABCDEF")) body.push_back(static_cast<uint8_t>(c));
  AnswerWithReplies({body});
  EXPECT_EQ(flash.GetLongText(code, longText), StatusOk);
  EXPECT_EQ(code, 0x03);
  EXPECT_STREQ(longText, "0123456789ABCDEF");

  uint8_t first = 0;
  uint8_t second = 0;
  AnswerWithReplies({{0xA3, 0x11, 0x22}});
  EXPECT_EQ(flash.GetTwoBytes(first, second), StatusOk);
  EXPECT_EQ(first, 0x22);
  EXPECT_EQ(second, 0x11);

  first = second = 0xEE;
  AnswerWith(test::BadSumReplyFrame({0xA3, 0x11, 0x22}));
  EXPECT_EQ(flash.GetTwoBytes(first, second), StatusChecksumError);
  EXPECT_EQ(first, 0xEE);
  EXPECT_EQ(second, 0xEE);
}

TEST_F(FurtherCommandsTest, RunTaskFollowsItsProgressToTheEnd) {
  test::ProgressRecorder progress;
  uint8_t chip = 0;
  AnswerWithReplies({{0xA4, 0, 1, 4}, {0xA4, 0, 2, 4}, {0xA4, 0, 4, 4}});
  EXPECT_EQ(flash.RunTask(0x12, 0x34, chip, progress.Fn()), StatusOk);
  EXPECT_EQ(progress.shown, (std::vector<int>{25, 50, 100}));
  EXPECT_EQ(device->Requests().back(), (Bytes{0xA4, 0x12, 0x34}));

  progress.shown.clear();
  AnswerWithReplies({{0xA4, 0, 1, 4}, {0xA4, 9, 0, 0x34, 0x12, 0xFF}});
  EXPECT_EQ(flash.RunTask(0, 0, chip, progress.Fn()), StatusTaskResult9);
  EXPECT_EQ(progress.shown, (std::vector<int>{25}));

  // A total of 0 is not divided by: done equal to it is complete, anything else shows 0.
  progress.shown.clear();
  AnswerWithReplies({{0xA4, 0, 3, 0}, {0xA4, 0, 0, 0}});
  EXPECT_EQ(flash.RunTask(0, 0, chip, progress.Fn()), StatusOk);
  EXPECT_EQ(progress.shown, (std::vector<int>{0, 100}));
}

TEST_F(FurtherCommandsTest, RunTaskResultCodes) {
  struct Case {
    Bytes reply;
    Status status;
  };
  const Case cases[] = {
      {{0xA4, 1, 0x5A}, StatusUnknownFlashChip},
      {{0xA4, 2}, StatusTaskResult2},
      {{0xA4, 3}, StatusTaskResult3},
      {{0xA4, 4, 0, 0x34, 0x12, 0xFF}, StatusDeviceFailure},
      {{0xA4, 5}, StatusTaskResult5},
      {{0xA4, 6}, StatusTaskResult6},
      {{0xA4, 7}, StatusTaskResult7},
      {{0xA4, 8}, StatusTaskResult8},
      {{0xA4, 9}, StatusTaskResult9},
      {{0xA4, 10}, StatusTaskResult10},
      {{0xA4, 11}, StatusUnknownResult},
      {{0xA4, 0xFF}, StatusUnknownResult},
      {{0xA3, 0}, StatusUnexpectedReply},
      // Replies too short for what their sub-code reads.
      {{0xA4, 0, 1}, StatusBadLength},
      {{0xA4, 1}, StatusBadLength},
      {{0xA4}, StatusBadLength},
      {{}, StatusBadLength},
  };
  uint8_t chip = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.reply));
    AnswerWithReplies({c.reply});
    EXPECT_EQ(flash.RunTask(0, 0, chip), c.status);
  }
  EXPECT_EQ(chip, 0x5A);
}

TEST_F(FurtherCommandsTest, RunTaskChecksEveryReplyOfTheSeries) {
  Bytes replies = ReplyFrame({0xA4, 0, 1, 4});
  const Bytes bad = test::BadSumReplyFrame({0xA4, 0, 4, 4});
  replies.insert(replies.end(), bad.begin(), bad.end());
  AnswerWith(replies);
  uint8_t chip = 0;
  EXPECT_EQ(flash.RunTask(0, 0, chip), StatusChecksumError);
}

TEST_F(FurtherCommandsTest, UnservedCommandTimesOut) {
  AnswerWith({});
  uint8_t expected = 0;
  EXPECT_EQ(flash.TestFlash(expected), StatusTimeout);
}

}  // namespace
}  // namespace ecu
