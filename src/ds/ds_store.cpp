#include "ds/ds_store.h"

#include <cmath>
#include <atomic>
#include <vector>

#include "ds/ds_list.h"
#include "ds/ds_map.h"
#include "ds/ds_value.h"
#include "value/arg_getters.h"
#include "value/convert.h"
#include "value/error.h"
#include "value/exception.h"

// A thread-sanitizer build is told when the word lock below is taken and let
// go, so that its reports name it and its lock-order checks include it.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DS_LOCK_TSAN 1
#include <sanitizer/tsan_interface.h>
#endif
#endif

namespace {

// A container inside a DsDestroyScope (being cleared or destroyed).
struct ScopeEntry {
  int32_t kind;
  const void* container;
};

// Everything the store owns, in one place (DS_ResetTables resets it; the lock
// lives on until the process ends).
struct StoreState {
  DsIndexTable<CDsMap> maps;
  DsIndexTable<CDsList> lists;
  DsIndexTable<CDsStack> stacks;
  DsIndexTable<CDsQueue> queues;
  DsIndexTable<CDsGrid> grids;
  DsIndexTable<CDsPriority> priorities;
  // Nested-destroy stamps.
  uint32_t destroyCounter = 1;
  uint32_t mapStamp = 1;
  uint32_t listStamp = 1;
  // Containers being cleared or destroyed, innermost last (ds lock held).
  std::vector<ScopeEntry> underDestruction;
};

StoreState& S() {
  static StoreState state;
  return state;
}

// The lock under the ds lock: a word that is 0 when free, 1 when held and 2
// when held with threads waiting (they sleep in the system's wait on the
// word). It is taken only by a thread's outermost DS_Lock: the re-entry of a
// thread that holds it is counted in t_ds_lock_depth alone, so the nested
// takes of the handlers and the containers' own operations cost a few
// instructions, and an uncontended take one exchange.
class WordLock {
 public:
  void lock() {
#ifdef DS_LOCK_TSAN
    __tsan_mutex_pre_lock(this, __tsan_mutex_linker_init);
#endif
    int expected = 0;
    if (!word_.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
      while (word_.exchange(2, std::memory_order_acquire) != 0) word_.wait(2, std::memory_order_relaxed);
    }
#ifdef DS_LOCK_TSAN
    __tsan_mutex_post_lock(this, __tsan_mutex_linker_init, 0);
#endif
  }
  bool try_lock() {
#ifdef DS_LOCK_TSAN
    __tsan_mutex_pre_lock(this, __tsan_mutex_linker_init | __tsan_mutex_try_lock);
#endif
    int expected = 0;
    const bool taken = word_.compare_exchange_strong(expected, 1, std::memory_order_acquire);
#ifdef DS_LOCK_TSAN
    __tsan_mutex_post_lock(this,
                           __tsan_mutex_linker_init | __tsan_mutex_try_lock |
                               (taken ? 0u : __tsan_mutex_try_lock_failed),
                           0);
#endif
    return taken;
  }
  void unlock() {
#ifdef DS_LOCK_TSAN
    __tsan_mutex_pre_unlock(this, 0);
#endif
    if (word_.exchange(0, std::memory_order_release) == 2) word_.notify_one();
#ifdef DS_LOCK_TSAN
    __tsan_mutex_post_unlock(this, 0);
#endif
  }

