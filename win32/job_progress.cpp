#include "win32/job_progress.h"

#include <algorithm>

namespace ecu::win32 {
namespace {

// Expected time of each stage at 38400 baud on a 64 KiB image, in milliseconds; the chip erase
// is the datasheet's typical erase time.
uint32_t ExpectedMs(JobStage stage) {
  switch (stage) {
    case JobStage::Connecting: return 500;
    case JobStage::UploadingBootstrap: return 800;
    case JobStage::StartingBootstrap: return 1100;
    case JobStage::Identifying: return 300;
    case JobStage::Erasing: return 11000;
    case JobStage::Programming: return 22000;
    case JobStage::Reading: return 19000;
    case JobStage::Verifying: return 2000;
    case JobStage::ReadingEeprom: return 2000;
    case JobStage::WritingEeprom: return 5000;
    case JobStage::TestingFlash: return 60000;
    case JobStage::WritingChecksum: return 20000;
    case JobStage::UploadingProbe: return 800;
    case JobStage::Measuring: return 15000;
    case JobStage::None: return 0;
  }
  return 0;
}

// A stage without a report of its own ends at this share of its slice until the next begins.
constexpr double kTimedStageCeiling = 0.95;

}  // namespace

void JobProgress::Start(JobKind kind, bool verify) {
  std::vector<JobStage> stages = {JobStage::Connecting, JobStage::UploadingBootstrap,
                                  JobStage::StartingBootstrap};
  switch (kind) {
    case JobKind::ReadFlash: stages.push_back(JobStage::Reading); break;
    case JobKind::WriteFlash:
      stages.push_back(JobStage::Erasing);
      stages.push_back(JobStage::Programming);
      if (verify) stages.push_back(JobStage::Verifying);
      break;
    case JobKind::VerifyFlash: stages.push_back(JobStage::Verifying); break;
    case JobKind::ReadEeprom: stages.push_back(JobStage::ReadingEeprom); break;
    case JobKind::WriteEeprom: stages.push_back(JobStage::WritingEeprom); break;
    case JobKind::FlashTest: stages.push_back(JobStage::TestingFlash); break;
    case JobKind::WriteChecksum: stages.push_back(JobStage::WritingChecksum); break;
    case JobKind::Identify: stages.push_back(JobStage::Identifying); break;
  }
  plan_.clear();
  totalMs_ = 0;
  for (JobStage stage : stages) {
    plan_.push_back({stage, ExpectedMs(stage)});
    totalMs_ += ExpectedMs(stage);
  }
  current_ = -1;
  doneMs_ = 0;
  percent_ = 0;
}

void JobProgress::Stage(JobStage stage) {
  if (stage == JobStage::None) {
    plan_.clear();
    current_ = -1;
    doneMs_ = 0;
    percent_ = 0;
    return;
  }
  // A planned stage later than the current one: the stages in between were passed.
  const int from = std::max(current_, 0);
  for (int i = from; i < static_cast<int>(plan_.size()); ++i) {
    if (plan_[i].stage != stage) continue;
    if (i == current_) return;  // the same stage again (an erase repeated): it goes on
    doneMs_ = 0;
    for (int j = 0; j < i; ++j) doneMs_ += plan_[j].expectedMs;
    current_ = i;
    Show(0);
    return;
  }
  // A stage outside the plan takes no share: the bar holds where it is.
  current_ = -1;
}

void JobProgress::Progress(int percent) {
  if (current_ < 0 || TimedStage()) return;
  Show(std::clamp(percent, 0, 100) / 100.0);
}

void JobProgress::Elapsed(uint32_t ms) {
  if (current_ < 0 || !TimedStage()) return;
  const double expected = plan_[current_].expectedMs;
  Show(std::min(ms / expected, 1.0) * kTimedStageCeiling);
}

bool JobProgress::TimedStage() const {
  return current_ >= 0 && plan_[current_].stage == JobStage::Erasing;
}

void JobProgress::Show(double withinStage) {
  if (totalMs_ == 0 || current_ < 0) return;
  const double done = doneMs_ + withinStage * plan_[current_].expectedMs;
  // Never backwards: a stage that starts its count again keeps the bar where it stood.
  percent_ = std::max(percent_, static_cast<int>(done * 100 / totalMs_));
}

}  // namespace ecu::win32
