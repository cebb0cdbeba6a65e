// The operating system's own words for an error code (errno, or GetLastError on Windows).
#pragma once

#include <cstdint>
#include <string>

namespace ecu {

std::string OsErrorText(uint32_t code);

// What the operator can do about an error of the system when opening a serial device;
// empty when there is nothing specific to say.
std::string OsErrorAdvice(uint32_t code);

}  // namespace ecu
