#pragma once
// The host side of the virtual ECU: a pseudo-terminal whose slave the host opens as its serial port.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class PtyLink {
 public:
  PtyLink() = default;
  ~PtyLink();
  PtyLink(const PtyLink&) = delete;
  PtyLink& operator=(const PtyLink&) = delete;

  // Creates the pty in raw mode; with `linkPath` set, also a symlink to the slave. Throws
  // std::runtime_error on failure. The slave is not kept open here.
  void Open(const std::string& linkPath);
  void Close();

  int MasterFd() const { return master_; }
  // Watches the slave for opens and closes (inotify); -1 when that is not available.
  int NotifyFd() const { return notify_; }
  // The opens (+1) and closes (-1) of the slave since the last call, in order.
  std::vector<int> OpenCloseEvents();
  const std::string& SlavePath() const { return slavePath_; }

  // Reads what the host has written (non-blocking). False when the host side is closed.
  bool Read(std::vector<uint8_t>& out);
  // Writes as much as the pty takes; returns the number of bytes written.
  size_t Write(const uint8_t* data, size_t size);
  // The line speed the host set on the slave, and whether it uses two stop bits.
  std::optional<uint32_t> HostBaud() const;
  bool HostTwoStopBits() const;

 private:
  int master_ = -1;
  int notify_ = -1;
  std::string slavePath_;
  std::string linkPath_;
};

}  // namespace sim
