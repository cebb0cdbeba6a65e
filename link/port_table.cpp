#include "link/port_table.h"

#include <array>
#include <mutex>

namespace ecu {
namespace {

std::mutex g_mutex;
std::array<std::string, kLastPortIndex> g_names;
bool g_initialised = false;

void InitLocked() {
  if (g_initialised) return;
  for (uint8_t i = kFirstPortIndex; i <= kLastPortIndex; ++i) g_names[i - 1] = DefaultPortName(i);
  g_initialised = true;
}

}  // namespace

std::string DefaultPortName(uint8_t index) {
  if (index < kFirstPortIndex || index > kLastPortIndex) return {};
#ifdef _WIN32
  return "COM" + std::to_string(index);
#else
  return "/dev/ttyS" + std::to_string(index - 1);
#endif
}

std::string PortDeviceName(uint8_t index) {
  if (index < kFirstPortIndex || index > kLastPortIndex) return {};
  std::lock_guard<std::mutex> lock(g_mutex);
  InitLocked();
  return g_names[index - 1];
}

bool SetPortDeviceName(uint8_t index, const std::string& device) {
  if (index < kFirstPortIndex || index > kLastPortIndex) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  InitLocked();
  g_names[index - 1] = device;
  return true;
}

void ResetPortTable() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_initialised = false;
  InitLocked();
}

}  // namespace ecu
