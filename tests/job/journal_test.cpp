// The job journal's lines: what goes in comes back out, odd names included; lines that are not
// entries are left out; a journal that cannot be written says why.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "image/image_coverage.h"
#include "job/journal.h"
#include "link/status.h"

namespace ecu {
namespace {

JournalEntry Sample() {
  JournalEntry e;
  e.time = "2026-12-19T16:40:05Z";
  e.version = "1.2.3";
  e.job = "write";
  e.model = "january";
  e.port = "\\\\.\\COM12";
  e.baud = 19200;
  e.chip = ChipCode{0x01, 0x13};
  e.flashCrcBefore = 0x1D0F;
  e.file = "C:\\Прошивки\\\"new\"\tfile.hex";
  e.fileCrc = 0xCBF43926;
  e.status = 196;
  e.flashState = FlashState::Erased;
  return e;
}

bool Same(const JournalEntry& a, const JournalEntry& b) {
  const auto chip = [](const JournalEntry& e) {
    return e.chip ? (e.chip->manufacturer << 8 | e.chip->device) : -1;
  };
  return a.time == b.time && a.version == b.version && a.job == b.job && a.model == b.model &&
         a.port == b.port && a.baud == b.baud && chip(a) == chip(b) &&
         a.flashCrcBefore == b.flashCrcBefore && a.flashCrcAfter == b.flashCrcAfter &&
         a.file == b.file && a.fileCrc == b.fileCrc && a.backup == b.backup &&
         a.status == b.status && a.flashState == b.flashState;
}

TEST(Journal, LinesComeBackAsTheyWentIn) {
  const JournalEntry e = Sample();
  const std::string line = JournalLine(e);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_NE(line.find("\"flashCrcAfter\":null"), std::string::npos) << line;
  const auto back = ParseJournalLine(line);
  ASSERT_TRUE(back.has_value()) << line;
  EXPECT_TRUE(Same(*back, e)) << line;
  for (const char* bad : {"", "{", "not json", "{\"time\":\"x\"}", "{\"time\":\"x\",\"job\":\"w\","
                          "\"status\":0} trailing", "{\"time\":1,\"job\":\"w\",\"status\":0}"}) {
    EXPECT_FALSE(ParseJournalLine(bad).has_value()) << bad;
  }
}

TEST(Journal, AppendsAndReadsBackSkippingWhatIsNotAnEntry) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("ecuprog-journal-" + std::to_string(getpid()));
  fs::remove_all(dir);
  const std::string path = (dir / "sub" / "journal.jsonl").string();
  std::string error;
  ASSERT_TRUE(AppendJournal(path, Sample(), error)) << error;
  std::ofstream(path, std::ios::app) << "garbage\n\n";
  JournalEntry second = Sample();
  second.job = "read";
  ASSERT_TRUE(AppendJournal(path, second, error)) << error;
  const JournalContents contents = ReadJournal(path);
  EXPECT_TRUE(contents.exists);
  ASSERT_EQ(contents.entries.size(), 2u);
  EXPECT_EQ(contents.entries[1].job, "read");
  EXPECT_EQ(contents.skipped, 1u);
  // A folder where the journal should be.
  fs::create_directories(dir / "folder.jsonl");
  EXPECT_FALSE(AppendJournal((dir / "folder.jsonl").string(), Sample(), error));
  EXPECT_FALSE(error.empty());
  fs::remove_all(dir);
}

#ifndef _WIN32
// What every front end calls when a job ends: the line lands in the data folder's journal, or
// the journal's path and the reason come back.
TEST(Journal, AJobsLineGoesToTheDataFolderOrSaysWhyNot) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("ecuprog-job-line-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const std::string savedXdg = xdg ? xdg : "";
  setenv("XDG_DATA_HOME", dir.c_str(), 1);
  JobRequest request;
  request.kind = JobKind::WriteFlash;
  request.model = EcuModel::Mikas;
  request.device = "/dev/ttyUSB0";
  request.baud = 19200;
  JobResult result;
  result.status = StatusOk;
  result.flashState = FlashState::Programmed;
  EXPECT_FALSE(JournalJob(request, result, "9.8.7").has_value());
  const JournalContents contents = ReadJournal((dir / "ecuprog" / "journal.jsonl").string());
  ASSERT_EQ(contents.entries.size(), 1u);
  const JournalEntry& e = contents.entries[0];
  EXPECT_EQ(e.job, "write");
  EXPECT_EQ(e.model, "mikas");
  EXPECT_EQ(e.port, "/dev/ttyUSB0");
  EXPECT_EQ(e.version, "9.8.7");
  EXPECT_EQ(e.flashState, FlashState::Programmed);
  // A file where the data folder would be made.
  std::ofstream(dir / "file") << "x";
  setenv("XDG_DATA_HOME", (dir / "file").c_str(), 1);
  const auto failure = JournalJob(request, result, "9.8.7");
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->path, (dir / "file" / "ecuprog" / "journal.jsonl").string());
  EXPECT_FALSE(failure->reason.empty());
  if (xdg) {
    setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
  fs::remove_all(dir);
}
#endif

TEST(Journal, Crc32IsTheZipOne) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("ecuprog-crc-" + std::to_string(getpid()))).string();
  std::ofstream(path, std::ios::binary) << "123456789";
  EXPECT_EQ(FileCrc32(path), 0xCBF43926u);
  EXPECT_EQ(FileCrc16(path), 0x29B1u);  // CRC-16/CCITT-FALSE, as the boot program's
  std::filesystem::remove(path);
  EXPECT_FALSE(FileCrc32(path).has_value());
}

// The ranges an image covers, counted at 16-bit addresses, and the image laid over memory.
TEST(ImageCoverage, RangesAndMerge) {
  std::vector<ImageByte> bytes;
  for (uint32_t a = 0x1000; a < 0x1400; ++a) bytes.push_back({a, 0x11, 1});
  bytes.push_back({0x1FFFF, 0x22, 2});  // page 1: the ECU programs it at 0xFFFF
  const Image image(bytes);
  const ImageCoverage c = CoverageOf(image, "p.hex");
  EXPECT_EQ(c.bytes, 1025u);
  EXPECT_FALSE(c.Whole());
  EXPECT_EQ(c.RangesText(), "0x1000-0x13FF, 0xFFFF-0xFFFF");
  const std::vector<uint8_t> memory(0x10000, 0x5A);
  const Image merged = MergedOver(image, memory);
  ASSERT_EQ(merged.Size(), 0x10000u);
  EXPECT_EQ(merged.Bytes()[0x0FFF].value, 0x5A);
  EXPECT_EQ(merged.Bytes()[0x1000].value, 0x11);
  EXPECT_EQ(merged.Bytes()[0xFFFF].value, 0x22);
  EXPECT_TRUE(CoverageOf(merged, "m").Whole());
}

}  // namespace
}  // namespace ecu
