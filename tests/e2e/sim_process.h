// Helpers of the command-line process tests: ecusim as a process of its own, and the
// environment that fixes the tool's language.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/ecusim_process.h"

namespace ecu::test {

// ecusim as its own process, its arguments as a shell splits them.
class SimProcess : public EcusimProcess {
 public:
  explicit SimProcess(const std::string& args) : EcusimProcess(ShellCommand(ECUSIM, args)) {}
};

// Runs a shell command; what it wrote on its standard output, and its exit code (-1 when it did
// not exit by itself).
struct ShellResult {
  int exitCode = -1;
  std::string output;
};
inline ShellResult RunShell(const std::string& command) {
  ShellResult r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, p)) r.output += buffer;
  const int status = pclose(p);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A shell prefix that runs a command with the locale that `lang` names for LANG and no
// LC_ALL or LC_MESSAGES: the tool speaks English under "C". The tool's data folder (the backups
// of a write) is one of the tests', not the user's.
inline std::string LanguageEnv(const std::string& lang = "C") {
  return "env -u LC_ALL -u LC_MESSAGES LANG=" + lang + " XDG_DATA_HOME='" +
         (std::filesystem::temp_directory_path() / "ecuprog-e2e-data").string() + "' ";
}

}  // namespace ecu::test