 private:
  std::atomic<int> word_{0};
};

// Constant-initialised and never torn down: late work at exit may still take it.
WordLock g_ds_word_lock;
WordLock& Lock() { return g_ds_word_lock; }

// The index an argument names (steps 1 and 2 of the argument rule); false
// after the type message.
bool ReadIndex(int32_t kind, const RValue* arg, int32_t argNumber, int32_t* index) {
  *index = -1;
  if (arg == nullptr) return true;
  if ((arg->kind & KIND_MASK) == VALUE_REF) {
    const uint32_t tag = RValue_RefTag(arg);
    if (tag != DS_KindTag(kind)) {
      Error_Raise("%s argument %d incorrect type (%s) expecting a %s", Builtin_CurrentName(),
                  argNumber, Ref_TypeName(tag), DS_KindName(kind));
      return false;
    }
    *index = RValue_RefIndex(arg);
    return true;
  }
  *index = ZZGetInt32Saturated(arg, 0);
  // A struct's valueOf that threw to a handler outside: no index (and no
  // report of the 0 the read gave).
  if ((arg->kind & KIND_MASK) == VALUE_OBJECT && Exception_HandlerFound()) {
    *index = -1;
    return false;
  }
  return true;
}

// A conversion to int32 that never reports: false (and -1) when the value
// does not convert. The error state is left as it was.
template <class Convert>
int32_t QuietInt32(const RValue* v, Convert convert, bool* ok) {
  // Only kinds that convert without a report: the reporter's suppression
  // does not hold off the main thread, so nothing else is handed over.
  switch (v->kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF: break;
    default:
      *ok = false;
      return -1;
  }
  ErrorSuppressScope quiet;
  const bool wasPending = Error_Pending();
  Error_SetPending(false);
  int32_t index = -1;
  try {
    index = convert(v);
  } catch (...) {
    Error_SetPending(true);
  }
  const bool failed = Error_Pending();
  Error_SetPending(wasPending);
  *ok = !failed;
  return failed ? -1 : index;
}

void RaiseBadReference(int32_t kind, int32_t argNumber, int32_t index) {
  Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d",
              Builtin_CurrentName(), argNumber, DS_KindName(kind), index, DS_TableCount(kind));
}

}  // namespace

uint32_t DS_KindTag(int32_t kind) {
  switch (kind) {
    case DS_KIND_MAP: return DS_TAG_MAP;
    case DS_KIND_LIST: return DS_TAG_LIST;
    case DS_KIND_STACK: return DS_TAG_STACK;
    case DS_KIND_QUEUE: return DS_TAG_QUEUE;
    case DS_KIND_GRID: return DS_TAG_GRID;
    case DS_KIND_PRIORITY: return DS_TAG_PRIORITY;
    default: return 0;
  }
}

const char* DS_KindName(int32_t kind) {
  switch (kind) {
    case DS_KIND_MAP: return "ds_map";
    case DS_KIND_LIST: return "ds_list";
    case DS_KIND_STACK: return "ds_stack";
    case DS_KIND_QUEUE: return "ds_queue";
    case DS_KIND_GRID: return "ds_grid";
    case DS_KIND_PRIORITY: return "ds_priority";
    default: return "unknown";
  }
}

DsIndexTable<CDsMap>& DS_Maps() { return S().maps; }
DsIndexTable<CDsList>& DS_Lists() { return S().lists; }
DsIndexTable<CDsStack>& DS_Stacks() { return S().stacks; }
DsIndexTable<CDsQueue>& DS_Queues() { return S().queues; }
DsIndexTable<CDsGrid>& DS_Grids() { return S().grids; }
DsIndexTable<CDsPriority>& DS_Priorities() { return S().priorities; }

int32_t DS_TableCount(int32_t kind) {
  switch (kind) {
    case DS_KIND_MAP: return S().maps.Count();
    case DS_KIND_LIST: return S().lists.Count();
    case DS_KIND_STACK: return S().stacks.Count();
    case DS_KIND_QUEUE: return S().queues.Count();
    case DS_KIND_GRID: return S().grids.Count();
    case DS_KIND_PRIORITY: return S().priorities.Count();
    default: return 0;
  }
}

bool DS_ContainerExists(int32_t kind, int32_t index) {
  switch (kind) {
    case DS_KIND_MAP: return S().maps.Exists(index);
    case DS_KIND_LIST: return S().lists.Exists(index);
    case DS_KIND_STACK: return S().stacks.Exists(index);
    case DS_KIND_QUEUE: return S().queues.Exists(index);
    case DS_KIND_GRID: return S().grids.Exists(index);
    case DS_KIND_PRIORITY: return S().priorities.Exists(index);
    default: return false;
  }
}

int32_t DS_ArgToIndex(int32_t kind, const RValue* arg, int32_t argNumber) {
  int32_t index = -1;
  if (!ReadIndex(kind, arg, argNumber, &index)) return -1;
  if (!DS_ContainerExists(kind, index)) {
    RaiseBadReference(kind, argNumber, index);
    return -1;
  }
  return index;
}

bool DS_ArgInRange(int32_t kind, const RValue* arg, int32_t argNumber, int32_t* index) {
  int32_t found = -1;
  const bool read = ReadIndex(kind, arg, argNumber, &found);
  if (index != nullptr) *index = found;
  if (!read) return false;
  if (found < 0 || found >= DS_TableCount(kind)) {
    RaiseBadReference(kind, argNumber, found);
    return false;
  }
  return true;
}

