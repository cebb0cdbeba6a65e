// The operating-system layer under TSerialPort32: one open serial device.
// Native back ends: POSIX termios (serial_device_posix.cpp) and Win32
// (serial_device_win32.cpp). Tests substitute an in-memory fake.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace ecu {

// Device settings, in the Win32 DCB coding.
struct DeviceControlBlock {
  uint32_t BaudRate = 0;
  uint8_t ByteSize = 8;
  uint8_t Parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint8_t StopBits = 0;  // 0 one, 1 one and a half, 2 two
  uint8_t fDtrControl = 0;  // 0 disable, 1 enable
  uint8_t fRtsControl = 0;  // 0 disable, 1 enable
  bool fOutxCtsFlow = false;
  bool fOutxDsrFlow = false;
  bool fDsrSensitivity = false;
  bool fAbortOnError = false;
  char EvtChar = 0;
};

// Time-outs in milliseconds, in the Win32 COMMTIMEOUTS coding.
struct CommTimeouts {
  uint32_t ReadIntervalTimeout = 0;
  uint32_t ReadTotalTimeoutMultiplier = 0;
  uint32_t ReadTotalTimeoutConstant = 0;
  uint32_t WriteTotalTimeoutMultiplier = 0;
  uint32_t WriteTotalTimeoutConstant = 0;
};

struct ComStat {
  uint32_t Flags = 0;
  uint32_t cbInQue = 0;
  uint32_t cbOutQue = 0;
};

constexpr uint32_t kPurgeTxAbort = 1;
constexpr uint32_t kPurgeRxAbort = 2;
constexpr uint32_t kPurgeTxClear = 4;
constexpr uint32_t kPurgeRxClear = 8;

constexpr uint32_t kSetRts = 3;
constexpr uint32_t kClrRts = 4;
constexpr uint32_t kSetDtr = 5;
constexpr uint32_t kClrDtr = 6;

constexpr uint32_t kMsCtsOn = 0x10;
constexpr uint32_t kMsDsrOn = 0x20;
constexpr uint32_t kMsRingOn = 0x40;
constexpr uint32_t kMsRlsdOn = 0x80;

constexpr uint32_t kEvRxChar = 0x0001;

// Every call returns success; on failure it stores the system's error code in `error`.
class SerialDevice {
 public:
  virtual ~SerialDevice() = default;

  virtual bool Open(const std::string& name, uint32_t& error) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;

  virtual bool GetState(DeviceControlBlock& dcb, uint32_t& error) = 0;
  virtual bool SetState(const DeviceControlBlock& dcb, uint32_t& error) = 0;
  virtual bool SetTimeouts(const CommTimeouts& timeouts, uint32_t& error) = 0;
  virtual bool GetTimeouts(CommTimeouts& timeouts, uint32_t& error) = 0;

  // Blocking transfers under the time-outs last set (COMMTIMEOUTS semantics).
  virtual bool Read(uint8_t* buffer, uint32_t count, uint32_t& done, uint32_t& error) = 0;
  virtual bool Write(const uint8_t* data, uint32_t count, uint32_t& done, uint32_t& error) = 0;

  virtual bool Purge(uint32_t flags, uint32_t& error) = 0;
  virtual bool ClearError(uint32_t& errors, ComStat& stat, uint32_t& error) = 0;
  virtual bool WaitEvent(uint32_t& mask, uint32_t& error) = 0;

  virtual bool EscapeFunction(uint32_t function) = 0;  // kSetDtr, kClrDtr, kSetRts, kClrRts
  virtual bool GetModemStatus(uint32_t& status) = 0;   // kMsCtsOn, ...
  virtual bool SetBreak(bool on) = 0;

  // The clock the device's time-outs run on. The host measures its own deadlines on it too, so
  // that a device whose time is simulated keeps every wait consistent with its reads.
  virtual std::chrono::steady_clock::time_point Now() const {
    return std::chrono::steady_clock::now();
  }
  // Lets `duration` pass on that clock (a settling time on the line).
  virtual void Pause(std::chrono::milliseconds duration);
};

// The back end of this platform.
std::unique_ptr<SerialDevice> MakeNativeSerialDevice();

}  // namespace ecu
