/*
 * Implements a priority queue as two parallel, unsorted arrays in which one position holds a value
 * and its priority. Adding appends to both, while finding a value or an extreme scans the live
 * entries, and removal fills the gap with the last entry, so positions do not keep insertion
 * order. Stores pass the queue's proxy along, and Mark reports both arrays to the collector. The
 * text record holds all priorities first and then all values, and reading relies on that same
 * order.
 */
#include "ds/ds_priority.h"

#include "core/memory_manager.h"
#include "core/stream.h"
#include "ds/ds_gc_proxy.h"
#include "ds/ds_slot_store.h"
#include "ds/ds_store.h"
#include "ds/ds_value.h"

namespace {
constexpr int32_t kPriorityFamily = 5;  // records 501 .. 503
// An empty queue gets 16 slots on its first Add, then 32 when the 17th entry arrives.
constexpr int32_t kGrowBy = 16;
}  // namespace

CDsPriority::~CDsPriority() { Clear(); }

// Both arrays take the same size; new slots read as the number 0. Without
// memory for either, both stay as they were (capacities never claim slots
// that are not there).
void CDsPriority::Reserve(int32_t slots) {
  // A size below the live count is refused, since it would cut off entries that still own their
  // contents.
  if (slots < m_count) return;
  const size_t bytes = sizeof(RValue) * static_cast<size_t>(slots);
  void* values = MemoryManager::Realloc(m_values, bytes);
  // A null result for zero slots is not treated as a failure, as a reallocation to nothing may
  // return null.
  if (values == nullptr && slots > 0) return;
  m_values = static_cast<RValue*>(values);
  m_valueCapacity = slots;
  void* priorities = MemoryManager::Realloc(m_priorities, bytes);
  if (priorities == nullptr && slots > 0) {
    // The value array has already grown here, so its claimed capacity is lowered to match. Growing
    // from 16 to 32 with only the first allocation succeeding leaves both at 16.
    if (m_priorityCapacity < m_valueCapacity) m_valueCapacity = m_priorityCapacity;
    return;
  }
  m_priorities = static_cast<RValue*>(priorities);
  m_priorityCapacity = slots;
}

void CDsPriority::Add(const RValue* value, const RValue* priority) {
  if (m_count >= m_valueCapacity || m_count >= m_priorityCapacity) Reserve(m_count + kGrowBy);
  // Reserve reports no failure, so the capacities are tested again. Without room the entry is
  // dropped and the queue stays as it was.
  if (m_count >= m_valueCapacity || m_count >= m_priorityCapacity) return;
  DS_StoreInSlot(&m_values[m_count], value, m_proxy, DS_KIND_PRIORITY, this);
  DS_StoreInSlot(&m_priorities[m_count], priority, m_proxy, DS_KIND_PRIORITY, this);
  ++m_count;
}

// Returns the lowest matching position or -1. Add does not test for duplicates, so a value may be
// held several times, and after removals the lowest position need not be the oldest entry.
int32_t CDsPriority::FindValue(const RValue* value) const {
  const double precision = DS_GetPrecision();
  for (int32_t i = 0; i < m_count; ++i) {
    if (RValue_Compare(&m_values[i], value, precision) == 0) return i;
  }
  return -1;
}

// A negative sign looks for the lowest priority, otherwise the highest. With priorities 3, 1, 1
// the minimum is position 1 and the maximum position 0; an empty queue gives -1.
int32_t CDsPriority::FindExtreme(int sign) const {
  if (m_count == 0) return -1;
  const double precision = DS_GetPrecision();
  int32_t best = 0;
  for (int32_t i = 1; i < m_count; ++i) {
    const int c = RValue_Compare(&m_priorities[i], &m_priorities[best], precision);
    // -2 (undefined against a value) counts as below; ties keep the lower
    // position.
    if (sign < 0 ? c < 0 : c > 0) best = i;
  }
  return best;
}

// The last entry fills the hole; its old slots are left holding nothing.
void CDsPriority::RemoveAt(int32_t position) {
  RValue_Free(&m_values[position]);
  RValue_Free(&m_priorities[position]);
  const int32_t last = m_count - 1;
  if (position != last) {
    // Plain assignment moves the contents without taking another reference, so the old slot must
    // be overwritten below and not freed. Removing position 1 of 4 moves entry 3 into it and
    // leaves a count of 3.
    m_values[position] = m_values[last];
    m_priorities[position] = m_priorities[last];
  }
  RValue_SetReal(&m_values[last], 0.0);
  RValue_SetReal(&m_priorities[last], 0.0);
  --m_count;
}

// Affects only the first entry that matches the value; an absent value changes nothing.
void CDsPriority::ChangePriority(const RValue* value, const RValue* priority) {
  const int32_t position = FindValue(value);
  if (position < 0) return;
  DS_EnsureProxy(m_proxy, DS_KIND_PRIORITY, this, value);
  DS_StoreInSlot(&m_priorities[position], priority, m_proxy, DS_KIND_PRIORITY, this);
}

// The pointer leads into the priority array, so it must not be kept across an Add, a removal or a
// Clear.
const RValue* CDsPriority::FindPriority(const RValue* value) const {
  const int32_t position = FindValue(value);
  return position < 0 ? nullptr : &m_priorities[position];
}

