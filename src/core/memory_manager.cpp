// Allocation, free and reallocation: the size classes, the large blocks with
// their 32-byte header and the aligned blocks.
#include "core/memory_manager.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "core/console.h"
#include "core/memory_bucket.h"
#include "core/memory_internal.h"

namespace memory {

constinit State g_state;

namespace {

// The size classes: (element size, pool bytes, 1).
constinit CBucket<8, 131072, 1> g_bucket8{ClassSlot{0}};
constinit CBucket<16, 262144, 1> g_bucket16{ClassSlot{1}};
constinit CBucket<32, 262144, 1> g_bucket32{ClassSlot{2}};
constinit CBucket<64, 524288, 1> g_bucket64{ClassSlot{3}};
constinit CBucket<128, 524288, 1> g_bucket128{ClassSlot{4}};
constinit CBucket<256, 1048576, 1> g_bucket256{ClassSlot{5}};
constinit CBucket<512, 2097152, 1> g_bucket512{ClassSlot{6}};
constinit CBucket<16384, 262144, 1> g_bucket16384{ClassSlot{7}};

}  // namespace

// Never torn down: usable by static destructors and other threads at exit.
static_assert(std::is_trivially_destructible_v<State>);
static_assert(std::is_trivially_destructible_v<CBucket<8, 131072, 1>>);

constinit CBucketBase* const kClassBuckets[kClassCount] = {
    &g_bucket8, &g_bucket16, &g_bucket32, &g_bucket64, &g_bucket128, &g_bucket256, &g_bucket512, &g_bucket16384};

}  // namespace memory

