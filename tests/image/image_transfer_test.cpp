// Programming a loaded image and reading it back, over a recording protocol.
#include "job/image_transfer.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "image/image_format.h"
#include "image/recording_protocol.h"
#include "support/bytes.h"

namespace ecu {
namespace {

using test::Bytes;
using test::FileTest;
using test::ProgressRecorder;
using test::RecordingProtocol;

class ImageTransferTest : public FileTest {
 protected:
  // The writes of a hex text, cut to the protocol's maximum.
  std::vector<ImageWrite> WritesOf(const std::string& text) {
    const ImageLoad load = ParseImage("t.hex", text, kImageFormatHex);
    EXPECT_EQ(load.status, 0) << load.message;
    return ImageAsWrites(load.image, proto.MaxWriteCount(MemorySpace::Flash));
  }

  RecordingProtocol proto{link};
  ProgressRecorder progress;
};

TEST_F(ImageTransferTest, WritesGoInAddressOrderAndTheFirstIsAnnounced) {
  proto.maxWrite = 32;
  // 40 bytes at 0x0100 in two records written out of order, and 2 bytes at 0x0010.
  std::string hi = "S1170114", lo = "S1170100";
  uint32_t hiSum = 0x17 + 0x01 + 0x14, loSum = 0x17 + 0x01;
  for (int i = 0; i < 20; ++i) {
    hi += "33";
    hiSum += 0x33;
    lo += "11";
    loSum += 0x11;
  }
  auto close = [](std::string& r, uint32_t sum) {
    static const char* digits = "0123456789ABCDEF";
    const uint8_t c = static_cast<uint8_t>(~sum);
    r += digits[c >> 4];
    r += digits[c & 15];
    r += "\n";
  };
  close(hi, hiSum);
  close(lo, loSum);
  const std::vector<ImageWrite> writes = WritesOf(hi + lo + "S1050010AABB85\n");
  int announced = 0;
  size_t writesWhenAnnounced = 99;
  ASSERT_EQ(ProgramWrites(proto, MemorySpace::Flash, writes, progress.Fn(), {},
                          [&] {
                            ++announced;
                            writesWhenAnnounced = proto.writes.size();
                          }),
            StatusOk);
  EXPECT_EQ(announced, 1);
  EXPECT_EQ(writesWhenAnnounced, 0u);
  ASSERT_EQ(proto.writes.size(), 3u);
  EXPECT_EQ(proto.writes[0].address, 0x0010u);
  EXPECT_EQ(proto.writes[1].address, 0x0100u);
  EXPECT_EQ(proto.writes[1].data.size(), 32u);
  EXPECT_EQ(proto.writes[2].address, 0x0120u);
  EXPECT_EQ(proto.writes[2].data.size(), 8u);
  EXPECT_EQ(proto.memory[0x0113], 0x11);
  EXPECT_EQ(proto.memory[0x0114], 0x33);
  EXPECT_EQ(progress.shown.front(), 0);
  EXPECT_EQ(progress.shown.back(), 100);
}

TEST_F(ImageTransferTest, AFailingWriteOrAStopEndsTheProgramming) {
  const std::vector<ImageWrite> writes =
      WritesOf("S107000001020304EE\nS1070010AABBCCDDDA\nS107002001020304CE\n");
  ASSERT_EQ(writes.size(), 3u);
  proto.failWriteAt = 2;
  proto.failStatus = StatusFlashFailure;
  EXPECT_EQ(ProgramWrites(proto, MemorySpace::Flash, writes, progress.Fn(), {}),
            StatusFlashFailure);
  EXPECT_EQ(proto.writes.size(), 2u);

  proto.writes.clear();
  proto.failWriteAt = 0;
  bool stop = false;
  int announced = 0;
  // The stop is asked before each write: here it comes after the first one.
  EXPECT_EQ(ProgramWrites(proto, MemorySpace::Flash, writes, [&](int) { stop = true; },
                          [&] { return stop && !proto.writes.empty(); }, [&] { ++announced; }),
            StatusAborted);
  EXPECT_EQ(proto.writes.size(), 1u);
  EXPECT_EQ(announced, 1);
}

// Every byte the image programs is read back where it was written; the first difference is
// reported with the count of bytes and bits that differ.
TEST_F(ImageTransferTest, VerificationReadsEveryProgrammedByte) {
  std::vector<ImageByte> bytes;
  for (uint32_t a = 0x0100; a < 0x0100 + 150; ++a) {
    bytes.push_back({a, RecordingProtocol::PatternAt(a), 1});
  }
  bytes.push_back({0x020010, RecordingProtocol::PatternAt(0x020010), 2});
  const std::vector<ImageWrite> writes = ImageAsWrites(Image(bytes), 255);

  VerifyReport report;
  ASSERT_EQ(VerifyWrites(proto, MemorySpace::Flash, writes, report, progress.Fn(), {}), StatusOk);
  EXPECT_EQ(report.bytesCompared, 151u);
  EXPECT_EQ(report.bytesDiffering, 0u);
  for (const auto& [address, count] : proto.reads) EXPECT_LE(count, 64);
  EXPECT_EQ(proto.reads.back().first, 0x020010u);  // the page goes with the address

  bytes[5].value ^= 0x81;
  bytes[7].value ^= 0x01;
  proto.reads.clear();
  ASSERT_EQ(VerifyWrites(proto, MemorySpace::Flash, ImageAsWrites(Image(bytes), 255), report,
                         progress.Fn(), {}),
            StatusFlashFailure);
  EXPECT_EQ(report.bytesDiffering, 2u);
  EXPECT_EQ(report.bitsDiffering, 3u);
  EXPECT_EQ(report.firstAddress, 0x0105);
  EXPECT_EQ(report.actual, RecordingProtocol::PatternAt(0x0105));
  EXPECT_EQ(report.expected, RecordingProtocol::PatternAt(0x0105) ^ 0x81);

  proto.failReadAt = 2;
  proto.reads.clear();
  EXPECT_EQ(VerifyWrites(proto, MemorySpace::Flash, writes, report, progress.Fn(), {}),
            StatusTimeout);
  proto.failReadAt = 0;
  proto.reads.clear();
  EXPECT_EQ(VerifyWrites(proto, MemorySpace::Flash, writes, report, progress.Fn(),
                         [&] { return !proto.reads.empty(); }),
            StatusAborted);
  EXPECT_EQ(proto.reads.size(), 1u);
}

// Files written by objcopy (binutils) and srec_cat (srecord) from a random image land in the
// target exactly as the image, each byte once, and nowhere else.
class ToolFilesTest : public ImageTransferTest {
 protected:
  void SetUp() override {
    ImageTransferTest::SetUp();
    image = test::RandomBytes(0x10000, 20261215);
    input = WriteFile("image.bin", image);
    proto.maxWrite = 32;
  }

