// The backup before Write ECU erases, the write the flash already holds, and the EEPROM that does
// not answer on the chosen model's pins, against the virtual ECU.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "e2e_fixture.h"
#include "link/status.h"

namespace ecu::test {
namespace {

namespace fs = std::filesystem;

sim::EcuOptions QuickErase(sim::EcuModel model) {
  sim::EcuOptions o;
  o.model = model;
  o.eraseTimeMs = 200;
  return o;
}

// A full 64 KiB image that is erased but for 1 KiB of its own at 0x1000: quick to program.
Bytes Image(uint32_t seed) {
  Bytes image(0x10000, 0xFF);
  const Bytes data = RandomBytes(0x400, seed);
  std::copy(data.begin(), data.end(), image.begin() + 0x1000);
  return image;
}

std::vector<fs::path> BackupsIn(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().extension() == ".bin") found.push_back(entry.path());
  }
  return found;
}

class Backup : public EcuTest {
 protected:
  JobRequest Write(const std::string& file) const {
    JobRequest r = Request(EcuModel::January, JobKind::WriteFlash, file);
    r.verify = true;
    r.backupFolder = (dir_ / "backups").string();
    return r;
  }
};

// Three different images one after the other: one backup, of the chip as it was.
TEST_F(Backup, ThreeWritesMakeOneBackupOfTheOriginal) {
  const Bytes original = RandomBytes(0x80000, 41);
  sim::VirtualEcu& ecu = StartEcu(QuickErase(sim::EcuModel::January), original);
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const std::string file = Path("image" + std::to_string(seed) + ".bin");
    WriteFileBytes(file, Image(seed));
    const JobResult result = Run(Write(file));
    ASSERT_EQ(result.status, StatusOk);
    EXPECT_EQ(VisibleMemory(ecu.Flash()), Image(seed));
    ASSERT_TRUE(result.backup);
    EXPECT_EQ(result.backup->kind,
              seed == 1 ? BackupOutcome::Kind::Saved : BackupOutcome::Kind::Written);
  }
  const auto backups = BackupsIn(dir_ / "backups");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(ReadFileBytes(backups[0]), VisibleMemory(original));
  EXPECT_EQ(backups[0].filename().string().rfind("january-", 0), 0u) << backups[0];
  EXPECT_EQ(ecu.ChipErases(), 3u);
}

// The flash already holds the image: no erase, unless forced; a backup that already holds the
// flash is not made again.
TEST_F(Backup, AnEqualImageIsNotWrittenUnlessForced) {
  const Bytes image = Image(7);
  sim::VirtualEcu& ecu = StartEcu(QuickErase(sim::EcuModel::January), {});
  WriteFileBytes(Path("image.bin"), image);
  ASSERT_EQ(Run(Write(Path("image.bin"))).status, StatusOk);
  ASSERT_EQ(ecu.ChipErases(), 1u);
  JobResult again = Run(Write(Path("image.bin")));
  EXPECT_EQ(again.status, StatusOk);
  EXPECT_TRUE(again.alreadyWritten);
  EXPECT_EQ(ecu.ChipErases(), 1u);
  JobRequest forced = Write(Path("image.bin"));
  forced.force = true;
  const JobResult rewritten = Run(forced);
  EXPECT_EQ(rewritten.status, StatusOk);
  EXPECT_FALSE(rewritten.alreadyWritten);
  EXPECT_EQ(ecu.ChipErases(), 2u);
  EXPECT_EQ(VisibleMemory(ecu.Flash()), image);
  // The erased chip of the first write was saved once; the forced write found the image in the
  // index of written images.
  EXPECT_EQ(BackupsIn(dir_ / "backups").size(), 1u);
  ASSERT_TRUE(rewritten.backup);
  EXPECT_EQ(rewritten.backup->kind, BackupOutcome::Kind::Written);
}

// A patch merged over what the ECU holds that changes nothing is not written either: the content
// compared is the merged one, not the patch filled with erased bytes.
TEST_F(Backup, AMergedPatchTheEcuHoldsIsNotWritten) {
  sim::VirtualEcu& ecu = StartEcu(QuickErase(sim::EcuModel::January), RandomBytes(0x10000, 49));
  const Bytes before = VisibleMemory(ecu.Flash());
  WriteFileBytes(Path("patch.bin"), Bytes(before.begin(), before.begin() + 0x1000));
  JobRequest request = Write(Path("patch.bin"));
  request.partialImage = PartialImage::Merge;
  const JobResult result = Run(request);
  EXPECT_EQ(result.status, StatusOk);
  EXPECT_TRUE(result.alreadyWritten);
  EXPECT_EQ(ecu.ChipErases(), 0u);
  EXPECT_EQ(VisibleMemory(ecu.Flash()), before);
}

// A backup that cannot be saved stops the job before the erase; without a folder (--no-backup)
// the job writes and saves nothing.
TEST_F(Backup, AFailingBackupLeavesTheFlashUntouched) {
  const Bytes original = RandomBytes(0x80000, 43);
  sim::VirtualEcu& ecu = StartEcu(QuickErase(sim::EcuModel::January), original);
  WriteFileBytes(Path("image.bin"), Image(9));
  std::ofstream(Path("not-a-folder")) << "x";
  JobRequest request = Write(Path("image.bin"));
  request.backupFolder = Path("not-a-folder") + "/backups";
  const JobResult refused = Run(request);
  EXPECT_EQ(refused.status, StatusBackupFailed);
  EXPECT_EQ(refused.flashState, FlashState::Untouched);
  ASSERT_TRUE(refused.backup);
  EXPECT_EQ(refused.backup->kind, BackupOutcome::Kind::Failed);
  EXPECT_FALSE(refused.backup->diskProblem.empty());
  EXPECT_EQ(ecu.ChipErases(), 0u);
  EXPECT_EQ(ecu.Flash(), original);

  request.backupFolder.clear();
  const JobResult written = Run(request);
  EXPECT_EQ(written.status, StatusOk);
  ASSERT_TRUE(written.backup);
  EXPECT_EQ(written.backup->kind, BackupOutcome::Kind::Off);
  EXPECT_EQ(VisibleMemory(ecu.Flash()), Image(9));
  EXPECT_FALSE(fs::exists(dir_ / "backups"));
}

