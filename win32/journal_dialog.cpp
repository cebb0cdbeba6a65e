#include "win32/journal_dialog.h"

#include <commctrl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "job/journal.h"
#include "text/journal_table.h"
#include "win32/window_texts.h"

namespace ecu::win32 {
namespace {

// The close button is IDCANCEL: Escape and the frame's close box close the dialog too.
enum : int { IdList = 100, IdFirstNote = 101 };

// Places in pixels at 96 dots per inch.
constexpr int kMargin = 8;
constexpr int kGap = 6;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
// The list is as wide as its columns within these bounds; the rest scrolls.
constexpr int kListLeastWidth = 360;
constexpr int kListMostWidth = 1000;
constexpr int kRowsInSight = 10;
// Beside a heading's text, within its column.
constexpr int kHeadingPadding = 16;

struct Context {
  HFONT font;
  UINT dpi;
  std::string path;
  JournalContents journal;

  int Scale(int pixels) const { return MulDiv(pixels, static_cast<int>(dpi), 96); }
};

// A template without controls (they are made when the dialog opens) and without a title (the
// catalogue's is set then).
struct alignas(4) EmptyTemplate {
  DLGTEMPLATE dialog;
  WORD menu;
  WORD windowClass;
  WORD title;
};

HWND Child(HWND dialog, const wchar_t* windowClass, const std::wstring& text, DWORD style, int id,
           HFONT font) {
  const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(dialog, GWLP_HINSTANCE));
  HWND control = CreateWindowExW(0, windowClass, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0,
                                 0, 0, 0, dialog,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance,
                                 nullptr);
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

// The list holding the table, each column as wide as its widest cell or its heading. Returns
// the columns' width together.
int FillList(HWND list, const JournalTable& table, const Context& context) {
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  for (size_t c = 0; c < table.heading.size(); ++c) {
    std::wstring heading = Wide(table.heading[c]);
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_SUBITEM;
    column.pszText = heading.data();
    column.iSubItem = static_cast<int>(c);
    SendMessageW(list, LVM_INSERTCOLUMNW, c, reinterpret_cast<LPARAM>(&column));
  }
  for (size_t r = 0; r < table.rows.size(); ++r) {
    for (size_t c = 0; c < table.rows[r].size(); ++c) {
      std::wstring cell = Wide(table.rows[r][c]);
      LVITEMW item{};
      item.mask = LVIF_TEXT;
      item.iItem = static_cast<int>(r);
      item.iSubItem = static_cast<int>(c);
      item.pszText = cell.data();
      if (c == 0) {
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
      } else {
        SendMessageW(list, LVM_SETITEMTEXTW, r, reinterpret_cast<LPARAM>(&item));
      }
    }
  }
  int total = 0;
  for (size_t c = 0; c < table.heading.size(); ++c) {
    SendMessageW(list, LVM_SETCOLUMNWIDTH, c, LVSCW_AUTOSIZE);
    const auto cells = static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, c, 0));
    // The heading's own measure: the list's "as wide as the heading" leaves some cut short.
    const std::wstring heading = Wide(table.heading[c]);
    const int headingWidth =
        static_cast<int>(SendMessageW(list, LVM_GETSTRINGWIDTHW, 0,
                                      reinterpret_cast<LPARAM>(heading.c_str()))) +
        context.Scale(kHeadingPadding);
    const int width = std::max(cells, headingWidth);
    SendMessageW(list, LVM_SETCOLUMNWIDTH, c, width);
    total += width;
  }
  return total;
}

// The height of a note `width` pixels wide, its lines broken at words.
int NoteHeight(HWND note, HFONT font, int width) {
  wchar_t text[2048] = {};
  const int length = GetWindowTextW(note, text, 2048);
  HDC dc = GetDC(note);
  HGDIOBJ old = SelectObject(dc, font);
  RECT box{0, 0, width, 0};
  DrawTextW(dc, text, length, &box, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL);
  SelectObject(dc, old);
  ReleaseDC(note, dc);
  return box.bottom - box.top;
}

// The widest list the screen's work area `area` holds with the dialog's frame and margins.
int MostListWidth(HWND dialog, const Context& context, const RECT& area) {
  RECT frame{0, 0, 0, 0};
  AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_EXSTYLE)), context.dpi);
  const int screen = static_cast<int>(area.right - area.left) - (frame.right - frame.left) -
                     2 * context.Scale(kMargin);
  return std::max(context.Scale(kListLeastWidth), std::min(context.Scale(kListMostWidth), screen));
}

struct SizedList {
  HWND list;
  int width, height;
};

