#include "link/com_port_name.h"

#include <cctype>

namespace ecu {

bool HasComPortForm(std::string_view name) {
  if (name.size() < 4) return false;
  for (size_t i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return false;
  }
  for (char c : name.substr(3)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<int> ComPortNumber(std::string_view name) {
  if (!HasComPortForm(name) || name.size() > 6) return std::nullopt;
  const std::string_view digits = name.substr(3);
  if (digits[0] == '0') return std::nullopt;
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  if (n < kFirstComPort || n > kLastComPort) return std::nullopt;
  return n;
}

std::string ComPortDevicePath(std::string_view name) {
  const std::optional<int> n = ComPortNumber(name);
  if (!n) return std::string(name);
  const std::string canonical = "COM" + std::to_string(*n);
  return *n < 10 ? canonical : "\\\\.\\" + canonical;
}

}  // namespace ecu
