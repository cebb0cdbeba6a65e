#ifndef _WIN32

#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "cli/console_platform.h"

namespace ecu::cli {
namespace {

const char* g_abortText = kAbortText;
size_t g_abortTextSize = sizeof kAbortText - 1;

// The token of the job the handler aborts, and whether Ctrl+C came.
AbortToken* g_abortToken = nullptr;
volatile sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) {
  g_interrupted = 1;
  if (g_abortToken) g_abortToken->Post();
  (void)!write(STDERR_FILENO, g_abortText, g_abortTextSize);
}

}  // namespace

void SetAbortText(const char* text) {
  g_abortText = text;
  g_abortTextSize = std::strlen(text);
}

void PrepareConsole() { signal(SIGPIPE, SIG_IGN); }

bool StderrIsInteractive() { return isatty(STDERR_FILENO) != 0; }

void InstallInterruptHandler(AbortToken& token) {
  g_abortToken = &token;
  g_interrupted = 0;
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;  // a second Ctrl+C ends the program at once
  sigaction(SIGINT, &sa, nullptr);
}

void RemoveInterruptHandler() {
  signal(SIGINT, SIG_DFL);
  g_abortToken = nullptr;
}

bool InterruptReceived() { return g_interrupted != 0; }

}  // namespace ecu::cli

#endif  // _WIN32
