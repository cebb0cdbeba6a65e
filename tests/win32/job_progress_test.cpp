#include "win32/job_progress.h"

#include <gtest/gtest.h>

#include <vector>

namespace ecu::win32 {
namespace {

// Runs a job's reports through the progress and returns the bar after each report.
struct Reports {
  JobProgress progress;
  std::vector<int> seen;

  void Stage(JobStage stage) {
    progress.Stage(stage);
    seen.push_back(progress.Percent());
  }
  void Steps(int from, int to) {
    for (int p = from; p <= to; p += 10) {
      progress.Progress(p);
      seen.push_back(progress.Percent());
    }
  }
};

TEST(JobProgress, AWriteRisesOnceFromZeroToAHundredOverItsStages) {
  Reports run;
  run.progress.Start(JobKind::WriteFlash, true);
  EXPECT_EQ(run.progress.Percent(), 0);
  run.Stage(JobStage::Connecting);
  run.Stage(JobStage::UploadingBootstrap);
  run.Steps(0, 100);
  run.Steps(0, 0);  // the job sets the upload's count back to 0: the bar does not follow
  run.Stage(JobStage::StartingBootstrap);
  run.Stage(JobStage::Erasing);
  const int erasing = run.progress.Percent();
  run.Stage(JobStage::Programming);
  const int programming = run.progress.Percent();
  run.Steps(0, 100);
  const int programmed = run.progress.Percent();
  run.Stage(JobStage::Verifying);
  run.Steps(0, 100);

  for (size_t i = 1; i < run.seen.size(); ++i) {
    EXPECT_GE(run.seen[i], run.seen[i - 1]) << "report " << i;
  }
  EXPECT_EQ(run.seen.back(), 100);
  // The erase and the programming take most of the bar, each its own part of it.
  EXPECT_LT(erasing, 15);
  EXPECT_GT(programming - erasing, 20);
  EXPECT_GT(programmed - programming, 50);
  EXPECT_LT(programmed, 100);  // the verification is still to come
}

TEST(JobProgress, TheEraseAdvancesByItsTimeAndHoldsShortOfItsEnd) {
  JobProgress progress;
  progress.Start(JobKind::WriteFlash, false);
  progress.Stage(JobStage::Connecting);
  progress.Stage(JobStage::StartingBootstrap);
  progress.Stage(JobStage::Erasing);
  ASSERT_TRUE(progress.TimedStage());
  const int start = progress.Percent();
  progress.Progress(100);  // a report inside the erase does not count: only its time does
  EXPECT_EQ(progress.Percent(), start);
  progress.Elapsed(5500);
  const int half = progress.Percent();
  EXPECT_GT(half, start);
  progress.Elapsed(60000);  // far longer than expected: short of the programming's start
  const int late = progress.Percent();
  EXPECT_GT(late, half);
  progress.Stage(JobStage::Programming);
  EXPECT_FALSE(progress.TimedStage());
  EXPECT_GT(progress.Percent(), late);
  progress.Elapsed(100000);  // time no longer counts once the programming reports
  progress.Progress(100);
  EXPECT_EQ(progress.Percent(), 100);
}

TEST(JobProgress, StagesOutsideThePlanHoldTheBarAndTheJobsEndSetsItBack) {
  JobProgress progress;
  progress.Start(JobKind::ReadFlash, false);
  progress.Stage(JobStage::UploadingBootstrap);
  progress.Progress(100);
  const int uploaded = progress.Percent();
  EXPECT_GT(uploaded, 0);
  progress.Stage(JobStage::Erasing);  // not a stage of a read
  progress.Progress(50);
  progress.Elapsed(5000);
  EXPECT_EQ(progress.Percent(), uploaded);
  progress.Stage(JobStage::Reading);
  progress.Progress(50);
  EXPECT_GT(progress.Percent(), uploaded);
  EXPECT_LT(progress.Percent(), 100);
  progress.Progress(100);
  EXPECT_EQ(progress.Percent(), 100);
  progress.Stage(JobStage::None);
  EXPECT_EQ(progress.Percent(), 0);
}

}  // namespace
}  // namespace ecu::win32