bool DS_TextMayHaveRunCode(const RValue* v) {
  const uint32_t kind = RValue_GetKind(v);
  return kind == VALUE_OBJECT || kind == VALUE_ARRAY;
}

bool DS_CopyIndices(int32_t kind, const RValue* destination, const RValue* source, int32_t* to, int32_t* from) {
  *to = DS_ArgToIndex(kind, destination, 1);
  if (*to < 0 || (DS_TextMayHaveRunCode(destination) && Exception_HandlerFound())) return false;
  *from = DS_ArgToIndex(kind, source, 2);
  return *from >= 0 && !(DS_TextMayHaveRunCode(source) && Exception_HandlerFound());
}

void RValue_SetDsRef(RValue* out, int32_t kind, int32_t index) {
  RValue_SetRef(out, DS_KindTag(kind), index);
}

// ---- The ds lock --------------------------------------------------------------

namespace {
// How deep the calling thread holds the ds lock (the lock-order check of the
// async-event posters reads it).
thread_local int32_t t_ds_lock_depth = 0;
}  // namespace

void DS_Lock() {
  if (t_ds_lock_depth > 0) {
    ++t_ds_lock_depth;
    return;
  }
  Lock().lock();
  t_ds_lock_depth = 1;
}
bool DS_TryLock() {
  if (t_ds_lock_depth > 0) {
    ++t_ds_lock_depth;
    return true;
  }
  if (!Lock().try_lock()) return false;
  t_ds_lock_depth = 1;
  return true;
}
void DS_Unlock() {
  if (t_ds_lock_depth <= 0) return;  // not held by this thread
  if (--t_ds_lock_depth == 0) Lock().unlock();
}
bool DS_LockHeldByThisThread() { return t_ds_lock_depth > 0; }

DsLockGuard::DsLockGuard() { DS_Lock(); }
DsLockGuard::~DsLockGuard() { DS_Unlock(); }

// ---- Nested destroy -------------------------------------------------------------

DsDestroyScope::DsDestroyScope(int32_t kind, const void* container)
    : kind_(kind), container_(container) {
  S().underDestruction.push_back(ScopeEntry{kind_, container_});
}

DsDestroyScope::~DsDestroyScope() {
  std::vector<ScopeEntry>& open = S().underDestruction;
  // Scopes nest, so this one is normally the innermost; search anyway.
  for (size_t i = open.size(); i > 0; --i) {
    if (open[i - 1].kind == kind_ && open[i - 1].container == container_) {
      open.erase(open.begin() + static_cast<std::ptrdiff_t>(i - 1));
      break;
    }
  }
}

bool DS_IsUnderDestruction(int32_t kind, const void* container) {
  DsLockGuard guard;
  for (const ScopeEntry& e : S().underDestruction) {
    if (e.kind == kind && e.container == container) return true;
  }
  return false;
}

uint32_t DS_CurrentStamp(int32_t kind) {
  DsLockGuard guard;
  return kind == DS_KIND_MAP ? S().mapStamp : S().listStamp;
}

uint32_t DS_NextDestroyStamp(int32_t kind) {
  DsLockGuard guard;
  StoreState& s = S();
  s.destroyCounter += 1;
  if (kind == DS_KIND_MAP) {
    s.mapStamp = s.destroyCounter;
  } else {
    s.listStamp = s.destroyCounter;
  }
  return s.destroyCounter;
}

