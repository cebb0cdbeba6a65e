// The probe's rate section: which line rates past the loader's hold on this board and adapter.
// The measuring program knows no rate change, so the boot program is loaded in its place (an ECU
// takes one program from its loader per start); each rate the ECU's clock gives is switched to
// and a few hundred bytes go both ways at it. Nothing is written to the flash or the EEPROM.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flash/rate_switch.h"
#include "job/job_request.h"
#include "link/status.h"

namespace ecu {

class AbortToken;
class Link;

// The reads of the exchange at each rate: requests of kRateProbeReadBytes each, up to
// kRateProbeBytes in all, compared with the same bytes read at the loader's rate.
constexpr uint32_t kRateProbeBytes = 256;
constexpr uint8_t kRateProbeReadBytes = 8;

struct RateProbeRow {
  uint32_t rate = 0;                   // the candidate
  std::optional<RateAttempt> attempt;  // none: the ECU's clock does not give it within 1 %
  uint32_t exchanges = 0;              // reads answered and equal to the reference
  uint32_t exchangesTried = 0;         // 0 when the switch did not hold
  uint32_t bytesSent = 0, bytesReceived = 0;  // on the wire at this rate, echo not counted
};

struct RateProbeResult {
  Status status = StatusOk;  // not Ok: the boot program could not be started or the line failed
  std::string osReason;
  OsFailure osFailure;
  EcuModel model = EcuModel::January;
  std::string device;
  uint32_t loaderRate = 0;
  bool served = false;       // the boot program serves the rate change
  double timer0Hz = 0;       // as the first switch measured it
  std::vector<RateProbeRow> rows;
  // The line stopped answering at `lostAt` (a rate that switched but did not carry the reads):
  // the rates after it were not tried.
  uint32_t lostAt = 0;
};

// Loads the boot program at the request's baud and tries every candidate rate, fastest first,
// each from the rate in use before it.
RateProbeResult RunRateProbe(Link& link, const JobRequest& request, JobReporter& reporter,
                             AbortToken& abort);

}  // namespace ecu
