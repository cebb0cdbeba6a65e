#include "cli/ports_text.h"

#include "cli/messages.h"

namespace ecu::cli {

std::vector<std::string> PortLines(const std::vector<PortDetails>& ports) {
  std::vector<std::string> lines;
  if (ports.empty()) lines.push_back(Text(Msg::PortsNone));
  for (const PortDetails& p : ports) {
    std::vector<std::string> parts;
    if (p.usb) parts.push_back(Tr(Msg::PortsUsb, p.usbVendor, p.usbProduct));
    if (!p.serialNumber.empty()) parts.push_back(Tr(Msg::PortsSerial, p.serialNumber));
    std::string maker = p.manufacturer;
    if (!p.product.empty()) maker += (maker.empty() ? "" : " ") + p.product;
    if (!maker.empty()) parts.push_back(maker);
    if (!p.description.empty() && p.description != maker) {
      parts.push_back(Tr(Msg::PortsDescription, p.description));
    }
    std::string line = p.name;
    for (size_t i = 0; i < parts.size(); ++i) line += (i == 0 ? "  " : ", ") + parts[i];
    lines.push_back(line);
    for (const std::string& alias : p.aliases) lines.push_back("  " + Tr(Msg::PortsBy, alias));
  }
  return lines;
}

}  // namespace ecu::cli
