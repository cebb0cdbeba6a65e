// The list of serial ports from the registry, where every serial driver (the built-in UART,
// USB adapters) announces the COM name it gave its device.
#ifdef _WIN32

#include <windows.h>

#include "link/port_list.h"

namespace ecu {

std::vector<std::string> ListSerialPorts() {
  std::vector<std::string> ports;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return ports;  // no serial port at all: the key is made by the first driver that has one
  }
  for (DWORD i = 0;; ++i) {
    char valueName[256];
    DWORD nameSize = sizeof valueName;
    BYTE data[256];
    DWORD dataSize = sizeof data - 1;
    DWORD type = 0;
    const LONG r = RegEnumValueA(key, i, valueName, &nameSize, nullptr, &type, data, &dataSize);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS || type != REG_SZ) continue;  // a value too long is no COM name
    data[dataSize] = 0;
    std::string name(reinterpret_cast<const char*>(data));
    while (!name.empty() && name.back() == '\0') name.pop_back();
    if (!name.empty()) ports.push_back(name);
  }
  RegCloseKey(key);
  SortPortNames(ports);
  return ports;
}

}  // namespace ecu

#endif  // _WIN32
