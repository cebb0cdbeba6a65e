#pragma once

namespace ecu::cli {

// The whole command-line tool: 0 success, 1 a failed job, 2 a usage error.
int RunCli(int argc, char** argv);

}  // namespace ecu::cli
