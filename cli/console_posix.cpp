#ifndef _WIN32

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "cli/console_platform.h"

namespace ecu::cli {
namespace {

const char* g_abortText = kAbortText;
size_t g_abortTextSize = sizeof kAbortText - 1;
const char* g_secondText = "";
size_t g_secondTextSize = 0;

// The token of the job the handler aborts, and whether Ctrl+C came.
AbortToken* g_abortToken = nullptr;
volatile sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) {
  if (g_interrupted) {
    // The second Ctrl+C: one line of what the flash may hold, then the end.
    (void)!write(STDERR_FILENO, g_secondText, g_secondTextSize);
    _exit(128 + SIGINT);
  }
  g_interrupted = 1;
  if (g_abortToken) g_abortToken->Post();
  (void)!write(STDERR_FILENO, g_abortText, g_abortTextSize);
}

}  // namespace

void SetAbortText(const char* text, const char* secondText) {
  g_abortText = text;
  g_abortTextSize = std::strlen(text);
  g_secondText = secondText;
  g_secondTextSize = std::strlen(secondText);
}

void PrepareConsole() { signal(SIGPIPE, SIG_IGN); }

bool StderrIsInteractive() { return isatty(STDERR_FILENO) != 0; }

int StderrColumns() {
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void InstallInterruptHandler(AbortToken& token) {
  g_abortToken = &token;
  g_interrupted = 0;
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // the handler ends the program on the second Ctrl+C
  sigaction(SIGINT, &sa, nullptr);
}

void RemoveInterruptHandler() {
  signal(SIGINT, SIG_DFL);
  g_abortToken = nullptr;
}

bool InterruptReceived() { return g_interrupted != 0; }

}  // namespace ecu::cli

#endif  // _WIN32
