// Identification and range CRC over the command exchange, and the host's CRC.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "flash/fast_commands.h"
#include "flash/flash_fixture.h"

namespace ecu {
namespace {

using test::Bytes;
using test::FlashTest;
using test::ReplyFrame;

TEST(Crc16Ccitt, IsTheFalseVariantAndContinuesOverPieces) {
  const char* check = "123456789";
  const auto* bytes = reinterpret_cast<const uint8_t*>(check);
  EXPECT_EQ(Crc16Ccitt(bytes, 9), 0x29B1);
  EXPECT_EQ(Crc16Ccitt(bytes, 0), 0xFFFF);
  EXPECT_EQ(Crc16Ccitt(bytes + 4, 5, Crc16Ccitt(bytes, 4)), 0x29B1);
  // 64 KiB of 0xFF (an erased chip) and the same with one bit cleared anywhere differ.
  std::vector<uint8_t> erased(65536, 0xFF);
  const uint16_t blank = Crc16Ccitt(erased.data(), erased.size());
  for (size_t at : {size_t{0}, size_t{0x8000}, size_t{0xFFFF}}) {
    std::vector<uint8_t> flipped = erased;
    flipped[at] = 0xFE;
    EXPECT_NE(Crc16Ccitt(flipped.data(), flipped.size()), blank) << at;
  }
}

// "P", 0x55 + M, the body, and the CRC of all that, low byte first: the frames of the stream
// read and the pipelined write's reply.
Bytes CrcReplyFrame(const Bytes& body) {
  Bytes frame{0x50, static_cast<uint8_t>(0x55 + body.size())};
  frame.insert(frame.end(), body.begin(), body.end());
  const uint16_t crc = Crc16Ccitt(frame.data(), frame.size());
  frame.push_back(static_cast<uint8_t>(crc));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  return frame;
}

// The bound of every reply of the fast commands here.
constexpr uint32_t kReplyMs = 100;

class FastCommandsTest : public FlashTest {
 protected:
  void SetUp() override {
    FlashTest::SetUp();
    flash.SetTimeout(100);
    ASSERT_EQ(OpenFlash(), StatusOk);
  }
};

TEST_F(FastCommandsTest, IdentifyReadsTheReplyFields) {
  AnswerWith(ReplyFrame({0xB0, 1, 0x9F, 0x01, 0x03, 0x01, 0x0B, 32}));
  BootIdentity id;
  ASSERT_EQ(Identify(flash, kReplyMs, id), StatusOk);
  EXPECT_EQ(device->Requests().back(), Bytes({0xB0}));
  EXPECT_EQ(id.version, 1);
  EXPECT_EQ(id.manufacturer, 0x01);
  EXPECT_EQ(id.device, 0x0B);
  EXPECT_EQ(id.banks, 32);
  for (uint8_t code : {0x90, 0x93, 0x97, 0x98, 0xB0, 0xB1}) EXPECT_TRUE(id.Serves(code)) << +code;
  for (uint8_t code : {0x95, 0x9A, 0x9B, 0x9C, 0xA1, 0xB2, 0x00}) EXPECT_FALSE(id.Serves(code)) << +code;

  // Version 5 on appends a byte (the EEPROM's acknowledge): the fields before it read the same.
  Drain();
  AnswerWith(ReplyFrame({0xB0, 5, 0x9F, 0x01, 0x5F, 0x01, 0x20, 64, 1}));
  ASSERT_EQ(Identify(flash, kReplyMs, id), StatusOk);
  EXPECT_EQ(id.version, 5);
  EXPECT_EQ(id.device, 0x20);
  EXPECT_EQ(id.banks, 64);
}

// The commands of our own boot programs wait as long as their caller says, whatever the
// protocol's time-out for the classic commands is.
TEST_F(FastCommandsTest, TheReplyBoundIsTheCallersNotTheProtocolsTimeOut) {
  BootIdentity id;
  flash.SetTimeout(5000);
  AnswerWith({});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Identify(flash, kReplyMs, id), StatusTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  Drain();

  flash.SetTimeout(kReplyMs);
  Answer([](const Bytes& body) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return body[0] == 0xB0 ? ReplyFrame({0xB0, 1, 0x9F, 0x01, 0x03, 0x01, 0x0B, 32}) : Bytes{};
  });
  EXPECT_EQ(Identify(flash, 2000, id), StatusOk);
  EXPECT_EQ(flash.Timeout(), kReplyMs);
  Drain();
}

TEST_F(FastCommandsTest, BadRepliesFailAndLeaveTheResultsAlone) {
  struct Case {
    const char* name;
    Bytes reply;  // raw frame
    Status status;
  };
  Bytes badSum = ReplyFrame({0xB0, 1, 0x9F, 0x01, 0x03, 0x01, 0x20, 64});
  badSum.back() ^= 1;
  const Case cases[] = {
      {"one byte short", ReplyFrame({0xB0, 1, 0x9F, 0x01, 0x03, 0x01, 0x20}), StatusBadLength},
      {"two bytes over", ReplyFrame({0xB0, 5, 0x9F, 0x01, 0x5F, 0x01, 0x20, 64, 1, 0}), StatusBadLength},
      {"bad checksum", badSum, StatusChecksumError},
      {"another command's code", ReplyFrame({0xB1, 1, 0x9F, 0x01, 0x03, 0x01, 0x20, 64}),
       StatusUnexpectedReply},
      {"no reply (a boot program without the command)", {}, StatusTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerWith(c.reply);
    BootIdentity id;
    id.device = 0x5A;
    EXPECT_EQ(Identify(flash, kReplyMs, id), c.status);
    EXPECT_EQ(id.device, 0x5A);
    Drain();
    uint16_t crc = 0x1234;
    EXPECT_NE(RangeCrc(flash, 0, 15, kReplyMs, crc), StatusOk);
    EXPECT_EQ(crc, 0x1234);
    Drain();
  }
}

TEST_F(FastCommandsTest, RangeCrcSendsTheInclusiveRangeAndReadsTheCrc) {
  AnswerWith(ReplyFrame({0xB1, 0xB1, 0x29}));
  uint16_t crc = 0;
  ASSERT_EQ(RangeCrc(flash, 0xDFF0, 0xE00F, kReplyMs, crc), StatusOk);
  EXPECT_EQ(device->Requests().back(), Bytes({0xB1, 0xF0, 0xDF, 0x0F, 0xE0}));
  EXPECT_EQ(crc, 0x29B1);

  const size_t sent = device->Requests().size();
  EXPECT_EQ(RangeCrc(flash, 0x1001, 0x1000, kReplyMs, crc), StatusNotProvided);
  EXPECT_EQ(device->Requests().size(), sent);
}

// The ECU needs time for a long range: the bound grows with the range; the ambient time-out is
// not touched. The
// device here answers 400 ms after the request: with the time-out of a short range the host
// gives up waiting for the reply (40).
TEST_F(FastCommandsTest, RangeCrcWaitsLongerForLongerRanges) {
  Answer([](const Bytes& body) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return body[0] == 0xB1 ? ReplyFrame({0xB1, 0x34, 0x12}) : Bytes{};
  });
  uint16_t crc = 0;
  EXPECT_EQ(RangeCrc(flash, 0x0000, 0xFFFF, kReplyMs, crc), StatusOk);
  EXPECT_EQ(crc, 0x1234);
  EXPECT_EQ(flash.Timeout(), 100u);
  EXPECT_EQ(RangeCrc(flash, 0x0000, 0x000F, kReplyMs, crc), StatusTimeout);
  EXPECT_EQ(flash.Timeout(), 100u);
  Drain();
  EXPECT_GE(RangeCrcExtraMs(65536), 3000u);
}

// A device that streams `memory` as the boot programs do, and spoils one frame of the first
// stream with `spoil` (given the frame's bytes; may empty them to leave the frame out).
class StreamReadTest : public FastCommandsTest {
 protected:
  void Serve(std::function<void(Bytes&)> spoil) {
    Answer([this, spoil](const Bytes& body) {
      if (body.size() != 6 || body[0] != 0xB2) return Bytes{};
      const uint32_t first = body[1] | (body[2] << 8), last = body[3] | (body[4] << 8);
      Bytes all;
      for (uint32_t a = first; a <= last; a += body[5]) {
        const uint32_t n = std::min<uint32_t>(body[5], last - a + 1);
        Bytes frameBody{0xB2, static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8)};
        frameBody.insert(frameBody.end(), memory.begin() + a, memory.begin() + a + n);
        Bytes frame = CrcReplyFrame(frameBody);
        if (streams == 0 && a == spoiledAt) spoil(frame);
        all.insert(all.end(), frame.begin(), frame.end());
      }
      ++streams;
      return all;
    });
  }

