#include "job/verify_job.h"

#include "flash/flash_protocol.h"
#include "image/image_load.h"
#include "job/image_transfer.h"

namespace ecu {

Status CompareFlashWithImage(TFlashPro& flash, const Image& image, VerifyReport& report,
                             const ProgressFn& progress, const StopCheck& stop) {
  const std::vector<ImageWrite> writes =
      ImageAsWrites(image, flash.MaxWriteCount(MemorySpace::Flash));
  return VerifyWrites(flash, MemorySpace::Flash, writes, report, progress, stop);
}

void RunVerifyFlash(TC509Pro& loader, TFlashPro& flash, const JobRequest& request,
                    JobReporter& reporter, const StopCheck& stop, JobResult& result) {
  const ImageLoad load = LoadImageFile(request.file, ChooseImageFormat(request.file));
  for (const ImageWarning& w : load.warnings) reporter.Warning(w.message);
  if (load.status != StatusOk) {
    result.status = static_cast<Status>(load.status);
    result.fileProblem = load.message;
    return;
  }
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
  const Status s = CompareFlashWithImage(flash, load.image, report, ProgressTo(reporter), stop);
  if (s == StatusOk || s == StatusFlashFailure) result.verification = report;
  result.status = s;
  if (s == StatusOk || s == StatusFlashFailure) (void)flash.Finish();
}

}  // namespace ecu
