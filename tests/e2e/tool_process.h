// The command-line tool as a child process whose output a test reads line by line, and the
// Intel HEX records the tests write their images in.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim_process.h"

namespace ecu::test {

// The tool as a child process. Standard output and error go into one pipe that the test reads
// line by line, or, with `closedOutput`, into a pipe whose reader has already gone. `prefix`
// goes before the tool on its command line ("XDG_DATA_HOME=... ").
class ToolProcess {
 public:
  ToolProcess(const std::string& args, bool closedOutput, const std::string& prefix = "") {
    int fds[2];
    if (pipe(fds) != 0) return;
    if (closedOutput) close(fds[0]);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      dup2(fds[1], STDERR_FILENO);
      if (!closedOutput) close(fds[0]);
      close(fds[1]);
      const std::string command = "exec " + LanguageEnv() + prefix + ECUPROG_CLI + " " + args;
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (!closedOutput) out_ = fdopen(fds[0], "r");
  }
  ~ToolProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (out_) fclose(out_);
  }
  // Reads the output until a line holds `text`; false when the output ends first.
  bool WaitFor(const std::string& text) {
    char line[512];
    while (out_ && fgets(line, sizeof line, out_)) {
      output += line;
      if (std::string(line).find(text) != std::string::npos) return true;
    }
    return false;
  }
  void Signal(int sig) { kill(pid_, sig); }
  // Reads the rest of the output; the exit code, or 128 + the signal that ended the tool.
  int Wait() {
    WaitFor("\x01never\x01");
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return -1;
  }
  std::string output;

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

inline std::string IntelRecord(uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
  unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
  char head[16];
  std::snprintf(head, sizeof head, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address,
                type);
  std::string line = head;
  for (uint8_t b : data) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", b);
    line += hex;
    sum += b;
  }
  char tail[4];
  std::snprintf(tail, sizeof tail, "%02X\n", static_cast<uint8_t>(-sum) & 0xFFu);
  return line + tail;
}

}  // namespace ecu::test
