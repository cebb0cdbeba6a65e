// The lines "ecuprog info" prints for what the Identify job found.
#pragma once

#include <string>
#include <vector>

#include "job/job_request.h"

namespace ecu::cli {

std::vector<std::string> IdentityLines(const EcuIdentity& identity);

}  // namespace ecu::cli
