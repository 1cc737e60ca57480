// The function number space: built-in indices below 100000, scripts from
// 100000 (vm::kScriptIdBase), extension functions from 500000
// (vm::kExtensionIdBase). Resolving a name and the argument count of a
// number span all three tables.
#pragma once

#include <cstdint>

// Below 500000: -1 for script numbers (100000 .. 499999), the record's count
// for a built-in index, -100 (kBuiltinNoFunction) otherwise. From 500000: the
// declared argument count of the extension function whose id + 500000 is the
// number (packages, files and functions searched in order), -100 when none.
int32_t BuiltinFunction_GetArgCount(int32_t number);
// Resolves a name: scripts, then extension functions, then built-ins. Returns
// whether it was found; *number is -1 when not (number may not be null).
bool Function_FindIndex(const char* name, int32_t* number);
