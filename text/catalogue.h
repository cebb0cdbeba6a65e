// The text catalogue: every text a user reads, in English and in Russian, composed from what
// the jobs return (statuses, the OS's failure, file problems, the flash state, reports). The
// front ends render these texts as they are and compose none of their own.
//
// A text of its own is an entry of Msg with its English and Russian in messages_table.cpp (a
// fmt format string where it takes values); texts composed from a job's facts are methods of
// Catalogue.
#pragma once

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "job/job_request.h"
#include "job/probe_job.h"
#include "job/rate_probe.h"
#include "link/port_list.h"
#include "link/status.h"
#include "text/language.h"

namespace ecu {

enum class Msg {
  // The command line's help.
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
  CmdProbe,
  OptPort,           // {0}: the port names, {1}: an example device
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
  OptProbeOutput,
  OptNoVerify,
  OptHelp,
  // The argument parser's frame: the usage line, headings, value names.
  HelpUsage,
  HelpOptionsBadge,
  HelpCommandBadge,
  HelpPositionals,
  HelpRequired,
  HelpOptions,
  HelpCommands,
  HelpFooter,
  MetaFile,
  MetaValue,
  MetaPort,
  MetaBaud,
  MetaModel,
  MetaFormat,
  MetaAddress,
  // The argument parser's errors.
  UsageError,        // {0}: what is wrong
  UsageSeeHelp,
  UsageNeedsCommand,
  UsageRequired,     // {0}: the option
  UsageUnexpected,   // {0}: the arguments
  UsageNeedsValue,   // {0}: the option
  UsageBadValue,     // {0}: the option
  UsageNotUnderstood,
  UsageExcludes,     // {0}, {1}: two options that exclude each other
  UsageUnknownCommand,    // {0}: the word, {1}: the command meant
  UsageUnknownCommandNoGuess,  // {0}: the word
  UsageVerifyConflict,
  // The command line's usage errors.
  BadPort,           // {0}: the accepted names, {1}: what was given
  BadEcu,            // {0}: what was given
  BadAddress,        // {0}: what was given
  NoMaintenance,     // {0}: the model's name
  BadTraceFile,      // {0}: the name, {1}: the system's reason
  BadFormat,         // {0}: what was given
  BadBaud,           // {0}: what was given
  BadVerify,         // {0}: what was given
  // What a job says before and after it runs.
  FlashTestErases,
  ErrorLine,         // {0}: the status, {1}: what failed
  CommunicationError,
  JobSucceeded,
  JobAborted,
  Verified,          // {0}: bytes compared
  WriteFailedAt,     // {0} address, {1} programmed, {2} read back
  VerifyDiffers,     // {0} address, {1} expected, {2} actual, {3} differing, {4} compared, {5} bits
  VerifyUnstable,    // {0} first, {1} last address of the range
  VerifyEqual,       // {0}: bytes compared
  VerifyRanges,      // {0}: the differing ranges
  VerifyMoreRanges,  // {0}: the ranges, {1}: how many more, {2}: the same counted
  VerifyNothingWritten,
  WarningLine,       // {0}: the warning
  WarningsHeading,   // {0}: how many
  Saved,             // {0}: the file, {1}: the format's name
  FormatFromRecords,  // {0}: the file, {1}: the format's name
  FormatBinary,
  FormatIntelHex,
  FormatSRecord,
  SaveFailed,        // {0}: what failed
  PartialKept,       // {0}: the partial file
  // "ecuprog info".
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
  // Serial ports.
  PortsNone,
  PortsUsb,          // {0} vendor id, {1} product id
  PortsSerial,       // {0}: serial number
  PortsBy,           // {0}: the /dev/serial/by-id name
  PortsDescription,  // {0}: text
  PortsDriver,       // {0}: the driver's name
  // The command line's progress line.
  ProgressKiB,       // {0}: done, {1}: total (KiB, Decimal)
  ProgressRate,      // {0}: KiB/s (Decimal)
  ProgressLeft,      // {0}: m:ss
  Aborting,
  EndedWritingFlash,  // a second Ctrl+C: what the flash may hold as the program ends
  EndedWritingEeprom,
  EndedNothingWritten,
  // "ecuprog probe".
  ProbeTakes,        // {0}: seconds
  ProbeExists,       // {0}: the file
  ProbeSaved,        // {0}: the file
  ProbeNotSaved,     // {0}: what failed
  BadTraceFileShort, // {0}: the name
  BadPortShort,
  // A job's failure.
  PortFailed,        // {0}: the system's reason
  PortNotChosen,
  EepromMayBePartial,
  PartialKeptEarlierUnchanged,  // {0}: the partial file
  FileWarningsHeading,
  WarningsQuestionHead,
  WarningsQuestionAsk,
  VerifyEqualBox,    // {0}: bytes compared
  VerifyDiffersBox,  // {0} differing, {1} compared, {2} bits, {3} address, {4} file's, {5} ECU's
  FileNameTooLong,   // {0}: characters, {1}: the most
  // The system's errors worded (the device comes first).
  OsNotFound,
  OsAccessDenied,
  OsBusy,
  OsNotASerialDevice,
  // Where the file check found something.
  FileAtLine,        // {0}: the file, {1}: the line, {2}: what
  FileWhole,         // {0}: the file, {1}: what
  // What the file check found (see FileIssue for the values).
  FileNotFound,
  FileNotRegular,
  FileCannotOpen,    // {0}: the system's reason
  FileCannotRead,    // {0}: the system's reason
  FileUnknownFormat,
  FileBinaryTooLarge,       // {0}: bytes
  FileHexTooLarge,          // {0}: bytes, {1}: the most that is read
  FileEepromTooLarge,       // {0}: bytes, {1}: the EEPROM's size
  FileEepromBeyondEnd,      // {0}: the address, {1}: the EEPROM's size
  FileEepromGap,            // {0}: the address
  EepromWritten,            // {0}: the bytes, counted
  FileBinaryEmpty,
  FileNoDataRecords,
  FileEmptyLine,
  FileNotARecord,
  FileRecordAfterEnd,       // {0}: the end record's line
  FileDataCutShort,         // {0}: bytes found, {1}: bytes the count gives
  FileBeyond24Bits,         // {0}: address, {1}: bytes
  FileUnknownSRecordKind,   // {0}: the kind
  FileCountMissing,
  FileCountTooSmall,        // {0}: count, {1}: the kind's digit, {2}: address bytes
  FileAddressMissing,
  FileTypeMissing,
  FileUnknownIntelType,     // {0}: type
  FilePastAddressFFFF,      // {0}: address, {1}: bytes
  FilePastOffsetFFFF,       // {0}: offset, {1}: bytes
  FileExtendedAddressLength,  // {0}: count
  FileStartAddressLength,     // {0}: count
  FileConflict,             // {0}: address, {1}: value here, {2}: value there, {3}: that line
  FileConflictPages,        // as FileConflict, {4}, {5}: the two 24-bit addresses
  FileBadChecksums,         // {0}: records, {1}: lines
  FileTrailingCharacters,   // {0}: records, {1}: lines
  FilePageIgnored,          // {0}: page, {1}: address
  FileOutsideRange,         // {0}: bytes, {1}: first, {2}: last, {3}: the first byte's address
  FileCannotCreate,         // {0}: the system's reason
  FileCannotWrite,          // {0}: the system's reason
  FileCannotReplace,        // {0}: the partial file, {1}: the system's reason
  // The window: the question on closing during a job, the open dialogs' filters, what the
  // success box says was done.
  CloseDuringJob,
  CloseDuringWrite,
  FilterAllSupported,
  DoneProgrammed,           // {0}: the file, {1}: bytes
  DoneVerified,             // {0}: bytes compared
  DoneNotVerified,
  DoneReadFlash,            // {0}: bytes, {1}: the file
  DoneReadEeprom,           // {0}: bytes, {1}: the file
  DoneWroteEeprom,          // {0}: bytes, {1}: the file
  // The window's own texts (the Russian ones as the window has always shown them).
  WindowCaption,
  WindowComPortGroup,
  WindowModelGroup,
  WindowWriteButton,
  WindowReadButton,
  WindowBaudGroup,
  WindowBaud38400,
  WindowBaud19200,
  WindowExitButton,
  WindowDeviceLabel,
  WindowDeviceTip,
  WindowVerifyBox,
  WindowVerifyTip,
  WindowStopButton,
  WindowStopTip,
  WindowMoreJobsButton,
  WindowMenuReadEeprom,
  WindowMenuWriteEeprom,
  WindowMenuVerify,
  WindowMenuIdentify,
  DialogOpenTitle,
  DialogVerifyTitle,
  DialogSaveTitle,
  DialogSaveEepromTitle,
  DialogOpenEepromTitle,
  DialogHexFilter,
  DialogBinaryOpenFilter,
  DialogBinarySaveFilter,
  DialogEepromFilter,
  DialogAnyFileFilter,
  // The probe's report (ProbeReplies).
  ProbeHeading,
  ProbeLoaderLeft,
  ProbeBaudSource,
  ProbeBaudGenerator,
  ProbeBaudTimer1,
  ProbeStateNone,
  ProbeTimerNoBytes,
  ProbeTimer,
  ProbeFewerBytes,
  ProbeOscillator,
  ProbeSerialRate,
  ProbeTimerNone,
  ProbeXdata,
  ProbeCodeRamVisible,
  ProbeNotCodeRam,
  ProbeXdataNone,
  ProbeFlash,
  ProbeFlashSame,
  ProbeFlashNone,
  ProbeEeprom,
  ProbeAcknowledges,
  ProbeNoAcknowledge,
  ProbeEepromNone,
  ProbeIdleAlive,
  ProbeIdleSilent,
  ProbeWatchdogAlive,
  ProbeWatchdogSilent,
  ProbeWatchdogNone,
  // The Win32 window's own texts (ecuprog-gui.exe), beside the captions both windows share.
  WindowComButton,          // {0}: the port's number
  WindowShutdownDuringJob,
  WindowFileNameNotCarried,
  WindowCannotOpen,         // {0}: the system's error code
  // The line rate past the loader's (`--rate`, and what a job says of it).
  OptRate,
  BadRate,             // {0}: what was given
  RateInUse,           // {0}: the rate in use, {1}: the rates tried
  RateNoneFaster,      // {0}: the rate in use
  RateNotMeasured,     // {0}: the rate in use
  RateTriedHeld,       // {0}: a rate
  RateTriedPortRefused,
  RateTriedNoSwitch,
  RateTriedNotConfirmed,
  // The windows' line-rate choice (both windows, menu of the other jobs), and the probe's rate
  // section (`ecuprog probe --rates`).
  WindowMenuKeepLoaderRate,
  OptProbeRates,
  ProbeRatesNotServed,
  ProbeRatesNotMeasured,
  ProbeRatesClock,       // {0}: timer 0 in Hz, {1}: oscillator in MHz, {2}: reads, {3}: bytes each
  ProbeRateNotGiven,     // {0}: the rate
  ProbeRateHeld,         // {0}: rate, {1}: the ECU's, {2}: reads equal, {3}: bytes sent, {4}: received
  ProbeRateBroke,        // {0}: rate, {1}: the ECU's, {2}: reads equal, {3}: reads tried
  ProbeRateRefused,      // {0}: rate, {1}: the ECU's
  ProbeRateNoSwitch,     // {0}: rate
  ProbeRateNotConfirmed, // {0}: rate, {1}: the ECU's
  ProbeRatesLost,        // {0}: the rate
  // Safety before a write: partial and corrupt files, flash maintenance, the job journal.
  OptMerge,
  OptFillFf,
  OptForce,
  OptYes,
  OptLast,
  CmdHistory,
  FilePartialImage,      // {0}: bytes covered, {1}: the ranges
  FileChecksumsRefused,  // {0}: records, {1}: lines
  CoverageLine,          // {0}: the file, {1}: bytes covered, {2}: the ranges
  CoverageMerge,
  CoverageFillFf,
  PartialChooseFlag,
  WarningsForceFlag,
  PartialQuestion,       // {0}: the file, {1}: bytes covered, {2}: the ranges
  FlashTestQuestion,
  FlashTestNeedsYes,
  FlashTestNoProgram,
  FlashTestNotRun,
  AnswerYesWords,        // the answers that mean yes, separated by "|"
  ChecksumWritten,       // {0}: address, {1}: the byte written, {2}: the chip's sum
  ChecksumByteHolds,     // {0}: address, {1}: the byte there
  JournalNotWritten,     // {0}: the journal, {1}: the reason
  JournalNotRead,        // {0}: the journal, {1}: the reason
  HistoryEmpty,          // {0}: the journal
  HistorySkipped,        // {0}: lines that could not be read, {1}: the journal
  HistoryTime,
  HistoryJob,
  HistoryEcu,
  HistoryPort,
  HistoryChip,
  HistoryCrcBefore,
  HistoryCrcAfter,
  HistoryFile,
  HistoryFileCrc,
  HistoryBackup,
  HistoryResult,
  HistoryFlash,
  HistoryResultOk,
  HistoryFlashUntouched,
  HistoryFlashErased,
  HistoryFlashPartly,
  HistoryFlashNotVerified,
  HistoryFlashProgrammed,
  // The Qt window's own texts (ecuprog-gui): its command line and a fault of the job's thread.
  WindowUsage,
  WindowCannotSavePicture,  // {0}: the file
  WindowJobFault,
  // The backup before a write, the write that is not needed, the EEPROM on the model's pins.
  OptBackupDir,      // {0}: the default folder
  OptNoBackup,
  BackupSaved,       // {0}: the file
  BackupKept,        // {0}: the file that holds it
  BackupEepromSaved, // {0}: the file
  BackupEepromKept,  // {0}: the file that holds it
  BackupWrittenByTool,
  BackupOff,
  BackupReadFailed,  // {0}: what failed on the line
  BackupSaveFailed,  // {0}: what failed on the disk
  AlreadyWritten,
  RewriteQuestion,
  EepromSilentOnPins,  // {0}: the model's name
  InfoEepromNoAck,
  WindowBackupSetting,
  WindowMenuBackupFolder,
  // The window's journal: the menu item and dialog of the last jobs, what the dialog says
  // when the journal cannot be read, and its button (the Win32 window's; Qt has its own).
  WindowMenuJournal,
  WindowJournalTitle,    // {0}: how many jobs the table shows at most
  WindowJournalNotRead,  // {0}: the journal, {1}: the reason
  WindowJournalClose,
  kCount,            // not a text: the number of entries
};

// A result as a front end shows it: a title ("Error 0x2A", empty for success), and the text in
// paragraphs (the window separates them by an empty line, the command line by a line break).
struct ResultText {
  enum class Kind { Success, Information, Warning, Failure };
  Kind kind = Kind::Success;
  std::string title;
  std::vector<std::string> paragraphs;