  Bytes memory = [] {
    Bytes m(65536);
    for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    return m;
  }();
  uint32_t spoiledAt = 0x1040;
  int streams = 0;
};

TEST_F(StreamReadTest, ASpoiledOrMissingFrameIsAskedForAgain) {
  // The good frames after the spoiled one are kept: only what is missing is asked for again
  // (`again`: the last address of the second request, 0 when none is needed).
  struct Case {
    const char* what;
    std::function<void(Bytes&)> spoil;
    uint16_t again;
  };
  const Case cases[] = {
      {"nothing spoiled", [](Bytes&) {}, 0},
      {"bad CRC", [](Bytes& f) { f.back() ^= 0x01; }, 0x105F},
      {"data byte changed", [](Bytes& f) { f[10] ^= 0x80; }, 0x105F},
      // An 8-bit sum of the frame stays the same.
      {"two data bytes changed in opposite ways", [](Bytes& f) { ++f[10], --f[11]; }, 0x105F},
      // The frame after it is taken for it (right CRC, wrong address): both are asked for.
      {"frame left out", [](Bytes& f) { f.clear(); }, 0x107F},
      // The broken frame's read takes the next frame's "P" with it; that frame is kept.
      {"data byte lost", [](Bytes& f) { f.erase(f.begin() + 10); }, 0x105F},
      // The frame is whole and its CRC, over the length it should have, is right: kept.
      {"length byte changed", [](Bytes& f) { f[1] ^= 0x04; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    streams = 0;
    Serve(c.spoil);
    const size_t before = device->Requests().size();
    Bytes out(0x100, 0x00);
    ASSERT_EQ(StreamRead(flash, 0x1000, 0x10FF, 32, out.data(), 3, kReplyMs), StatusOk);
    EXPECT_EQ(out, Bytes(memory.begin() + 0x1000, memory.begin() + 0x1100));
    const std::vector<Bytes> requests = device->Requests();
    EXPECT_EQ(requests[before], Bytes({0xB2, 0x00, 0x10, 0xFF, 0x10, 32}));
    if (c.again == 0) {
      EXPECT_EQ(requests.size(), before + 1);
    } else {
      ASSERT_EQ(requests.size(), before + 2);
      EXPECT_EQ(requests[before + 1], Bytes({0xB2, 0x40, 0x10, static_cast<uint8_t>(c.again),
                                             static_cast<uint8_t>(c.again >> 8), 32}));
    }
  }
}

// The attempts count requests in a row that bring nothing: a request that brings its frames
// starts the count again.
TEST_F(StreamReadTest, AttemptsCountOnlyFruitlessRequestsInARow) {
  // Six frames; the first stream spoils frames 1 and 5, which are then asked for one after the
  // other; each needs three requests, two of them fruitless.
  Answer([this](const Bytes& body) {
    if (body.size() != 6 || body[0] != 0xB2) return Bytes{};
    const uint32_t first = body[1] | (body[2] << 8), last = body[3] | (body[4] << 8);
    const int stream = streams++;
    Bytes all;
    for (uint32_t a = first; a <= last; a += body[5]) {
      Bytes frameBody{0xB2, static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8)};
      frameBody.insert(frameBody.end(), memory.begin() + a, memory.begin() + a + body[5]);
      Bytes frame = CrcReplyFrame(frameBody);
      const bool spoiled = stream == 0 ? (a == 0x1020 || a == 0x10A0) : stream % 3 != 0;
      if (spoiled) frame.back() ^= 0x01;
      all.insert(all.end(), frame.begin(), frame.end());
    }
    return all;
  });
  Bytes out(0xC0, 0x00);
  ASSERT_EQ(StreamRead(flash, 0x1000, 0x10BF, 32, out.data(), 3, kReplyMs), StatusOk);
  EXPECT_EQ(out, Bytes(memory.begin() + 0x1000, memory.begin() + 0x10C0));
  EXPECT_EQ(streams, 7);
}

TEST_F(StreamReadTest, GivesUpAfterItsAttemptsAndRefusesBadArguments) {
  Answer([](const Bytes&) { return Bytes{}; });  // a boot program without streaming
  Bytes out(16, 0xAA);
  EXPECT_EQ(StreamRead(flash, 0, 15, 16, out.data(), 2, kReplyMs), StatusTimeout);
  EXPECT_EQ(device->Requests().size(), 2u);
  EXPECT_EQ(out, Bytes(16, 0xAA));
  for (uint8_t perFrame : {0, 129}) {
    EXPECT_EQ(StreamRead(flash, 0, 15, perFrame, out.data(), 2, kReplyMs), StatusNotProvided);
  }
  EXPECT_EQ(StreamRead(flash, 16, 15, 16, out.data(), 2, kReplyMs), StatusNotProvided);
  EXPECT_EQ(device->Requests().size(), 2u);
}

// The batch reply decides what counts as programmed: it is taken only with its CRC right, a
// status 2 only when it names a frame start within the batch, a status 1 only at its end.
TEST_F(FastCommandsTest, PipelinedWriteTakesOnlyRepliesThatNameAPlaceTheBatchCanHaveReached) {
  struct Case {
    const char* what;
    Bytes reply;
    Status expected;
  };
  const auto pipeReply = [](uint8_t status, uint16_t at) {
    return CrcReplyFrame({0xB3, status, static_cast<uint8_t>(at), static_cast<uint8_t>(at >> 8), 0});
  };
  Bytes badCrc = pipeReply(1, 0x2000 + 100);
  badCrc.back() ^= 0x01;
  const Case cases[] = {
      {"all programmed", pipeReply(1, 0x2000 + 100), StatusOk},
      {"status 1 short of the end", pipeReply(1, 0x2000 + 64), StatusUnexpectedReply},
      {"status 2 inside a frame", pipeReply(2, 0x2000 + 5), StatusUnexpectedReply},
      {"status 2 at the batch's end", pipeReply(2, 0x2000 + 100), StatusUnexpectedReply},
      {"status 2 beyond the batch", pipeReply(2, 0x2000 + 128), StatusUnexpectedReply},
      {"reply with a bad CRC", badCrc, StatusBadLength},
      {"classic reply with a checksum", ReplyFrame({0xB3, 1, 0x64, 0x20, 0}), StatusBadLength},
  };
  const Bytes data(100, 0x00);
  const size_t batchBytes = PipelineBatch("F", 0x2000, data.data(), 100).size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // As the boot program: the reply once the whole batch has come.
    auto got = std::make_shared<size_t>(0);
    peer.SetResponder([got, reply = c.reply, batchBytes](uint8_t) {
      return ++*got == batchBytes ? reply : Bytes{};
    });
    ProgramFailure failure;
    EXPECT_EQ(PipelinedWrite(flash, 0x2000, data.data(), static_cast<uint32_t>(data.size()), 1, kReplyMs, failure),
              c.expected);
    Drain();
  }
}

