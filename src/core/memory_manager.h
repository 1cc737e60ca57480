// The engine's allocator. Every subsystem takes its memory from it and the
// global operator new is routed to it (core/global_new.cpp).
//
// Blocks of two kinds:
//  - pool blocks: requests of up to 512 bytes come from the size classes 8, 16,
//    32, 64, 128, 256 and 512 bytes, requests of exactly 16384 bytes from a
//    16384-byte class (CBucket, core/memory_bucket.h). Pool blocks carry no
//    header; the pool that holds an address is found in a sorted registry of
//    pool ranges. Pools are never given back to the system heap.
//  - large blocks: every other request is a system-heap block with a 32-byte
//    header in front (a zero 64-bit word, the 32-bit size, the guard words
//    0xDEADC0DE and 0xBAADB00B, 12 unwritten bytes).
// Aligned blocks (AllocAligned) are large or pool blocks; a large one whose
// address had to move carries the marker 0x1234ABCD and the distance back to
// the block (bit 31 set) in the 8 bytes in front of the aligned address.
//
// The pools are off until Enable (early start-up): static initialisers get
// large blocks, which every operation below recognises. With the build option
// ENGINE_SYSTEM_ALLOCATOR (sanitizer and valgrind builds) the pools stay off
// and every block is a calloc'd large block.
//
// Threads: any thread allocates and frees. Locks (innermost last): address
// stripe -> size-class lock -> global lock; all of them are re-entrant,
// constant-initialised (usable before main) and never destroyed. The fast
// paths of pool blocks take no lock at all: each thread keeps a small cache
// of free blocks per size class and finds the pool of an address without a
// lock (see memory_thread_cache.cpp and memory_registry.cpp for why).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

class CBucketBase;

// Receives (user, key text, value) for each non-zero figure of the report.
using MemoryReportCallback = void (*)(void* user, const char* key, int64_t value);
// Receives the failure text and a true flag. Must not throw: an exception that
// escapes it is caught and dropped, and the allocation still fails.
using OutOfMemoryCallback = void (*)(const char* text, bool flag);

// Hooks of pools that other subsystems own; their owners install them at
// start-up (null uninstalls), and the manager calls them from any thread:
//  - the value-cell pool: SetValueCellFreeCountHook(count of its free cells:
//    those in its blocks, read under the pool's lock, plus those on its quick
//    list); the memory report counts 16 bytes for each;
//  - the interpreter's pool of 32768-byte stack blocks (a CBucket<32768, ...>
//    of its own, core/memory_bucket.h): SetStackBlockPoolHooks(its free block
//    count, e.g. the bucket's FreeCount(); its check, the bucket's Validate());
//    BucketFreeBytes counts 32768 bytes for each free block and
//    ValidateBuckets calls the check.
// A hook must not allocate through the manager while it holds its own lock.
using MemoryPoolCountHook = int64_t (*)();
using MemoryPoolValidateHook = void (*)();

// A snapshot of the counters. Exact whenever no thread is in the middle of an
// allocation or a free.
struct MemoryStats {
  int64_t large_bytes = 0;    // bytes held in large blocks (their sizes)
  uint32_t large_bytes32 = 0; // the 32-bit mirror the debug overlay shows
  int64_t large_blocks = 0;   // number of large blocks
  int64_t peak_bytes = 0;     // peak of large_bytes
  struct Class {
    uint32_t element_size = 0;
    uint32_t pool_bytes = 0;  // the class's pool size (a pool takes 16 + element more)
    uint32_t pools = 0;       // pools made so far (each one a large block)
    uint32_t in_use = 0;      // blocks the program holds
    uint32_t free = 0;        // blocks of its pools that nobody holds (never handed out ones too)
  } classes[8];
};

