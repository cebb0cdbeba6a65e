// One programming job: upload the bootstrap through the C509 loader, start it, then erase and
// program the flash from a file, or read 64 KiB of ECU memory into a file (and the maintenance
// jobs of maintenance_jobs.h over the same start).
#pragma once

#include <cstdint>
#include <string>

#include "job/image_transfer.h"
#include "job/job_request.h"
#include "link/status.h"

namespace ecu {

class AbortToken;
class Link;
class TC509Pro;
class TFlashPro;

constexpr size_t kFileNameCapacity = 499;  // characters, without the terminator

// Timings of the job's stages, in milliseconds.
constexpr uint32_t kLoaderTimeoutMs = 500;
constexpr uint32_t kEraseTimeoutMs = 360000;
constexpr uint32_t kTransferTimeoutMs = 200;
// The wait for the bootstrap to start after the loader's execute command.
constexpr uint32_t kBootstrapStartMs = 1000;

// The image format of a write job's file name, found in the name with A-Z lowered: ".abs" and
// ".bin" choose 2 (binary), ".hex" chooses 1 (hex records), the last match winning; 0 for none.
// The file itself is opened under the name as given (file systems may tell case apart).
uint8_t ChooseImageFormat(const std::string& fileName);
// The request's own format where it names one, else the one its file's name gives.
uint8_t ChooseImageFormat(const JobRequest& request);

Status UploadBootstrap(TC509Pro& loader, const uint8_t* image, uint16_t length,
                       JobReporter& reporter);

// Opens the loader on the request's device, uploads and starts the bootstrap of the request's
// model and opens the flash protocol on the same device. 0 or the failing status.
Status StartBootstrap(TC509Pro& loader, TFlashPro& flash, const JobRequest& request,
                      JobReporter& reporter);

// "Стирание flash": SetLimits(20, 20) and EraseFlash under the erase time-out. `state`
// becomes Erased once the erase may have begun. `withNotice`: the boot program serves the erase
// with notice (0xB4), which is used instead, so that a request lost on its way costs an
// exchange's time-out, not the erase's.
Status EraseForProgramming(TFlashPro& flash, JobReporter& reporter, FlashState& state,
                           bool withNotice = false);
// The longest the erase step may take with notice at `baud` (docs/device-timings.md gives it):
// it ends sooner on every path.
uint32_t EraseStepBoundMs(uint32_t baud);

// Read ECU or Write ECU over protocol objects on one link. A write job loads its whole file
// into memory before anything is sent (a refusal names the file and line in fileProblem), asks
// the reporter to confirm the load's warnings, then erases and programs the image in address
// order; with request.verify it reads back what the image programs. A read job replaces its
// file only when every byte came in. `stop` says the operator asked the job to stop (42).
JobResult RunFlashJob(TC509Pro& loader, TFlashPro& flash, const JobRequest& request,
                      JobReporter& reporter, const StopCheck& stop);

// Any job of the request on `link`; `abort` aborts it from another thread: the job then ends
// with 42 whatever transfer the request interrupted. The result carries the OS's reason when
// the line failed and what the flash holds.
JobResult RunJob(Link& link, const JobRequest& request, JobReporter& reporter, AbortToken& abort);

// What the main window's worker does: disables the job buttons, runs the job, shows the
// result, enables the buttons and clears the stage text and progress.
JobResult JobThread(Link& link, const JobRequest& request, JobReporter& reporter,
                    AbortToken& abort);

}  // namespace ecu
