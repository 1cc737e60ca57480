// CDsList: storage, the store discipline, nested destroy on clear, copy,
// sort, shuffle and the hex text record.
#include "ds/ds_list.h"

#include <cstring>
#include <memory>
#include <new>

#include "core/memory_manager.h"
#include "core/merge_sort.h"
#include "core/random.h"
#include "core/stream.h"
#include "ds/ds_gc_proxy.h"
#include "ds/ds_store.h"
#include "ds/ds_value.h"
#include "value/error.h"
#include "value/gc_write_target.h"

namespace {

// Zero bytes are the number 0 with no flags.
void ZeroSlots(RValue* slots, int32_t from, int32_t to) {
  if (to > from) std::memset(static_cast<void*>(slots + from), 0, sizeof(RValue) * static_cast<size_t>(to - from));
}

// Pushes the proxy as write target once the first value that needs one
// arrives during a whole-container run (read), and pops at the end.
class LateWriteTarget {
 public:
  LateWriteTarget() = default;
  ~LateWriteTarget() {
    if (pushed_) GC_PopWriteTarget();
  }
  LateWriteTarget(const LateWriteTarget&) = delete;
  LateWriteTarget& operator=(const LateWriteTarget&) = delete;
  void Push(CScriptObject* target) {
    if (pushed_) return;
    GC_PushWriteTarget(target);
    pushed_ = true;
  }
  bool Pushed() const { return pushed_; }

 private:
  bool pushed_ = false;
};

}  // namespace

CDsList::~CDsList() {
  DsLockGuard lock;
  Clear();
  FreeStorage();
  DS_DetachProxy(m_proxy);
}

void CDsList::FreeStorage() {
  if (m_values != nullptr) {
    for (int32_t i = 0; i < m_capacity; ++i) RValue_Free(&m_values[i]);
    MemoryManager::Free(m_values);
  }
  m_values = nullptr;
  m_capacity = 0;
  m_count = 0;
}

bool CDsList::GrowTo(int32_t newCapacity) {
  if (newCapacity <= m_capacity) return true;
  void* grown = MemoryManager::Realloc(m_values, sizeof(RValue) * static_cast<size_t>(newCapacity));
  if (grown == nullptr) return false;
  m_values = static_cast<RValue*>(grown);
  // Realloc zero-fills the bytes past the old ones: the new slots read as
  // the number 0.
  m_capacity = newCapacity;
  return true;
}

// Copies the value first (so a value that lives in this list's own storage
// survives both the release of the slot and a reallocation), then releases
// the old slot value when asked and moves the copy in.
void CDsList::StoreInto(RValue* slot, const RValue* value, bool releaseOld) {
  if (!RValue_IsRefKind(value->kind) && (value->kind & KIND_MASK) != VALUE_ACCESSOR) {
    // A number, bool, pointer, ref or undefined: its bits are the copy, it
    // needs no proxy and no barrier.
    const RValue copy = *value;
    if (releaseOld) RValue_Free(slot);
    *slot = copy;
    return;
  }
  DS_EnsureProxy(m_proxy, DS_KIND_LIST, this, value);
  WriteTargetScope scope(m_proxy);
  RValue copy;
  RValue_Copy(&copy, value);
  if (releaseOld) RValue_Free(slot);
  *slot = copy;
}

void CDsList::Add(const RValue* value) {
  DsLockGuard lock;
  AddLocked(value);
}

void CDsList::AddLocked(const RValue* value) {
  const RValue held = *value;  // storage may move while growing
  if (m_count >= m_capacity) {
    int32_t increment = m_capacity / 8;
    if (increment < 16) increment = 16;
    if (!GrowTo(m_count + increment)) return;
  }
  // The slot past the count holds a number or undefined: nothing to release.
  StoreInto(&m_values[m_count], &held, false);
  ++m_count;
}

void CDsList::Insert(int32_t position, const RValue* value) {
  DsLockGuard lock;
  if (position < 0 || position > m_count) return;
  const RValue held = *value;
  if (m_count >= m_capacity) {
    if (!GrowTo(m_count + 16)) return;
  }
  // The values move up as raw bytes; the slot at position is then
  // overwritten without a release (its value now lives one slot higher).
  std::memmove(static_cast<void*>(m_values + position + 1), m_values + position,
               sizeof(RValue) * static_cast<size_t>(m_count - position));
  StoreInto(&m_values[position], &held, false);
  ++m_count;
}

