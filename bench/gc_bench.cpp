// The collector against its step budget and against Lua 5.4's collector.
//
//   step     10^6 live structs (1,000 arrays of 1,000 structs hanging off the
//            global struct) collected incrementally: one GC_Update (-1) per
//            step with the default 100 us budget, timed one by one. The
//            target: no marking step runs longer than the budget plus the
//            batch during which its deadline passed (32 entries, or fewer
//            when they queued 256 objects or more: one array of 1,000
//            structs is a batch of its own). Reported: the mean and the
//            longest marking step with its longest batch, the longest batch
//            of all, how far any step ran past budget + its longest batch
//            on the collector's own clock, from its first reading of the
//            step to its last (own_clock_overrun_us; 0 and within_target 1
//            when the target holds), the same on the bench's clock around
//            the call (overrun_past_batch_us), the longest time the thread
//            spent between the bench's readings and the collector's
//            (held_outside_us) and how many steps spent more than 5 us
//            there (steps_held_outside), and the finishing step (dispose
//            check, sweep of the range, promotion and compaction, which
//            have no budget).
//
//            The two clocks differ only by a function call, its return and
//            a clock reading at each end, a fraction of a microsecond. This
//            virtual machine's processor is taken away by its host about
//            150 times a second for 30 us to 1 ms; inside the collector's
//            readings that time makes the batch it lands in longer, which
//            the bound allows for, but now and then it lands between the
//            two clocks' readings and the bench's clock alone sees a step
//            past its bound. That is why the target is judged on the
//            collector's own readings; held_outside_us shows how long such
//            a stop was.
//   full     a complete collection (GC_Update (4), then the worker's results)
//            of 10^6 live structs laid out the same way, and of 10^6 structs
//            that have just become garbage; Lua builds the same 1,000 x 1,000
//            tables and times collectgarbage("collect") with them live and
//            with them dropped. Reported with the worker's pass over the
//            swept objects (part of the collection's time).
//
// Lua runs in the lua5.4 binary (popen) and times itself with os.clock over
// the same number of runs; both sides report their fastest run (the machine
// may be shared). When lua5.4 is missing the bench says so and leaves the
// Lua ratio out. Ratios below 1: the collector is faster.
#include <benchmark/benchmark.h>

#include "support/lua_runner.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/memory_manager.h"
#include "value/gc.h"
#include "value/object_table.h"
#include "value/ref_array.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "value/value_links.h"

namespace {

using bench::Clock;
using bench::RunLua;
using bench::Seconds;

constexpr int kArrays = 1000;
constexpr int kPerArray = 1000;
constexpr int kObjects = kArrays * kPerArray;
constexpr int kRuns = 5;

// ---- Lua -----------------------------------------------------------------------------

// Builds 1,000 x 1,000 tables, then times collectgarbage("collect") with
// them live (drop false) or just dropped (drop true).
double LuaCollect(bool drop) {
  const std::string build = "local t = {} for i = 1, " + std::to_string(kArrays) +
                            " do local a = {} for j = 1, " + std::to_string(kPerArray) +
                            " do a[j] = {} end t[i] = a end ";
  const std::string program = "local best = math.huge for r = 1, " + std::to_string(kRuns) + " do " + build +
                              "collectgarbage(\"collect\") " + (drop ? "t = nil " : "") +
                              "local c = os.clock() collectgarbage(\"collect\") best = math.min(best, os.clock() - c) "
                              "t = nil collectgarbage(\"collect\") end "
                              "print(string.format(\"%.9f\", best))";
  return RunLua(program);
}

// ---- The engine's side ------------------------------------------------------------------

// A game as the loader leaves it: global struct and object container in
// generation 4, the worker running, new objects in generation 0.
class Game {
 public:
  Game() {
    MemoryManager::Enable();  // the pools on, as the program turns them on at start
    GC_ResetState();
    GC_BeginGameLoad();
    global_ = ScriptObject_New(8, static_cast<int32_t>(VALUE_UNSET), OBJECT_KIND_STRUCT);
    Value_SetGlobalObject(global_);
    GC_SetupGlobals(global_);
    GC_EndGameLoad();
  }
  ~Game() {
    GC_StopWorker();
    ScriptObject_DeleteAll();
    GC_ResetState();
    Value_ResetLinks();
  }
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  // 1,000 arrays of 1,000 empty structs, the arrays in members of the global
  // struct (stores as the interpreter makes them: the cell, then the
  // barrier).
  void Build() {
    for (int i = 0; i < kArrays; ++i) {
      RefArray* array = Array_Create();
      Array_Resize(array, kPerArray);
      for (int j = 0; j < kPerArray; ++j) {
        CScriptObject* obj = ScriptObject_New(0, static_cast<int32_t>(VALUE_UNSET), OBJECT_KIND_STRUCT);
        RValue_SetObject(Array_ElementAt(array, j), obj);
        GC_WriteBarrier(array->pOwner, obj);
      }
      RValue_SetArray(CScriptObject::GetSlotById(global_, 100000 + i), array);
      GC_WriteBarrier(global_, array->pOwner);
    }
  }
  void Drop() {
    for (int i = 0; i < kArrays; ++i) RValue_SetReal(CScriptObject::GetSlotById(global_, 100000 + i), 0);
  }
  // A complete collection and the worker's results.
  static void CollectFully() {
    GC_Update(4);
    GC_WaitForWorker();
    GC_ProcessDecRefList();
  }