// The list of the table, as wide as its columns up to `mostWidth` and as high as its heading
// and kRowsInSight rows.
SizedList MakeList(HWND dialog, const JournalTable& table, const Context& context, int mostWidth) {
  HWND list = Child(dialog, WC_LISTVIEWW, L"",
                    WS_BORDER | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS |
                        LVS_NOSORTHEADER,
                    IdList, context.font);
  const int columns = FillList(list, table, context);
  const int rows = static_cast<int>(table.rows.size());
  const int border = 2 * GetSystemMetricsForDpi(SM_CXBORDER, context.dpi);
  const int scrollWidth =
      rows > kRowsInSight ? GetSystemMetricsForDpi(SM_CXVSCROLL, context.dpi) : 0;
  const int wanted = columns + scrollWidth + border;
  const int width = std::clamp(wanted, context.Scale(kListLeastWidth), mostWidth);
  // The heading and the rows take their heights once the list has a size.
  SetWindowPos(list, nullptr, 0, 0, width, context.Scale(300), SWP_NOZORDER | SWP_NOACTIVATE);
  RECT header{};
  GetWindowRect(reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0)), &header);
  RECT row{};
  row.left = LVIR_BOUNDS;
  SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
  const int scrollHeight = wanted > width ? GetSystemMetricsForDpi(SM_CYHSCROLL, context.dpi) : 0;
  const int height = (header.bottom - header.top) +
                     std::min(rows, kRowsInSight) * (row.bottom - row.top) + scrollHeight + border;
  return {list, width, height};
}

// Makes the dialog's controls and gives the dialog its size, over the middle of its owner.
void Build(HWND dialog, const Context& context) {
  const Catalogue& t = Texts();
  SetWindowTextW(dialog, Wide(t.Format(Msg::WindowJournalTitle, kJournalDialogJobs)).c_str());
  HWND owner = GetWindow(dialog, GW_OWNER);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT& area = monitor.rcWork;

  // The list, or what stands in its place; under it, the lines left out.
  const JournalContents& journal = context.journal;
  std::vector<std::string> notesAbove, notesBelow;
  SizedList list{nullptr, context.Scale(kListLeastWidth), 0};
  if (!journal.error.empty()) {
    notesAbove.push_back(t.Format(Msg::WindowJournalNotRead, context.path, journal.error));
  } else if (journal.entries.empty()) {
    notesAbove.push_back(t.Format(Msg::HistoryEmpty, context.path));
  } else {
    list = MakeList(dialog, JournalTableOf(t, LastEntries(journal.entries, kJournalDialogJobs)),
                    context, MostListWidth(dialog, context, area));
  }
  if (journal.skipped > 0) {
    notesBelow.push_back(t.Format(Msg::HistorySkipped, journal.skipped, context.path));
  }

  const int margin = context.Scale(kMargin);
  const int gap = context.Scale(kGap);
  int top = margin;
  int noteId = IdFirstNote;
  auto placeNote = [&](const std::string& text) {
    HWND note = Child(dialog, WC_STATICW, Wide(text), SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL,
                      noteId++, context.font);
    const int height = NoteHeight(note, context.font, list.width);
    SetWindowPos(note, nullptr, margin, top, list.width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    top += height + gap;
  };
  for (const std::string& text : notesAbove) placeNote(text);
  if (list.list) {
    SetWindowPos(list.list, nullptr, margin, top, list.width, list.height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    top += list.height + gap;
    // The newest job in sight.
    SendMessageW(list.list, LVM_ENSUREVISIBLE, SendMessageW(list.list, LVM_GETITEMCOUNT, 0, 0) - 1,
                 FALSE);
  }
  for (const std::string& text : notesBelow) placeNote(text);
  HWND close = Child(dialog, WC_BUTTONW, WideText(Msg::WindowJournalClose),
                     BS_DEFPUSHBUTTON | WS_TABSTOP, IDCANCEL, context.font);
  const int buttonWidth = context.Scale(kButtonWidth);
  SetWindowPos(close, nullptr, margin + list.width - buttonWidth, top, buttonWidth,
               context.Scale(kButtonHeight), SWP_NOZORDER | SWP_NOACTIVATE);
  top += context.Scale(kButtonHeight) + margin;
  SendMessageW(dialog, DM_SETDEFID, IDCANCEL, 0);
  SetFocus(list.list ? list.list : close);

  // Over the middle of the owner, within the screen's work area.
  RECT frame{0, 0, margin + list.width + margin, top};
  AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_EXSTYLE)), context.dpi);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  RECT below{};
  GetWindowRect(owner, &below);
  const auto within = [](long wanted, long least, long most) {
    return static_cast<int>(std::max(least, std::min(wanted, most)));
  };
  SetWindowPos(dialog, nullptr,
               within((below.left + below.right - width) / 2, area.left, area.right - width),
               within((below.top + below.bottom - height) / 2, area.top, area.bottom - height),
               width, height, SWP_NOZORDER);
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      Build(dialog, *reinterpret_cast<const Context*>(lparam));
      return FALSE;  // the focus is set
    case WM_COMMAND:
      if (LOWORD(wparam) == IDCANCEL || LOWORD(wparam) == IDOK) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      return FALSE;
    default: return FALSE;
  }
}

}  // namespace

void ShowJournalDialog(HINSTANCE instance, HWND owner, HFONT font, UINT dpi) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&controls);
  Context context{font, dpi, DefaultJournalPath(), {}};
  context.journal = ReadJournal(context.path);
  EmptyTemplate dialog{};
  dialog.dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  if (DialogBoxIndirectParamW(instance, &dialog.dialog, owner, &DialogProc,
                              reinterpret_cast<LPARAM>(&context)) == -1) {
    const DWORD code = GetLastError();
    MessageBoxW(owner, Wide(Texts().Format(Msg::WindowCannotOpen, code)).c_str(),
                WideText(Msg::WindowCaption).c_str(), MB_OK | MB_ICONERROR);
  }
}

}  // namespace ecu::win32
