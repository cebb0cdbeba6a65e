#include <string>
#include <vector>

#include "job/ecu_models.h"
#include "text/catalogue.h"

namespace ecu {

std::vector<std::string> Catalogue::RateLines(const RateOutcome& outcome) const {
  if (outcome.timer0Hz <= 0) return {Format(Msg::RateNotMeasured, outcome.rateInUse)};
  if (outcome.tried.empty()) return {Format(Msg::RateNoneFaster, outcome.rateInUse)};
  std::string tried;
  for (const RateAttempt& a : outcome.tried) {
    if (!tried.empty()) tried += ", ";
    switch (a.result) {
      case RateResult::Held: tried += Format(Msg::RateTriedHeld, a.actual); break;
      case RateResult::PortRefused: tried += Format(Msg::RateTriedPortRefused, a.actual); break;
      case RateResult::NoSwitch: tried += Format(Msg::RateTriedNoSwitch, a.rate); break;
      case RateResult::NotConfirmed: tried += Format(Msg::RateTriedNotConfirmed, a.actual); break;
    }
  }
  return {Format(Msg::RateInUse, outcome.rateInUse, tried)};
}

std::vector<std::string> Catalogue::RateProbeLines(const RateProbeResult& result) const {
  const EcuModelInfo& model = ModelInfo(result.model);
  std::vector<std::string> lines = {
      Format(Msg::ProbeHeading, model.displayName, model.cliName, result.device, result.loaderRate)};
  if (!result.served) {
    lines.push_back(Text(Msg::ProbeRatesNotServed));
    return lines;
  }
  if (result.timer0Hz <= 0) {
    lines.push_back(Text(Msg::ProbeRatesNotMeasured));
    return lines;
  }
  // Timer 0 counts the oscillator divided by 12 (the loader leaves PRSC at its reset value).
  lines.push_back(Format(Msg::ProbeRatesClock, result.timer0Hz, result.timer0Hz * 12 / 1e6,
                         kRateProbeBytes / kRateProbeReadBytes, kRateProbeReadBytes));
  for (const RateProbeRow& row : result.rows) {
    if (!row.attempt) {
      lines.push_back(Format(Msg::ProbeRateNotGiven, row.rate));
      continue;
    }
    const RateAttempt& a = *row.attempt;
    switch (a.result) {
      case RateResult::Held:
        lines.push_back(row.exchanges == row.exchangesTried
                            ? Format(Msg::ProbeRateHeld, a.rate, a.actual, row.exchanges,
                                     row.bytesSent, row.bytesReceived)
                            : Format(Msg::ProbeRateBroke, a.rate, a.actual, row.exchanges,
                                     row.exchangesTried));
        break;
      case RateResult::PortRefused: lines.push_back(Format(Msg::ProbeRateRefused, a.rate, a.actual)); break;
      case RateResult::NoSwitch: lines.push_back(Format(Msg::ProbeRateNoSwitch, a.rate)); break;
      case RateResult::NotConfirmed:
        lines.push_back(Format(Msg::ProbeRateNotConfirmed, a.rate, a.actual));
        break;
    }
  }
  if (result.lostAt != 0) lines.push_back(Format(Msg::ProbeRatesLost, result.lostAt));
  return lines;
}

}  // namespace ecu