namespace {

using memory::g_state;

constexpr uint32_t kGuard1 = 0xDEADC0DE;
constexpr uint32_t kGuard2 = 0xBAADB00B;
constexpr uint32_t kAlignedMarker = 0x1234ABCD;
constexpr uint32_t kAlignedBit = 0x80000000u;
constexpr size_t kHeader = 32;
// The header's size field is 32 bits and is read back as a signed value (and
// as its low 31 bits): larger requests are refused rather than truncated.
constexpr size_t kMaxLargeSize = 0x7FFFFFFF;
constexpr size_t kMaxAlignment = size_t{1} << 30;

uint32_t Read32(uintptr_t at) {
  uint32_t value;
  std::memcpy(&value, reinterpret_cast<const void*>(at), sizeof value);
  return value;
}
void Write32(uintptr_t at, uint32_t value) { std::memcpy(reinterpret_cast<void*>(at), &value, sizeof value); }

// The header, relative to the address handed out (a): a - 32 zero word,
// a - 24 size, a - 20 guard 1, a - 16 guard 2, a - 12 the capacity behind the
// header (the size, or more for a block the keeper handed out again), a - 8
// .. a unwritten.
// Guard 2 is read first: for a system-heap block of someone else the 16 bytes
// in front of it are the heap's own chunk header, always readable, while
// a - 20 may lie before a fresh mapping.
bool HasLargeHeader(uintptr_t a) { return Read32(a - 16) == kGuard2 && Read32(a - 20) == kGuard1; }
uint32_t LargeSize(uintptr_t a) { return Read32(a - 24) & 0x7FFFFFFF; }

// The large block that the aligned address a lies in, or 0 when a carries no
// valid marker.
uintptr_t AlignedBase(uintptr_t a) {
  const uint32_t distance = Read32(a - 4);
  if ((distance & kAlignedBit) == 0 || Read32(a - 8) != kAlignedMarker) return 0;
  const uintptr_t base = a - (distance & ~kAlignedBit);
  return HasLargeHeader(base) ? base : 0;
}

void ReportInsideBlock(const void* p) {
  DebugOutputConsole.Output("Memory manager: %p lies inside a pool but is not the start of a block; left alone\n", p);
}

pal::RecursiveLock& StripeLock(const void* address) { return g_state.stripes[MemoryManager::StripeOf(address)]; }

// Freed large blocks of a megabyte or more are kept for the next request of
// about their size: a block whose pages the process has already touched
// costs no page faults the second time, where a fresh mapping faults in
// every page again (a 16 MB compressed save pays for 4,096 of them). The
// keeper holds few blocks and a bounded number of bytes, under the global
// lock; the sanitizer's system-allocator build keeps nothing, so every free
// still reaches the heap checker.
constexpr size_t kKeepMin = size_t{1} << 20;
[[maybe_unused]] constexpr size_t kKeepBytesMax = size_t{64} << 20;
constexpr int kKeepSlots = 4;
struct KeptBlock {
  char* raw = nullptr;
  size_t capacity = 0;  // bytes behind the header
};
constinit KeptBlock g_kept[kKeepSlots];
constinit size_t g_kept_bytes = 0;

// A kept block that holds size bytes without wasting more than a quarter,
// taken out of the keeper; null when none fits. Global lock held.
char* TakeKeptBlock(size_t size, size_t* capacity) {
  int best = -1;
  for (int i = 0; i < kKeepSlots; ++i) {
    const KeptBlock& k = g_kept[i];
    if (k.raw == nullptr || k.capacity < size || k.capacity - size > size / 4) continue;
    if (best < 0 || k.capacity < g_kept[best].capacity) best = i;
  }
  if (best < 0) return nullptr;
  char* raw = g_kept[best].raw;
  *capacity = g_kept[best].capacity;
  g_kept_bytes -= g_kept[best].capacity;
  for (int i = best; i + 1 < kKeepSlots; ++i) g_kept[i] = g_kept[i + 1];
  g_kept[kKeepSlots - 1] = KeptBlock{};
  return raw;
}

// Keeps a freed block when it is large enough; the oldest kept blocks make
// room for it. Returns the block when it is not kept (the caller frees it).
// Global lock held.
char* KeepBlock(char* raw, size_t capacity) {
#if ENGINE_SYSTEM_ALLOCATOR
  (void)capacity;
  return raw;
#else
  if (capacity < kKeepMin || capacity > kKeepBytesMax) return raw;
  // Kept blocks sit at the front, oldest first.
  int count = 0;
  while (count < kKeepSlots && g_kept[count].raw != nullptr) ++count;
  while (count > 0 && (count == kKeepSlots || g_kept_bytes + capacity > kKeepBytesMax)) {
    std::free(g_kept[0].raw);
    g_kept_bytes -= g_kept[0].capacity;
    for (int i = 0; i + 1 < count; ++i) g_kept[i] = g_kept[i + 1];
    g_kept[--count] = KeptBlock{};
  }
  g_kept[count] = KeptBlock{raw, capacity};
  g_kept_bytes += capacity;
  return nullptr;
#endif
}

void* AllocLarge(size_t size, bool clear) {
  if (size > kMaxLargeSize) return nullptr;
#if ENGINE_SYSTEM_ALLOCATOR
  clear = true;
#endif
  const size_t total = size + kHeader;
  char* raw = nullptr;
  size_t capacity = size;
  if (size >= kKeepMin) {
    pal::LockHold hold(g_state.global);
    raw = TakeKeptBlock(size, &capacity);
  }
  if (raw != nullptr) {
    if (clear) std::memset(raw + kHeader, 0, size);
  } else {
    raw = static_cast<char*>(clear ? std::calloc(1, total) : std::malloc(total));
    if (raw == nullptr) {
      // What the keeper holds goes back before the request is refused.
      MemoryManager::ReleaseKeptBlocks();
      raw = static_cast<char*>(clear ? std::calloc(1, total) : std::malloc(total));
    }
    if (raw == nullptr) return nullptr;
  }
  const uint64_t zero = 0;
  const auto size32 = static_cast<uint32_t>(size);
  std::memcpy(raw, &zero, 8);
  std::memcpy(raw + 8, &size32, 4);
  std::memcpy(raw + 12, &kGuard1, 4);
  std::memcpy(raw + 16, &kGuard2, 4);
  // The block's real capacity, for the keeper when it is freed again.
  const auto capacity32 = static_cast<uint32_t>(capacity);
  std::memcpy(raw + 20, &capacity32, 4);
  {
    pal::LockHold hold(g_state.global);
    g_state.large_bytes += static_cast<int64_t>(size);
    g_state.large_bytes32 = static_cast<uint32_t>(g_state.large_bytes);
    ++g_state.large_blocks;
    if (g_state.large_bytes > g_state.peak_bytes) g_state.peak_bytes = g_state.large_bytes;
  }
  return raw + kHeader;
}

void ReleaseLarge(uintptr_t a) {
  const auto size = static_cast<int32_t>(Read32(a - 24));
  const size_t capacity = Read32(a - 12);
  // A stale header left in freed memory must never be taken for a live one.
  Write32(a - 20, 0);
  char* raw = reinterpret_cast<char*>(a - kHeader);
  {
    pal::LockHold hold(g_state.global);
    g_state.large_bytes -= size;
    g_state.large_bytes32 = static_cast<uint32_t>(g_state.large_bytes);
    --g_state.large_blocks;
    raw = KeepBlock(raw, capacity);
  }
  std::free(raw);
}

// True when a request of `size` bytes gets a large block (no pool class
// serves it) and no failure countdown is running.
bool ServedLarge(size_t size) {
  if (size > kMaxLargeSize || g_state.fail_countdown.load(std::memory_order_relaxed) != 0) return false;
#if ENGINE_SYSTEM_ALLOCATOR
  return true;
#else
  return !g_state.enabled.load(std::memory_order_relaxed) || memory::ClassOf(size) < 0;
#endif
}

// Grows the plain large block at a from old_size to size bytes where it
// stands (inside the capacity behind its header) or through the system's
// realloc, which moves the pages of a big block without copying them; the
// bytes past the old ones read as zero. Null (the block unchanged) when the
// system has no memory for it.
void* GrowLarge(uintptr_t a, size_t old_size, size_t size) {
  char* raw = reinterpret_cast<char*>(a - kHeader);
  size_t capacity = Read32(a - 12);
  if (size > capacity) {
    raw = static_cast<char*>(std::realloc(raw, size + kHeader));
    if (raw == nullptr) return nullptr;
    capacity = size;
  }
  char* block = raw + kHeader;
  std::memset(block + old_size, 0, size - old_size);
  const auto b = reinterpret_cast<uintptr_t>(block);
  Write32(b - 24, static_cast<uint32_t>(size));
  Write32(b - 12, static_cast<uint32_t>(capacity));
  pal::LockHold hold(g_state.global);
  g_state.large_bytes += static_cast<int64_t>(size - old_size);
  g_state.large_bytes32 = static_cast<uint32_t>(g_state.large_bytes);
  if (g_state.large_bytes > g_state.peak_bytes) g_state.peak_bytes = g_state.large_bytes;
  return block;
}

// Free of anything that is not a pool block, under the address's stripe.
void FreeOutsidePools(void* p) {
  pal::LockHold stripe(StripeLock(p));
  const auto a = reinterpret_cast<uintptr_t>(p);
  if (HasLargeHeader(a)) {
    ReleaseLarge(a);
  } else if (const uintptr_t base = AlignedBase(a)) {
    ReleaseLarge(base);
  } else {
    // A system-heap block that did not come from this manager.
    std::free(p);
  }
}

#if !ENGINE_SYSTEM_ALLOCATOR
[[gnu::noinline]] void InitialisePools() {
  pal::LockHold hold(g_state.global);
  if (g_state.initialised.load(std::memory_order_relaxed)) return;
  memory::RegistryCreate();
  for (CBucketBase* bucket : memory::kClassBuckets) bucket->Init();
  g_state.initialised.store(true, std::memory_order_release);
  g_state.fast_path.store(g_state.fail_countdown.load() == 0, std::memory_order_release);
}
#endif

// Zeroes a whole element of class index 0..6 with inline stores: a call of
// memset with a variable size costs as much as the allocation itself.
[[maybe_unused]] inline void ZeroElement(void* p, uint32_t index) {
  auto* bytes = static_cast<char*>(p);
  switch (index) {
    case 0:
      std::memset(bytes, 0, 8);
      return;
    case 1:
      std::memset(bytes, 0, 16);
      return;
    case 2:
      std::memset(bytes, 0, 32);
      return;
    default:
      break;
  }
  const size_t n = size_t{8} << index;
  for (size_t i = 0; i < n; i += 64) std::memset(bytes + i, 0, 64);
}

// The inline path of a pool request: a pop from this thread's cache, taken
// only while the pools are initialised and no fail countdown runs. Anything
// else (other sizes, an empty bin, a thread whose cache is not active yet)
// goes the full way.
inline void* PoolFast(size_t size, bool clear) {
#if ENGINE_SYSTEM_ALLOCATOR
  (void)size;
  (void)clear;
  return nullptr;
#else
  if (size - 1 >= 512 || !g_state.fast_path.load(std::memory_order_relaxed)) return nullptr;
  // The class of 1..512 bytes: 8 << index holds the size.
  const auto index = static_cast<uint32_t>(std::bit_width((size - 1) | 7) - 3);
  void* p = memory::CachePop(index);
  if (p != nullptr && clear) ZeroElement(p, index);
  return p;
#endif
}

void FreeSlow(void* p) {
  if (p == nullptr) return;
  if (const memory::PoolSpan* span = memory::LookupPool(p)) {
    if (memory::SpanBlock(*span, reinterpret_cast<uintptr_t>(p))) {
      memory::CacheFree(span->bucket, p);
    } else {
      ReportInsideBlock(p);
    }
    return;
  }
  FreeOutsidePools(p);
}

bool CountdownFails() {
  int64_t left = g_state.fail_countdown.load(std::memory_order_relaxed);
  while (left > 0) {
    if (g_state.fail_countdown.compare_exchange_weak(left, left - 1)) {
      if (left != 1) return false;
      g_state.fast_path.store(g_state.initialised.load());
      return true;
    }
  }
  return false;
}

}  // namespace

