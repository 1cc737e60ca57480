// The data-structure store: the per-kind index tables through which scripts
// name their containers (ds_map, ds_list, ds_stack, ds_queue, ds_grid,
// ds_priority), the container argument rule every ds_* built-in applies, the
// single re-entrant ds lock, the nested destroy of marked lists and maps, and
// the destruction of every container at game change and shutdown.
//
// Each container kind has a ref tag 0x02000000 with one bit per kind; a
// container's ref value is (tag << 32) | index. Wherever a container is
// expected a plain number is accepted as its index too.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/memory_manager.h"
#include "ds/ds_families.h"
#include "value/rvalue.h"

// Container kinds (ds_exists, the proxy's kind).
enum : int32_t {
  DS_KIND_MAP = 1,
  DS_KIND_LIST = 2,
  DS_KIND_STACK = 3,
  DS_KIND_QUEUE = 4,
  DS_KIND_GRID = 5,
  DS_KIND_PRIORITY = 6,
};

// Marks in the kind word of a value held by a ds_list or ds_map: the number or
// ref it holds names a nested ds_list / ds_map that belongs to the container.
constexpr uint32_t DS_MARK_LIST = 0x40000000u;
constexpr uint32_t DS_MARK_MAP = 0x80000000u;
constexpr uint32_t DS_MARK_MASK = DS_MARK_LIST | DS_MARK_MAP;

// Ref tags of the kinds.
constexpr uint32_t DS_TAG_LIST = 0x02000001u;
constexpr uint32_t DS_TAG_MAP = 0x02000002u;
constexpr uint32_t DS_TAG_GRID = 0x02000004u;
constexpr uint32_t DS_TAG_QUEUE = 0x02000008u;
constexpr uint32_t DS_TAG_STACK = 0x02000010u;
constexpr uint32_t DS_TAG_PRIORITY = 0x02000020u;

// The ref tag of a kind (1 to 6); 0 for any other kind.
uint32_t DS_KindTag(int32_t kind);
// The name of a kind in messages ("ds_map" ...); "unknown" for any other.
const char* DS_KindName(int32_t kind);

// One table per kind: slots of container pointers (null = empty), the count
// (one past the highest index ever handed out; never decreases) and the
// capacity (slots allocated; grows to count + 16 when a new index reaches it).
// A container exists exactly when its index is below the count and its slot
// is not empty. The table never owns the containers: the family deletes what
// it takes out.
template <class T>
class DsIndexTable {
 public:
  DsIndexTable() = default;
  DsIndexTable(const DsIndexTable&) = delete;
  DsIndexTable& operator=(const DsIndexTable&) = delete;
  ~DsIndexTable() { Reset(); }

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  // Null when out of range or empty.
  T* Get(int32_t index) const {
    if (index < 0 || index >= count_ || slots_ == nullptr) return nullptr;
    return slots_[index];
  }
  bool Exists(int32_t index) const { return Get(index) != nullptr; }
  bool InRange(int32_t index) const { return index >= 0 && index < count_; }
  // The lowest empty slot below the count; else the count (grown by 1, after
  // the storage has grown to count + 16 when the count reached the capacity).
  // -1 when the storage cannot grow. The search starts at the lowest slot
  // that may be empty, so making many containers costs no more than
  // making each alone.
  int32_t NewIndex() {
    for (int32_t i = firstEmpty_; i < count_; ++i) {
      if (slots_[i] == nullptr) {
        firstEmpty_ = i;
        return i;
      }
    }
    firstEmpty_ = count_;
    if (count_ >= capacity_) {
      const int32_t newCapacity = count_ + 16;
      void* grown = MemoryManager::Realloc(slots_, sizeof(T*) * static_cast<size_t>(newCapacity));
      if (grown == nullptr) return -1;
      slots_ = static_cast<T**>(grown);
      for (int32_t i = capacity_; i < newCapacity; ++i) slots_[i] = nullptr;
      capacity_ = newCapacity;
    }
    const int32_t index = count_;
    slots_[index] = nullptr;
    ++count_;
    return index;
  }
  // Index must be below Count(); anything else is ignored.
  void Set(int32_t index, T* c) {
    if (index < 0 || index >= count_) return;
    slots_[index] = c;
    if (c == nullptr) NoteEmpty(index);
  }
  // Empties the slot and returns what it held (null when out of range/empty).
  T* Take(int32_t index) {
    if (index < 0 || index >= count_) return nullptr;
    T* c = slots_[index];
    slots_[index] = nullptr;
    NoteEmpty(index);
    return c;
  }
  // Frees the slot array (count and capacity 0). The containers still held are
  // not destroyed: DS_DestroyAll does that first.
  void Reset() {
    if (slots_ != nullptr) MemoryManager::Free(slots_);
    slots_ = nullptr;
    count_ = 0;
    capacity_ = 0;
    firstEmpty_ = 0;
  }

 private:
  void NoteEmpty(int32_t index) {
    if (index < firstEmpty_) firstEmpty_ = index;
  }

  T** slots_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
  // Every slot below it holds a container.
  int32_t firstEmpty_ = 0;
};

// The global tables (owned by the store; see DS_DestroyAll / DS_ResetTables).
DsIndexTable<CDsMap>& DS_Maps();
DsIndexTable<CDsList>& DS_Lists();
DsIndexTable<CDsStack>& DS_Stacks();
DsIndexTable<CDsQueue>& DS_Queues();
DsIndexTable<CDsGrid>& DS_Grids();
DsIndexTable<CDsPriority>& DS_Priorities();

