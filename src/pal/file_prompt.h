// The open-file dialog of a program without a window system: the question is
// asked on the terminal. Only an interactive terminal is asked; anything else
// (a pipe, a service, a test run) answers as a cancelled dialog.
#pragma once

#include <cstdio>
#include <string>

namespace pal {

// True when standard input and standard error are both terminals.
bool Terminal_IsInteractive();

// Writes `prompt` to `out` and reads one line from `in` until it names an
// existing file (a missing one is reported and asked again). An empty line or
// the end of the input cancels: the result is then empty.
std::string PromptForExistingFile(std::FILE* in, std::FILE* out, const char* prompt);

}  // namespace pal
