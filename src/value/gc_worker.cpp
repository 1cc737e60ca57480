// The collector's worker thread and the main thread's half of the hand-off.
//
// Protocol: after a sweep the main thread writes the hand-off count and then
// increments `produced` (release). The worker sees the counter move
// (acquire), deletes the array owners its previous pass left, runs
// ReleaseDeferred on the handed-off objects (strings, arrays and cells go to
// the deferred-release list; objects of kinds 0, 2 and 4 to the pending free
// lists) and increments `consumed` (release). The main thread touches those
// lists only once it has seen consumed >= produced (acquire), and it hands
// over the next batch only after GC_ProcessDecRefList consumed the previous
// pass's results, so two passes never overlap on the same lists.
//
// The idle worker blocks on the wake counter (bumped by every hand-off and by
// a stop request) instead of polling, so it costs nothing between
// collections and takes a hand-off at once.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <typeinfo>

#include "core/console.h"
#include "core/thread.h"
#include "core/timing.h"
#include "value/array_owner.h"
#include "value/gc_internal.h"
#include "value/ref_array.h"
#include "value/script_object.h"
#include "value/value_cell_pool.h"

namespace gc {
namespace {
// Garbage entries fetched this far ahead of the release.
constexpr int32_t kReleasePrefetch = 16;
}  // namespace

bool UseWorker() { return S().workerInUse && S().workerRunning.load(std::memory_order_acquire); }

namespace {
// The entry as an array owner, or null when it is an object of another
// class. The exact class is told by its type record alone (the list holds
// nothing else when it is sound); the full cast answers for anything else.
inline CArrayOwner* AsArrayOwner(CScriptObject* obj) {
  if (typeid(*obj) == typeid(CArrayOwner)) return static_cast<CArrayOwner*>(obj);
  return dynamic_cast<CArrayOwner*>(obj);
}
}  // namespace

void DeleteDeferredArrayOwners() {
  GCDeferredList& list = S().deferred;
  for (int32_t i = list.ownerCount - 1; i >= 0; --i) {
    CScriptObject* owner = list.arrayOwners[i];
    if (owner == nullptr) {
      DebugOutputConsole.Output("NULL array found in free list\n");
      continue;
    }
    CArrayOwner* arrayOwner = AsArrayOwner(owner);
    if (arrayOwner == nullptr || arrayOwner->m_array == nullptr) {
      DebugOutputConsole.Output("Array in free list is malformed\n");
    }
    if (arrayOwner != nullptr) {
      delete arrayOwner;
    } else {
      delete owner;
    }
  }
  list.ownerCount = 0;
}

void ReleaseHandOff() {
  State& s = S();
  DeleteDeferredArrayOwners();
  for (int32_t i = 0; i < s.handOffCount; ++i) {
    if (i + kReleasePrefetch < s.handOffCount) {
      if (CScriptObject* next = s.garbage[i + kReleasePrefetch]) {
        __builtin_prefetch(next, 1, 1);
        __builtin_prefetch(&next->m_objectKind, 1, 1);
      }
    }
    CScriptObject* obj = s.garbage[i];
    if (obj == nullptr) continue;
    // The derived classes delete themselves in ReleaseDeferred, whatever
    // their kind (a class of its own keeps a plain struct's kind unless it
    // sets another). A plain CScriptObject waits for reuse when its kind is
    // recycled; of another kind (a class prototype, a wrapper) it has
    // nobody else to delete it.
    // An array owner (most of the garbage a frame leaves) is told by its
    // type record's address, without the comparison of the class names
    // that an unequal pair of records costs.
    const std::type_info& type = typeid(*obj);
    const bool plain = &type != &typeid(CArrayOwner) && type == typeid(CScriptObject);
    const bool recycled = plain && ScriptObject_IsRecycledKind(obj->m_objectKind);
    obj->ReleaseDeferred(false, &s.deferred);
    if (recycled) {
      ScriptObject_PushPending(obj);
    } else if (plain) {
      delete obj;
    }
  }
}

}  // namespace gc

using gc::S;
using gc::State;

