// The dialog of the last jobs: the journal's table in a report list, as "ecuprog history" and
// the Qt window show it, scrolled to the newest job.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>

namespace ecu::win32 {

// How many of the journal's last jobs the dialog lists, as the Qt window's.
constexpr size_t kJournalDialogJobs = 20;

// Shows the journal in the data folder in a modal dialog over `owner`, drawn in `font` at
// `dpi` dots per inch, until the operator closes it.
void ShowJournalDialog(HINSTANCE instance, HWND owner, HFONT font, UINT dpi);

}  // namespace ecu::win32
