/*
 * Opens shared libraries on demand and looks up their symbols, ending the process on either
 * failure, so callers of the open and lookup need no null checks; the in-process probe reports
 * absence as a result instead.
 */
#include "pal/system_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace pal {

[[noreturn]] void SystemLibrary_Fail(const char* soname, const std::string& reason) {
  std::fprintf(stderr, "vesker: error while loading shared libraries: %s: %s\n", soname, reason.c_str());
  // _exit runs no exit handlers and flushes no stdio buffers, so the message is flushed here.
  std::fflush(stderr);
  _exit(127);
}

SystemLibrary SystemLibrary_Open(const char* soname) {
  std::string error;
  LibraryHandle handle = DynamicLibrary_Open(soname, &error);
  if (handle == nullptr) SystemLibrary_Fail(soname, error);
  return SystemLibrary{soname, handle};
}

void* SystemLibrary_Entry(const SystemLibrary& library, const char* name) {
  void* entry = dlsym(library.handle, name);
  if (entry == nullptr) SystemLibrary_Fail(library.soname, std::string("undefined symbol: ") + name);
  return entry;
}

bool SystemLibrary_InProcess(const char* soname) {
  void* handle = dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);  // the reference RTLD_NOLOAD took
  return true;
}

}  // namespace pal
