#include "pal/dynamic_library.h"

#include <dlfcn.h>

#include <cstring>

namespace pal {

namespace {
std::vector<std::string>* g_open_record = nullptr;
}  // namespace

void DynamicLibrary_RecordOpens(std::vector<std::string>* record) { g_open_record = record; }

LibraryHandle DynamicLibrary_Open(const char* path, std::string* error) {
  if (g_open_record != nullptr) g_open_record->push_back(path != nullptr ? path : "");
  if (path == nullptr || *path == '\0') {
    if (error != nullptr) *error = "no library name";
    return nullptr;
  }
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr && error != nullptr) {
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : "unknown error";
  }
  return handle;
}

NativeProc DynamicLibrary_Find(LibraryHandle library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  void* address = dlsym(library, name);
  if (address == nullptr) return nullptr;
  NativeProc proc;
  static_assert(sizeof(proc) == sizeof(address));
  std::memcpy(&proc, &address, sizeof(proc));
  return proc;
}

void DynamicLibrary_Close(LibraryHandle library) {
  if (library != nullptr) dlclose(library);
}

}  // namespace pal
