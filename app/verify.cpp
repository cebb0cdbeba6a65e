#include "app/verify.h"

#include <bit>
#include <vector>

#include "app/job.h"
#include "flash/flash_protocol.h"
#include "image/image_validation.h"
#include "link/console.h"
#include "link/process_state.h"
#include "link/protocol.h"
#include "link/status.h"

namespace ecu {
namespace {

// A protocol that programs nothing: it keeps what the file operations would write.
class ImageRecorder final : public TProtocol {
 public:
  explicit ImageRecorder(std::map<uint16_t, uint8_t>& image) : TProtocol(OffLine{}), image_(image) {}

  int32_t WriteMemory(uint32_t address, const uint8_t* data, uint8_t count) override {
    for (uint8_t i = 0; i < count; ++i) {
      image_[static_cast<uint16_t>(address + i)] = data[i];
    }
    return SetStatus(StatusOk);
  }

 private:
  std::map<uint16_t, uint8_t>& image_;
};

constexpr uint8_t kVerifyChunk = 64;

}  // namespace

int32_t ExpectedImage(const std::string& fileName, uint8_t imageFormat,
                      std::map<uint16_t, uint8_t>& image) {
  ProcessState& p = Process();
  // The recorder must not disturb the job's state: keep what the file operations change.
  const uint8_t page = p.AddressPage;
  const uint8_t blockSize = p.LoadBlockSize;
  ImageRecorder recorder(image);
  const int32_t status = imageFormat == kImageFormatBinary ? recorder.ProgramBinaryFile(fileName, 0)
                                                     : recorder.ProgramHexFile(fileName);
  p.AddressPage = page;
  p.LoadBlockSize = blockSize;
  return status;
}

int32_t VerifyProgrammedImage(TFlashPro& flash, const std::string& fileName, uint8_t imageFormat,
                              VerifyReport& report) {
  report = VerifyReport{};
  std::map<uint16_t, uint8_t> expected;
  if (const int32_t s = ExpectedImage(fileName, imageFormat, expected); s != StatusOk) return s;

  ShowStatusText("Проверка...");
  ShowProgressRatio(0, static_cast<float>(expected.size()));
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
    if (const int32_t s = flash.ReadMemory(start, buffer, n); s != StatusOk) return s;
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
    ShowProgressRatio(static_cast<float>(report.bytesCompared),
                      static_cast<float>(expected.size()));
  }
  Process().ProtocolStatus = report.bytesDiffering ? StatusFlashFailure : StatusOk;
  return Process().ProtocolStatus;
}

}  // namespace ecu
