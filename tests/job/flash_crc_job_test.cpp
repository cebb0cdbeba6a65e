// The flash's CRC before and after Write ECU (what the journal records), on every path of the
// job, against the virtual ECU on emulated time; and the whole-flash CRC exchanges the job spares
// where it already holds the flash's bytes or verified every byte of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "e2e/e2e_fixture.h"
#include "flash/flash_protocol.h"
#include "link/status.h"

namespace ecu::test {
namespace {

namespace fs = std::filesystem;

// The boot program's range CRC of 0x0000..0xFFFF, as its request goes on the line.
const Bytes kWholeFlashCrcRequest = RequestFrame({0xB1, 0x00, 0x00, 0xFF, 0xFF});
// The start of the streaming read of the first 16 KiB: one for every read of the whole flash.
const Bytes kFirstPieceRead{0xB2, 0x00, 0x00, 0xFF, 0x3F};

size_t Occurrences(const Bytes& haystack, const Bytes& needle) {
  size_t count = 0;
  for (auto it = haystack.begin();
       (it = std::search(it, haystack.end(), needle.begin(), needle.end())) != haystack.end();
       ++it) {
    ++count;
  }
  return count;
}

uint16_t Crc16Of(const Bytes& bytes) { return Crc16Ccitt(bytes.data(), bytes.size()); }

// 64 KiB, erased but for 1 KiB of its own at 0x1000: quick to program, whole all the same.
Bytes WholeImage(uint32_t seed) {
  Bytes image(0x10000, 0xFF);
  const Bytes data = RandomBytes(0x400, seed);
  std::copy(data.begin(), data.end(), image.begin() + 0x1000);
  return image;
}

struct CrcCase {
  const char* name;
  EcuModel model;
  bool whole;       // a 64 KiB image, else 4 KiB at 0x0000
  PartialImage partial;
  bool backup;      // with a backup folder (an empty one)
  bool keptBefore;  // the folder already holds a backup of the chip
  bool verify;
  size_t wholeCrcAsks;  // whole-flash CRC requests the job sends
  size_t flashReads;    // reads of the whole flash
};

class FlashCrc : public EcuTest, public ::testing::WithParamInterface<CrcCase> {
 protected:
  // Runs the job with every byte the host sends kept in `sent_`.
  JobResult RunTraced(const JobRequest& request) {
    WaitForLoader();
    sent_.clear();
    EmulatedPortOptions options;
    options.beforeWrite = [this](const uint8_t* data, uint32_t count) {
      sent_.insert(sent_.end(), data, data + count);
    };
    Link link(EmulatedEcuDevices(*ecu_, options));
    JobReporter quiet;
    AbortToken abort;
    return RunJob(link, request, quiet, abort);
  }
  Bytes sent_;
};

TEST_P(FlashCrc, TheJobsCrcsAreTheChipsBeforeAndAfter) {
  const CrcCase& c = GetParam();
  sim::EcuOptions options;
  options.model = c.model == EcuModel::Mikas ? sim::EcuModel::Mikas : sim::EcuModel::January;
  options.eraseTimeMs = 200;
  sim::VirtualEcu& ecu = StartEcu(options, RandomBytes(0x10000, 61));
  const Bytes before = VisibleMemory(ecu.Flash());
  const fs::path folder = dir_ / "backups";
  if (c.keptBefore) {
    fs::create_directories(folder);
    WriteFileBytes(folder / "kept.bin", before);
  }
  Bytes file = WholeImage(62);
  if (!c.whole) file.resize(0x1000);
  WriteFileBytes(Path("image.bin"), file);
  JobRequest request = Request(c.model, JobKind::WriteFlash, Path("image.bin"));
  request.verify = c.verify;
  request.partialImage = c.partial;
  if (c.backup) request.backupFolder = folder.string();

  const JobResult result = RunTraced(request);
  ASSERT_EQ(result.status, StatusOk);
  const Bytes after = VisibleMemory(ecu.Flash());
  ASSERT_NE(after, before);
  ASSERT_TRUE(result.flashCrcBefore);
  EXPECT_EQ(*result.flashCrcBefore, Crc16Of(before));
  ASSERT_TRUE(result.flashCrcAfter);
  EXPECT_EQ(*result.flashCrcAfter, Crc16Of(after));
  EXPECT_EQ(Occurrences(sent_, kWholeFlashCrcRequest), c.wholeCrcAsks);
  EXPECT_EQ(Occurrences(sent_, kFirstPieceRead), c.flashReads);
  ASSERT_TRUE(result.backup);
  if (result.backup->kind == BackupOutcome::Kind::Saved) {
    EXPECT_EQ(ReadFileBytes(result.backup->file), before);
  }
  EXPECT_EQ(result.backup->kind, !c.backup     ? BackupOutcome::Kind::Off
                                 : c.keptBefore ? BackupOutcome::Kind::Kept
                                                : BackupOutcome::Kind::Saved);
}

// Before: the bytes of a backup read, a merge read or a kept backup give the CRC; only with no
// bytes of the flash (no backup folder) is it asked. The merge's read is the backup's: the flash
// is read once. After: a verification of the whole 64 KiB
// gives it; a partial image filled with erased bytes (the gaps are not verified) and a write
// without verification ask.
INSTANTIATE_TEST_SUITE_P(
    Paths, FlashCrc,
    ::testing::Values(
        CrcCase{"BackupSavedWholeImage", EcuModel::January, true, PartialImage::FillErased, true,
                false, true, 0, 1},
        CrcCase{"BackupKeptWholeImage", EcuModel::Mikas, true, PartialImage::FillErased, true,
                true, true, 0, 0},
        CrcCase{"NoBackupWholeImage", EcuModel::Mikas, true, PartialImage::FillErased, false,
                false, true, 1, 0},
        CrcCase{"MergedPartialImage", EcuModel::January, false, PartialImage::Merge, false, false,
                true, 0, 1},
        CrcCase{"MergedPartialImageWithBackup", EcuModel::Mikas, false, PartialImage::Merge, true,
                false, true, 0, 1},
        CrcCase{"FilledPartialImage", EcuModel::Mikas, false, PartialImage::FillErased, true,
                false, true, 1, 1},
        CrcCase{"NoVerify", EcuModel::January, true, PartialImage::FillErased, true, false, false,
                1, 1},
        CrcCase{"NoVerifyNoBackup", EcuModel::Mikas, false, PartialImage::FillErased, false, false,
                false, 2, 0}),
    [](const ::testing::TestParamInfo<CrcCase>& info) { return std::string(info.param.name); });

// Writes after the first: the flash holds an image this tool wrote, and the folder's index holds
// that image's CRC; the same image again is not written. Either way the flash's CRC is that of
// an image whose every piece the boot program's checks matched: nothing asks it.
TEST_F(FlashCrc, LaterWritesOfTheSameEcu) {
  sim::EcuOptions options;
  options.model = sim::EcuModel::January;
  options.eraseTimeMs = 200;
  sim::VirtualEcu& ecu = StartEcu(options, RandomBytes(0x10000, 63));
  JobRequest request = Request(EcuModel::January, JobKind::WriteFlash, Path("image.bin"));
  request.verify = true;
  request.backupFolder = (dir_ / "backups").string();
  for (uint32_t seed : {64u, 65u}) {
    WriteFileBytes(Path("image.bin"), WholeImage(seed));
    const Bytes before = VisibleMemory(ecu.Flash());
    const JobResult result = RunTraced(request);
    ASSERT_EQ(result.status, StatusOk) << seed;
    EXPECT_EQ(result.flashCrcBefore, std::optional(Crc16Of(before))) << seed;
    EXPECT_EQ(result.flashCrcAfter, std::optional(Crc16Of(WholeImage(seed)))) << seed;
    ASSERT_TRUE(result.backup);
    EXPECT_EQ(result.backup->kind,
              seed == 64 ? BackupOutcome::Kind::Saved : BackupOutcome::Kind::Written);
    EXPECT_EQ(Occurrences(sent_, kWholeFlashCrcRequest), 0u) << seed;
  }
  const JobResult again = RunTraced(request);
  ASSERT_EQ(again.status, StatusOk);
  EXPECT_TRUE(again.alreadyWritten);
  EXPECT_EQ(again.flashCrcBefore, std::optional(Crc16Of(WholeImage(65))));
  EXPECT_EQ(Occurrences(sent_, kWholeFlashCrcRequest), 0u);
  EXPECT_EQ(ecu.ChipErases(), 2u);
}

}  // namespace
}  // namespace ecu::test
