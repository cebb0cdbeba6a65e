// The operating system's own words for an error code (errno, or GetLastError on Windows).
#pragma once

#include <cstdint>
#include <string>

namespace ecu {

std::string OsErrorText(uint32_t code);

// What the operator can do about an error of the system when opening a serial device;
// empty when there is nothing specific to say.
std::string OsErrorAdvice(uint32_t code);

// The errors a front end words in its own language; Other keeps the system's words.
enum class OsErrorKind : uint8_t { Other, NotFound, AccessDenied, Busy, NotASerialDevice };
OsErrorKind ClassifyOsError(uint32_t code);

// An error the operating system reported on the line: its code, its text and the device.
struct OsFailure {
  uint32_t code = 0;
  std::string device;
  std::string text;

  bool Empty() const { return code == 0; }
  OsErrorKind Kind() const { return ClassifyOsError(code); }
  // "/dev/ttyUSB0: Permission denied — on Linux add your user to the dialout group".
  std::string Describe() const;
};

}  // namespace ecu
