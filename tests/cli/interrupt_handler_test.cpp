// Ctrl+C in the command-line tool: the first posts the job's stop and says so, the second says
// in one line what the flash may hold and ends the program at once. Run in a child process, so
// that the second Ctrl+C can end it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "cli/console_platform.h"
#include "link/abort.h"
#include "text/catalogue.h"

namespace ecu::cli {
namespace {

struct ChildRun {
  int status = 0;
  std::string err;
};

// Runs `body` in a child whose standard error is captured.
template <typename Body>
ChildRun RunInChild(Body body) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    dup2(pipeFds[1], STDERR_FILENO);
    body();
    _exit(0);
  }
  close(pipeFds[1]);
  ChildRun run;
  char buffer[256];
  ssize_t n = 0;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) run.err.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  waitpid(pid, &run.status, 0);
  return run;
}

TEST(InterruptHandler, FirstCtrlCStopsTheJobSecondEndsTheProgramWithItsLine) {
  const ChildRun run = RunInChild([] {
    static AbortToken token;
    const Catalogue text(Language::English);
    SetAbortText("stopping\n", text.Text(Msg::EndedWritingFlash));
    InstallInterruptHandler(token);
    raise(SIGINT);
    if (token.Posts() != 1 || !InterruptReceived()) _exit(3);  // the first posts the stop
    raise(SIGINT);                                           // a job still stopping
    _exit(4);                                                // not reached
  });
  ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
  EXPECT_EQ(WEXITSTATUS(run.status), 128 + SIGINT) << run.err;
  EXPECT_EQ(run.err,
            "stopping\nEnded at once: the flash may be erased or partly programmed; program it "
            "again before driving.\n");
}

TEST(InterruptHandler, AfterTheJobTheDefaultComesBack) {
  const ChildRun run = RunInChild([] {
    static AbortToken token;
    SetAbortText("stopping\n", "second\n");
    InstallInterruptHandler(token);
    RemoveInterruptHandler();
    raise(SIGINT);
    _exit(4);
  });
  ASSERT_TRUE(WIFSIGNALED(run.status));
  EXPECT_EQ(WTERMSIG(run.status), SIGINT);
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace ecu::cli