// A status 2 counts the frames before it as programmed only when the flash shows them. A batch
// request that lost its first address byte on the line takes the first frame's address byte
// (the same value) for its checksum and passes its sum: the boot program takes a batch that
// begins further on, fails its first frame and answers status 2 there, at a frame start of the
// host's batch that nothing programmed.
TEST_F(FastCommandsTest, AStatus2CountsTheFramesBeforeItOnlyWhenTheFlashShowsThem) {
  const Bytes data = test::RandomBytes(64, 3);
  for (const bool programmed : {false, true}) {
    SCOPED_TRACE(programmed ? "first frame programmed" : "first frame never programmed");
    struct Device {
      Bytes in;
      std::vector<uint32_t> batchStarts;
    };
    auto d = std::make_shared<Device>();
    peer.SetResponder([d, programmed, &data](uint8_t byte) {
      d->in.push_back(byte);
      if (d->in.size() == 8 && d->in[2] == 0xB1) {
        // The range CRC of 0x2000..0x201F: the frame's bytes, or the erased ones.
        const Bytes erased(32, 0xFF);
        const uint16_t crc = programmed ? Crc16Ccitt(data.data(), 32) : Crc16Ccitt(erased.data(), 32);
        d->in.clear();
        return ReplyFrame({0xB1, static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)});
      }
      if (d->in.size() < 8 || d->in[2] != 0xB3) return Bytes{};
      const uint32_t first = d->in[3] | (d->in[4] << 8), count = d->in[5] | (d->in[6] << 8);
      if (d->in.size() < 8 + count + (count + 31) / 32 * 4) return Bytes{};
      d->in.clear();
      d->batchStarts.push_back(first);
      // The first batch as the misread request leaves it: status 2 at its second frame.
      const uint8_t status = d->batchStarts.size() == 1 ? 2 : 1;
      const uint32_t at = status == 2 ? first + 32 : first + count;
      return CrcReplyFrame({0xB3, status, static_cast<uint8_t>(at), static_cast<uint8_t>(at >> 8), 0});
    });
    ProgramFailure failure;
    EXPECT_EQ(PipelinedWrite(flash, 0x2000, data.data(), 64, 10, kReplyMs, failure), StatusOk);
    // Sent again from the frame the flash does not show, or from the one the reply named.
    ASSERT_EQ(d->batchStarts.size(), 2u);
    EXPECT_EQ(d->batchStarts[1], programmed ? 0x2020u : 0x2000u);
    Drain();
  }
}