void CDsList::Set(int32_t position, const RValue* value, RValue* out) {
  DsLockGuard lock;
  if (position < 0) {
    Error_Raise("DS_LIST index is negative (%d)\n", position);
    return;
  }
  if (position >= kDsListMaxSetPosition) {
    Error_Raise("DS_LIST index is too large (%d)\n", position);
    return;
  }
  RValue held;
  {
    // A copy of the new value taken before anything moves or is released.
    DS_EnsureProxy(m_proxy, DS_KIND_LIST, this, value);
    WriteTargetScope scope(m_proxy);
    RValue_Copy(&held, value);
  }
  const int32_t newCount = position >= m_count ? position + 1 : m_count;
  if (newCount >= m_capacity) {
    if (!GrowTo(newCount + 16)) {
      RValue_Free(&held);
      return;
    }
  }
  m_count = newCount;
  RValue* slot = &m_values[position];
  if (out != nullptr) RValue_Copy(out, slot);
  RValue_Free(slot);
  *slot = held;
}

void CDsList::Replace(int32_t position, const RValue* value) {
  DsLockGuard lock;
  if (position < 0 || position >= m_count) {
    Error_Raise("ds_list_replace :: Trying to access an out-of-bounds index [| %d]", position);
    return;
  }
  StoreInto(&m_values[position], value, true);
}

void CDsList::Delete(int32_t position) {
  DsLockGuard lock;
  if (position < 0 || position >= m_count) return;
  RValue_Free(&m_values[position]);
  std::memmove(static_cast<void*>(m_values + position), m_values + position + 1,
               sizeof(RValue) * static_cast<size_t>(m_count - position - 1));
  RValue_SetReal(&m_values[m_count - 1], 0.0);
  --m_count;
}

int32_t CDsList::FindIndex(const RValue* value) const {
  DsLockGuard lock;
  const double precision = DS_GetPrecision();
  for (int32_t i = 0; i < m_count; ++i) {
    if (RValue_Compare(&m_values[i], value, precision) == 0) return i;
  }
  return -1;
}

RValue* CDsList::Get(int32_t position) const {
  DsLockGuard lock;
  if (position < 0 || position >= m_count) return nullptr;
  return &m_values[position];
}

void CDsList::Clear() {
  // The scope holds the ds lock and keeps this list from being destroyed by
  // a mark that leads back to it (a self-mark, or A <-> B).
  DsDestroyScope scope(DS_KIND_LIST, this);
  for (int32_t i = 0; i < m_count; ++i) {
    RValue* slot = &m_values[i];
    if ((slot->kind & DS_MARK_MASK) != 0) DS_DestroyMarked(slot);
    slot->kind &= ~DS_MARK_MASK;
    RValue_Free(slot);
    RValue_SetUndefined(slot);
  }
  m_count = 0;
  DS_DetachProxy(m_proxy);
}

void CDsList::Copy(const CDsList* source) {
  DsLockGuard lock;
  if (source == nullptr || source == this) return;
  const int32_t capacity = source->m_capacity;
  // Values in slots that the smaller storage drops are released first.
  for (int32_t i = capacity; i < m_capacity; ++i) {
    RValue_Free(&m_values[i]);
    RValue_SetReal(&m_values[i], 0.0);
  }
  if (capacity != m_capacity) {
    if (capacity == 0) {
      MemoryManager::Free(m_values);
      m_values = nullptr;
    } else {
      void* resized = MemoryManager::Realloc(m_values, sizeof(RValue) * static_cast<size_t>(capacity));
      if (resized == nullptr) return;
      m_values = static_cast<RValue*>(resized);
      ZeroSlots(m_values, m_capacity, capacity);
    }
    m_capacity = capacity;
  }
  m_count = source->m_count;
  if (m_proxy == nullptr && source->m_proxy != nullptr) DS_CreateProxy(m_proxy, DS_KIND_LIST, this);
  WriteTargetScope scope(m_proxy);
  for (int32_t i = 0; i < capacity; ++i) {
    RValue copy;
    RValue_Copy(&copy, &source->m_values[i]);
    RValue_Free(&m_values[i]);
    m_values[i] = copy;
  }
}

