#include "support/virtual_line.h"

#include <algorithm>

namespace ecu::test {

VirtualLine::Time VirtualLine::Arrive(Time at, const uint8_t* bytes, size_t count) {
  Time t = at;
  for (size_t i = 0; i < count; ++i, t += ByteTime()) {
    if (rx.empty() || rx.back().first <= t) {
      rx.emplace_back(t, bytes[i]);
      continue;
    }
    const auto after = std::upper_bound(rx.begin(), rx.end(), t,
                                        [](Time a, const auto& entry) { return a < entry.first; });
    rx.emplace(after, t, bytes[i]);
  }
  return t;
}

bool VirtualSerialDevice::SetState(const DeviceControlBlock& dcb, uint32_t&) {
  state_ = dcb;
  line_->baud = dcb.BaudRate ? dcb.BaudRate : line_->baud;
  return true;
}

// As a port under COMMTIMEOUTS (ReadRule); the clock moves to the moment the read returns.
bool VirtualSerialDevice::Read(uint8_t* buffer, uint32_t count, uint32_t& done, uint32_t&) {
  VirtualLine& line = *line_;
  ++line.reads;
  done = 0;
  if (count == 0) return true;
  const VirtualLine::Time start = line.now;
  const ReadRule rule(timeouts_, count, start);
  VirtualLine::Time lastByte = start;
  while (done < count) {
    if (!line.rx.empty() && line.rx.front().first <= line.now) {
      lastByte = std::max(start, line.rx.front().first);
      buffer[done++] = line.rx.front().second;
      line.rx.pop_front();
      continue;
    }
    if (rule.ReturnsAtOnce()) break;
    const std::optional<VirtualLine::Time> limit = rule.Limit(done, lastByte);
    if (!line.rx.empty() && (!limit || line.rx.front().first < *limit)) {
      line.now = line.rx.front().first;
      continue;
    }
    // Nothing more comes before the time-out (a read without one would wait for ever: it
    // returns at once instead, with what it has).
    if (limit) line.now = std::max(line.now, *limit);
    break;
  }
  if (line.afterRead) line.afterRead(line);
  return true;
}

// The bytes leave one after another once the line is free; each reaches the far end (and comes
// back as echo) when its last bit is out. The call itself returns at once, as a driver's does.
bool VirtualSerialDevice::Write(const uint8_t* data, uint32_t count, uint32_t& done, uint32_t&) {
  VirtualLine& line = *line_;
  ++line.writes;
  line.tx.insert(line.tx.end(), data, data + count);
  VirtualLine::Time t = std::max(line.now, line.wireFree);
  for (uint32_t i = 0; i < count; ++i) {
    t += line.ByteTime();
    if (line.echo) line.Arrive(t, &data[i], 1);
    if (line.onByte) line.onByte(line, data[i], t);
  }
  line.wireFree = t;
  if (line.onWrite) line.onWrite(line, data, count, t);
  done = count;
  return true;
}

bool VirtualSerialDevice::Purge(uint32_t flags, uint32_t&) {
  VirtualLine& line = *line_;
  if (flags & kPurgeRxClear) {
    while (!line.rx.empty() && line.rx.front().first <= line.now) line.rx.pop_front();
  }
  return true;
}

bool VirtualSerialDevice::ClearError(uint32_t& errors, ComStat& stat, uint32_t&) {
  errors = 0;
  stat = ComStat{};
  for (const auto& [at, byte] : line_->rx) stat.cbInQue += at <= line_->now ? 1u : 0u;
  return true;
}

}  // namespace ecu::test
