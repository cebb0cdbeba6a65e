#include "flash/rate_switch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>

#include "flash/flash_protocol.h"
#include "link/link.h"

namespace ecu {

const std::vector<uint32_t>& RateCandidates() {
  static const std::vector<uint32_t> rates = {250000, 187500, 166667, 125000, 93750, 62500};
  return rates;
}

std::optional<RateReply> RateReplyOf(const uint8_t* b, size_t size) {
  if (size != 7 || b[0] != CmdLineRate || b[1] > 3) return std::nullopt;
  RateReply r;
  r.status = static_cast<RateStatus>(b[1]);
  r.count = static_cast<uint16_t>(b[2] | (b[3] << 8));
  r.divisor = b[4];
  r.reload = static_cast<uint16_t>(b[5] | ((b[6] & 3) << 8));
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
constexpr uint32_t kConfirmWaitMs = 150;    // the query's reply (the confirmation's at the new rate)
// After a switch that did not hold, how often the query is asked at a rate before the boot
// program is taken not to answer there: a reply can come late on a busy host or adapter.
constexpr int kFallbackQueries = 3;
constexpr uint32_t kWindowMarginMs = 30;
constexpr double kOldRateTolerance = 0.03;  // the measurement against the rate that works now
constexpr uint32_t kTickCounts = 4607;
constexpr uint32_t kByteTimeoutTicks = 10;
constexpr uint32_t kWindowTries = 4;

// One character's time on the line as the port sends it now, in nanoseconds (the time of a
// million characters in microseconds, so that the fraction is kept).
double HostByteNs(const Link& link) {
  const LineSettings& s = link.Settings();
  const uint32_t bits = 1u + s.dataBits + (s.parity != Parity::None ? 1u : 0u) +
                        (s.stopBits == StopBits::Two ? 2u : 1u);
  return static_cast<double>(LineTime(1'000'000, s.baudRate, bits).count()) / 1000.0;
}

// 0xB5 [n, 18 timing bytes]  ->  0xB5 status, count lo, hi, n set, S0RELL, S0RELH  (CRC)
// The reply, or nothing when none fit to act on came within `replyMs`. Input left from an
// earlier try is thrown away first.
std::optional<RateReply> RateCommand(TFlashPro& flash, const uint8_t* body, uint8_t size,
                                     const uint8_t* timing, size_t timingSize, uint32_t replyMs) {
  (void)flash.GetLink().DiscardInput();
  if (flash.SendRequest(body, size, replyMs, timing, timingSize) != StatusOk) return std::nullopt;
  TFlashPro::Reply reply;
  if (flash.ReadReply(CmdLineRate, ReplyLengths::Is(7), ReplyCheck::Crc, replyMs, reply) != StatusOk) {
    return std::nullopt;
  }
  return RateReplyOf(reply.body, reply.size);
}

// "F", 0x57, 0xB5, n, checksum, then the timing bytes at once.
std::optional<RateReply> RequestRate(TFlashPro& flash, uint8_t divisor) {
  const uint8_t body[] = {CmdLineRate, divisor};
  uint8_t timing[kRateTimingBytes];
  std::fill(std::begin(timing), std::end(timing), uint8_t{0x55});
  return RateCommand(flash, body, sizeof body, timing, sizeof timing, kReplyWaitMs);
}

// Whether the boot program answers the query ("F", 0x56, 0xB5, checksum) at the port's rate
// now with `reload`.
bool HoldsAt(TFlashPro& flash, uint16_t reload) {
  const uint8_t body[] = {CmdLineRate};
  const auto r = RateCommand(flash, body, sizeof body, nullptr, 0, kConfirmWaitMs);
  return r && r->status == RateStatus::Held && r->reload == reload;
}

// Whether the boot program answers at `rate` (the port set to it) with `reload` in use.
bool AnswersAt(TFlashPro& flash, uint32_t rate, uint16_t reload) {
  Link& link = flash.GetLink();
  if (link.Settings().baudRate != rate && link.SetRate(rate) != StatusOk) return false;
  for (int i = 0; i < kFallbackQueries; ++i) {
    if (HoldsAt(flash, reload)) return true;
  }
  return false;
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

Status SwitchLineRate(TFlashPro& flash, uint32_t wanted, bool programming, RateOutcome& outcome) {
  const TFlashPro::Exchange exchange(flash);
  Link& link = flash.GetLink();
  outcome = RateOutcome{};
  const uint32_t oldRate = link.Settings().baudRate;
  outcome.rateInUse = oldRate;
  const auto measured = RequestRate(flash, 0);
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
    const auto reply = RequestRate(flash, n);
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
      if (!AnswersAt(flash, oldRate, oldReload)) return StatusTimeout;
      continue;
    }
    attempt.actual = static_cast<uint32_t>(std::lround(GeneratorRate(Timer0Hz(reply->count, HostByteNs(link)), n)));
    const uint16_t newReload = static_cast<uint16_t>(1024u - n);
    if (link.SetRate(attempt.actual) != StatusOk) {
      attempt.result = RateResult::PortRefused;
      outcome.tried.push_back(attempt);
      waitOutWindow();
      if (!AnswersAt(flash, oldRate, oldReload)) return StatusTimeout;
      continue;
    }
    // One confirmation: a read that waits for a lost reply can outlast the boot program's
    // window, so a second one might come too late; a reply lost while the new rate holds is
    // found below.
    if (HoldsAt(flash, newReload)) {
      attempt.result = RateResult::Held;
      outcome.tried.push_back(attempt);
      outcome.rateInUse = attempt.actual;
      return StatusOk;
    }
    attempt.result = RateResult::NotConfirmed;
    outcome.tried.push_back(attempt);
    if (link.SetRate(oldRate) != StatusOk) return StatusPortError;
    waitOutWindow();
    if (AnswersAt(flash, oldRate, oldReload)) continue;
    // The confirmation's replies lost while the new rate holds.
    if (AnswersAt(flash, attempt.actual, newReload)) {
      outcome.tried.back().result = RateResult::Held;
      outcome.rateInUse = attempt.actual;
      return StatusOk;
    }
    if (AnswersAt(flash, oldRate, oldReload)) continue;
    return StatusTimeout;
  }
  return StatusOk;
}

}  // namespace ecu
