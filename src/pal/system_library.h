// System libraries the program opens the first time it needs them rather than
// at its start. Linking a library makes the dynamic loader map it, with every
// library it depends on, and bind their symbols before main runs: for the
// window and controller library that is some fifty libraries (display
// servers, sound servers and their own dependencies), most of what a
// headless run's start used to cost, for a run that may never open a window.
//
// Each such library has a table of the entry points the engine calls, made
// from a list macro, and an accessor that opens the library and fills the
// table on its first call (thread-safe, once):
//
//   #define PAL_FOO_ENTRIES(X) X(foo_open) X(foo_close)
//   struct FooEntries { PAL_FOO_ENTRIES(PAL_SYSTEM_ENTRY) };
//   const FooEntries& Foo();                    // Foo().foo_open(...)
//
// and in its source file:
//
//   const FooEntries& Foo() {
//     static const FooEntries table = PAL_SYSTEM_LOAD(FooEntries, PAL_FOO_ENTRIES, "libfoo.so.1");
//     return table;
//   }
//
// A library or entry point that is missing ends the program with the reason
// on the standard error and exit code 127, as the dynamic loader ends a
// program whose linked library is missing.
#pragma once

#include <cstring>
#include <string>

#include "pal/dynamic_library.h"

namespace pal {

struct SystemLibrary {
  const char* soname;
  LibraryHandle handle;
};

// Opens the library of that name (kept open for the life of the process).
SystemLibrary SystemLibrary_Open(const char* soname);
// The address of the library's exported function or variable of that name.
void* SystemLibrary_Entry(const SystemLibrary& library, const char* name);
// That address as the entry's own pointer type (a function pointer, or a
// pointer to an exported variable).
template <typename Pointer>
Pointer SystemLibrary_As(void* address) {
  static_assert(sizeof(Pointer) == sizeof(address));
  Pointer entry;
  std::memcpy(&entry, &address, sizeof(entry));
  return entry;
}
// Ends the program as a missing library or entry point does: the reason on
// the standard error, exit code 127.
[[noreturn]] void SystemLibrary_Fail(const char* soname, const std::string& reason);
// Whether the library of that name is loaded in the process already (opened
// by its accessor, or linked by whoever else shares the process), without
// loading it.
bool SystemLibrary_InProcess(const char* soname);

}  // namespace pal

// One member of an entry table: a pointer of the declared function's type
// (for an exported variable, a pointer to it).
#define PAL_SYSTEM_ENTRY(name) decltype(&::name) name = nullptr;
// Opens the library and returns the table of type `Table` with every entry
// point of the list macro `LIST` filled from it.
#define PAL_SYSTEM_LOAD(Table, LIST, soname)                                 \
  [] {                                                                       \
    Table entries;                                                           \
    const ::pal::SystemLibrary library = ::pal::SystemLibrary_Open(soname); \
    LIST(PAL_SYSTEM_RESOLVE)                                                 \
    return entries;                                                          \
  }()
// Fills one member of `entries` from `library`.
#define PAL_SYSTEM_RESOLVE(name) \
  entries.name = ::pal::SystemLibrary_As<decltype(&::name)>(::pal::SystemLibrary_Entry(library, #name));
