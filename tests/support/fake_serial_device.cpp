#include "support/fake_serial_device.h"

#include <cerrno>

namespace ecu::test {

bool FakeSerialDevice::Open(const std::string& name, uint32_t& error) {
  std::lock_guard<std::mutex> lock(line_->mutex);
  Log("open " + name);
  if (line_->failOpen) {
    error = ENOENT;
    return false;
  }
  ++line_->opens;
  open_ = true;
  return true;
}

void FakeSerialDevice::Close() {
  std::lock_guard<std::mutex> lock(line_->mutex);
  if (!open_) return;
  Log("close");
  ++line_->closes;
  open_ = false;
}

bool FakeSerialDevice::GetState(DeviceControlBlock& dcb, uint32_t& error) {
  std::lock_guard<std::mutex> lock(line_->mutex);
  Log("getstate");
  if (line_->failGetState) {
    error = EIO;
    return false;
  }
  dcb = line_->state;
  return true;
}

bool FakeSerialDevice::SetState(const DeviceControlBlock& dcb, uint32_t& error) {
  std::lock_guard<std::mutex> lock(line_->mutex);
  Log("setstate");
  if (line_->failSetState) {
    error = EINVAL;
    return false;
  }
  line_->state = dcb;
  line_->dtr = dcb.fDtrControl != 0;
  line_->rts = dcb.fRtsControl != 0;
  return true;
}

bool FakeSerialDevice::SetTimeouts(const CommTimeouts& t, uint32_t&) {
  std::lock_guard<std::mutex> lock(line_->mutex);
  Log("timeouts " + std::to_string(t.ReadIntervalTimeout) + " " +
      std::to_string(t.ReadTotalTimeoutMultiplier) + " " +
      std::to_string(t.ReadTotalTimeoutConstant) + " " +
      std::to_string(t.WriteTotalTimeoutMultiplier) + " " +
      std::to_string(t.WriteTotalTimeoutConstant));
  line_->timeouts = t;
  return true;
}

bool FakeSerialDevice::GetTimeouts(CommTimeouts& t, uint32_t&) {
  std::lock_guard<std::mutex> lock(line_->mutex);
  t = line_->timeouts;
  return true;
}

bool FakeSerialDevice::Read(uint8_t* buffer, uint32_t count, uint32_t& done, uint32_t&) {
  std::lock_guard<std::mutex> lock(line_->mutex);
  Log("read " + std::to_string(count));
  done = 0;
  while (done < count && !line_->rx.empty()) {
    buffer[done++] = line_->rx.front();
    line_->rx.pop_front();
  }
  return true;
}

bool FakeSerialDevice::Write(const uint8_t* data, uint32_t count, uint32_t& done, uint32_t&) {
  std::function<void(FakeLine&, const uint8_t*, size_t)> onWrite;
  {
    std::lock_guard<std::mutex> lock(line_->mutex);
    Log("write " + std::to_string(count));
    line_->tx.insert(line_->tx.end(), data, data + count);
    if (line_->echo) line_->rx.insert(line_->rx.end(), data, data + count);
    onWrite = line_->onWrite;
  }
  if (onWrite) {
    std::lock_guard<std::mutex> lock(line_->mutex);
    onWrite(*line_, data, count);
  }
  done = count;
  return true;
}

bool FakeSerialDevice::Purge(uint32_t flags, uint32_t& error) {
  std::lock_guard<std::mutex> lock(line_->mutex);
  Log("purge " + std::to_string(flags));
  if (line_->failPurge) {
    error = EIO;
    return false;
  }
  if (flags & kPurgeRxClear) line_->rx.clear();
  return true;
}

bool FakeSerialDevice::ClearError(uint32_t& errors, ComStat& stat, uint32_t&) {
  std::lock_guard<std::mutex> lock(line_->mutex);
  errors = 0;
  stat = ComStat{};
  stat.cbInQue = static_cast<uint32_t>(line_->rx.size());
  return true;
}

bool FakeSerialDevice::WaitEvent(uint32_t& mask, uint32_t&) {
  mask = kEvRxChar;
  return true;
}

bool FakeSerialDevice::EscapeFunction(uint32_t function) {
  std::lock_guard<std::mutex> lock(line_->mutex);
  Log("escape " + std::to_string(function));
  switch (function) {
    case kSetDtr: line_->dtr = true; break;
    case kClrDtr: line_->dtr = false; break;
    case kSetRts: line_->rts = true; break;
    case kClrRts: line_->rts = false; break;
    default: return false;
  }
  return true;
}

bool FakeSerialDevice::GetModemStatus(uint32_t& status) {
  std::lock_guard<std::mutex> lock(line_->mutex);
  status = line_->modemStatus;
  return true;
}

bool FakeSerialDevice::SetBreak(bool) { return true; }

}  // namespace ecu::test
