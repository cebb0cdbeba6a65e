#include "job/verify_job.h"

#include "flash/flash_protocol.h"
#include "image/image_load.h"
#include "job/fast_transfer.h"
#include "job/file_checks.h"
#include "job/image_transfer.h"

namespace ecu {

Status CompareFlashWithImage(TFlashPro& flash, const FastCommands& fast, const Image& image,
                             VerifyReport& report, const ProgressFn& progress,
                             const StopCheck& stop) {
  const std::vector<ImageWrite> writes =
      ImageAsWrites(image, flash.MaxWriteCount(MemorySpace::Flash));
  if (fast.rangeCrc) return VerifyWritesByCrc(flash, fast, writes, report, progress, stop);
  return VerifyWrites(flash, MemorySpace::Flash, writes, report, progress, stop);
}

void RunVerifyFlash(TC509Pro& loader, TFlashPro& flash, const JobRequest& request,
                    JobReporter& reporter, const StopCheck& stop, JobResult& result) {
  const ImageLoad load = LoadImageFile(request.file, ChooseImageFormat(request));
  for (const ImageWarning& w : load.warnings) reporter.Warning(w);
  if (load.status != StatusOk) {
    result.status = static_cast<Status>(load.status);
    result.fileProblem = load.message;
    result.fileFinding = load.finding;
    return;
  }
  if (!WarningsAllowTheJob(load, request, reporter, false, result)) return;
  if (const Status s = StartBootstrap(loader, flash, request, reporter); s != StatusOk) {
    result.status = s;
    return;
  }
  if (stop()) {
    result.status = StatusAborted;
    return;
  }
  flash.SetTimeout(kTransferTimeoutMs);
  reporter.Stage(JobStage::Verifying, static_cast<uint32_t>(load.image.Size()));
  VerifyReport report;
  // The fastest comparison the boot program offers: its CRC of each range, unless the request
  // asks for the classic commands or for reading every byte back.
  FastCommands fast;
  if (!request.classic && request.verifyMethod == VerifyMethod::Crc) fast = AskFastCommands(flash);
  const Status s =
      CompareFlashWithImage(flash, fast, load.image, report, ProgressTo(reporter), stop);
  if (s == StatusOk || s == StatusFlashFailure || s == StatusFlashUnstable) {
    result.verification = report;
  }
  result.status = s;
  if (s == StatusOk || s == StatusFlashFailure || s == StatusFlashUnstable) (void)flash.Finish();
}

}  // namespace ecu
