#include "io/buffer_table.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// The slots, read without the lock: initialised as constants, so a look-up
// passes no first-use guard.
constinit buffer_table_detail::Slots buffer_table_detail::g_slots;
constinit buffer_table_detail::Marker buffer_table_detail::g_markers[2];

namespace buffer_table_detail {

namespace {
constexpr IBuffer* F = FreeMark();
}  // namespace

constinit std::atomic<IBuffer*> g_firstSegment[kFirstSegment] = {
    F, F, F, F, F, F, F, F,
    F, F, F, F, F, F, F, F,
    F, F, F, F, F, F, F, F,
    F, F, F, F, F, F, F, F,
};

}  // namespace buffer_table_detail

namespace {

using buffer_table_detail::CapacityOf;
using buffer_table_detail::FreeMark;
using buffer_table_detail::g_firstSegment;
using buffer_table_detail::g_slots;
using buffer_table_detail::IsMarker;
using buffer_table_detail::kFirstSegment;
using buffer_table_detail::kSegments;
using buffer_table_detail::Reserved;
using buffer_table_detail::Slot;

// A new buffer takes the lowest free slot. The search is kept short by two
// records, both under the lock: every slot at or above `fresh` has not been
// taken since the scan passed it (those are searched in order, each slot
// passed once), and every slot below `fresh` that was freed is in the
// min-heap `freed`. An entry of `freed` may be stale (its slot filled again
// by Buffer_SetSlot) and is then dropped when it comes to the top; a slot
// below `fresh` can be free only through a free that pushed it, so the
// heap's lowest live entry, else the scan, is the lowest free slot.
struct BufferTable {
  std::recursive_mutex lock;
  std::vector<int32_t> freed;
  int32_t fresh = 0;

  void Freed(int32_t index) {
    if (index >= fresh) return;
    freed.push_back(index);
    std::push_heap(freed.begin(), freed.end(), std::greater<>());
  }
  // Takes the heap's lowest entry that names a free slot; -1 when none.
  int32_t TakeFreed(int32_t capacity) {
    while (!freed.empty()) {
      std::pop_heap(freed.begin(), freed.end(), std::greater<>());
      const int32_t index = freed.back();
      freed.pop_back();
      if (index < capacity && Slot(index)->load() == FreeMark()) return index;
    }
    return -1;
  }
  // Takes the first free slot at or above `fresh`; -1 when none.
  int32_t TakeFresh(int32_t capacity) {
    while (fresh < capacity) {
      const int32_t index = fresh++;
      if (Slot(index)->load() == FreeMark()) return index;
    }
    return -1;
  }
  void Clear() {
    freed.clear();
    freed.shrink_to_fit();
    fresh = 0;
  }
};

BufferTable& Table() {
  static BufferTable table;
  return table;
}

int32_t SegmentSize(int32_t segment) { return segment == 0 ? kFirstSegment : kFirstSegment << (segment - 1); }

void DeleteBuffer(IBuffer* b) {
  if (!IsMarker(b)) delete b;
}

}  // namespace

std::recursive_mutex& Buffer_Lock() { return Table().lock; }

int32_t Buffer_AllocSlot() {
  BufferTable& t = Table();
  std::lock_guard<std::recursive_mutex> guard(t.lock);
  const int32_t count = g_slots.segmentCount.load();
  const int32_t capacity = CapacityOf(count);
  int32_t index = t.TakeFreed(capacity);
  if (index < 0) index = t.TakeFresh(capacity);
  if (index >= 0) {
    Slot(index)->store(Reserved());
    return index;
  }
  if (count >= kSegments) return -1;
  const int32_t n = SegmentSize(count);
  std::atomic<IBuffer*>* segment = g_firstSegment;
  if (count > 0) {
    segment = new std::atomic<IBuffer*>[static_cast<size_t>(n)];
    for (int32_t i = 0; i < n; ++i) segment[i].store(FreeMark());
  }
  g_slots.segments[count].store(segment, std::memory_order_release);
  g_slots.segmentCount.store(count + 1, std::memory_order_release);
  Slot(capacity)->store(Reserved());
  t.fresh = capacity + 1;
  return capacity;
}

