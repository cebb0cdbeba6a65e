#include "flash/rate_switch.h"

#include <cmath>

#include "flash/fast_commands.h"

namespace ecu {

const std::vector<uint32_t>& RateCandidates() {
  static const std::vector<uint32_t> rates = {250000, 187500, 125000, 93750, 62500};
  return rates;
}

namespace {

std::vector<uint8_t> Request(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> frame = {0x46, static_cast<uint8_t>(0x55 + body.size())};
  frame.insert(frame.end(), body.begin(), body.end());
  uint8_t sum = 0;
  for (uint8_t b : frame) sum = static_cast<uint8_t>(sum + b);
  frame.push_back(static_cast<uint8_t>(0 - sum));
  return frame;
}

}  // namespace

std::vector<uint8_t> RateRequest(uint8_t divisor) {
  std::vector<uint8_t> bytes = Request({CmdLineRate, divisor});
  bytes.insert(bytes.end(), kRateTimingBytes, 0x55);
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
