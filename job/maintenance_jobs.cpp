#include "job/maintenance_jobs.h"

#include <filesystem>
#include <system_error>

#include "c509/loader_protocol.h"
#include "flash/flash_protocol.h"
#include "image/binary_image.h"
#include "job/read_into_file.h"
#include "link/file_path.h"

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
  const std::filesystem::path path = FilePath(request.file);
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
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
  const auto bytes = std::filesystem::file_size(path, ec);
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
  result.status = WriteEeprom(loader, flash, request, reporter, size);
}

Status WriteEeprom(TC509Pro& loader, TFlashPro& flash, const JobRequest& request,
                   JobReporter& reporter, uint32_t size) {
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
  uint8_t expected = 0;  // what a failed test names is not shown
  if (const Status s = flash.TestFlash(expected); s != StatusOk) return s;
  flash.SetTimeout(kTransferTimeoutMs);
  (void)flash.Finish();
  return StatusOk;
}

void RunWriteChecksum(TC509Pro& loader, TFlashPro& flash, const JobRequest& request,
                      JobReporter& reporter, JobResult& result) {
  const auto fail = [&result](Status s) { result.status = s; };
  if (!ModelInfo(request.model).flashMaintenance) return fail(StatusNotProvided);
  if (const Status s = StartBootstrap(loader, flash, request, reporter); s != StatusOk) {
    return fail(s);
  }
  reporter.Stage(JobStage::WritingChecksum, 0);
  // The byte that balances the sum is programmed over the byte there: only over an erased one
  // does the chip's sum come out 0, and only there does programming not fail.
  flash.SetTimeout(kTransferTimeoutMs);
  ChecksumReport report;
  report.address = request.checksumAddress;
  if (const Status s = flash.ReadMemory(MemorySpace::Flash, report.address, &report.before, 1);
      s != StatusOk) {
    return fail(s);
  }
  result.checksum = report;
  if (report.before != 0xFF) return fail(StatusChecksumByteUsed);
  flash.SetTimeout(kChecksumTimeoutMs);
  // One byte of an otherwise programmed flash changes.
  result.flashState = FlashState::PartlyProgrammed;
  uint8_t chipId = 0;  // the status tells an unknown chip (198) from a failed write
  if (const Status s = flash.WriteChecksum(request.checksumAddress, chipId); s != StatusOk) {
    return fail(s);
  }
  result.flashState = FlashState::Programmed;
  flash.SetTimeout(kTransferTimeoutMs);
  if (const Status s = flash.ReadMemory(MemorySpace::Flash, report.address, &report.written, 1);
      s != StatusOk) {
    return fail(s);
  }
  // The boot program programs 0xFF - S, S the sum of the chip with the erased byte in it: the
  // sum afterwards is S - 0xFF + the byte written.
  const auto chipSumBefore = static_cast<uint8_t>(0xFF - report.written);
  report.sum = static_cast<uint8_t>(chipSumBefore - report.before + report.written);
  result.checksum = report;
  (void)flash.Finish();
  result.status = StatusOk;
}

}  // namespace ecu
