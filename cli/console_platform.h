// What the command-line tool needs from the operating system's console. One implementation
// per platform: console_posix.cpp (signals, termios terminals), console_win32.cpp (the
// Windows console API).
#pragma once

#include "link/abort.h"

namespace ecu::cli {

// Once at start: on Windows the console shows UTF-8 (Cyrillic stage texts and model names)
// until the program ends; nothing to do elsewhere.
void PrepareConsole();

// True when standard error is a terminal that can redraw a progress line in place
// (carriage return and the erase-to-end-of-line sequence).
bool StderrIsInteractive();

// Ctrl+C posts one abort request to `target` (the thread running the job) and says on
// standard error what is being left behind; a second Ctrl+C ends the program at once.
// `writesFlash`: the job erases or programs the flash.
void InstallInterruptHandler(AbortTarget& target, bool writesFlash);
// Back to the system's default handling of Ctrl+C.
void RemoveInterruptHandler();

// The texts the handler prints.
inline constexpr char kAbortWritingText[] =
    "\nAborting... the flash is left partly programmed: program it again before driving.\n";
inline constexpr char kAbortText[] = "\nAborting...\n";

}  // namespace ecu::cli
