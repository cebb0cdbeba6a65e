#include "sim/tty_speed.h"

// termios2 comes from the kernel's headers, which cannot share a file with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace sim {

std::optional<uint32_t> TtyOutputSpeed(int fd) {
  termios2 tio{};
  if (fd < 0 || ioctl(fd, TCGETS2, &tio) != 0) return std::nullopt;
  if (tio.c_ospeed == 0) return std::nullopt;
  return tio.c_ospeed;
}

}  // namespace sim
