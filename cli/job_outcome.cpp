#include "cli/job_outcome.h"

#include <chrono>
#include <cstdio>

#include "cli/confirmation.h"
#include "cli/messages.h"
#include "cli/quiet_output.h"
#include "job/journal.h"

#ifndef ECUPROG_VERSION
#define ECUPROG_VERSION "unknown"
#endif

namespace ecu::cli {

bool ConfirmFlashTest(bool yes) {
  if (yes) return true;
  if (!CanAskOnTerminal()) {
    Say(stderr, "{}\n", Text(Msg::FlashTestNeedsYes));
    return false;
  }
  if (AnswerIsYes(stderr, stdin, Text(Msg::FlashTestQuestion), Text(Msg::AnswerYesWords))) {
    return true;
  }
  Say(stderr, "{}\n", Text(Msg::FlashTestNotRun));
  return false;
}

void RecordInJournal(const JobRequest& request, const JobResult& result,
                     const std::string& savedFile, bool converted) {
  JournalEntry entry =
      JournalEntryFor(request, result, ECUPROG_VERSION, std::chrono::system_clock::now());
  if (converted) {
    entry.file = savedFile;
    entry.fileCrc = result.status == StatusOk ? FileCrc32(savedFile) : std::nullopt;
  }
  if (const auto failure = JournalJob(entry)) {
    Say(stderr, "{}\n", Tr(Msg::JournalNotWritten, failure->path, failure->reason));
  }
}

namespace {

bool IsFileWarning(FileIssue issue) {
  return issue == FileIssue::BadChecksumsRefused || issue == FileIssue::TrailingCharacters ||
         issue == FileIssue::PageIgnored || issue == FileIssue::OutsideRange;
}

}  // namespace

void PrintRefusalAdvice(const JobResult& result) {
  if (result.status == StatusImagePartial) {
    Say(stderr, "{}\n", Text(Msg::PartialChooseFlag));
  } else if (IsFileWarning(result.fileFinding.issue)) {
    Say(stderr, "{}\n", Text(Msg::WarningsForceFlag));
  } else if (result.status == StatusChecksumByteUsed && result.checksum) {
    Say(stderr, "{}\n", Tr(Msg::ChecksumByteHolds, result.checksum->address, result.checksum->before));
  }
}

void PrintMaintenanceOutcome(JobKind kind, const JobResult& result) {
  if (kind == JobKind::FlashTest) Say(stdout, "{}\n", Text(Msg::FlashTestNoProgram));
  if (kind == JobKind::WriteChecksum && result.checksum) {
    const ChecksumReport& c = *result.checksum;
    Say(stdout, "{}\n", Tr(Msg::ChecksumWritten, c.address, c.written, c.sum));
  }
}

}  // namespace ecu::cli
