/*
 * Keeps script values in one growing block of slots, with the count marking the top. Push, Copy
 * and Read fill a slot through DS_StoreInSlot and raise the count only afterwards, so Clear and
 * Mark walk filled slots alone. Slots at or above the count hold the plain number 0, which a later
 * store can release harmlessly.
 */
#include "ds/ds_stack.h"

#include "core/memory_manager.h"
#include "core/stream.h"
#include "ds/ds_gc_proxy.h"
#include "ds/ds_slot_store.h"
#include "ds/ds_store.h"
#include "ds/ds_value.h"

namespace {
constexpr int32_t kStackFamily = 1;  // records 101 .. 103
constexpr int32_t kGrowBy = 16;
}  // namespace

CDsStack::~CDsStack() { Clear(); }

// New slots read as the number 0 (the allocator zero-fills). Without memory
// the storage stays as it was.
void CDsStack::Reserve(int32_t capacity) {
  if (capacity < m_count || capacity == m_capacity) return;
  void* block = MemoryManager::Realloc(m_values, sizeof(RValue) * static_cast<size_t>(capacity));
  if (block == nullptr && capacity > 0) return;
  m_values = static_cast<RValue*>(block);
  m_capacity = capacity;
}

void CDsStack::Push(const RValue* value) {
  // A full stack of 16 slots grows to 32, and one left with 5 slots by Read grows to 21. When no
  // memory comes, the value is dropped.
  if (m_count >= m_capacity) Reserve(m_count + kGrowBy);
  if (m_count >= m_capacity) return;
  DS_StoreInSlot(&m_values[m_count], value, m_proxy, DS_KIND_STACK, this);
  ++m_count;
}

bool CDsStack::Pop(RValue* out) {
  if (m_count == 0) return false;
  --m_count;
  *out = m_values[m_count];
  // The value went to *out together with its references, so the slot is overwritten without a
  // release; freeing it would take the reference from the caller.
  RValue_SetReal(&m_values[m_count], 0.0);
  return true;
}

const RValue* CDsStack::Top() const { return m_count == 0 ? nullptr : &m_values[m_count - 1]; }

void CDsStack::Clear() {
  for (int32_t i = 0; i < m_count; ++i) RValue_Free(&m_values[i]);
  m_count = 0;
  m_capacity = 0;
  MemoryManager::Free(m_values);
  m_values = nullptr;
  DS_DetachProxy(m_proxy);
}

void CDsStack::Copy(const CDsStack* source) {
  if (source == nullptr || source == this) return;
  // Emptied before Reserve, because a smaller block would cut these slots off without releasing
  // their values.
  for (int32_t i = 0; i < m_count; ++i) DS_EmptySlot(&m_values[i]);
  m_count = 0;
  Reserve(source->m_capacity);
  if (source->m_proxy != nullptr && m_proxy == nullptr) DS_CreateProxy(m_proxy, DS_KIND_STACK, this);
  const int32_t n = source->m_count < m_capacity ? source->m_count : m_capacity;
  for (int32_t i = 0; i < n; ++i) {
    DS_StoreInSlot(&m_values[i], &source->m_values[i], m_proxy, DS_KIND_STACK, this);
    m_count = i + 1;
  }
}

void CDsStack::Write(CStream* stream) const {
  stream->WriteInteger(DS_RecordVersion(kStackFamily));
  stream->WriteInteger(m_count);
  for (int32_t i = 0; i < m_count; ++i) WriteValue(stream, &m_values[i]);
}

bool CDsStack::Read(const char* text, bool legacy) {
  CStream stream;
  int32_t mode = DS_READ_CURRENT;
  if (!DS_OpenRecordText(text, kStackFamily, legacy, &stream, &mode)) return false;
  Clear();
  // Every value record takes at least its 4-byte kind field.
  const int32_t n = DS_ReadCount(&stream, 4);
  Reserve(n);
  for (int32_t i = 0; i < n && i < m_capacity; ++i) {
    RValue value;
    RValue_SetUndefined(&value);
    ReadValue(&value, &stream, mode);
    // The slot takes its own copy, so the local value is released right after.
    DS_StoreInSlot(&m_values[i], &value, m_proxy, DS_KIND_STACK, this);
    RValue_Free(&value);
    m_count = i + 1;
  }
  return true;
}

void CDsStack::Mark() const {
  for (int32_t i = 0; i < m_count; ++i) DS_MarkValue(&m_values[i]);
}
