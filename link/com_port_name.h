// Windows serial port names: "COM1" to "COM256", in any letter case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ecu {

constexpr int kFirstComPort = 1;
constexpr int kLastComPort = 256;

// The number of a name "COMn" with n from 1 to 256 written without leading zeros; none for
// anything else (also for "\\.\COMn", which is a device path).
std::optional<int> ComPortNumber(std::string_view name);

// "COM" in any letter case followed by one or more digits, whether or not they make a port
// number ComPortNumber accepts.
bool HasComPortForm(std::string_view name);

// The name CreateFile needs: "COM1" to "COM9" as they are, "\\.\COMn" from COM10 on (the
// short form is reserved only for the first nine). Anything that is not "COMn" is returned
// unchanged.
std::string ComPortDevicePath(std::string_view name);

}  // namespace ecu