bool Buffer_SetSlot(int32_t index, IBuffer* buffer) {
  BufferTable& t = Table();
  std::lock_guard<std::recursive_mutex> guard(t.lock);
  std::atomic<IBuffer*>* slot = Slot(index);
  if (slot == nullptr) return false;
  if (buffer == nullptr) buffer = FreeMark();
  IBuffer* old = slot->exchange(buffer, std::memory_order_acq_rel);
  if (old != buffer) DeleteBuffer(old);
  if (buffer == FreeMark() && old != FreeMark()) t.Freed(index);
  return true;
}

int32_t Buffer_AddToTable(IBuffer* buffer) {
  if (buffer == nullptr) return -1;
  const int32_t index = Buffer_AllocSlot();
  if (index < 0) {
    delete buffer;
    return -1;
  }
  Buffer_SetSlot(index, buffer);
  return index;
}

int32_t Buffer_Create(int64_t size, int32_t kind, int32_t alignment) {
  if (size < 0 || size > kBufferMaxSize) return -1;
  if (kind < BUFFER_KIND_FIXED || kind > BUFFER_KIND_VBUFFER) return -1;
  // A wrap buffer of size 0 could never wrap a position.
  if (kind == BUFFER_KIND_WRAP && size == 0) return -1;
  IBuffer* b = kind == BUFFER_KIND_FAST ? new Buffer_Fast(size, alignment) : new IBuffer(size, kind, alignment);
  if (b->Size() != static_cast<size_t>(size)) {  // the block could not be had
    delete b;
    return -1;
  }
  return Buffer_AddToTable(b);
}

int32_t Buffer_CreateFromBlock(uint8_t* block, int64_t length, bool owns, int32_t kind, int32_t alignment) {
  if (block == nullptr || length < 0 || length > kBufferMaxSize) return -1;
  IBuffer* b = nullptr;
  if (kind == BUFFER_KIND_FAST) {
    b = new Buffer_Fast(length, alignment);
    b->WriteArray(BUFFER_TYPE_U8, block, length);
  } else {
    b = Buffer_NewExternal(block, length, kind, alignment, owns);
  }
  b->RaiseUsedSize(length);
  return Buffer_AddToTable(b);
}

bool Buffer_Delete(int32_t index) {
  BufferTable& t = Table();
  std::lock_guard<std::recursive_mutex> guard(t.lock);
  std::atomic<IBuffer*>* slot = Slot(index);
  if (slot == nullptr) return false;
  IBuffer* b = slot->load();
  if (IsMarker(b)) return false;
  slot->store(FreeMark(), std::memory_order_release);
  t.Freed(index);
  delete b;
  return true;
}

bool Buffer_DeleteUnlessInUse(int32_t index) {
  std::lock_guard<std::recursive_mutex> guard(Table().lock);
  const IBuffer* b = Buffer_Get(index);
  if (b == nullptr || b->m_useCount > 0 || b->m_pendingLoads > 0) return false;
  return Buffer_Delete(index);
}

bool Buffer_HandOver(int32_t index, const void* from, const void* to) {
  std::lock_guard<std::recursive_mutex> guard(Table().lock);
  IBuffer* b = Buffer_Get(index);
  if (b == nullptr || b->m_owner != from) return false;
  b->m_owner = to;
  return true;
}

void Buffer_FreeAll() {
  BufferTable& t = Table();
  std::lock_guard<std::recursive_mutex> guard(t.lock);
  const int32_t capacity = Buffer_TableCount();
  for (int32_t i = 0; i < capacity; ++i) {
    std::atomic<IBuffer*>* slot = Slot(i);
    DeleteBuffer(slot->exchange(FreeMark()));
  }
  t.Clear();
}

void Buffer_ResetTable() {
  BufferTable& t = Table();
  std::lock_guard<std::recursive_mutex> guard(t.lock);
  Buffer_FreeAll();
  const int32_t count = g_slots.segmentCount.exchange(0);
  // Segment 0 is static: it stays, every slot free.
  for (int32_t s = 0; s < count; ++s) {
    std::atomic<IBuffer*>* segment = g_slots.segments[s].exchange(nullptr);
    if (s > 0) delete[] segment;
  }
}