class MemoryManager {
 public:
  // Size 0 gives null without a report. On failure, when an out-of-memory
  // callback is installed, prints the memory report and passes
  // "Memory allocation failed: Attempting to allocate %llu bytes\n" to it.
  // clear zero-fills (a pool block's whole element). file/line are unused.
  static void* Alloc(size_t size, const char* file = nullptr, int line = 0, bool clear = true);
  // A pool block, else a large block. No size-0 test, no report.
  static void* AllocRaw(size_t size, bool clear);
  // A pool block, or null (no class serves the size, pools not enabled).
  static void* AllocFromBuckets(size_t size, bool clear);
  // A zero-filled block at a multiple of 128; null for size 0. No report.
  static void* AllocAligned(size_t size);
  // The same for any power-of-two alignment up to 2^30 (the aligned forms of
  // operator new); null for size 0 or a bad alignment.
  static void* AllocAlignedTo(size_t size, size_t alignment);
  // Null is ignored. A pointer that is neither a pool block, nor a large or
  // aligned block goes to the system heap's free as it is. An address inside a
  // pool that is not the start of a block is reported and left alone.
  static void Free(void* p);
  // Null pointer: Alloc(size, clear). Same size as the block's (class size or
  // header size): the same pointer. Size 0: frees, null. Otherwise a new
  // zero-filled block with the old bytes copied, or null with the old block
  // left valid. A pointer the manager did not allocate is fatal
  // ("Why are we reallocing a block that we didn't alloc?!\n", then a trap).
  // An aligned block moves into a plain block (its alignment is not kept:
  // an unmoved aligned block cannot be told from a plain one).
  static void* Realloc(void* p, size_t size);
  // True for a large block or a valid aligned marker.
  static bool IsAllocated(void* p);
  // The size of a large block (low 31 bits of its header's size field); for
  // an aligned large block the bytes from the aligned address; 0 otherwise.
  static uint32_t GetSize(void* p);
  // The element size of the pool that holds p, 0 when none.
  static uint32_t GetPoolBlockSize(void* p);
  // Returns a pool block to its bucket; null when no pool holds it.
  static CBucketBase* FreeToPool(void* p);
  // The bucket whose pool holds the address (after the pool's start, up to
  // its last byte), or null.
  static CBucketBase* FindBucket(const void* address);
  // Enters a pool [start, last] in the registry (global lock).
  static void RegisterPool(void* start, void* last);
  // The memory report: totalUsed, free and peakUsage to the callback (each
  // only when non-zero) and, unless quiet, on the output console. free is
  // the pools' free bytes (with the value-cell pool's free cells); totalUsed
  // is the system heap's bytes in use (glibc's mallinfo2, every arena and the
  // mapped chunks; pools are part of it) less free; peakUsage the peak of the
  // bytes in large blocks.
  static void DumpMemory(MemoryReportCallback callback, void* user, bool quiet);
  // Free bytes in every pool (size classes and the stack-block pool).
  static int64_t BucketFreeBytes();
  // CBucket::Validate over every size class and the stack-block pool.
  static void ValidateBuckets();
  // Switches the pools on (early start-up).
  // Frees the large blocks kept for reuse (they count in no statistic).
  static void ReleaseKeptBlocks();
  // Bytes held by the kept blocks.
  static int64_t KeptBlockBytes();
  static void Enable();
  static bool IsEnabled();
  // The caller's stack, one line "%i: %s - 0x%0X\r\n" per frame; a system
  // heap text (release it with free()), null when it cannot be made.
  static char* GetStackTrace();

  static void LockGlobal();
  static void UnlockGlobal();
  static void LockAddress(const void* address);
  static void UnlockAddress(const void* address);
  // The stripe lock of an address: ((a >> 8) XOR a) x 7, low 5 bits.
  static uint32_t StripeOf(const void* address);

  // Scoped holds of the global lock and of an address's stripe lock.
  class ScopedGlobalLock {
   public:
    ScopedGlobalLock() { LockGlobal(); }
    ~ScopedGlobalLock() { UnlockGlobal(); }
    ScopedGlobalLock(const ScopedGlobalLock&) = delete;
    ScopedGlobalLock& operator=(const ScopedGlobalLock&) = delete;
  };
  class ScopedAddressLock {
   public:
    explicit ScopedAddressLock(const void* address) : address_(address), stripe_(StripeOf(address)) {
      LockAddress(address_);
    }
    ~ScopedAddressLock() { UnlockAddress(address_); }
    uint32_t stripe() const { return stripe_; }
    ScopedAddressLock(const ScopedAddressLock&) = delete;
    ScopedAddressLock& operator=(const ScopedAddressLock&) = delete;

   private:
    const void* address_;
    uint32_t stripe_;
  };

  static void SetOutOfMemoryCallback(OutOfMemoryCallback callback);
  static OutOfMemoryCallback GetOutOfMemoryCallback();
  // The failure report of an allocation of `size` bytes: the memory report,
  // then the failure text to the out-of-memory callback (or, without one, to
  // the debug console). Used by Alloc (only with a callback) and operator new.
  static void ReportAllocationFailure(size_t size);

  static void SetValueCellFreeCountHook(MemoryPoolCountHook hook);
  static void SetStackBlockPoolHooks(MemoryPoolCountHook free_blocks, MemoryPoolValidateHook validate);

  // Shared with the pool checkers of the value subsystem: set to 1 when a
  // check finds a corrupt heap; the number of blocks the last check walked.
  static std::atomic<int>& CorruptionFlag();
  static std::atomic<int>& CheckedBlocks();

  static void GetStats(MemoryStats* stats);

  // Test mode: the n-th AllocRaw request from now (n >= 1; pool refills count
  // too) fails as if the system heap were exhausted. 0 switches it off.
  static void SetFailCountdown(int64_t n);
  // What is left of that countdown (0: off). Set a large countdown, run
  // something, and the difference is the number of requests it made.
  static int64_t FailCountdown();
};

// Thin forms over the manager.
// Alloc(count x size, clear); a product that overflows fails like an absurd size.
void* MemoryManager_Calloc(size_t count, size_t size);
void* MemoryManager_Malloc(size_t size);
char* MemoryManager_StrDup(const char* text);
void* MemoryManager_Realloc(void* p, size_t size);
// Reallocates *p and stores the result back.
void MemoryManager_ReallocInPlace(void** p, size_t size);