void* MemoryManager::Alloc(size_t size, const char*, int, bool clear) {
  if (void* p = PoolFast(size, clear)) [[likely]] return p;
  if (size == 0) return nullptr;
  void* p = AllocRaw(size, clear);
  if (p == nullptr && GetOutOfMemoryCallback() != nullptr) ReportAllocationFailure(size);
  return p;
}

void* MemoryManager::AllocRaw(size_t size, bool clear) {
  if (void* p = PoolFast(size, clear)) [[likely]] return p;
  if (g_state.fail_countdown.load(std::memory_order_relaxed) != 0) [[unlikely]] {
    if (CountdownFails()) return nullptr;
  }
  if (void* p = AllocFromBuckets(size, clear)) return p;
  return AllocLarge(size, clear);
}

void* MemoryManager::AllocFromBuckets(size_t size, bool clear) {
#if ENGINE_SYSTEM_ALLOCATOR
  (void)size;
  (void)clear;
  return nullptr;
#else
  if (!g_state.enabled.load(std::memory_order_relaxed)) return nullptr;
  const int index = memory::ClassOf(size);
  if (index < 0) return nullptr;
  if (void* p = PoolFast(size, clear)) [[likely]] return p;
  if (!g_state.initialised.load(std::memory_order_acquire)) [[unlikely]] InitialisePools();
  void* p = memory::CacheAlloc(index);
  // The whole element, not only the request.
  if (p != nullptr && clear) std::memset(p, 0, memory::kClassSize[index]);
  return p;
#endif
}

