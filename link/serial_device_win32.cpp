// Win32 back end of the serial device: the communications API on a COMn handle.
#ifdef _WIN32

#include <windows.h>

#include "link/com_port_name.h"
#include "link/serial_device.h"

namespace ecu {
namespace {

class Win32SerialDevice final : public SerialDevice {
 public:
  ~Win32SerialDevice() override { Close(); }

  bool Open(const std::string& name, uint32_t& error) override {
    Close();
    // "COM10" and above need the \\.\ prefix.
    const std::string path = ComPortDevicePath(name);
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Fail(error);
    handle_ = h;
    return true;
  }

  void Close() override {
    if (handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(handle_);
      handle_ = INVALID_HANDLE_VALUE;
    }
  }

  bool IsOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }

  bool GetState(DeviceControlBlock& dcb, uint32_t& error) override {
    native_.DCBlength = sizeof(DCB);
    if (!GetCommState(handle_, &native_)) return Fail(error);
    dcb.BaudRate = native_.BaudRate;
    dcb.ByteSize = native_.ByteSize;
    dcb.Parity = native_.Parity;
    dcb.StopBits = native_.StopBits;
    dcb.fDtrControl = static_cast<uint8_t>(native_.fDtrControl);
    dcb.fRtsControl = static_cast<uint8_t>(native_.fRtsControl);
    dcb.fOutxCtsFlow = native_.fOutxCtsFlow != 0;
    dcb.fOutxDsrFlow = native_.fOutxDsrFlow != 0;
    dcb.fDsrSensitivity = native_.fDsrSensitivity != 0;
    dcb.fAbortOnError = native_.fAbortOnError != 0;
    dcb.EvtChar = native_.EvtChar;
    return true;
  }

  bool SetState(const DeviceControlBlock& dcb, uint32_t& error) override {
    // Every field not named here keeps the value read from the device.
    native_.BaudRate = dcb.BaudRate;
    native_.ByteSize = dcb.ByteSize;
    native_.Parity = dcb.Parity;
    native_.StopBits = dcb.StopBits;
    native_.fDtrControl = dcb.fDtrControl ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    native_.fRtsControl = dcb.fRtsControl ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    native_.fOutxCtsFlow = dcb.fOutxCtsFlow;
    native_.fOutxDsrFlow = dcb.fOutxDsrFlow;
    native_.fDsrSensitivity = dcb.fDsrSensitivity;
    native_.fAbortOnError = dcb.fAbortOnError;
    native_.EvtChar = dcb.EvtChar;
    if (SetCommState(handle_, &native_)) return true;
    const DWORD refused = GetLastError();
    // A device without modem lines (some virtual and Bluetooth COM ports) may refuse any DTR
    // or RTS control; as the POSIX back end skips modem lines a device does not have, the
    // settings are applied again with the device's own DTR and RTS control. An unsupported
    // baud rate or byte format is refused again and reported as such.
    DCB own{};
    own.DCBlength = sizeof(DCB);
    if (IsNoModemLines(refused) && GetCommState(handle_, &own) &&
        (own.fDtrControl != native_.fDtrControl || own.fRtsControl != native_.fRtsControl)) {
      native_.fDtrControl = own.fDtrControl;
      native_.fRtsControl = own.fRtsControl;
      if (SetCommState(handle_, &native_)) return true;
    }
    error = refused;
    return false;
  }

  bool SetTimeouts(const CommTimeouts& t, uint32_t& error) override {
    COMMTIMEOUTS c{};
    c.ReadIntervalTimeout = t.ReadIntervalTimeout;
    c.ReadTotalTimeoutMultiplier = t.ReadTotalTimeoutMultiplier;
    c.ReadTotalTimeoutConstant = t.ReadTotalTimeoutConstant;
    c.WriteTotalTimeoutMultiplier = t.WriteTotalTimeoutMultiplier;
    c.WriteTotalTimeoutConstant = t.WriteTotalTimeoutConstant;
    if (!SetCommTimeouts(handle_, &c)) return Fail(error);
    return true;
  }

  bool GetTimeouts(CommTimeouts& t, uint32_t& error) override {
    COMMTIMEOUTS c{};
    if (!GetCommTimeouts(handle_, &c)) return Fail(error);
    t.ReadIntervalTimeout = c.ReadIntervalTimeout;
    t.ReadTotalTimeoutMultiplier = c.ReadTotalTimeoutMultiplier;
    t.ReadTotalTimeoutConstant = c.ReadTotalTimeoutConstant;
    t.WriteTotalTimeoutMultiplier = c.WriteTotalTimeoutMultiplier;
    t.WriteTotalTimeoutConstant = c.WriteTotalTimeoutConstant;
    return true;
  }

  bool Read(uint8_t* buffer, uint32_t count, uint32_t& done, uint32_t& error) override {
    DWORD n = 0;
    const BOOL ok = ReadFile(handle_, buffer, count, &n, nullptr);
    done = n;
    if (!ok) return Fail(error);
    return true;
  }

  bool Write(const uint8_t* data, uint32_t count, uint32_t& done, uint32_t& error) override {
    DWORD n = 0;
    const BOOL ok = WriteFile(handle_, data, count, &n, nullptr);
    done = n;
    if (!ok) return Fail(error);
    return true;
  }

  bool Purge(uint32_t flags, uint32_t& error) override {
    if (!PurgeComm(handle_, flags)) return Fail(error);
    return true;
  }

  bool ClearError(uint32_t& errors, ComStat& stat, uint32_t& error) override {
    DWORD e = 0;
    COMSTAT s{};
    if (!ClearCommError(handle_, &e, &s)) return Fail(error);
    errors = e;
    stat.Flags = 0;
    stat.cbInQue = s.cbInQue;
    stat.cbOutQue = s.cbOutQue;
    return true;
  }

  bool WaitEvent(uint32_t& mask, uint32_t& error) override {
    DWORD m = 0;
    if (!WaitCommEvent(handle_, &m, nullptr)) return Fail(error);
    mask = m;
    return true;
  }

  // On a device without modem lines (a pseudo-terminal under wine, some virtual COM ports)
  // the modem-line calls fail with ERROR_NOT_SUPPORTED, as they fail with ENOTTY in the POSIX
  // back end: the callers take a false result of SetDtr/ClearDtr as nothing to switch, and
  // IsCtsOn as CTS off.
  bool EscapeFunction(uint32_t function) override {
    return EscapeCommFunction(handle_, function) != 0;
  }

  bool GetModemStatus(uint32_t& status) override {
    DWORD s = 0;
    if (!GetCommModemStatus(handle_, &s)) return false;
    status = s;
    return true;
  }

  bool SetBreak(bool on) override {
    return (on ? SetCommBreak(handle_) : ClearCommBreak(handle_)) != 0;
  }

 private:
  // What a driver answers for a modem-line request on a device that has no modem lines
  // (wine on a pseudo-terminal: ERROR_NOT_SUPPORTED).
  static bool IsNoModemLines(DWORD error) {
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
           error == ERROR_INVALID_PARAMETER;
  }

  static bool Fail(uint32_t& error) {
    error = GetLastError();
    return false;
  }

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  DCB native_{};
};

}  // namespace

std::unique_ptr<SerialDevice> MakeNativeSerialDevice() {
  return std::make_unique<Win32SerialDevice>();
}

}  // namespace ecu

#endif  // _WIN32
