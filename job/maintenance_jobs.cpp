#include "job/maintenance_jobs.h"

#include <filesystem>
#include <system_error>

#include "c509/loader_protocol.h"
#include "flash/flash_protocol.h"
#include "image/binary_image.h"
#include "job/backup.h"
#include "job/eeprom_presence.h"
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
  if (const Status s = CheckEepromAnswers(flash); s != StatusOk) {
    result.status = s;
    return;
  }
  reporter.Stage(JobStage::ReadingEeprom, ModelInfo(request.model).eepromBytes);
  flash.SetTimeout(kTransferTimeoutMs);
  result.status = ReadIntoFile(flash, MemorySpace::Eeprom, request.file, 0,
                               ModelInfo(request.model).eepromBytes, ProgressTo(reporter), stop,
                               result.partialFile, result.fileProblem, &result.fileFinding);
  if (result.status == StatusOk) (void)flash.Finish();
}

namespace {

// The EEPROM's file, checked before the line is touched: it exists, is a regular file and fits.
Status CheckEepromFile(const JobRequest& request, JobResult& result, uint32_t& size) {
  const uint32_t limit = ModelInfo(request.model).eepromBytes;
  FileFinding& finding = result.fileFinding;
  finding.file = request.file;
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(request.file, ec);
  if (!std::filesystem::exists(st)) {
    finding.issue = FileIssue::NotFound;
    result.fileProblem = request.file + ": the file does not exist";
    return StatusFileOpenError;
  }
  if (!std::filesystem::is_regular_file(st)) {
    finding.issue = FileIssue::NotRegularFile;
    result.fileProblem = request.file + ": not a regular file";
    return StatusFileOpenError;
  }
  const auto bytes = std::filesystem::file_size(request.file, ec);
  if (ec) {
    finding.issue = FileIssue::CannotOpen;
    finding.text = ec.message();
    result.fileProblem = request.file + ": the file cannot be opened for reading (" + finding.text + ")";
    return StatusFileOpenError;
  }
  if (bytes > limit) {
    finding.issue = FileIssue::EepromFileTooLarge;
    finding.values = {bytes, limit};
    result.fileProblem = request.file + ": " + std::to_string(bytes) +
                         " bytes; the EEPROM holds " + std::to_string(limit);
    return StatusImageTooLarge;
  }
  finding = FileFinding{};
  size = static_cast<uint32_t>(bytes);
  return StatusOk;
}

}  // namespace

void RunEepromWrite(TC509Pro& loader, TFlashPro& flash, const JobRequest& request,
                    JobReporter& reporter, JobResult& result) {
  uint32_t size = 0;
  result.status = CheckEepromFile(request, result, size);
  if (result.status != StatusOk) return;
  result.status = WriteEeprom(loader, flash, request, reporter, size, result.backup);
}

Status WriteEeprom(TC509Pro& loader, TFlashPro& flash, const JobRequest& request,
                   JobReporter& reporter, uint32_t size, std::optional<BackupOutcome>& backup) {
  if (const Status s = StartBootstrap(loader, flash, request, reporter); s != StatusOk) return s;
  if (const Status s = CheckEepromAnswers(flash); s != StatusOk) return s;
  if (const Status s = BackupEeprom(flash, request, reporter, backup); s != StatusOk) return s;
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
  uint8_t expected = 0;  // what a failed test names is not shown
  if (const Status s = flash.TestFlash(expected); s != StatusOk) return s;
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
  uint8_t chipId = 0;  // the status tells an unknown chip (198) from a failed write
  if (const Status s = flash.WriteChecksum(request.checksumAddress, chipId); s != StatusOk) {
    return s;
  }
  state = FlashState::Programmed;
  flash.SetTimeout(kTransferTimeoutMs);
  (void)flash.Finish();
  return StatusOk;
}

}  // namespace ecu
