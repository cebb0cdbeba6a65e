// An in-memory serial device for tests that must see what a pseudo-terminal cannot show
// (modem lines, settings, time-outs, opens and closes). Reads never wait: a read takes what
// is queued and returns.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/serial_device.h"

namespace ecu::test {

struct FakeLine {
  std::mutex mutex;
  std::vector<std::string> calls;  // "open NAME", "close", "getstate", "setstate", "timeouts ..."
  std::deque<uint8_t> rx;          // bytes waiting to be read
  std::vector<uint8_t> tx;         // every byte written
  bool echo = false;               // written bytes are queued for reading too
  bool failOpen = false;
  bool failGetState = false;
  bool failSetState = false;
  bool failPurge = false;
  uint32_t modemStatus = 0;
  DeviceControlBlock state{};
  CommTimeouts timeouts{};
  int opens = 0;
  int closes = 0;
  bool dtr = false;
  bool rts = false;
  // Called after every write with the bytes written; may queue replies into rx.
  std::function<void(FakeLine&, const uint8_t*, size_t)> onWrite;

  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
};

class FakeSerialDevice final : public SerialDevice {
 public:
  explicit FakeSerialDevice(std::shared_ptr<FakeLine> line) : line_(std::move(line)) {}

  bool Open(const std::string& name, uint32_t& error) override;
  void Close() override;
  bool IsOpen() const override { return open_; }
  bool GetState(DeviceControlBlock& dcb, uint32_t& error) override;
  bool SetState(const DeviceControlBlock& dcb, uint32_t& error) override;
  bool SetTimeouts(const CommTimeouts& timeouts, uint32_t& error) override;
  bool GetTimeouts(CommTimeouts& timeouts, uint32_t& error) override;
  bool Read(uint8_t* buffer, uint32_t count, uint32_t& done, uint32_t& error) override;
  bool Write(const uint8_t* data, uint32_t count, uint32_t& done, uint32_t& error) override;
  bool Purge(uint32_t flags, uint32_t& error) override;
  bool ClearError(uint32_t& errors, ComStat& stat, uint32_t& error) override;
  bool WaitEvent(uint32_t& mask, uint32_t& error) override;
  bool EscapeFunction(uint32_t function) override;
  bool GetModemStatus(uint32_t& status) override;
  bool SetBreak(bool on) override;

 private:
  void Log(const std::string& call) { line_->calls.push_back(call); }
  std::shared_ptr<FakeLine> line_;
  bool open_ = false;
};

}  // namespace ecu::test