 private:
  CScriptObject* global_ = nullptr;
};

void BM_Step(benchmark::State& state) {
  Game game;
  game.Build();
  Game::CollectFully();  // everything settles in the generations once
  const double budget = static_cast<double>(GC_GetTimeBudget());
  double longest = 0, longestBatchAtIt = 0, longestBatch = 0, marking = 0, finishing = 0, overrun = -1e9, ownOverrun = -1e9;
  double heldOutside = 0;
  int64_t steps = 0, collections = 0, stepsHeldOutside = 0;
  for (auto _ : state) {
    GC_SetNextGeneration(3);
    for (;;) {
      // The collector's own time for the collection so far, before and
      // after the step (a collection's first step starts it from zero).
      const int64_t ownBefore = GC_InProgress() ? GC_Record(3)->time : 0;
      const auto t0 = Clock::now();
      GC_Update(-1);
      const auto t1 = Clock::now();
      const double us = Seconds(t0, t1) * 1e6;
      if (!GC_InProgress()) {
        finishing += us;
        break;
      }
      const double batch = static_cast<double>(GC_LastStepLongestBatch());
      if (us > longest) {
        longest = us;
        longestBatchAtIt = batch;
      }
      longestBatch = std::max(longestBatch, batch);
      // The collector's clock has whole microseconds: 2 us of slack for its
      // rounding at the two ends of the step.
      overrun = std::max(overrun, us - budget - batch - 2.0);
      // The same on the collector's own clock, from its first reading of the
      // step to its last: past zero only if the collector itself overran.
      // Where this stays 0 and the overrun above does not, the thread was
      // held up between the bench's clock readings and the collector's.
      const double own = static_cast<double>(GC_Record(3)->time - ownBefore);
      ownOverrun = std::max(ownOverrun, own - budget - batch);
      // The collector's clock has whole microseconds: 2 us for its rounding.
      const double outside = us - own - 2.0;
      heldOutside = std::max(heldOutside, outside);
      if (outside > 5.0) ++stepsHeldOutside;
      marking += us;
      ++steps;
    }
    ++collections;
    if (GC_LastCompletedGeneration() != 3 || GC_Record(3)->lastMarked < kObjects) {
      state.SkipWithError("the collection did not mark every live object");
      return;
    }
  }
  state.counters["live_objects"] = kObjects;
  state.counters["steps_per_collection"] = static_cast<double>(steps) / static_cast<double>(collections);
  state.counters["mean_step_us"] = steps > 0 ? marking / static_cast<double>(steps) : 0;
  state.counters["max_step_us"] = longest;
  state.counters["its_batch_us"] = longestBatchAtIt;
  state.counters["longest_batch_us"] = longestBatch;
  state.counters["overrun_past_batch_us"] = std::max(0.0, overrun);
  state.counters["own_clock_overrun_us"] = std::max(0.0, ownOverrun);
  state.counters["within_target"] = ownOverrun <= 0 ? 1 : 0;
  state.counters["held_outside_us"] = std::max(0.0, heldOutside);
  state.counters["steps_held_outside"] = static_cast<double>(stepsHeldOutside);
  state.counters["finishing_step_ms"] = finishing / static_cast<double>(collections) * 1e-3;
}
BENCHMARK(BM_Step)->Unit(benchmark::kMillisecond)->Iterations(kRuns);

void RunFull(benchmark::State& state, bool drop) {
  const double lua = LuaCollect(drop);
  double best = 1e30;
  double workerPass = 0;  // us, of the fastest run
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      Game game;
      game.Build();
      Game::CollectFully();  // settle once, as Lua's first collect does
      if (drop) game.Drop();
      const int32_t before = ObjectTable_Count();
      state.ResumeTiming();
      const auto t0 = Clock::now();
      Game::CollectFully();
      const auto t1 = Clock::now();
      state.PauseTiming();
      if (Seconds(t0, t1) < best) workerPass = static_cast<double>(GC_LastSliceTime());
      best = std::min(best, Seconds(t0, t1));
      const int32_t after = ObjectTable_Count();
      if (drop ? before - after < kObjects : after != before) {
        state.SkipWithError("the full collection freed the wrong objects");
        return;
      }
    }
    ++runs;
    state.ResumeTiming();
  }
  if (runs == 0) return;
  state.counters["objects"] = kObjects;
  state.counters["collect_ms"] = best * 1e3;
  // The worker's pass over the swept objects, part of the time above.
  state.counters["worker_pass_ms"] = workerPass * 1e-3;
  if (lua > 0) {
    state.counters["lua_ms"] = lua * 1e3;
    state.counters["ratio_lua"] = best / lua;
  }
}

void BM_FullCollectionLive(benchmark::State& state) { RunFull(state, false); }
BENCHMARK(BM_FullCollectionLive)->Unit(benchmark::kMillisecond)->Iterations(kRuns);

void BM_FullCollectionGarbage(benchmark::State& state) { RunFull(state, true); }
BENCHMARK(BM_FullCollectionGarbage)->Unit(benchmark::kMillisecond)->Iterations(kRuns);

}  // namespace

