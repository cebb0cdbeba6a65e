#include "flash/rate_switch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

#include "flash/fast_commands.h"
#include "link/link.h"

namespace ecu {

const std::vector<uint32_t>& RateCandidates() {
  static const std::vector<uint32_t> rates = {250000, 187500, 166667, 125000, 93750, 62500};
  return rates;
}

namespace {

std::vector<uint8_t> Request(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> frame;
  frame.reserve(body.size() + 3 + kRateTimingBytes);
  frame.push_back(0x46);
  frame.push_back(static_cast<uint8_t>(0x55 + body.size()));
  for (uint8_t b : body) frame.push_back(b);
  uint8_t sum = 0;
  for (uint8_t b : frame) sum = static_cast<uint8_t>(sum + b);
  frame.push_back(static_cast<uint8_t>(0 - sum));
  return frame;
}

}  // namespace

std::vector<uint8_t> RateRequest(uint8_t divisor) {
  std::vector<uint8_t> bytes = Request({CmdLineRate, divisor});
  bytes.resize(bytes.size() + kRateTimingBytes, 0x55);
  return bytes;
}

std::vector<uint8_t> RateConfirmRequest() { return Request({CmdLineRate}); }

std::optional<RateReply> ParseRateReply(const uint8_t* f, size_t size) {
  if (size != kRateReplyFrame || f[0] != 0x50 || f[1] != 0x55 + 7 || f[2] != CmdLineRate) return std::nullopt;
  const uint16_t crc = Crc16Ccitt(f, kRateReplyFrame - 2);
  if (f[9] != static_cast<uint8_t>(crc) || f[10] != static_cast<uint8_t>(crc >> 8)) return std::nullopt;
  if (f[3] > 3) return std::nullopt;
  RateReply r;
  r.status = static_cast<RateStatus>(f[3]);
  r.count = static_cast<uint16_t>(f[4] | (f[5] << 8));
  r.divisor = f[6];
  r.reload = static_cast<uint16_t>(f[7] | ((f[8] & 3) << 8));
  return r;
}

double Timer0Hz(uint16_t count, double hostByteNs) {
  if (hostByteNs <= 0) return 0;
  return count / (kRateTimedBytes * hostByteNs * 1e-9);
}

double GeneratorRate(double timer0Hz, uint32_t divisor) {
  return divisor == 0 ? 0 : 3.0 * timer0Hz / (8.0 * divisor);
}

std::optional<uint8_t> DivisorFor(double timer0Hz, uint32_t rate) {
  if (timer0Hz <= 0 || rate == 0) return std::nullopt;
  const long n = std::lround(3.0 * timer0Hz / (8.0 * rate));
  if (n < 1 || n > 255) return std::nullopt;
  const double actual = GeneratorRate(timer0Hz, static_cast<uint32_t>(n));
  if (std::fabs(actual / rate - 1.0) > kRateTolerance) return std::nullopt;
  return static_cast<uint8_t>(n);
}

}  // namespace ecu

// ---- The host's side ----

namespace ecu {

namespace {

constexpr uint32_t kReplyWaitMs = 150;      // the reply after the request's last byte
constexpr uint32_t kConfirmWaitMs = 60;     // the confirmation's reply at the new rate
constexpr uint32_t kWindowMarginMs = 30;
constexpr double kOldRateTolerance = 0.03;  // the measurement against the rate that works now
constexpr uint32_t kTickCounts = 4607;
constexpr uint32_t kByteTimeoutTicks = 10;
constexpr uint32_t kWindowTries = 4;

double HostByteNs(const Link& link) {
  const LineSettings& s = link.Settings();
  const uint32_t bits = 1u + s.dataBits + (s.parity != Parity::None ? 1u : 0u) +
                        (s.stopBits == StopBits::Two ? 2u : 1u);
  return bits * 1e9 / std::max<uint32_t>(s.baudRate, 1);
}

// Sends `bytes` and gathers what comes back (the echo, then the reply) until the echo and a
// reply frame are in or `waitMs` has passed after the bytes' wire time; the reply, checked.
std::optional<RateReply> Exchange(Link& link, const std::vector<uint8_t>& bytes, uint32_t waitMs) {
  const uint32_t baud = std::max<uint32_t>(link.Settings().baudRate, 1);
  const uint32_t wireMs = LineTimeMs(bytes.size(), baud, kBitsPerChar) + 1;
  link.DiscardInput();
  if (link.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), wireMs + waitMs) != StatusOk) return std::nullopt;
  const size_t want = (link.echo ? bytes.size() : 0) + kRateReplyFrame;
  std::vector<uint8_t> in(want);
  size_t got = 0;
  const auto deadline = link.Now() + std::chrono::milliseconds(wireMs + waitMs);
  while (got < want) {
    const auto now = link.Now();
    if (now >= deadline) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    bool aborted = false;
    got += link.Read(in.data() + got, static_cast<uint32_t>(want - got),
                     static_cast<uint32_t>(std::max<long long>(left, 1)), aborted);
    if (aborted) return std::nullopt;
  }
  if (got < kRateReplyFrame) return std::nullopt;
  return ParseRateReply(in.data() + got - kRateReplyFrame, kRateReplyFrame);
}

