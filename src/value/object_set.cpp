#include "value/object_set.h"

#include <bit>
#include <cstring>

#include "core/memory_manager.h"

namespace {

int32_t PowerOfTwoAtLeast(int32_t n) {
  int32_t capacity = 1;
  while (capacity < n && capacity < (1 << 30)) capacity <<= 1;
  return capacity;
}

// Bits of the home slot the removal of many keys sorts them by.
constexpr int32_t kSortBits = 10;

inline int32_t Distance(const ObjectSet* set, int32_t index, int32_t hash) {
  return (set->capacity + index - (hash & set->mask)) & set->mask;
}

// Robin-Hood insertion of an entry known not to be present (rehashing).
void Place(ObjectSet* set, ObjectSetEntry entry) {
  int32_t index = entry.hash & set->mask;
  int32_t distance = 0;
  for (;;) {
    ObjectSetEntry& slot = set->entries[index];
    if (slot.hash == 0) {
      slot = entry;
      return;
    }
    const int32_t resident = Distance(set, index, slot.hash);
    if (resident < distance) {
      const ObjectSetEntry displaced = slot;
      slot = entry;
      entry = displaced;
      distance = resident;
    }
    index = (index + 1) & set->mask;
    ++distance;
  }
}

// Reallocates the entry array at a new capacity and reinserts every live
// entry. On allocation failure the set keeps its old entries.
void Rehash(ObjectSet* set, int32_t capacity) {
  ObjectSetEntry* old = set->entries;
  const int32_t oldCapacity = set->capacity;
  const int32_t count = set->count;
  set->capacity = capacity;
  if (!ObjectSet_AllocEntries(set)) {
    set->capacity = oldCapacity;
    set->entries = old;
    set->mask = oldCapacity - 1;
    set->growThreshold = static_cast<int32_t>(oldCapacity * 0.6);
    set->count = count;
    return;
  }
  if (old != nullptr) {
    for (int32_t i = 0; i < oldCapacity; ++i) {
      if (old[i].hash != 0) Place(set, old[i]);
    }
    MemoryManager::Free(old);
  }
  set->count = count;
}

// Index of the key's entry, or -1.
int32_t FindIndex(const ObjectSet* set, const CScriptObject* key) {
  if (set == nullptr || set->entries == nullptr || set->count == 0) return -1;
  const int32_t hash = ObjectSet_Hash(key);
  int32_t index = hash & set->mask;
  for (int32_t distance = 0; distance <= set->capacity; ++distance) {
    const ObjectSetEntry& slot = set->entries[index];
    if (slot.hash == 0 || Distance(set, index, slot.hash) < distance) return -1;
    if (slot.hash == hash && slot.key == key) return index;
    index = (index + 1) & set->mask;
  }
  return -1;
}

// Takes the key's entry out (the delete callback first) and shifts the run
// after it back by one; false when the key is absent. The count is the
// caller's. The array, its mask and capacity come in as locals: the stores
// into the entries could otherwise alias the set's fields, which would be
// read again after every one.
inline bool TakeOut(ObjectSet* set, ObjectSetEntry* entries, int32_t mask, int32_t capacity,
                    const CScriptObject* key) {
  const int32_t hash = ObjectSet_Hash(key);
  int32_t index = hash & mask;
  for (int32_t distance = 0;; ++distance) {
    if (distance > capacity) return false;
    const int32_t resident = entries[index].hash;
    // Empty, or a resident nearer its home than the probe: absent.
    if (resident == 0 || ((index - resident) & mask) < distance) return false;
    if (resident == hash && entries[index].key == key) break;
    index = (index + 1) & mask;
  }
  if (set->deleteCallback != nullptr) set->deleteCallback(&entries[index].key, &entries[index]);
  for (;;) {
    const int32_t next = (index + 1) & mask;
    const ObjectSetEntry& following = entries[next];
    if (following.hash == 0 || (following.hash & mask) == next) break;
    entries[index] = following;
    index = next;
  }
  entries[index] = ObjectSetEntry{};
  return true;
}

}  // namespace

ObjectSet* ObjectSet_Create(int32_t capacity) {
  auto* set = new ObjectSet();
  set->capacity = PowerOfTwoAtLeast(capacity < 1 ? 1 : capacity);
  if (!ObjectSet_AllocEntries(set)) {
    delete set;
    return nullptr;
  }
  return set;
}

