#include "link/serial_port.h"

#include <thread>

namespace ecu {

void SerialDevice::Pause(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

TSerialPort32::TSerialPort32(const std::string& name, uint32_t baudRate, uint8_t dataBits,
                             uint8_t parity, uint8_t stopBits,
                             std::unique_ptr<SerialDevice> device)
    : Device(device ? std::move(device) : MakeNativeSerialDevice()) {
  Record(name, baudRate, dataBits, parity, stopBits);
  DtrOn = false;
  RtsOn = false;
  FailureCode = kUsable;
  FailureError = 0;
  if (OpenDevice()) {
    uint32_t error = 0;
    if (!Device->GetState(Dcb, error)) {
      Device->Close();
      FailureCode = kCannotReadSettings;
      FailureError = error;
    } else if (!ApplySettings(error)) {
      Device->Close();
      FailureCode = kCannotApplySettings;
      FailureError = error;
    }
  }
  // Created here, applied only by the first SetTimeouts.
  Timeouts = std::make_unique<CommTimeouts>();
}

TSerialPort32::~TSerialPort32() {
  if (Device->IsOpen()) Device->Close();
}

void TSerialPort32::Record(const std::string& name, uint32_t baudRate, uint8_t dataBits,
                           uint8_t parity, uint8_t stopBits) {
  PortName = name;
  BaudRate = baudRate;
  DataBits = dataBits;
  Parity = parity;
  StopBits = stopBits;
}

bool TSerialPort32::OpenDevice() {
  uint32_t error = 0;
  if (!Device->Open(PortName, error)) {
    FailureCode = kCannotOpen;
    FailureError = error;
    return false;
  }
  return true;
}

bool TSerialPort32::ApplySettings(uint32_t& error) {
  if (DataBits < 4 || DataBits > 8) DataBits = 8;
  if (Parity > 4) Parity = 4;
  if (StopBits > 2) StopBits = 2;
  Dcb.BaudRate = BaudRate;
  Dcb.ByteSize = DataBits;
  Dcb.Parity = Parity;
  Dcb.StopBits = StopBits;
  Dcb.fDtrControl = DtrOn ? 1 : 0;
  Dcb.fRtsControl = RtsOn ? 1 : 0;
  Dcb.fOutxCtsFlow = false;
  Dcb.fOutxDsrFlow = false;
  Dcb.fDsrSensitivity = false;
  Dcb.fAbortOnError = false;
  return Device->SetState(Dcb, error);
}

bool TSerialPort32::Reconfigure(const std::string& name, uint32_t baudRate, uint8_t dataBits,
                                uint8_t parity, uint8_t stopBits) {
  Record(name, baudRate, dataBits, parity, stopBits);
  FailureCode = kUsable;
  FailureError = 0;
  if (!Device->IsOpen() && !OpenDevice()) return false;
  uint32_t error = 0;
  if (!Device->GetState(Dcb, error)) {
    Device->Close();
    FailureCode = kCannotReadSettings;
    FailureError = error;
    return false;
  }
  if (!ApplySettings(error)) {
    Device->Close();
    FailureCode = kCannotApplySettings;
    FailureError = error;
    return false;
  }
  return true;
}

bool TSerialPort32::SetBaudRate(uint32_t baudRate, uint32_t& error) {
  error = 0;
  if (FailureCode != kUsable) return false;
  const uint32_t before = BaudRate;
  BaudRate = baudRate;
  if (ApplySettings(error)) return true;
  BaudRate = before;
  uint32_t ignored = 0;
  (void)ApplySettings(ignored);
  return false;
}

bool TSerialPort32::Read(void* buffer, uint32_t count, uint32_t& bytesRead, uint32_t& error) {
  error = 0;
  bytesRead = 0;
  if (FailureCode != kUsable) return false;
  const bool ok = Device->Read(static_cast<uint8_t*>(buffer), count, bytesRead, error);
  return ok && bytesRead == count;
}

bool TSerialPort32::Write(const void* data, uint32_t count, uint32_t& bytesWritten,
                          uint32_t& error) {
  bytesWritten = 0;
  if (FailureCode != kUsable) return false;
  return Device->Write(static_cast<const uint8_t*>(data), count, bytesWritten, error);
}

bool TSerialPort32::SetTimeouts(uint32_t readInterval, uint32_t readTotalMultiplier,
                                uint32_t readTotalConstant, uint32_t writeTotalMultiplier,
                                uint32_t writeTotalConstant, uint32_t& error) {
  error = 0;
  if (FailureCode != kUsable) return false;
  Timeouts->ReadIntervalTimeout = readInterval;
  Timeouts->ReadTotalTimeoutMultiplier = readTotalMultiplier;
  Timeouts->ReadTotalTimeoutConstant = readTotalConstant;
  Timeouts->WriteTotalTimeoutMultiplier = writeTotalMultiplier;
  Timeouts->WriteTotalTimeoutConstant = writeTotalConstant;
  return Device->SetTimeouts(*Timeouts, error);
}

const CommTimeouts* TSerialPort32::GetTimeouts(uint32_t& error) {
  if (FailureCode != kUsable) return Timeouts.get();
  if (!Device->GetTimeouts(*Timeouts, error)) return nullptr;
  return Timeouts.get();
}

bool TSerialPort32::Purge(uint32_t flags, uint32_t& error) {
  if (FailureCode != kUsable) return false;
  return Device->Purge(flags, error);
}

bool TSerialPort32::PurgeTxAbort(uint32_t& error) { return Purge(kPurgeTxAbort, error); }
bool TSerialPort32::PurgeTxClear(uint32_t& error) { return Purge(kPurgeTxClear, error); }
bool TSerialPort32::PurgeRxAbort(uint32_t& error) { return Purge(kPurgeRxAbort, error); }
bool TSerialPort32::PurgeRxClear(uint32_t& error) { return Purge(kPurgeRxClear, error); }

bool TSerialPort32::ClearError(uint32_t& errorFlags, ComStat& stat, uint32_t& error) {
  if (FailureCode != kUsable) return false;
  return Device->ClearError(errorFlags, stat, error);
}

bool TSerialPort32::WaitEvent(uint32_t& eventMask, uint32_t& error) {
  if (FailureCode != kUsable) return false;
  return Device->WaitEvent(eventMask, error);
}

bool TSerialPort32::SetEventChar(char c) {
  if (FailureCode != kUsable) return false;
  Dcb.EvtChar = c;
  uint32_t error = 0;
  return Device->SetState(Dcb, error);
}

bool TSerialPort32::Escape(uint32_t function) {
  if (!Device->IsOpen()) return false;
  return Device->EscapeFunction(function);
}

bool TSerialPort32::SetDtr() {
  DtrOn = true;
  return Escape(kSetDtr);
}

bool TSerialPort32::ClearDtr() {
  DtrOn = false;
  return Escape(kClrDtr);
}

bool TSerialPort32::SetRts() {
  RtsOn = true;
  return Escape(kSetRts);
}

bool TSerialPort32::ClearRts() {
  RtsOn = false;
  return Escape(kClrRts);
}

uint32_t TSerialPort32::IsCtsOn() {
  if (!Device->IsOpen()) return 0;
  uint32_t status = 0;
  if (!Device->GetModemStatus(status)) return 0;
  return status & kMsCtsOn;
}

bool TSerialPort32::SetBreak() { return Device->IsOpen() && Device->SetBreak(true); }
bool TSerialPort32::ClearBreak() { return Device->IsOpen() && Device->SetBreak(false); }

}  // namespace ecu
