#include "app/job.h"

#include <chrono>
#include <memory>
#include <thread>

#include "c509/bootstrap_images.h"
#include "c509/loader_protocol.h"
#include "flash/flash_protocol.h"
#include "image/image_validation.h"
#include "link/abort.h"
#include "link/console.h"
#include "link/process_state.h"
#include "link/status.h"

namespace ecu {

const char* const kJobSucceededText = "Операция успешно завершена.";
const char* const kCommunicationErrorText =
    "Ошибка связи с контроллером. Проверьте правильность подключения кабеля и нажмите красную "
    "кнопку на разъеме ДМ-4.";

namespace {

constexpr uint32_t kLoadAddress = 0xF400;
constexpr uint32_t kEntryAddress = 0xF420;
constexpr int32_t kLoadBlock = 16;
constexpr uint32_t kReadCount = 0x10000;
constexpr uint8_t kNoParity = 0;
constexpr uint8_t kTwoStopBits = 1;
constexpr uint8_t kDataBits = 8;
constexpr uint32_t kLoaderTimeoutMs = 500;
constexpr uint8_t kEraseLimit = 20;
constexpr uint8_t kProgramLimit = 20;

}  // namespace

int32_t FailJob(int32_t status) {
  Process().ProtocolStatus = status;
  return status;
}

int32_t EraseForProgramming(TFlashPro& flash) {
  ShowStatusText("Стирание flash");
  TProtocol::SetTimeout(kEraseTimeoutMs);
  if (const int32_t s = flash.SetLimits(kEraseLimit, kProgramLimit); s != StatusOk) return s;
  return flash.EraseFlash();
}

TJobSettings& JobSettings() {
  static TJobSettings settings;
  return settings;
}

uint8_t ChooseImageFormat(const std::string& fileName) { return ImageFormatFromName(fileName); }

const uint8_t* BootstrapImage(uint8_t mode) {
  return IsMikasMode(mode) ? MikasBootstrap : JanuaryBootstrap;
}

uint16_t BootstrapLength(uint8_t mode) {
  return IsMikasMode(mode) ? MikasBootstrapLength : JanuaryBootstrapLength;
}

int32_t UploadBootstrap(TC509Pro& loader, const uint8_t* image, uint16_t length) {
  ProcessState& p = Process();
  if (const int32_t s = loader.Synchronize(); s != StatusOk) return s;
  if (const int32_t s = loader.BeginLoad(kLoadAddress, kLoadBlock); s != StatusOk) return s;
  ShowProgress(0);
  uint16_t remaining = length;
  uint16_t address = kLoadAddress;
  const uint8_t* position = image;
  while (remaining != 0) {
    const uint8_t n = remaining > kLoadBlock ? kLoadBlock : static_cast<uint8_t>(remaining);
    remaining = static_cast<uint16_t>(remaining - n);
    if (const int32_t s = loader.WriteMemory(address, position, n); s != StatusOk) return s;
    address = static_cast<uint16_t>(address + n);
    position += n;
    ShowProgress(static_cast<int>((length - remaining) * 100 / length));
    if (TakeAbortRequest()) return FailJob(StatusAborted);
  }
  if (p.ProtocolStatus == StatusOk) ShowProgress(100);
  if (length % kLoadBlock != 0) return StatusOk;
  // The data ended on a block boundary: an end block without data closes the load.
  return loader.WriteMemory(0, nullptr, 0);
}

int32_t StartBootstrap(TC509Pro& loader, TFlashPro& flash, const TJobSettings& settings) {
  ProcessState& p = Process();
  const auto port = static_cast<uint8_t>(settings.Port);
  const auto baud = static_cast<uint32_t>(settings.Baud);
  ShowStatusText("Инициализация");
  if (const int32_t s = loader.Open(port, baud, kNoParity, kTwoStopBits, kDataBits); s != StatusOk) {
    return s;
  }
  p.EchoEnabled = 1;
  p.TransferAttempts = 1;
  TProtocol::SetTimeout(kLoaderTimeoutMs);
  p.MemorySpace = 1;
  ShowStatusText("Загрузка bootstrap");
  if (const int32_t s = UploadBootstrap(loader, BootstrapImage(settings.Mode),
                                        BootstrapLength(settings.Mode));
      s != StatusOk) {
    return s;
  }
  ShowProgress(0);
  ShowStatusText("Запуск bootstrap");
  if (const int32_t s = loader.Execute(kEntryAddress); s != StatusOk) return s;
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  p.EchoEnabled = 1;
  p.TransferAttempts = 10;
  p.MemorySpace = 2;
  return flash.Open(port, baud, kNoParity, kTwoStopBits, kDataBits);
}

int32_t RunJob(TC509Pro& loader, TFlashPro& flash, const JobHooks& hooks) {
  ProcessState& p = Process();
  TJobSettings& settings = JobSettings();
  const bool write = IsWriteMode(settings.Mode);
  if (write) {
    // The whole file is checked before anything is sent, so the flash is never erased for a
    // file that cannot be programmed.
    const uint8_t format = ChooseImageFormat(settings.FileName);
    const ImageCheck check = ValidateImageFile(settings.FileName, format);
    if (hooks.fileChecked) {
      hooks.fileChecked(check.status != StatusOk ? check.message : std::string(), check.warnings);
    }
    if (check.status != StatusOk) return FailJob(check.status);
    p.ImageFormat = format;
  }

  if (const int32_t s = StartBootstrap(loader, flash, settings); s != StatusOk) return s;

  if (write) {
    if (const int32_t s = EraseForProgramming(flash); s != StatusOk) return s;
    TProtocol::SetTimeout(kTransferTimeoutMs);
    ShowStatusText("Загрузка...");
    const int32_t s = p.ImageFormat == kImageFormatBinary
                          ? flash.ProgramBinaryFile(settings.FileName, 0)
                          : flash.ProgramHexFile(settings.FileName);
    if (s != StatusOk) return s;
  } else {
    ShowStatusText("Чтение...");
    TProtocol::SetTimeout(kTransferTimeoutMs);
    if (const int32_t s = flash.ReadToFile(settings.FileName, 0, kReadCount); s != StatusOk) {
      return s;
    }
  }
  if (hooks.afterMainStep) {
    if (const int32_t s = hooks.afterMainStep(flash); s != StatusOk) return s;
  }
  (void)flash.Finish();
  return StatusOk;
}

int32_t JobThread(const JobFrontEnd& frontEnd) {
  auto loader = std::make_unique<TC509Pro>();
  auto flash = std::make_unique<TFlashPro>();
  EnableJobButtons(false);
  const int32_t status = RunJob(*loader, *flash);
  if (frontEnd.showResult) frontEnd.showResult(status);
  EnableJobButtons(true);
  ShowStatusText("");
  ShowProgress(0);
  loader.reset();
  flash.reset();
  return status;
}

}  // namespace ecu
