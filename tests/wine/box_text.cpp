// Prints the text of a message box that another program shows (run under the same wine
// prefix): box_text.exe TITLE [SECONDS]. Waits up to SECONDS (default 30) for a visible dialog
// box titled TITLE (an empty TITLE for a box without a title), prints its message as UTF-8 and
// exits with 0; exits with 1 when none came in time.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const wchar_t* title = argv[1];
  const int seconds = argc > 2 ? static_cast<int>(std::wcstol(argv[2], nullptr, 10)) : 30;
  const DWORD start = GetTickCount();
  // The message text of a box is its static control 0xFFFF.
  constexpr int kMessageTextId = 0xFFFF;
  do {
    HWND box = FindWindowW(L"#32770", title);
    if (box && IsWindowVisible(box)) {
      wchar_t text[8192] = {};
      const int length = GetDlgItemTextW(box, kMessageTextId, text, 8192);
      const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
      std::string bytes(static_cast<size_t>(size), '\0');
      WideCharToMultiByte(CP_UTF8, 0, text, length, bytes.data(), size, nullptr, nullptr);
      bytes += '\n';
      DWORD written = 0;
      WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
                &written, nullptr);
      return 0;
    }
    Sleep(100);
  } while (GetTickCount() - start < static_cast<DWORD>(seconds) * 1000u);
  return 1;
}
