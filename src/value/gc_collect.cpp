// The collector's steps: the per-frame decision (GC_Update) and the
// collection step (GC_Collect): start, extra roots, incremental marking,
// dispose, sweep, hand-off, promotion with compaction, statistics.
#include <algorithm>
#include <bit>
#include <cstring>
#include <typeinfo>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/run_flags.h"
#include "core/timing.h"
#include "value/array_owner.h"
#include "value/class_binding.h"
#include "value/gc_internal.h"
#include "value/gc_mark.h"
#include "value/object_prototype.h"
#include "value/object_set.h"
#include "value/object_table.h"
#include "value/property.h"
#include "value/script_object.h"
#include "value/value_links.h"

namespace gc {
namespace {

// The loops below visit objects scattered over the heap, one cache miss
// each: the object this many entries ahead is fetched while the current one
// is worked on.
constexpr int32_t kPrefetchDistance = 16;
// The sweep and the compaction walk the table in order and do little per
// object: they fetch further ahead.
constexpr int32_t kScanPrefetchDistance = 48;
// The generation and table slot only (the compaction).
inline void PrefetchGeneration(const CScriptObject* obj) {
  if (obj != nullptr) __builtin_prefetch(&obj->m_generation, 1, 1);
}
// The virtual table, the collector's fields and the links (marking calls
// Mark; the sweep tests for bare objects and puts them on their free list).
inline void PrefetchObject(const CScriptObject* obj) {
  if (obj == nullptr) return;
  __builtin_prefetch(obj, 1, 1);
  __builtin_prefetch(&obj->m_weakRefs, 1, 1);
  __builtin_prefetch(&obj->m_objectKind, 1, 1);
}

// Reallocates the bitmap to cover the table; a new collection clears all of
// it, a continued one only the words added.
bool PrepareBitmap(State& s) {
  const int32_t words = (ObjectTable_Capacity() + 31) / 32;
  if (words != s.bitmapWords) {
    auto* grown = static_cast<uint32_t*>(
        MemoryManager::Realloc(s.bitmap, sizeof(uint32_t) * static_cast<size_t>(words)));
    if (grown == nullptr) return false;
    if (s.inProgress && words > s.bitmapWords) {
      std::memset(grown + s.bitmapWords, 0, sizeof(uint32_t) * static_cast<size_t>(words - s.bitmapWords));
    }
    s.bitmap = grown;
    s.bitmapWords = words;
  }
  if (!s.inProgress) std::memset(s.bitmap, 0, sizeof(uint32_t) * static_cast<size_t>(s.bitmapWords));
  return true;
}

void StartCollection(State& s, int32_t generation, int64_t now) {
  ++s.cycle;
  s.collectedGeneration = generation;
  GCGenerationRecord& r = s.records[generation];
  r.time = 0;
  s.stepStart = now;
  s.deadline = now + s.timeBudget;
  int32_t low = 0x7FFFFFFF;
  int32_t high = -1;
  for (int32_t g = 0; g <= generation; ++g) {
    low = std::min(low, s.records[g].lowestSlot);
    high = std::max(high, s.records[g].highestSlot);
  }
  ++high;
  if (high <= low) low = high = 0;
  s.rangeLow = low;
  s.rangeHigh = high;
  ClearMarkStack();
  s.inProgress = true;
  s.marking = true;
  s.mark.markedCount = 0;
  s.mark.markLimit = generation;
  s.mark.forceNext = false;
  s.notedAge = 0;
  // Roots from the older generations.
  if (r.rememberedSet == nullptr) r.rememberedSet = ObjectSet_Create(kObjectSetGenerationCapacity);
  int32_t cursor = 0;
  while (ObjectSetEntry* e = ObjectSet_Next(r.rememberedSet, &cursor)) {
    CScriptObject* obj = e->key;
    if (obj->m_generation == generation) {
      s.notedAge = std::max(s.notedAge, static_cast<int32_t>(s.cycle - obj->m_creationCycle));
    }
    PushMark(obj, true);
  }
}

void AddRoot(GCGenerationRecord& r, CScriptObject* obj) {
  if (r.rootCount == r.rootCapacity) {
    const int32_t capacity = r.rootCapacity == 0 ? 1 : r.rootCapacity * 2;
    auto* grown = static_cast<CScriptObject**>(
        MemoryManager::Realloc(r.roots, sizeof(CScriptObject*) * static_cast<size_t>(capacity)));
    if (grown == nullptr) return;
    r.roots = grown;
    r.rootCapacity = capacity;
  }
  r.roots[r.rootCount++] = obj;
}

void QueueExtraRoots(State& s, GCGenerationRecord& r) {
  r.rootCount = 0;
  if (s.extraRoots == nullptr) return;
  CScriptObject* found[8] = {};
  const int32_t n = std::clamp(s.extraRoots(found, 8), 0, 8);
  for (int32_t i = 0; i < n; ++i) {
    if (found[i] == nullptr) continue;
    AddRoot(r, found[i]);
    PushMark(found[i], true);
  }
}

int32_t MinimumWork(State& s) {
  const int32_t objects = ObjectTable_Count();
  int32_t minimum = 0;
  if (s.previousObjectCount >= 0) {
    const int32_t created = std::max(0, objects - s.previousObjectCount);
    s.workEstimate = s.workEstimate * 0.98f + static_cast<float>(created) * 3.0f * 0.02f;
    minimum = static_cast<int32_t>(s.workEstimate);
  }
  s.previousObjectCount = objects;
  return minimum;
}

// Marks the entries on the mark stack, the top first; false when the step
// ran out of time (the entries left wait for the next step). The clock is
// read after every 32 entries (once the minimum work is done), and also as
// soon as the entries since the last reading have queued kGCMarkWideBatch
// objects or more: one wide object (an array of thousands of structs) costs
// as much as hundreds of entries, and must not carry a step far past its
// budget.
bool MarkEntries(State& s, bool complete, int32_t minimumWork) {
  int32_t processed = 0;
  int32_t queued = 0;
  int64_t lastReading = s.stepStart;
  while (s.markCount > 0) {
    // The entry this many below the top is, most of the time, the one taken
    // that many entries later (the leaves of a wide object queue nothing).
    if (s.markCount > kPrefetchDistance) {
      PrefetchObject(s.markStack[s.markCount - 1 - kPrefetchDistance].Object());
    }
    const MarkEntry entry = s.markStack[--s.markCount];
    if (CScriptObject* obj = entry.Object()) {
      const int32_t before = s.markCount;
      const int64_t markedBefore = s.markedAtPush;
      s.mark.forceNext = entry.Forced();
      obj->Mark(s.bitmap, s.bitmapWords);
      s.mark.forceNext = false;
      obj->m_flags &= ~OBJFLAG_ON_MARK_STACK;
      queued += s.markCount - before + static_cast<int32_t>(s.markedAtPush - markedBefore);
    }
    ++processed;
    if (complete || processed < minimumWork) continue;
    if (processed % kGCMarkBatch != 0 && queued < kGCMarkWideBatch) continue;
    queued = 0;
    const int64_t now = Timing_Microseconds();
    s.longestBatch = std::max(s.longestBatch, now - lastReading);
    if (now > s.deadline) {
      s.lastBatchStart = lastReading;
      return false;
    }
    lastReading = now;
  }
  // The entries since the last reading are a batch too (fewer than 32, but
  // one of them may have been wide): the step may end with them.
  if (!complete) s.longestBatch = std::max(s.longestBatch, Timing_Microseconds() - lastReading);
  return true;
}

inline bool BitSet(const State& s, int32_t slot) {
  return (s.bitmap[slot >> 5] & (1u << (slot & 31))) != 0;
}

// Calls the "@@Dispose@@" methods of the unreachable objects that have not
// had them run; true when any object had one.
bool RunDisposers(State& s, int32_t generation) {
  if (s.disposeId < 0) return false;
  bool any = false;
  for (int32_t slot = s.rangeLow; slot < s.rangeHigh; ++slot) {
    if (BitSet(s, slot)) continue;
    // Re-read each time: a dispose method may grow the table.
    CScriptObject* obj = ObjectTable_At(slot);
    if (obj == nullptr || obj->m_generation > generation ||
        (obj->m_flags & (OBJFLAG_DISPOSED | OBJFLAG_OWNER_HELD)) != 0) {
      continue;
    }
    RValue* cell = obj->GetDisposeMethod();
    if (cell == nullptr) continue;
    any = true;
    CScriptObject* method = cell->pObj;
    obj->m_flags |= OBJFLAG_DISPOSED;
    if (method == nullptr || method->m_objectKind != OBJECT_KIND_METHOD) continue;
    RValue result;
    RValue_SetUndefined(&result);
    try {
      JS_Call(obj, obj, &result, method, 0, nullptr);
    } catch (...) {
      // A runtime error inside a disposer travels on; the collection is
      // dropped first so that the collector's state stays whole.
      AbandonCollection();
      throw;
    }
    if (RValue_IsRefKind(result.kind)) RValue_Free(&result);
  }
  return any;
}

// The first remembered set the sweep of a collection of generations 0 to
// `generation` takes its swept objects out of: the sets below it are moved up
// by the promotion that follows the sweep (PromoteRememberedSets), which
// leaves the swept objects behind (their table slot is -1 by then).
inline int32_t FirstSetSweptFrom(int32_t generation) { return generation >= 2 ? generation - 1 : 0; }

void RemoveFromSets(State& s, const CScriptObject* obj, int32_t first, int32_t last) {
  ForgetBarrierMemo(s);
  for (int32_t g = first; g <= last; ++g) {
    if (s.records[g].rememberedSet != nullptr) ObjectSet_Remove(s.records[g].rememberedSet, obj);
  }
}

void AppendGarbage(State& s, CScriptObject* obj, int32_t generation) {
  if (s.garbageCount == s.garbageCapacity) {
    const int32_t capacity = s.garbageCapacity == 0 ? 1 : s.garbageCapacity * 2;
    auto* grown = static_cast<CScriptObject**>(
        MemoryManager::Realloc(s.garbage, sizeof(CScriptObject*) * static_cast<size_t>(capacity)));
    if (grown == nullptr) {
      // Out of memory (already reported): release this one at once, out of
      // the sets the promotion would have left it in first (the release may
      // delete it before the promotion reads it).
      if ((obj->m_flags & OBJFLAG_REMEMBERED) != 0) {
        RemoveFromSets(s, obj, 0, std::min(obj->m_generation, FirstSetSweptFrom(generation) - 1));
      }
      obj->ReleaseDeferred(false, &s.deferred);
      return;
    }
    s.garbage = grown;
    s.garbageCapacity = capacity;
  }
  s.garbage[s.garbageCount++] = obj;
}

void SweepObject(State& s, CScriptObject* obj, int32_t slot, int32_t generation) {
  if (obj->m_tableSlot != slot) {
    DebugOutputConsole.Output("Entry in wrong slot - entry = %d, actual = %d\n", obj->m_tableSlot, slot);
  }
  if ((obj->m_flags & OBJFLAG_REMEMBERED) != 0) {
    // An object sits only in the sets of its own generation and younger ones
    // (a stored target in its own, a holder in those between its target's
    // and its own; promotion moves sets and objects up together), and the
    // sweep takes only objects of the collected generations. The sets that
    // the promotion moves up leave it behind there.
    const int32_t top = obj->m_generation < generation ? obj->m_generation : generation;
    RemoveFromSets(s, obj, FirstSetSweptFrom(generation), top);
  }
  // Plain objects have no override, nor have array owners (the class is
  // final): without weak referrers there is nothing to clear. The exact class
  // is tested, not the kind: a class of its own may carry a plain struct's
  // kind or the array owners'. Each kind is compared with the class it
  // mostly has, which two equal type records tell without comparing names;
  // for the recycled kinds the answer serves the bare test below too.
  const bool recycled = ScriptObject_IsRecycledKind(obj->m_objectKind);
  const bool plain = recycled && typeid(*obj) == typeid(CScriptObject);
  if (obj->m_weakRefs != nullptr || (recycled ? !plain : typeid(*obj) != typeid(CArrayOwner))) {
    obj->ClearWeakRefs();
  }
  // A prototype nothing holds (one built while no game container existed)
  // leaves the caches that hand it out here, on the main thread, before the
  // worker frees it.
  if (obj->m_objectKind == OBJECT_KIND_PROTOTYPE) {
    JS_PrototypeDeleted(obj);
    ClassBinding_PrototypeFreed(obj);
  }
  GC_FreeObjectSlot(slot);
  obj->m_tableSlot = -1;
  ++s.records[generation].lastFreed;
  // A bare object's release only drops its prototype link: done here, while
  // its lines are at hand, straight onto its kind's free list (the main
  // thread's; the worker fills the pending lists). The rest go to the worker.
  // (ScriptObject_IsBare, its class already told.)
  if (plain && obj->m_slotMap == nullptr && obj->m_directSlots == nullptr && obj->m_weakRefCount == 0) {
    obj->m_prototype = nullptr;
    ScriptObject_PushFree(obj);
    return;
  }
  AppendGarbage(s, obj, generation);
}

// Room for the garbage the sweep can find at most (the objects of the range
// not marked), in one allocation rather than by doubling.
void ReserveGarbage(State& s, int32_t objectsAtStart) {
  const int64_t unmarked = std::min<int64_t>(static_cast<int64_t>(objectsAtStart) - s.mark.markedCount,
                                             static_cast<int64_t>(s.rangeHigh) - s.rangeLow);
  const int64_t wanted = s.garbageCount + unmarked;
  if (wanted <= s.garbageCapacity || wanted > 0x3FFFFFFF) return;
  auto* grown = static_cast<CScriptObject**>(
      MemoryManager::Realloc(s.garbage, sizeof(CScriptObject*) * static_cast<size_t>(wanted)));
  if (grown == nullptr) return;  // the list grows as it goes instead
  s.garbage = grown;
  s.garbageCapacity = static_cast<int32_t>(wanted);
}

void Sweep(State& s, int32_t generation, int32_t objectsAtStart) {
  s.records[generation].lastFreed = 0;
  ReserveGarbage(s, objectsAtStart);
  if (s.rangeHigh <= s.rangeLow) return;
  CScriptObject** entries = ObjectTable_Entries();
  if (entries == nullptr) return;
  const int32_t high = std::min(s.rangeHigh, ObjectTable_Capacity());
  int64_t seen = 0;
  for (int32_t word = s.rangeLow >> 5; word <= (high - 1) >> 5 && seen < objectsAtStart; ++word) {
    const int32_t first = std::max(word << 5, s.rangeLow);
    const int32_t last = std::min((word << 5) + 32, high);
    uint32_t inRange = 0xFFFFFFFFu;
    if (first > (word << 5)) inRange &= 0xFFFFFFFFu << (first & 31);
    if (last < (word << 5) + 32) inRange &= (1u << (last & 31)) - 1u;
    const uint32_t bits = s.bitmap[word];
    if ((bits & inRange) == inRange) {
      seen += std::popcount(inRange);
      continue;
    }
    for (int32_t slot = first; slot < last; ++slot) {
      if (slot + kScanPrefetchDistance < high) PrefetchObject(entries[slot + kScanPrefetchDistance]);
      if ((bits & (1u << (slot & 31))) != 0) {
        ++seen;
        continue;
      }
      CScriptObject* obj = entries[slot];
      if (obj == nullptr) continue;
      ++seen;
      if (obj->m_generation <= generation && (obj->m_flags & OBJFLAG_OWNER_HELD) == 0) {
        SweepObject(s, obj, slot, generation);
      }
      if (seen >= objectsAtStart) break;
    }
  }
}

// Passes the garbage list to the worker, or releases it at once without one.
void HandOff(State& s) {
  if (s.garbageCount == 0) {
    s.lastSliceTime.store(0, std::memory_order_relaxed);
    return;
  }
  s.handOffCount = s.garbageCount;
  if (s.workerWanted && s.workerInUse && !s.releaseOnCaller) GC_StartWorker();
  if (UseWorker() && !s.releaseOnCaller) {
    s.produced.fetch_add(1, std::memory_order_release);
    WakeWorker(s);
    return;
  }
  // The collector works on the main thread alone: the same release as the
  // worker's, finished at once.
  const int64_t start = Timing_Microseconds();
  ReleaseHandOff();
  GC_ProcessDecRefList();
  DeleteDeferredArrayOwners();
  s.lastSliceTime.store(Timing_Microseconds() - start, std::memory_order_relaxed);
}

// Sets 0 to L-2 move up one set, as their objects move up one generation.
// Runs after the sweep and before the hand-off: the objects the sweep took
// (table slot -1) are still there to be told apart, and are left behind
// (the sweep took them out of the sets kept only); a key that the set above
// holds already stays as it is there.
void PromoteRememberedSets(State& s, int32_t generation) {
  ForgetBarrierMemo(s);
  for (int32_t g = generation - 2; g >= 0; --g) {
    ObjectSet* from = s.records[g].rememberedSet;
    ObjectSet* to = s.records[g + 1].rememberedSet;
    if (from == nullptr) continue;
    if (to == nullptr) to = s.records[g + 1].rememberedSet = ObjectSet_Create(kObjectSetGenerationCapacity);
    ObjectSet_MoveAllIf(from, to, [](CScriptObject* key) {
      if (key->m_tableSlot < 0) return false;
      key->m_flags |= OBJFLAG_REMEMBERED;
      return true;
    });
  }
}

// Survivors of generations 0 to L-2 move up one generation; the objects of
// the range are moved down into one dense run in their previous order.
void PromoteAndCompact(State& s, int32_t generation) {
  int32_t low = 0x7FFFFFFF;
  int32_t high = -1;
  int32_t lowest[kGCGenerations];
  int32_t highest[kGCGenerations];
  for (int32_t g = 0; g < kGCGenerations; ++g) {
    if (g <= generation) {
      low = std::min(low, s.records[g].lowestSlot);
      high = std::max(high, s.records[g].highestSlot);
      lowest[g] = 0x7FFFFFFF;
      highest[g] = -1;
    } else {
      lowest[g] = s.records[g].lowestSlot;
      highest[g] = s.records[g].highestSlot;
    }
  }
  high = std::min(high, ObjectTable_Capacity() - 1);
  int32_t next = low;
  if (low <= high) {
    CScriptObject** entries = ObjectTable_Entries();
    for (int32_t slot = low; slot <= high; ++slot) {
      if (slot + kScanPrefetchDistance <= high) PrefetchGeneration(entries[slot + kScanPrefetchDistance]);
      CScriptObject* obj = entries[slot];
      if (obj == nullptr) continue;
      if (obj->m_generation < generation - 1) ++obj->m_generation;
      int32_t placed = slot;
      if (next < slot) {
        ObjectTable_Move(slot, next);
        placed = next;
      }
      const int32_t g = obj->m_generation;
      if (g >= 0 && g < kGCGenerations) {
        lowest[g] = std::min(lowest[g], placed);
        highest[g] = std::max(highest[g], placed);
      }
      next = placed + 1;
    }
  }
  for (int32_t g = 0; g < kGCGenerations; ++g) {
    s.records[g].lowestSlot = lowest[g];
    s.records[g].highestSlot = highest[g];
  }
  ObjectTable_ClearFreeStack();
  if (low <= high) ObjectTable_LowerHint(next);
}

void RecordStatistics(State& s, int32_t generation) {
  GCGenerationRecord& r = s.records[generation];
  const int32_t c = s.collectionsCounter;
  const int32_t m = s.mark.markedCount;
  // A baseline of nothing marked is no baseline: the next collection that
  // marks something takes it. Otherwise a generation whose first collection
  // found it empty would be chosen alone ever after (no older collection
  // comes between to retake the baseline), and what only older collections
  // free (young objects an older one held once, kept by its remembered set)
  // would pile up without bound.
  if (r.lastCollection == -1 || r.baselineMarked == 0) {
    r.firstFreed = r.lastFreed;
    r.baselineMarked = m;
    r.policyGeneration = generation;
  } else if (c > r.lastCollection + 1) {
    r.policyGeneration = generation;
    for (int32_t k = generation + 1; k < kGCGenerations; ++k) {
      if (s.records[k].lastCollection <= r.lastCollection) continue;
      r.baselineMarked = m;
      r.baselineRatio = m == 0 ? 4096.0f : static_cast<float>(r.lastFreed) / static_cast<float>(m);
      r.previousAge = r.maxAge;
      r.policyGeneration = k;
    }
  }
  r.maxAge = s.notedAge;
  r.lastCollection = c;
  r.lastMarked = m;
}

void Promote(State& s, int32_t generation) {
  s.nextGeneration = generation + 1;
  if (s.nextGeneration >= kGCOldestGeneration) {
    s.nextGeneration = 3;
    s.records[3].baselineMarked = s.records[3].lastMarked;
  }
}

// The next generation, from the record of the generation just collected.
void ChooseNextGeneration(State& s, int32_t generation) {
  GCGenerationRecord& r = s.records[generation];
  s.nextGeneration = 0;
  if (r.baselineMarked == 0) return;
  if (r.lastMarked <= 200 && r.time <= 500) return;
  const int32_t baselineLive = r.baselineMarked - r.firstFreed;
  if (baselineLive > 0 &&
      static_cast<double>(r.lastMarked - r.lastFreed) / static_cast<double>(baselineLive) > 2.0) {
    Promote(s, generation);
    return;
  }
  if (generation < 3 && r.lastMarked > 0) {
    if (r.baselineRatio == 0.0f) {
      Promote(s, generation);
      return;
    }
    if (r.baselineRatio > 0.0f) {
      const float ratio = static_cast<float>(r.lastFreed) / static_cast<float>(r.lastMarked);
      const bool promote = ratio < 4.0f && ratio / r.baselineRatio < 0.5f;
      r.baselineRatio *= 1.1f;
      if (promote) {
        Promote(s, generation);
        return;
      }
    }
  }
  if (generation == 1 || generation == 2) {
    const int64_t younger = s.records[generation - 1].time;
    if (younger > 0 && static_cast<double>(r.time) / static_cast<double>(younger) > 2.0) Promote(s, generation);
  }
}

}  // namespace
}  // namespace gc