// The classic commands compute no CRC-32: the flash is read to know it, and kept as it came.
TEST_F(Backup, WithoutTheCrc32TheFlashIsReadAndKept) {
  const Bytes original = RandomBytes(0x80000, 47);
  sim::VirtualEcu& ecu = StartEcu(QuickErase(sim::EcuModel::Mikas), original);
  WriteFileBytes(Path("image.bin"), Image(5));
  JobRequest request = Write(Path("image.bin"));
  request.model = EcuModel::Mikas;
  request.classic = true;
  request.verify = false;
  const JobResult result = Run(request);
  ASSERT_EQ(result.status, StatusOk);
  ASSERT_TRUE(result.backup);
  EXPECT_TRUE(result.backup->readToCompare);
  const auto backups = BackupsIn(dir_ / "backups");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(ReadFileBytes(backups[0]), VisibleMemory(original));
  EXPECT_EQ(VisibleMemory(ecu.Flash()), Image(5));
}

// Микас-7's boot program on a Январь-5 board finds no EEPROM on its pins: the read fails and
// saves nothing, the write sends nothing to the EEPROM.
TEST_F(Backup, TheWrongModelFindsNoEeprom) {
  sim::VirtualEcu& ecu = StartEcu(QuickErase(sim::EcuModel::January));
  const Bytes eeprom = RandomBytes(2048, 5);
  ecu.LoadEeprom(eeprom);
  const JobResult read = Run(Request(EcuModel::Mikas, JobKind::ReadEeprom, Path("e.bin")));
  EXPECT_EQ(read.status, StatusNoEeprom);
  ASSERT_TRUE(read.eepromSilentOn);
  EXPECT_EQ(*read.eepromSilentOn, EcuModel::Mikas);
  EXPECT_FALSE(fs::exists(Path("e.bin")));
  EXPECT_TRUE(read.partialFile.empty());
  WriteFileBytes(Path("new.bin"), RandomBytes(2048, 6));
  EXPECT_EQ(Run(Request(EcuModel::Mikas, JobKind::WriteEeprom, Path("new.bin"))).status,
            StatusNoEeprom);
  EXPECT_EQ(ecu.Eeprom(), eeprom);
  // The right model reads it.
  ASSERT_EQ(Run(Request(EcuModel::January, JobKind::ReadEeprom, Path("e.bin"))).status, StatusOk);
  EXPECT_EQ(ReadFileBytes(Path("e.bin")), eeprom);
  const JobResult info = Run(Request(EcuModel::Mikas, JobKind::Identify, ""));
  ASSERT_EQ(info.status, StatusOk);
  ASSERT_TRUE(info.identity);
  EXPECT_TRUE(info.identity->eepromAckReported);
  EXPECT_FALSE(info.identity->eepromAcknowledged);
}

// The EEPROM write keeps the EEPROM as it was, once per content.
TEST_F(Backup, TheEepromWriteKeepsTheEepromOnce) {
  sim::VirtualEcu& ecu = StartEcu(QuickErase(sim::EcuModel::Mikas));
  const Bytes original = RandomBytes(2048, 8);
  ecu.LoadEeprom(original);
  for (uint32_t seed : {9u, 10u}) {
    SCOPED_TRACE(seed);
    const Bytes data = RandomBytes(2048, seed);
    WriteFileBytes(Path("eeprom.bin"), data);
    JobRequest request = Request(EcuModel::Mikas, JobKind::WriteEeprom, Path("eeprom.bin"));
    request.backupFolder = (dir_ / "backups").string();
    const JobResult result = Run(request);
    ASSERT_EQ(result.status, StatusOk);
    EXPECT_EQ(ecu.Eeprom(), data);
    ASSERT_TRUE(result.backup);
    EXPECT_TRUE(result.backup->eeprom);
    EXPECT_EQ(result.backup->kind, BackupOutcome::Kind::Saved);
  }
  // Each write found other bytes in the EEPROM: the original and the first file are kept.
  const auto backups = BackupsIn(dir_ / "backups");
  ASSERT_EQ(backups.size(), 2u);
  std::vector<Bytes> kept;
  for (const fs::path& b : backups) {
    EXPECT_EQ(b.filename().string().rfind("mikas-eeprom-", 0), 0u) << b;
    kept.push_back(ReadFileBytes(b));
  }
  EXPECT_TRUE(std::find(kept.begin(), kept.end(), original) != kept.end());
  // The EEPROM as it is now is kept already.
  ecu.LoadEeprom(RandomBytes(2048, 9));
  WriteFileBytes(Path("eeprom.bin"), original);
  JobRequest again = Request(EcuModel::Mikas, JobKind::WriteEeprom, Path("eeprom.bin"));
  again.backupFolder = (dir_ / "backups").string();
  const JobResult result = Run(again);
  ASSERT_EQ(result.status, StatusOk);
  ASSERT_TRUE(result.backup);
  EXPECT_EQ(result.backup->kind, BackupOutcome::Kind::Kept);
  EXPECT_EQ(BackupsIn(dir_ / "backups").size(), 2u);
}

}  // namespace
}  // namespace ecu::test
