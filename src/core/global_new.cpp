// The global operator new and delete, routed to the memory manager. Linked
// into the program and the memory manager's own tests only.
//
// New storage is always zero-filled. operator new never returns null: size 0
// gives a unique block; on failure the new-handler (when one is installed)
// runs and the request is tried again; without one the memory report is
// printed, the out-of-memory callback is told, and std::bad_alloc is thrown
// (the nothrow forms return null instead).
#include <cstddef>
#include <new>

#include "core/memory_manager.h"

namespace {

void* NewBlock(size_t size, size_t alignment) {
  if (size == 0) size = 1;
  for (;;) {
    // Blocks of the manager are aligned to 8 at least (16 from 9 bytes on).
    void* p = alignment <= 8 ? MemoryManager::AllocRaw(size, true) : MemoryManager::AllocAlignedTo(size, alignment);
    if (p != nullptr) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) break;
    handler();
  }
  MemoryManager::ReportAllocationFailure(size);
  throw std::bad_alloc();
}

void* NewBlockNoThrow(size_t size, size_t alignment) noexcept {
  try {
    return NewBlock(size, alignment);
  } catch (...) {
    return nullptr;
  }
}

size_t AlignmentOf(std::align_val_t alignment) { return static_cast<size_t>(alignment); }

}  // namespace

void* operator new(size_t size) { return NewBlock(size, 0); }
void* operator new[](size_t size) { return NewBlock(size, 0); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return NewBlockNoThrow(size, 0); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return NewBlockNoThrow(size, 0); }
void* operator new(size_t size, std::align_val_t alignment) { return NewBlock(size, AlignmentOf(alignment)); }
void* operator new[](size_t size, std::align_val_t alignment) { return NewBlock(size, AlignmentOf(alignment)); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return NewBlockNoThrow(size, AlignmentOf(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return NewBlockNoThrow(size, AlignmentOf(alignment));
}

void operator delete(void* p) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, size_t) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, size_t) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, std::align_val_t) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { MemoryManager::Free(p); }
