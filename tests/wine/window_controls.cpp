// Prints the controls of another program's window (run under the same wine prefix), as a
// screen reader sees them: window_controls.exe TITLE. One line per child control of the visible
// top-level window titled TITLE, "enabled" or "disabled", a tab, and its text, as UTF-8 (a status
// bar's text is its first part). Exits with 1 when there is no such window.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

namespace {

std::string Utf8(const wchar_t* text, int length) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

BOOL CALLBACK PrintControl(HWND control, LPARAM lines) {
  wchar_t text[1024] = {};
  const int length = GetWindowTextW(control, text, 1024);
  auto& out = *reinterpret_cast<std::string*>(lines);
  out += IsWindowEnabled(control) ? "enabled\t" : "disabled\t";
  out += Utf8(text, length);
  out += '\n';
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  HWND window = FindWindowW(nullptr, argv[1]);
  if (!window || !IsWindowVisible(window)) return 1;
  std::string lines;
  EnumChildWindows(window, PrintControl, reinterpret_cast<LPARAM>(&lines));
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), lines.data(), static_cast<DWORD>(lines.size()), &written,
            nullptr);
  return 0;
}
