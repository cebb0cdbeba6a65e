#include "text/success_text.h"

#include <vector>

namespace ecu {

std::string SuccessText(const Catalogue& t, JobKind kind, const std::string& file,
                        const std::map<JobStage, uint32_t>& stageBytes, const JobResult& result) {
  // The bytes of the job's main stage: the first found, as a write's backup read comes before
  // its programming.
  uint32_t moved = 0;
  for (const JobStage stage : {JobStage::Programming, JobStage::WritingEeprom, JobStage::Reading,
                               JobStage::ReadingEeprom}) {
    if (const auto it = stageBytes.find(stage); it != stageBytes.end()) {
      moved = it->second;
      break;
    }
  }
  // What the backup before the erase did, or that nothing needed writing (a backup the
  // window's menu turned off goes unsaid).
  std::vector<std::string> backupLines;
  if (!(result.backup && result.backup->kind == BackupOutcome::Kind::Off && !result.alreadyWritten)) {
    backupLines = t.BackupLines(result);
  }
  std::string done;
  switch (kind) {
    case JobKind::WriteFlash:
      if (!result.alreadyWritten) {
        done = t.Format(Msg::DoneProgrammed, file, moved) + "\n" +
               (result.verification ? t.Format(Msg::DoneVerified, result.verification->bytesCompared)
                                    : std::string(t.Text(Msg::DoneNotVerified)));
      }
      for (const std::string& line : backupLines) done += (done.empty() ? "" : "\n") + line;
      break;
    case JobKind::ReadFlash: done = t.Format(Msg::DoneReadFlash, moved, file); break;
    case JobKind::ReadEeprom: done = t.Format(Msg::DoneReadEeprom, moved, file); break;
    case JobKind::WriteEeprom:
      done = t.Format(Msg::DoneWroteEeprom, moved, file);
      for (const std::string& line : backupLines) done += "\n" + line;
      break;
    case JobKind::FlashTest:
    case JobKind::WriteChecksum:
    case JobKind::VerifyFlash:
    case JobKind::Identify: break;
  }
  std::string text = t.Text(Msg::JobSucceeded);
  if (!done.empty()) text += "\n\n" + done;
  if (result.lineRate) {
    for (const std::string& line : t.RateLines(*result.lineRate)) text += "\n" + line;
  }
  return text;
}

}  // namespace ecu
