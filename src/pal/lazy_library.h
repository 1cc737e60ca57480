// A shared library the program links through stubs of its own rather than
// directly, so that the dynamic loader maps it (and the libraries it needs)
// only when one of its functions is first called: a run that never calls
// it never loads it. tools/lazy_library/generate.py writes the stubs and
// the tables below from the installed library; the stubs' lazy entries call
// LazyLibrary_Resolve.
//
// A library that cannot be opened, or that lacks a function or object the
// stubs name (or has one of another size), ends the program with the reason
// on the standard error and exit code 127, as a missing linked library
// would have at the start (see system_library.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "pal/system_library.h"

namespace pal {

// A pointer slot inside a copy of one of the library's objects (a vtable
// entry of a function the library does not export): filled from the same
// slot of the library's own object.
struct LazyLibrarySlot {
  const char* object;
  std::size_t objectSize;
  std::size_t offset;
};

// The opened library, once.
struct LazyLibraryState {
  std::once_flag once;
  SystemLibrary library{};
};

struct LazyLibrary {
  const char* soname;
  // Cells [0, functionCount): the function of that name.
  const char* const* functions;
  std::uint32_t functionCount;
  void** functionCells;
  // Cells [functionCount, functionCount + slotCount): the slots.
  const LazyLibrarySlot* slots;
  std::uint32_t slotCount;
  void* const* slotCells;
  LazyLibraryState* state;
};

// Opens the library if it is not open yet, looks up what cell `index`
// stands for, stores it in the cell and returns it.
void* LazyLibrary_Resolve(const LazyLibrary& library, std::uint32_t index) noexcept;

}  // namespace pal
