/*
 * Gives objects dense indices into one static array that grows on demand. Allocation asks the
 * collector for its current range, grows the table when the slots outside that range could all be
 * taken, then picks an empty slot there, from a stack of freed indices first and by scanning
 * otherwise. The entry array alone decides whether a slot is free; the stack and the hint only
 * speed up the search and may be out of date.
 */
#include "value/object_table.h"

#include <algorithm>

#include "core/memory_manager.h"
#include "value/gc.h"
#include "value/script_object.h"

namespace {

constexpr int32_t kStartCapacity = 128;

struct ObjectTable {
  CScriptObject** entries = nullptr;
  int32_t capacity = 0;
  int32_t count = 0;
  // Where the scans start, not a true minimum: allocation sets it to the slot just filled, and
  // freeing only lowers it.
  int32_t lowestFree = 0;
  // Free indices; the top is given out first.
  int32_t* freeStack = nullptr;
  int32_t freeCount = 0;
};

ObjectTable s_table;

// Both arrays exist afterwards or neither does; a failure restores the zero state, so the next
// call tries again.
bool EnsureTable() {
  if (s_table.entries != nullptr) return true;
  s_table.entries = static_cast<CScriptObject**>(
      MemoryManager::Alloc(sizeof(CScriptObject*) * kStartCapacity, __FILE__, __LINE__, true));
  s_table.freeStack = static_cast<int32_t*>(
      MemoryManager::Alloc(sizeof(int32_t) * kStartCapacity, __FILE__, __LINE__, true));
  if (s_table.entries == nullptr || s_table.freeStack == nullptr) {
    MemoryManager::Free(s_table.entries);
    MemoryManager::Free(s_table.freeStack);
    s_table = ObjectTable{};
    return false;
  }
  s_table.capacity = kStartCapacity;
  // 127 down to 0, so that slot 0 is on top.
  for (int32_t i = 0; i < kStartCapacity; ++i) s_table.freeStack[i] = kStartCapacity - 1 - i;
  s_table.freeCount = kStartCapacity;
  return true;
}

// Adds half again on top of capacity plus the reserved width: 128 slots with 30 reserved become
// 237. The sum is taken in 64 bits so that the limit test sees the real value.
bool Grow(int32_t reserved) {
  const int64_t wanted = (static_cast<int64_t>(s_table.capacity) + reserved) * 3 / 2;
  if (wanted > 0x3FFFFFFF) return false;
  const int32_t newCapacity = static_cast<int32_t>(wanted);
  auto* entries = static_cast<CScriptObject**>(
      MemoryManager::Realloc(s_table.entries, sizeof(CScriptObject*) * static_cast<size_t>(newCapacity)));
  if (entries == nullptr) return false;
  // The new entries come zero-filled (null).
  s_table.entries = entries;
  auto* stack = static_cast<int32_t*>(
      MemoryManager::Realloc(s_table.freeStack, sizeof(int32_t) * static_cast<size_t>(newCapacity)));
  if (stack == nullptr) {
    // The entries grew; the new slots are still found by the scans.
    s_table.capacity = newCapacity;
    return true;
  }
  s_table.freeStack = stack;
  // Pushed from the top down, so the lowest new index is handed out first.
  for (int32_t i = newCapacity - 1; i >= s_table.capacity; --i) stack[s_table.freeCount++] = i;
  s_table.capacity = newCapacity;
  return true;
}

// The first empty entry in [from, to), or -1.
inline int32_t ScanFree(CScriptObject* const* e, int32_t from, int32_t to) {
  for (int32_t i = from; i < to; ++i) {
    if (e[i] == nullptr) return i;
  }
  return -1;
}

int32_t FindFree(int32_t low, int32_t high) {
  CScriptObject** e = s_table.entries;
  const int32_t cap = s_table.capacity;
  while (s_table.freeCount > 0) {
    const int32_t i = s_table.freeStack[--s_table.freeCount];
    // A popped index that is filled or inside the range is dropped, not pushed back; the scans can
    // still reach its slot later.
    if (i >= 0 && i < cap && (i < low || i >= high) && e[i] == nullptr) return i;
  }
  // From the hint up to the collected range; then from past the range (or
  // the hint) to the table's end and round from slot 0 up to the range;
  // last the range's end up to the hint.
  const int32_t hint = std::clamp(s_table.lowestFree, 0, cap);
  // With hint 10, range 40 to 60 and capacity 128, the scans cover 10-39, 60-127, then 0-39.
  const int32_t below = std::min(cap, low);
  int32_t i = ScanFree(e, hint, below);
  if (i >= 0) return i;
  const int32_t from = std::max(high, hint);
  i = ScanFree(e, from, low < 0 ? cap + low : cap);
  if (i >= 0) return i;
  i = ScanFree(e, std::max(from, cap) - cap, below);
  if (i >= 0) return i;
  return ScanFree(e, high, std::min(cap, hint));
}

}  // namespace

