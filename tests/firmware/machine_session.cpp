#include "tests/firmware/machine_session.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/core.h>
#include <fmt/format.h>

#include "c509/bootstrap_images.h"
#include "tests/firmware/boot_session.h"

namespace ecu::test {

namespace {

constexpr uint64_t kByteNs = 10ull * 1'000'000'000ull / 38400;  // 8N1 at 38400 baud
constexpr uint64_t kLoaderAnswerNs = 50'000'000;

}  // namespace

MachineSession::MachineSession(const sim::EcuOptions& options)
    : model_(options.model), machine_(options, &log_), byteNs_(kByteNs) {
  machine_.SetLineBaud(38400);
  machine_.transmit = [this](uint8_t byte, uint64_t) { sent_.push_back(byte); };
}

void MachineSession::SetHostRate(uint32_t baud, uint32_t bitsPerByte) {
  machine_.SetLineBaud(baud);
  byteNs_ = bitsPerByte * 1'000'000'000ull / baud;
}

void MachineSession::RunFor(uint64_t ns) {
  const uint64_t until = machine_.Now() + ns;
  if (!beforeStep || machine_.InLoader()) {
    machine_.RunUntil(until);
    return;
  }
  while (machine_.Now() < until) {
    beforeStep(machine_);
    machine_.RunUntil(machine_.Now() + 1);  // one instruction
  }
}

void MachineSession::Deliver(const Bytes& bytes, std::optional<size_t> framingErrorAt) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    RunFor(byteNs_);
    machine_.Receive(bytes[i], framingErrorAt == i);
  }
}

MachineSession::Bytes MachineSession::Idle(uint64_t ns) {
  sent_.clear();
  RunFor(ns);
  return sent_;
}

void MachineSession::Boot() {
  const bool january = model_ == sim::EcuModel::January;
  Boot(january ? JanuaryBootstrap : MikasBootstrap, january ? JanuaryBootstrapLength : MikasBootstrapLength);
}

void MachineSession::Boot(const uint8_t* image, size_t length) {
  for (const LoaderFrame& frame : LoaderFrames(image, length)) {
    sent_.clear();
    Deliver(frame.bytes);
    RunFor(kLoaderAnswerNs);
    if (sent_ != Bytes{0x55}) throw std::runtime_error(fmt::format("loader: no 0x55 for the {}", frame.what));
  }
  if (machine_.InLoader()) throw std::runtime_error("the boot program did not start");
  sent_.clear();
  RunFor(kBootStartNs);
}

std::optional<MachineSession::Bytes> MachineSession::Command(const Bytes& body, uint64_t limitNs) {
  sent_.clear();
  Deliver(RequestFrame(body));
  const uint64_t start = machine_.Now();
  constexpr uint64_t kSliceNs = 1'000'000;
  while (machine_.Now() - start < limitNs) {
    RunFor(kSliceNs);
    if (sent_.size() >= 2 && sent_.size() >= static_cast<size_t>(sent_[1] - 0x55) + 3u) break;
  }
  if (sent_.empty()) return std::nullopt;
  lastReplyNs_ = machine_.Now() - start;
  if (sent_[0] != 0x50 || sent_.size() < 2 || sent_[1] < 0x56) {
    throw std::runtime_error(fmt::format("reply starts {:02X}", fmt::join(sent_, " ")));
  }
  const size_t m = static_cast<size_t>(sent_[1] - 0x55);
  if (sent_.size() != m + 3) throw std::runtime_error("incomplete or overlong reply");
  uint8_t sum = 0;
  for (uint8_t b : sent_) sum = static_cast<uint8_t>(sum + b);
  if (sum != 0) throw std::runtime_error("reply checksum");
  return Bytes(sent_.begin() + 2, sent_.end() - 1);
}

}  // namespace ecu::test
