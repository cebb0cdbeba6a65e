// POSIX termios back end of the serial device.
#ifndef _WIN32

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

#if defined(__linux__)
#include <linux/serial.h>

#include "link/serial_rate_linux.h"
#endif

#include "link/serial_device.h"
#include "link/serial_low_latency.h"

namespace ecu {
namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kMaxDword = std::numeric_limits<uint32_t>::max();

struct BaudEntry {
  uint32_t rate;
  speed_t code;
};

constexpr BaudEntry kBaudTable[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool BaudToCode(uint32_t rate, speed_t& code) {
  for (const auto& e : kBaudTable) {
    if (e.rate == rate) {
      code = e.code;
      return true;
    }
  }
  return false;
}

uint32_t CodeToBaud(speed_t code) {
  for (const auto& e : kBaudTable) {
    if (e.code == code) return e.rate;
  }
  return 0;
}

// A modem-line request that the device does not support (a pseudo-terminal has no modem lines).
bool IsNoModemLines(int err) { return err == ENOTTY || err == EINVAL; }

class PosixSerialDevice final : public SerialDevice {
 public:
  ~PosixSerialDevice() override { Close(); }

  bool Open(const std::string& name, uint32_t& error) override {
    Close();
    int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      error = static_cast<uint32_t>(errno);
      return false;
    }
    if (!isatty(fd)) {
      ::close(fd);
      error = ENOTTY;
      return false;
    }
    // Exclusive use: an advisory lock that cooperating programs honour, and TIOCEXCL.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      error = static_cast<uint32_t>(errno == EWOULDBLOCK ? EBUSY : errno);
      ::close(fd);
      return false;
    }
    (void)ioctl(fd, TIOCEXCL);
    fd_ = fd;
    lowLatency_.Request(fd_, name);
    timeouts_ = CommTimeouts{};
    return true;
  }

  void Close() override {
    if (fd_ >= 0) {
      lowLatency_.Restore(fd_);
      (void)ioctl(fd_, TIOCNXCL);
      flock(fd_, LOCK_UN);
      ::close(fd_);
      fd_ = -1;
    }
  }

  bool IsOpen() const override { return fd_ >= 0; }

  bool GetState(DeviceControlBlock& dcb, uint32_t& error) override {
    termios tio{};
    if (tcgetattr(fd_, &tio) != 0) return Fail(error);
    dcb = last_;
    dcb.BaudRate = CodeToBaud(cfgetospeed(&tio));
#if defined(__linux__)
    if (dcb.BaudRate == 0) dcb.BaudRate = TtyRate(fd_);  // a rate without a Bxxx code
#endif
    switch (tio.c_cflag & CSIZE) {
      case CS5: dcb.ByteSize = 5; break;
      case CS6: dcb.ByteSize = 6; break;
      case CS7: dcb.ByteSize = 7; break;
      default: dcb.ByteSize = 8; break;
    }
    if (!(tio.c_cflag & PARENB)) {
      dcb.Parity = 0;
    } else if (tio.c_cflag & CMSPAR) {
      dcb.Parity = (tio.c_cflag & PARODD) ? 3 : 4;
    } else {
      dcb.Parity = (tio.c_cflag & PARODD) ? 1 : 2;
    }
    dcb.StopBits = (tio.c_cflag & CSTOPB) ? 2 : 0;
    if (dcb.StopBits == 2 && last_.StopBits == 1) dcb.StopBits = 1;
    dcb.fOutxCtsFlow = (tio.c_cflag & CRTSCTS) != 0;
    return true;
  }

  bool SetState(const DeviceControlBlock& dcb, uint32_t& error) override {
    termios tio{};
    if (tcgetattr(fd_, &tio) != 0) return Fail(error);
    speed_t code = B38400;
    // A rate without a Bxxx code is set afterwards, on Linux by termios2.
    const bool otherRate = !BaudToCode(dcb.BaudRate, code);
#if !defined(__linux__)
    if (otherRate) {
      error = EINVAL;
      return false;
    }
#endif
    if (dcb.BaudRate == 0 || dcb.ByteSize < 5 || dcb.ByteSize > 8) {
      error = EINVAL;
      return false;
    }
    // Raw bytes both ways: no line editing, no translation, no software flow control.
    cfmakeraw(&tio);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD;
    switch (dcb.ByteSize) {
      case 5: tio.c_cflag |= CS5; break;
      case 6: tio.c_cflag |= CS6; break;
      case 7: tio.c_cflag |= CS7; break;
      default: tio.c_cflag |= CS8; break;
    }
    switch (dcb.Parity) {
      case 1: tio.c_cflag |= PARENB | PARODD; break;
      case 2: tio.c_cflag |= PARENB; break;
      case 3: tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
      case 4: tio.c_cflag |= PARENB | CMSPAR; break;
      default: break;
    }
    // One and a half stop bits exist only with 5 data bits, where CSTOPB means exactly that.
    if (dcb.StopBits != 0) tio.c_cflag |= CSTOPB;
    if (dcb.fOutxCtsFlow) tio.c_cflag |= CRTSCTS;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, code) != 0 || cfsetospeed(&tio, code) != 0) return Fail(error);
    if (tcsetattr(fd_, TCSANOW, &tio) != 0) return Fail(error);
