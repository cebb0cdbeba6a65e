// The content checks and the backup folder's files, without a line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "flash/content_check.h"
#include "job/backup.h"
#include "job/content_checks.h"

namespace ecu {
namespace {

namespace fs = std::filesystem;

TEST(ContentCheck, Crc32IsZlibsAndContinues) {
  const std::string check = "123456789";
  const auto* bytes = reinterpret_cast<const uint8_t*>(check.data());
  EXPECT_EQ(Crc32(bytes, check.size()), 0xCBF43926u);
  EXPECT_EQ(Crc32(bytes + 4, 5, Crc32(bytes, 4)), 0xCBF43926u);
  EXPECT_EQ(Crc32(bytes, 0), 0u);
  // 8 KiB at 70 us a byte: what a 6 MHz C509 needs (62 us a byte) with room.
  EXPECT_EQ(RangeCrc32ExtraMs(0x2000), 574u);
}

TEST(ContentChecks, EachPieceHasItsOwnCheckAndTheTextReadsBack) {
  std::vector<uint8_t> content(kContentBytes, 0xFF);
  const ContentChecks erased = ChecksOfContent(content.data());
  content[0x2000 * 5 + 17] = 0;  // one byte in the sixth piece
  const ContentChecks changed = ChecksOfContent(content.data());
  for (size_t i = 0; i < kContentPieces; ++i) {
    EXPECT_EQ(erased.pieces[i] == changed.pieces[i], i != 5) << i;
  }
  ContentChecks read;
  ASSERT_TRUE(ContentChecks::FromText(changed.Text(), read));
  EXPECT_EQ(read, changed);
  for (const std::string& bad : {std::string(""), changed.Text() + " ", changed.Text().substr(1),
                                "X" + changed.Text().substr(1)}) {
    EXPECT_FALSE(ContentChecks::FromText(bad, read)) << bad;
  }
}

TEST(ContentChecks, TheImageLeavesErasedBytesWhereItHasNone) {
  const Image image({{0x10010, 0x12, 0}, {0x0003, 0x34, 0}});
  const std::vector<uint8_t> content = ContentAfterWrite(image);
  ASSERT_EQ(content.size(), kContentBytes);
  EXPECT_EQ(content[0x0003], 0x34);
  EXPECT_EQ(content[0x0010], 0x12);  // the page is not the chip's: the low 16 bits are
  EXPECT_EQ(content[0x0004], 0xFF);
  EXPECT_EQ(content[0xFFFF], 0xFF);
}

class BackupFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("ecuprog-backup-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  fs::path dir_;
};

TEST_F(BackupFolder, ABackupIsFoundByItsContentOnly) {
  std::vector<uint8_t> original(kContentBytes);
  for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<uint8_t>(i * 13 + 5);
  const ContentChecks checks = ChecksOfContent(original.data());
  std::vector<uint8_t> longer = original;
  longer.push_back(0);
  Put("other-name.bin", longer);      // one byte more: not a 64 KiB backup
  Put("other-name.reading", original);  // not a .bin
  EXPECT_FALSE(FindBackup(dir_, checks));
  Put("any-name.bin", original);
  const auto found = FindBackup(dir_, checks);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->filename(), "any-name.bin");
  EXPECT_FALSE(FindBackup(dir_ / "missing", checks));
}

TEST_F(BackupFolder, TheIndexRecordsWrittenImages) {
  std::vector<uint8_t> image(kContentBytes, 0xFF);
  const ContentChecks erased = ChecksOfContent(image.data());
  image[0] = 1;
  const ContentChecks written = ChecksOfContent(image.data());
  EXPECT_FALSE(WrittenByThisTool(dir_, written));
  ASSERT_TRUE(NoteWrittenImage(dir_ / "new", written, 0x0A1F, EcuModel::Mikas, "a.bin"));
  EXPECT_TRUE(WrittenByThisTool(dir_ / "new", written));
  EXPECT_FALSE(WrittenByThisTool(dir_ / "new", erased));
  std::optional<uint16_t> crc;
  EXPECT_TRUE(WrittenByThisTool(dir_ / "new", written, &crc));
  EXPECT_EQ(crc, std::optional<uint16_t>(0x0A1F));
  // A line of an older version has no CRC; one whose CRC field is not 4 hex digits gives none.
  std::ofstream(dir_ / "written-images.txt")
      << erased.Text() << "\tjanuary\t2026-12-01 10:00:00\tb.bin\n"
      << erased.Text() << "\tcrc16=12g4\tjanuary\t2026-12-01 10:00:00\tc.bin\n";
  crc.reset();
  EXPECT_TRUE(WrittenByThisTool(dir_, erased, &crc));
  EXPECT_FALSE(crc);
}

TEST(BackupNames, ModelTimeAndCrc) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 19;
  t.tm_hour = 7;
  t.tm_min = 5;
  t.tm_sec = 9;
  t.tm_isdst = -1;
  EXPECT_EQ(BackupFileName(EcuModel::Mikas, std::mktime(&t), 0xAC6C4C96u),
            "mikas-20261219-070509-ac6c4c96.bin");
  EXPECT_EQ(BackupFileName(EcuModel::January, std::mktime(&t), 0x0000001Fu),
            "january-20261219-070509-0000001f.bin");
}

#ifndef _WIN32
TEST(BackupNames, TheFolderFollowsXdgDataHome) {
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const std::string savedXdg = xdg ? xdg : "";
  setenv("HOME", "/home/tuner", 1);
  setenv("XDG_DATA_HOME", "/data/x", 1);
  EXPECT_EQ(DefaultBackupFolder(), fs::path("/data/x/ecuprog/backups"));
  setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored, as the base directory rules say
  EXPECT_EQ(DefaultBackupFolder(), fs::path("/home/tuner/.local/share/ecuprog/backups"));
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(DefaultBackupFolder(), fs::path("/home/tuner/.local/share/ecuprog/backups"));
  setenv("HOME", home.c_str(), 1);
  if (xdg) setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
}
#endif

}  // namespace
}  // namespace ecu
