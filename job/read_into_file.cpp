#include "job/read_into_file.h"

#include <algorithm>
#include <vector>

#include "image/atomic_file.h"
#include "link/protocol.h"

namespace ecu {
namespace {

constexpr uint32_t kReadChunk = 16;

}  // namespace

Status ReadIntoFile(TProtocol& proto, MemorySpace space, const std::string& target,
                    uint32_t address, uint32_t count, const ProgressFn& progress,
                    const StopCheck& stop, std::string& partialName, std::string& fileError,
                    FileFinding* fileFinding) {
  const PieceReader read = [&proto, space](uint32_t at, uint8_t* out, uint32_t n,
                                           const std::function<void(uint32_t)>&, uint32_t&) {
    return proto.ReadMemory(space, at & 0xFFFFu, out, static_cast<uint8_t>(n));
  };
  return ReadIntoFileWith(read, kReadChunk, target, address, count, progress, stop, partialName,
                          fileError, fileFinding);
}

Status ReadIntoFileWith(const PieceReader& read, uint32_t piece, const std::string& target,
                        uint32_t address, uint32_t count, const ProgressFn& progress,
                        const StopCheck& stop, std::string& partialName, std::string& fileError,
                    FileFinding* fileFinding) {
  partialName.clear();
  fileError.clear();
  Status status = StatusOk;
  uint32_t done = 0;
  {
    AtomicFile file(target);
    if (!file.Open()) {
      fileError = file.Error();
      if (fileFinding) *fileFinding = file.Finding();
      return StatusFileOpenError;
    }
    ReportProgressRatio(progress, 0, 100);
    std::vector<uint8_t> buffer(piece == 0 ? 1 : piece);
    const auto partial = [&](uint32_t in) {
      ReportProgressRatio(progress, static_cast<float>(done + in), static_cast<float>(count));
    };
    while (done < count) {
      if (stop && stop()) {
        status = StatusAborted;
        break;
      }
      const uint32_t n = std::min<uint32_t>(count - done, static_cast<uint32_t>(buffer.size()));
      uint32_t kept = 0;
      status = read(address + done, buffer.data(), n, partial, kept);
      if (status != StatusOk) {
        if (kept != 0 && !file.Write(buffer.data(), std::min(kept, n))) {
          fileError = file.Error();
      if (fileFinding) *fileFinding = file.Finding();
          status = StatusFileWriteError;
        } else {
          done += std::min(kept, n);
        }
        break;
      }
      if (!file.Write(buffer.data(), n)) {
        fileError = file.Error();
      if (fileFinding) *fileFinding = file.Finding();
        status = StatusFileWriteError;
        break;
      }
      done += n;
      ReportProgressRatio(progress, static_cast<float>(done), static_cast<float>(count));
    }
    if (status == StatusOk && !file.Commit()) {
      fileError = file.Error();
      if (fileFinding) *fileFinding = file.Finding();
      status = StatusFileWriteError;
    }
    if (status != StatusOk && done != 0) partialName = file.PartialName();
  }  // an uncommitted partial file without data is removed here
  if (status == StatusOk) ReportProgressRatio(progress, 100, 100);
  return status;
}

}  // namespace ecu
