#include "job/maintenance_jobs.h"

#include <filesystem>
#include <system_error>

#include "c509/loader_protocol.h"
#include "flash/flash_protocol.h"
#include "image/binary_image.h"
#include "job/read_into_file.h"

namespace ecu {
namespace {

// A whole 512 KiB chip, byte by byte, with a verification of each byte.
constexpr uint32_t kFlashTestTimeoutMs = 600000;
// Summing the whole chip.
constexpr uint32_t kChecksumTimeoutMs = 120000;
// One EEPROM write request: up to 33 bytes of a 10 ms write cycle each, and the boot program's
// bound on the last.
constexpr uint32_t kEepromWriteTimeoutMs = 1000;

}  // namespace

void RunEepromRead(TC509Pro& loader, TFlashPro& flash, const JobRequest& request,
                   JobReporter& reporter, const StopCheck& stop, JobResult& result) {
  if (const Status s = StartBootstrap(loader, flash, request, reporter); s != StatusOk) {
    result.status = s;
    return;
  }
  reporter.Stage(JobStage::ReadingEeprom, ModelInfo(request.model).eepromBytes);
  flash.SetTimeout(kTransferTimeoutMs);
  result.status = ReadIntoFile(flash, MemorySpace::Eeprom, request.file, 0,
                               ModelInfo(request.model).eepromBytes, ProgressTo(reporter), stop,
                               result.partialFile, result.fileProblem);
  if (result.status == StatusOk) (void)flash.Finish();
}

Status RunEepromWrite(TC509Pro& loader, TFlashPro& flash, const JobRequest& request,
                      JobReporter& reporter) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(request.file, ec);
  if (ec) return StatusFileOpenError;
  if (size > ModelInfo(request.model).eepromBytes) return StatusImageTooLarge;
  if (const Status s = StartBootstrap(loader, flash, request, reporter); s != StatusOk) return s;
  reporter.Stage(JobStage::WritingEeprom, static_cast<uint32_t>(size));
  flash.SetTimeout(kEepromWriteTimeoutMs);
  if (const Status s = ProgramBinaryFile(flash, MemorySpace::Eeprom, request.file, 0,
                                         ProgressTo(reporter));
      s != StatusOk) {
    return s;
  }
  (void)flash.Finish();
  return StatusOk;
}

Status RunFlashTest(TC509Pro& loader, TFlashPro& flash, const JobRequest& request,
                    JobReporter& reporter, FlashState& state) {
  if (!ModelInfo(request.model).flashMaintenance) return StatusNotProvided;
  if (const Status s = StartBootstrap(loader, flash, request, reporter); s != StatusOk) return s;
  if (const Status s = EraseForProgramming(flash, reporter, state); s != StatusOk) return s;
  reporter.Stage(JobStage::TestingFlash, 0);
  flash.SetTimeout(kFlashTestTimeoutMs);
  // The test programs every byte with its pattern: the program is gone either way.
  state = FlashState::PartlyProgrammed;
  if (const Status s = flash.TestFlash(); s != StatusOk) return s;
  flash.SetTimeout(kTransferTimeoutMs);
  (void)flash.Finish();
  return StatusOk;
}

Status RunWriteChecksum(TC509Pro& loader, TFlashPro& flash, const JobRequest& request,
                        JobReporter& reporter, FlashState& state) {
  if (!ModelInfo(request.model).flashMaintenance) return StatusNotProvided;
  if (const Status s = StartBootstrap(loader, flash, request, reporter); s != StatusOk) return s;
  reporter.Stage(JobStage::WritingChecksum, 0);
  flash.SetTimeout(kChecksumTimeoutMs);
  // One byte of an otherwise programmed flash changes.
  state = FlashState::PartlyProgrammed;
  if (const Status s = flash.WriteChecksum(request.checksumAddress); s != StatusOk) return s;
  state = FlashState::Programmed;
  flash.SetTimeout(kTransferTimeoutMs);
  (void)flash.Finish();
  return StatusOk;
}

}  // namespace ecu
