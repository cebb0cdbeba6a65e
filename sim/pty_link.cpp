#include "sim/pty_link.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "sim/tty_speed.h"

namespace sim {

PtyLink::~PtyLink() { Close(); }

void PtyLink::Open(const std::string& linkPath) {
  Close();
  termios tio{};
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD | CSTOPB;
  cfsetispeed(&tio, B38400);
  cfsetospeed(&tio, B38400);
  int slave = -1;
  char name[256] = {};
  if (openpty(&master_, &slave, name, &tio, nullptr) != 0) {
    master_ = -1;
    throw std::runtime_error(std::string("cannot create a pseudo-terminal: ") + std::strerror(errno));
  }
  slavePath_ = name;
  ::close(slave);
  const int flags = fcntl(master_, F_GETFL);
  fcntl(master_, F_SETFL, flags | O_NONBLOCK);
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  // Every open and close of the slave by the host, even a close directly followed by an open.
  notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (notify_ >= 0 && inotify_add_watch(notify_, slavePath_.c_str(), IN_OPEN | IN_CLOSE) < 0) {
    ::close(notify_);
    notify_ = -1;
  }
  if (!linkPath.empty()) {
    struct stat st{};
    if (lstat(linkPath.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) {
        Close();
        throw std::runtime_error("link path exists and is not a symlink: " + linkPath);
      }
      ::unlink(linkPath.c_str());
    }
    if (symlink(slavePath_.c_str(), linkPath.c_str()) != 0) {
      const std::string why = std::strerror(errno);
      Close();
      throw std::runtime_error("cannot create the symlink " + linkPath + ": " + why);
    }
    linkPath_ = linkPath;
  }
}

void PtyLink::Close() {
  if (!linkPath_.empty()) {
    char target[512] = {};
    const ssize_t n = readlink(linkPath_.c_str(), target, sizeof target - 1);
    if (n > 0 && slavePath_ == std::string(target, static_cast<size_t>(n))) ::unlink(linkPath_.c_str());
    linkPath_.clear();
  }
  if (notify_ >= 0) ::close(notify_);
  notify_ = -1;
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

std::vector<int> PtyLink::OpenCloseEvents() {
  std::vector<int> events;
  if (notify_ < 0) return events;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(notify_, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      if (e->mask & IN_OPEN) events.push_back(+1);
      if (e->mask & IN_CLOSE) events.push_back(-1);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  return events;
}

bool PtyLink::Read(std::vector<uint8_t>& out) {
  uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) {
      out.insert(out.end(), buffer, buffer + n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // EIO: no slave open
  }
}

size_t PtyLink::Write(const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(master_, data + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return done;
}

std::optional<uint32_t> PtyLink::HostBaud() const { return TtyOutputSpeed(master_); }

bool PtyLink::HostTwoStopBits() const {
  termios tio{};
  if (master_ < 0 || tcgetattr(master_, &tio) != 0) return true;
  return (tio.c_cflag & CSTOPB) != 0;
}

}  // namespace sim
