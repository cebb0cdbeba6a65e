// The command-line tool as a user runs it: a separate process against the ecusim program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct Result {
  int exitCode = -1;
  std::string output;  // stdout and stderr together
};

Result RunTool(const std::string& args) {
  Result r;
  const std::string command = std::string(ECUPROG_CLI) + " " + args + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, p)) r.output += buffer;
  const int status = pclose(p);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// ecusim as its own process; its first output line is the serial line's path.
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
    FILE* out = fdopen(fds[0], "r");
    char line[512] = {};
    if (out && fgets(line, sizeof line, out)) {
      link_ = line;
      while (!link_.empty() && (link_.back() == '\n' || link_.back() == '\r')) link_.pop_back();
    }
    out_ = out;
  }
  ~SimProcess() { Stop(); }
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (out_) {
      fclose(out_);
      out_ = nullptr;
    }
  }
  const std::string& Link() const { return link_; }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  std::string link_;
};

std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() /
          ("ecuprog-cli-" + std::to_string(getpid()) + "-" + name))
      .string();
}

TEST(CliUsage, BadArgumentsExitWithTwoAndSayWhy) {
  struct Case {
    const char* args;
    const char* says;
  };
  const Case cases[] = {
      {"", "subcommand"},
      {"read --port COM1 --ecu january --baud 9600 x.bin", "baud"},
      {"read --port COM1 --ecu saturn x.bin", "ecu"},
      {"write --port COM1 x.bin", "--ecu"},
      {"write-checksum --port COM1 --addr 0x10000", "--addr"},
      {"write-checksum --port COM1 --addr zz", "--addr"},
      {"flash-test --port /nonexistent/tty --ecu mikas", "Микас-7"},
  };
  for (const Case& c : cases) {
    const Result r = RunTool(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
    EXPECT_EQ(r.output.find("Error 0x"), std::string::npos) << c.args;  // nothing was sent
  }
}

TEST(CliFailure, MissingFileIsReportedWithItsStatusBeforeThePortIsOpened) {
  const Result r = RunTool("write --port /nonexistent/tty --ecu january /nonexistent/fw.bin");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("Error 0x100"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("StatusFileOpenError"), std::string::npos) << r.output;
}

TEST(CliFailure, PortThatCannotBeOpenedGivesError06) {
  const Result r = RunTool("read --port /nonexistent/tty --ecu january " + TempPath("r.bin"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("Error 0x06"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Ошибка связи с контроллером."), std::string::npos) << r.output;
}

// The operating system's own reason comes with the status, named after the device.
TEST(CliFailure, PortFailureShowsTheSystemsReason) {
  const std::string regular = TempPath("not-a-port");
  std::ofstream(regular) << "plain file";
  struct Case {
    std::string port;
    std::string reason;
  };
  for (const Case& c : {Case{"/nonexistent/tty", "/nonexistent/tty: No such file or directory"},
                        Case{"/dev/null", "/dev/null: Inappropriate ioctl for device"},
                        Case{regular, regular + ": Inappropriate ioctl for device"}}) {
    SCOPED_TRACE(c.port);
    const Result r = RunTool("read --port " + c.port + " --ecu january " + TempPath("r.bin"));
    EXPECT_EQ(r.exitCode, 1);
    const size_t title = r.output.find("Error 0x06");
    const size_t reason = r.output.find(c.reason);
    ASSERT_NE(title, std::string::npos) << r.output;
    ASSERT_NE(reason, std::string::npos) << r.output;
    EXPECT_LT(title, reason);
  }
  std::filesystem::remove(regular);
}

TEST(CliJob, ReadsTheVirtualEcuAndTracesTheLine) {
  const std::string chip = TempPath("chip.bin");
  {
    std::ofstream f(chip, std::ios::binary);
    for (int i = 0; i < 0x10000; ++i) f.put(static_cast<char>(i * 7 + (i >> 8)));
  }
  SimProcess sim("--ecu mikas --flash-in " + chip);
  ASSERT_FALSE(sim.Link().empty());
  const std::string out = TempPath("read.bin");
  const std::string trace = TempPath("trace.txt");
  const Result r = RunTool("read --port " + sim.Link() + " --ecu mikas --baud 19200 --trace " + trace +
                       " " + out);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("Операция успешно завершена."), std::string::npos) << r.output;
  std::ifstream a(chip, std::ios::binary), b(out, std::ios::binary);
  const std::string wanted((std::istreambuf_iterator<char>(a)), {});
  const std::string got((std::istreambuf_iterator<char>(b)), {});
  EXPECT_EQ(got, wanted);
  std::ifstream t(trace);
  std::string first;
  std::getline(t, first);
  EXPECT_NE(first.find("TX 00"), std::string::npos) << first;  // the synchronisation byte
  std::filesystem::remove(chip);
  std::filesystem::remove(out);
  std::filesystem::remove(trace);
}

}  // namespace
