// Prints the serial ports ListSerialPorts finds, one a line: run under wine by
// cli_under_wine.sh to check the registry reading on a Windows system.
#include <cstdio>

#include "link/port_list.h"

int main() {
  for (const std::string& port : ecu::ListSerialPorts()) std::printf("%s\n", port.c_str());
  return 0;
}
