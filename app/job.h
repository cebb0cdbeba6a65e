// One programming job: upload the bootstrap through the C509 loader, start it, then erase and
// program the flash from a file, or read 64 KiB of ECU memory into a file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ecu {

class TC509Pro;
class TFlashPro;

enum JobMode : uint8_t {
  JobWriteJanuary = 0,
  JobReadJanuary = 1,
  JobWriteMikas = 2,
  JobReadMikas = 3,
};

constexpr size_t kFileNameCapacity = 499;  // characters, without the terminator


struct TJobSettings {
  std::string FileName;
  int32_t Port = 0;   // 1..4; the port table maps it to a device
  int32_t Baud = 0;   // 38400 or 19200
  uint8_t Mode = 0;   // JobMode
};

// The settings of the next job, captured by a front end before it starts the job.
TJobSettings& JobSettings();

// Texts of the result box.
extern const char* const kJobSucceededText;     // "Операция успешно завершена."
extern const char* const kCommunicationErrorText;

inline bool IsWriteMode(uint8_t mode) { return mode == JobWriteJanuary || mode == JobWriteMikas; }
inline bool IsMikasMode(uint8_t mode) { return mode == JobWriteMikas || mode == JobReadMikas; }

// The image format of a write job's file name, found in the name with A-Z lowered: ".abs" and
// ".bin" choose 2 (binary), ".hex" chooses 1 (hex records), the last match winning; 0 for none.
// The file itself is opened under the name as given (file systems may tell case apart).
uint8_t ChooseImageFormat(const std::string& fileName);

// The bootstrap of a model.
const uint8_t* BootstrapImage(uint8_t mode);
uint16_t BootstrapLength(uint8_t mode);

int32_t UploadBootstrap(TC509Pro& loader, const uint8_t* image, uint16_t length);

// Opens the loader on the settings' port, uploads and starts the bootstrap of the settings'
// model and opens the flash protocol on the same port. 0 or the failing status.
int32_t StartBootstrap(TC509Pro& loader, TFlashPro& flash, const TJobSettings& settings);

// Extra work a front end may add to a job.
struct JobHooks {
  // Runs after the main step succeeded and before Finish (e.g. a verification read).
  std::function<int32_t(TFlashPro& flash)> afterMainStep;
  // Told what the check of a write job's file found (a problem, or warnings that do not stop
  // the job), before anything is sent.
  std::function<void(const std::string& problem, const std::vector<std::string>& warnings)>
      fileChecked;
};

// Timings of the job's stages, in milliseconds.
constexpr uint32_t kEraseTimeoutMs = 340000;
constexpr uint32_t kTransferTimeoutMs = 200;

// "Стирание flash": SetLimits(20, 20) and EraseFlash under the erase time-out.
int32_t EraseForProgramming(TFlashPro& flash);

// Stores a status that the job itself decides and returns it.
int32_t FailJob(int32_t status);

// The job of the main window: Write ECU or Read ECU after JobSettings(). A write job checks
// its whole file before anything is sent. 0 or the failing status.
int32_t RunJob(TC509Pro& loader, TFlashPro& flash, const JobHooks& hooks = {});

// What a front end does around a job (the main window's JobThread).
struct JobFrontEnd {
  // Shows the result box and returns when the operator has closed it.
  std::function<void(int32_t status)> showResult;
};

// Creates the two protocol objects, disables the job buttons, runs the job, shows the result,
// enables the buttons, clears the status text and progress, destroys the objects. Returns the
// job's status.
int32_t JobThread(const JobFrontEnd& frontEnd);

}  // namespace ecu
