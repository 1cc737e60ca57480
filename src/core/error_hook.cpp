/*
 * Passes runtime errors with their printf arguments to one replaceable reporter. g_reporter is
 * never null, since a null argument selects ReportToConsole again, so CoreError_Raise calls it
 * unchecked.
 */
#include "core/error_hook.h"

#include <cstdio>

#include "core/console.h"

namespace {

// Longest text the console fallback writes (longer texts are cut).
constexpr size_t kMessageSize = 1024;

void ReportToConsole(const char* format, va_list args) {
  char message[kMessageSize];
  message[0] = '\0';
  if (format != nullptr) std::vsnprintf(message, sizeof(message), format, args);
  // Printed through "%s" so that a '%' in the finished text is not read as a format.
  DebugOutputConsole.Output("%s", message);
}

CoreErrorReporter g_reporter = ReportToConsole;

}  // namespace

void CoreError_SetReporter(CoreErrorReporter reporter) { g_reporter = reporter ? reporter : ReportToConsole; }

void CoreError_Raise(const char* format, ...) {
  va_list args;
  va_start(args, format);
  g_reporter(format, args);
  va_end(args);
}
