// Reading ECU memory into a file that replaces its target only when the whole read succeeded.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "image/file_finding.h"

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
// renamed. `fileFinding`, when given, receives the same failure as facts.
Status ReadIntoFile(TProtocol& proto, MemorySpace space, const std::string& target,
                    uint32_t address, uint32_t count, const ProgressFn& progress,
                    const StopCheck& stop, std::string& partialName, std::string& fileError,
                    FileFinding* fileFinding = nullptr);

// Reads `n` bytes from `address` into `out`; `partial` may be told how many of them are in so
// far (for the progress of a long piece). On a failure `kept` says how many bytes at the start
// of `out` came in good all the same (they go into the partial file).
using PieceReader =
    std::function<Status(uint32_t address, uint8_t* out, uint32_t n,
                         const std::function<void(uint32_t)>& partial, uint32_t& kept)>;

// As above, with `read` fetching pieces of `piece` bytes (the last one shorter): a piece goes
// into the file when `read` returned 0 for it; after a failure the bytes it kept go into the
// partial file.
Status ReadIntoFileWith(const PieceReader& read, uint32_t piece, const std::string& target,
                        uint32_t address, uint32_t count, const ProgressFn& progress,
                        const StopCheck& stop, std::string& partialName, std::string& fileError,
                        FileFinding* fileFinding = nullptr);

}  // namespace ecu
