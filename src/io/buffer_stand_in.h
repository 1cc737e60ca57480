// The buffer table that names byte buffers by index (the buffer object
// itself, IBuffer, is value/buffer.h's: the saved forms of values and
// variables write into it).
// stand-in: the buffer subsystem (the buffer built-ins, external memory,
// compression, files, used sizes apart from capacities) is not built yet.
// This is the table with its slot allocation; the buffer object has the
// least the saved forms need.
#pragma once

#include <cstdint>

#include "value/buffer.h"

// The ref tag of a buffer value: (tag << 32) | index.
constexpr uint32_t kBufferRefTag = 0x08000001;

// ---- The buffer table -------------------------------------------------------
// Slots map an index to a buffer; an index outside the table or an empty slot
// names no live buffer. The table is guarded by the buffer lock.

// Reserves the first free index (a slot that is neither filled nor reserved)
// and gives it; the table grows when every slot is taken.
int32_t Buffer_AllocSlot();
// Fills a reserved (or empty) slot with a buffer the table then owns; false
// for an index outside the table (the buffer is then not taken).
bool Buffer_SetSlot(int32_t index, IBuffer* buffer);
// The buffer at the index, null when the index names no live buffer.
IBuffer* Buffer_Get(int32_t index);
// Number of slots of the table.
int32_t Buffer_TableCount();
// A new buffer (size, kind, alignment) in a new slot; its index.
int32_t Buffer_Create(int32_t size, int32_t kind, int32_t alignment);
// Deletes the buffer at the index and frees its slot; false when none.
bool Buffer_Delete(int32_t index);
// Deletes every buffer and frees the table (tests, shutdown).
void Buffer_ResetTable();