// Whether the boot program answers the query at the port's rate now with `reload`.
bool HoldsAt(Link& link, uint16_t reload) {
  const auto r = Exchange(link, RateConfirmRequest(), kConfirmWaitMs);
  return r && r->status == RateStatus::Held && r->reload == reload;
}

}  // namespace

std::vector<uint32_t> RatesToTry(double timer0Hz, uint32_t wanted, uint32_t most) {
  std::vector<uint32_t> rates;
  const std::vector<uint32_t> asked = wanted != 0 ? std::vector<uint32_t>{wanted} : RateCandidates();
  for (uint32_t rate : asked) {
    if (wanted == 0 && most != 0 && rate > most) continue;
    if (DivisorFor(timer0Hz, rate)) rates.push_back(rate);
  }
  return rates;
}

uint32_t PipelinedWriteRateLimit(double timer0Hz) {
  // Timer 0 counts every second machine cycle; a byte is 11 bits as the host sends it.
  return static_cast<uint32_t>(2.0 * timer0Hz * 11.0 / kPipelineCyclesPerByte);
}

uint32_t RateWindowMs(double timer0Hz) {
  if (timer0Hz <= 0) return 0;
  return static_cast<uint32_t>(std::ceil(kWindowTries * kByteTimeoutTicks * kTickCounts * 1000.0 / timer0Hz));
}

Status SwitchLineRate(Link& link, uint32_t wanted, bool programming, RateOutcome& outcome) {
  std::lock_guard<std::recursive_mutex> lock(link.Lock());
  outcome = RateOutcome{};
  const uint32_t oldRate = link.Settings().baudRate;
  outcome.rateInUse = oldRate;
  const auto measured = Exchange(link, RateRequest(0), kReplyWaitMs);
  if (!measured || measured->status != RateStatus::Measured) return StatusOk;
  const double t0 = Timer0Hz(measured->count, HostByteNs(link));
  const double ecuRate = GeneratorRate(t0, 1024u - measured->reload);
  // A measurement that does not fit the rate both sides speak now (bytes that came with gaps)
  // is not acted on.
  if (std::fabs(ecuRate / oldRate - 1.0) > kOldRateTolerance) return StatusOk;
  outcome.timer0Hz = t0;
  outcome.ecuRate = static_cast<uint32_t>(std::lround(ecuRate));
  const uint16_t oldReload = measured->reload;

  for (uint32_t rate : RatesToTry(t0, wanted, programming ? PipelinedWriteRateLimit(t0) : 0)) {
    RateAttempt attempt;
    attempt.rate = rate;
    const uint8_t n = *DivisorFor(t0, rate);
    const auto reply = Exchange(link, RateRequest(n), kReplyWaitMs);
    const auto replyEnd = link.Now();
    const uint32_t windowMs = RateWindowMs(t0) + kWindowMarginMs;
    auto waitOutWindow = [&] {
      const auto end = replyEnd + std::chrono::milliseconds(windowMs);
      const auto now = link.Now();
      if (now < end) {
        link.Pause(static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()) + 1);
      }
    };
    if (!reply || reply->status != RateStatus::Switching || reply->divisor != n) {
      // The request or its reply lost: the boot program may be waiting at the new rate.
      attempt.result = RateResult::NoSwitch;
      outcome.tried.push_back(attempt);
      waitOutWindow();
      if (!HoldsAt(link, oldReload)) return StatusTimeout;
      continue;
    }
    attempt.actual = static_cast<uint32_t>(std::lround(GeneratorRate(Timer0Hz(reply->count, HostByteNs(link)), n)));
    const uint16_t newReload = static_cast<uint16_t>(1024u - n);
    if (link.SetRate(attempt.actual) != StatusOk) {
      attempt.result = RateResult::PortRefused;
      outcome.tried.push_back(attempt);
      waitOutWindow();
      if (!HoldsAt(link, oldReload)) return StatusTimeout;
      continue;
    }
    // One confirmation: a read that waits for a lost reply can outlast the boot program's
    // window, so a second one might come too late; a reply lost while the new rate holds is
    // found below.
    if (HoldsAt(link, newReload)) {
      attempt.result = RateResult::Held;
      outcome.tried.push_back(attempt);
      outcome.rateInUse = attempt.actual;
      return StatusOk;
    }
    attempt.result = RateResult::NotConfirmed;
    outcome.tried.push_back(attempt);
    if (link.SetRate(oldRate) != StatusOk) return StatusPortError;
    waitOutWindow();
    if (HoldsAt(link, oldReload)) continue;
    // Both confirmations' replies lost while the new rate holds.
    if (link.SetRate(attempt.actual) == StatusOk && HoldsAt(link, newReload)) {
      outcome.tried.back().result = RateResult::Held;
      outcome.rateInUse = attempt.actual;
      return StatusOk;
    }
    (void)link.SetRate(oldRate);
    return StatusTimeout;
  }
  return StatusOk;
}

}  // namespace ecu