void* MemoryManager::AllocAligned(size_t size) { return AllocAlignedTo(size, 128); }

void* MemoryManager::AllocAlignedTo(size_t size, size_t alignment) {
  if (size == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment > kMaxAlignment) return nullptr;
  if (size > SIZE_MAX - alignment) return nullptr;
  // The block comes cleared: a new large block is cleared by the system,
  // which leaves its pages untouched until they are used (a big aligned table
  // costs no page faults for the part a run never reaches).
  void* block = AllocRaw(size + alignment - 1, true);
  if (block == nullptr) return nullptr;
  // A pool block never moves: its class holds at least `alignment` bytes and
  // its blocks are aligned to the class size. A large block (16-aligned,
  // header included) moves by 16 bytes or more, which leaves room for the
  // marker and for clearing the words Free tests for a header.
  const auto raw = reinterpret_cast<uintptr_t>(block);
  const uintptr_t aligned = (raw + alignment - 1) & ~uintptr_t{alignment - 1};
  if (aligned != raw) {
    std::memset(reinterpret_cast<void*>(aligned - 20), 0, 12);
    Write32(aligned - 8, kAlignedMarker);
    Write32(aligned - 4, static_cast<uint32_t>(aligned - raw) | kAlignedBit);
  }
  return reinterpret_cast<void*>(aligned);
}

