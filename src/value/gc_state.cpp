// The collector's state: start values, settings, the write barrier, the mark
// queue, the remembered sets, the game-load set-up and the statistics.
#include <new>

#include "core/memory_manager.h"
#include "core/thread.h"
#include "value/gc_barrier_run.h"
#include "value/gc_internal.h"
#include "value/gc_mark.h"
#include "value/gc_write_target.h"
#include "value/helper_builtins.h"
#include "value/object_container.h"
#include "value/object_prototype.h"
#include "value/object_set.h"
#include "value/object_table.h"
#include "value/script_object.h"
#include "value/value_links.h"

namespace gc {

constinit State s_state;

namespace {

ObjectSet* RecordSet(int32_t generation) {
  GCGenerationRecord& r = s_state.records[generation];
  if (r.rememberedSet == nullptr) r.rememberedSet = ObjectSet_Create(kObjectSetGenerationCapacity);
  return r.rememberedSet;
}

// The object into a remembered set, unless the set holds it near its home
// already and is not due to grow (an insert of a key held changes nothing
// else: these sets have no callback). An object without flag 0x20 (`known`
// false) is in no set: it is inserted without the look.
enum class Remembered { kUnknown, kEntered, kFound };
inline Remembered Remember(ObjectSet* set, CScriptObject* obj, bool known = true) {
  if (known && set->count <= set->growThreshold && ObjectSet_HoldsNearHome(set, obj)) return Remembered::kFound;
  const int32_t before = set->count;
  ObjectSet_Insert(set, obj, obj);
  return set->count > before ? Remembered::kEntered : Remembered::kUnknown;
}

// None of the sets of generations [from, to) is due to grow.
inline bool NoneDueToGrow(int32_t from, int32_t to) {
  for (int32_t g = from; g < to; ++g) {
    const ObjectSet* set = s_state.records[g].rememberedSet;
    if (set == nullptr || set->count > set->growThreshold) return false;
  }
  return true;
}

inline bool InRange(const CScriptObject* obj) {
  return obj->m_tableSlot >= s_state.rangeLow && obj->m_tableSlot < s_state.rangeHigh;
}

// The barrier's marking test without its condition on the holder.
inline bool NeedsQueue(const CScriptObject* target) {
  return s_state.marking && InRange(target) && target->m_markCycle < s_state.cycle &&
         target->m_generation <= s_state.collectedGeneration;
}

void FreeRoots(GCGenerationRecord* r) {
  if (r->roots != nullptr) MemoryManager::Free(r->roots);
  r->roots = nullptr;
  r->rootCount = 0;
  r->rootCapacity = 0;
}

}  // namespace

void ResetRecord(GCGenerationRecord* r, int32_t index) {
  ForgetBarrierMemo(s_state);
  ObjectSet* set = r->rememberedSet;
  CScriptObject** roots = r->roots;
  const int32_t rootCapacity = r->rootCapacity;
  *r = GCGenerationRecord{};
  r->index = index;
  r->roots = roots;
  r->rootCapacity = rootCapacity;
  if (set != nullptr) {
    ObjectSet_Reset(set);
    r->rememberedSet = set;
  } else {
    r->rememberedSet = ObjectSet_Create(kObjectSetGenerationCapacity);
  }
}

void ClearMarkStack() {
  State& s = s_state;
  for (int32_t i = 0; i < s.markCount; ++i) {
    if (CScriptObject* obj = s.markStack[i].Object()) obj->m_flags &= ~OBJFLAG_ON_MARK_STACK;
  }
  s.markCount = 0;
}

void AbandonCollection() {
  State& s = s_state;
  if (!s.inProgress) return;
  ClearMarkStack();
  s.inProgress = false;
  s.marking = false;
  s.rangeLow = 0;
  s.rangeHigh = 0;
  s.mark.markLimit = 5;
  s.mark.forceNext = false;
}

}  // namespace gc

using gc::S;
using gc::State;

// ---- Start values and life ------------------------------------------------------

void GC_InitStatic() {
  ObjectTable_Init();
  State& s = S();
  for (int32_t g = 0; g < kGCGenerations; ++g) gc::ResetRecord(&s.records[g], 0);
}

void GC_ResetState() {
  GC_StopWorker();
  State& s = S();
  gc::DeleteDeferredArrayOwners();
  DeferredList_Free(&s.deferred);
  for (auto& r : s.records) {
    ObjectSet_Destroy(r.rememberedSet);
    r.rememberedSet = nullptr;
    gc::FreeRoots(&r);
  }
  if (s.markStack != nullptr) MemoryManager::Free(s.markStack);
  if (s.bitmap != nullptr) MemoryManager::Free(s.bitmap);
  if (s.garbage != nullptr) MemoryManager::Free(s.garbage);
  delete s.worker;
  s.~State();
  new (&s) State();
  for (int32_t g = 0; g < kGCGenerations; ++g) gc::ResetRecord(&s.records[g], 0);
  ObjectContainer_ForgetGlobal();
}