  void Check(const std::string& command, uint32_t base) {
    SCOPED_TRACE(command);
    const std::string out = (dir / "out.hex").string();
    const std::string full = command + " " + out;
    ASSERT_EQ(std::system(full.c_str()), 0) << full;
    std::fill(proto.memory.begin(), proto.memory.end(), 0xFF);
    std::fill(proto.written.begin(), proto.written.end(), 0);
    proto.writes.clear();
    const ImageLoad load = LoadImageFile(out, kImageFormatHex);
    ASSERT_EQ(load.status, 0) << load.message;
    ASSERT_EQ(ProgramWrites(proto, MemorySpace::Flash,
                            ImageAsWrites(load.image, proto.MaxWriteCount(MemorySpace::Flash)),
                            progress.Fn(), {}),
              StatusOk);
    EXPECT_EQ(Bytes(proto.memory.begin() + base, proto.memory.begin() + base + image.size()),
              image);
    size_t bytesWritten = 0;
    for (uint8_t n : proto.written) bytesWritten += n;
    EXPECT_EQ(bytesWritten, image.size());
    EXPECT_EQ(Bytes(proto.written.begin() + base, proto.written.begin() + base + image.size()),
              Bytes(image.size(), 1));
    for (const test::WriteCall& w : proto.writes) ASSERT_LE(w.data.size(), proto.maxWrite);
  }

  Bytes image;
  std::string input;
};

TEST_F(ToolFilesTest, ObjcopyOutput) {
  const std::string objcopy = ECUPROG_OBJCOPY;
  Check(objcopy + " -I binary -O srec " + input, 0);                                  // S1
  Check(objcopy + " -I binary -O srec --change-addresses 0x10000 " + input, 0x10000);  // S2
  Check(objcopy + " -I binary -O srec --srec-forceS3 --change-addresses 0x20000 " + input,
        0x20000);                                                                      // S3
  Check(objcopy + " -I binary -O ihex " + input, 0);
  Check(objcopy + " -I binary -O ihex --change-addresses 0x10000 " + input, 0x10000);  // extended address
}

TEST_F(ToolFilesTest, SrecCatOutput) {
  const std::string srecCat = ECUPROG_SREC_CAT;
  Check(srecCat + " " + input + " -binary -o - -motorola -address-length=2 -obs=64 >", 0);
  Check(srecCat + " " + input +
            " -binary -offset 0x30000 -o - -motorola -address-length=3 -obs=48 >",
        0x30000);
  Check(srecCat + " " + input +
            " -binary -offset 0x40000 -o - -motorola -address-length=4 -obs=32 >",
        0x40000);
  Check(srecCat + " " + input + " -binary -offset 0x20000 -o - -intel -obs=32 >", 0x20000);
}

}  // namespace
}  // namespace ecu
