// Native library functions: the table of defined functions (external_define
// and the extension packages share it), loading libraries, finding their
// exports and calling them with script values.
//
// A library name is resolved in the save area, then in the game bundle, else
// used as given; the resolved path is loaded as it is. When that fails and
// the file name holds a ".", the stem before its first "." is tried in the
// library's folder as "lib%s.dll", "%s_x64.dll", "lib%s_x64.dll",
// "%s_arm.dll", "lib%s_arm.dll", "%s_arm64.dll", "lib%s_arm64.dll"; then a
// ".dll" name or a name without a suffix also tries "%s.so" and "lib%s.so"
// there. The current directory is never changed.
//
// An export is found under its plain name (kind 0), as "_%s@%d" with the
// arguments' byte count (kind 1), or under the native built-in signature
// (kind 2: it receives the script values themselves).
//
// Main thread only (the table is plain and unguarded).
#pragma once

#include <cstdint>
#include <string>

#include "pal/dynamic_library.h"
#include "value/rvalue.h"

class CScriptObject;

constexpr int32_t kDllMaxArgs = 16;

// Loads the library (wallpaper mode: refused with its line). With reuse, a
// module already loaded from the same resolved path is given again.
// *resolved (when given) receives the path used. Failure: null after the
// "LoadLibraryW(...)" line with the loader's text and the file's diagnosis.
pal::LibraryHandle DLL_Load(const char* file_name, const char* function_name, bool reuse,
                            std::string* resolved);

// The export and its kind (0, 1 or 2, see above), or null. With
// arg_is_text, a miss prints the "Could not find function" line.
pal::NativeProc DLL_FindExport(pal::LibraryHandle module, const char* path, const char* function_name,
                               int32_t* export_kind, int32_t arg_count, const int32_t* arg_is_text);

// Defines a function: its index in the table, or -1 (more than 16
// arguments, more than 4 with a text among them, a library that does not
// load, an export it lacks; each prints its line). arg_is_text holds
// arg_count entries (null: all numbers), 1 for a text. Defining the same
// export of the same resolved path again keeps its index and replaces its
// description. A function whose name contains "RegisterCallbacks" is called
// at once with the engine's async-post and map entry points.
int32_t DLL_Define(const char* file_name, const char* function_name, int32_t arg_count,
                   const int32_t* arg_is_text, bool result_is_text);

// Calls a defined function. result is first set to the number 0; an index
// outside the table, a freed library, an argument count other than the
// declared one or the "-ext" switch (kinds 0 and 1) leave it so. Numbers
// are read from number-like values (others give 0.0), texts from string
// values (others give a null pointer); a text result is copied at once.
void DLL_Call(CScriptObject* self, CScriptObject* other, int32_t dll_index, int32_t argc, RValue* args,
              RValue* result);

// Unloads the library whose records carry exactly that resolved path (once);
// their later calls return 0.
void DLL_Free(const char* path);
// DLL_Free of every record that still has a module.
void DLL_FreeAll();
// The path a library name resolves to (save area, bundle, else as given).
std::string DLL_ResolvePath(const char* file_name);
// The name mapped into the save area when that file exists, else mapped
// into the bundle when that file exists, else "".
std::string DLL_ExistingPath(const char* file_name);

// What a record holds (tests): false for an index outside the table.
struct DllFunctionInfo {
  std::string path;
  std::string function_name;
  pal::NativeProc address = nullptr;
  int32_t export_kind = 0;
  int32_t arg_count = 0;
  bool loaded = false;
};
bool DLL_GetInfo(int32_t dll_index, DllFunctionInfo* out);
int32_t DLL_Count();

// Releases every library and empties the table (tests, the engine reset).
void DLL_Reset();
