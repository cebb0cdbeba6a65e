// The probe job: loads the measuring program (firmware/probe.asm) through the C509's loader on
// the request's line, runs its measurements and turns the replies into report lines. It writes
// nothing to the flash or the EEPROM: it is the first thing to run on an ECU not met before.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "c509/probe_report.h"
#include "job/job_request.h"
#include "link/status.h"

namespace ecu {

class AbortToken;
class Link;

struct ProbeResult {
  Status status = StatusOk;
  std::string osReason;             // the operating system's reason when the line failed
  OsFailure osFailure;              // the same as facts
  ProbeReplies replies;             // what came back, each reply checked
  std::vector<std::string> lines;   // the report: a heading, then one line per finding
};

// The idle time before each "still alive?" question: several watchdog periods at any clock.
constexpr uint32_t kProbeIdleSeconds = 5;

// Runs the probe for the request's model, line and speed. The report is made whenever the
// program could be started, whatever it then answered; the status is not Ok only when the line
// or the loader failed (then the report is empty) or the run was aborted.
ProbeResult RunProbeJob(Link& link, const JobRequest& request, JobReporter& reporter, AbortToken& abort,
                        uint32_t idleSeconds = kProbeIdleSeconds);

}  // namespace ecu
