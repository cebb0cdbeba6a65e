#include "cli/identity_text.h"

#include "cli/messages.h"

namespace ecu::cli {

std::vector<std::string> IdentityLines(const EcuIdentity& id) {
  std::vector<std::string> lines;
  lines.push_back(id.bootVersion ? Tr(Msg::InfoBoot, id.bootVersion) : Text(Msg::InfoBootSilent));
  if (id.bootVersion) {
    lines.push_back(id.chipName.empty() ? Tr(Msg::InfoChipUnknown, id.manufacturer, id.device)
                                        : Tr(Msg::InfoChip, id.manufacturer, id.device));
    lines.push_back(id.flashBytes ? Tr(Msg::InfoChipSize, id.flashBytes / 1024)
                                  : Text(Msg::InfoChipNoSize));
    if (id.flashBytes) lines.push_back(Text(id.polled ? Msg::InfoPolled : Msg::InfoTimed));
  }
  if (!id.eepromAnswers) {
    lines.push_back(Text(Msg::InfoEepromSilent));
  } else if (id.eepromFirstByte == 0xFF) {
    lines.push_back(Text(Msg::InfoEepromEmpty));
  } else {
    lines.push_back(Tr(Msg::InfoEeprom, id.eepromFirstByte));
  }
  return lines;
}

}  // namespace ecu::cli