void GC_ProcessDecRefList() {
  State& s = S();
  if (!GC_WorkerIdle()) return;
  ScriptObject_SplicePending();
  GCDeferredList& list = s.deferred;
  for (int32_t i = list.count - 1; i >= 0; --i) {
    RValue* v = list.values[i];
    if (v == nullptr) continue;
    switch (v->kind & KIND_MASK) {
      case VALUE_ARRAY:
        if (Array_CopyOnWrite() && v->pRefArray != nullptr) --v->pRefArray->shareCount;
        break;
      case VALUE_STRING:
        RValue_Free(v);
        break;
      default:
        DebugOutputConsole.Output("Invalid rval found in decref list\n");
        break;
    }
    v->v64 = 0;
    v->flags = 0;
    v->kind = VALUE_UNSET;
    if (list.recycle[i] == 1) ValueCell_Release(v, &list.cells);
  }
  ValueCell_SpliceChain(&list.cells);
  list.count = 0;
  s.garbageCount = 0;
  s.handOffCount = 0;
}

bool GC_WorkerIdle() {
  const State& s = S();
  return s.consumed.load(std::memory_order_acquire) >= s.produced.load(std::memory_order_acquire);
}

void GC_WaitForWorker() {
  State& s = S();
  for (;;) {
    const int32_t consumed = s.consumed.load(std::memory_order_acquire);
    if (consumed >= s.produced.load(std::memory_order_acquire)) return;
    if (!s.workerRunning.load(std::memory_order_acquire)) {
      // A hand-off that no running worker will take: do its pass here.
      gc::ReleaseHandOff();
      s.consumed.store(s.produced.load(std::memory_order_acquire), std::memory_order_release);
      return;
    }
    s.consumed.wait(consumed, std::memory_order_acquire);
  }
}

namespace {
// The worker sleeps on a condition variable with a time limit: a wake that
// went missing costs at most one period, never a worker that sleeps for ever
// (and a main thread that waits for it to stop).
std::mutex s_wake_lock;
std::condition_variable s_wake_signal;
constexpr auto kWakePeriod = std::chrono::milliseconds(50);
}  // namespace

void gc::WakeWorker(State& s) {
  {
    std::lock_guard<std::mutex> hold(s_wake_lock);
    s.wake.fetch_add(1, std::memory_order_release);
  }
  s_wake_signal.notify_all();
}

uint32_t GC_WorkerThread(CThread* thread) {
  State& s = S();
  while (!thread->StopRequested()) {
    // Read the wake counter before the idle test: a hand-off made after the
    // test bumps it, so the wait below returns at once.
    const uint32_t wake = s.wake.load(std::memory_order_acquire);
    if (GC_WorkerIdle()) {
      std::unique_lock<std::mutex> hold(s_wake_lock);
      s_wake_signal.wait_for(hold, kWakePeriod, [&] {
        return s.wake.load(std::memory_order_acquire) != wake || thread->StopRequested();
      });
      continue;
    }
    const int64_t start = Timing_Microseconds();
    gc::ReleaseHandOff();
    s.lastSliceTime.store(Timing_Microseconds() - start, std::memory_order_relaxed);
    s.consumed.fetch_add(1, std::memory_order_release);
    s.consumed.notify_all();
  }
  return 0;
}

bool GC_StartWorker() {
  State& s = S();
  s.workerWanted = false;
  if (s.workerRunning.load(std::memory_order_acquire)) return true;
  if (s.worker == nullptr) s.worker = new CThread();
  s.worker->stop_request.store(false);
  // Running before the thread exists: hand-offs made from now on go to it.
  s.workerRunning.store(true, std::memory_order_release);
  if (!Thread_Start(s.worker, GC_WorkerThread, nullptr)) {
    // The record keeps the error code; swept objects are released on the
    // main thread from now on.
    s.workerRunning.store(false, std::memory_order_release);
    return false;
  }
  return true;
}

void GC_StartWorkerOnFirstHandOff() {
  State& s = S();
  if (!s.workerRunning.load(std::memory_order_acquire)) s.workerWanted = true;
}

void GC_StopWorker() {
  State& s = S();
  s.workerWanted = false;
  if (s.worker == nullptr) return;
  if (s.workerRunning.load(std::memory_order_acquire)) {
    GC_WaitForWorker();
    GC_ProcessDecRefList();
    s.worker->RequestStop();
    gc::WakeWorker(s);
    Thread_Wait(s.worker);
    s.workerRunning.store(false, std::memory_order_release);
  }
  gc::DeleteDeferredArrayOwners();
}

bool GC_WorkerRunning() { return S().workerRunning.load(std::memory_order_acquire); }

CThread* GC_WorkerThreadRecord() { return S().worker; }

int64_t GC_LastSliceTime() { return S().lastSliceTime.load(std::memory_order_relaxed); }
