#include "job/file_checks.h"

#include "flash/fast_commands.h"
#include "flash/flash_protocol.h"
#include "job/fast_transfer.h"

namespace ecu {

Status RefusalStatus(const ImageWarning& warning) {
  switch (warning.finding.issue) {
    case FileIssue::PageIgnored:
    case FileIssue::OutsideRange: return StatusImageTooLarge;
    default: return StatusBadHexRecord;
  }
}

bool WarningsAllowTheJob(const ImageLoad& load, const JobRequest& request, JobReporter& reporter,
                         bool asks, JobResult& result) {
  if (load.warnings.empty() || request.fileWarnings == FileWarnings::Accept) return true;
  if (request.fileWarnings == FileWarnings::Ask) {
    if (!asks || reporter.ConfirmWarnings(load.warnings)) return true;
    result.status = StatusAborted;
    return false;
  }
  const ImageWarning& first = load.warnings.front();
  result.status = RefusalStatus(first);
  result.fileProblem = first.message;
  result.fileFinding = first.finding;
  result.fileFinding.line = first.line;
  if (first.finding.issue == FileIssue::BadChecksums) {
    result.fileFinding.issue = FileIssue::BadChecksumsRefused;
  }
  return false;
}

std::optional<PartialImage> ChoosePartialImage(const ImageLoad& load, const JobRequest& request,
                                               JobReporter& reporter, JobResult& result) {
  const ImageCoverage coverage = CoverageOf(load.image, request.file);
  if (coverage.Whole()) return std::nullopt;
  const PartialImage choice = reporter.ChoosePartialImage(coverage, request.partialImage);
  result.partialImage = choice;
  if (choice == PartialImage::Refuse) {
    result.status = StatusImagePartial;
    result.fileProblem = request.file + ": covers " + std::to_string(coverage.bytes) +
                         " of the 65536 bytes the job programs (" + coverage.RangesText() + ")";
    result.fileFinding.issue = FileIssue::PartialImage;
    result.fileFinding.file = request.file;
    result.fileFinding.values = {coverage.bytes};
    result.fileFinding.text = coverage.RangesText();
  }
  return choice;
}

Status TakeFlashBeforeErase(TFlashPro& flash, const FastCommands& fast, const Image& loaded,
                            std::optional<PartialImage> partial, JobReporter& reporter,
                            const StopCheck& stop, Image& image,
                            std::optional<std::vector<uint8_t>>& flashRead, JobResult& result) {
  if (partial == PartialImage::Merge) {
    reporter.Stage(JobStage::Reading, kProgrammedBytes);
    std::vector<uint8_t> memory(kProgrammedBytes);
    if (const Status s = ReadFlashChecked(flash, fast, memory.data(), kProgrammedBytes,
                                          ProgressTo(reporter), stop);
        s != StatusOk) {
      return s;
    }
    result.flashCrcBefore = Crc16Ccitt(memory.data(), memory.size());
    image = MergedOver(loaded, memory);
    flashRead = std::move(memory);
    return StatusOk;
  }
  return stop && stop() ? StatusAborted : StatusOk;
}

Status AskFlashCrcBefore(TFlashPro& flash, const FastCommands& fast, const StopCheck& stop,
                         JobResult& result) {
  if (!result.flashCrcBefore && fast.rangeCrc) {
    uint16_t crc = 0;
    if (const Status s = WholeFlashCrc(flash, crc); s == StatusAborted) return s;
    else if (s == StatusOk) result.flashCrcBefore = crc;
  }
  return stop && stop() ? StatusAborted : StatusOk;
}

}  // namespace ecu
