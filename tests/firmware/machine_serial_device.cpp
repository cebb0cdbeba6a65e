#include "tests/firmware/machine_serial_device.h"

#include <algorithm>
#include <cerrno>

namespace ecu::test {

namespace {


constexpr uint64_t kStepNs = 1'000'000;

sim::LineOptions PacedLine(const sim::EcuOptions& options) {
  sim::LineOptions l = sim::LineOptionsOf(options);
  l.pace = true;
  return l;
}

}  // namespace

MachineBench::MachineBench(const sim::EcuOptions& options)
    : machine(options, &log), line(PacedLine(options)), resetOnClose(options.resetOnClose) {
  machine.transmit = [this](uint8_t byte, uint64_t nowNs) { line.FromEcu(byte, nowNs); };
  SetHostRate(38400, true);
}

void MachineBench::SetHostRate(uint32_t baud, bool twoStopBits) {
  const uint64_t bitNs = 1'000'000'000ull / baud;
  line.SetByteTimes(bitNs * (twoStopBits ? 11 : 10), bitNs * 10);
  line.SetHostBaud(baud);
  machine.SetLineBaud(baud);
}

void MachineBench::RunUntil(uint64_t untilNs) {
  while (machine.Now() < untilNs) {
    uint64_t next = std::min(untilNs, machine.Now() + kStepNs);
    if (auto due = line.NextEcuDue()) next = std::min(next, std::max(*due, machine.Now()));
    machine.RunUntil(next);
    uint8_t byte;
    bool framingError = false;
    while (line.PopEcuByte(machine.Now(), byte, framingError)) machine.Receive(byte, framingError);
  }
  std::vector<uint8_t> out;
  const uint64_t now = machine.Now();
  line.TakeHostBytes(now, out);
  for (uint8_t b : out) toHost.emplace_back(now, b);
}

bool MachineSerialDevice::Open(const std::string&, uint32_t&) {
  open_ = true;
  return true;
}

void MachineSerialDevice::Close() {
  if (open_ && bench_->resetOnClose) {
    bench_->machine.Reset();
    bench_->line.Clear();
    bench_->toHost.clear();
  }
  open_ = false;
}

bool MachineSerialDevice::SetState(const DeviceControlBlock& dcb, uint32_t& error) {
  if (dcb.BaudRate == 0 || (maxRate != 0 && dcb.BaudRate > maxRate)) {
    error = EINVAL;
    return false;
  }
  state_ = dcb;
  bench_->SetHostRate(dcb.BaudRate, dcb.StopBits != 0);
  return true;
}

std::chrono::steady_clock::time_point MachineSerialDevice::Now() const {
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(bench_->machine.Now()));
}

void MachineSerialDevice::Pause(std::chrono::milliseconds duration) {
  bench_->RunUntil(bench_->machine.Now() + static_cast<uint64_t>(duration.count()) * 1'000'000);
}

// As a port under COMMTIMEOUTS: a read returns when `count` bytes are in, when the total
// time-out has passed, or when the interval time-out has passed after a byte.
bool MachineSerialDevice::Read(uint8_t* buffer, uint32_t count, uint32_t& done, uint32_t&) {
  MachineBench& b = *bench_;
  done = 0;
  if (count == 0) return true;
  const CommTimeouts& t = timeouts_;
  const bool returnAtOnce = t.ReadIntervalTimeout == 0xFFFFFFFFu && t.ReadTotalTimeoutMultiplier == 0 &&
                            t.ReadTotalTimeoutConstant == 0;
  const bool hasTotal = t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0;
  const bool hasInterval = t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != 0xFFFFFFFFu;
  const uint64_t start = b.machine.Now();
  const uint64_t total = start + (uint64_t{t.ReadTotalTimeoutMultiplier} * count + t.ReadTotalTimeoutConstant) * 1'000'000;
  uint64_t lastByte = start;
  for (;;) {
    while (done < count && !b.toHost.empty()) {
      lastByte = std::max(start, b.toHost.front().first);
      buffer[done++] = b.toHost.front().second;
      b.toHost.erase(b.toHost.begin());
    }
    if (done == count || returnAtOnce) break;
    uint64_t limit = UINT64_MAX;
    if (hasTotal) limit = total;
    if (hasInterval && done > 0) limit = std::min(limit, lastByte + uint64_t{t.ReadIntervalTimeout} * 1'000'000);
    if (limit == UINT64_MAX) limit = b.machine.Now() + 1000 * kStepNs;  // no time-out: at most a second
    if (b.machine.Now() >= limit) break;
    uint64_t next = std::min(limit, b.machine.Now() + kStepNs);
    if (auto due = b.line.NextHostDue()) next = std::min(next, std::max(*due, b.machine.Now() + 1));
    b.RunUntil(next);
  }
  return true;
}

bool MachineSerialDevice::Write(const uint8_t* data, uint32_t count, uint32_t& done, uint32_t&) {
  if (beforeWrite) beforeWrite(data, count, bench_->line);
  bench_->line.FromHost(data, count, bench_->machine.Now());
  done = count;
  return true;
}

bool MachineSerialDevice::Purge(uint32_t flags, uint32_t&) {
  if (flags & kPurgeRxClear) bench_->toHost.clear();
  return true;
}

bool MachineSerialDevice::ClearError(uint32_t& errors, ComStat& stat, uint32_t&) {
  errors = 0;
  stat = ComStat{};
  stat.cbInQue = static_cast<uint32_t>(bench_->toHost.size());
  return true;
}

}  // namespace ecu::test
