#include "text/catalogue.h"

namespace ecu {

std::vector<std::string> Catalogue::BackupLines(const JobResult& result) const {
  std::vector<std::string> lines;
  if (result.alreadyWritten) lines.push_back(Text(Msg::AlreadyWritten));
  if (!result.backup) return lines;
  const BackupOutcome& b = *result.backup;
  switch (b.kind) {
    case BackupOutcome::Kind::Off: lines.push_back(Text(Msg::BackupOff)); break;
    case BackupOutcome::Kind::Kept:
      lines.push_back(Format(b.eeprom ? Msg::BackupEepromKept : Msg::BackupKept, b.file));
      break;
    case BackupOutcome::Kind::Written: lines.push_back(Text(Msg::BackupWrittenByTool)); break;
    case BackupOutcome::Kind::Saved:
      lines.push_back(Format(b.eeprom ? Msg::BackupEepromSaved : Msg::BackupSaved, b.file));
      break;
    case BackupOutcome::Kind::Failed:
      if (!b.diskProblem.empty()) {
        lines.push_back(Format(Msg::BackupSaveFailed, b.diskProblem));
      } else if (b.readStatus != StatusOk) {
        lines.push_back(Format(Msg::BackupReadFailed, StatusExplanation(b.readStatus)));
      }
      break;
  }
  return lines;
}

}  // namespace ecu