// A stop request ends a streaming read after the frame in hand and a pipelined batch after the
// piece being sent, not at the end of a range or batch of several seconds.
TEST_F(StreamReadTest, AStopRequestEndsTheReadAfterTheFrameInHand) {
  Serve([](Bytes&) {});
  int asked = 0;
  std::vector<uint32_t> progress;
  Bytes out(0x400, 0x00);
  EXPECT_EQ(StreamRead(flash, 0x1000, 0x13FF, 32, out.data(), 3, kReplyMs,
                       [&](uint32_t done) { progress.push_back(done); }, [&] { return ++asked == 2; }),
            StatusAborted);
  EXPECT_EQ(progress, std::vector<uint32_t>({32, 64}));
  Drain();
}

TEST_F(FastCommandsTest, AStopRequestEndsAPipelinedBatchAfterThePieceBeingSent) {
  auto got = std::make_shared<size_t>(0);
  peer.SetResponder([got](uint8_t) {
    ++*got;
    return Bytes{};
  });
  const Bytes data(4096, 0x00);
  int asked = 0;
  ProgramFailure failure;
  EXPECT_EQ(PipelinedWrite(flash, 0x2000, data.data(), 4096, 3, kReplyMs, failure, {}, [&] { return ++asked == 2; }),
            StatusAborted);
  EXPECT_EQ(asked, 2);  // before the batch, and after its first piece
  Drain();
  EXPECT_LE(*got, 256u);
}