void CDsPriority::DeleteValue(const RValue* value) {
  const int32_t position = FindValue(value);
  if (position >= 0) RemoveAt(position);
}

void CDsPriority::DeleteMin(RValue* result) {
  // Set first, so that an empty queue yields 0.
  RValue_SetReal(result, 0.0);
  const int32_t best = FindExtreme(-1);
  if (best < 0) return;
  // The copy must come before RemoveAt, which frees the slot.
  RValue_Copy(result, &m_values[best]);
  RemoveAt(best);
}

void CDsPriority::DeleteMax(RValue* result) {
  RValue_SetReal(result, 0.0);
  const int32_t best = FindExtreme(1);
  if (best < 0) return;
  RValue_Copy(result, &m_values[best]);
  RemoveAt(best);
}

const RValue* CDsPriority::FindMin() const {
  const int32_t best = FindExtreme(-1);
  return best < 0 ? nullptr : &m_values[best];
}

const RValue* CDsPriority::FindMax() const {
  const int32_t best = FindExtreme(1);
  return best < 0 ? nullptr : &m_values[best];
}

// Drops the blocks as well as the entries. Zero capacities make the next Add allocate afresh, so
// the queue remains usable.
void CDsPriority::Clear() {
  for (int32_t i = 0; i < m_count; ++i) {
    RValue_Free(&m_values[i]);
    RValue_Free(&m_priorities[i]);
  }
  m_count = 0;
  MemoryManager::Free(m_values);
  MemoryManager::Free(m_priorities);
  m_values = nullptr;
  m_priorities = nullptr;
  m_valueCapacity = 0;
  m_priorityCapacity = 0;
  DS_DetachProxy(m_proxy);
}

void CDsPriority::Assign(const CDsPriority* source) {
  // Onto itself the entries are already what they would become.
  if (source == nullptr || source == this) return;
  // The proxy is made before the stores below, which pass it along.
  if (m_proxy == nullptr && source->m_proxy != nullptr) DS_CreateProxy(m_proxy, DS_KIND_PRIORITY, this);
  for (int32_t i = 0; i < m_count; ++i) {
    // Entries are emptied but the arrays stay, so a large enough queue is refilled without
    // allocating.
    DS_EmptySlot(&m_values[i]);
    DS_EmptySlot(&m_priorities[i]);
  }
  m_count = 0;
  if (m_valueCapacity < source->m_count || m_priorityCapacity < source->m_count) Reserve(source->m_count);
  int32_t n = source->m_count;
  // If memory ran out, only the leading entries that fit are copied.
  if (n > m_valueCapacity) n = m_valueCapacity;
  if (n > m_priorityCapacity) n = m_priorityCapacity;
  for (int32_t i = 0; i < n; ++i) {
    DS_StoreInSlot(&m_values[i], &source->m_values[i], m_proxy, DS_KIND_PRIORITY, this);
    DS_StoreInSlot(&m_priorities[i], &source->m_priorities[i], m_proxy, DS_KIND_PRIORITY, this);
    // The count rises only after both halves are stored, so a half-copied entry is never counted.
    m_count = i + 1;
  }
}

void CDsPriority::WriteToString(CStream* stream) const {
  stream->WriteInteger(DS_RecordVersion(kPriorityFamily));
  stream->WriteInteger(m_count);
  // Two entries are written as p0, p1, v0, v1, not in pairs.
  for (int32_t i = 0; i < m_count; ++i) WriteValue(stream, &m_priorities[i]);
  for (int32_t i = 0; i < m_count; ++i) WriteValue(stream, &m_values[i]);
}

bool CDsPriority::ReadFromString(const char* text, bool legacy) {
  CStream stream;
  int32_t mode = DS_READ_CURRENT;
  // The header is checked before Clear, so a rejected text leaves the current entries intact.
  if (!DS_OpenRecordText(text, kPriorityFamily, legacy, &stream, &mode)) return false;
  Clear();
  // Each entry is two value records of at least 4 bytes each.
  int32_t n = DS_ReadCount(&stream, 8);
  if (n > 0) Reserve(n);
  // Clear has set both capacities to 0, so after Reserve n is either the full count or 0. A
  // partial n would make the second pass start reading values among the remaining priorities.
  if (n > m_valueCapacity) n = m_valueCapacity;
  if (n > m_priorityCapacity) n = m_priorityCapacity;
  // The entries are live (the number 0) from here on, so the collector sees
  // each value as soon as it is stored.
  m_count = n;
  for (int pass = 0; pass < 2; ++pass) {
    RValue* slots = pass == 0 ? m_priorities : m_values;
    for (int32_t i = 0; i < n; ++i) {
      RValue value;
      RValue_SetUndefined(&value);
      ReadValue(&value, &stream, mode);
      DS_StoreInSlot(&slots[i], &value, m_proxy, DS_KIND_PRIORITY, this);
      RValue_Free(&value);
    }
  }
  return true;
}

// Priorities are marked too, because they can be any kind of value and not just numbers.
void CDsPriority::Mark() const {
  for (int32_t i = 0; i < m_count; ++i) {
    DS_MarkValue(&m_values[i]);
    DS_MarkValue(&m_priorities[i]);
  }
}
