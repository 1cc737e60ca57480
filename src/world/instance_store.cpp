#include "world/instance_store.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <bit>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "core/memory_manager.h"
#include "world/instance.h"

namespace {

constexpr size_t kLine = 64;
constexpr size_t kSlabBytes = size_t{1} << 16;
constexpr size_t kRecordBytes = (sizeof(CInstance) + kLine - 1) / kLine * kLine;
constexpr size_t kHeaderBytes = kLine;
constexpr size_t kRecordsPerSlab = (kSlabBytes - kHeaderBytes) / kRecordBytes;
constexpr size_t kWords = (kRecordsPerSlab + 63) / 64;
static_assert(kRecordsPerSlab >= 1, "a slab holds one record at least");
// Past the first kPlainSlabs slabs (about 4,000 records), slabs are cut from
// chunks of 2 MiB at a 2 MiB boundary that the system is asked to back with
// large pages: the frame's passes walk every record of a big room, and with
// small pages each 4 KiB of records takes an address-translation entry of
// its own. A small game keeps to 64 KiB slabs and pays no large page.
constexpr size_t kChunkBytes = size_t{1} << 21;
constexpr size_t kSlabsPerChunk = kChunkBytes / kSlabBytes;
constexpr size_t kPlainSlabs = kSlabsPerChunk;

struct SlabHeader {
  uint32_t index;       // position in the store's slab list
  uint32_t freeCount;   // records not handed out
  uint64_t free[kWords];  // bit i: record i is free
};
static_assert(sizeof(SlabHeader) <= kHeaderBytes, "the header fits before the first record");

unsigned char* RecordAt(SlabHeader* slab, size_t i) {
  return reinterpret_cast<unsigned char*>(slab) + kHeaderBytes + i * kRecordBytes;
}

struct Store {
  std::mutex lock;
  std::vector<SlabHeader*> slabs;
  size_t firstFree = 0;  // every slab before it is full
  int64_t live = 0;

  // The chunk later slabs are cut from, and how many it has given.
  unsigned char* chunk = nullptr;
  size_t chunkSlabs = kSlabsPerChunk;

  // A cleared slab's memory at a slab boundary, or null.
  void* SlabMemory() {
    if (slabs.size() < kPlainSlabs) return MemoryManager::AllocAlignedTo(kSlabBytes, kSlabBytes);
    if (chunkSlabs == kSlabsPerChunk) {
      void* block = MemoryManager::AllocAlignedTo(kChunkBytes, kChunkBytes);
      if (block == nullptr) return nullptr;
#if defined(MADV_HUGEPAGE)
      // Only a hint: refused, the chunk keeps small pages.
      madvise(block, kChunkBytes, MADV_HUGEPAGE);
#endif
      chunk = static_cast<unsigned char*>(block);
      chunkSlabs = 0;
    }
    return chunk + kSlabBytes * chunkSlabs++;
  }

