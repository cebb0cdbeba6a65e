#include "link/port_names.h"

namespace ecu {

std::string DefaultPortName(int index) {
  if (index < kFirstPortIndex || index > kLastPortIndex) return {};
#ifdef _WIN32
  return "COM" + std::to_string(index);
#else
  return "/dev/ttyS" + std::to_string(index - 1);
#endif
}

}  // namespace ecu
