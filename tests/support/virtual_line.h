// A serial line whose time is simulated: reads wait as the port's time-outs say, but on the
// line's own clock, which only moves when a read waits or a byte is put on the wire. Tests and
// fuzz targets can thus play an ECU that answers after minutes, and see how long the host waited,
// without waiting themselves. The host takes the time from the device (SerialDevice::Now), so its
// own deadlines run on the same clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "link/serial_device.h"
#include "support/simulated_port.h"

namespace ecu::test {

struct VirtualLine {
  using Clock = std::chrono::steady_clock;
  using Time = Clock::time_point;

  Time now{};
  // Bytes on their way to the host, in the order of the times they arrive.
  std::deque<std::pair<Time, uint8_t>> rx;
  std::vector<uint8_t> tx;  // every byte the host wrote
  bool echo = true;         // every byte written comes back, as through a K-line adapter
  uint32_t baud = 38400;    // taken from the settings the host applies
  Time wireFree{};          // when the host's last byte has left
  uint64_t reads = 0;
  uint64_t writes = 0;
  // Called for every byte the host writes, when it has reached the far end (`at`); may queue
  // answers with Arrive.
  std::function<void(VirtualLine&, uint8_t byte, Time at)> onByte;
  // Called after each write with its bytes, when its last byte has reached the far end.
  std::function<void(VirtualLine&, const uint8_t* data, size_t count, Time at)> onWrite;
  // Called when a read returns, the clock at its end (a test may post a stop at a given time).
  std::function<void(VirtualLine&)> afterRead;

  // One character on the wire: start bit, 8 data bits, 2 stop bits.
  std::chrono::microseconds ByteTime() const {
    return std::chrono::microseconds(11'000'000 / (baud ? baud : 1));
  }
  // Queues `bytes` for the host, the first arriving at `at`, the next ones one byte time apart
  // (among what is queued, in the order of time). Returns when the last one has come.
  Time Arrive(Time at, const uint8_t* bytes, size_t count);
  Time Arrive(Time at, const std::vector<uint8_t>& bytes) {
    return Arrive(at, bytes.data(), bytes.size());
  }
};

class VirtualSerialDevice final : public SimulatedPort {
 public:
  explicit VirtualSerialDevice(std::shared_ptr<VirtualLine> line) : line_(std::move(line)) {}

  bool Open(const std::string&, uint32_t&) override {
    open_ = true;
    return true;
  }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  bool SetState(const DeviceControlBlock& dcb, uint32_t&) override;
  bool Read(uint8_t* buffer, uint32_t count, uint32_t& done, uint32_t& error) override;
  bool Write(const uint8_t* data, uint32_t count, uint32_t& done, uint32_t& error) override;
  bool Purge(uint32_t flags, uint32_t& error) override;
  bool ClearError(uint32_t& errors, ComStat& stat, uint32_t&) override;
  std::chrono::steady_clock::time_point Now() const override { return line_->now; }
  void Pause(std::chrono::milliseconds duration) override { line_->now += duration; }

 private:
  std::shared_ptr<VirtualLine> line_;
  bool open_ = false;
};

}  // namespace ecu::test
