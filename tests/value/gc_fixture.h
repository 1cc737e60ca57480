// The fixture of the collector tests: a clean value subsystem, a game set up
// as the loader does (generations, global struct, object container, worker
// on or off), a clock that only moves when a test says so (or by a fixed
// amount per reading, for the time budget), and helpers to build object
// graphs through the typed member setters, which run the write barrier.
#pragma once

#include <atomic>
#include <set>
#include <string>

#include "core/timing.h"
#include "services/engine_globals.h"
#include "pal/clock.h"
#include "value/gc.h"
#include "value/object_container.h"
#include "value/object_set.h"
#include "value/object_table.h"
#include "value_fixture.h"

namespace value_test {

// A clock that advances by `tick` microseconds at every reading (0: it
// stands still until Advance).
class TickingClock final : public pal::Clock {
 public:
  int64_t Frequency() override { return 1000000; }
  int64_t Counter() override { return now_.fetch_add(tick_.load()) + tick_.load(); }
  int64_t TickMilliseconds() override { return now_.load() / 1000; }
  bool InterceptSleep(int64_t microseconds) override {
    now_.fetch_add(microseconds);
    return true;
  }
  void SetTick(int64_t tick) { tick_.store(tick); }
  void Advance(int64_t microseconds) { now_.fetch_add(microseconds); }

 private:
  std::atomic<int64_t> now_{1000000};
  std::atomic<int64_t> tick_{0};
};

class GCTest : public ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    previous_clock_ = pal::InstallClock(&clock_);
    Timing_Init();
    Run_Headless = false;
  }
  void TearDown() override {
    GC_StopWorker();
    Value_SetGameRunning(false);
    Run_Headless = false;
    ValueTest::TearDown();
    pal::InstallClock(previous_clock_);
    Timing_Shutdown();
  }

  // A fresh value subsystem and collector inside one test (loops over
  // cases that each need a new game).
  void Restart() {
    TearDown();
    SetUp();
  }

  // What the game load does: generations numbered, everything created in
  // generation 4, the global struct with the object container; afterwards
  // new objects start in generation 0. The worker is started at once (the
  // load itself leaves it to the first hand-off) unless `lazyWorker`.
  CScriptObject* StartGame(bool worker, bool lazyWorker = false) {
    GC_SetMultithread(worker);
    GC_BeginGameLoad();
    global_ = ScriptObject_New(8, VALUE_UNSET, OBJECT_KIND_STRUCT);
    Value_SetGlobalObject(global_);
    GC_SetupGlobals(global_);
    if (!lazyWorker) GC_StartWorker();
    GC_EndGameLoad();
    return global_;
  }

  static std::string Edge(int i) { return "e" + std::to_string(i); }
  static CScriptObject* NewObject() { return ScriptObject_New(0, VALUE_UNSET, OBJECT_KIND_STRUCT); }
  // A new object in the given generation (as if it had been promoted there).
  static CScriptObject* NewInGeneration(int32_t generation) {
    const int32_t previous = GC_AllocGeneration();
    GC_SetAllocGeneration(generation);
    CScriptObject* obj = NewObject();
    GC_SetAllocGeneration(previous);
    return obj;
  }
  // holder.e<i> = target (write barrier through the setter).
  static void Link(CScriptObject* holder, int i, CScriptObject* target) {
    holder->SetMemberObject(Edge(i).c_str(), target, 0);
  }
  static void Unlink(CScriptObject* holder, int i) { holder->SetMemberReal(Edge(i).c_str(), 0); }

  // True while the object is entered in the object table. Reads the object:
  // only for kinds that are recycled (kept in memory) when freed.
  static bool Alive(const CScriptObject* obj) {
    return obj->m_tableSlot >= 0 && ObjectTable_At(obj->m_tableSlot) == obj;
  }
  // The same without reading the object (kinds deleted when freed).
  static bool InTable(const CScriptObject* obj) {
    for (int32_t i = 0; i < ObjectTable_Capacity(); ++i) {
      if (ObjectTable_At(i) == obj) return true;
    }
    return false;
  }
  // Every object in the table.
  static std::set<const CScriptObject*> TableObjects() {
    std::set<const CScriptObject*> objects;
    for (int32_t i = 0; i < ObjectTable_Capacity(); ++i) {
      if (const CScriptObject* obj = ObjectTable_At(i)) objects.insert(obj);
    }
    return objects;
  }

  // Runs steps until no collection is in progress (at most `limit`).
  static int FinishCollection(int limit = 10000) {
    int steps = 0;
    do {
      GC_Update(-1);
      ++steps;
    } while (GC_InProgress() && steps < limit);
    return steps;
  }

  TickingClock clock_;
  pal::Clock* previous_clock_ = nullptr;
  CScriptObject* global_ = nullptr;
};

}  // namespace value_test