int32_t GC_AllocObjectSlot(CScriptObject* obj) {
  if (s_table.entries == nullptr && !EnsureTable()) return -1;
  int32_t low = 0;
  int32_t high = 0;
  GC_CollectedRange(&low, &high);
  if (high < low) high = low;
  const int32_t reserved = high - low;
  // Fewer entries than slots outside the range means one of those is empty. With capacity 128 and
  // range 20 to 50, growth starts at count 98.
  if (s_table.count >= s_table.capacity - reserved && !Grow(reserved)) return -1;
  const int32_t index = FindFree(low, high);
  if (index < 0) return -1;
  s_table.entries[index] = obj;
  ++s_table.count;
  s_table.lowestFree = index;
  if (obj != nullptr) obj->m_tableSlot = index;
  return index;
}

// An already empty slot is ignored, so freeing twice neither lowers the count twice nor stacks the
// index twice.
void GC_FreeObjectSlot(int32_t index) {
  if (index < 0 || index >= s_table.capacity || s_table.entries[index] == nullptr) return;
  s_table.entries[index] = nullptr;
  if (s_table.freeStack != nullptr && s_table.freeCount < s_table.capacity) {
    s_table.freeStack[s_table.freeCount++] = index;
  }
  if (index < s_table.lowestFree) s_table.lowestFree = index;
  --s_table.count;
}

int32_t ObjectTable_Capacity() { return s_table.capacity == 0 ? kStartCapacity : s_table.capacity; }
int32_t ObjectTable_Count() { return s_table.count; }

CScriptObject* ObjectTable_At(int32_t index) {
  if (index < 0 || index >= s_table.capacity) return nullptr;
  return s_table.entries[index];
}

CScriptObject** ObjectTable_Entries() { return s_table.entries; }

// Leaves the count, hint and free stack alone; a stacked index equal to the destination is later
// rejected by FindFree because its entry is filled.
void ObjectTable_Move(int32_t from, int32_t to) {
  if (from < 0 || to < 0 || from >= s_table.capacity || to >= s_table.capacity) return;
  if (s_table.entries[to] != nullptr || s_table.entries[from] == nullptr) return;
  s_table.entries[to] = s_table.entries[from];
  s_table.entries[from] = nullptr;
  s_table.entries[to]->m_tableSlot = to;
}

// With nothing to pop, FindFree goes straight to scanning from the hint.
void ObjectTable_ClearFreeStack() { s_table.freeCount = 0; }

void ObjectTable_LowerHint(int32_t index) {
  if (index >= 0 && index < s_table.lowestFree) s_table.lowestFree = index;
}

void ObjectTable_Init() {
  ObjectTable_Reset();
  EnsureTable();
}

void ObjectTable_Reset() {
  MemoryManager::Free(s_table.entries);
  MemoryManager::Free(s_table.freeStack);
  s_table = ObjectTable{};
}
