// One progress over a whole job: every stage the job is expected to go through takes a share of
// the bar by its expected time at 38400 baud, so that the bar rises once from 0 to 100 % and
// never steps back. A stage that reports no progress of its own (the chip erase) is advanced by
// the time spent in it against its expected time, and holds short of its end until it ends.
#pragma once

#include <cstdint>
#include <vector>

#include "job/job_request.h"

namespace ecu::win32 {

class JobProgress {
 public:
  // A job of `kind` begins (Write ECU verifies when `verify`): the bar is at 0.
  void Start(JobKind kind, bool verify);
  // A stage begins; JobStage::None ends the job and sets the bar back to 0.
  void Stage(JobStage stage);
  // Progress of the current stage, 0..100.
  void Progress(int percent);
  // Time spent in the current stage, for a stage that reports no progress of its own.
  void Elapsed(uint32_t ms);
  // True while the current stage is advanced by its time (Elapsed) rather than by its reports.
  bool TimedStage() const;
  int Percent() const { return percent_; }

 private:
  struct Share {
    JobStage stage;
    uint32_t expectedMs;
  };
  void Show(double withinStage);

  std::vector<Share> plan_;
  uint32_t totalMs_ = 0;
  int current_ = -1;  // index into plan_, -1 before the first planned stage or in an unplanned one
  uint32_t doneMs_ = 0;  // expected time of the planned stages before the current one
  int percent_ = 0;
};

}  // namespace ecu::win32
