// What the registry tells of a COM port: the driver's device name from SERIALCOMM, and for
// USB adapters the device's entry under Enum (vendor and product ids, the instance name that is
// the adapter's serial number, its friendly name and maker).
#ifdef _WIN32

#include <windows.h>

#include <cstdlib>
#include <map>

#include "link/port_list.h"

namespace ecu {
namespace {

std::string ReadString(HKEY key, const char* subKey, const char* value) {
  char data[512];
  DWORD size = sizeof data - 1;
  DWORD type = 0;
  if (RegGetValueA(key, subKey, value, RRF_RT_REG_SZ, &type, data, &size) != ERROR_SUCCESS) {
    return "";
  }
  data[sizeof data - 1] = 0;
  return data;
}

std::vector<std::string> SubKeys(HKEY key) {
  std::vector<std::string> names;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD size = sizeof name;
    const LONG r = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r == ERROR_SUCCESS) names.emplace_back(name, size);
  }
  return names;
}

// "VID_0403&PID_6001" (USB) or "VID_0403+PID_6001+A12345A" (FTDI's bus): the two ids.
bool ParseIds(const std::string& text, uint16_t& vendor, uint16_t& product) {
  const size_t v = text.find("VID_");
  const size_t p = text.find("PID_");
  if (v == std::string::npos || p == std::string::npos) return false;
  vendor = static_cast<uint16_t>(std::strtoul(text.substr(v + 4, 4).c_str(), nullptr, 16));
  product = static_cast<uint16_t>(std::strtoul(text.substr(p + 4, 4).c_str(), nullptr, 16));
  return true;
}

// "@oem12.inf,%ftdi%;FTDI": the text after the last ';'.
std::string Readable(const std::string& text) {
  const size_t semi = text.rfind(';');
  return semi == std::string::npos ? text : text.substr(semi + 1);
}

// Every device under HKLM\SYSTEM\CurrentControlSet\Enum\<bus> that names a COM port.
void ScanBus(const char* bus, std::map<std::string, PortDetails>& byPort) {
  const std::string path = std::string("SYSTEM\\CurrentControlSet\\Enum\\") + bus;
  HKEY busKey = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &busKey) != ERROR_SUCCESS) {
    return;
  }
  for (const std::string& ids : SubKeys(busKey)) {
    HKEY idsKey = nullptr;
    if (RegOpenKeyExA(busKey, ids.c_str(), 0, KEY_READ, &idsKey) != ERROR_SUCCESS) continue;
    for (const std::string& instance : SubKeys(idsKey)) {
      const std::string port = ReadString(idsKey, (instance + "\\Device Parameters").c_str(), "PortName");
      if (port.empty()) continue;
      PortDetails& d = byPort[port];
      d.usb = ParseIds(ids, d.usbVendor, d.usbProduct);
      // An instance name with '&' is made up by Windows; otherwise it is the serial number.
      if (instance.find('&') == std::string::npos) d.serialNumber = instance;
      d.description = ReadString(idsKey, instance.c_str(), "FriendlyName");
      d.manufacturer = Readable(ReadString(idsKey, instance.c_str(), "Mfg"));
      if (d.description.empty()) d.description = Readable(ReadString(idsKey, instance.c_str(), "DeviceDesc"));
    }
    RegCloseKey(idsKey);
  }
  RegCloseKey(busKey);
}

}  // namespace

PortDetails DescribeTtyPort(const std::string& name, const std::string&, const std::string&) {
  PortDetails d;
  d.name = name;
  return d;
}

std::vector<PortDetails> ListSerialPortDetails() {
  std::map<std::string, PortDetails> byPort;
  ScanBus("USB", byPort);
  ScanBus("FTDIBUS", byPort);
  std::vector<PortDetails> details;
  for (const std::string& name : ListSerialPorts()) {
    PortDetails d;
    if (auto it = byPort.find(name); it != byPort.end()) d = it->second;
    d.name = name;
    details.push_back(d);
  }
  return details;
}

}  // namespace ecu

#endif  // _WIN32
