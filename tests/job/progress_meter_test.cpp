// The one progress figure over a whole job: shares by expected time, the erase moving with the
// clock, never a step back, 100 at the end.
#include <gtest/gtest.h>

#include <vector>

#include "job/progress_meter.h"

namespace ecu {
namespace {

JobRequest WriteRequest(bool verify) {
  JobRequest r;
  r.kind = JobKind::WriteFlash;
  r.model = EcuModel::January;
  r.baud = 38400;
  r.verify = verify;
  return r;
}

// Every figure the meter shows while a job's reports come in, in order.
struct Recorder {
  JobProgressMeter meter;
  std::vector<int> shown;
  uint64_t now = 0;

  void Stage(JobStage stage, uint32_t bytes) {
    meter.StageBegins(stage, bytes, now);
    shown.push_back(meter.Percent());
  }
  void Progress(int percent) {
    meter.StageProgress(percent);
    shown.push_back(meter.Percent());
  }
  void Wait(uint64_t ms) {
    for (uint64_t end = now + ms; now < end;) {
      now += 100;
      meter.Tick(now);
      shown.push_back(meter.Percent());
    }
  }
  bool NeverWentBack() const {
    for (size_t i = 1; i < shown.size(); ++i) {
      if (shown[i] < shown[i - 1]) return false;
    }
    return true;
  }
};

// A write job as the job reports it, the boot program's upload ending with 100 and a 0.
void ReportStart(Recorder& r) {
  r.Stage(JobStage::Connecting, 0);
  r.Wait(200);
  r.Stage(JobStage::UploadingBootstrap, 1417);
  for (int p = 0; p <= 100; p += 10) r.Progress(p);
  r.Progress(0);
  r.Stage(JobStage::StartingBootstrap, 0);
  r.Wait(1200);
}

TEST(JobProgressMeter, WholeWriteGoesFromZeroToHundredWithoutAStepBack) {
  for (const bool verify : {false, true}) {
    Recorder r;
    r.meter.Begin(WriteRequest(verify), 0x8000);
    EXPECT_EQ(r.meter.Percent(), 0);
    ReportStart(r);
    r.Stage(JobStage::Erasing, 0);
    const int eraseStart = r.meter.Percent();
    r.Wait(kExpectedEraseMs + 2000);  // a slow chip
    r.Stage(JobStage::Programming, 0x8000);
    const int programStart = r.meter.Percent();
    for (int p = 0; p <= 100; p += 5) r.Progress(p);
    if (verify) {
      EXPECT_LT(r.meter.Percent(), 100);
      r.Stage(JobStage::Verifying, 0x8000);
      for (int p = 0; p <= 100; p += 25) r.Progress(p);
    }
    EXPECT_EQ(r.meter.Percent(), 100) << verify;
    EXPECT_TRUE(r.NeverWentBack()) << verify;
    // The start is short beside the erase and the 32 KiB; the erase and the programming of
    // 32 KiB at 38400 baud take about as long as each other.
    EXPECT_LT(eraseStart, 15);
    EXPECT_GT(programStart - eraseStart, 25);
    EXPECT_GT(100 - programStart, 25);
  }
}

TEST(JobProgressMeter, EraseMovesWithTheClockAndWaitsShortOfItsEnd) {
  Recorder r;
  r.meter.Begin(WriteRequest(false), 1000);
  ReportStart(r);
  r.Stage(JobStage::Erasing, 0);
  const int start = r.meter.Percent();
  r.Wait(kExpectedEraseMs / 2);
  const int half = r.meter.Percent();
  r.Wait(kExpectedEraseMs / 2);
  const int due = r.meter.Percent();
  r.Wait(kExpectedEraseMs * 3);
  // An erase that takes longer than expected holds the bar short of its share's end.
  EXPECT_EQ(r.meter.Percent(), due);
  r.Stage(JobStage::Programming, 1000);
  EXPECT_EQ(r.meter.Percent(), due);
  r.Progress(100);
  EXPECT_EQ(r.meter.Percent(), 100);
  // With 1000 bytes to program the erase is most of the job, and it moved evenly.
  EXPECT_GT(due - start, 60);
  EXPECT_NEAR(double(half - start) / (due - start), 0.5 / 0.95, 0.05);
  EXPECT_LT(due, 99);
}

// A stage that comes back to a lower figure (the upload ends with 0) or a job that names more
// bytes than the front end guessed does not move the bar back.
TEST(JobProgressMeter, LaterFactsNeverMoveTheBarBack) {
  Recorder r;
  JobRequest read;
  read.kind = JobKind::ReadFlash;
  read.baud = 19200;
  r.meter.Begin(read, 0);
  ReportStart(r);
  r.Stage(JobStage::Reading, 0x10000);
  r.Progress(40);
  const int at40 = r.meter.Percent();
  r.Progress(10);
  EXPECT_EQ(r.meter.Percent(), at40);
  r.Progress(100);
  EXPECT_EQ(r.meter.Percent(), 100);

  Recorder w;
  w.meter.Begin(WriteRequest(true), 100);  // guessed 100 bytes, the image has 64 KiB
  ReportStart(w);
  w.Stage(JobStage::Erasing, 0);
  w.Wait(kExpectedEraseMs);
  w.Stage(JobStage::Programming, 0x10000);
  w.Progress(100);
  w.Stage(JobStage::Verifying, 0x10000);
  w.Progress(100);
  EXPECT_TRUE(w.NeverWentBack());
  EXPECT_EQ(w.meter.Percent(), 100);
}

// Without a job the figure is the one reported, as the window's progress always showed it; a
// job's end brings it back to 0.
TEST(JobProgressMeter, IdleShowsTheReportedFigureAndResetEndsTheJob) {
  JobProgressMeter meter;
  meter.StageProgress(33);
  EXPECT_EQ(meter.Percent(), 33);
  meter.StageProgress(0);
  EXPECT_EQ(meter.Percent(), 0);

  JobRequest identify;
  identify.kind = JobKind::Identify;
  meter.Begin(identify, 0);
  meter.StageBegins(JobStage::Connecting, 0, 0);
  meter.Tick(10000);
  EXPECT_GT(meter.Percent(), 0);
  meter.Reset();
  EXPECT_FALSE(meter.Active());
  EXPECT_EQ(meter.Percent(), 0);
}

// The guess of a write's or a comparison's bytes from its file, before the job names them.
TEST(JobProgressMeter, GuessesTheImageBytesFromTheFile) {
  struct Case {
    JobKind kind;
    const char* file;
    uint64_t size;
    uint32_t guessed;
  };
  const Case cases[] = {
      {JobKind::WriteFlash, "fw.bin", 4096, 4096},
      {JobKind::WriteFlash, "fw.hex", 10000, 4000},      // hex records: two fifths are data
      {JobKind::VerifyFlash, "fw.hex.bak", 1000, 400},   // the format as the name gives it
      {JobKind::WriteFlash, "fw.abs", 1u << 20, 0x10000},  // never more than the flash
      {JobKind::ReadFlash, "read.bin", 65536, 0},        // a read names its bytes itself
      {JobKind::WriteEeprom, "e.bin", 2048, 0},
  };
  for (const Case& c : cases) {
    JobRequest r = WriteRequest(false);
    r.kind = c.kind;
    r.file = c.file;
    EXPECT_EQ(GuessImageBytes(r, c.size), c.guessed) << c.file;
  }
}

}  // namespace
}  // namespace ecu
