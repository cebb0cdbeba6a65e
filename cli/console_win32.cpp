#ifdef _WIN32

#include <windows.h>

#include <atomic>
#include <cstdlib>

#include <cstring>

#include "cli/console_platform.h"

namespace ecu::cli {
namespace {

const char* g_abortText = kAbortText;
size_t g_abortTextSize = sizeof kAbortText - 1;
const char* g_secondText = "";
size_t g_secondTextSize = 0;

std::atomic<AbortToken*> g_abortToken{nullptr};
std::atomic<int> g_interrupts{0};
UINT g_savedOutputCodePage = 0;

void WriteStderr(const char* text, DWORD size) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, size, &written, nullptr);
}

// Runs on a thread of its own that the system starts for each console event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT) return FALSE;  // Ctrl+Break, closing the window: the default
  if (g_interrupts.fetch_add(1) > 0) {
    // The second Ctrl+C: one line of what the flash may hold, then the default (the end).
    WriteStderr(g_secondText, static_cast<DWORD>(g_secondTextSize));
    return FALSE;
  }
  if (AbortToken* token = g_abortToken.load()) token->Post();
  WriteStderr(g_abortText, static_cast<DWORD>(g_abortTextSize));
  return TRUE;
}

void RestoreOutputCodePage() {
  if (g_savedOutputCodePage != 0) SetConsoleOutputCP(g_savedOutputCodePage);
}

}  // namespace

void SetAbortText(const char* text, const char* secondText) {
  g_abortText = text;
  g_abortTextSize = std::strlen(text);
  g_secondText = secondText;
  g_secondTextSize = std::strlen(secondText);
}

void PrepareConsole() {
  const UINT current = GetConsoleOutputCP();  // 0 without a console
  if (current != 0 && current != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    // The code page belongs to the console, which outlives the program.
    g_savedOutputCodePage = current;
    std::atexit(RestoreOutputCodePage);
  }
}

bool StderrIsInteractive() {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (err == INVALID_HANDLE_VALUE || err == nullptr || !GetConsoleMode(err, &mode)) return false;
  // The progress line needs the erase-to-end-of-line sequence (Windows 10 and later).
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int StderrColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

void InstallInterruptHandler(AbortToken& token) {
  g_abortToken.store(&token);
  g_interrupts.store(0);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void RemoveInterruptHandler() {
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  g_abortToken.store(nullptr);
}

bool InterruptReceived() { return g_interrupts.load() > 0; }

}  // namespace ecu::cli

#endif  // _WIN32
