#include "support/emulated_ecu_device.h"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace ecu::test {

namespace {

constexpr uint64_t kNsPerMs = 1'000'000;
constexpr uint32_t kErrorNotOpen = 5;  // ERROR_ACCESS_DENIED, as a closed handle gives

}  // namespace

bool EmulatedEcuDevice::Open(const std::string&, uint32_t&) {
  open_ = true;
  arrived_.clear();
  return true;
}

void EmulatedEcuDevice::Close() {
  if (!open_) return;
  open_ = false;
  arrived_.clear();
  ecu_.HostClose();
}

// As the termios back end: any rate up to the port's limit (termios2 where there is no Bxxx
// code), 1.5 stop bits taken as two.
bool EmulatedEcuDevice::SetState(const DeviceControlBlock& dcb, uint32_t& error) {
  if (dcb.BaudRate == 0 || (options_.maxRate != 0 && dcb.BaudRate > options_.maxRate)) {
    error = EINVAL;
    return false;
  }
  SimulatedPort::SetState(dcb, error);
  ecu_.HostSetLine(dcb.BaudRate, dcb.StopBits != 0);
  return true;
}

std::chrono::steady_clock::time_point EmulatedEcuDevice::Now() const {
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ecu_.EmulatedNs()));
}

void EmulatedEcuDevice::Pause(std::chrono::milliseconds duration) {
  ecu_.HostWait(ecu_.EmulatedNs() + static_cast<uint64_t>(duration.count()) * kNsPerMs, false);
}

void EmulatedEcuDevice::Collect() {
  const uint64_t now = ecu_.EmulatedNs();
  std::vector<uint8_t> bytes;
  while (const std::optional<uint64_t> due = ecu_.HostNextByteNs()) {
    if (*due > now) break;
    bytes.clear();
    ecu_.HostTake(*due, bytes);
    for (uint8_t b : bytes) arrived_.emplace_back(*due, b);
  }
}

// As a port under COMMTIMEOUTS (ReadRule); the ECU runs until the read returns.
bool EmulatedEcuDevice::Read(uint8_t* buffer, uint32_t count, uint32_t& done, uint32_t& error) {
  done = 0;
  if (!open_) {
    error = kErrorNotOpen;
    return false;
  }
  if (count == 0) return true;
  using Time = ReadRule::Time;
  const Time start = Now();
  const ReadRule rule(timeouts_, count, start);
  Time lastByte = start;
  while (done < count) {
    Collect();
    if (!arrived_.empty()) {
      lastByte = std::max(start, Time(std::chrono::nanoseconds(arrived_.front().first)));
      buffer[done++] = arrived_.front().second;
      arrived_.pop_front();
      continue;
    }
    if (rule.ReturnsAtOnce()) break;
    // A read without a time-out would wait for ever: it returns at once instead, with what it
    // has (the host always sets one).
    const std::optional<Time> limit = rule.Limit(done, lastByte);
    if (!limit || Now() >= *limit) break;
    ecu_.HostWait(static_cast<uint64_t>(
                      std::chrono::duration_cast<std::chrono::nanoseconds>(limit->time_since_epoch()).count()),
                  true);
  }
  return true;
}

// The bytes go to the adapter at once, as a driver's write returns before they are on the wire.
bool EmulatedEcuDevice::Write(const uint8_t* data, uint32_t count, uint32_t& done, uint32_t& error) {
  done = 0;
  if (!open_) {
    error = kErrorNotOpen;
    return false;
  }
  if (options_.beforeWrite) options_.beforeWrite(data, count);
  ecu_.HostWrite(data, count);
  done = count;
  return true;
}

bool EmulatedEcuDevice::Purge(uint32_t flags, uint32_t&) {
  if (flags & kPurgeRxClear) {
    Collect();
    arrived_.clear();
  }
  return true;
}

bool EmulatedEcuDevice::ClearError(uint32_t& errors, ComStat& stat, uint32_t&) {
  errors = 0;
  stat = ComStat{};
  Collect();
  stat.cbInQue = static_cast<uint32_t>(arrived_.size());
  return true;
}

}  // namespace ecu::test
