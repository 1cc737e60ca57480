#include "ds/ds_queue.h"

#include "core/memory_manager.h"
#include "core/stream.h"
#include "ds/ds_gc_proxy.h"
#include "ds/ds_slot_store.h"
#include "ds/ds_store.h"
#include "ds/ds_value.h"

namespace {
constexpr int32_t kQueueFamily = 2;  // records 201 .. 203
constexpr int32_t kGrowBy = 16;
// The head must pass this many slots (and half the tail) before a dequeue
// moves the values down.
constexpr int32_t kCompactAfter = 16;
}  // namespace

CDsQueue::~CDsQueue() { FreeStorage(); }

bool CDsQueue::Resize(int32_t slots) {
  void* block = MemoryManager::Realloc(m_values, sizeof(RValue) * static_cast<size_t>(slots));
  if (block == nullptr && slots > 0) return false;
  m_values = static_cast<RValue*>(block);
  return true;
}

const RValue* CDsQueue::Slot(int32_t i) const {
  return i >= 0 && i < m_capacity ? &m_values[i] : nullptr;
}

void CDsQueue::Enqueue(const RValue* value) {
  if (m_tail >= m_capacity) {
    // After a clear the block is still there: growing keeps what its slots
    // hold (undefined) and zero-fills the rest.
    if (!Resize(m_tail + kGrowBy)) return;
    m_capacity = m_tail + kGrowBy;
  }
  DS_StoreInSlot(&m_values[m_tail], value, m_proxy, DS_KIND_QUEUE, this);
  ++m_tail;
}

bool CDsQueue::Dequeue(RValue* out) {
  if (m_head == m_tail) return false;
  // The value leaves its slot first, so the move below can never overwrite
  // anything still held.
  const RValue value = m_values[m_head];
  RValue_SetReal(&m_values[m_head], 0.0);
  ++m_head;
  if (m_head > kCompactAfter && m_head > m_tail / 2) {
    const int32_t n = m_tail - m_head;
    for (int32_t i = 0; i < n; ++i) m_values[i] = m_values[m_head + i];
    // head > n here, so none of the vacated slots was moved into.
    for (int32_t i = m_head; i < m_tail; ++i) RValue_SetReal(&m_values[i], 0.0);
    m_tail = n;
    m_head = 0;
  }
  *out = value;
  return true;
}

const RValue* CDsQueue::Head() const { return m_head == m_tail ? nullptr : &m_values[m_head]; }
const RValue* CDsQueue::Tail() const { return m_head == m_tail ? nullptr : &m_values[m_tail - 1]; }

void CDsQueue::Clear() {
  m_head = 0;
  m_tail = 0;
  for (int32_t i = 0; i < m_capacity; ++i) {
    RValue_Free(&m_values[i]);
    RValue_SetUndefined(&m_values[i]);
  }
  m_capacity = 0;
  DS_DetachProxy(m_proxy);
}

void CDsQueue::FreeStorage() {
  Clear();
  MemoryManager::Free(m_values);
  m_values = nullptr;
}

void CDsQueue::Copy(const CDsQueue* source) {
  if (source == nullptr || source == this) return;
  // Every slot this queue holds is released before the block takes the
  // source's size, so nothing is lost when it shrinks.
  for (int32_t i = 0; i < m_capacity; ++i) DS_EmptySlot(&m_values[i]);
  m_head = 0;
  m_tail = 0;
  m_capacity = 0;
  if (!Resize(source->m_capacity)) return;
  if (source->m_proxy != nullptr && m_proxy == nullptr) DS_CreateProxy(m_proxy, DS_KIND_QUEUE, this);
  for (int32_t i = 0; i < source->m_capacity; ++i) {
    DS_StoreInSlot(&m_values[i], &source->m_values[i], m_proxy, DS_KIND_QUEUE, this);
    m_capacity = i + 1;
  }
  m_tail = source->m_tail;
  m_head = source->m_head;
}

void CDsQueue::Write(CStream* stream) const {
  stream->WriteInteger(DS_RecordVersion(kQueueFamily));
  stream->WriteInteger(m_tail);
  stream->WriteInteger(m_head);
  stream->WriteInteger(m_capacity);
  for (int32_t i = 0; i < m_capacity; ++i) WriteValue(stream, &m_values[i]);
}

bool CDsQueue::Read(const char* text, bool legacy) {
  CStream stream;
  int32_t mode = DS_READ_CURRENT;
  if (!DS_OpenRecordText(text, kQueueFamily, legacy, &stream, &mode)) return false;
  Clear();
  int32_t tail = DS_ReadInt32(&stream);
  int32_t head = DS_ReadInt32(&stream);
  // Every value record takes at least its 4-byte kind field.
  int32_t n = DS_ReadCount(&stream, 4);
  if (!Resize(n)) n = 0;
  for (int32_t i = 0; i < n; ++i) {
    RValue value;
    RValue_SetUndefined(&value);
    ReadValue(&value, &stream, mode);
    DS_StoreInSlot(&m_values[i], &value, m_proxy, DS_KIND_QUEUE, this);
    RValue_Free(&value);
    m_capacity = i + 1;
  }
  // The text's head and tail are brought into 0 <= head <= tail <= capacity:
  // the queue then never reads or writes outside its slots.
  if (tail > m_capacity) tail = m_capacity;
  if (tail < 0) tail = 0;
  if (head > tail) head = tail;
  if (head < 0) head = 0;
  m_tail = tail;
  m_head = head;
  return true;
}

void CDsQueue::Mark() const {
  for (int32_t i = 0; i < m_capacity; ++i) DS_MarkValue(&m_values[i]);
}
