#include "app/maintenance_jobs.h"

#include <filesystem>
#include <system_error>

#include "c509/loader_protocol.h"
#include "flash/flash_protocol.h"
#include "link/console.h"
#include "link/process_state.h"
#include "link/status.h"

namespace ecu {
namespace {

constexpr uint8_t kEepromSpace = 3;
// A whole 512 KiB chip, byte by byte, with a verification of each byte.
constexpr uint32_t kFlashTestTimeoutMs = 600000;
// Summing the whole chip.
constexpr uint32_t kChecksumTimeoutMs = 120000;
// One EEPROM write request: up to 33 bytes of a 10 ms write cycle each, and the boot program's
// bound on the last.
constexpr uint32_t kEepromWriteTimeoutMs = 1000;

}  // namespace

int32_t RunEepromRead(TC509Pro& loader, TFlashPro& flash, const TJobSettings& settings) {
  if (const int32_t s = StartBootstrap(loader, flash, settings); s != StatusOk) return s;
  Process().MemorySpace = kEepromSpace;
  ShowStatusText("Чтение EEPROM...");
  TProtocol::SetTimeout(kTransferTimeoutMs);
  if (const int32_t s = flash.ReadToFile(settings.FileName, 0, kEepromSize); s != StatusOk) {
    return s;
  }
  (void)flash.Finish();
  return StatusOk;
}

int32_t RunEepromWrite(TC509Pro& loader, TFlashPro& flash, const TJobSettings& settings) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(settings.FileName, ec);
  if (ec) return FailJob(StatusFileOpenError);
  if (size > kEepromSize) return FailJob(StatusImageTooLarge);
  if (const int32_t s = StartBootstrap(loader, flash, settings); s != StatusOk) return s;
  Process().MemorySpace = kEepromSpace;
  ShowStatusText("Загрузка EEPROM...");
  TProtocol::SetTimeout(kEepromWriteTimeoutMs);
  if (const int32_t s = flash.ProgramBinaryFile(settings.FileName, 0); s != StatusOk) return s;
  (void)flash.Finish();
  return StatusOk;
}

int32_t RunFlashTest(TC509Pro& loader, TFlashPro& flash, const TJobSettings& settings) {
  if (!SupportsFlashMaintenance(settings.Mode)) return FailJob(StatusNotProvided);
  if (const int32_t s = StartBootstrap(loader, flash, settings); s != StatusOk) return s;
  if (const int32_t s = EraseForProgramming(flash); s != StatusOk) return s;
  ShowStatusText("Тест flash...");
  TProtocol::SetTimeout(kFlashTestTimeoutMs);
  if (const int32_t s = flash.TestFlash(); s != StatusOk) return s;
  TProtocol::SetTimeout(kTransferTimeoutMs);
  (void)flash.Finish();
  return StatusOk;
}

int32_t RunWriteChecksum(TC509Pro& loader, TFlashPro& flash, const TJobSettings& settings,
                         uint16_t address) {
  if (!SupportsFlashMaintenance(settings.Mode)) return FailJob(StatusNotProvided);
  if (const int32_t s = StartBootstrap(loader, flash, settings); s != StatusOk) return s;
  ShowStatusText("Запись контрольной суммы...");
  TProtocol::SetTimeout(kChecksumTimeoutMs);
  if (const int32_t s = flash.WriteChecksum(address); s != StatusOk) return s;
  TProtocol::SetTimeout(kTransferTimeoutMs);
  (void)flash.Finish();
  return StatusOk;
}

}  // namespace ecu