// ---- Game load ------------------------------------------------------------------

void GC_BeginGameLoad() {
  State& s = S();
  for (int32_t g = 0; g < kGCGenerations; ++g) {
    s.records[g].index = g;
    gc::RecordSet(g);
  }
  s.allocGeneration = kGCOldestGeneration;
}

void GC_SetupGlobals(CScriptObject* globalStruct) {
  if (globalStruct == nullptr) return;
  State& s = S();
  s.globalStruct = globalStruct;
  s.globalsReleased = false;
  CObjectContainer* container = ObjectContainer_CreateGlobal();
  if (container != nullptr && (globalStruct->m_flags & OBJFLAG_EXTENSIBLE) != 0) {
    globalStruct->SetMemberObject(kObjectContainerMemberName, container, 0);
  }
  globalStruct->m_flags |= OBJFLAG_REMEMBERED;
  ObjectSet_Insert(gc::RecordSet(kGCOldestGeneration), globalStruct, globalStruct);
  GC_StartWorkerOnFirstHandOff();
}

void GC_EndGameLoad() { S().allocGeneration = 0; }

CScriptObject* GC_GlobalStruct() { return S().globalStruct; }

void GC_ReleaseGlobals() {
  State& s = S();
  if (s.workerInUse) {
    GC_WaitForWorker();
    GC_ProcessDecRefList();
  }
  GC_RemoveFromRememberedSets(s.globalStruct);
  s.globalsReleased = true;
  s.globalStruct = nullptr;
  ObjectContainer_ForgetGlobal();
  JS_ForgetPrototypes();
  Value_SetGlobalObject(nullptr);
  Helper_SetGlobalScope(nullptr);
}

void GC_ResetGenerations() {
  State& s = S();
  if (s.workerInUse) {
    GC_WaitForWorker();
    GC_ProcessDecRefList();
  }
  s.nextGeneration = 0;
  s.collectionsCounter = 0;
  s.globalsReleased = false;
  for (int32_t g = 0; g < kGCGenerations; ++g) {
    gc::ResetRecord(&s.records[g], g);
  }
}

// ---- Barrier, marking, remembered sets --------------------------------------------

void GC_WriteBarrier(CScriptObject* holder, CScriptObject* target) {
  if (holder == nullptr || target == nullptr) return;
  State& s = S();
  ++s.barrierCount;
  bool queued = false;
  if (gc::NeedsQueue(target) && (holder->m_markCycle == s.cycle || !gc::InRange(holder))) {
    GC_PushMark(target, false);
    queued = true;
  }
  const int32_t targetGen = target->m_generation;
  const int32_t holderGen = holder->m_generation;
  if (holderGen <= targetGen) return;
  if (targetGen < 0 || holderGen >= kGCGenerations) return;
  // An older object now refers to a younger one. An object the barrier
  // found in or entered into a set is there still while no entry has left
  // a set since: for the last target found (one stored into many holders)
  // and the last holder, only whether the sets are due to grow is looked at.
  // An object without flag 0x20 is in no set (a new one, mostly): it goes
  // in without a look for it.
  const bool targetKnown = (target->m_flags & OBJFLAG_REMEMBERED) != 0;
  target->m_flags |= OBJFLAG_REMEMBERED;
  ObjectSet* const targetSet = gc::RecordSet(targetGen);
  if ((s.memoTarget != target || s.memoTargetGen != targetGen || targetSet->count > targetSet->growThreshold) &&
      gc::Remember(targetSet, target, targetKnown) == gc::Remembered::kFound) {
    s.memoTarget = target;
    s.memoTargetGen = targetGen;
  }
  // A younger object stored into an older one during a collection is always
  // queued: the older one may never be traversed.
  if (!queued && gc::NeedsQueue(target)) GC_PushMark(target, false);
  if (targetGen + 1 >= holderGen) return;
  const bool holderKnown = (holder->m_flags & OBJFLAG_REMEMBERED) != 0;
  holder->m_flags |= OBJFLAG_REMEMBERED;
  if (s.memoHolder == holder && s.memoHolderFrom <= targetGen + 1 && holderGen <= s.memoHolderTo &&
      gc::NoneDueToGrow(targetGen + 1, holderGen)) {
    return;
  }
  bool held = true;
  for (int32_t g = targetGen + 1; g < holderGen; ++g) {
    held = gc::Remember(gc::RecordSet(g), holder, holderKnown) != gc::Remembered::kUnknown && held;
  }
  if (held) {
    s.memoHolder = holder;
    s.memoHolderFrom = targetGen + 1;
    s.memoHolderTo = holderGen;
  }
}