  // The paragraphs joined by `separator`.
  std::string Joined(const std::string& separator) const;
};

// What kind of failure a result is, which decides what its text leads with.
enum class FailureKind {
  None,     // success
  Stopped,  // the operator stopped the job (42)
  File,     // a file was refused or could not be read or written: nothing to do with the line
  Port,     // the serial port could not be opened or used
  Line,     // the line to the ECU failed: the communication text
  Ecu,      // the ECU answered and reported a failure (flash, erase, EEPROM, limits)
  Program,  // a fault of this program
};
FailureKind ClassifyFailure(const JobResult& result);

class Catalogue {
 public:
  explicit Catalogue(Language language = Language::English) : language_(language) {}

  Language GetLanguage() const { return language_; }
  bool Russian() const { return language_ == Language::Russian; }

  // An entry's text (a fmt format string where the entry takes values).
  const char* Text(Msg id) const;
  // The entry with its values filled in.
  template <typename... Args>
  std::string Format(Msg id, Args&&... args) const {
    return fmt::format(fmt::runtime(Text(id)), std::forward<Args>(args)...);
  }

  // A stage's name; "" for None. The Russian names are the window's status texts.
  std::string StageName(JobStage stage) const;
  // A count with its unit in the form the number takes: "1 bit", "3 bits"; "1 бит",
  // "3 бита", "5 бит", "21 бит".
  enum class Unit { Bit, Byte, Range };
  std::string Count(uint64_t n, Unit unit) const;
  // A number with one decimal as this language writes it: "1.8", "1,8".
  std::string Decimal(double value) const;
  // The command line's name of a stage: one term a thing, no stage ending in dots.
  std::string ConsoleStageName(JobStage stage) const;
  // The status table's explanation, and its hint as a sentence.
  std::string StatusExplanation(Status status) const;
  std::string StatusHint(Status status) const;
  // The line's failure as a job gives it: the system's words as they are, the tool's advice in
  // this language.
  std::string OsReason(const std::string& reason) const;
  // One sentence that says what the flash holds and whether the ECU can be driven.
  std::string FlashStateText(FlashState state) const;
  // What an Identify job found, one fact a line.
  std::vector<std::string> IdentityLines(const EcuIdentity& identity) const;
  // What a job's switch of the line rate came to: the rate in use and the rates tried.
  std::vector<std::string> RateLines(const RateOutcome& outcome) const;
  // "ecuprog probe --rates": which rates held on the board and adapter, one rate a line.
  std::vector<std::string> RateProbeLines(const RateProbeResult& result) const;
  // "ecuprog ports": each port with what the system tells of it.
  std::vector<std::string> PortLines(const std::vector<PortDetails>& ports) const;
  // "USB 0403:6001, FTDI FT232R USB UART, serial number A50285BI": what is known of a port.
  std::string PortDescription(const PortDetails& port) const;

