// The collector's state, shared by its own files only (gc_state.cpp,
// gc_collect.cpp, gc_worker.cpp, and through gc_mark.h the mark paths of the
// script objects). Everything here belongs to the main thread except the
// fields marked as the worker's.
#pragma once

#include <atomic>
#include <cstdint>

#include "value/gc.h"
#include "value/gc_deferred_list.h"

class CThread;

namespace gc {

// A mark-stack entry {object, forced flag}, the flag in the pointer's low
// bit (objects are at least 8-aligned): 8 bytes an entry, as the stack of a
// full collection holds every live object once.
class MarkEntry {
 public:
  MarkEntry() = default;
  MarkEntry(CScriptObject* obj, bool forced)
      : bits_(reinterpret_cast<uintptr_t>(obj) | (forced ? uintptr_t{1} : uintptr_t{0})) {}
  CScriptObject* Object() const { return reinterpret_cast<CScriptObject*>(bits_ & ~uintptr_t{1}); }
  bool Forced() const { return (bits_ & 1u) != 0; }

 private:
  uintptr_t bits_ = 0;
};

struct State {
  GCGenerationRecord records[kGCGenerations];

  uint32_t cycle = 1;
  bool inProgress = false;
  // True from the start of a collection until its marking has finished: only
  // then may objects be queued (later pushes could name swept objects).
  bool marking = false;
  int32_t rangeLow = 0;
  int32_t rangeHigh = 0;
  int32_t collectedGeneration = 0;
  int32_t nextGeneration = 0;
  int32_t lastCompletedGeneration = 0;
  bool completedThisFrame = false;
  int32_t collectionsCounter = 0;
  GCMarkContext mark;

  // Entries waiting to be marked, taken from the top: the children an
  // object has just queued are marked next, while the cache lines their
  // queueing read are still at hand, and the stack holds only the objects
  // still waiting (not every live object of a full collection).
  MarkEntry* markStack = nullptr;
  int32_t markCount = 0;
  int32_t markCapacity = 0;
  // Bare objects marked as they were pushed, never queued (a running count:
  // a marking step counts them with the objects its entries queued).
  int64_t markedAtPush = 0;

  uint32_t* bitmap = nullptr;
  int32_t bitmapWords = 0;

  float workEstimate = 0.0f;
  int32_t previousObjectCount = -1;
  int32_t notedAge = 0;
  int64_t stepStart = 0;
  int64_t deadline = 0;
  // Longest time between two clock readings of the current step's marking.
  int64_t longestBatch = 0;
  // The reading before the one that found the deadline passed: the start of
  // the batch the step ends with.
  int64_t lastBatchStart = 0;

  int64_t timeBudget = kGCDefaultTimeBudget;
  bool enabled = true;
  bool request = false;
  bool multithread = true;
  bool workerInUse = true;
  // Set while a collection whose caller waits for its results runs: the
  // sweep's garbage is released on the calling thread, not handed off.
  bool releaseOnCaller = false;

  int32_t disposeId = -1;
  int32_t allocGeneration = 0;
  int64_t barrierCount = 0;
  // The barrier's last target held by the remembered set of its generation
  // (memoTargetGen), and its last holder held by the sets of generations
  // memoHolderFrom to memoHolderTo (exclusive): found there or entered by
  // the barrier. Forgotten (ForgetBarrierMemo) whenever an entry may leave
  // a remembered set, so that the barrier that finds its object there again
  // skips the look-up.
  const CScriptObject* memoTarget = nullptr;
  int32_t memoTargetGen = -1;
  const CScriptObject* memoHolder = nullptr;
  int32_t memoHolderFrom = 0;
  int32_t memoHolderTo = 0;
  CScriptObject* globalStruct = nullptr;
  // Set by GC_ReleaseGlobals, cleared by the next full collection (which
  // then runs also in headless mode), GC_SetupGlobals and
  // GC_ResetGenerations.
  bool globalsReleased = false;
  GCExtraRootsSource extraRoots = nullptr;

  // The garbage list: swept objects waiting for the worker. Entries below the
  // hand-off count are the worker's while it is not idle.
  CScriptObject** garbage = nullptr;
  int32_t garbageCount = 0;
  int32_t garbageCapacity = 0;
  int32_t handOffCount = 0;

  // Hand-offs produced by the main thread and passes consumed by the worker;
  // the worker is idle when consumed >= produced. Written with release and
  // read with acquire, so the data of a hand-off (garbage list, hand-off
  // count) and of a finished pass (deferred list, pending lists) is visible
  // to the other side once it sees the counter move.
  std::atomic<int32_t> produced{0};
  std::atomic<int32_t> consumed{0};
  // Bumped by a hand-off and by a stop request; the idle worker waits on it.
  std::atomic<uint32_t> wake{0};
  // The worker's.
  std::atomic<int64_t> lastSliceTime{0};
  // The worker's while it is not idle; the main thread's otherwise.
  GCDeferredList deferred;

  CThread* worker = nullptr;
  std::atomic<bool> workerRunning{false};
  // Set by GC_StartWorkerOnFirstHandOff: the first hand-off to a worker
  // starts it (main thread only).
  bool workerWanted = false;
};

// The one state (gc_state.cpp). Inline, so that the mark loops (gc_mark.h)
// read its fields without a call.
extern State s_state;
inline State& S() { return s_state; }

// Forgets the barrier's last target and holder (an entry may leave a
// remembered set).
inline void ForgetBarrierMemo(State& s) {
  s.memoTarget = nullptr;
  s.memoHolder = nullptr;
}

// Record defaults (remembered set kept when present, emptied).
void ResetRecord(GCGenerationRecord* record, int32_t index);
// Queues the objects left on the mark stack by an abandoned collection out of
// their flag 0x10 and empties the stack.
void ClearMarkStack();
// Abandons the collection in progress (marking state dropped, range 0, 0).
void AbandonCollection();
// The worker's pass over the hand-off (also run on the main thread when no
// worker runs): deletes the previous pass's array owners, releases the
// handed-off objects into the deferred list and the pending free lists.
void ReleaseHandOff();
// Bumps the worker's wake counter and wakes it.
void WakeWorker(State& s);
// Deletes the array owners waiting on the deferred list.
void DeleteDeferredArrayOwners();
// True when swept objects go to a running worker.
bool UseWorker();

}  // namespace gc