// A chip slower than the line: the boot program takes two frames of a batch and drops the third.
// After two batches stopped at the same place the write keeps to batches of that size instead
// of trying (and losing) longer ones again.
TEST_F(FastCommandsTest, PipelinedWriteKeepsToTheBatchSizeASlowChipTakes) {
  struct Device {
    Bytes in;
    size_t batchBytes = 0;
    int shortReplies = 0;
  };
  auto d = std::make_shared<Device>();
  peer.SetResponder([d](uint8_t byte) {
    d->in.push_back(byte);
    if (d->in.size() == 8 && d->in[2] == 0xB1) {
      // The range CRC of what a stopped batch programmed: its frames, all 0x00.
      const uint32_t first = d->in[3] | (d->in[4] << 8), last = d->in[5] | (d->in[6] << 8);
      const Bytes zeros(last - first + 1, 0x00);
      const uint16_t crc = Crc16Ccitt(zeros.data(), zeros.size());
      d->in.clear();
      return ReplyFrame({0xB1, static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)});
    }
    if (d->in.size() == 8) {
      const uint32_t count = d->in[5] | (d->in[6] << 8);
      d->batchBytes = 8 + count + (count + 31) / 32 * 4;
    }
    if (d->in.size() < 8 || d->in.size() < d->batchBytes) return Bytes{};
    const uint32_t first = d->in[3] | (d->in[4] << 8), count = d->in[5] | (d->in[6] << 8);
    d->in.clear();
    const bool taken = count <= 64;
    d->shortReplies += taken ? 0 : 1;
    const uint32_t at = first + (taken ? count : 64);
    return CrcReplyFrame({0xB3, static_cast<uint8_t>(taken ? 1 : 2), static_cast<uint8_t>(at),
                          static_cast<uint8_t>(at >> 8), 0});
  });
  const Bytes data(2048, 0x00);
  ProgramFailure failure;
  EXPECT_EQ(PipelinedWrite(flash, 0x2000, data.data(), 2048, 3, kReplyMs, failure), StatusOk);
  EXPECT_EQ(d->shortReplies, 2);
}

