#include "job/read_into_file.h"

#include <array>

#include "image/atomic_file.h"
#include "link/protocol.h"

namespace ecu {
namespace {

constexpr uint32_t kReadChunk = 16;

}  // namespace

Status ReadIntoFile(TProtocol& proto, MemorySpace space, const std::string& target,
                    uint32_t address, uint32_t count, const ProgressFn& progress,
                    const StopCheck& stop, std::string& partialName, std::string& fileError) {
  partialName.clear();
  fileError.clear();
  Status status = StatusOk;
  uint32_t done = 0;
  {
    AtomicFile file(target);
    if (!file.Open()) {
      fileError = file.Error();
      return StatusFileOpenError;
    }
    ReportProgressRatio(progress, 0, 100);
    std::array<uint8_t, kReadChunk> buffer{};
    while (done < count) {
      if (stop && stop()) {
        status = StatusAborted;
        break;
      }
      const uint32_t n = count - done >= kReadChunk ? kReadChunk : count - done;
      status = proto.ReadMemory(space, (address + done) & 0xFFFFu, buffer.data(),
                                static_cast<uint8_t>(n));
      if (status != StatusOk) break;
      if (!file.Write(buffer.data(), n)) {
        fileError = file.Error();
        status = StatusFileWriteError;
        break;
      }
      done += n;
      ReportProgressRatio(progress, static_cast<float>(done), static_cast<float>(count));
    }
    if (status == StatusOk && !file.Commit()) {
      fileError = file.Error();
      status = StatusFileWriteError;
    }
    if (status != StatusOk && done != 0) partialName = file.PartialName();
  }  // an uncommitted partial file without data is removed here
  if (status == StatusOk) ReportProgressRatio(progress, 100, 100);
  return status;
}

}  // namespace ecu