  SlabHeader* NewSlab() {
    void* block = SlabMemory();
    if (block == nullptr) throw std::bad_alloc();
    auto* slab = static_cast<SlabHeader*>(block);
    slab->index = static_cast<uint32_t>(slabs.size());
    slab->freeCount = static_cast<uint32_t>(kRecordsPerSlab);
    for (size_t w = 0; w < kWords; ++w) {
      const size_t left = kRecordsPerSlab - w * 64;
      slab->free[w] = left >= 64 ? ~uint64_t{0} : (uint64_t{1} << left) - 1;
    }
    ASAN_POISON_MEMORY_REGION(RecordAt(slab, 0), kRecordsPerSlab * kRecordBytes);
    slabs.push_back(slab);
    return slab;
  }
};

// Constructed on first use and never destroyed: instances destroyed at exit
// still give their records back.
Store& TheStore() {
  static Store* store = new Store();
  return *store;
}

// The free record of lowest position in the earliest slab with one, taken
// (the caller holds the lock; the record stays poisoned).
unsigned char* TakeLocked(Store& s) {
  while (s.firstFree < s.slabs.size() && s.slabs[s.firstFree]->freeCount == 0) ++s.firstFree;
  SlabHeader* slab = s.firstFree < s.slabs.size() ? s.slabs[s.firstFree] : s.NewSlab();
  size_t w = 0;
  while (slab->free[w] == 0) ++w;
  const size_t bit = static_cast<size_t>(std::countr_zero(slab->free[w]));
  slab->free[w] &= ~(uint64_t{1} << bit);
  --slab->freeCount;
  ++s.live;
  return RecordAt(slab, w * 64 + bit);
}

// The record free again (the caller holds the lock).
void GiveLocked(Store& s, void* record) {
  const auto at = reinterpret_cast<uintptr_t>(record);
  auto* slab = reinterpret_cast<SlabHeader*>(at & ~uintptr_t{kSlabBytes - 1});
  const size_t i = (at - reinterpret_cast<uintptr_t>(slab) - kHeaderBytes) / kRecordBytes;
  slab->free[i / 64] |= uint64_t{1} << (i % 64);
  ++slab->freeCount;
  --s.live;
  if (slab->index < s.firstFree) s.firstFree = slab->index;
}

// This thread's records set aside (InstanceStoreSetAside): the next to hand
// out and the end.
thread_local void** t_setAside = nullptr;
thread_local size_t t_nextSetAside = 0;
thread_local size_t t_endSetAside = 0;
// How many set-aside records ahead a take fetches.
constexpr size_t kSetAsideAhead = 4;

}  // namespace

size_t InstanceStore_RecordSize() { return kRecordBytes; }

void* InstanceStore_Take() {
  void* record = InstanceStore_TakeUnfilled();
  std::memset(record, 0, kRecordBytes);
  return record;
}

void* InstanceStore_TakeUnfilled() {
  if (t_nextSetAside < t_endSetAside) {
    // The record a few takes on is fetched for writing: its construction
    // writes every line of it, and the set-aside records (most of them
    // reused, cold since their last instance) would each wait for their lines.
    if (t_nextSetAside + kSetAsideAhead < t_endSetAside) {
      const auto* ahead = static_cast<const unsigned char*>(t_setAside[t_nextSetAside + kSetAsideAhead]);
      for (size_t line = 0; line < kRecordBytes; line += kLine) __builtin_prefetch(ahead + line, 1);
    }
    void* record = t_setAside[t_nextSetAside++];
    ASAN_UNPOISON_MEMORY_REGION(record, kRecordBytes);
    return record;
  }
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.lock);
  unsigned char* record = TakeLocked(s);
  ASAN_UNPOISON_MEMORY_REGION(record, kRecordBytes);
  return record;
}

InstanceStoreSetAside::InstanceStoreSetAside(size_t count)
    : count_(count), previous_(t_setAside), previousNext_(t_nextSetAside), previousEnd_(t_endSetAside) {
  if (count > 0) {
    records_.reset(new void*[count]);
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    // Poisoned until handed out (a record of the store's is unpoisoned
    // only while an instance lives in it).
    size_t taken = 0;
    try {
      for (; taken < count; ++taken) records_[taken] = TakeLocked(s);
    } catch (...) {
      for (size_t k = 0; k < taken; ++k) GiveLocked(s, records_[k]);
      throw;
    }
  }
  t_setAside = records_.get();
  t_nextSetAside = 0;
  t_endSetAside = count_;
}

InstanceStoreSetAside::~InstanceStoreSetAside() {
  const size_t used = t_nextSetAside;
  t_setAside = previous_;
  t_nextSetAside = previousNext_;
  t_endSetAside = previousEnd_;
  if (used >= count_) return;
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.lock);
  for (size_t k = used; k < count_; ++k) GiveLocked(s, records_[k]);
}

void InstanceStore_Give(void* record) {
  if (record == nullptr) return;
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.lock);
  GiveLocked(s, record);
  ASAN_POISON_MEMORY_REGION(record, kRecordBytes);
}

int64_t InstanceStore_Live() {
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.live;
}
