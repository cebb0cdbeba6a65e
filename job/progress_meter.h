// One progress figure over a whole job, for a front end that shows one bar: each stage the job
// reports takes a share of what is left of the bar in proportion to its expected time, and a
// stage that reports no progress of its own (the erase, the start of the boot program) moves
// with the time it has taken against the time it is expected to take. The figure never goes
// back while the job runs.
#pragma once

#include <cstdint>
#include <vector>

#include "job/job_request.h"

namespace ecu {

// The chip erase the bar expects when the job does not say otherwise: a typical 512 KiB part.
constexpr uint32_t kExpectedEraseMs = 11000;

// What a job is expected to take in a stage that moves `bytes` bytes (0: the stage's usual
// amount) for `request`, in milliseconds; never 0.
uint32_t ExpectedStageMs(JobStage stage, uint32_t bytes, const JobRequest& request);

// The stages a job of `kind` reports, in order (a write job verifies only when asked).
std::vector<JobStage> PlannedStages(const JobRequest& request);

// The bytes a write or a comparison of `request` is expected to move, guessed from the size of
// its file (hex records carry about two fifths of their size) until the job names them; 0 for
// the other jobs.
uint32_t GuessImageBytes(const JobRequest& request, uint64_t fileSize);

class JobProgressMeter {
 public:
  // A new job of `request`; `imageBytes` is the front end's guess of the bytes a write or a
  // verification moves (0: a whole 64 KiB), used until the job names them.
  void Begin(const JobRequest& request, uint32_t imageBytes);
  // The job has ended: back to 0 and idle.
  void Reset();
  bool Active() const { return active_; }

  // A stage begins at `nowMs` (any steadily rising clock) and moves `bytes` bytes; 0 for a
  // stage that moves none, whose progress then follows the time it takes.
  void StageBegins(JobStage stage, uint32_t bytes, uint64_t nowMs);
  // The stage's own progress; a lower figure than one reported before in the stage is ignored.
  void StageProgress(int percent);
  // Time passes: moves a stage that reports no progress of its own.
  void Tick(uint64_t nowMs);

  // 0..100 over the whole job; while idle, the last stage progress as it was reported.
  int Percent() const;

 private:
  double Overall() const;
  uint32_t Guess(JobStage stage) const;

  JobRequest request_;
  uint32_t imageBytes_ = 0;
  std::vector<JobStage> plan_;
  size_t next_ = 0;  // the first stage of the plan that has not begun
  bool active_ = false;
  double base_ = 0.0;      // where the current stage began, 0..1
  double span_ = 1.0;      // its share of the bar
  double fraction_ = 0.0;  // how far it has come, 0..1
  bool timed_ = false;     // it moves with the time
  uint64_t stageStartMs_ = 0;
  uint32_t stageExpectedMs_ = 1;
};

}  // namespace ecu
