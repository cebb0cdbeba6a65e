// Low latency for USB serial adapters on Linux. A USB adapter holds received bytes back for up
// to its latency timer (16 ms by default on FTDI parts) before passing them on, and every echo
// and reply of the line pays that wait. On open the serial device asks for less:
//   - the driver's low-latency flag (TIOCGSERIAL/TIOCSSERIAL, ASYNC_LOW_LATENCY), and
//   - for FTDI adapters the latency timer in sysfs (<root>/class/tty/<name>/device/latency_timer)
//     set to 1 ms, which needs write permission on that file.
// Each is tried and skipped when the driver or the permissions do not allow it (a pseudo-terminal
// has neither); nothing here fails an open. On close, what was changed is put back.
#pragma once

#include <string>

namespace ecu {

class LowLatency {
 public:
  explicit LowLatency(std::string sysfsRoot = "/sys") : sysfsRoot_(std::move(sysfsRoot)) {}

  // `fd`: the open tty; `path`: the name it was opened by (links such as /dev/serial/by-id/...
  // are followed to find the tty's name).
  void Request(int fd, const std::string& path);
  // Puts back what Request changed; afterwards nothing is left to restore.
  void Restore(int fd);

  bool SerialFlagChanged() const { return flagChanged_; }
  bool TimerChanged() const { return !timerPath_.empty(); }

 private:
  std::string sysfsRoot_;
  bool flagChanged_ = false;
  std::string timerPath_;   // the latency timer changed by Request
  std::string timerWas_;    // its value before
};

}  // namespace ecu
