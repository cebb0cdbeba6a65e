// The lines "ecuprog ports" prints: each port with what the system tells of it.
#pragma once

#include <string>
#include <vector>

#include "link/port_list.h"

namespace ecu::cli {

std::vector<std::string> PortLines(const std::vector<PortDetails>& ports);

}  // namespace ecu::cli
