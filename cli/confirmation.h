// Asking the operator before a step that cannot be undone, on the terminal the tool runs in.
#pragma once

#include <cstdio>
#include <string>

namespace ecu::cli {

// True when standard input and standard error are both a terminal: there is someone to ask.
bool CanAskOnTerminal();

// Prints `question` to `out` and reads one line from `in`; true when it is one of the words of
// `yesWords` ("y|yes"), case ignored for ASCII letters. End of input is no.
bool AnswerIsYes(std::FILE* out, std::FILE* in, const std::string& question,
                 const std::string& yesWords);

}  // namespace ecu::cli
