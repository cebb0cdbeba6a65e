// What sysfs tells of a serial device: the USB device above it (ids, serial number, strings)
// or the driver of a built-in port; and the stable names udev makes for it.
#ifndef _WIN32

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "link/port_list.h"

namespace ecu {
namespace fs = std::filesystem;
namespace {

std::string ReadLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
    line.pop_back();
  }
  return line;
}

bool ParseHex16(const std::string& text, uint16_t& value) {
  if (text.empty() || text.size() > 4) return false;
  unsigned v = 0;
  for (char c : text) {
    v <<= 4;
    if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
    else return false;
  }
  value = static_cast<uint16_t>(v);
  return true;
}

}  // namespace

PortDetails DescribeTtyPort(const std::string& name, const std::string& sysClassTty,
                            const std::string& byId) {
  PortDetails d;
  d.name = name;
  std::error_code ec;
  const fs::path device = fs::canonical(fs::path(sysClassTty) / fs::path(name).filename() / "device", ec);
  if (!ec) {
    // The USB device is the first directory above the interface that carries the ids.
    for (fs::path p = device; !p.empty() && p != p.root_path(); p = p.parent_path()) {
      if (!fs::exists(p / "idVendor", ec)) continue;
      d.usb = ParseHex16(ReadLine(p / "idVendor"), d.usbVendor) &&
              ParseHex16(ReadLine(p / "idProduct"), d.usbProduct);
      d.serialNumber = ReadLine(p / "serial");
      d.manufacturer = ReadLine(p / "manufacturer");
      d.product = ReadLine(p / "product");
      break;
    }
    const fs::path driver = fs::read_symlink(device / "driver", ec);
    if (!ec) d.description = driver.filename().string();
  }
  const fs::path target = fs::canonical(name, ec);
  if (!ec) {
    for (const auto& entry : fs::directory_iterator(byId, ec)) {
      std::error_code e2;
      if (fs::canonical(entry.path(), e2) == target && !e2) d.aliases.push_back(entry.path().string());
    }
  }
  std::sort(d.aliases.begin(), d.aliases.end());
  return d;
}

std::vector<PortDetails> ListSerialPortDetails() {
  std::vector<PortDetails> details;
  for (const std::string& name : ListSerialPorts()) {
    details.push_back(DescribeTtyPort(name, "/sys/class/tty", "/dev/serial/by-id"));
  }
  return details;
}

}  // namespace ecu

#endif  // _WIN32