void CDsList::Sort(bool ascending) {
  DsLockGuard lock;
  if (m_count < 2) return;
  // The sort runs on a raw copy of the slots: the comparison may raise a
  // script error ("Cannot compare unset variables") and unwind, and the list
  // must then still hold each of its values exactly once.
  const size_t n = static_cast<size_t>(m_count);
  std::unique_ptr<RValue[]> work(new (std::nothrow) RValue[n]);
  if (!work) return;
  std::memcpy(static_cast<void*>(work.get()), m_values, sizeof(RValue) * n);
  const double precision = DS_GetPrecision();
  const int sign = ascending ? 1 : -1;
  MergeSort(work.get(), n, [precision, sign](const RValue& a, const RValue& b) {
    return sign * RValue_Compare(&a, &b, precision);
  });
  std::memcpy(static_cast<void*>(m_values), work.get(), sizeof(RValue) * n);
}

void CDsList::Shuffle() {
  DsLockGuard lock;
  if (m_count <= 0) return;
  const uint32_t count = static_cast<uint32_t>(m_count);
  const int64_t swaps = 8 * static_cast<int64_t>(m_count);
  for (int64_t k = 0; k < swaps; ++k) {
    const uint32_t r1 = Random_NextUInt32();
    const uint32_t r2 = Random_NextUInt32();
    const uint32_t i = r1 % count;
    const uint32_t j = r2 % count;
    const RValue t = m_values[i];
    m_values[i] = m_values[j];
    m_values[j] = t;
  }
}

void CDsList::Write(CStream* stream) const {
  DsLockGuard lock;
  stream->WriteInteger(kDsListRecordVersion);
  stream->WriteInteger(m_count);
  for (int32_t i = 0; i < m_count; ++i) WriteValue(stream, &m_values[i]);
}

bool CDsList::Read(const char* text, bool legacy) {
  DsLockGuard lock;
  CStream stream;
  int32_t mode = DS_READ_CURRENT;
  if (!DS_OpenRecordText(text, kDsListFamily, legacy, &stream, &mode)) return false;
  Clear();
  // The count is cut to what the text can hold (every value needs at least
  // its 4-byte kind field) before the storage is sized for it.
  const int32_t count = DS_ReadCount(&stream, 4);
  for (int32_t i = 0; i < m_capacity; ++i) RValue_Free(&m_values[i]);
  if (count != m_capacity) {
    if (count == 0) {
      MemoryManager::Free(m_values);
      m_values = nullptr;
      m_capacity = 0;
    } else {
      void* resized = MemoryManager::Realloc(m_values, sizeof(RValue) * static_cast<size_t>(count));
      if (resized == nullptr) return true;  // emptied; nothing more can be held
      m_values = static_cast<RValue*>(resized);
      m_capacity = count;
    }
  }
  ZeroSlots(m_values, 0, m_capacity);
  LateWriteTarget target;
  for (int32_t i = 0; i < count; ++i) {
    RValue value;
    RValue_SetUndefined(&value);
    ReadValue(&value, &stream, mode);
    if (!target.Pushed() && DS_ValueNeedsProxy(&value)) {
      DS_EnsureProxy(m_proxy, DS_KIND_LIST, this, &value);
      target.Push(m_proxy);
    }
    RValue* slot = &m_values[i];
    RValue_Free(slot);
    RValue_Copy(slot, &value);
    RValue_Free(&value);
    m_count = i + 1;
  }
  return true;
}

void CDsList::Mark() const {
  for (int32_t i = 0; i < m_count; ++i) DS_MarkValue(&m_values[i]);
}

void DS_ListMarkValues(const CDsList* list) {
  if (list != nullptr) list->Mark();
}

// ---- Table access -----------------------------------------------------------

int32_t DS_NewListIndex() {
  DsLockGuard lock;
  return DS_Lists().NewIndex();
}

int32_t DS_CreateList() {
  DsLockGuard lock;
  const int32_t index = DS_Lists().NewIndex();
  if (index < 0) return -1;
  CDsList* list = new (std::nothrow) CDsList();
  if (list == nullptr) return -1;
  DS_Lists().Set(index, list);
  return index;
}

CDsList* DS_GetList(int32_t index) {
  DsLockGuard lock;
  return DS_Lists().Get(index);
}

void DS_ListDestroyAt(int32_t index) {
  DsLockGuard lock;
  CDsList* list = DS_Lists().Get(index);
  if (list == nullptr) return;
  // The list is destroyed before its slot empties: a nested destroy that
  // reaches it meanwhile sees it under destruction and skips it.
  delete list;
  DS_Lists().Take(index);
}
