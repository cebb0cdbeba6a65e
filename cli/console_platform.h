// What the command-line tool needs from the operating system's console. One implementation
// per platform: console_posix.cpp (signals, termios terminals), console_win32.cpp (the
// Windows console API).
#pragma once

#include "link/abort.h"

namespace ecu::cli {

// Once at start: on Windows the console shows UTF-8 (Cyrillic stage texts and model names)
// until the program ends. Elsewhere a closed pipe on standard output or error no longer ends
// the program (SIGPIPE is ignored): a job runs to its end whoever stopped reading.
void PrepareConsole();

// True when standard error is a terminal that can redraw a progress line in place
// (carriage return and the erase-to-end-of-line sequence).
bool StderrIsInteractive();
// The width of the terminal on standard error in columns; 0 when it is not known.
int StderrColumns();

// Ctrl+C posts one abort request to `token` (the running job's) and prints the abort text;
// what the flash holds is said when the job has stopped. A second Ctrl+C prints the second
// text (one line: what the flash may hold) and ends the program at once.
void InstallInterruptHandler(AbortToken& token);
// Back to the system's default handling of Ctrl+C.
void RemoveInterruptHandler();
// True once Ctrl+C has been pressed since InstallInterruptHandler.
bool InterruptReceived();

// What the handler prints unless SetAbortText named another text.
inline constexpr char kAbortText[] = "\nAborting... waiting for the current step to stop.\n";
// The handler's texts in the run's language: on the first Ctrl+C and on the second, just
// before the program ends. Both must live until the program ends. Call it before
// InstallInterruptHandler.
void SetAbortText(const char* text, const char* secondText = "");

}  // namespace ecu::cli
