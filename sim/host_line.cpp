#include "sim/host_line.h"

#include <algorithm>

namespace sim {

HostLine::HostLine(const LineOptions& options)
    : options_(options), rng_(options.noiseSeed), faultRng_(options.noiseSeed ^ 0x5EED5EEDu) {}

void HostLine::LineFault(uint8_t& byte, bool& framingError, std::optional<uint8_t>& extra) {
  framingError = false;
  extra.reset();
  if (options_.dropoutRate <= 0.0 && options_.splitRate <= 0.0) return;
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  const double roll = chance(faultRng_);
  if (roll < options_.dropoutRate) {
    byte = 0x00;
    framingError = true;
    ++dropouts_;
  } else if (roll < options_.dropoutRate + options_.splitRate) {
    const uint32_t r = faultRng_();
    byte ^= static_cast<uint8_t>(1u << (r % 8));
    extra = static_cast<uint8_t>(r >> 8);
    ++splits_;
  }
}

void HostLine::SetByteTimes(uint64_t hostByteNs, uint64_t ecuByteNs) {
  hostByteNs_ = hostByteNs;
  ecuByteNs_ = ecuByteNs;
}

bool HostLine::Disturb(uint8_t& byte) {
  if (options_.noiseRate <= 0.0) return true;
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  if (chance(rng_) >= options_.noiseRate) return true;
  const uint32_t r = rng_();
  if (r & 1u) {
    ++dropped_;
    return false;
  }
  byte ^= static_cast<uint8_t>(1u << ((r >> 1) % 8));
  ++corrupted_;
  return true;
}

void HostLine::ToHost(uint8_t byte, uint64_t dueNs) {
  if (BeyondAdapter()) byte = 0x00;
  if (!Disturb(byte)) return;
  bool framingError = false;
  std::optional<uint8_t> extra;
  LineFault(byte, framingError, extra);
  if (options_.latencyMs > 0) {
    const uint64_t period = static_cast<uint64_t>(options_.latencyMs) * 1'000'000;
    dueNs = (dueNs + period - 1) / period * period;
  }
  toHost_.emplace(dueNs, byte);  // equal due times keep their order
  if (extra) toHost_.emplace(dueNs, *extra);
}

void HostLine::FromHost(const uint8_t* data, size_t size, uint64_t nowNs) {
  for (size_t i = 0; i < size; ++i) {
    const uint64_t start = std::max(nowNs, hostWireFreeNs_);
    const uint64_t end = start + hostByteNs_;
    hostWireFreeNs_ = end;
    if (options_.echo) ToHost(data[i], options_.pace ? end : nowNs);
    uint8_t b = data[i];
    if (loseToEcu || !Disturb(b)) continue;
    bool framingError = false;
    std::optional<uint8_t> extra;
    LineFault(b, framingError, extra);
    if (BeyondAdapter()) {
      b ^= 0x5A;
      framingError = true;
    }
    toEcu_.push_back({end, b, framingError});
    if (extra) toEcu_.push_back({end + hostByteNs_ / 2, *extra, false});
  }
}

void HostLine::FromEcu(uint8_t byte, uint64_t nowNs) {
  if (loseFromEcu) return;
  ToHost(byte, options_.pace ? nowNs + ecuByteNs_ : nowNs);
}

std::optional<uint64_t> HostLine::NextEcuDue() const {
  if (toEcu_.empty()) return std::nullopt;
  return toEcu_.front().dueNs;
}

bool HostLine::PopEcuByte(uint64_t nowNs, uint8_t& byte) {
  bool framingError = false;
  return PopEcuByte(nowNs, byte, framingError);
}

bool HostLine::PopEcuByte(uint64_t nowNs, uint8_t& byte, bool& framingError) {
  if (toEcu_.empty() || toEcu_.front().dueNs > nowNs) return false;
  byte = toEcu_.front().byte;
  framingError = toEcu_.front().framingError;
  toEcu_.pop_front();
  return true;
}

std::optional<uint64_t> HostLine::NextHostDue() const {
  if (toHost_.empty()) return std::nullopt;
  return toHost_.begin()->first;
}

void HostLine::TakeHostBytes(uint64_t nowNs, std::vector<uint8_t>& out) {
  while (!toHost_.empty() && toHost_.begin()->first <= nowNs) {
    out.push_back(toHost_.begin()->second);
    toHost_.erase(toHost_.begin());
  }
}

void HostLine::Clear() {
  toEcu_.clear();
  toHost_.clear();
  hostWireFreeNs_ = 0;
}

}  // namespace sim
