// Limits, erase, block writes and reads, retries and the block size bounds.
#include <gtest/gtest.h>

#include <algorithm>

#include "flash/flash_fixture.h"

namespace ecu {
namespace {

using test::Bytes;
using test::FlashTest;
using test::ReplyFrame;

// Answers block writes with success and block reads with bytes 0x10, 0x11, ...
Bytes MemoryDevice(const Bytes& body) {
  switch (body[0]) {
    case 0x92:
    case 0x95:
    case 0x97: return ReplyFrame({body[0], 0x01});
    case 0x93:
    case 0x9E: {
      Bytes reply = {body[0]};
      for (uint8_t i = 0; i < body[4]; ++i) reply.push_back(static_cast<uint8_t>(0x10 + i));
      return ReplyFrame(reply);
    }
    default: return {};
  }
}

class CommandsTest : public FlashTest {};

class CountingFlash : public TFlashPro {
 public:
  using TFlashPro::TFlashPro;
  Status Reopen() override {
    ++reopens;
    return TFlashPro::Reopen();
  }
  int reopens = 0;
};

TEST_F(CommandsTest, SetLimitsChecksWhatTheDeviceKeeps) {
  struct Case {
    uint16_t erase;
    uint8_t program;
    Status status;
  };
  Answer(test::ClampingSetLimits);
  ASSERT_EQ(OpenFlash(), StatusOk);
  for (const Case& c : {Case{20, 20, StatusOk}, Case{1024, 20, StatusEraseLimitMismatch},
                        Case{20, 26, StatusProgramLimitMismatch},
                        Case{0x0500, 30, StatusEraseLimitMismatch}, Case{0x03FF, 25, StatusOk}}) {
    SCOPED_TRACE(c.erase);
    EXPECT_EQ(flash.SetLimits(c.erase, c.program), c.status);
    // The object keeps the values sent, whatever the device kept.
    EXPECT_EQ(flash.EraseLimit, c.erase);
    EXPECT_EQ(flash.ProgramLimit, c.program);
  }
}

TEST_F(CommandsTest, EraseFailsWhenTheCountEqualsTheLimit) {
  struct Case {
    uint8_t countLow, countHigh;
    Status status;
  };
  ASSERT_EQ(OpenFlash(), StatusOk);
  for (const Case& c : {Case{20, 0, StatusEraseFailed}, Case{1, 0, StatusOk},
                        Case{20, 1, StatusOk}}) {
    SCOPED_TRACE(int{c.countLow});
    Answer([&](const Bytes& body) {
      if (body[0] == 0x90) return test::ClampingSetLimits(body);
      return ReplyFrame({0x91, c.countLow, c.countHigh, 0x00, 0x00});
    });
    ASSERT_EQ(flash.SetLimits(20, 20), StatusOk);
    EXPECT_EQ(flash.EraseFlash(), c.status);
  }
  AnswerWith(ReplyFrame({0x91, 0x01, 0x00, 0x00}));  // M = 4
  EXPECT_EQ(flash.EraseFlash(), StatusBadLength);
}

// A command refused for its memory space puts nothing on the line and leaves DTR alone
// (the retries of WriteMemory and ReadMemory only re-open the port).
TEST_F(CommandsTest, WrongMemorySpaceSendsNothing) {
  struct Case {
    const char* name;
    uint8_t space;
    std::function<Status(TFlashPro&, MemorySpace)> run;
    Status status;
  };
  const uint8_t data[4] = {};
  uint8_t buffer[4] = {};
  const Case cases[] = {
      {"erase in RAM", 1, [](TFlashPro& f, MemorySpace s) { return f.EraseFlash(s); }, StatusNotFlashSpace},
      {"erase in EEPROM", 3, [](TFlashPro& f, MemorySpace s) { return f.EraseFlash(s); }, StatusNotFlashSpace},
      {"write code memory", 0, [&](TFlashPro& f, MemorySpace s) { return f.WriteBlock(s, 0, data, 4); },
       StatusWriteNotSupported},
      {"write space 4", 4, [&](TFlashPro& f, MemorySpace s) { return f.WriteMemory(s, 0, data, 4); },
       StatusWriteNotSupported},
      {"read space 4", 4, [&](TFlashPro& f, MemorySpace s) { return f.ReadBlock(s, 0, buffer, 4); },
       StatusReadNotSupported},
      {"read space 4 with retries", 4, [&](TFlashPro& f, MemorySpace s) { return f.ReadMemory(s, 0, buffer, 4); },
       StatusReadNotSupported},
  };
  auto line = UseFakeFlashLine();
  ASSERT_EQ(OpenFlash(), StatusOk);
  link.transferAttempts = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    line->calls.clear();
    EXPECT_EQ(c.run(flash, static_cast<MemorySpace>(c.space)), c.status);
    const auto calls = line->Calls();
    EXPECT_EQ(test::CountCalls(calls, "write"), 0);
    EXPECT_EQ(test::CountCalls(calls, "read"), 0);
    EXPECT_EQ(test::CountCalls(calls, "escape"), 0);
    EXPECT_EQ(flash.ReleaseTimerId(), 0u);
  }
  EXPECT_TRUE(line->tx.empty());
  EXPECT_FALSE(line->dtr);
}

TEST_F(CommandsTest, WriteReplyStatusByteAndLength) {
  struct Case {
    const char* name;
    uint8_t space;
    Bytes reply;
    Status status;
  };
  const Case cases[] = {
      {"flash ok", 2, {0x50, 0x57, 0x92, 0x01, 0xC6}, StatusOk},
      {"flash failed", 2, {0x50, 0x57, 0x92, 0x00, 0xC7}, StatusFlashFailure},
      {"flash failed with details", 2, ReplyFrame({0x92, 0x00, 0x00, 0x34, 0x12, 0x5A}),
       StatusFlashFailure},
      {"RAM ok", 1, ReplyFrame({0x95, 0x01}), StatusOk},
      {"RAM failed", 1, ReplyFrame({0x95, 0x00}), StatusDeviceFailure},
      {"EEPROM failed", 3, ReplyFrame({0x97, 0x00, 0xA6, 0x12, 0x03, 0x00}), StatusDeviceFailure},
      {"EEPROM ok", 3, ReplyFrame({0x97, 0x07}), StatusOk},
      {"M = 3", 2, ReplyFrame({0x92, 0x01, 0x00}), StatusBadLength},
      {"M = 1", 2, ReplyFrame({0x92}), StatusBadLength},
      {"reply to another command", 2, ReplyFrame({0x95, 0x01}), StatusUnexpectedReply},
  };
  ASSERT_EQ(OpenFlash(), StatusOk);
  const uint8_t data[16] = {1, 2, 3};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerWith(c.reply);
    EXPECT_EQ(flash.WriteBlock(static_cast<MemorySpace>(c.space), 0x1234, data, 16), c.status);
    Drain();
  }
}

