#include "link/file_path.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace ecu {

std::filesystem::path FilePath(const std::string& name) {
#ifdef _WIN32
  if (name.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  if (size <= 0) return std::filesystem::path(name);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), wide.data(), size);
  return std::filesystem::path(wide);
#else
  return std::filesystem::path(name);
#endif
}

}  // namespace ecu
