// What the serial devices of tests whose line time is simulated share: the port's read rules
// under COMMTIMEOUTS, and modem lines and events that do nothing.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

#include "link/serial_device.h"

namespace ecu::test {

// The COMMTIMEOUTS rules of one read of `count` bytes begun at `start`: a read returns when its
// bytes are in, when the total time-out (multiplier a byte plus constant) has passed, or when the
// interval time-out has passed after a byte.
class ReadRule {
 public:
  using Time = std::chrono::steady_clock::time_point;

  ReadRule(const CommTimeouts& t, uint32_t count, Time start)
      : returnAtOnce_(t.ReadIntervalTimeout == 0xFFFFFFFFu && t.ReadTotalTimeoutMultiplier == 0 &&
                      t.ReadTotalTimeoutConstant == 0),
        hasTotal_(t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0),
        hasInterval_(t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != 0xFFFFFFFFu),
        interval_(t.ReadIntervalTimeout),
        total_(start + std::chrono::milliseconds(uint64_t{t.ReadTotalTimeoutMultiplier} * count +
                                                 t.ReadTotalTimeoutConstant)) {}

  // Returns with what has come, without waiting.
  bool ReturnsAtOnce() const { return returnAtOnce_; }
  // Until when the read waits for its next byte, `done` bytes in, the last at `lastByte`; none
  // when no time-out applies (a real port would wait for ever).
  std::optional<Time> Limit(uint32_t done, Time lastByte) const {
    std::optional<Time> limit;
    if (hasTotal_) limit = total_;
    if (hasInterval_ && done > 0) {
      const Time interval = lastByte + std::chrono::milliseconds(interval_);
      limit = limit ? std::min(*limit, interval) : interval;
    }
    return limit;
  }

 private:
  bool returnAtOnce_;
  bool hasTotal_;
  bool hasInterval_;
  uint32_t interval_;
  Time total_;
};

// A port whose modem lines, events and break do nothing, and which keeps its settings and
// time-outs.
class SimulatedPort : public SerialDevice {
 public:
  bool SetTimeouts(const CommTimeouts& timeouts, uint32_t&) override {
    timeouts_ = timeouts;
    return true;
  }
  bool GetTimeouts(CommTimeouts& timeouts, uint32_t&) override {
    timeouts = timeouts_;
    return true;
  }
  bool GetState(DeviceControlBlock& dcb, uint32_t&) override {
    dcb = state_;
    return true;
  }
  bool SetState(const DeviceControlBlock& dcb, uint32_t&) override {
    state_ = dcb;
    return true;
  }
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

 protected:
  DeviceControlBlock state_{};
  CommTimeouts timeouts_{};
};

}  // namespace ecu::test