TEST_F(CommandsTest, FailedReadLeavesTheDestinationUntouched) {
  struct Case {
    const char* name;
    Bytes reply;
    Status status;
  };
  const Bytes body = {0x93, 1, 2, 3, 4};
  const Case cases[] = {
      {"no reply", {}, StatusTimeout},
      {"cut short", Bytes{0x50, 0x5A, 0x93, 1, 2}, StatusTimeout},
      {"bad prefix", Bytes{0x51, 0x5A, 0x93, 1, 2, 3, 4, 0x00}, StatusBadPrefix},
      {"one byte too many", ReplyFrame({0x93, 1, 2, 3, 4, 5}), StatusBadLength},
      {"bad sum", test::BadSumReplyFrame(body), StatusChecksumError},
      {"wrong code", ReplyFrame({0x9E, 1, 2, 3, 4}), StatusUnexpectedReply},
  };
  flash.SetTimeout(60);
  ASSERT_EQ(OpenFlash(), StatusOk);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerWith(c.reply);
    uint8_t buffer[6];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    EXPECT_EQ(flash.ReadBlock(MemorySpace::Flash, 0x0100, buffer, 4), c.status);
    EXPECT_TRUE(std::all_of(std::begin(buffer), std::end(buffer), [](uint8_t b) { return b == 0xEE; }));
    Drain();
  }
  AnswerWith(ReplyFrame(body));
  uint8_t buffer[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(flash.ReadBlock(MemorySpace::Flash, 0x0100, buffer, 4), StatusOk);
  EXPECT_EQ(Bytes(buffer, buffer + 6), (Bytes{1, 2, 3, 4, 0xEE, 0xEE}));
}

