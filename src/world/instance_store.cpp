#include "world/instance_store.h"

#include <sanitizer/asan_interface.h>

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

  SlabHeader* NewSlab() {
    void* block = MemoryManager::AllocAlignedTo(kSlabBytes, kSlabBytes);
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

}  // namespace

size_t InstanceStore_RecordSize() { return kRecordBytes; }

void* InstanceStore_Take() {
  void* record = InstanceStore_TakeUnfilled();
  std::memset(record, 0, kRecordBytes);
  return record;
}

void* InstanceStore_TakeUnfilled() {
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.lock);
  while (s.firstFree < s.slabs.size() && s.slabs[s.firstFree]->freeCount == 0) ++s.firstFree;
  SlabHeader* slab = s.firstFree < s.slabs.size() ? s.slabs[s.firstFree] : s.NewSlab();
  size_t w = 0;
  while (slab->free[w] == 0) ++w;
  const size_t bit = static_cast<size_t>(std::countr_zero(slab->free[w]));
  slab->free[w] &= ~(uint64_t{1} << bit);
  --slab->freeCount;
  ++s.live;
  unsigned char* record = RecordAt(slab, w * 64 + bit);
  ASAN_UNPOISON_MEMORY_REGION(record, kRecordBytes);
  return record;
}

void InstanceStore_Give(void* record) {
  if (record == nullptr) return;
  Store& s = TheStore();
  const auto at = reinterpret_cast<uintptr_t>(record);
  auto* slab = reinterpret_cast<SlabHeader*>(at & ~uintptr_t{kSlabBytes - 1});
  const size_t i = (at - reinterpret_cast<uintptr_t>(slab) - kHeaderBytes) / kRecordBytes;
  std::lock_guard<std::mutex> guard(s.lock);
  slab->free[i / 64] |= uint64_t{1} << (i % 64);
  ++slab->freeCount;
  --s.live;
  if (slab->index < s.firstFree) s.firstFree = slab->index;
  ASAN_POISON_MEMORY_REGION(record, kRecordBytes);
}

int64_t InstanceStore_Live() {
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.live;
}
