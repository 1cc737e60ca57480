// The runtime error reporter: every runtime error of the engine goes through
// the printf-style Error_Raise.
#pragma once

#include <cstddef>

// Reports a runtime error. Errors raised on any thread but the main thread
// (a job task running on a worker, for example) are written to the debug
// console only: nothing may be thrown into a worker.
void Error_Raise(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Longest message text; longer messages are cut (snprintf truncation).
constexpr size_t kErrorMessageSize = 1024;
