// The table of buffers that scripts see: a buffer reference is a ref value
// with tag kBufferRefTag whose index is a slot of this table. Other
// subsystems (saved games, packets, recordings, zip archives, async events)
// keep their buffers in the same table.
//
// Slots live in segments that are never moved or freed while the engine
// runs (segment 0 holds 32 slots, each further segment as many as all before
// it), so a thread may look a slot up while another reserves one: the
// capacity doubles by adding a segment, never by reallocating. Reservation
// and deletion take the buffer lock; lookups read the slot atomically.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <mutex>

#include "value/buffer.h"

// The ref tag of a buffer value: (tag << 32) | index.
constexpr uint32_t kBufferRefTag = 0x08000001;

// Reserves the first free slot (neither filled nor reserved) and gives its
// index; when every slot is taken the capacity doubles (32 at first) and the
// first new slot is taken. -1 when the table cannot grow. The search costs
// no more with many buffers alive (a record of the freed slots is kept).
int32_t Buffer_AllocSlot();
// Fills a reserved (or empty) slot with a buffer the table then owns (a
// buffer already there is deleted); null frees the slot. False for an index
// outside the table (the buffer is then not taken).
bool Buffer_SetSlot(int32_t index, IBuffer* buffer);
// The buffer at the index, null when the index names no live buffer.
inline IBuffer* Buffer_Get(int32_t index);
// The buffer at the index, or (never null) a buffer whose in-line writes
// (IBuffer::WriteNumberInLine and the two beside it) refuse when the index
// names no live buffer: such a buffer is for nothing else.
inline IBuffer* Buffer_GetOrRefusing(int32_t index);
// Number of slots of the table (0, 32, 64, ...).
inline int32_t Buffer_TableCount();
// Buffer_TableCount into *capacity, and Buffer_Get.
inline IBuffer* Buffer_Lookup(int32_t index, int32_t* capacity);
// A new buffer (size, kind, alignment) in a new slot: kinds 0, 1, 2 and 4
// are standard buffers, 3 a fast buffer; its index, -1 for another kind, a
// negative size or a wrap buffer of size 0 (no slot is then taken).
int32_t Buffer_Create(int64_t size, int32_t kind, int32_t alignment);
// A buffer over a block in a new slot. Kind 3: a new fast buffer receives a
// copy of the bytes (its position at the end; the caller keeps the block);
// other kinds take the block over (freed with the buffer when owns is set).
// The used size is the length. -1 when no slot could be had.
int32_t Buffer_CreateFromBlock(uint8_t* block, int64_t length, bool owns, int32_t kind, int32_t alignment);
// Puts an existing buffer into a new slot (the table then owns it); its
// index, or -1 (the buffer is then deleted).
int32_t Buffer_AddToTable(IBuffer* buffer);
// Deletes the buffer at the index and frees its slot; false when none.
bool Buffer_Delete(int32_t index);
// Deletes the buffer at the index as Buffer_Delete does, unless sounds play
// from its bytes or asynchronous loads will still write into it
// (IBuffer::m_useCount, m_pendingLoads): such a buffer stays in its slot, as
// buffer_delete leaves it, for the script that put it to that use to delete.
// False when nothing was deleted.
bool Buffer_DeleteUnlessInUse(int32_t index);
// Under the buffer lock: when the buffer at the index is kept by `from`
// (IBuffer::m_owner; null: nobody), it is kept by `to` from now on and the
// result is true; else nothing changes (false, also for no buffer).
bool Buffer_HandOver(int32_t index, const void* from, const void* to);
inline bool Buffer_Free(int32_t index) { return Buffer_Delete(index); }
// Deletes every buffer and empties every slot (shutdown).
void Buffer_FreeAll();
// Deletes every buffer and drops the table back to capacity 0 (engine
// reset, tests).
void Buffer_ResetTable();
// The buffer lock (re-entrant).
std::recursive_mutex& Buffer_Lock();

// The slots' layout, read in line by the look-ups above: segments are added
// under the buffer lock and never moved while the engine runs. Segment 0 is
// a static array, so a slot of the first 32 buffers is one load; a slot that
// holds no buffer holds one of two refusing buffers (free, reserved) rather
// than null, so a slot read in line is never null and its in-line writes and
// reads refuse.
namespace buffer_table_detail {

constexpr int32_t kFirstSegment = 32;
// 32 << 26 passes INT32_MAX: enough segments for every int32 index.
constexpr int32_t kSegments = 26;

struct Slots {
  std::atomic<std::atomic<IBuffer*>*> segments[kSegments] = {};
  std::atomic<int32_t> segmentCount{0};
};
extern constinit Slots g_slots;

// The markers of a free and a reserved slot: buffers of no bytes that
// refuse every in-line write and read, never deleted.
union Marker {
  IBuffer buffer;
  constexpr Marker() : buffer(IBuffer::RefusingTag{}) {}
  ~Marker() {}
};
extern constinit Marker g_markers[2];
constexpr IBuffer* FreeMark() { return &g_markers[0].buffer; }
constexpr IBuffer* Reserved() { return &g_markers[1].buffer; }
inline bool IsMarker(const IBuffer* b) { return b == FreeMark() || b == Reserved(); }

// Segment 0 (32 slots), every slot free at start.
extern constinit std::atomic<IBuffer*> g_firstSegment[kFirstSegment];

inline int32_t CapacityOf(int32_t segments) { return segments == 0 ? 0 : kFirstSegment << (segments - 1); }

// The slot of an index, null outside the table.
inline std::atomic<IBuffer*>* Slot(int32_t index) {
  if (index < 0) return nullptr;
  const int32_t count = g_slots.segmentCount.load(std::memory_order_acquire);
  if (index >= CapacityOf(count)) return nullptr;
  // Segment s > 0 starts at 32 << (s - 1): the index's highest bit names it.
  int32_t segment = 0;
  int32_t start = 0;
  if (index >= kFirstSegment) {
    const int width = std::bit_width(static_cast<uint32_t>(index));
    segment = width - std::bit_width(static_cast<uint32_t>(kFirstSegment)) + 1;
    start = int32_t{1} << (width - 1);
  }
  std::atomic<IBuffer*>* base = g_slots.segments[segment].load(std::memory_order_acquire);
  return base != nullptr ? base + (index - start) : nullptr;
}

}  // namespace buffer_table_detail

inline IBuffer* Buffer_Get(int32_t index) {
  IBuffer* b = Buffer_GetOrRefusing(index);
  return buffer_table_detail::IsMarker(b) ? nullptr : b;
}

inline IBuffer* Buffer_GetOrRefusing(int32_t index) {
  // The first segment's slots are there (free) before the table's count
  // names them and after it drops them.
  if (static_cast<uint32_t>(index) < static_cast<uint32_t>(buffer_table_detail::kFirstSegment)) {
    return buffer_table_detail::g_firstSegment[index].load(std::memory_order_acquire);
  }
  std::atomic<IBuffer*>* slot = buffer_table_detail::Slot(index);
  return slot != nullptr ? slot->load(std::memory_order_acquire) : buffer_table_detail::FreeMark();
}

inline int32_t Buffer_TableCount() {
  return buffer_table_detail::CapacityOf(buffer_table_detail::g_slots.segmentCount.load(std::memory_order_acquire));
}

inline IBuffer* Buffer_Lookup(int32_t index, int32_t* capacity) {
  *capacity = Buffer_TableCount();
  return Buffer_Get(index);
}
