// "ecuprog probe": loads the measuring program into the ECU, prints its report and saves it.
#pragma once

#include <cstdint>
#include <string>

#include "job/ecu_models.h"

namespace CLI {
class App;
}

namespace ecu::cli {

class ProbeCommand {
 public:
  // Adds the "probe" subcommand and its options to `app`; `quiet` is set by its -q.
  ProbeCommand(CLI::App& app, bool& quiet);
  // After parsing: whether "probe" was chosen.
  bool Chosen() const;
  // Runs it: 0 with the report printed and saved, 1 when the line or the loader failed, 2 for a
  // usage error (among them an output file that exists already).
  int Run();

 private:
  CLI::App* sub_ = nullptr;
  bool& quiet_;
  std::string port_;
  std::string ecu_;
  std::string baud_ = std::to_string(LineRates().front());
  std::string output_;
  std::string trace_;
  bool rates_ = false;  // the rate section in place of the measuring program
};

}  // namespace ecu::cli
