// The virtual ECU's board and adapter (C509Machine and HostLine) behind the host's SerialDevice,
// in emulated time: the host's reads and pauses move the ECU's clock, so whole jobs run as on
// the paced virtual ECU without waiting for its wall-clock time. The host's rate goes to the
// line as the port sets it, so a rate switch is as strict as on the pseudo-terminal. Closing
// the port resets the ECU into its ROM loader.
#pragma once

#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <vector>

#include "link/serial_device.h"
#include "sim/c509_machine.h"
#include "sim/event_log.h"
#include "sim/host_line.h"

namespace ecu::test {

struct MachineBench {
  explicit MachineBench(const sim::EcuOptions& options);
  // Advances the ECU and the line to `untilNs`, handing bytes over as they become due.
  void RunUntil(uint64_t untilNs);
  void SetHostRate(uint32_t baud, bool twoStopBits);

  sim::EventLog log;
  sim::C509Machine machine;
  sim::HostLine line;
  std::vector<std::pair<uint64_t, uint8_t>> toHost;  // arrived, not yet read
  bool resetOnClose = true;
};

class MachineSerialDevice final : public SerialDevice {
 public:
  explicit MachineSerialDevice(std::shared_ptr<MachineBench> bench) : bench_(std::move(bench)) {}

  bool Open(const std::string&, uint32_t&) override;
  void Close() override;
  bool IsOpen() const override { return open_; }
  bool GetState(DeviceControlBlock& dcb, uint32_t&) override {
    dcb = state_;
    return true;
  }
  bool SetState(const DeviceControlBlock& dcb, uint32_t& error) override;
  bool SetTimeouts(const CommTimeouts& timeouts, uint32_t&) override {
    timeouts_ = timeouts;
    return true;
  }
  bool GetTimeouts(CommTimeouts& timeouts, uint32_t&) override {
    timeouts = timeouts_;
    return true;
  }
  bool Read(uint8_t* buffer, uint32_t count, uint32_t& done, uint32_t& error) override;
  bool Write(const uint8_t* data, uint32_t count, uint32_t& done, uint32_t& error) override;
  bool Purge(uint32_t flags, uint32_t& error) override;
  bool ClearError(uint32_t& errors, ComStat& stat, uint32_t&) override;
  bool WaitEvent(uint32_t& mask, uint32_t&) override {
    mask = kEvRxChar;
    return true;
  }
  bool EscapeFunction(uint32_t) override { return true; }
  bool GetModemStatus(uint32_t& status) override {
    status = 0;
    return true;
  }
  bool SetBreak(bool) override { return true; }
  std::chrono::steady_clock::time_point Now() const override;
  void Pause(std::chrono::milliseconds duration) override;

  // The highest rate the port takes (0: any), as a port whose driver refuses faster ones.
  uint32_t maxRate = 0;
  // Called with every write before its bytes go out (may set the line's loss flags).
  std::function<void(const uint8_t* data, uint32_t count, sim::HostLine& line)> beforeWrite;

 private:
  std::shared_ptr<MachineBench> bench_;
  DeviceControlBlock state_{};
  CommTimeouts timeouts_{};
  bool open_ = false;
};

}  // namespace ecu::test
