// The serial ports this machine has, for a front end to offer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ecu {

// Windows: the "COMn" names from HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (every port a driver has
// announced, USB adapters included), in number order. Elsewhere: the serial device paths in
// /dev (ttyS*, ttyUSB*, ttyACM*), sorted. Empty when there are none or they cannot be read.
std::vector<std::string> ListSerialPorts();

// What the system tells of one port; empty fields where it tells nothing.
struct PortDetails {
  std::string name;          // as ListSerialPorts gives it
  bool usb = false;          // usbVendor and usbProduct are known
  uint16_t usbVendor = 0;
  uint16_t usbProduct = 0;
  std::string serialNumber;
  std::string manufacturer;
  std::string product;
  std::string description;   // the driver's or the system's name for the device
  std::vector<std::string> aliases;  // Linux: /dev/serial/by-id names that lead to the port
};

// The ports of ListSerialPorts, in its order, each with what the system tells of it (Linux:
// sysfs and /dev/serial/by-id; Windows: the registry's entries of the device).
std::vector<PortDetails> ListSerialPortDetails();

// Linux: the details of the device `name` (a /dev path) from the sysfs class directory
// `sysClassTty` (/sys/class/tty) and the alias directory `byId` (/dev/serial/by-id).
PortDetails DescribeTtyPort(const std::string& name, const std::string& sysClassTty,
                            const std::string& byId);

// Sorts port names so that "COM2" comes before "COM10" and "/dev/ttyUSB2" before
// "/dev/ttyUSB10"; removes repeats.
void SortPortNames(std::vector<std::string>& names);

}  // namespace ecu
