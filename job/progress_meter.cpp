#include "job/progress_meter.h"

#include <algorithm>
#include <cmath>

#include "image/image_format.h"
#include "job/ecu_models.h"
#include "link/link.h"

namespace ecu {
namespace {

constexpr uint32_t kWholeFlashBytes = 0x10000;
// A stage that moves with the time stops short of its end until the job says it is over.
constexpr double kTimedStageCeiling = 0.95;

// How many times its bytes' time on the line (11 bits a byte) a stage takes: the echo, the
// requests and replies around the data, the waits of the ECU. Measured against the virtual ECU
// at 19200 and 38400 baud with the fast commands the boot programs serve.
double LineFactor(JobStage stage) {
  switch (stage) {
    case JobStage::UploadingBootstrap:
    case JobStage::UploadingProbe: return 2.2;  // 16-byte blocks, each answered
    case JobStage::Programming: return 1.2;     // pipelined frames
    case JobStage::Reading: return 1.1;         // streamed frames
    case JobStage::ReadingEeprom: return 3.7;   // 16-byte reads, each a request and a reply
    case JobStage::WritingEeprom: return 2.0;
    // The boot program's CRC of each range: little more than the requests.
    case JobStage::Verifying: return 0.1;
    default: return 0.0;
  }
}

// The EEPROM's write cycle that each byte of an EEPROM write waits for, in milliseconds.
constexpr double kEepromByteWriteMs = 2.6;

}  // namespace

uint32_t GuessImageBytes(const JobRequest& request, uint64_t fileSize) {
  if (request.kind != JobKind::WriteFlash && request.kind != JobKind::VerifyFlash) return 0;
  if (ImageFormatFromName(request.file) == kImageFormatHex) fileSize = fileSize * 2 / 5;
  return static_cast<uint32_t>(std::min<uint64_t>(fileSize, kWholeFlashBytes));
}

uint32_t ExpectedStageMs(JobStage stage, uint32_t bytes, const JobRequest& request) {
  // The line time of n bytes in milliseconds, to the microsecond.
  const auto lineMs = [&request](uint64_t n) {
    return static_cast<double>(LineTime(n, request.baud, kBitsPerChar).count()) / 1000.0;
  };
  const EcuModelInfo& model = ModelInfo(request.model);
  double ms = 0.0;
  switch (stage) {
    case JobStage::None: return 1;
    case JobStage::Connecting: ms = 150; break;
    case JobStage::StartingBootstrap: ms = 1100; break;  // the boot program's second to start
    case JobStage::Identifying: ms = 500; break;
    case JobStage::Erasing: ms = kExpectedEraseMs; break;
    case JobStage::TestingFlash: ms = 120000; break;
    case JobStage::WritingChecksum: ms = 10000; break;
    case JobStage::Measuring: ms = 3000; break;
    case JobStage::UploadingBootstrap:
      ms = lineMs(bytes ? bytes : model.bootstrapLength) * LineFactor(stage);
      break;
    case JobStage::UploadingProbe: ms = lineMs(bytes ? bytes : 1024) * LineFactor(stage); break;
    case JobStage::Programming:
    case JobStage::Reading:
    case JobStage::Verifying:
      ms = lineMs(bytes ? bytes : kWholeFlashBytes) * LineFactor(stage);
      break;
    case JobStage::ReadingEeprom:
      ms = lineMs(bytes ? bytes : model.eepromBytes) * LineFactor(stage);
      break;
    case JobStage::WritingEeprom: {
      // Each byte also waits for its share of the EEPROM's write cycle.
      const uint32_t n = bytes ? bytes : model.eepromBytes;
      ms = lineMs(n) * LineFactor(stage) + n * kEepromByteWriteMs;
      break;
    }
  }
  return std::max<uint32_t>(1, static_cast<uint32_t>(ms));
}

std::vector<JobStage> PlannedStages(const JobRequest& request) {
  std::vector<JobStage> plan = {JobStage::Connecting, JobStage::UploadingBootstrap,
                                JobStage::StartingBootstrap};
  switch (request.kind) {
    case JobKind::ReadFlash: plan.push_back(JobStage::Reading); break;
    case JobKind::WriteFlash:
      plan.push_back(JobStage::Erasing);
      plan.push_back(JobStage::Programming);
      if (request.verify) plan.push_back(JobStage::Verifying);
      break;
    case JobKind::ReadEeprom: plan.push_back(JobStage::ReadingEeprom); break;
    case JobKind::WriteEeprom: plan.push_back(JobStage::WritingEeprom); break;
    case JobKind::FlashTest:
      plan.push_back(JobStage::Erasing);
      plan.push_back(JobStage::TestingFlash);
      break;
    case JobKind::WriteChecksum: plan.push_back(JobStage::WritingChecksum); break;
    case JobKind::VerifyFlash: plan.push_back(JobStage::Verifying); break;
    case JobKind::Identify: plan.push_back(JobStage::Identifying); break;
  }
  return plan;
}

void JobProgressMeter::Begin(const JobRequest& request, uint32_t imageBytes) {
  Reset();
  request_ = request;
  imageBytes_ = imageBytes;
  plan_ = PlannedStages(request);
  active_ = true;
  span_ = 0.0;  // nothing has begun
}

void JobProgressMeter::Reset() {
  plan_.clear();
  next_ = 0;
  active_ = false;
  base_ = 0.0;
  span_ = 1.0;
  fraction_ = 0.0;
  timed_ = false;
}

uint32_t JobProgressMeter::Guess(JobStage stage) const {
  // A write's programming and verification move the image; the other stages their usual amount.
  if (stage == JobStage::Programming || stage == JobStage::Verifying) return imageBytes_;
  return 0;
}

void JobProgressMeter::StageBegins(JobStage stage, uint32_t bytes, uint64_t nowMs) {
  if (!active_) return;
  base_ = Overall();
  const auto planned = std::find(plan_.begin() + static_cast<std::ptrdiff_t>(next_), plan_.end(),
                                 stage);
  if (planned != plan_.end()) next_ = static_cast<size_t>(planned - plan_.begin()) + 1;
  // What the job names is better than the guess: a write verifies what it programmed.
  if (stage == JobStage::Programming && bytes != 0) imageBytes_ = bytes;
  const uint32_t here = ExpectedStageMs(stage, bytes ? bytes : Guess(stage), request_);
  double later = 0.0;
  for (size_t i = next_; i < plan_.size(); ++i) {
    later += ExpectedStageMs(plan_[i], Guess(plan_[i]), request_);
  }
  span_ = (1.0 - base_) * here / (here + later);
  fraction_ = 0.0;
  timed_ = bytes == 0;
  stageStartMs_ = nowMs;
  stageExpectedMs_ = here;
}

void JobProgressMeter::StageProgress(int percent) {
  const double reported = std::clamp(percent, 0, 100) / 100.0;
  if (!active_) {
    fraction_ = reported;  // no job: the figure as reported
    return;
  }
  fraction_ = std::max(fraction_, reported);
}

void JobProgressMeter::Tick(uint64_t nowMs) {
  if (!active_ || !timed_ || nowMs < stageStartMs_) return;
  const double elapsed = static_cast<double>(nowMs - stageStartMs_) / stageExpectedMs_;
  fraction_ = std::max(fraction_, std::min(kTimedStageCeiling, elapsed));
}

double JobProgressMeter::Overall() const { return base_ + span_ * fraction_; }

int JobProgressMeter::Percent() const {
  // A hair above the figure so that a whole job that is done shows 100, not 99.
  return std::clamp(static_cast<int>(std::floor(Overall() * 100.0 + 1e-6)), 0, 100);
}

}  // namespace ecu
