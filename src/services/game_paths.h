// The folders the engine names to the game: the path of the game data file,
// the working folder derived from it, the engine executable's path and the
// save-area prefix.
//
// The start-up sets the game file path from "-game" or the data.win beside
// the program; tests and tools may set it themselves, and the module path can
// be replaced for tests. The save-area prefix is the platform services'
// (platform_services.h).
#pragma once

#include "services/platform_services.h"

// The path of the game data file (never null; empty until set).
const char* GameFilePath();
// Replaces it with a copy (null: empty).
void GameFilePath_Set(const char* path);

// The working folder text, set once per run by InitWorkingDirectory (null
// until then). Set with a memory-manager copy; the old text is freed.
const char* WorkingDirectory();
void WorkingDirectory_Set(const char* folder);

// A cached UTF-8 copy of the engine executable's full path, made on first
// use; "" when the system cannot tell it.
const char* Win32_GetModulePath();
// Tests: a module path to report instead (null: the real one again).
void Win32_SetModulePathForTests(const char* path);

// Back to the start state: no game file path, no working folder, the module
// path to be read again, no save-area prefix (worked out again on next use).
void GamePaths_Reset();
