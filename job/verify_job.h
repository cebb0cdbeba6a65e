// The verify job: compares the flash with an image file without erasing or writing anything.
#pragma once

#include "job/fast_transfer.h"
#include "job/job.h"

namespace ecu {

// Compares the flash with the image's bytes, by the boot program's CRC of each range when `fast`
// says it serves one, else by reading them back; 0 when all match, 192 with the report filled
// when a byte differs, 42 on a stop request, a transfer's status when a read fails. The one
// place where the verify job's comparison method is chosen.
Status CompareFlashWithImage(TFlashPro& flash, const FastCommands& fast, const Image& image,
                             VerifyReport& report, const ProgressFn& progress,
                             const StopCheck& stop);

// Loads request.file as Write ECU does (its refusals in result.fileProblem, its warnings to
// the reporter, no confirmation asked since nothing is written), starts the boot program and
// compares. result.verification is filled whenever the comparison ran to its end.
void RunVerifyFlash(TC509Pro& loader, TFlashPro& flash, const JobRequest& request,
                    JobReporter& reporter, const StopCheck& stop, JobResult& result);

}  // namespace ecu
