// ObjectSet: a pointer-keyed open-addressing hash set (optionally mapping each
// key to a value) behind the collector's remembered sets and the object
// container. Every user stores the object itself as both key and value.
//
// Layout and probing follow CHashMap: a power-of-two entry array, Robin-Hood
// insertion (an entry nearer its home index gives way to one farther from
// it), lookups that stop at an empty entry or at a resident nearer its home
// than the probe, and backward-shift removal (no tombstones). Hash 0 marks an
// empty entry; the hash of a key is ((address >> 6) * 7 + 1) & 0x7FFFFFFF,
// and 1 where that is 0.
#pragma once

#include <cstdint>

class CScriptObject;

struct ObjectSetEntry {
  CScriptObject* value = nullptr;
  CScriptObject* key = nullptr;
  int32_t hash = 0;  // 0: empty
};

// Called on an entry that is replaced or removed, and on every live entry when
// the set is cleared.
using ObjectSetDeleteCallback = void (*)(CScriptObject** keyAddress, ObjectSetEntry* entry);

struct ObjectSet {
  int32_t capacity = 0;       // a power of two
  int32_t count = 0;          // live entries
  int32_t mask = 0;           // capacity - 1
  int32_t growThreshold = 0;  // capacity * 0.6, truncated
  ObjectSetEntry* entries = nullptr;
  ObjectSetDeleteCallback deleteCallback = nullptr;
};

// Start capacities of the two users.
constexpr int32_t kObjectSetContainerCapacity = 8;
constexpr int32_t kObjectSetGenerationCapacity = 16;

// The hash of a key (never 0: the 64 addresses in every 2^37 bytes whose
// formula gives 0, the mark of an empty entry, take 1, as the hash maps do).
inline int32_t ObjectSet_Hash(const void* key) {
  const uint64_t address = reinterpret_cast<uintptr_t>(key);
  const auto hash = static_cast<int32_t>((static_cast<uint32_t>(address >> 6) * 7u + 1u) & 0x7FFFFFFFu);
  return hash != 0 ? hash : 1;
}

// A new set of the capacity (rounded up to a power of two, at least 1), no
// callback, entries allocated. Null when memory runs out.
ObjectSet* ObjectSet_Create(int32_t capacity);
// Frees the entry array and the set (the callback is not called).
void ObjectSet_Destroy(ObjectSet* set);

// A zeroed entry array for the current capacity (the old one is not freed);
// mask, count 0, threshold. False when memory runs out (the set is then left
// without entries and treats every operation as on an empty set).
bool ObjectSet_AllocEntries(ObjectSet* set);
// Frees the entry array and allocates a fresh zeroed one of the same
// capacity (no callback is called): the set is empty afterwards.
void ObjectSet_Reset(ObjectSet* set);

// Inserts or replaces (a replacement calls the delete callback on the old
// entry and leaves the count unchanged). Grows first when count > threshold.
void ObjectSet_Insert(ObjectSet* set, CScriptObject* key, CScriptObject* value);
// Removes the key when present; true when it was.
bool ObjectSet_Remove(ObjectSet* set, const CScriptObject* key);
// Removes every key of the list that is present (as ObjectSet_Remove on
// each, and leaving the set exactly as those removals in any order do),
// taking them roughly in the order of their home slots: the walk over the
// entries runs one way through the array instead of jumping about it.
// `keys` is reordered. Returns how many were present.
int32_t ObjectSet_RemoveMany(ObjectSet* set, CScriptObject** keys, int32_t n);
// The entry of the key, or null.
ObjectSetEntry* ObjectSet_Find(const ObjectSet* set, const CScriptObject* key);
inline bool ObjectSet_Contains(const ObjectSet* set, const CScriptObject* key) {
  return ObjectSet_Find(set, key) != nullptr;
}
// Whether the key lies within its first four entries from its home (false
// says nothing when the search stopped there: the key may lie further).
// Inline: a barrier stores most objects into sets that hold them already.
inline bool ObjectSet_HoldsNearHome(const ObjectSet* set, const CScriptObject* key) {
  const ObjectSetEntry* const entries = set->entries;
  if (entries == nullptr) return false;
  const int32_t hash = ObjectSet_Hash(key);
  const int32_t mask = set->mask;
  for (int32_t d = 0, at = hash & mask; d < 4; ++d, at = (at + 1) & mask) {
    const ObjectSetEntry& entry = entries[at];
    if (entry.hash == 0) return false;
    if (entry.hash == hash && entry.key == key) return true;
  }
  return false;
}
// The next live entry at or after *cursor (start with 0), advancing the cursor
// past it; null at the end. Inline: the collector walks its remembered sets
// with it every collection, mostly over empty entries.
inline ObjectSetEntry* ObjectSet_Next(const ObjectSet* set, int32_t* cursor) {
  if (set == nullptr || set->entries == nullptr) return nullptr;
  ObjectSetEntry* const entries = set->entries;
  const int32_t capacity = set->capacity;
  for (int32_t i = *cursor < 0 ? 0 : *cursor; i < capacity; ++i) {
    if (entries[i].hash != 0) {
      *cursor = i + 1;
      return &entries[i];
    }
  }
  *cursor = capacity;
  return nullptr;
}
// Moves every live entry to `to` (as ObjectSet_Insert of its key and value,
// in the order of the entries), calling `visit` on each key first when it is
// given; the set is left empty at its capacity, as ObjectSet_Reset leaves it,
// its entries cleared where they were live rather than all allocated anew.
// A set moved into itself is left as it is.
void ObjectSet_MoveAll(ObjectSet* set, ObjectSet* to, void (*visit)(CScriptObject* key));
// The same for the keys `keep` accepts (called on each live key, in the
// order of the entries); the others are dropped. A key that `to` holds
// within four entries of its home while it is not due to grow keeps its
// entry there as it is (no insert: for sets that store each key as its
// value). Returns how many keys were dropped.
int32_t ObjectSet_MoveAllIf(ObjectSet* set, ObjectSet* to, bool (*keep)(CScriptObject* key));

// Capacity * 2, every live entry reinserted.
void ObjectSet_Grow(ObjectSet* set);
// Room for `extra` more keys without a growth on the way: the capacity
// doubles until its threshold reaches count + extra - 1, and the live entries
// move once. Never shrinks.
void ObjectSet_Reserve(ObjectSet* set, int32_t extra);
// New capacity = the power of two at or above max(minimum, (int)(count *
// 1.6666666)); applied only when not above the current capacity; every live
// entry reinserted.
void ObjectSet_Shrink(ObjectSet* set, int32_t minimum);
// Delete callback on every live entry, then the entry array is freed (the set
// has no entries until ObjectSet_AllocEntries).
void ObjectSet_Clear(ObjectSet* set);
