// What a write or verify job does with a loaded file before anything is sent: the file check's
// warnings under the request's choice, and a file that leaves part of the 64 KiB uncovered.
#pragma once

#include <optional>
#include <vector>

#include "image/image_coverage.h"
#include "image/image_load.h"
#include "job/image_transfer.h"
#include "job/job_request.h"
#include "link/status.h"

namespace ecu {

class TFlashPro;
struct FastCommands;

// The status a warning refuses the file with: 258 for a record (wrong checksum, characters
// after it), 259 for data beyond the 64 KiB (a page the ECU ignores, bytes outside the range).
Status RefusalStatus(const ImageWarning& warning);

// The load's warnings under request.fileWarnings. `asks`: the job asks the reporter when the
// request says Ask (a write does, a verify does not). True when the job goes on; false with
// `result` filled: the file refused with its first warning's file and line, or stopped (42)
// when the reporter said no.
bool WarningsAllowTheJob(const ImageLoad& load, const JobRequest& request, JobReporter& reporter,
                         bool asks, JobResult& result);

// What Write ECU does with `load`'s image: nothing to decide (nullopt) when it covers the whole
// 64 KiB; else the reporter's choice over request.partialImage, kept in result.partialImage. A
// refusal fills `result` (263, the covered ranges) and gives Refuse.
std::optional<PartialImage> ChoosePartialImage(const ImageLoad& load, const JobRequest& request,
                                               JobReporter& reporter, JobResult& result);

// The step of Write ECU before the erase, where the flash still holds what it held: with Merge
// the 64 KiB read into `flashRead` (the streaming read where served, each piece checked by the
// boot program's CRC) with `loaded` laid over it into `image`, and the CRC of what was read in
// result.flashCrcBefore. The flash is only read. 0, or the failing read's status (42 on a stop
// request).
Status TakeFlashBeforeErase(TFlashPro& flash, const FastCommands& fast, const Image& loaded,
                            std::optional<PartialImage> partial, JobReporter& reporter,
                            const StopCheck& stop, Image& image,
                            std::optional<std::vector<uint8_t>>& flashRead, JobResult& result);

// The flash's CRC before the erase, asked of the boot program (where it serves the range CRC)
// only when the steps before did not learn it from bytes of the flash: result.flashCrcBefore.
// A failing exchange leaves it unknown; 42 on a stop request, else 0.
Status AskFlashCrcBefore(TFlashPro& flash, const FastCommands& fast, const StopCheck& stop,
                         JobResult& result);

}  // namespace ecu