using gc::S;
using gc::State;

namespace {

// The collection step from `now`, the time the step started: GC_Collect's
// own start, or GC_Update's before the remembered sets it shrinks.
void CollectStep(bool complete, int64_t now) {
  State& s = S();
  if (!s.inProgress && (s.nextGeneration < 0 || s.nextGeneration > kGCOldestGeneration)) return;
  if (!gc::PrepareBitmap(s)) return;
  const int32_t objectsAtStart = ObjectTable_Count();
  s.longestBatch = 0;
  if (!s.inProgress) {
    gc::StartCollection(s, s.nextGeneration, now);
  } else {
    s.stepStart = now;
    s.deadline = now + s.timeBudget;
  }
  const int32_t generation = s.collectedGeneration;
  GCGenerationRecord& r = s.records[generation];
  gc::QueueExtraRoots(s, r);
  const int32_t minimumWork = gc::MinimumWork(s);
  if (!gc::MarkEntries(s, complete, minimumWork)) {
    // The way out after the deadline passed is part of the batch during
    // which it passed: a thread held up there makes that batch longer, not
    // the step longer than its budget and batch.
    const int64_t end = Timing_Microseconds();
    s.longestBatch = std::max(s.longestBatch, end - s.lastBatchStart);
    r.time += end - s.stepStart;
    return;
  }

  // Marking is finished: the worker's previous pass must be done before its
  // lists are reused.
  if (s.workerInUse && gc::UseWorker()) {
    if (!complete && !GC_WorkerIdle()) return;
    GC_WaitForWorker();
  }
  GC_ProcessDecRefList();

  s.workerInUse = s.multithread;
  s.marking = false;
  s.mark.markLimit = 5;
  if (s.disposeId < 0) {
    const int32_t id = Value_FindByName("@@Dispose@@");
    if (id >= 0) s.disposeId = id;
  }
  if (gc::RunDisposers(s, generation)) {
    gc::AbandonCollection();
    return;
  }

  gc::Sweep(s, generation, objectsAtStart);
  if (generation >= 2) gc::PromoteRememberedSets(s, generation);
  gc::HandOff(s);
  if (generation >= 2) gc::PromoteAndCompact(s, generation);
  gc::RecordStatistics(s, generation);

  s.inProgress = false;
  s.rangeLow = 0;
  s.rangeHigh = 0;
  s.completedThisFrame = true;
  s.lastCompletedGeneration = generation;
  r.time += Timing_Microseconds() - s.stepStart;
}

}  // namespace

