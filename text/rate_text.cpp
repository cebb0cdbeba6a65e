#include <string>
#include <vector>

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

}  // namespace ecu
