#include "c509/probe_report.h"

#include <fmt/core.h>

#include <cstring>

namespace ecu {

const char kProbeSignature[17] = "ecuprog-probe-v1";

std::optional<std::vector<uint8_t>> ProbeReplyBody(const std::vector<uint8_t>& frame, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<std::vector<uint8_t>> {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  if (frame.size() < 3) return fail(fmt::format("reply of {} byte(s) is too short for a frame", frame.size()));
  if (frame[0] != 0x50) return fail(fmt::format("reply starts with 0x{:02X}, not 0x50", frame[0]));
  if (frame[1] < 0x55 || frame.size() != static_cast<size_t>(frame[1] - 0x55) + 3u) {
    return fail(fmt::format("length byte 0x{:02X} does not fit a reply of {} bytes", frame[1], frame.size()));
  }
  uint8_t sum = 0;
  for (uint8_t b : frame) sum = static_cast<uint8_t>(sum + b);
  if (sum != 0) return fail(fmt::format("checksum wrong (frame sum 0x{:02X})", sum));
  return std::vector<uint8_t>(frame.begin() + 2, frame.end() - 1);
}

}  // namespace ecu
