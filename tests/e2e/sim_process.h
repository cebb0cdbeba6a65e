// Helpers of the command-line process tests: ecusim as a process of its own, and the
// environment that fixes the tool's language.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace ecu::test {

// ecusim as its own process; its first output line is the serial line's path. Stopped with
// SIGTERM, it writes its --flash-out and --eeprom-out files.
class SimProcess {
 public:
  explicit SimProcess(const std::string& args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      const std::string command = std::string("exec ") + ECUSIM + " " + args;
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
    char line[512] = {};
    if (out_ && fgets(line, sizeof line, out_)) {
      link_ = line;
      while (!link_.empty() && (link_.back() == '\n' || link_.back() == '\r')) link_.pop_back();
    }
  }
  ~SimProcess() { Stop(); }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Ends ecusim; its exit code (-1 when it did not exit by itself).
  int Stop() {
    int status = -1;
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (out_) {
      fclose(out_);
      out_ = nullptr;
    }
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& Link() const { return link_; }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  std::string link_;
};

// A shell prefix that runs a command with the locale that `lang` names for LANG and no
// LC_ALL or LC_MESSAGES: the tool speaks English under "C".
inline std::string LanguageEnv(const std::string& lang = "C") {
  return "env -u LC_ALL -u LC_MESSAGES LANG=" + lang + " ";
}

}  // namespace ecu::test