int64_t GC_WriteBarrierCount() { return S().barrierCount; }

void GCWriteBarrierRun::Store(CScriptObject* target) {
  CScriptObject* holder = holder_;
  if (holder == nullptr || target == nullptr) return;
  const int32_t targetGen = target->m_generation;
  const int32_t holderGen = holder->m_generation;
  if (targetGen < 0 || holderGen <= targetGen || holderGen >= kGCGenerations || enteredFrom_ > targetGen + 1) {
    GC_WriteBarrier(holder, target);
    if (targetGen >= 0 && targetGen < holderGen && holderGen < kGCGenerations && targetGen + 1 < enteredFrom_) {
      enteredFrom_ = targetGen + 1;
    }
    return;
  }
  // The holder's part was done by an earlier Store of this run: the
  // barrier's target part, then the holder only where its set is due to grow.
  State& s = S();
  ++s.barrierCount;
  bool queued = false;
  if (gc::NeedsQueue(target) && (holder->m_markCycle == s.cycle || !gc::InRange(holder))) {
    GC_PushMark(target, false);
    queued = true;
  }
  target->m_flags |= OBJFLAG_REMEMBERED;
  gc::Remember(gc::RecordSet(targetGen), target);
  if (!queued && gc::NeedsQueue(target)) GC_PushMark(target, false);
  for (int32_t g = targetGen + 1; g < holderGen; ++g) {
    ObjectSet* set = gc::RecordSet(g);
    if (set->entries != nullptr && set->count <= set->growThreshold) continue;
    holder->m_flags |= OBJFLAG_REMEMBERED;
    ObjectSet_Insert(set, holder, holder);
  }
}

namespace gc {

// The pushes past PushMark's quick tests that need more than an append:
// a bare object pushed unforced (marked here, its prototype taken next, so
// that a chain of them costs no recursion), or a full stack. Kept out of
// line: the pushes that stop at the quick tests (most of them: a prototype
// or member already marked) then save and restore no registers.
void PushMarkSlow(State& s, CScriptObject* obj, bool forced) {
  for (;;) {
    if (obj == nullptr) return;
    if ((obj->m_flags & OBJFLAG_ON_MARK_STACK) != 0 || obj->m_markCycle == s.cycle) return;
    if (!forced && obj->m_generation > s.mark.markLimit) return;
    if (forced || !ScriptObject_IsBare(obj)) break;
    RecordMark(s, obj, s.bitmap, s.bitmapWords);
    ++s.markedAtPush;
    obj = obj->m_prototype;
  }
  if (s.markCount == s.markCapacity) {
    const int32_t capacity = s.markCapacity == 0 ? 1 : s.markCapacity * 2;
    auto* grown = static_cast<MarkEntry*>(
        MemoryManager::Realloc(s.markStack, sizeof(MarkEntry) * static_cast<size_t>(capacity)));
    // Out of memory (already reported): the object stays unqueued and may be
    // swept; nothing better is possible here.
    if (grown == nullptr) return;
    s.markStack = grown;
    s.markCapacity = capacity;
  }
  obj->m_flags |= OBJFLAG_ON_MARK_STACK;
  s.markStack[s.markCount++] = MarkEntry{obj, forced};
}

}  // namespace gc

void GC_PushMark(CScriptObject* obj, bool forced) { gc::PushMark(obj, forced); }

void GC_RemoveFromRememberedSets(CScriptObject* obj) {
  if (obj == nullptr) return;
  State& s = S();
  gc::ForgetBarrierMemo(s);
  const int32_t top = obj->m_generation < kGCOldestGeneration ? obj->m_generation : kGCOldestGeneration;
  for (int32_t g = 0; g <= top; ++g) {
    if (s.records[g].rememberedSet != nullptr) ObjectSet_Remove(s.records[g].rememberedSet, obj);
  }
  // Its owner is about to free it: the mark stack must not keep it either.
  if ((obj->m_flags & OBJFLAG_ON_MARK_STACK) != 0) {
    for (int32_t i = 0; i < s.markCount; ++i) {
      if (s.markStack[i].Object() == obj) s.markStack[i] = gc::MarkEntry();
    }
    obj->m_flags &= ~OBJFLAG_ON_MARK_STACK;
  }
  // In no set now: an object sits only in the sets of its own generation
  // and younger ones.
  obj->m_flags &= ~OBJFLAG_REMEMBERED;
}

