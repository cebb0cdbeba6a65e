#include "job/image_transfer.h"

#include <algorithm>
#include <bit>

#include "image/binary_image.h"
#include "link/protocol.h"

namespace ecu {
namespace {

// The bootstraps answer a read of at most this many bytes.
constexpr size_t kVerifyChunk = 64;

uint64_t TotalBytes(const std::vector<ImageWrite>& writes) {
  uint64_t total = 0;
  for (const ImageWrite& w : writes) total += w.bytes.size();
  return total;
}

}  // namespace

Status ProgramWrites(TProtocol& proto, MemorySpace space, const std::vector<ImageWrite>& writes,
                     const ProgressFn& progress, const StopCheck& stop,
                     const std::function<void()>& beforeFirst) {
  const auto total = static_cast<float>(TotalBytes(writes));
  uint64_t done = 0;
  ReportProgressRatio(progress, 0, total);
  bool first = true;
  for (const ImageWrite& w : writes) {
    if (stop && stop()) return StatusAborted;
    if (first && beforeFirst) beforeFirst();
    first = false;
    if (const Status s = WriteInPieces(proto, space, w.address, w.bytes.data(),
                                       static_cast<uint32_t>(w.bytes.size()));
        s != StatusOk) {
      return s;
    }
    done += w.bytes.size();
    ReportProgressRatio(progress, static_cast<float>(done), total);
  }
  ReportProgressRatio(progress, 100, 100);
  return StatusOk;
}

Status VerifyWrites(TProtocol& proto, MemorySpace space, const std::vector<ImageWrite>& writes,
                    VerifyReport& report, const ProgressFn& progress, const StopCheck& stop) {
  report = VerifyReport{};
  const auto total = static_cast<float>(TotalBytes(writes));
  ReportProgressRatio(progress, 0, total);
  uint8_t buffer[kVerifyChunk];
  for (const ImageWrite& w : writes) {
    for (size_t offset = 0; offset < w.bytes.size(); offset += kVerifyChunk) {
      if (stop && stop()) return StatusAborted;
      const size_t n = std::min(kVerifyChunk, w.bytes.size() - offset);
      const uint32_t address = w.address + static_cast<uint32_t>(offset);
      if (const Status s = proto.ReadMemory(space, address, buffer, static_cast<uint8_t>(n));
          s != StatusOk) {
        return s;
      }
      for (size_t i = 0; i < n; ++i) {
        const uint8_t want = w.bytes[offset + i];
        ++report.bytesCompared;
        if (buffer[i] == want) continue;
        if (report.bytesDiffering == 0) {
          report.firstAddress = static_cast<uint16_t>(address + i);
          report.expected = want;
          report.actual = buffer[i];
        }
        ++report.bytesDiffering;
        report.NoteDifference(address + static_cast<uint32_t>(i));
        report.bitsDiffering +=
            static_cast<uint32_t>(std::popcount(static_cast<unsigned>(buffer[i] ^ want)));
      }
      ReportProgressRatio(progress, static_cast<float>(report.bytesCompared), total);
    }
  }
  return report.bytesDiffering ? StatusFlashFailure : StatusOk;
}

}  // namespace ecu
