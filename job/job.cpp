#include "job/job.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "c509/loader_protocol.h"
#include "flash/fast_commands.h"
#include "flash/flash_protocol.h"
#include "flash/rate_switch.h"
#include "image/image_load.h"
#include "image/image_format.h"
#include "job/backup.h"
#include "job/boot_check.h"
#include "job/content_checks.h"
#include "job/fast_transfer.h"
#include "job/file_checks.h"
#include "job/identify_job.h"
#include "job/journal.h"
#include "job/image_transfer.h"
#include "job/maintenance_jobs.h"
#include "job/read_into_file.h"
#include "job/verify_job.h"
#include "link/abort.h"
#include "link/file_path.h"
#include "link/link.h"
#include "link/port_names.h"

namespace ecu {

namespace {

constexpr uint32_t kLoadAddress = 0xF400;
constexpr uint32_t kEraseQuietMs = 150;
constexpr uint32_t kEraseDrainLimitMs = 2000;
constexpr uint32_t kEraseNoticeMs = 500;  // the erase with notice: the notice comes at once
constexpr uint32_t kEntryAddress = 0xF420;
constexpr int32_t kLoadBlock = 16;
constexpr uint32_t kReadCount = 0x10000;
constexpr uint8_t kDataBits = 8;
constexpr uint8_t kEraseLimit = 20;
constexpr uint8_t kProgramLimit = 20;
constexpr uint8_t kLoaderAttempts = 1;
constexpr uint8_t kFlashAttempts = 10;
// Uploads after the first when the boot program running is not the one sent.
constexpr int kBootRestarts = 2;
// The erase step's sends: the limits', the erase's that begin an erase, and the erase requests
// with notice that bring back nothing but their echo.
constexpr uint32_t kLimitSends = 3;
constexpr uint32_t kEraseSends = 3;
constexpr uint32_t kUnnoticedSends = 10;

}  // namespace

std::string RequestedDevice(const JobRequest& request) {
  return request.device.empty() ? DefaultPortName(request.comPort) : request.device;
}

uint8_t ChooseImageFormat(const std::string& fileName) { return ImageFormatFromName(fileName); }

uint8_t ChooseImageFormat(const JobRequest& request) {
  return request.imageFormat != kImageFormatNone ? request.imageFormat
                                                 : ChooseImageFormat(request.file);
}

Status EraseForProgramming(TFlashPro& flash, JobReporter& reporter, FlashState& state,
                           bool withNotice) {
  reporter.Stage(JobStage::Erasing, 0);
  // The limits are answered at once: a request lost on its way is waited for as long as any
  // exchange, not as long as an erase. Setting them again is harmless; a clear answer, a fault
  // of the port and the operator's stop end the attempts. A reply whose values differ from the
  // ones sent may be two faults on the line that its sum cannot see: only a boot program that
  // answers so every time keeps other limits.
  flash.SetTimeout(kTransferTimeoutMs);
  Status limits = StatusOk;
  for (uint32_t send = 0; send < kLimitSends; ++send) {
    limits = flash.SetLimits(kEraseLimit, kProgramLimit);
    if (limits == StatusOk || EndsTheAttempts(limits)) break;
    (void)flash.GetLink().DrainUntilQuiet(kEraseQuietMs, kEraseDrainLimitMs);
  }
  if (limits != StatusOk) return limits;
  flash.SetTimeout(kEraseTimeoutMs);
  // From here the chip may be erased, whatever the erase command ends with.
  state = FlashState::Erased;
  // A reply lost or garbled on its way (or a request the boot program dropped) leaves the
  // outcome open, and the job must not program on a chip it does not know to be erased.
  // Erasing again is harmless and settles it. A clear answer, a fault of the port and the
  // operator's stop end it; a second time-out (nothing answers: the ECU is gone) ends it too.
  // With notice, a request that brought nothing back but its echo may not have begun an erase:
  // it goes again at once and does not count as a send. Nothing is drained before it: a notice
  // that comes late (a slow adapter or host) is then taken by the next send as the sign that
  // the erase has begun, and its reply is waited for; the boot program does not listen while
  // it erases, so the request sent meanwhile is lost without harm. But the first of those
  // requests may have begun an erase whose notice was lost: once they are used up, the reply is
  // listened for until that erase would have ended, and only silence until then ends the step.
  Link& link = flash.GetLink();
  int timeouts = 0;
  uint32_t unnoticed = 0;
  auto silentSince = link.Now();
  Status s = StatusOk;
  for (uint32_t send = 0; send < kEraseSends;) {
    bool begun = true;
    const auto sentAt = link.Now();
    if (withNotice && unnoticed == kUnnoticedSends) {
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(sentAt - silentSince).count();
      const auto left = static_cast<uint32_t>(
          std::max<long long>(0, static_cast<long long>(kEraseTimeoutMs) - waited));
      s = AwaitEraseReply(flash, left, begun);
      // Silence for as long as an erase may take: nothing is erasing, nothing answers.
      if (!begun) return s;
      unnoticed = 0;
    } else {
      s = withNotice ? EraseWithNotice(flash, kEraseNoticeMs, kEraseTimeoutMs, begun)
                     : flash.EraseFlash();
    }
    if (s == StatusOk || s == StatusEraseFailed || EndsTheAttempts(s)) return s;
    if (!begun) {
      if (unnoticed++ == 0) silentSince = sentAt;
      continue;
    }
    unnoticed = 0;
    ++send;
    if (s == StatusTimeout && ++timeouts == 2) return s;
    (void)link.DrainUntilQuiet(kEraseQuietMs, kEraseDrainLimitMs);
  }
  return s;
}

uint32_t EraseStepBoundMs(uint32_t baud) {
  // A read waits up to its time-out plus the port's 100 ms a byte; a request of at most 8 bytes
  // goes out and echoes in its wire time (11 bits a byte); every command may first wait the DTR
  // settling time.
  const uint32_t wire = LineTimeMs(8, baud, kBitsPerChar) + 1;
  const uint32_t echo = LineTimeMs(8, baud, 10) + 4 + 100 * 8;
  const uint32_t command = kDtrSettleMs + wire + echo;
  // The limits: the reply's prefix within the time-out, then 6 bytes, each within it.
  const uint32_t limits = command + 7 * (kTransferTimeoutMs + 100);
  const uint32_t drain = kEraseDrainLimitMs + kEraseQuietMs + 100;
  // An erase request with notice: the notice within `kEraseNoticeMs`, the reply's start within
  // the erase's time-out after it, its end within a second; each deadline overrun by at most a
  // read's per-byte allowance.
  const uint32_t unnoticedSend = command + kEraseNoticeMs + 100;
  const uint32_t begunSend = unnoticedSend + kEraseTimeoutMs + 100 + 1000 + 100;
  // Up to kUnnoticedSends - 1 requests without notice before one begins; or all of them, then
  // the wait that ends an erase's time-out after the first of them.
  const uint32_t slot = std::max((kUnnoticedSends - 1) * unnoticedSend + begunSend,
                                 kEraseTimeoutMs + 100 + 1000 + 100 + unnoticedSend);
  return kLimitSends * limits + (kLimitSends - 1) * drain + kEraseSends * (slot + drain);
}
Status UploadBootstrap(TC509Pro& loader, const uint8_t* image, uint16_t length,
                       JobReporter& reporter) {
  Link& link = loader.GetLink();
  loader.LoadBlockSize = kLoadBlock;
  const Status s = loader.LoadImage(kLoadAddress, image, length, ProgressTo(reporter),
                                    [&link] { return link.TakeAbortRequest(); });
  if (s == StatusOk) reporter.Progress(100);
  return s;
}

namespace {

// Waits for the boot program's start in short steps: a stop request ends the job at once
// instead of after the whole wait.
Status AwaitBootstrapStart(Link& link) {
  constexpr uint32_t kStartWaitStepMs = 50;
  for (uint32_t waited = 0; waited < kBootstrapStartMs; waited += kStartWaitStepMs) {
    if (link.TakeAbortRequest()) return StatusAborted;
    link.Pause(kStartWaitStepMs);
  }
  return StatusOk;
}

// The loader's answer to the start header was lost or garbled: the boot program may run, or
// the loader may still wait for the header. Only a boot program that answers its
// identification is known to run. An identification lost on the line is asked again; when
// none is answered, the header goes once more (a boot program that runs takes bytes outside a
// request frame for noise and waits for a quiet line) and the boot program's start is waited
// for again.
Status ConfirmStart(TC509Pro& loader, TFlashPro& flash, Status started) {
  constexpr uint32_t kStartSends = 2;
  constexpr uint32_t kIdentifyAsks = 3;
  constexpr uint32_t kQuietMs = 150;
  Link& link = flash.GetLink();
  for (uint32_t send = 0; send < kStartSends; ++send) {
    if (send > 0) {
      link.transferAttempts = kLoaderAttempts;
      loader.SetTimeout(kLoaderTimeoutMs);
      const Status again = loader.Execute(kEntryAddress);
      link.transferAttempts = kFlashAttempts;
      flash.SetTimeout(kLoaderTimeoutMs);
      if (EndsTheAttempts(again)) return again;
      if (const Status s = AwaitBootstrapStart(link); s != StatusOk) return s;
    }
    for (uint32_t ask = 0; ask < kIdentifyAsks; ++ask) {
      BootIdentity identity;
      const Status s = Identify(flash, kLoaderTimeoutMs, identity);
      if (s == StatusOk) return StatusOk;
      if (EndsTheAttempts(s)) return s;
      (void)link.DrainUntilQuiet(kQuietMs, 2 * kQuietMs + kLoaderTimeoutMs);
    }
  }
  return started;
}

// One upload and start of the boot program; then its proof that it runs as uploaded.
// `silent`: it started, but never identified itself (a boot program that finds its own image
// changed serves nothing and lets the watchdog reset the C509 into its loader).
Status StartBootstrapOnce(TC509Pro& loader, TFlashPro& flash, const JobRequest& request,
                          JobReporter& reporter, bool& silent) {
  silent = false;
  Link& link = loader.GetLink();
  const std::string device = RequestedDevice(request);
  reporter.Stage(JobStage::Connecting, 0);
  if (const Status s = loader.Open(device, request.baud, Parity::None, StopBits::Two, kDataBits);
      s != StatusOk) {
    return s;
  }
  link.echo = true;
  link.transferAttempts = kLoaderAttempts;
  loader.SetTimeout(kLoaderTimeoutMs);
  const EcuModelInfo& model = ModelInfo(request.model);
  reporter.Stage(JobStage::UploadingBootstrap, model.bootstrapLength);
  if (const Status s = UploadBootstrap(loader, model.bootstrap, model.bootstrapLength, reporter);
      s != StatusOk) {
    return s;
  }
  reporter.Progress(0);
  reporter.Stage(JobStage::StartingBootstrap, 0);
  const Status started = loader.Execute(kEntryAddress);
  // A refused start header leaves the loader waiting; a fault of the port or the operator ends
  // the job. Any other outcome means the answer was lost or garbled: the boot program may run.
  if (started == StatusLoaderRejected || started == StatusChecksumError ||
      EndsTheAttempts(started)) {
    return started;
  }
  if (const Status s = AwaitBootstrapStart(link); s != StatusOk) return s;
  link.echo = true;
  link.transferAttempts = kFlashAttempts;
  flash.SetTimeout(kLoaderTimeoutMs);
  if (const Status s = flash.Open(device, request.baud, Parity::None, StopBits::Two, kDataBits);
      s != StatusOk) {
    return s;
  }
  if (started != StatusOk) {
    if (const Status s = ConfirmStart(loader, flash, started); s != StatusOk) return s;
  }
  // A classic job sends nothing but the classic commands once the boot program has started.
  if (request.classic) return StatusOk;
  bool identified = false;
  const Status checked = CheckBootProgram(flash, model.bootstrap, model.bootstrapLength,
                                          kLoaderTimeoutMs, identified);
  silent = checked == StatusOk && !identified;
  return checked;
}

}  // namespace

Status StartBootstrap(TC509Pro& loader, TFlashPro& flash, const JobRequest& request,
                      JobReporter& reporter) {
  bool silent = false;
  const Status first = StartBootstrapOnce(loader, flash, request, reporter, silent);
  // A boot program that is not the one sent gets nothing more. Closing the line resets an ECU
  // whose adapter resets it so, and the upload starts again; elsewhere the loader does not
  // answer, and the changed program is the reason to give. A boot program that started but
  // never identified itself has found its own image changed (it serves nothing then, and its
  // watchdog puts the C509 back into its loader): the upload starts again too.
  if (first != StatusBootProgramChanged && !silent) return first;
  for (int restart = 0; restart < kBootRestarts; ++restart) {
    loader.GetLink().Close();
    const Status again = StartBootstrapOnce(loader, flash, request, reporter, silent);
    if (again == StatusAborted || again == StatusPortError) return again;
    if (again == StatusOk && !silent) return again;
    if (again != StatusBootProgramChanged && !silent) break;
  }
  return StatusBootProgramChanged;
}

namespace {

// The line rate the request asks for, before anything is erased: a switch that does not hold
// leaves the job at the rate it had.
Status SwitchRateFor(TFlashPro& flash, const FastCommands& fast, const JobRequest& request,
                     JobResult& result) {
  if (!fast.lineRate || request.lineRate == 0 || request.lineRate == request.baud) return StatusOk;
  RateOutcome outcome;
  const Status s = SwitchLineRate(flash, request.lineRate == kLineRateAuto ? 0 : request.lineRate,
                                  request.kind == JobKind::WriteFlash, outcome);
  result.lineRate = outcome;
  return s;
}

void RunReadFlash(TC509Pro& loader, TFlashPro& flash, const JobRequest& request,
                  JobReporter& reporter, const StopCheck& stop, JobResult& result) {
  if (const Status s = StartBootstrap(loader, flash, request, reporter); s != StatusOk) {
    result.status = s;
    return;
  }
  flash.SetTimeout(kTransferTimeoutMs);
  // A classic job keeps to the classic commands: 16-byte reads, no CRC check of its own.
  const FastCommands fast = request.classic ? FastCommands{} : AskFastCommands(flash);
  if (const Status s = SwitchRateFor(flash, fast, request, result); s != StatusOk) {
    result.status = s;
    return;
  }
  if (fast.identified) result.chip = ChipCode{fast.manufacturer, fast.device};
  reporter.Stage(JobStage::Reading, kReadCount);
  result.status = ReadFlashIntoFile(flash, fast, request.file, kReadCount, ProgressTo(reporter),
                                    stop, result.partialFile, result.fileProblem,
                                    &result.fileFinding);
  if (result.status != StatusOk) return;
  // The flash as read: what it held before the job and still holds.
  result.flashCrcBefore = result.flashCrcAfter = FileCrc16(request.file);
  (void)flash.Finish();
}

void RunWriteFlash(TC509Pro& loader, TFlashPro& flash, const JobRequest& request,
                   JobReporter& reporter, const StopCheck& stop, JobResult& result) {
  // The whole file is read and checked before anything is sent; programming works from this
  // image alone, so the flash is never erased for a file that cannot be programmed.
  const ImageLoad load = LoadImageFile(request.file, ChooseImageFormat(request));
  for (const ImageWarning& w : load.warnings) reporter.Warning(w);
  if (load.status != StatusOk) {
    result.status = static_cast<Status>(load.status);
    result.fileProblem = load.message;
    result.fileFinding = load.finding;
    return;
  }
  if (!WarningsAllowTheJob(load, request, reporter, true, result)) return;
  const std::optional<PartialImage> partial = ChoosePartialImage(load, request, reporter, result);
  if (partial == PartialImage::Refuse) return;
  Image image = load.image;
  auto fail = [&result](Status s) { result.status = s; };
  if (const Status s = StartBootstrap(loader, flash, request, reporter); s != StatusOk) {
    return fail(s);
  }
  if (stop()) return fail(StatusAborted);
  flash.SetTimeout(kTransferTimeoutMs);
  const FastCommands fast = request.classic ? FastCommands{} : AskFastCommands(flash);
  if (const Status s = SwitchRateFor(flash, fast, request, result); s != StatusOk) return fail(s);
  if (fast.identified) result.chip = ChipCode{fast.manufacturer, fast.device};
  // Before the erase: what the flash holds, and what of it the image keeps.
  std::optional<std::vector<uint8_t>> flashRead;
  if (const Status s = TakeFlashBeforeErase(flash, fast, load.image, partial, reporter, stop,
                                            image, flashRead, result);
      s != StatusOk) {
    return fail(s);
  }
  const std::vector<ImageWrite> writes =
      ImageAsWrites(image, flash.MaxWriteCount(MemorySpace::Flash));
  // After the chip erase the erased runs need not be sent; the verification covers them.
  const bool pipelined = fast.pipelinedWrite && WithinDataSpace(writes);
  const std::vector<ImageWrite> runs =
      pipelined ? ProgramRuns(writes, kBlankRunMin) : std::vector<ImageWrite>{};
  if (stop()) return fail(StatusAborted);
  // The content the job leaves is the image it programs: with Merge, the flash's with the file
  // laid over it; the flash as the merge read it is what a backup keeps.
  if (const Status s = BeforeFlashWrite(flash, fast, request, image,
                                        flashRead ? &*flashRead : nullptr, reporter, stop, result);
      s != StatusOk || result.alreadyWritten) {
    return s == StatusOk ? (void)flash.Finish() : fail(s);
  }
  if (const Status s = AskFlashCrcBefore(flash, fast, stop, result); s != StatusOk) return fail(s);
  if (const Status s =
          EraseForProgramming(flash, reporter, result.flashState, fast.eraseWithNotice);
      s != StatusOk) {
    return fail(s);
  }
  flash.SetTimeout(kTransferTimeoutMs);
  reporter.Stage(JobStage::Programming, static_cast<uint32_t>(image.Size()));
  const auto programming = [&result] { result.flashState = FlashState::PartlyProgrammed; };
  WriteFailure failure;
  const Status programmed =
      pipelined ? ProgramRunsPipelined(flash, runs, ProgressTo(reporter), stop, programming,
                                       failure)
                : ProgramWrites(flash, MemorySpace::Flash, writes, ProgressTo(reporter), stop,
                                programming);
  if (programmed == StatusFlashFailure && pipelined) result.writeFailure = failure;
  if (programmed != StatusOk) return fail(programmed);
  if (request.verify) {
    result.flashState = FlashState::ProgrammedNotVerified;
    reporter.Stage(JobStage::Verifying, static_cast<uint32_t>(image.Size()));
    VerifyReport report;
    const bool byCrc = request.verifyMethod == VerifyMethod::Crc && fast.rangeCrc;
    const Status s =
        byCrc ? VerifyWritesByCrc(flash, fast, writes, report, ProgressTo(reporter), stop)
              : VerifyWrites(flash, MemorySpace::Flash, writes, report, ProgressTo(reporter),
                             stop);
    if (s == StatusOk || s == StatusFlashFailure || s == StatusFlashUnstable) {
      result.verification = report;
    }
    // Bytes that differ from the image: the flash does not hold the program.
    if (s == StatusFlashFailure) result.flashState = FlashState::PartlyProgrammed;
    if (s != StatusOk) return fail(s);
  }
  result.flashState = FlashState::Programmed;
  if (request.verify && CoversDataSpace(writes)) {
    // The verification compared every byte of the 64 KiB with the image (by reading back, or by
    // CRCs of pieces that tile it, which fix the CRC of the whole): the flash's CRC is the
    // image's.
    const std::vector<uint8_t> content = ContentAfterWrite(image);
    result.flashCrcAfter = Crc16Ccitt(content.data(), content.size());
  } else if (fast.rangeCrc) {
    uint16_t crc = 0;
    if (WholeFlashCrc(flash, crc) == StatusOk) result.flashCrcAfter = crc;
  }
  AfterFlashWrite(request, image);
  (void)flash.Finish();
}

}  // namespace

JobResult RunFlashJob(TC509Pro& loader, TFlashPro& flash, const JobRequest& request,
                      JobReporter& reporter, const StopCheck& stop) {
  JobResult result;
  if (request.kind == JobKind::WriteFlash) {
    RunWriteFlash(loader, flash, request, reporter, stop, result);
  } else {
    RunReadFlash(loader, flash, request, reporter, stop, result);
  }
  return result;
}

JobResult RunJob(Link& link, const JobRequest& request, JobReporter& reporter, AbortToken& abort) {
  link.SetAbortToken(&abort);
  link.ClearOsFailure();
  // A stop request counts from the start of the job even when a transfer took it and retried.
  const unsigned postsAtStart = abort.Posts();
  const StopCheck stop = [&abort, postsAtStart] { return abort.Posts() != postsAtStart; };
  // Whether a read's target is there before the job: a failed read leaves it unchanged.
  std::error_code existsError;
  const bool targetExisted =
      (request.kind == JobKind::ReadFlash || request.kind == JobKind::ReadEeprom) &&
      std::filesystem::exists(FilePath(request.file), existsError);
  JobResult result;
  {
    TC509Pro loader(link);
    TFlashPro flash(link);
    switch (request.kind) {
      case JobKind::ReadFlash:
      case JobKind::WriteFlash: result = RunFlashJob(loader, flash, request, reporter, stop); break;
      case JobKind::ReadEeprom: RunEepromRead(loader, flash, request, reporter, stop, result); break;
      case JobKind::WriteEeprom: RunEepromWrite(loader, flash, request, reporter, result); break;
      case JobKind::FlashTest:
        result.status = RunFlashTest(loader, flash, request, reporter, result.flashState);
        break;
      case JobKind::WriteChecksum:
        RunWriteChecksum(loader, flash, request, reporter, result);
        break;
      case JobKind::VerifyFlash: RunVerifyFlash(loader, flash, request, reporter, stop, result); break;
      case JobKind::Identify: RunIdentify(loader, flash, request, reporter, result); break;
    }
  }
  link.SetAbortToken(nullptr);
  result.targetExisted = targetExisted;
  if (result.status == StatusNoEeprom) result.eepromSilentOn = request.model;
  // A stop request that a time-out or a garbled reply happened to overtake still ends the
  // job as stopped, not as a line fault.
  if (result.status != StatusOk && stop()) result.status = StatusAborted;
  if (result.status != StatusOk && result.status != StatusAborted &&
      result.fileProblem.empty()) {
    if (result.status == StatusPortError && RequestedDevice(request).empty()) {
      result.osReason = "no serial port was chosen";
      result.portNotChosen = true;
    } else {
      result.osReason = link.LastOsFailure().Describe();
      result.osFailure = link.LastOsFailure();
    }
  }
  return result;
}

JobResult JobThread(Link& link, const JobRequest& request, JobReporter& reporter,
                    AbortToken& abort) {
  reporter.JobButtons(false);
  const JobResult result = RunJob(link, request, reporter, abort);
  reporter.Result(result);
  reporter.JobButtons(true);
  reporter.Stage(JobStage::None, 0);
  reporter.Progress(0);
  return result;
}

}  // namespace ecu