ObjectSet* GC_RememberedSet(int32_t generation) {
  if (generation < 0 || generation >= kGCGenerations) return nullptr;
  return gc::RecordSet(generation);
}

GCMarkContext& GC_MarkContext() { return S().mark; }

bool GC_MarkOnly(CScriptObject* obj, uint32_t* bitmap, int32_t bitmapWords) {
  return gc::MarkOnly(obj, bitmap, bitmapWords);
}

// ---- Generations and the object table ----------------------------------------------

int32_t GC_AllocGeneration() { return S().allocGeneration; }
void GC_SetAllocGeneration(int32_t generation) {
  if (generation >= 0 && generation < kGCGenerations) S().allocGeneration = generation;
}

uint32_t GC_CurrentCycle() { return S().cycle; }

void GC_CollectedRange(int32_t* low, int32_t* high) {
  *low = S().rangeLow;
  *high = S().rangeHigh;
}

void GC_SetCollectedRange(int32_t low, int32_t high) {
  S().rangeLow = low;
  S().rangeHigh = high;
}

void GC_WidenGenerationBounds(int32_t generation, int32_t slot) {
  if (generation < 0 || generation >= kGCGenerations || slot < 0) return;
  GCGenerationRecord& r = S().records[generation];
  if (slot < r.lowestSlot) r.lowestSlot = slot;
  if (slot > r.highestSlot) r.highestSlot = slot;
}

void GC_GenerationBounds(int32_t generation, int32_t* lowest, int32_t* highest) {
  if (generation < 0 || generation >= kGCGenerations) {
    *lowest = 0x7FFFFFFF;
    *highest = -1;
    return;
  }
  *lowest = S().records[generation].lowestSlot;
  *highest = S().records[generation].highestSlot;
}

int32_t GC_DisposeId() { return S().disposeId; }
void GC_SetDisposeId(int32_t id) { S().disposeId = id; }

// ---- Records and state ----------------------------------------------------------------

const GCGenerationRecord* GC_Record(int32_t generation) {
  if (generation < 0 || generation >= kGCGenerations) return nullptr;
  return &S().records[generation];
}

bool GC_InProgress() { return S().inProgress; }
int32_t GC_CollectedGeneration() { return S().collectedGeneration; }
int32_t GC_NextGeneration() { return S().nextGeneration; }
void GC_SetNextGeneration(int32_t generation) {
  if (generation >= 0 && generation < kGCGenerations) S().nextGeneration = generation;
}
int32_t GC_LastCompletedGeneration() { return S().lastCompletedGeneration; }
bool GC_CompletedThisFrame() { return S().completedThisFrame; }
int32_t GC_CollectionsCounter() { return S().collectionsCounter; }
int32_t GC_MarkedCount() { return S().mark.markedCount; }
int64_t GC_LastStepLongestBatch() { return S().longestBatch; }

// ---- Settings -------------------------------------------------------------------------

void GC_SetEnabled(bool enabled) { S().enabled = enabled; }
bool GC_IsEnabled() { return S().enabled; }

void GC_RequestCollection() {
  S().request = true;
  S().nextGeneration = 3;
}

void GC_SetTimeBudget(int64_t microseconds) { S().timeBudget = microseconds < 0 ? 0 : microseconds; }
int64_t GC_GetTimeBudget() { return S().timeBudget; }

void GC_SetMultithread(bool on) { S().multithread = on; }
bool GC_Multithread() { return S().multithread; }
bool GC_WorkerInUse() { return S().workerInUse; }

GCStats GC_GetStats() {
  const State& s = S();
  GCStats stats;
  if (s.completedThisFrame) {
    const GCGenerationRecord& r = s.records[s.lastCompletedGeneration];
    stats.objectsTouched = r.lastMarked;
    stats.objectsCollected = r.lastFreed;
    stats.traversalTime = r.time;
  }
  stats.collectionTime = s.lastSliceTime.load(std::memory_order_relaxed);
  stats.gcFrame = s.collectionsCounter;
  stats.generationCollected = s.lastCompletedGeneration;
  for (int32_t i = 0; i < ObjectTable_Capacity(); ++i) {
    const CScriptObject* obj = ObjectTable_At(i);
    if (obj != nullptr && obj->m_generation >= 0 && obj->m_generation < kGCGenerations) {
      ++stats.numObjectsInGeneration[obj->m_generation];
    }
  }
  return stats;
}

void GC_SetExtraRootsSource(GCExtraRootsSource source) { S().extraRoots = source; }
