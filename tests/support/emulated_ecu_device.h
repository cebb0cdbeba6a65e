// A serial device that connects a Link to a virtual ECU in the same process, on the ECU's
// emulated time: a read lets emulated time pass until its bytes have come or its time-out (under
// the port's COMMTIMEOUTS rules) has passed on that clock, so the job's own deadlines, which it
// takes from the device, run on the same clock. Nothing waits on the wall clock: a job runs as
// fast as the emulation goes, and a busy machine makes it slower, never late.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "link/link.h"
#include "link/serial_device.h"
#include "sim/virtual_ecu.h"
#include "support/simulated_port.h"

namespace ecu::test {

// Where a test's port differs from a plain one.
struct EmulatedPortOptions {
  // The highest rate the port takes (0: any), as a port whose driver refuses faster ones.
  uint32_t maxRate = 0;
  // Called with every write before its bytes go out (it may make the line lose bytes with
  // VirtualEcu::HostLose).
  std::function<void(const uint8_t* data, uint32_t count)> beforeWrite;
};

class EmulatedEcuDevice final : public SimulatedPort {
 public:
  explicit EmulatedEcuDevice(sim::VirtualEcu& ecu, EmulatedPortOptions options = {})
      : ecu_(ecu), options_(std::move(options)) {}
  ~EmulatedEcuDevice() override { Close(); }

  bool Open(const std::string& name, uint32_t& error) override;
  void Close() override;
  bool IsOpen() const override { return open_; }
  bool SetState(const DeviceControlBlock& dcb, uint32_t&) override;
  bool Read(uint8_t* buffer, uint32_t count, uint32_t& done, uint32_t& error) override;
  bool Write(const uint8_t* data, uint32_t count, uint32_t& done, uint32_t& error) override;
  bool Purge(uint32_t flags, uint32_t& error) override;
  bool ClearError(uint32_t& errors, ComStat& stat, uint32_t&) override;
  std::chrono::steady_clock::time_point Now() const override;
  void Pause(std::chrono::milliseconds duration) override;

 private:
  // Moves the bytes that have come by now from the ECU into `arrived_`, with their times.
  void Collect();

  sim::VirtualEcu& ecu_;
  EmulatedPortOptions options_;
  std::deque<std::pair<uint64_t, uint8_t>> arrived_;  // emulated ns, byte
  bool open_ = false;
};

// Devices for a Link whose every port is `ecu` on emulated time.
inline SerialDeviceFactory EmulatedEcuDevices(sim::VirtualEcu& ecu, EmulatedPortOptions options = {}) {
  return [&ecu, options = std::move(options)] { return std::make_unique<EmulatedEcuDevice>(ecu, options); };
}

}  // namespace ecu::test
