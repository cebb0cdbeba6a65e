// Prints the controls of another program's window (run under the same wine prefix), as a
// screen reader sees them: window_controls.exe TITLE. One line per child control of the visible
// top-level window titled TITLE, "enabled" or "disabled", a tab, and its text, as UTF-8 (a status
// bar's text is its first part). A report list is followed by its headings ("heading", a tab
// before each), its rows ("row", a tab before each cell) and the rows in sight ("in sight", the
// first and the last row's number from 0). Exits with 1 when there is no such window.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cwchar>
#include <string>

namespace {

std::string Utf8(const wchar_t* text, int length) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

// A list's messages carry pointers into the list's own process: its items are read through a
// buffer there.
void PrintList(HWND list, std::string& out) {
  DWORD id = 0;
  GetWindowThreadProcessId(list, &id);
  HANDLE process =
      OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, id);
  if (!process) return;
  constexpr int kTextChars = 1024;
  constexpr SIZE_T kHead = std::max(sizeof(LVITEMW), sizeof(LVCOLUMNW));
  auto* remote = static_cast<char*>(VirtualAllocEx(
      process, nullptr, kHead + kTextChars * sizeof(wchar_t), MEM_COMMIT | MEM_RESERVE,
      PAGE_READWRITE));
  if (!remote) {
    CloseHandle(process);
    return;
  }
  auto* remoteText = reinterpret_cast<wchar_t*>(remote + kHead);
  // Sends `message` with `request` (whose text goes to the buffer) and appends the text.
  auto ask = [&](UINT message, WPARAM index, const auto& request) {
    WriteProcessMemory(process, remote, &request, sizeof request, nullptr);
    const wchar_t none = L'\0';
    WriteProcessMemory(process, remoteText, &none, sizeof none, nullptr);
    SendMessageW(list, message, index, reinterpret_cast<LPARAM>(remote));
    wchar_t text[kTextChars] = {};
    ReadProcessMemory(process, remoteText, text, sizeof text, nullptr);
    text[kTextChars - 1] = L'\0';
    out += '\t';
    out += Utf8(text, static_cast<int>(std::wcslen(text)));
  };
  HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
  const int columns = static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
  const int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  // The headings first, as row -1.
  for (int r = -1; r < rows; ++r) {
    out += r < 0 ? "heading" : "row";
    for (int c = 0; c < columns; ++c) {
      if (r < 0) {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT;
        column.pszText = remoteText;
        column.cchTextMax = kTextChars;
        ask(LVM_GETCOLUMNW, static_cast<WPARAM>(c), column);
      } else {
        LVITEMW item{};
        item.iSubItem = c;
        item.pszText = remoteText;
        item.cchTextMax = kTextChars;
        ask(LVM_GETITEMTEXTW, static_cast<WPARAM>(r), item);
      }
    }
    out += '\n';
  }
  const int top = static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0));
  const int perPage = static_cast<int>(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0));
  const int last = std::min(rows, top + perPage) - 1;
  out += "in sight\t" + std::to_string(top) + '\t' + std::to_string(last) + '\n';
  VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  CloseHandle(process);
}

BOOL CALLBACK PrintControl(HWND control, LPARAM lines) {
  wchar_t text[1024] = {};
  const int length = GetWindowTextW(control, text, 1024);
  auto& out = *reinterpret_cast<std::string*>(lines);
  out += IsWindowEnabled(control) ? "enabled\t" : "disabled\t";
  out += Utf8(text, length);
  out += '\n';
  wchar_t windowClass[64] = {};
  GetClassNameW(control, windowClass, 64);
  if (std::wcscmp(windowClass, WC_LISTVIEWW) == 0) PrintList(control, out);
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
