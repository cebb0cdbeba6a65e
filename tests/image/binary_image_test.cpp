#include "image/binary_image.h"

#include <gtest/gtest.h>

#include "image/recording_protocol.h"

namespace ecu {
namespace {

using test::Bytes;
using test::FileTest;
using test::ProgressRecorder;
using test::RecordingProtocol;
using test::WriteCall;

class BinaryImageTest : public FileTest {
 protected:
  RecordingProtocol proto{link};
  ProgressRecorder progress;
};

TEST_F(BinaryImageTest, FileIsWrittenInChunksAtGrowingAddresses) {
  const Bytes content = Sequence(40, 0x10);
  const std::string file = WriteFile("a.bin", content);
  EXPECT_EQ(ProgramBinaryFile(proto, MemorySpace::Eeprom, file, 0x1200, progress.Fn()), StatusOk);
  EXPECT_EQ(proto.spaces, std::vector<MemorySpace>(3, MemorySpace::Eeprom));
  const std::vector<WriteCall> want = {
      {0, 0x1200, Bytes(content.begin(), content.begin() + 16)},
      {0, 0x1210, Bytes(content.begin() + 16, content.begin() + 32)},
      {0, 0x1220, Bytes(content.begin() + 32, content.end())},
  };
  EXPECT_EQ(proto.writes, want);
  EXPECT_EQ(progress.shown, (std::vector<int>{0, 40, 80, 100, 100}));
}

TEST_F(BinaryImageTest, ChunksLongerThanOneWriteAreSplit) {
  proto.maxWrite = 16;
  const Bytes content = Sequence(50);
  ASSERT_EQ(ProgramBinaryFile(proto, MemorySpace::Flash, WriteFile("a.bin", content), 0, {}, 40),
            StatusOk);
  std::vector<std::pair<uint32_t, size_t>> calls;
  for (const WriteCall& w : proto.writes) calls.emplace_back(w.address, w.data.size());
  EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, size_t>>{{0, 16}, {16, 16}, {32, 8}, {40, 10}}));
  EXPECT_EQ(Bytes(proto.memory.begin(), proto.memory.begin() + 50), content);
}

TEST_F(BinaryImageTest, EmptyFileSendsNothingAndSucceeds) {
  EXPECT_EQ(ProgramBinaryFile(proto, MemorySpace::Flash, WriteFile("e.bin", {}), 0, progress.Fn()), StatusOk);
  EXPECT_TRUE(proto.writes.empty());
  EXPECT_EQ(progress.shown.back(), 100);
}

TEST_F(BinaryImageTest, RefusalsComeBeforeAnyWrite) {
  // Missing file, a directory, one byte too many for the page, and a start address that
  // leaves too little room.
  EXPECT_EQ(ProgramBinaryFile(proto, MemorySpace::Flash, (dir / "missing.bin").string(), 0, progress.Fn()), StatusFileOpenError);
  EXPECT_EQ(ProgramBinaryFile(proto, MemorySpace::Flash, dir.string(), 0, progress.Fn()), StatusFileOpenError);
  const std::string big = WriteFile("big.bin", Bytes(0x10001, 0xAA));
  EXPECT_EQ(ProgramBinaryFile(proto, MemorySpace::Flash, big, 0, progress.Fn()), StatusImageTooLarge);
  const std::string full = WriteFile("full.bin", Bytes(0x10000, 0xAA));
  EXPECT_EQ(ProgramBinaryFile(proto, MemorySpace::Flash, full, 0x8000, progress.Fn()), StatusImageTooLarge);
  EXPECT_TRUE(proto.writes.empty());
  // Exactly 64 KiB from address 0 is fine.
  EXPECT_EQ(ProgramBinaryFile(proto, MemorySpace::Flash, full, 0, progress.Fn()), StatusOk);
  EXPECT_EQ(proto.writes.size(), 4096u);
}

TEST_F(BinaryImageTest, FailingWriteStopsWithItsStatusAndResetsTheBar) {
  proto.failWriteAt = 2;
  proto.failStatus = StatusFlashFailure;
  EXPECT_EQ(ProgramBinaryFile(proto, MemorySpace::Flash, WriteFile("a.bin", Sequence(40)), 0, progress.Fn()), StatusFlashFailure);
  EXPECT_EQ(proto.writes.size(), 2u);
  EXPECT_EQ(progress.shown, (std::vector<int>{0, 40, 0}));
}

TEST_F(BinaryImageTest, AbortAfterAChunkStopsWith42) {
  abort.Post();
  EXPECT_EQ(ProgramBinaryFile(proto, MemorySpace::Flash, WriteFile("a.bin", Sequence(40)), 0, progress.Fn()), StatusAborted);
  EXPECT_EQ(proto.writes.size(), 1u);

  abort.Post();
  EXPECT_EQ(ReadToFile(proto, MemorySpace::Flash, (dir / "r.bin").string(), 0, 40, progress.Fn()), StatusAborted);
  EXPECT_EQ(proto.reads.size(), 1u);
}

TEST_F(BinaryImageTest, ReadToFileReadsSixteenByteChunks) {
  struct Case {
    uint32_t address, count;
    std::vector<uint8_t> chunkSizes;  // empty: 4096 chunks of 16
  };
  for (const Case& c : {Case{0, 0x10000, {}}, Case{0x100, 20, {16, 4}}, Case{0, 0, {}}}) {
    SCOPED_TRACE(c.count);
    proto.reads.clear();
    progress.shown.clear();
    const std::string out = (dir / "r.bin").string();
    ASSERT_EQ(ReadToFile(proto, MemorySpace::Flash, out, c.address, c.count, progress.Fn()), StatusOk);

    Bytes want(c.count);
    for (uint32_t i = 0; i < c.count; ++i) want[i] = RecordingProtocol::PatternAt(c.address + i);
    EXPECT_EQ(ReadFile(out), want);
    ASSERT_TRUE(std::filesystem::exists(out));

    const size_t chunks = c.count == 0x10000 ? 4096 : c.chunkSizes.size();
    ASSERT_EQ(proto.reads.size(), chunks);
    uint32_t address = c.address;
    for (size_t i = 0; i < chunks; ++i) {
      const uint8_t n = c.count == 0x10000 ? 16 : c.chunkSizes[i];
      EXPECT_EQ(proto.reads[i], std::make_pair(address, n));
      address += n;
    }
    EXPECT_EQ(progress.shown.front(), 0);
    EXPECT_EQ(progress.shown.back(), 100);
  }
}

TEST_F(BinaryImageTest, ReadFailureKeepsWhatWasReadAndItsStatus) {
  proto.failReadAt = 3;
  const std::string out = (dir / "r.bin").string();
  EXPECT_EQ(DumpToFile(proto, MemorySpace::Flash, out, 0, 0x10000, progress.Fn()), StatusTimeout);
  EXPECT_EQ(ReadFile(out).size(), 32u);
}

TEST_F(BinaryImageTest, OutputThatCannotBeCreatedGives256BeforeAnyRead) {
  EXPECT_EQ(ReadToFile(proto, MemorySpace::Flash, (dir / "no-such-dir" / "r.bin").string(), 0, 0x10000, progress.Fn()),
            StatusFileOpenError);
  EXPECT_TRUE(proto.reads.empty());
}

TEST_F(BinaryImageTest, WriteErrorOnTheOutputGives257) {
  // /dev/full accepts the open and fails every write that reaches it.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  EXPECT_EQ(ReadToFile(proto, MemorySpace::Flash, "/dev/full", 0, 0x10000, progress.Fn()), StatusFileWriteError);
}

}  // namespace
}  // namespace ecu
