// Programming a loaded image and reading it back: the write job's two passes over the flash,
// both driven by the image in memory (never by the file a second time).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "image/image_load.h"
#include "job/job_request.h"
#include "link/memory_space.h"
#include "link/progress.h"
#include "link/status.h"

namespace ecu {

class TProtocol;

// True when the operator asked the job to stop.
using StopCheck = std::function<bool()>;

// Sends the writes in order, each in one write request (a write longer than the protocol's
// maximum is sent in pieces). `beforeFirst` runs just before the first byte goes out. After
// each write the progress is reported and `stop` is asked: 42 when it says so. 0 or the
// status of the failing write.
Status ProgramWrites(TProtocol& proto, MemorySpace space, const std::vector<ImageWrite>& writes,
                     const ProgressFn& progress, const StopCheck& stop,
                     const std::function<void()>& beforeFirst = {});

// Reads back every byte the writes programmed, at the addresses they were programmed at, and
// compares. 0 when all match; 192 with the report filled when a byte differs; 42 when `stop`
// says so between reads; a transfer's status when a read fails.
Status VerifyWrites(TProtocol& proto, MemorySpace space, const std::vector<ImageWrite>& writes,
                    VerifyReport& report, const ProgressFn& progress, const StopCheck& stop);

}  // namespace ecu