  // The system's error on the line: "/dev/ttyUSB0: Permission denied — on Linux add your user
  // to the dialout group"; in Russian the well-known errors are worded, others keep the
  // system's words.
  std::string OsFailureText(const OsFailure& failure) const;
  // What the file check found: "fw.hex, line 7: ..."; a warning likewise.
  std::string FileFindingText(const FileFinding& finding) const;
  std::string WarningText(const ImageWarning& warning) const;
  // The question before a write over the file check's warnings (already worded).
  std::string WarningsQuestion(const std::vector<std::string>& warnings) const;
  // A comparison of the flash with a file: equal, or how many bytes differ and the first.
  std::string VerificationText(const VerifyReport& report) const;
  // A job's result: its title and paragraphs. `kind` is the job's: a job that writes the flash
  // says what the flash holds, an EEPROM write whether the EEPROM may be partly written.
  ResultText Result(const JobResult& result, JobKind kind) const;
  // The probe's report: the heading of its run, then one line per finding.
  std::vector<std::string> ProbeReportLines(const ProbeResult& result) const;
  // A failure in at most three lines, as the command line shows it: "Error 0xNN: what
  // failed", the system's reason (or the detail: the byte, the difference, the partial file)
  // where there is one, and the one thing to check (for a job that touched the flash, what it
  // holds and what to do).
  std::vector<std::string> FailureLines(const JobResult& result, JobKind kind) const;
  // What Write ECU's backup did and whether the write was needed, one paragraph each.
  std::vector<std::string> BackupLines(const JobResult& result) const;
  // The paragraphs of a failed result only (Result without the title).
  std::vector<std::string> FailureParagraphs(const JobResult& result, JobKind kind) const;

 private:
  Language language_;
};

}  // namespace ecu