void MemoryManager::Free(void* p) {
  // Pool blocks take neither the stripe lock nor the global lock: the pool is
  // found without a lock (this thread's hint, else the registry) and the
  // block goes to this thread's cache. The stripe still covers every
  // large-block free and Realloc.
  const auto a = reinterpret_cast<uintptr_t>(p);
  const memory::PoolSpan& hint = memory::HintSlot(a);
  if (memory::SpanBlock(hint, a) && hint.class_index < memory::kClassCount &&
      memory::CachePush(hint.class_index, p)) [[likely]] {
    return;
  }
  FreeSlow(p);
}

void* MemoryManager::Realloc(void* p, size_t size) {
  if (p == nullptr) return Alloc(size, nullptr, 0, true);
  pal::LockHold stripe(StripeLock(p));
  const auto a = reinterpret_cast<uintptr_t>(p);
  size_t old_size = 0;
  bool known = true;
  if (const memory::PoolSpan* span = memory::LookupPool(p)) {
    known = memory::SpanBlock(*span, a);
    old_size = span->bucket->ElementSize();
  } else if (HasLargeHeader(a)) {
    old_size = LargeSize(a);
  } else if (const uintptr_t base = AlignedBase(a)) {
    // The bytes from the aligned address on; the new block is a plain one.
    old_size = LargeSize(base) - (a - base);
  } else {
    known = false;
  }
  if (!known) {
    DebugOutputConsole.Output("Why are we reallocing a block that we didn't alloc?!\n");
    __builtin_trap();
  }
  if (size == old_size) return p;
  if (size == 0) {
    Free(p);
    return nullptr;
  }
  if (size > old_size && HasLargeHeader(a) && ServedLarge(size)) {
    if (void* grown = GrowLarge(a, old_size, size)) return grown;
  }
  // The new block is not cleared first: the old bytes go over its start, and
  // only what lies past them is zero-filled (a pool block's whole element, as
  // a cleared block has it).
  void* moved = Alloc(size, nullptr, 0, false);
  if (moved == nullptr) return nullptr;
  const size_t copied = size < old_size ? size : old_size;
  std::memcpy(moved, p, copied);
  const uint32_t element = GetPoolBlockSize(moved);
  const size_t extent = element != 0 ? element : size;
  if (extent > copied) std::memset(static_cast<char*>(moved) + copied, 0, extent - copied);
  Free(p);
  return moved;
}

bool MemoryManager::IsAllocated(void* p) {
  if (p == nullptr || memory::LookupPool(p) != nullptr) return false;
  const auto a = reinterpret_cast<uintptr_t>(p);
  return HasLargeHeader(a) || AlignedBase(a) != 0;
}

uint32_t MemoryManager::GetSize(void* p) {
  if (p == nullptr || memory::LookupPool(p) != nullptr) return 0;
  const auto a = reinterpret_cast<uintptr_t>(p);
  if (HasLargeHeader(a)) return LargeSize(a);
  if (const uintptr_t base = AlignedBase(a)) return LargeSize(base) - static_cast<uint32_t>(a - base);
  return 0;
}

uint32_t MemoryManager::GetPoolBlockSize(void* p) {
  const memory::PoolSpan* span = memory::LookupPool(p);
  return span != nullptr ? span->bucket->ElementSize() : 0;
}

CBucketBase* MemoryManager::FreeToPool(void* p) {
  const memory::PoolSpan* span = memory::LookupPool(p);
  if (span == nullptr) return nullptr;
  if (!memory::SpanBlock(*span, reinterpret_cast<uintptr_t>(p))) {
    ReportInsideBlock(p);
    return nullptr;
  }
  CBucketBase* bucket = span->bucket;
  bucket->Free(p);
  return bucket;
}

