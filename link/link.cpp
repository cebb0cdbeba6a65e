#include "link/link.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>

#include "link/abort.h"
#include "link/line_trace.h"
#include "link/os_error.h"

namespace ecu {
namespace {

constexpr uint32_t kReadInterval = 200;
constexpr uint32_t kWriteTotalMultiplier = 100;
// Waits of kLongWaitMs or more go in slices of at most kSliceMs, each followed by a look at the
// abort token, so that a stop is seen within a slice even while a reply is awaited for minutes.
constexpr uint32_t kLongWaitMs = 1000;
constexpr uint32_t kSliceMs = 250;
// Pending input is discarded under this time-out when a port is opened.
constexpr uint32_t kDiscardTimeoutMs = 10;

// The port's codes for the character format.
constexpr uint8_t kPortOneStopBit = 0;
constexpr uint8_t kPortTwoStopBits = 2;
uint8_t PortParity(Parity parity) {
  switch (parity) {
    case Parity::None: return 0;
    case Parity::Odd: return 1;
    case Parity::Mark: return 3;
  }
  return 0;
}

}  // namespace

Link::Link(SerialDeviceFactory factory) : factory_(std::move(factory)) {}

Link::~Link() { Close(); }

void Link::RecordOsFailure(uint32_t code) {
  if (code == 0) return;
  osFailure_.code = code;
  osFailure_.device = settings_.device;
  osFailure_.text = OsErrorText(code);
}

Status Link::Open(const std::string& device, uint32_t baudRate, Parity parity, StopBits stopBits,
                  uint8_t dataBits) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // No device at all: the port and the settings stay, the line counts as failed.
  if (device.empty()) {
    failed_ = true;
    return StatusPortError;
  }
  settings_ = LineSettings{device, baudRate, parity, stopBits, dataBits};
  osFailure_ = OsFailure{};
  const uint8_t portParity = PortParity(parity);
  const uint8_t portStopBits = stopBits == StopBits::Two ? kPortTwoStopBits : kPortOneStopBit;

  if (port_ && port_->PortName == device) {
    port_->Reconfigure(device, baudRate, dataBits, portParity, portStopBits);
  } else {
    port_.reset();
    timeoutApplied_ = false;
    port_.reset(new (std::nothrow) TSerialPort32(device, baudRate, dataBits, portParity,
                                                 portStopBits,
                                                 factory_ ? factory_() : MakeNativeSerialDevice()));
    if (!port_) {
      failed_ = true;
      return StatusPortError;
    }
  }
  if (port_->FailureCode != TSerialPort32::kUsable) {
    RecordOsFailure(port_->FailureError);
    port_.reset();
    failed_ = true;
    return StatusPortError;
  }
  failed_ = false;
  // Discard whatever came in before.
  ApplyTimeout(kDiscardTimeoutMs);
  uint32_t error = 0;
  (void)port_->PurgeRxClear(error);
  return StatusOk;
}

Status Link::SetRate(uint32_t baudRate) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!Usable()) return StatusPortError;
  uint32_t error = 0;
  if (!port_->SetBaudRate(baudRate, error)) {
    RecordOsFailure(error);
    return StatusPortError;
  }
  settings_.baudRate = baudRate;
  return StatusOk;
}

Status Link::Reopen() {
  const LineSettings s = settings_;
  return Open(s.device, s.baudRate, s.parity, s.stopBits, s.dataBits);
}

void Link::Close() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  port_.reset();
  timeoutApplied_ = false;
}

bool Link::IsOpen() const { return port_ != nullptr; }

bool Link::Usable() const { return port_ != nullptr && !failed_; }

void Link::MarkFailed(uint32_t osError) {
  failed_ = true;
  RecordOsFailure(osError);
}