// Count of the table of a kind (0 for a bad kind), and whether a container of
// that kind exists at the index.
int32_t DS_TableCount(int32_t kind);
bool DS_ContainerExists(int32_t kind, int32_t index);

// The container argument rule (argNumber counts from 1):
// - a ref of the kind's tag gives its low 32 bits; a ref of any other tag
//   raises "%s argument %d incorrect type (%s) expecting a %s";
// - any other kind gives ZZGetInt32 (numbers truncated);
// - an index that is negative, not below the count or names an empty slot
//   raises "%s argument %d invalid reference to (%s) - requested %d max is %d".
// Returns the index, or -1 after an error (Error_Raise may also throw).
int32_t DS_ArgToIndex(int32_t kind, const RValue* arg, int32_t argNumber);
// The range test only (ds_list_destroy, ds_map_destroy): the index of the
// argument by the same rule; true when 0 <= index < count (the slot may be
// empty). A wrong ref tag raises the type message and gives false; an index
// out of range raises the reference message and gives false.
bool DS_ArgInRange(int32_t kind, const RValue* arg, int32_t argNumber, int32_t* index);

// Whether reading the text of a value (ZZGetString) may have run script
// code: a struct's toString, also for structs inside an array. That code may
// have destroyed a container the built-in found before, or thrown to a
// handler outside the built-in: the built-in then ends when a handler waits
// (Exception_HandlerFound) and otherwise looks its container up again.
bool DS_TextMayHaveRunCode(const RValue* v);

// The indices of a copy's destination (argument 1) and source (argument 2),
// both read by the container argument rule before either container is
// looked up: reading a struct as an index runs its valueOf, which may
// destroy the other container or throw to a handler outside. False (nothing
// to copy) after an error or such a throw; the caller then looks both up
// (either may be gone).
bool DS_CopyIndices(int32_t kind, const RValue* destination, const RValue* source, int32_t* to, int32_t* from);

// The ref value of a container.
void RValue_SetDsRef(RValue* out, int32_t kind, int32_t index);

// The ds lock: one process-wide re-entrant lock, created on first use.
void DS_Lock();
void DS_Unlock();
// Takes the ds lock only when that needs no wait (free, or held by this
// thread already); true when taken, to be let go with DS_Unlock.
bool DS_TryLock();
// True while the calling thread holds the ds lock.
bool DS_LockHeldByThisThread();
class DsLockGuard {
 public:
  DsLockGuard();
  ~DsLockGuard();
  DsLockGuard(const DsLockGuard&) = delete;
  DsLockGuard& operator=(const DsLockGuard&) = delete;
};

// Nested destroy of one value held by a ds_list or ds_map that carries a mark
// (the map mark tested first, then the list mark). The named container is
// destroyed (its own clear first) when it exists, its stamp is below the
// current stamp of its kind, and it is not a container being cleared or
// destroyed right now (cycles of marks; see DsDestroyScope). The value itself
// is not released. Takes the ds lock. Unmarked values do nothing.
void DS_DestroyMarked(const RValue* value);

// Held by every CDsList::Clear / CDsMap::Clear (and so by every destroy of a
// list or map) while it walks its values: a container in scope is never
// destroyed by a nested destroy. Takes the ds lock for its lifetime.
class DsDestroyScope {
 public:
  DsDestroyScope(int32_t kind, const void* container);
  ~DsDestroyScope();
  DsDestroyScope(const DsDestroyScope&) = delete;
  DsDestroyScope& operator=(const DsDestroyScope&) = delete;

 private:
  int32_t kind_;
  const void* container_;
  DsLockGuard lock_;
};
// True while the container is inside a DsDestroyScope.
bool DS_IsUnderDestruction(int32_t kind, const void* container);

// Nested-destroy stamps: the destroy counter and the current stamp of maps /
// lists (all start at 1). DS_NextDestroyStamp raises the counter and makes it
// the kind's current stamp; a container gets that stamp when it is destroyed
// by a nested destroy.
uint32_t DS_CurrentStamp(int32_t kind);
uint32_t DS_NextDestroyStamp(int32_t kind);

// Destroys every container (maps, lists, stacks, queues, grids, priorities,
// in that order) under the ds lock and sets the async_load map index to -1.
// Counts and capacities of the tables stay; new containers start again at the
// lowest empty index.
void DS_DestroyAll();
// Called at the end of every DS_DestroyAll, after the last container went (the
// async list forgets its async_load map there); null: none. Filled at start-up.
using DsDestroyAllObserver = void (*)();
void DS_SetDestroyAllObserver(DsDestroyAllObserver observer);
// DS_DestroyAll, then frees every table's slot array and resets the stamps
// (engine reset, tests).
void DS_ResetTables();

// The ds_exists and ds_set_precision handlers.
void F_DsExists(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                RValue* args);
void F_DsSetPrecision(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                      RValue* args);

// Registrar of the 137 ds_* built-ins (ds_set_precision, ds_exists, then the
// stack, queue, list, map, priority and grid families).
void DS_InitFunctions();
// Re-registers "ds_grid_set" and "ds_grid_get": the full handlers when true,
// DS_GridSetFast / DS_GridGetFast when false.
void DS_SetGridHandlers(bool full);
