// The list of serial ports from /dev: built-in UARTs and USB adapters.
#ifndef _WIN32

#include <filesystem>
#include <system_error>

#include "link/port_list.h"

namespace ecu {

std::vector<std::string> ListSerialPorts() {
  std::vector<std::string> ports;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
    const std::string name = entry.path().filename().string();
    for (const char* prefix : {"ttyS", "ttyUSB", "ttyACM"}) {
      const std::string p = prefix;
      if (name.size() > p.size() && name.compare(0, p.size(), p) == 0) {
        ports.push_back(entry.path().string());
      }
    }
  }
  SortPortNames(ports);
  return ports;
}

}  // namespace ecu

#endif  // _WIN32
