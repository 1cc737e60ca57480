// How the platform core reports a runtime error (a job token that does not
// exist, for example): through the runtime error reporter of the value layer
// (Error_RaiseV, value/error.h), which the engine installs at start-up and
// which may throw the scripting language's exception. Until one is installed
// the text goes to the debug-output console.
#pragma once

#include <cstdarg>

using CoreErrorReporter = void (*)(const char* format, va_list args);
// Installs the reporter (null: back to the console).
void CoreError_SetReporter(CoreErrorReporter reporter);

// Reports a runtime error through the installed reporter.
void CoreError_Raise(const char* format, ...) __attribute__((format(printf, 1, 2)));
