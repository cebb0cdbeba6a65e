// Verification by the boot program's range CRC against a flash with one cell that may read
// differently from one read to the next.
#include <gtest/gtest.h>

#include <string>

#include "flash/fast_commands.h"
#include "flash/flash_fixture.h"
#include "job/fast_transfer.h"

namespace ecu {
namespace {

using test::Bytes;
using test::FlashTest;
using test::ReplyFrame;

// The boot program's range CRC (0xB1) and classic read (0x93) over a flash that holds `image`
// from `base`, except that the cell at `cell` reads with bit 4 flipped on the reads that
// `reads` marks 'W' ('R': right), one letter a read; the last letter repeats, or with `cycle`
// the whole pattern does.
struct UnstableFlash {
  uint16_t base = 0;
  Bytes image;
  uint16_t cell = 0;
  std::string reads;
  bool cycle = false;
  size_t readsOfCell = 0;

  uint8_t Read(uint32_t address) {
    const uint8_t value = image[address - base];
    if (address != cell) return value;
    const size_t i = cycle ? readsOfCell % reads.size() : std::min(readsOfCell, reads.size() - 1);
    ++readsOfCell;
    return reads[i] == 'W' ? static_cast<uint8_t>(value ^ 0x10) : value;
  }

  Bytes Answer(const Bytes& body) {
    if (body[0] == CmdRangeCrc && body.size() == 5) {
      const uint32_t first = body[1] | (body[2] << 8);
      const uint32_t last = body[3] | (body[4] << 8);
      uint16_t crc = kCrcInit;
      for (uint32_t a = first; a <= last; ++a) {
        const uint8_t b = Read(a);
        crc = Crc16Ccitt(&b, 1, crc);
      }
      return ReplyFrame({CmdRangeCrc, static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)});
    }
    if (body[0] == CmdReadFlash && body.size() == 5) {
      const uint32_t address = body[2] | (body[3] << 8);
      Bytes reply{CmdReadFlash};
      for (uint32_t i = 0; i < body[4]; ++i) reply.push_back(Read(address + i));
      return ReplyFrame(reply);
    }
    return {};
  }
};

// A CRC that differs where no differing byte can be read back is checked again and reported as
// the flash reading unstably, over the bytes found on the second look or else the whole piece;
// a cell that reads wrong every time is an ordinary difference.
TEST_F(FlashTest, VerificationByCrcNeverPassesAFlashThatReadsUnstably) {
  struct Case {
    const char* what;
    std::string reads;
    bool cycle;
    Status status;
    bool unstable;
    uint16_t first, last;  // the unstable range
    uint32_t differing;
  };
  const uint16_t base = 0x2000;
  const uint16_t cell = 0x2345;
  const uint16_t end = 0x3FFF;  // one piece of 8 KiB
  const Case cases[] = {
      {"wrong on every other read", "WR", true, StatusFlashUnstable, true, base, end, 0},
      {"wrong on the first read only", "WR", false, StatusFlashUnstable, true, base, end, 0},
      {"right while narrowed, then wrong", "WRW", false, StatusFlashUnstable, true, cell, cell, 0},
      {"wrong on every read", "W", false, StatusFlashFailure, false, 0, 0, 1},
      {"right on every read", "R", false, StatusOk, false, 0, 0, 0},
  };
  UseFakeFlashLine();
  ASSERT_EQ(OpenFlash(), StatusOk);
  flash.SetTimeout(200);
  Bytes image(end - base + 1);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  std::vector<ImageWrite> writes;
  for (size_t offset = 0; offset < image.size(); offset += 32) {
    ImageWrite w;
    w.address = base + static_cast<uint32_t>(offset);
    w.bytes.assign(image.begin() + static_cast<std::ptrdiff_t>(offset),
                   image.begin() + static_cast<std::ptrdiff_t>(offset + 32));
    writes.push_back(w);
  }
  FastCommands fast;
  fast.rangeCrc = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UnstableFlash chip{base, image, cell, c.reads, c.cycle};
    Answer([&chip](const Bytes& body) { return chip.Answer(body); });
    VerifyReport report;
    EXPECT_EQ(VerifyWritesByCrc(flash, fast, writes, report, {}, {}), c.status);
    EXPECT_EQ(report.unstable, c.unstable);
    if (c.unstable) {
      EXPECT_EQ(report.unstableFirst, c.first);
      EXPECT_EQ(report.unstableLast, c.last);
    }
    EXPECT_EQ(report.bytesDiffering, c.differing);
    if (c.differing > 0) {
      EXPECT_EQ(report.firstAddress, cell);
      EXPECT_EQ(report.actual, image[cell - base] ^ 0x10);
    }
    EXPECT_EQ(report.bytesCompared, image.size());
  }
}

}  // namespace
}  // namespace ecu
