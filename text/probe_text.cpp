#include <fmt/format.h>

#include <cstring>
#include <string>
#include <vector>

#include "text/catalogue.h"

namespace ecu {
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

std::vector<std::string> Catalogue::ProbeReportLines(const ProbeResult& result) const {
  const ProbeReplies& r = result.replies;
  std::vector<std::string> lines;
  const EcuModelInfo& model = ModelInfo(result.model);
  lines.push_back(
      Format(Msg::ProbeHeading, model.displayName, model.cliName, result.device, r.hostBaud));
  std::optional<uint8_t> prsc;
  std::optional<double> oscillatorHz;

  if (Has(r.state, probe::kState, 16)) {
    const auto& s = *r.state;
    const uint8_t pcon = s[1], scon = s[2], adcon0 = s[7];
    const unsigned s0rel = ((s[8] & 3u) << 8) | s[9];
    prsc = s[10];
    lines.push_back(Format(Msg::ProbeLoaderLeft, pcon, pcon >> 7, scon, scon >> 6, s[3], s[4],
                           s[5], s[6]));
    lines.push_back(Format(Msg::ProbeBaudSource,
                           Text((adcon0 & 0x80) ? Msg::ProbeBaudGenerator : Msg::ProbeBaudTimer1),
                           adcon0, s0rel, s[10], s[11], s[12], s[13], s[14], s[15]));
  } else {
    lines.push_back(Text(Msg::ProbeStateNone));
  }

  if (Has(r.timing, probe::kTiming, 5)) {
    const auto& t = *r.timing;
    const uint32_t counts =
        (static_cast<uint32_t>(t[3]) << 16) | (static_cast<uint32_t>(t[2]) << 8) | t[1];
    const unsigned bytes = t[4];
    if (bytes == 0 || r.hostBaud == 0) {
      lines.push_back(Format(Msg::ProbeTimerNoBytes, counts));
    } else {
      const double perByte = static_cast<double>(counts) / bytes;
      const double timerHz = perByte * r.hostBaud / r.hostBitsPerByte;
      std::string line =
          Format(Msg::ProbeTimer, perByte, r.hostBaud, r.hostBitsPerByte, bytes, timerHz);
      if (bytes != probe::kTimingBytes - 1) line += Text(Msg::ProbeFewerBytes);
      lines.push_back(line);
      if (prsc) {
        oscillatorHz = timerHz * Timer0Divider(*prsc);
        lines.push_back(Format(Msg::ProbeOscillator, *oscillatorHz / 1e6, Timer0Divider(*prsc),
                               probe::kTickCounts, probe::kTickCounts / timerHz * 1e3));
        const auto& s = *r.state;
        if (s[7] & 0x80) {
          // Baud-rate generator: 2^SMOD * oscillator / (64 * (1024 - S0REL)), halved with PRSC
          // bit 6 clear.
          const unsigned s0rel = ((s[8] & 3u) << 8) | s[9];
          const double baud = ((s[1] & 0x80) ? 2.0 : 1.0) * *oscillatorHz /
                              (64.0 * (1024 - s0rel)) / ((*prsc & 0x40) ? 1.0 : 2.0);
          lines.push_back(
              Format(Msg::ProbeSerialRate, baud, (baud / r.hostBaud - 1) * 100, r.hostBaud));
        }
      }
    }
  } else {
    lines.push_back(Text(Msg::ProbeTimerNone));
  }

  if (Has(r.xdata, probe::kXdata, 17)) {
    const auto& x = *r.xdata;
    const bool codeRam = std::memcmp(x.data() + 1, kProbeSignature, 16) == 0;
    lines.push_back(Format(Msg::ProbeXdata, Hex(x, 1, 16),
                           Text(codeRam ? Msg::ProbeCodeRamVisible : Msg::ProbeNotCodeRam)));
  } else {
    lines.push_back(Text(Msg::ProbeXdataNone));
  }

  if (Has(r.flash, probe::kFlash, 5)) {
    const auto& f = *r.flash;
    const bool same = f[3] == f[1] && f[4] == f[2];
    lines.push_back(Format(Msg::ProbeFlash, f[3], f[4], same ? Text(Msg::ProbeFlashSame) : "",
                           f[1], f[2]));
  } else {
    lines.push_back(Text(Msg::ProbeFlashNone));
  }

  if (Has(r.eeprom, probe::kEeprom, 3)) {
    const auto& e = *r.eeprom;
    lines.push_back(Format(Msg::ProbeEeprom,
                           Text(e[1] ? Msg::ProbeAcknowledges : Msg::ProbeNoAcknowledge),
                           Text(e[2] ? Msg::ProbeAcknowledges : Msg::ProbeNoAcknowledge)));
  } else {
    lines.push_back(Text(Msg::ProbeEepromNone));
  }

  lines.push_back(Format(Has(r.aliveAfterIdle, probe::kAlive, 4) ? Msg::ProbeIdleAlive
                                                                 : Msg::ProbeIdleSilent,
                         r.idleSeconds));
  if (Has(r.watchdogStart, probe::kWatchdog, 2)) {
    lines.push_back(Format(Has(r.aliveAfterWatchdog, probe::kAlive, 4) ? Msg::ProbeWatchdogAlive
                                                                       : Msg::ProbeWatchdogSilent,
                           r.idleSeconds));
  } else {
    lines.push_back(Text(Msg::ProbeWatchdogNone));
  }
  return lines;
}

}  // namespace ecu