void Link::ApplyTimeout(uint32_t timeoutMs, uint32_t readMultiplier) {
  if (!port_ || (timeoutApplied_ && appliedTimeout_ == timeoutMs &&
                 appliedMultiplier_ == readMultiplier)) {
    return;
  }
  uint32_t error = 0;
  if (port_->SetTimeouts(kReadInterval, readMultiplier, timeoutMs, kWriteTotalMultiplier,
                         timeoutMs, error)) {
    appliedTimeout_ = timeoutMs;
    appliedMultiplier_ = readMultiplier;
    timeoutApplied_ = true;
  }
}

Status Link::Write(const uint8_t* data, uint32_t count, uint32_t timeoutMs) {
  if (!Usable()) return StatusPortError;
  ApplyTimeout(timeoutMs);
  uint32_t written = 0;
  uint32_t error = 0;
  const bool ok = port_->Write(data, count, written, error);
  if (written > 0 && trace_) trace_->OnBytes(LineDirection::Sent, data, written);
  if (!ok || written < count) {
    RecordOsFailure(error);
    return StatusWriteFailed;
  }
  return StatusOk;
}

uint32_t Link::ReadOnce(uint8_t* buffer, uint32_t count, bool* failed) {
  uint32_t got = 0;
  uint32_t error = 0;
  // The port's call is false for a short read too: only a system error or a port that is no
  // longer usable counts as failed.
  (void)port_->Read(buffer, count, got, error);
  if (failed) *failed = error != 0 || port_->FailureCode != TSerialPort32::kUsable;
  if (got > 0 && trace_) trace_->OnBytes(LineDirection::Received, buffer, got);
  RecordOsFailure(error);
  return got;
}

uint32_t Link::Read(uint8_t* buffer, uint32_t count, uint32_t timeoutMs, bool& aborted) {
  aborted = false;
  if (!Usable()) return 0;
  if (timeoutMs < kLongWaitMs) {
    ApplyTimeout(timeoutMs);
    return ReadOnce(buffer, count);
  }
  // A long wait: slices of at most kSliceMs without the per-byte allowance, the last one cut to
  // what is left, so that together they keep the caller's bound on the port's clock.
  const auto deadline = Now() + std::chrono::milliseconds(timeoutMs);
  uint32_t gathered = 0;
  while (gathered < count) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Now()).count();
    if (left <= 0) break;
    ApplyTimeout(static_cast<uint32_t>(std::min<long long>(left, kSliceMs)), 0);
    bool failed = false;
    gathered += ReadOnce(buffer + gathered, count - gathered, &failed);
    if (TakeAbortRequest()) {
      aborted = true;
      break;
    }
    // A port that fails returns at once: its reads are not repeated until the deadline.
    if (failed) break;
  }
  return gathered;
}

bool Link::SetDtr() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return port_ && port_->SetDtr();
}

bool Link::ClearDtr() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return port_ && port_->ClearDtr();
}

bool Link::DiscardInput() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!port_) return false;
  uint32_t error = 0;
  if (port_->PurgeRxClear(error)) return true;
  RecordOsFailure(error);
  return false;
}

uint32_t Link::DrainUntilQuiet(uint32_t quietMs, uint32_t limitMs) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!Usable()) return 0;
  const auto end = Now() + std::chrono::milliseconds(limitMs);
  uint32_t dropped = 0;
  // One byte per read: a read of more would wait for all of them when nothing comes.
  ApplyTimeout(quietMs);
  uint8_t byte = 0;
  while (ReadOnce(&byte, 1) == 1) {
    ++dropped;
    if (Now() >= end) break;
  }
  return dropped;
}

std::chrono::steady_clock::time_point Link::Now() const {
  return port_ ? port_->Now() : std::chrono::steady_clock::now();
}

void Link::Pause(uint32_t ms) {
  if (port_) {
    port_->Pause(std::chrono::milliseconds(ms));
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

bool Link::TakeAbortRequest() { return abort_ != nullptr && abort_->Take(); }

}  // namespace ecu
