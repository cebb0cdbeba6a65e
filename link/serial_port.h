// TSerialPort32: one serial device opened for exclusive, blocking use. Settings are in the
// Win32 DCB coding (stop bits 0 one, 1 one and a half, 2 two); with SerialDevice it forms the
// operating-system layer under Link.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "link/serial_device.h"

namespace ecu {

class TSerialPort32 {
 public:
  // FailureCode values.
  static constexpr uint8_t kUsable = 0;
  static constexpr uint8_t kCannotOpen = 1;
  static constexpr uint8_t kCannotReadSettings = 2;
  static constexpr uint8_t kCannotApplySettings = 3;

  // `device` defaults to the native back end of this platform.
  TSerialPort32(const std::string& name, uint32_t baudRate, uint8_t dataBits, uint8_t parity,
                uint8_t stopBits, std::unique_ptr<SerialDevice> device = nullptr);
  virtual ~TSerialPort32();

  TSerialPort32(const TSerialPort32&) = delete;
  TSerialPort32& operator=(const TSerialPort32&) = delete;

  virtual bool Reconfigure(const std::string& name, uint32_t baudRate, uint8_t dataBits,
                           uint8_t parity, uint8_t stopBits);
  virtual bool Read(void* buffer, uint32_t count, uint32_t& bytesRead, uint32_t& error);
  virtual bool Write(const void* data, uint32_t count, uint32_t& bytesWritten, uint32_t& error);
  // Another bit rate, every other setting kept. When the device refuses it the previous rate
  // stays and the port stays open and usable.
  virtual bool SetBaudRate(uint32_t baudRate, uint32_t& error);
  virtual bool SetTimeouts(uint32_t readInterval, uint32_t readTotalMultiplier,
                           uint32_t readTotalConstant, uint32_t writeTotalMultiplier,
                           uint32_t writeTotalConstant, uint32_t& error);
  // The Timeouts record, or nullptr when the system call fails.
  virtual const CommTimeouts* GetTimeouts(uint32_t& error);
  virtual bool PurgeTxAbort(uint32_t& error);
  virtual bool PurgeTxClear(uint32_t& error);
  virtual bool PurgeRxAbort(uint32_t& error);
  virtual bool PurgeRxClear(uint32_t& error);
  virtual bool ClearError(uint32_t& errorFlags, ComStat& stat, uint32_t& error);
  virtual bool WaitEvent(uint32_t& eventMask, uint32_t& error);
  virtual bool SetEventChar(char c);
  virtual bool SetDtr();
  virtual bool ClearDtr();
  virtual bool SetRts();
  virtual bool ClearRts();
  virtual uint32_t IsCtsOn();
  virtual bool SetBreak();
  virtual bool ClearBreak();

  bool IsOpen() const { return Device->IsOpen(); }
  std::chrono::steady_clock::time_point Now() const { return Device->Now(); }
  void Pause(std::chrono::milliseconds duration) { Device->Pause(duration); }

  DeviceControlBlock Dcb{};
  std::string PortName;
  uint32_t BaudRate = 0;
  uint8_t DataBits = 8;
  uint8_t Parity = 0;
  uint8_t StopBits = 0;
  bool DtrOn = false;
  bool RtsOn = false;
  std::unique_ptr<CommTimeouts> Timeouts;
  uint8_t FailureCode = kUsable;
  // The system's error code of the step that made the port unusable (0 when usable).
  uint32_t FailureError = 0;

 private:
  void Record(const std::string& name, uint32_t baudRate, uint8_t dataBits, uint8_t parity,
              uint8_t stopBits);
  bool OpenDevice();
  bool ApplySettings(uint32_t& error);
  bool Purge(uint32_t flags, uint32_t& error);
  bool Escape(uint32_t function);

  std::unique_ptr<SerialDevice> Device;
};

}  // namespace ecu
