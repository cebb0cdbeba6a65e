#include "text/success_text.h"

namespace ecu {

std::string SuccessText(const Catalogue& t, JobKind kind, const std::string& file,
                        const std::map<JobStage, uint32_t>& stageBytes, const JobResult& result) {
  uint32_t moved = 0;
  for (const JobStage stage : {JobStage::Programming, JobStage::Reading, JobStage::ReadingEeprom,
                               JobStage::WritingEeprom}) {
    if (const auto it = stageBytes.find(stage); it != stageBytes.end()) moved = it->second;
  }
  std::string done;
  switch (kind) {
    case JobKind::WriteFlash:
      done = t.Format(Msg::DoneProgrammed, file, moved) + "\n" +
             (result.verification ? t.Format(Msg::DoneVerified, result.verification->bytesCompared)
                                  : std::string(t.Text(Msg::DoneNotVerified)));
      break;
    case JobKind::ReadFlash: done = t.Format(Msg::DoneReadFlash, moved, file); break;
    case JobKind::ReadEeprom: done = t.Format(Msg::DoneReadEeprom, moved, file); break;
    case JobKind::WriteEeprom: done = t.Format(Msg::DoneWroteEeprom, moved, file); break;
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