#if defined(__linux__)
    if (otherRate && !SetTtyRate(fd_, dcb.BaudRate)) return Fail(error);
#endif
    // The DTR and RTS levels belong to the settings; a device without modem lines
    // (a pseudo-terminal) takes the settings all the same.
    if (!SetModemLine(TIOCM_DTR, dcb.fDtrControl != 0) && !IsNoModemLines(errno)) {
      return Fail(error);
    }
    if (!SetModemLine(TIOCM_RTS, dcb.fRtsControl != 0) && !IsNoModemLines(errno)) {
      return Fail(error);
    }
    last_ = dcb;
    return true;
  }

  bool SetTimeouts(const CommTimeouts& timeouts, uint32_t&) override {
    timeouts_ = timeouts;
    return true;
  }

  bool GetTimeouts(CommTimeouts& timeouts, uint32_t&) override {
    timeouts = timeouts_;
    return true;
  }

  bool Read(uint8_t* buffer, uint32_t count, uint32_t& done, uint32_t& error) override {
    done = 0;
    if (count == 0) return true;
    const CommTimeouts& t = timeouts_;
    const bool returnAtOnce = t.ReadIntervalTimeout == kMaxDword &&
                              t.ReadTotalTimeoutMultiplier == 0 &&
                              t.ReadTotalTimeoutConstant == 0;
    const bool hasTotal = t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0;
    const bool hasInterval = t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != kMaxDword;
    const auto start = Clock::now();
    const auto totalDeadline =
        start + std::chrono::milliseconds(static_cast<uint64_t>(t.ReadTotalTimeoutMultiplier) *
                                              count +
                                          t.ReadTotalTimeoutConstant);
    auto lastByte = start;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer + done, count - done);
      if (n > 0) {
        done += static_cast<uint32_t>(n);
        lastByte = Clock::now();
        if (done == count) return true;
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return Fail(error);
      if (returnAtOnce) return true;
      // Wait for more input, no longer than the nearest deadline (-1: no deadline).
      const auto now = Clock::now();
      int64_t waitMs = -1;
      if (hasTotal) {
        const int64_t left =
            std::chrono::ceil<std::chrono::milliseconds>(totalDeadline - now).count();
        if (left <= 0) return true;
        waitMs = left;
      }
      if (hasInterval && done > 0) {
        const int64_t left = std::chrono::ceil<std::chrono::milliseconds>(
                                 lastByte + std::chrono::milliseconds(t.ReadIntervalTimeout) - now)
                                 .count();
        if (left <= 0) return true;
        waitMs = waitMs < 0 ? left : std::min(waitMs, left);
      }
      pollfd p{fd_, POLLIN, 0};
      const int r = ::poll(&p, 1, waitMs < 0 ? -1 : static_cast<int>(waitMs));
      if (r < 0) {
        if (errno == EINTR) continue;
        return Fail(error);
      }
      if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLIN)) {
        // The other end of the line is gone.
        error = EIO;
        return false;
      }
    }
  }

  bool Write(const uint8_t* data, uint32_t count, uint32_t& done, uint32_t& error) override {
    done = 0;
    const CommTimeouts& t = timeouts_;
    const bool hasTotal = t.WriteTotalTimeoutMultiplier != 0 || t.WriteTotalTimeoutConstant != 0;
    const auto deadline =
        Clock::now() +
        std::chrono::milliseconds(static_cast<uint64_t>(t.WriteTotalTimeoutMultiplier) * count +
                                  t.WriteTotalTimeoutConstant);
    while (done < count) {
      const ssize_t n = ::write(fd_, data + done, count - done);
      if (n > 0) {
        done += static_cast<uint32_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return Fail(error);
      int waitMs = -1;
      if (hasTotal) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return true;  // time is up: fewer bytes written
        waitMs = static_cast<int>(left);
      }
      pollfd p{fd_, POLLOUT, 0};
      const int r = ::poll(&p, 1, waitMs);
      if (r < 0 && errno != EINTR) return Fail(error);
      if (r > 0 && (p.revents & (POLLERR | POLLNVAL))) {
        error = EIO;
        return false;
      }
    }
    return true;
  }

  bool Purge(uint32_t flags, uint32_t& error) override {
    if ((flags & kPurgeRxClear) && tcflush(fd_, TCIFLUSH) != 0) return Fail(error);
    if ((flags & kPurgeTxClear) && tcflush(fd_, TCOFLUSH) != 0) return Fail(error);
    // No overlapped transfers exist here, so the abort flags have nothing to cancel.
    return true;
  }

  bool ClearError(uint32_t& errors, ComStat& stat, uint32_t& error) override {
    errors = 0;
    stat = ComStat{};
    int queued = 0;
    if (ioctl(fd_, FIONREAD, &queued) != 0) return Fail(error);
    stat.cbInQue = static_cast<uint32_t>(queued);
    if (ioctl(fd_, TIOCOUTQ, &queued) == 0) stat.cbOutQue = static_cast<uint32_t>(queued);
    return true;
  }

  bool WaitEvent(uint32_t& mask, uint32_t& error) override {
    // Waits for received characters, the only event this back end reports.
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      const int r = ::poll(&p, 1, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return Fail(error);
      if (p.revents & POLLIN) {
        mask = kEvRxChar;
        return true;
      }
      error = EIO;
      return false;
    }
  }

  bool EscapeFunction(uint32_t function) override {
    switch (function) {
      case kSetDtr: return SetModemLine(TIOCM_DTR, true);
      case kClrDtr: return SetModemLine(TIOCM_DTR, false);
      case kSetRts: return SetModemLine(TIOCM_RTS, true);
      case kClrRts: return SetModemLine(TIOCM_RTS, false);
      default: errno = EINVAL; return false;
    }
  }

  bool GetModemStatus(uint32_t& status) override {
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) != 0) return false;
    status = 0;
    if (bits & TIOCM_CTS) status |= kMsCtsOn;
    if (bits & TIOCM_DSR) status |= kMsDsrOn;
    if (bits & TIOCM_RI) status |= kMsRingOn;
    if (bits & TIOCM_CD) status |= kMsRlsdOn;
    return true;
  }

  bool SetBreak(bool on) override { return ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0; }

 private:
  bool SetModemLine(int line, bool on) {
    return ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line) == 0;
  }

  static bool Fail(uint32_t& error) {
    error = static_cast<uint32_t>(errno);
    return false;
  }

  int fd_ = -1;
  CommTimeouts timeouts_{};
  DeviceControlBlock last_{};
  LowLatency lowLatency_;
};