// A boot program that stops answering in the middle of a write (reset, power lost) is asked for
// its identification after two batches in a row went unanswered, and the write ends when that
// goes unanswered too, instead of sending the batch over and over. One whose replies only were
// lost answers it, and the write goes on to the end with shorter batches.
TEST_F(FastCommandsTest, UnansweredBatchesAreFollowedByAnIdentificationThatDecides) {
  struct Device {
    Bytes in;
    int batches = 0;
    int identifications = 0;
    int silentBatches = 0;
    bool answersIdentification = false;
  };
  const Bytes identify{0x46, 0x56, 0xB0, 0xB4};
  for (const bool alive : {false, true}) {
    SCOPED_TRACE(alive ? "replies lost" : "boot program gone");
    auto d = std::make_shared<Device>();
    d->silentBatches = alive ? 2 : 1000;
    d->answersIdentification = alive;
    peer.SetResponder([d, identify](uint8_t byte) {
      d->in.push_back(byte);
      if (d->in == identify) {
        d->in.clear();
        ++d->identifications;
        return d->answersIdentification ? ReplyFrame({0xB0, 5, 0x9F, 0x1D, 0x7F, 0xDA, 0x20, 64, 1})
                                        : Bytes{};
      }
      if (d->in.size() < 8) return Bytes{};
      const uint32_t first = d->in[3] | (d->in[4] << 8), count = d->in[5] | (d->in[6] << 8);
      if (d->in.size() < 8 + count + (count + 31) / 32 * 4) return Bytes{};
      d->in.clear();
      if (++d->batches <= d->silentBatches) return Bytes{};
      const uint32_t at = first + count;
      return CrcReplyFrame({0xB3, 1, static_cast<uint8_t>(at), static_cast<uint8_t>(at >> 8), 0});
    });
    const Bytes data(256, 0x00);
    ProgramFailure failure;
    EXPECT_EQ(PipelinedWrite(flash, 0x2000, data.data(), 256, 10, kReplyMs, failure),
              alive ? StatusOk : StatusTimeout);
    EXPECT_EQ(d->identifications, alive ? 1 : 3);
    if (!alive) {
      EXPECT_EQ(d->batches, 2);
    }
    Drain();
  }
}

}  // namespace
}  // namespace ecu
