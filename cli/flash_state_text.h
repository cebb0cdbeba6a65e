// What the command-line tool tells the operator about the flash after a job that writes it
// ended without success (stopped with Ctrl+C or failed).
#pragma once

#include <string>

#include "job/job_request.h"

namespace ecu::cli {

// One line that says what the flash holds and whether the ECU can be driven.
std::string FlashStateText(FlashState state);

}  // namespace ecu::cli
