// Environment variables, the wall-clock time, the shell's "open", and the
// engine's temporary and cache folders.
//
// The folders live under the system's temporary path ($TMPDIR, or /tmp when
// it is unset or empty, always with a trailing '/'): the temporary folder is
// "<temp path><game name>.<stamp>/" (a fresh one per run: when the name is
// taken the stamp counts up), the cache folder "<temp path><game name>/"
// (kept between runs). Both are created owner-only (mode 0700) and added to
// the read and write allow-lists of the save-area path policy. A game name
// holding a separator, or one that is "." or "..", would place a folder
// outside the temporary path and is refused.
//
// The error numbers in the messages are errno values.
#pragma once

#include <cstdint>

// A new copy of the variable's value, or null when it is not set.
char* Platform_GetEnvironmentVariable(const char* name);

// Seconds since 1970-01-01.
int64_t Platform_Time();

// Opens the file (a document, folder or URL) with the desktop's opener
// (xdg-open, started from an argument vector, never through a shell), in the
// given working folder (null or empty: the current one). True when the opener
// started. xdg-open takes one target, so `parameters` are not passed on.
bool Platform_ShellOpen(const char* file, const char* parameters, const char* folder);

// Asks for the temporary folder once per run (a second call does nothing):
// it takes the game's name and the stamp now, and the folder is made at the
// first Platform_GetTempDirectory (a run that never uses it makes none).
void Platform_CreateTempDirectory();
// The temporary folder's path, made on the first call after
// Platform_CreateTempDirectory (one try; a failure is reported then); null
// when it was not asked for or could not be made. Safe from any thread.
const char* Platform_GetTempDirectory();
// Deletes the temporary folder's tree when it was made (exit clean-up); a
// folder asked for and never used is then no longer made.
void Platform_DeleteTempDirectory();
// The cache folder's path, created on first use; null while the game has no
// name or when it cannot be created.
const char* Platform_GetCacheDirectory();

// For tests: a replacement for the clock behind Platform_Time (null restores
// the system clock), and forgetting both folders (nothing is deleted).
using PlatformTimeSource = int64_t (*)();
void Platform_SetTimeSource(PlatformTimeSource source);
void Platform_ResetFolders();