void ObjectSet_Destroy(ObjectSet* set) {
  if (set == nullptr) return;
  if (set->entries != nullptr) MemoryManager::Free(set->entries);
  delete set;
}

bool ObjectSet_AllocEntries(ObjectSet* set) {
  set->entries = static_cast<ObjectSetEntry*>(MemoryManager::Alloc(
      sizeof(ObjectSetEntry) * static_cast<size_t>(set->capacity), __FILE__, __LINE__, true));
  set->mask = set->capacity - 1;
  set->count = 0;
  set->growThreshold = static_cast<int32_t>(set->capacity * 0.6);
  return set->entries != nullptr;
}

void ObjectSet_Reset(ObjectSet* set) {
  if (set == nullptr) return;
  if (set->entries != nullptr) MemoryManager::Free(set->entries);
  ObjectSet_AllocEntries(set);
}

void ObjectSet_Insert(ObjectSet* set, CScriptObject* key, CScriptObject* value) {
  if (set == nullptr) return;
  if (set->entries == nullptr && !ObjectSet_AllocEntries(set)) return;
  if (set->count > set->growThreshold) ObjectSet_Grow(set);
  // A set that could not grow and is full has no room for another key.
  if (set->count >= set->capacity && FindIndex(set, key) < 0) return;
  ++set->count;
  ObjectSetEntry entry{value, key, ObjectSet_Hash(key)};
  // The array and mask held locally, as in TakeOut.
  ObjectSetEntry* const entries = set->entries;
  const int32_t mask = set->mask;
  int32_t index = entry.hash & mask;
  int32_t distance = 0;
  bool original = true;  // still inserting the caller's key (not a displaced one)
  for (;;) {
    ObjectSetEntry& slot = entries[index];
    if (slot.hash == 0) {
      slot = entry;
      return;
    }
    const int32_t resident = (index - slot.hash) & mask;
    if (resident < distance) {
      const ObjectSetEntry displaced = slot;
      slot = entry;
      entry = displaced;
      distance = resident;
      original = false;
    } else if (original && resident == distance && slot.hash == entry.hash && slot.key == entry.key) {
      if (set->deleteCallback != nullptr) set->deleteCallback(&slot.key, &slot);
      slot = entry;
      --set->count;
      return;
    }
    index = (index + 1) & mask;
    ++distance;
  }
}

bool ObjectSet_Remove(ObjectSet* set, const CScriptObject* key) {
  if (set == nullptr || set->entries == nullptr || set->count == 0) return false;
  if (!TakeOut(set, set->entries, set->mask, set->capacity, key)) return false;
  --set->count;
  return true;
}

int32_t ObjectSet_RemoveMany(ObjectSet* set, CScriptObject** keys, int32_t n) {
  if (set == nullptr || set->entries == nullptr || n <= 0) return 0;
  if (n > 1) {
    // One counting-sort pass on the top ten bits of the home slot: the keys
    // then go through the array in runs of at most capacity / 1024 slots,
    // each run touching a few neighbouring lines in any order, and the
    // runs one after another.
    const int32_t bits = std::bit_width(static_cast<uint32_t>(set->mask));
    const int32_t shift = bits > kSortBits ? bits - kSortBits : 0;
    const auto bucket = [set, shift](const CScriptObject* key) {
      return static_cast<uint32_t>(ObjectSet_Hash(key) & set->mask) >> shift;
    };
    auto* sorted = static_cast<CScriptObject**>(
        MemoryManager::Alloc(sizeof(CScriptObject*) * static_cast<size_t>(n), nullptr, 0, false));
    if (sorted != nullptr) {
      int32_t starts[(1 << kSortBits) + 1] = {};
      for (int32_t k = 0; k < n; ++k) ++starts[bucket(keys[k]) + 1];
      for (int32_t d = 0; d < (1 << kSortBits); ++d) starts[d + 1] += starts[d];
      for (int32_t k = 0; k < n; ++k) sorted[starts[bucket(keys[k])]++] = keys[k];
      std::memcpy(keys, sorted, sizeof(CScriptObject*) * static_cast<size_t>(n));
      MemoryManager::Free(sorted);
    }
    // Without the scratch array the keys go in the order given.
  }
  // Each key's home slot and the line after it (a probe and the backward
  // shift walk on into it) are fetched a few keys ahead: within a run of the
  // sort the keys jump about a few lines, which the hardware's own streaming
  // does not foresee.
  constexpr int32_t kAhead = 8;
  const auto fetch = [set](const CScriptObject* key) {
    const char* home = reinterpret_cast<const char*>(&set->entries[ObjectSet_Hash(key) & set->mask]);
    __builtin_prefetch(home, 1);
    __builtin_prefetch(home + 64, 1);
  };
  for (int32_t k = 0; k < n && k < kAhead; ++k) fetch(keys[k]);
  ObjectSetEntry* const entries = set->entries;
  const int32_t mask = set->mask;
  const int32_t capacity = set->capacity;
  int32_t removed = 0;
  for (int32_t k = 0; k < n && removed < set->count; ++k) {
    if (k + kAhead < n) fetch(keys[k + kAhead]);
    if (TakeOut(set, entries, mask, capacity, keys[k])) ++removed;
  }
  set->count -= removed;
  return removed;
}

