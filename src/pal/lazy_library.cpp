/*
 * Fills the stubs' pointer cells on demand. The first resolve opens the library; each resolve then
 * finds either a function by name or a pointer inside one of the library's objects, publishes it
 * in its cell and returns it.
 */
#include "pal/lazy_library.h"

#include <dlfcn.h>
#include <link.h>

#include <string>

namespace pal {

namespace {

void StoreCell(void** cell, void* value) { __atomic_store_n(cell, value, __ATOMIC_RELEASE); }

// The size the library gives its exported object at `address`, or -1 when
// it names none there.
long ObjectSize(void* address) {
  Dl_info info;
  void* entry = nullptr;
  // dladdr1 also matches an address inside a symbol, so the start must be equal.
  if (dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0 || entry == nullptr ||
      info.dli_saddr != address) {
    return -1;
  }
  return static_cast<long>(static_cast<const ElfW(Sym)*>(entry)->st_size);
}

}  // namespace

void* LazyLibrary_Resolve(const LazyLibrary& library, std::uint32_t index) noexcept {
  LazyLibraryState& state = *library.state;
  std::call_once(state.once, [&] { state.library = SystemLibrary_Open(library.soname); });
  if (index < library.functionCount) {
    void* entry = SystemLibrary_Entry(state.library, library.functions[index]);
    StoreCell(&library.functionCells[index], entry);
    return entry;
  }
  // Slots are numbered after the functions: with 10 functions and 3 slots, index 12 is slot 2 and
  // 13 fails.
  const std::uint32_t slot = index - library.functionCount;
  if (slot >= library.slotCount) SystemLibrary_Fail(library.soname, "no such stub entry");
  const LazyLibrarySlot& where = library.slots[slot];
  char* object = static_cast<char*>(SystemLibrary_Entry(state.library, where.object));
  // The offset is only meaningful for the object layout the stubs were made from, so the size is
  // checked before reading.
  if (ObjectSize(object) != static_cast<long>(where.objectSize)) {
    SystemLibrary_Fail(library.soname, std::string("object of another size: ") + where.object);
  }
  void* entry = nullptr;
  __builtin_memcpy(&entry, object + where.offset, sizeof(entry));
  StoreCell(static_cast<void**>(library.slotCells[slot]), entry);
  return entry;
}

}  // namespace pal
