// ecusim (the virtual ECU as a program) as a child process of a test, the bench or the soak. Its
// first output line is the serial line's path; stopped with SIGTERM, it writes its --flash-out
// and --eeprom-out files and exits.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace ecu::test {

class EcusimProcess {
 public:
  // Runs argv[0] with the arguments that follow, without a shell. Its error output goes to the
  // end of `errorLog` when one is named ("/dev/null" included), else where the caller's goes.
  explicit EcusimProcess(const std::vector<std::string>& argv, const std::string& errorLog = {}) {
    if (argv.empty()) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      if (!errorLog.empty()) {
        const int err = open(errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (err >= 0) dup2(err, STDERR_FILENO);
      }
      close(fds[0]);
      close(fds[1]);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      return;
    }
    out_ = fdopen(fds[0], "r");
    char line[512] = {};
    if (out_ && std::fgets(line, sizeof line, out_)) {
      link_ = line;
      while (!link_.empty() && (link_.back() == '\n' || link_.back() == '\r')) link_.pop_back();
    }
  }

  // `program` and `args` as a shell would split them (quotes included).
  static std::vector<std::string> ShellCommand(const std::string& program, const std::string& args) {
    return {"/bin/sh", "-c", "exec " + program + " " + args};
  }

  ~EcusimProcess() { Stop(); }
  EcusimProcess(const EcusimProcess&) = delete;
  EcusimProcess& operator=(const EcusimProcess&) = delete;

  // The first output line: the path of the serial line (empty when ecusim exited without one).
  const std::string& Link() const { return link_; }
  bool Running() const { return pid_ > 0; }

  void Signal(int signal) {
    if (pid_ > 0) kill(pid_, signal);
  }

  // Waits for the exit: the exit code, or -1 when it did not exit by itself (or was not
  // started). `maxRssKib`, when given, gets its peak memory.
  int Wait(long* maxRssKib = nullptr) {
    int status = -1;
    if (pid_ > 0) {
      rusage usage{};
      if (wait4(pid_, &status, 0, &usage) != pid_) status = -1;
      if (maxRssKib) *maxRssKib = usage.ru_maxrss;
      pid_ = -1;
    }
    if (out_) {
      std::fclose(out_);
      out_ = nullptr;
    }
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // SIGTERM, then Wait.
  int Stop(long* maxRssKib = nullptr) {
    Signal(SIGTERM);
    return Wait(maxRssKib);
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  std::string link_;
};

}  // namespace ecu::test