CBucketBase* MemoryManager::FindBucket(const void* address) {
  const memory::PoolSpan* span = memory::LookupPool(address);
  return span != nullptr ? span->bucket : nullptr;
}

void MemoryManager::RegisterPool(void* start, void* last) {
  if (!memory::RegistryInsert(reinterpret_cast<uintptr_t>(start), reinterpret_cast<uintptr_t>(last))) {
    DebugOutputConsole.Output("Memory manager: no room to register the pool at %p\n", start);
  }
}

void MemoryManager::ReleaseKeptBlocks() {
  KeptBlock blocks[kKeepSlots];
  {
    pal::LockHold hold(g_state.global);
    for (int i = 0; i < kKeepSlots; ++i) {
      blocks[i] = g_kept[i];
      g_kept[i] = KeptBlock{};
    }
    g_kept_bytes = 0;
  }
  for (const KeptBlock& k : blocks) std::free(k.raw);
}

int64_t MemoryManager::KeptBlockBytes() {
  pal::LockHold hold(g_state.global);
  return static_cast<int64_t>(g_kept_bytes);
}

void MemoryManager::Enable() { g_state.enabled.store(true, std::memory_order_release); }
bool MemoryManager::IsEnabled() { return g_state.enabled.load(std::memory_order_acquire); }

void MemoryManager::LockGlobal() { g_state.global.lock(); }
void MemoryManager::UnlockGlobal() { g_state.global.unlock(); }
void MemoryManager::LockAddress(const void* address) { StripeLock(address).lock(); }
void MemoryManager::UnlockAddress(const void* address) { StripeLock(address).unlock(); }

uint32_t MemoryManager::StripeOf(const void* address) {
  // On the low 32 bits, as a signed value (arithmetic shift, 32-bit multiply).
  const auto a = static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)));
  const auto mixed = static_cast<uint32_t>((a >> 8) ^ a);
  return (mixed * 7u) & (memory::kStripeCount - 1);
}

void MemoryManager::SetOutOfMemoryCallback(OutOfMemoryCallback callback) { g_state.out_of_memory.store(callback); }
OutOfMemoryCallback MemoryManager::GetOutOfMemoryCallback() { return g_state.out_of_memory.load(); }

void MemoryManager::SetValueCellFreeCountHook(MemoryPoolCountHook hook) { g_state.value_cell_free.store(hook); }
void MemoryManager::SetStackBlockPoolHooks(MemoryPoolCountHook free_blocks, MemoryPoolValidateHook validate) {
  g_state.stack_block_free.store(free_blocks);
  g_state.stack_block_validate.store(validate);
}

std::atomic<int>& MemoryManager::CorruptionFlag() { return g_state.corrupt; }
std::atomic<int>& MemoryManager::CheckedBlocks() { return g_state.checked_blocks; }

void MemoryManager::SetFailCountdown(int64_t n) {
  g_state.fail_countdown.store(n > 0 ? n : 0);
  g_state.fast_path.store(n <= 0 && g_state.initialised.load());
}

int64_t MemoryManager::FailCountdown() { return g_state.fail_countdown.load(); }

void* MemoryManager_Calloc(size_t count, size_t size) {
  size_t total;
  if (__builtin_mul_overflow(count, size, &total)) total = SIZE_MAX;
  return MemoryManager::Alloc(total, nullptr, 0, true);
}
void* MemoryManager_Malloc(size_t size) { return MemoryManager::Alloc(size, nullptr, 0, false); }
char* MemoryManager_StrDup(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(MemoryManager::Alloc(length + 1, nullptr, 0, true));
  if (copy != nullptr) std::memcpy(copy, text, length);
  return copy;
}
void* MemoryManager_Realloc(void* p, size_t size) { return MemoryManager::Realloc(p, size); }
void MemoryManager_ReallocInPlace(void** p, size_t size) { *p = MemoryManager::Realloc(*p, size); }
