// ds_list: a growable array of script values addressed by position.
//
// Scripts reach lists through the ds_list_* built-ins (ds_list_functions.cpp);
// engine code fills them through CDsList::Add and empties them through
// CDsList::Clear (collision and skeleton queries, JSON decoding, the native
// entry points handed to extensions).
//
// Storage. Slots 0 .. count - 1 are the list's content. Slots past the count
// become visible again when Set extends the list over them: a slot never used
// or vacated by Delete holds the number 0 (grown storage is zero-filled), a
// slot emptied by Clear holds undefined.
//
// Marks. A stored value may carry DS_MARK_LIST or DS_MARK_MAP (ds_store.h) in the top bits
// of its kind word: its number names a nested ds_list / ds_map that belongs to
// the list, so Clear (and destruction) destroys it too. Values handed back to
// scripts by find_value and the mark built-ins have the top byte cleared.
//
// Locking. Every operation takes the ds lock (re-entrant): native extension
// threads add to lists through the same class while the main thread uses
// them. Callers that look a list up by index (DS_GetList) hold the lock
// (DsLockGuard) for as long as they use the pointer.
//
// Collector. A list gets its proxy (CDsGCProxy, kind 2) when the first array,
// struct, method or accessor is stored; every copy into a slot runs with the
// proxy pushed as write target. Clear and destruction detach the proxy.
#pragma once

#include <cstdint>

#include "ds/ds_store.h"
#include "value/rvalue.h"

class CDsGCProxy;
class CScriptObject;
class CStream;

// Record version written by CDsList::Write; 301 .. 303 are read.
constexpr int32_t kDsListRecordVersion = 303;
constexpr int32_t kDsListFamily = 3;

// The highest position Set extends a list to, plus one: a position at or past
// it is refused with an error (the count it would give, and the storage for
// it, would not fit).
constexpr int32_t kDsListMaxSetPosition = int32_t{1} << 27;

class CDsList {
 public:
  CDsList() = default;
  // Clear (with its nested destroys), storage freed, proxy detached.
  virtual ~CDsList();
  CDsList(const CDsList&) = delete;
  CDsList& operator=(const CDsList&) = delete;

  int32_t Count() const { return m_count; }
  int32_t Capacity() const { return m_capacity; }
  uint32_t Stamp() const { return m_stamp; }
  void SetStamp(uint32_t stamp) { m_stamp = stamp; }
  CDsGCProxy* Proxy() const { return m_proxy; }
  // The raw slot array (Capacity() slots; null while the capacity is 0).
  RValue* Slots() const { return m_values; }

  // Appends; grows by max(capacity / 8, 16) slots when full.
  void Add(const RValue* value);
  // The same for a caller that holds the ds lock already.
  void AddLocked(const RValue* value);
  // Inserts before position; nothing when position < 0 or > count
  // (position == count appends). Grows by 16 slots when full.
  void Insert(int32_t position, const RValue* value);
  // Stores at position, extending the list over it. A negative position
  // raises "DS_LIST index is negative (%d)\n", one at or past
  // kDsListMaxSetPosition "DS_LIST index is too large (%d)\n", and neither
  // changes anything. With an out value, *out (which must hold nothing)
  // becomes a copy of the old value as stored, marks included.
  void Set(int32_t position, const RValue* value, RValue* out = nullptr);
  // Overwrites inside the list; outside it raises
  // "ds_list_replace :: Trying to access an out-of-bounds index [| %d]".
  void Replace(int32_t position, const RValue* value);
  // Removes inside the list (the vacated last slot holds the number 0);
  // nothing outside.
  void Delete(int32_t position);
  // The first position whose value compares equal (ds precision), else -1.
  int32_t FindIndex(const RValue* value) const;
  // The slot at position, or null outside 0 .. count - 1. The pointer is
  // valid until the list next changes; hold the ds lock while using it.
  RValue* Get(int32_t position) const;

  // Empties the list: marked entries are destroyed (nested destroy), every
  // slot becomes undefined, count 0 (storage kept), proxy detached.
  void Clear();
  // Becomes a copy of the source (count, capacity, every slot, marks
  // included). A list copied onto itself is unchanged.
  void Copy(const CDsList* source);
  // Orders slots 0 .. count - 1 by RValue_Compare (ds precision); a stable
  // merge sort that stays in bounds for any comparison result.
  void Sort(bool ascending);
  // 8 x count swaps of two positions drawn from Random_NextUInt32.
  void Shuffle();
  // The record: int32 303, int32 count, the values (marks not written).
  void Write(CStream* stream) const;
  // Reads hex text of a 301 .. 303 record (legacy selects the legacy value
  // form). Any other text leaves the list unchanged and gives false.
  bool Read(const char* text, bool legacy);
  // The collector's walk over slots 0 .. count - 1 (called via the proxy).
  void Mark() const;

  // Fields (kept public for the store's nested destroy and the proxy).
  int32_t m_count = 0;
  int32_t m_capacity = 0;
  RValue* m_values = nullptr;
  uint32_t m_stamp = 0;
  CDsGCProxy* m_proxy = nullptr;

 private:
  // Grows the storage to newCapacity slots (zero-filled); false when the
  // allocation fails (the list is left as it was).
  bool GrowTo(int32_t newCapacity);
  // The store discipline for one slot: proxy on demand, write target pushed,
  // old value released, value copied with flags and whole kind word.
  void StoreInto(RValue* slot, const RValue* value, bool releaseOld);
  void FreeStorage();
};

// ---- Table access (ds lock held by the caller unless stated) -----------------

// The lowest free list index (the table's count grows when none is free).
// Takes the ds lock.
int32_t DS_NewListIndex();
// Makes a new empty list at DS_NewListIndex and returns its index (-1 when
// it cannot be allocated). Takes the ds lock.
int32_t DS_CreateList();
// The list at an index, or null (out of range or empty slot).
CDsList* DS_GetList(int32_t index);

// ---- Built-in handlers (registered by DS_AddListRows, in this order) --------

void F_DsListCreate(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsListDestroy(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsListClear(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsListCopy(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsListSize(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsListEmpty(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsListAdd(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsListInsert(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsListReplace(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsListDelete(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsListFindIndex(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsListFindValue(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsListIsMap(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsListIsList(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsListMarkAsList(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsListMarkAsMap(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsListSort(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsListShuffle(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsListWrite(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsListRead(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsListSet(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsListSetPost(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_DsListSetPre(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