ObjectSetEntry* ObjectSet_Find(const ObjectSet* set, const CScriptObject* key) {
  const int32_t index = FindIndex(set, key);
  return index < 0 ? nullptr : &set->entries[index];
}

void ObjectSet_MoveAll(ObjectSet* set, ObjectSet* to, void (*visit)(CScriptObject* key)) {
  // Into itself: every entry stays where it is.
  if (set == nullptr || set == to) return;
  if (set->entries == nullptr) {
    ObjectSet_AllocEntries(set);
    return;
  }
  ObjectSetEntry* const entries = set->entries;
  const int32_t capacity = set->capacity;
  for (int32_t i = 0; i < capacity; ++i) {
    if (entries[i].hash == 0) continue;
    const ObjectSetEntry e = entries[i];
    entries[i] = ObjectSetEntry{};
    if (visit != nullptr) visit(e.key);
    ObjectSet_Insert(to, e.key, e.value);
  }
  set->count = 0;
}

int32_t ObjectSet_MoveAllIf(ObjectSet* set, ObjectSet* to, bool (*keep)(CScriptObject* key)) {
  if (set == nullptr || set == to) return 0;
  if (set->entries == nullptr) {
    ObjectSet_AllocEntries(set);
    return 0;
  }
  ObjectSetEntry* const entries = set->entries;
  const int32_t capacity = set->capacity;
  int32_t dropped = 0;
  // The walk ends at the last live entry.
  for (int32_t i = 0, left = set->count; i < capacity && left > 0; ++i) {
    if (entries[i].hash == 0) continue;
    --left;
    const ObjectSetEntry e = entries[i];
    entries[i] = ObjectSetEntry{};
    if (!keep(e.key)) {
      ++dropped;
      continue;
    }
    if (to != nullptr && to->count <= to->growThreshold && ObjectSet_HoldsNearHome(to, e.key)) continue;
    ObjectSet_Insert(to, e.key, e.value);
  }
  set->count = 0;
  return dropped;
}

void ObjectSet_Grow(ObjectSet* set) {
  if (set == nullptr || set->capacity >= (1 << 30)) return;
  Rehash(set, set->capacity * 2);
}

void ObjectSet_Reserve(ObjectSet* set, int32_t extra) {
  if (set == nullptr || extra <= 0) return;
  const int64_t wanted = int64_t{set->count} + extra - 1;
  int32_t capacity = set->capacity;
  while (capacity < (1 << 30) && static_cast<int32_t>(capacity * 0.6) < wanted) capacity *= 2;
  if (capacity == set->capacity) return;
  if (set->entries == nullptr) {
    // Nothing to move: the next insertion allocates at the capacity.
    set->capacity = capacity;
    return;
  }
  Rehash(set, capacity);
}

void ObjectSet_Shrink(ObjectSet* set, int32_t minimum) {
  if (set == nullptr) return;
  const int32_t wanted = static_cast<int32_t>(set->count * 1.6666666);
  const int32_t capacity = PowerOfTwoAtLeast(wanted > minimum ? wanted : minimum);
  if (capacity > set->capacity || capacity == set->capacity) return;
  Rehash(set, capacity);
}

void ObjectSet_Clear(ObjectSet* set) {
  if (set == nullptr || set->entries == nullptr) return;
  if (set->deleteCallback != nullptr) {
    for (int32_t i = 0; i < set->capacity; ++i) {
      if (set->entries[i].hash != 0) set->deleteCallback(&set->entries[i].key, &set->entries[i]);
    }
  }
  MemoryManager::Free(set->entries);
  set->entries = nullptr;
  set->count = 0;
}
