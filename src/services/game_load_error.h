// One clear line for corrupt game data: every chunk reader that meets data it
// cannot trust reports it here and returns false; the loader then fails the
// load ("Failed to load the game") and the process exits with code 1.
#pragma once

#include <cstddef>

// Formats the message (printf-style) and writes it to the error console as
// one line (a missing "\n" is added). The newest message is kept for tests and
// for the loader's final report.
void GameLoad_Error(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The number of errors reported since the last reset.
int GameLoad_ErrorCount();
// The newest message (without its "\n"); "" when none.
const char* GameLoad_LastError();
// Forgets the reported errors (the load starts again, tests).
void GameLoad_ResetErrors();
