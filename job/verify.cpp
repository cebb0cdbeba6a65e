#include "job/verify.h"

#include <array>
#include <bit>
#include <iterator>

#include "flash/flash_protocol.h"
#include "image/binary_image.h"
#include "image/hex_records.h"
#include "image/image_validation.h"
#include "link/progress.h"

namespace ecu {
namespace {

constexpr uint8_t kVerifyChunk = 64;

}  // namespace

Status ExpectedImage(const std::string& fileName, uint8_t imageFormat,
                     std::map<uint16_t, uint8_t>& image, uint8_t* lastPage) {
  uint64_t length = 0;
  FilePtr file = OpenInputFile(fileName, length);
  if (!file) return StatusFileOpenError;
  uint8_t page = 0;
  if (imageFormat == kImageFormatBinary) {
    if (length > kMaxBinaryImageBytes) return StatusImageTooLarge;
    std::array<uint8_t, 256> chunk{};
    uint32_t address = 0;
    for (;;) {
      const size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
      if (got == 0) {
        if (std::ferror(file.get())) return StatusFileOpenError;
        break;
      }
      for (size_t i = 0; i < got; ++i) image[static_cast<uint16_t>(address + i)] = chunk[i];
      address += static_cast<uint32_t>(got);
    }
  } else {
    HexRecordWalker walker(file.get());
    HexData record;
    for (;;) {
      const HexRecordWalker::Step step = walker.Next(record);
      if (step == HexRecordWalker::Step::Done) break;
      if (step == HexRecordWalker::Step::Failed) return walker.Status();
      for (uint8_t i = 0; i < record.count; ++i) {
        image[static_cast<uint16_t>(record.address + i)] = record.bytes[i];
      }
      page = record.page;
    }
  }
  if (lastPage) *lastPage = page;
  return StatusOk;
}

Status VerifyProgrammedImage(TFlashPro& flash, const std::string& fileName, uint8_t imageFormat,
                             VerifyReport& report, JobReporter& reporter) {
  report = VerifyReport{};
  std::map<uint16_t, uint8_t> expected;
  uint8_t page = 0;
  if (const Status s = ExpectedImage(fileName, imageFormat, expected, &page); s != StatusOk) {
    return s;
  }
  const ProgressFn progress = [&reporter](int percent) { reporter.Progress(percent); };

  reporter.Stage("Проверка...");
  ReportProgressRatio(progress, 0, static_cast<float>(expected.size()));
  auto it = expected.begin();
  uint8_t buffer[kVerifyChunk];
  while (it != expected.end()) {
    // A run of consecutive addresses, read in one request.
    const uint16_t start = it->first;
    uint8_t n = 1;
    auto next = std::next(it);
    while (next != expected.end() && n < kVerifyChunk &&
           next->first == static_cast<uint16_t>(start + n)) {
      ++n;
      ++next;
    }
    const uint32_t address = uint32_t{page} << 16 | start;
    if (const Status s = flash.ReadMemory(MemorySpace::Flash, address, buffer, n);
        s != StatusOk) {
      return s;
    }
    for (uint8_t i = 0; i < n; ++i, ++it) {
      ++report.bytesCompared;
      if (buffer[i] == it->second) continue;
      if (report.bytesDiffering == 0) {
        report.firstAddress = it->first;
        report.expected = it->second;
        report.actual = buffer[i];
      }
      ++report.bytesDiffering;
      report.bitsDiffering += static_cast<uint32_t>(std::popcount(
          static_cast<unsigned>(buffer[i] ^ it->second)));
    }
    ReportProgressRatio(progress, static_cast<float>(report.bytesCompared),
                        static_cast<float>(expected.size()));
  }
  return report.bytesDiffering ? StatusFlashFailure : StatusOk;
}

}  // namespace ecu
