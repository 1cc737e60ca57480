#include "value/error.h"

#include <cstdarg>
#include <cstdio>

#include "core/console.h"
#include "core/thread.h"

void Error_Raise(const char* format, ...) {
  char message[kErrorMessageSize];
  message[0] = '\0';
  if (format) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
  }
  if (!Thread_IsMainThread()) {
    // Off the main thread there is no script to catch an exception and no
    // dialog to show: the console is the only place the text can go.
    DebugOutputConsole.Output("%s", message);
    return;
  }
  // stand-in: the error-suppression and error-pending flags, the headline and
  // call-stack text, the exception thrown once the variable names are loaded
  // and the fatal "Code Error" dialog path are still missing; the message is
  // only written to the debug console.
  DebugOutputConsole.Output("%s", message);
}
