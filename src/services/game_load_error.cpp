/*
 * Formats each load error into one line, stores it as the newest, counts it and prints it.
 */
#include "services/game_load_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/console.h"

namespace {

// The loader's error record (reset by GameLoad_ResetErrors).
struct GameLoadErrorState {
  int count = 0;
  char last[512] = {};
};
GameLoadErrorState g_state;

}  // namespace

void GameLoad_Error(const char* fmt, ...) {
  char line[512];
  va_list args;
  va_start(args, fmt);
  // Longer messages are cut to 511 characters, so the copy below, terminator included, fits
  // `last`.
  vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  size_t n = strlen(line);
  while (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
  memcpy(g_state.last, line, n + 1);
  ++g_state.count;
  // Printing through "%s" keeps percent signs in the message from being read as formats.
  DebugOutputConsole.Output("%s\n", line);
}

int GameLoad_ErrorCount() { return g_state.count; }
const char* GameLoad_LastError() { return g_state.last; }
void GameLoad_ResetErrors() { g_state = GameLoadErrorState{}; }
