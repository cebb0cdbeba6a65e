#ifndef _WIN32

#include <signal.h>
#include <unistd.h>

#include "cli/console_platform.h"

namespace ecu::cli {
namespace {

// The job the handler aborts, and whether it writes the flash.
AbortTarget* g_abortTarget = nullptr;
volatile sig_atomic_t g_writesFlash = 0;

void OnInterrupt(int) {
  if (g_abortTarget) g_abortTarget->Post();
  if (g_writesFlash) {
    (void)!write(STDERR_FILENO, kAbortWritingText, sizeof kAbortWritingText - 1);
  } else {
    (void)!write(STDERR_FILENO, kAbortText, sizeof kAbortText - 1);
  }
}

}  // namespace

void PrepareConsole() {}

bool StderrIsInteractive() { return isatty(STDERR_FILENO) != 0; }

void InstallInterruptHandler(AbortTarget& target, bool writesFlash) {
  g_abortTarget = &target;
  g_writesFlash = writesFlash ? 1 : 0;
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;  // a second Ctrl+C ends the program at once
  sigaction(SIGINT, &sa, nullptr);
}

void RemoveInterruptHandler() { signal(SIGINT, SIG_DFL); }

}  // namespace ecu::cli

#endif  // _WIN32