// The tty's name under /dev, links followed: "ttyUSB0" for /dev/serial/by-id/usb-FTDI_...
std::string TtyName(const std::string& path) {
  std::string resolved = path;
  if (char* real = realpath(path.c_str(), nullptr)) {
    resolved = real;
    free(real);
  }
  const size_t slash = resolved.find_last_of('/');
  return slash == std::string::npos ? resolved : resolved.substr(slash + 1);
}

// The whole content of a small text file, without the line end; empty when it cannot be read.
std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  return line;
}

bool WriteLine(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::out | std::ios::trunc);
  if (!out) return false;
  out << text << '\n';
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace

void LowLatency::Request(int fd, const std::string& path) {
  Restore(fd);
#if defined(__linux__) && defined(ASYNC_LOW_LATENCY)
  serial_struct serial{};
  if (fd >= 0 && ioctl(fd, TIOCGSERIAL, &serial) == 0 && !(serial.flags & ASYNC_LOW_LATENCY)) {
    serial.flags |= ASYNC_LOW_LATENCY;
    flagChanged_ = ioctl(fd, TIOCSSERIAL, &serial) == 0;
  }
#endif
  const std::string name = TtyName(path);
  if (name.empty()) return;
  const std::string timer = sysfsRoot_ + "/class/tty/" + name + "/device/latency_timer";
  const std::string was = ReadLine(timer);
  if (was.empty() || was.find_first_not_of("0123456789") != std::string::npos) return;
  if (std::stoul(was) <= 1) return;  // already as low as it goes
  if (WriteLine(timer, "1")) {
    timerPath_ = timer;
    timerWas_ = was;
  }
}

void LowLatency::Restore(int fd) {
#if defined(__linux__) && defined(ASYNC_LOW_LATENCY)
  if (flagChanged_) {
    serial_struct serial{};
    if (fd >= 0 && ioctl(fd, TIOCGSERIAL, &serial) == 0) {
      serial.flags &= ~ASYNC_LOW_LATENCY;
      (void)ioctl(fd, TIOCSSERIAL, &serial);
    }
  }
#else
  (void)fd;
#endif
  flagChanged_ = false;
  if (!timerPath_.empty()) (void)WriteLine(timerPath_, timerWas_);
  timerPath_.clear();
  timerWas_.clear();
}

std::unique_ptr<SerialDevice> MakeNativeSerialDevice() {
  return std::make_unique<PosixSerialDevice>();
}

}  // namespace ecu

#endif  // !_WIN32
