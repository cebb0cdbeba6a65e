// Every text the command-line tool writes, in English and in Russian, in one place. A run
// speaks one language: Russian when the locale asks for it, English otherwise.
#pragma once

#include <fmt/format.h>

#include <string>
#include <utility>

#include "job/job_request.h"
#include "link/status.h"

namespace ecu::cli {

enum class Language { English, Russian };

// The first of LC_ALL, LC_MESSAGES, LANG that is set and not empty decides: Russian when it
// begins with "ru", English otherwise (also when none is set). Null pointers count as unset.
Language LanguageFromLocale(const char* lcAll, const char* lcMessages, const char* lang);
// The same from the process environment.
Language LanguageFromEnvironment();

// The language of this run; English until set.
void SetLanguage(Language language);
Language CurrentLanguage();

enum class Msg {
  AppDescription,
  CmdRead,
  CmdWrite,
  CmdEepromRead,
  CmdEepromWrite,
  CmdFlashTest,
  CmdWriteChecksum,
  CmdInfo,
  CmdVerify,
  CmdPorts,
  OptPort,
  OptBaud,
  OptEcu,
  OptTrace,
  OptFile,
  OptFormat,
  OptVerify,
  OptClassic,
  OptAddr,
  OptQuiet,
  OptVersion,
  BadPort,           // {0}: the accepted names, {1}: what was given
  BadEcu,            // {0}: what was given
  BadAddress,        // {0}: what was given
  NoMaintenance,     // {0}: the model's name
  BadTraceFile,      // {0}: the name, {1}: the system's reason
  BadFormat,         // {0}: what was given
  FlashTestErases,
  CommunicationError,
  JobSucceeded,
  Verified,          // {0}: bytes compared
  WriteFailedAt,     // {0} address, {1} programmed, {2} read back
  VerifyDiffers,     // {0} address, {1} expected, {2} actual, {3} differing, {4} compared, {5} bits
  VerifyUnstable,    // {0} first, {1} last address of the range
  VerifyEqual,       // {0}: bytes compared
  VerifyNothingWritten,
  WarningLine,       // {0}: the warning
  WarningsHeading,   // {0}: how many
  Saved,             // {0}: the file, {1}: the format's name
  SaveFailed,        // {0}: what failed
  PartialKept,       // {0}: the partial file
  InfoBoot,          // {0}: version
  InfoBootSilent,
  InfoChip,          // {0} manufacturer, {1} device
  InfoChipUnknown,   // {0} manufacturer, {1} device
  InfoChipSize,      // {0}: KiB
  InfoChipNoSize,
  InfoPolled,
  InfoTimed,
  InfoEeprom,        // {0}: the first byte
  InfoEepromEmpty,   // the first byte is 0xFF
  InfoEepromSilent,
  InfoNothingWritten,
  PortsNone,
  PortsUsb,          // {0} vendor id, {1} product id
  PortsSerial,       // {0}: serial number
  PortsBy,           // {0}: the /dev/serial/by-id name
  PortsDescription,  // {0}: text
  ProgressKiB,       // {0}: done, {1}: total (KiB, one decimal)
  ProgressRate,      // {0}: KiB/s
  ProgressLeft,      // {0}: m:ss
  Aborting,
};

// The text of `id` in the run's language (a fmt format string where the entry takes values).
const char* Text(Msg id);

// Text(id) with its values filled in.
template <typename... Args>
std::string Tr(Msg id, Args&&... args) {
  return fmt::format(fmt::runtime(Text(id)), std::forward<Args>(args)...);
}

// A stage's name in the run's language; "" for None.
std::string StageName(JobStage stage);
// The status table's explanation, and its hint as a sentence, in the run's language (the table
// itself is English).
std::string StatusExplanationText(Status status);
std::string StatusHintText(Status status);
// The line's failure as the job gives it, with the tool's own advice in the run's language
// (the system's words stay as the system gave them).
std::string OsReasonText(const std::string& reason);

}  // namespace ecu::cli
