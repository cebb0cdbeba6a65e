// The texts of the Win32 window: every text composed from a job's facts comes from the core's
// catalogue (in Russian, as the window speaks); the window's own captions, dialog titles and
// its questions about closing are kept here, as the Qt window keeps its own.
#pragma once

#include "text/catalogue.h"

namespace ecu::win32 {

// The catalogue in the window's language.
const Catalogue& Texts();

extern const char* const kWindowCaption;  // "Программатор ЭБУ"
// The question when the window is closed during a job.
extern const char* const kCloseDuringJobQuestion;
// Why the window holds a shutdown of Windows back.
extern const char* const kShutdownDuringJob;
// A chosen file name that the system's code page cannot carry to the core.
extern const char* const kFileNameNotRepresentable;

}  // namespace ecu::win32
