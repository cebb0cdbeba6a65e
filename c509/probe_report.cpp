#include "c509/probe_report.h"

#include <fmt/core.h>

#include <cstring>

namespace ecu {

const char kProbeSignature[17] = "ecuprog-probe-v1";

namespace {

std::string Hex(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
  std::string s;
  for (size_t i = from; i < from + count && i < bytes.size(); ++i) {
    if (!s.empty()) s += ' ';
    s += fmt::format("{:02X}", bytes[i]);
  }
  return s;
}

bool Has(const std::optional<std::vector<uint8_t>>& body, uint8_t command, size_t size) {
  return body && body->size() == size && (*body)[0] == command;
}

// Timer-0 input clock divider of PRSC's T0P field: oscillator/6, /12 (reset value), /24, /48.
unsigned Timer0Divider(uint8_t prsc) { return 6u << (prsc & 3); }

}  // namespace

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

std::vector<std::string> ProbeReportLines(const ProbeReplies& r) {
  std::vector<std::string> lines;
  std::optional<uint8_t> prsc;
  std::optional<double> oscillatorHz;

  if (Has(r.state, probe::kState, 16)) {
    const auto& s = *r.state;
    const uint8_t pcon = s[1], scon = s[2], adcon0 = s[7];
    const unsigned s0rel = ((s[8] & 3u) << 8) | s[9];
    prsc = s[10];
    lines.push_back(fmt::format(
        "Loader left: PCON 0x{:02X} (SMOD {}), SCON 0x{:02X} (mode {}), TMOD 0x{:02X}, TCON 0x{:02X}, TH1 0x{:02X}, "
        "TL1 0x{:02X}",
        pcon, pcon >> 7, scon, scon >> 6, s[3], s[4], s[5], s[6]));
    lines.push_back(fmt::format(
        "Baud rate source: {}; ADCON0 0x{:02X}, S0REL 0x{:03X}, PRSC 0x{:02X}, IEN0 0x{:02X}, IEN1 0x{:02X}, "
        "IP0 0x{:02X}, WDTREL 0x{:02X}, SFR 0xB1 0x{:02X}",
        (adcon0 & 0x80) ? "baud-rate generator (BD 1)" : "timer 1 (BD 0)", adcon0, s0rel, s[10], s[11], s[12],
        s[13], s[14], s[15]));
  } else {
    lines.push_back("Loader state: no valid reply");
  }

  if (Has(r.timing, probe::kTiming, 5)) {
    const auto& t = *r.timing;
    const uint32_t counts = (static_cast<uint32_t>(t[3]) << 16) | (static_cast<uint32_t>(t[2]) << 8) | t[1];
    const unsigned bytes = t[4];
    if (bytes == 0 || r.hostBaud == 0) {
      lines.push_back(fmt::format("Timer 0: no bytes timed ({} counts)", counts));
    } else {
      const double perByte = static_cast<double>(counts) / bytes;
      const double timerHz = perByte * r.hostBaud / r.hostBitsPerByte;
      std::string line = fmt::format("Timer 0: {:.1f} counts per byte at {} baud ({} bits a byte, {} bytes timed): "
                                     "timer 0 counts at {:.0f} Hz",
                                     perByte, r.hostBaud, r.hostBitsPerByte, bytes, timerHz);
      if (bytes != probe::kTimingBytes - 1) line += "; fewer bytes than sent arrived";
      lines.push_back(line);
      if (prsc) {
        oscillatorHz = timerHz * Timer0Divider(*prsc);
        lines.push_back(fmt::format("Oscillator: {:.2f} MHz (timer 0 at oscillator/{}); a boot-program tick of {} "
                                    "counts lasts {:.2f} ms",
                                    *oscillatorHz / 1e6, Timer0Divider(*prsc), probe::kTickCounts,
                                    probe::kTickCounts / timerHz * 1e3));
        const auto& s = *r.state;
        if (s[7] & 0x80) {
          // Baud-rate generator: 2^SMOD * oscillator / (64 * (1024 - S0REL)), halved with PRSC bit 6 clear.
          const unsigned s0rel = ((s[8] & 3u) << 8) | s[9];
          const double baud = ((s[1] & 0x80) ? 2.0 : 1.0) * *oscillatorHz / (64.0 * (1024 - s0rel)) /
                              ((*prsc & 0x40) ? 1.0 : 2.0);
          lines.push_back(fmt::format("Serial rate from the loader's settings: {:.0f} baud ({:+.1f} % from {} baud)",
                                      baud, (baud / r.hostBaud - 1) * 100, r.hostBaud));
        }
      }
    }
  } else {
    lines.push_back("Timer 0: no valid reply");
  }

  if (Has(r.xdata, probe::kXdata, 17)) {
    const auto& x = *r.xdata;
    const bool codeRam = std::memcmp(x.data() + 1, kProbeSignature, 16) == 0;
    lines.push_back(fmt::format("Data reads at 0xF400-0xF40F: {} ({})", Hex(x, 1, 16),
                                codeRam ? "the code RAM is visible in data space" : "not the code RAM"));
  } else {
    lines.push_back("Data reads at 0xF400-0xF40F: no valid reply");
  }

  if (Has(r.flash, probe::kFlash, 5)) {
    const auto& f = *r.flash;
    const bool same = f[3] == f[1] && f[4] == f[2];
    lines.push_back(fmt::format("Flash: manufacturer 0x{:02X}, device 0x{:02X}{} (data 0x{:02X} 0x{:02X})", f[3], f[4],
                                same ? ", the same as the data: no identification seen" : "", f[1], f[2]));
  } else {
    lines.push_back("Flash: no valid reply");
  }

  if (Has(r.eeprom, probe::kEeprom, 3)) {
    const auto& e = *r.eeprom;
    lines.push_back(fmt::format("EEPROM: {} with data on P1.5 and clock on P3.3 (Январь-5), {} with data on P3.3 "
                                "and clock on P1.7 (Микас-7)",
                                e[1] ? "acknowledges" : "no acknowledge", e[2] ? "acknowledges" : "no acknowledge"));
  } else {
    lines.push_back("EEPROM: no valid reply");
  }

  lines.push_back(Has(r.aliveAfterIdle, probe::kAlive, 4)
                      ? fmt::format("After {} s idle: still running", r.idleSeconds)
                      : fmt::format("After {} s idle: no answer (the chip was reset or stopped)", r.idleSeconds));
  if (Has(r.watchdogStart, probe::kWatchdog, 2)) {
    lines.push_back(Has(r.aliveAfterWatchdog, probe::kAlive, 4)
                        ? fmt::format("After writing 0x40 to SFR 0xB8 (as the boot programs start) and {} s: still "
                                      "running",
                                      r.idleSeconds)
                        : fmt::format("After writing 0x40 to SFR 0xB8 (as the boot programs start) and {} s: no "
                                      "answer (watchdog reset)",
                                      r.idleSeconds));
  } else {
    lines.push_back("Writing 0x40 to SFR 0xB8: no valid reply");
  }
  return lines;
}

}  // namespace ecu