void GC_Collect(int32_t, int32_t, bool complete) {
  // The step's time starts before the bitmap is cleared (a table of 10^6
  // slots takes microseconds): the budget covers all of the step.
  CollectStep(complete, Timing_Microseconds());
}

void GC_Update(int32_t generation) {
  State& s = S();
  s.completedThisFrame = false;
  if (!s.enabled && !s.request) return;
  // The step's time starts here: shrinking a large remembered set (a copy of
  // all of it) is part of the step, within its budget.
  const int64_t now = Timing_Microseconds();
  const bool given = generation >= 0 && generation <= kGCOldestGeneration;
  bool complete = false;
  if (s.request || given) {
    gc::AbandonCollection();
    complete = true;
    s.request = false;
  }
  if (!s.inProgress) {
    if (given) s.nextGeneration = generation;
    for (int32_t g = 0; g < s.nextGeneration; ++g) {
      ObjectSet* set = s.records[g].rememberedSet;
      if (set == nullptr) continue;
      if (set->capacity > kObjectSetGenerationCapacity && set->capacity > kObjectSetGenerationCapacity * set->count) {
        ObjectSet_Shrink(set, kObjectSetGenerationCapacity);
      }
    }
  }
  CollectStep(complete, now);
  if (s.inProgress) return;
  gc::ChooseNextGeneration(s, s.collectedGeneration);
  ++s.collectionsCounter;
}

void GC_CollectAll() {
  State& s = S();
  // Headless runs skip the full collections while the game's globals are in
  // place; once the globals' release forgot them (the shutdown), one runs
  // in every mode, so that the global struct, its container and what only
  // they held are freed.
  if (Run_Headless && !s.globalsReleased) return;
  s.globalsReleased = false;
  const bool enabled = s.enabled;
  s.enabled = true;
  // The caller waits for the release anyway: done here, the freed blocks stay
  // in this core's cache for the allocations that follow (a room made after
  // the old one was collected reuses them). Released by the worker on another
  // core, every block the next allocations take would be fetched from there.
  s.releaseOnCaller = true;
  struct ReleaseScope {
    State& s;
    ~ReleaseScope() { s.releaseOnCaller = false; }
  } scope{s};
  GC_Update(kGCOldestGeneration);
  if (s.workerInUse) {
    GC_WaitForWorker();
    GC_ProcessDecRefList();
  }
  s.enabled = enabled;
}
