// The serial ports this machine has, for a front end to offer.
#pragma once

#include <string>
#include <vector>

namespace ecu {

// Windows: the "COMn" names from HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (every port a driver has
// announced, USB adapters included), in number order. Elsewhere: the serial device paths in
// /dev (ttyS*, ttyUSB*, ttyACM*), sorted. Empty when there are none or they cannot be read.
std::vector<std::string> ListSerialPorts();

// Sorts port names so that "COM2" comes before "COM10" and "/dev/ttyUSB2" before
// "/dev/ttyUSB10"; removes repeats.
void SortPortNames(std::vector<std::string>& names);

}  // namespace ecu
