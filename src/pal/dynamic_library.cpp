/*
 * Opens, searches and closes libraries either through the system loader or from an installed table
 * of functions. Both kinds share one opaque handle type, and each call tells them apart by
 * comparing the handle with the addresses in the table. The table and the open record are borrowed
 * pointers without locking, so they must outlive their use and be set while no other thread is
 * calling in.
 */
#include "pal/dynamic_library.h"

#include <dlfcn.h>

#include <cstring>

namespace pal {

namespace {
std::vector<std::string>* g_open_record = nullptr;
const InProcessLibraries* g_in_process = nullptr;

// The in-process entry a handle stands for, or null for a system handle.
const std::map<std::string, NativeProc>* InProcessEntry(LibraryHandle library) {
  if (g_in_process == nullptr) return nullptr;
  for (const auto& entry : *g_in_process) {
    // The handle is the address of the map's value, which std::map keeps stable while the entry
    // exists. Close such handles before changing the table, as they are recognised only while it
    // is installed.
    if (static_cast<const void*>(&entry.second) == library) return &entry.second;
  }
  return nullptr;
}
}  // namespace

void DynamicLibrary_RecordOpens(std::vector<std::string>* record) { g_open_record = record; }

void DynamicLibrary_UseInProcess(const InProcessLibraries* libraries) { g_in_process = libraries; }

LibraryHandle DynamicLibrary_Open(const char* path, std::string* error) {
  // Recorded before the checks, so failed opens appear too, a null path as an empty string.
  if (g_open_record != nullptr) g_open_record->push_back(path != nullptr ? path : "");
  if (path == nullptr || *path == '\0') {
    if (error != nullptr) *error = "no library name";
    return nullptr;
  }
  if (g_in_process != nullptr) {
    const auto found = g_in_process->find(path);
    if (found == g_in_process->end()) {
      if (error != nullptr) *error = "not in the in-process library table";
      return nullptr;
    }
    return const_cast<void*>(static_cast<const void*>(&found->second));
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
  if (const auto* entry = InProcessEntry(library)) {
    const auto found = entry->find(name);
    return found != entry->end() ? found->second : nullptr;
  }
  void* address = dlsym(library, name);
  if (address == nullptr) return nullptr;
  NativeProc proc;
  static_assert(sizeof(proc) == sizeof(address));
  // The bytes are copied because C++ does not guarantee a cast from an object pointer to a
  // function pointer.
  std::memcpy(&proc, &address, sizeof(proc));
  return proc;
}

void DynamicLibrary_Close(LibraryHandle library) {
  if (library != nullptr && InProcessEntry(library) == nullptr) dlclose(library);
}

}  // namespace pal