void DS_DestroyMarked(const RValue* value) {
  if (value == nullptr) return;
  int32_t kind = 0;
  if ((value->kind & DS_MARK_MAP) != 0) {
    kind = DS_KIND_MAP;
  } else if ((value->kind & DS_MARK_LIST) != 0) {
    kind = DS_KIND_LIST;
  } else {
    return;
  }
  DsLockGuard guard;
  // The index the value holds (numbers truncated, refs their low 32 bits); the
  // mark bits are not part of the kind.
  RValue plain = *value;
  plain.kind &= KIND_MASK;
  const uint32_t plainKind = plain.kind;
  if (plainKind == VALUE_ARRAY || plainKind == VALUE_OBJECT || plainKind == VALUE_ACCESSOR) {
    // Names no container (and converting it could run script code in the
    // middle of a clear).
    return;
  }
  bool ok = false;
  const int32_t index =
      QuietInt32(&plain, [](const RValue* x) { return RValue_ToInt32(x); }, &ok);
  if (!ok) return;
  // The stamp rule: a container stamped by the nested destroy under way is
  // not destroyed again. A container that is itself being cleared or
  // destroyed (a cycle of marks, or the one a script clears, which has no
  // stamp) is skipped too; a container destroyed before has an empty slot.
  StoreState& s = S();
  if (kind == DS_KIND_MAP) {
    CDsMap* map = s.maps.Get(index);
    if (map == nullptr || !(map->m_stamp < s.mapStamp) || DS_IsUnderDestruction(kind, map)) return;
    map->m_stamp = DS_NextDestroyStamp(kind);
    DS_MapDestroyAt(index);
  } else {
    CDsList* list = s.lists.Get(index);
    if (list == nullptr || !(list->m_stamp < s.listStamp) || DS_IsUnderDestruction(kind, list)) {
      return;
    }
    list->m_stamp = DS_NextDestroyStamp(kind);
    DS_ListDestroyAt(index);
  }
}

// ---- Destroy everything -----------------------------------------------------------

namespace {
DsDestroyAllObserver g_destroyAllObserver = nullptr;
}  // namespace

void DS_DestroyAll() {
  DsLockGuard guard;
  StoreState& s = S();
  for (int32_t i = 0; i < s.maps.Count(); ++i) {
    if (s.maps.Exists(i)) DS_MapDestroyAt(i);
  }
  for (int32_t i = 0; i < s.lists.Count(); ++i) {
    if (s.lists.Exists(i)) DS_ListDestroyAt(i);
  }
  for (int32_t i = 0; i < s.stacks.Count(); ++i) {
    if (s.stacks.Exists(i)) DS_StackDestroyAt(i);
  }
  for (int32_t i = 0; i < s.queues.Count(); ++i) {
    if (s.queues.Exists(i)) DS_QueueDestroyAt(i);
  }
  for (int32_t i = 0; i < s.grids.Count(); ++i) {
    if (s.grids.Exists(i)) DS_GridDestroyAt(i);
  }
  for (int32_t i = 0; i < s.priorities.Count(); ++i) {
    if (s.priorities.Exists(i)) DS_PriorityDestroyAt(i);
  }
  if (g_destroyAllObserver != nullptr) g_destroyAllObserver();
}

void DS_SetDestroyAllObserver(DsDestroyAllObserver observer) { g_destroyAllObserver = observer; }

void DS_ResetTables() {
  DS_DestroyAll();
  DsLockGuard guard;
  StoreState& s = S();
  s.maps.Reset();
  s.lists.Reset();
  s.stacks.Reset();
  s.queues.Reset();
  s.grids.Reset();
  s.priorities.Reset();
  s.destroyCounter = 1;
  s.mapStamp = 1;
  s.listStamp = 1;
  s.underDestruction.clear();
  s.underDestruction.shrink_to_fit();
}

// ---- ds_exists, ds_set_precision ---------------------------------------------------

void F_DsExists(RValue* result, CScriptObject* /*self*/, CScriptObject* /*other*/, int32_t argc,
                RValue* args) {
  RValue_SetBool(result, false);
  if (argc < 2 || args == nullptr) return;
  DsLockGuard guard;
  // ds_exists never raises: a value that does not convert names nothing.
  auto quietInt = [](const RValue* v) -> int32_t {
    bool ok = false;
    return QuietInt32(v, [](const RValue* x) { return ZZGetInt32Saturated(x, 0); }, &ok);
  };
  const int32_t kind = quietInt(&args[1]);
  const uint32_t tag = DS_KindTag(kind);
  if (tag == 0) return;
  int32_t index = -1;
  if (args[0].kind == VALUE_REF) {
    if (RValue_RefTag(&args[0]) != tag) return;
    index = RValue_RefIndex(&args[0]);
  } else {
    index = quietInt(&args[0]);
  }
  RValue_SetBool(result, DS_ContainerExists(kind, index));
}

void F_DsSetPrecision(RValue* /*result*/, CScriptObject* /*self*/, CScriptObject* /*other*/,
                      int32_t argc, RValue* args) {
  if (argc < 1 || args == nullptr) return;
  DS_SetPrecision(std::fabs(ZZGetReal(args, 0)));
}
