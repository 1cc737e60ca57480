// The engine's allocator: size-class pools for small blocks, system-heap blocks
// with a 32-byte header for the rest. Every subsystem allocates through it and
// the global operator new is routed to it.
#pragma once

#include <cstddef>
#include <cstdint>

class CBucketBase;

using MemoryReportCallback = void (*)(void* user, const char* key, int64_t value);
// Receives the failure text and a true flag. Must not throw.
using OutOfMemoryCallback = void (*)(const char* text, bool flag);

class MemoryManager {
 public:
  static void* Alloc(size_t size, const char* file = nullptr, int line = 0, bool clear = true);
  static void* AllocRaw(size_t size, bool clear);
  static void* AllocFromBuckets(size_t size, bool clear);
  static void* AllocAligned(size_t size);
  static void Free(void* p);
  static void* Realloc(void* p, size_t size);
  static bool IsAllocated(void* p);
  static uint32_t GetSize(void* p);
  static uint32_t GetPoolBlockSize(void* p);
  static CBucketBase* FreeToPool(void* p);
  static CBucketBase* FindBucket(const void* address);
  static void RegisterPool(void* start, void* last);
  static void DumpMemory(MemoryReportCallback callback, void* user, bool quiet);
  static int64_t BucketFreeBytes();
  static void ValidateBuckets();
  static void Enable();
  static char* GetStackTrace();

  static void LockGlobal();
  static void UnlockGlobal();
  static void LockAddress(const void* address);
  static void UnlockAddress(const void* address);

  static void SetOutOfMemoryCallback(OutOfMemoryCallback callback);
};

// Thin forms over the manager.
void* MemoryManager_Calloc(size_t count, size_t size);
void* MemoryManager_Malloc(size_t size);
char* MemoryManager_StrDup(const char* text);
void* MemoryManager_Realloc(void* p, size_t size);
// Reallocates *p and stores the result back.
void MemoryManager_ReallocInPlace(void** p, size_t size);
