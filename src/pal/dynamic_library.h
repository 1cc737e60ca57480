// Native libraries loaded at run time: open a shared library by file name,
// find an exported function in it, release it.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace pal {

// An opaque handle of a loaded library; null for none.
using LibraryHandle = void*;
// The address of an exported function, to be converted to its real type by
// the caller (a function pointer type converts to any other without loss).
using NativeProc = void (*)();

// Loads the library at `path` (a name without a '/' is looked up along the
// system's library search path). Null when it cannot be loaded; *error then
// receives the loader's reason when given.
LibraryHandle DynamicLibrary_Open(const char* path, std::string* error);
// The exported function of that name, or null.
NativeProc DynamicLibrary_Find(LibraryHandle library, const char* name);
// Releases one load of the library; null does nothing.
void DynamicLibrary_Close(LibraryHandle library);

}  // namespace pal

namespace pal {

// Test seam: while a record is set, every path DynamicLibrary_Open is given
// is appended to it (null stops recording).
void DynamicLibrary_RecordOpens(std::vector<std::string>* record);

// The null form, for tests: while a table is installed, every open is
// answered from it without the system loader. A path the table names opens
// to that entry's symbols; any other path fails with "not in the in-process
// library table". Closing an entry's handle does nothing. Null uninstalls.
using InProcessLibraries = std::map<std::string, std::map<std::string, NativeProc>>;
void DynamicLibrary_UseInProcess(const InProcessLibraries* libraries);

}  // namespace pal
