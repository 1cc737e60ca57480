// The global operator new and delete, routed to the memory manager.
// Preliminary form; see memory_manager.cpp.
#include <cstdlib>
#include <new>

#include "core/memory_manager.h"

void* operator new(size_t size) {
  void* p = MemoryManager::Alloc(size ? size : 1, nullptr, 0, true);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, size_t) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, size_t) noexcept { MemoryManager::Free(p); }
