#include "link/os_error.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#endif

namespace ecu {

std::string OsErrorText(uint32_t code) {
#ifdef _WIN32
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result = n && text ? std::string(text, n) : "error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                             result.back() == ' ' || result.back() == '.')) {
    result.pop_back();
  }
  return result;
#else
  return std::strerror(static_cast<int>(code));
#endif
}

std::string OsErrorAdvice(uint32_t code) {
#ifdef _WIN32
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "check the COM port number in the Device Manager";
    case ERROR_ACCESS_DENIED: return "close the other program that holds the port";
    default: return {};
  }
#else
  switch (code) {
    case EACCES:
    case EPERM: return "on Linux add your user to the dialout group";
    case ENOENT: return "check the device name and that the adapter is plugged in";
    case EBUSY: return "close the other program that holds the port";
    case ENOTTY: return "the path is not a serial device";
    default: return {};
  }
#endif
}

OsErrorKind ClassifyOsError(uint32_t code) {
#ifdef _WIN32
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return OsErrorKind::NotFound;
    case ERROR_ACCESS_DENIED: return OsErrorKind::Busy;  // a COM port held by another program
    default: return OsErrorKind::Other;
  }
#else
  switch (code) {
    case EACCES:
    case EPERM: return OsErrorKind::AccessDenied;
    case ENOENT:
    case ENODEV:
    case ENXIO: return OsErrorKind::NotFound;
    case EBUSY: return OsErrorKind::Busy;
    case ENOTTY: return OsErrorKind::NotASerialDevice;
    default: return OsErrorKind::Other;
  }
#endif
}

std::string OsFailure::Describe() const {
  if (Empty()) return {};
  std::string result = device.empty() ? text : device + ": " + text;
  const std::string advice = OsErrorAdvice(code);
  if (!advice.empty()) result += " — " + advice;
  return result;
}

}  // namespace ecu
