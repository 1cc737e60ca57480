// Preliminary form: every block is a system-heap block with a 32-byte header.
#include "core/memory_manager.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr uint32_t kGuard1 = 0xDEADC0DE;
constexpr uint32_t kGuard2 = 0xBAADB00B;
struct Header {
  uint64_t zero;
  uint32_t size;
  uint32_t guard1;
  uint32_t guard2;
  uint8_t unused[12];
};
static_assert(sizeof(Header) == 32);
OutOfMemoryCallback g_oom = nullptr;

Header* HeaderOf(void* p) { return reinterpret_cast<Header*>(static_cast<char*>(p) - 32); }
}  // namespace

void* MemoryManager::Alloc(size_t size, const char*, int, bool clear) {
  if (size == 0) return nullptr;
  return AllocRaw(size, clear);
}
void* MemoryManager::AllocRaw(size_t size, bool clear) {
  if (size > 0xFFFFFFFFu - 32) return nullptr;
  Header* h = static_cast<Header*>(clear ? std::calloc(1, size + 32) : std::malloc(size + 32));
  if (!h) return nullptr;
  h->zero = 0;
  h->size = static_cast<uint32_t>(size);
  h->guard1 = kGuard1;
  h->guard2 = kGuard2;
  return reinterpret_cast<char*>(h) + 32;
}
void* MemoryManager::AllocFromBuckets(size_t, bool) { return nullptr; }
void* MemoryManager::AllocAligned(size_t) { return nullptr; }
void MemoryManager::Free(void* p) {
  if (!p) return;
  std::free(HeaderOf(p));
}
void* MemoryManager::Realloc(void* p, size_t size) {
  if (!p) return Alloc(size);
  uint32_t old = HeaderOf(p)->size;
  if (size == old) return p;
  if (size == 0) {
    Free(p);
    return nullptr;
  }
  void* n = Alloc(size);
  if (!n) return nullptr;
  std::memcpy(n, p, old < size ? old : size);
  Free(p);
  return n;
}
bool MemoryManager::IsAllocated(void* p) { return p && HeaderOf(p)->guard1 == kGuard1; }
uint32_t MemoryManager::GetSize(void* p) { return p ? HeaderOf(p)->size & 0x7FFFFFFF : 0; }
uint32_t MemoryManager::GetPoolBlockSize(void*) { return 0; }
CBucketBase* MemoryManager::FreeToPool(void*) { return nullptr; }
CBucketBase* MemoryManager::FindBucket(const void*) { return nullptr; }
void MemoryManager::RegisterPool(void*, void*) {}
void MemoryManager::DumpMemory(MemoryReportCallback, void*, bool) {}
int64_t MemoryManager::BucketFreeBytes() { return 0; }
void MemoryManager::ValidateBuckets() {}
void MemoryManager::Enable() {}
char* MemoryManager::GetStackTrace() { return nullptr; }
void MemoryManager::LockGlobal() {}
void MemoryManager::UnlockGlobal() {}
void MemoryManager::LockAddress(const void*) {}
void MemoryManager::UnlockAddress(const void*) {}
void MemoryManager::SetOutOfMemoryCallback(OutOfMemoryCallback cb) { g_oom = cb; }

void* MemoryManager_Calloc(size_t count, size_t size) { return MemoryManager::Alloc(count * size, nullptr, 0, true); }
void* MemoryManager_Malloc(size_t size) { return MemoryManager::Alloc(size, nullptr, 0, false); }
char* MemoryManager_StrDup(const char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  char* c = static_cast<char*>(MemoryManager::Alloc(n + 1, nullptr, 0, true));
  if (c) std::memcpy(c, text, n);
  return c;
}
void* MemoryManager_Realloc(void* p, size_t size) { return MemoryManager::Realloc(p, size); }
void MemoryManager_ReallocInPlace(void** p, size_t size) { *p = MemoryManager::Realloc(*p, size); }
