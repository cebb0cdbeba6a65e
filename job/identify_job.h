// The Identify job: starts the boot program and asks it what the ECU carries (flash chip, boot
// program version) and reads the first byte of the serial EEPROM. It writes nothing.
#pragma once

#include "job/job.h"

namespace ecu {

struct BootIdentity;

// The time the EEPROM read may take: one byte, far below a write cycle.
constexpr uint32_t kEepromProbeTimeoutMs = 200;

// The identity found from a boot program's answer: the chip from the table of known chips,
// else the codes alone (size from the boot program's bank count, 0 when it knows none).
EcuIdentity IdentityFromBoot(const BootIdentity& boot);

// Fills result.identity once the boot program runs. A boot program that does not identify
// itself leaves bootVersion 0 and the chip unknown; the job then still reads the EEPROM and
// fails only when that read fails too (the line is gone).
void RunIdentify(TC509Pro& loader, TFlashPro& flash, const JobRequest& request,
                 JobReporter& reporter, JobResult& result);

}  // namespace ecu
