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

#include <cstdint>
#include <mutex>

#include "value/buffer.h"

// The ref tag of a buffer value: (tag << 32) | index.
constexpr uint32_t kBufferRefTag = 0x08000001;

// Reserves the first free slot (neither filled nor reserved) and gives its
// index; when every slot is taken the capacity doubles (32 at first) and the
// first new slot is taken. -1 when the table cannot grow.
int32_t Buffer_AllocSlot();
// Fills a reserved (or empty) slot with a buffer the table then owns (a
// buffer already there is deleted); null frees the slot. False for an index
// outside the table (the buffer is then not taken).
bool Buffer_SetSlot(int32_t index, IBuffer* buffer);
// The buffer at the index, null when the index names no live buffer.
IBuffer* Buffer_Get(int32_t index);
// Number of slots of the table (0, 32, 64, ...).
int32_t Buffer_TableCount();
// Buffer_Get and Buffer_TableCount in one call.
IBuffer* Buffer_Lookup(int32_t index, int32_t* capacity);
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
inline bool Buffer_Free(int32_t index) { return Buffer_Delete(index); }
// Deletes every buffer and empties every slot (shutdown).
void Buffer_FreeAll();
// Deletes every buffer and drops the table back to capacity 0 (engine
// reset, tests).
void Buffer_ResetTable();
// The buffer lock (re-entrant).
std::recursive_mutex& Buffer_Lock();