TEST_F(CommandsTest, SilentDeviceGetsEveryAttemptWithReopensBetween) {
  auto line = UseFakeFlashLine();  // reads never wait: a missing reply is seen at once
  CountingFlash counting(link);
  link.echo = true;
  ASSERT_EQ(counting.Open(Port(1), 38400, Parity::None, StopBits::Two, 8), StatusOk);
  link.transferAttempts = 10;
  const uint8_t data[16] = {};
  EXPECT_EQ(counting.WriteMemory(MemorySpace::Flash, 0, data, 16), StatusTimeout);
  EXPECT_EQ(device->Requests().size(), 10u);
  EXPECT_EQ(counting.reopens, 9);

  uint8_t buffer[16] = {};
  EXPECT_EQ(counting.ReadMemory(MemorySpace::Flash, 0, buffer, 16), StatusTimeout);
  EXPECT_EQ(device->Requests().size(), 20u);
  EXPECT_EQ(counting.reopens, 18);
}

TEST_F(CommandsTest, LaterAttemptThatSucceedsHidesTheFailures) {
  auto line = UseFakeFlashLine();
  CountingFlash counting(link);
  link.echo = true;
  ASSERT_EQ(counting.Open(Port(1), 38400, Parity::None, StopBits::Two, 8), StatusOk);
  link.transferAttempts = 10;
  int requests = 0;
  Answer([&](const Bytes& body) { return ++requests < 3 ? Bytes{} : MemoryDevice(body); });
  uint8_t buffer[4] = {};
  EXPECT_EQ(counting.ReadMemory(MemorySpace::Flash, 0x0200, buffer, 4), StatusOk);
  EXPECT_EQ(counting.reopens, 2);
  EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{0x10, 0x11, 0x12, 0x13}));
}

// No attempt at all sends nothing and is no success: a read that never happened must not pass
// for one.
TEST_F(CommandsTest, NoAttemptsSendNothingAndFail) {
  auto line = UseFakeFlashLine();
  Answer(MemoryDevice);
  ASSERT_EQ(OpenFlash(), StatusOk);
  link.transferAttempts = 0;
  const uint8_t data[4] = {};
  uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(flash.WriteMemory(MemorySpace::Flash, 0, data, 4), StatusNotProvided);
  EXPECT_EQ(flash.ReadMemory(MemorySpace::Flash, 0, buffer, 4), StatusNotProvided);
  EXPECT_EQ(buffer[0], 0xEE);
  EXPECT_TRUE(line->tx.empty());
  EXPECT_FALSE(line->dtr);
}

// One block must fit one request body of the bootstraps (writes) and their reply buffer
// (reads); a count of 0 would make them run past their buffer.
TEST_F(CommandsTest, BlockCountsBeyondWhatTheBootstrapsTakeAreRefused) {
  struct Case {
    const char* name;
    bool write;
    uint8_t space;
    uint8_t count;
    Status status;
  };
  const Case cases[] = {
      {"write 0", true, 2, 0, StatusWriteNotSupported},
      {"write 32 to flash", true, 2, 32, StatusOk},
      {"write 33 to flash", true, 2, 33, StatusWriteNotSupported},
      {"write 33 to RAM", true, 1, 33, StatusWriteNotSupported},
      {"write 33 to EEPROM", true, 3, 33, StatusOk},
      {"write 34 to EEPROM", true, 3, 34, StatusWriteNotSupported},
      {"write 255", true, 2, 255, StatusWriteNotSupported},
      {"read 0", false, 2, 0, StatusReadNotSupported},
      {"read 70", false, 2, 70, StatusOk},
      {"read 71", false, 2, 71, StatusReadNotSupported},
      {"read 255", false, 1, 255, StatusReadNotSupported},
  };
  auto line = UseFakeFlashLine();
  Answer(MemoryDevice);
  ASSERT_EQ(OpenFlash(), StatusOk);
  link.transferAttempts = 10;
  const Bytes data(255, 0x5A);
  Bytes buffer(255, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto space = static_cast<MemorySpace>(c.space);
    const size_t before = device->Requests().size();
    const Status status = c.write ? flash.WriteMemory(space, 0, data.data(), c.count)
                                  : flash.ReadMemory(space, 0, buffer.data(), c.count);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(device->Requests().size() - before, c.status == StatusOk ? 1u : 0u);
  }
}

TEST_F(CommandsTest, LargestWriteFollowsTheMemorySpace) {
  for (MemorySpace space : {MemorySpace::Ram, MemorySpace::Flash}) {
    EXPECT_EQ(flash.MaxWriteCount(space), 32);
  }
  EXPECT_EQ(flash.MaxWriteCount(MemorySpace::Eeprom), 33);
}

}  // namespace
}  // namespace ecu
