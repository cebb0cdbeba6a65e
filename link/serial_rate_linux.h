// Any bit rate on a Linux serial device (termios2 with BOTHER), for rates that have no Bxxx code.
#pragma once

#include <cstdint>

namespace ecu {

// Sets input and output speed of `fd` to `rate`, keeping every other setting. False with errno
// set when the driver refuses.
bool SetTtyRate(int fd, uint32_t rate);
// The output speed `fd` is set to; 0 when it cannot be read.
uint32_t TtyRate(int fd);

}  // namespace ecu
