// What the command line adds around a job: the question before the flash test, the journal
// line after every job, and the advice after a refusal or a maintenance job.
#pragma once

#include <string>

#include "job/job_request.h"

namespace ecu::cli {

// The flash test erases the ECU's program: asked on a terminal, else only with --yes. False
// (the reason printed) when the test is not to run.
bool ConfirmFlashTest(bool yes);

// Appends the job's line to the journal in the data folder; a journal that cannot be written
// is a warning on standard error. `savedFile` is the file the user named (a read saved in a
// text format is converted after the job: `converted`).
void RecordInJournal(const JobRequest& request, const JobResult& result,
                     const std::string& savedFile, bool converted);

// After a failure: how to go on from a file refused for its coverage or its faults, or from a
// checksum address that holds a byte.
void PrintRefusalAdvice(const JobResult& result);

// After a successful flash test or checksum write: what the flash holds now.
void PrintMaintenanceOutcome(JobKind kind, const JobResult& result);

}  // namespace ecu::cli
