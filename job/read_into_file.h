// Reading ECU memory into a file that replaces its target only when the whole read succeeded.
#pragma once

#include <cstdint>
#include <string>

#include "job/image_transfer.h"
#include "link/memory_space.h"
#include "link/progress.h"
#include "link/status.h"

namespace ecu {

class TProtocol;

// Reads count bytes from address (page 0), 16 bytes per read, into "<target>.partial" and
// renames that over the target once every byte is in. On a failure (a read, the disk, a stop
// request: 42) an existing target stays as it was and the data read so far stay in the
// partial file, whose name goes to `partialName` (empty when no byte was read: the partial
// file is then removed). `fileError` receives what failed on the disk, with the system's
// reason. 256 when the partial file cannot be created, 257 when it cannot be written or
// renamed.
Status ReadIntoFile(TProtocol& proto, MemorySpace space, const std::string& target,
                    uint32_t address, uint32_t count, const ProgressFn& progress,
                    const StopCheck& stop, std::string& partialName, std::string& fileError);

}  // namespace ecu
