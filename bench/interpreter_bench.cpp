// The interpreter's fast loop against native C++ on the same typed loop, in
// the same run. The loop counts a local from 0 to 10^7 the way compiled
// scripts do it (push, add, set, bf, pop into a local):
//
//   top:  push.l.v i ; push.i N ; set.i.v lt ; bf done
//         push.l.v i ; push.i.e 1 ; add.i.v ; pop.v.v local.i ; b top
//
// Reported: interpreted instructions per second, the time per loop
// iteration of the interpreter and of two native forms, and the ratios
// (interpreter / native; 1 would be native speed):
//   native_ns   a plain C++ loop over a double (kept in memory each turn);
//   slot_ns     the same loop on the local as a 16-byte value in the locals
//               struct, looked up by id each turn, as the interpreter keeps it.
//
// The memory manager's pools are on, as the program turns them on at start.
//
// Target: ratio_native within 4. ratio_native is the ratio of the best run of
// each form (the forms' runs interleave, so a busy machine slows the worst
// runs of each; ratio_native_mean is the ratio of the means). Measured
// (Release, an 8-core EPYC VM shared with other work, load average about 5,
// three runs): best_interp_ns 11.4-11.5, best_native_ns 3.4-3.5,
// ratio_native 3.27-3.33 (ratio_native_mean 3.31-3.33); callgrind: 321 x86
// instructions per loop turn (585 before the loop kept its position in
// registers, ran the hot forms inline through the op table and took an int
// push together with the add or set after it, and a set together with its
// bf).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "core/memory_manager.h"
#include "gamekit/loader_state.h"
#include "gamekit/sample_listings.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "vm/code.h"
#include "vm/interpreter.h"
#include "vm/variable_access.h"
#include "vm/variable_names.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kIterations = 10000000;
constexpr double kInstructionsPerIteration = 9;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}


double NativeLoop() {
  double i = 0;
  while (i < kIterations) {
    i = i + 1;
    benchmark::DoNotOptimize(i);
  }
  return i;
}

// The local as the interpreter holds it: a value cell of the locals struct,
// found by id on every read and write, converted by kind.
double SlotLoop(CScriptObject* locals, int32_t id) {
  RValue* slot = vm::Variable_OwnSlot(locals, id, true);
  RValue_SetReal(slot, 0);
  for (;;) {
    const RValue* read = vm::Variable_OwnSlot(locals, id, false);
    if (!(read->val < kIterations)) break;
    const RValue* again = vm::Variable_OwnSlot(locals, id, false);
    RValue next;
    RValue_SetReal(&next, again->val + 1);
    RValue* write = vm::Variable_OwnSlot(locals, id, true);
    RValue_Assign(write, &next);
    benchmark::DoNotOptimize(write);
  }
  return vm::Variable_OwnSlot(locals, id, false)->val;
}

void BM_TypedLoop(benchmark::State& state) {
  MemoryManager::Enable();  // the pools on, as the program turns them on at start
  gamekit::LoaderState game;
  const int32_t index = game.AddCode("typed_loop", gamekit::CountingLoopListing(kIterations));
  game.Commit();
  CCode* code = game.Code(index);
  CScriptObject* locals = Locals_Create(8);
  const int32_t id = Variable_FindOrAddName("i");

  // Sums for the means, and the best run of each form: the runs of the three
  // forms interleave, so a busy machine slows each form's worst runs, and the
  // ratio of the best runs is the one that tells the loops apart.
  double interpreted = 0, native = 0, slots = 0, runs = 0;
  double best_interpreted = 1e30, best_native = 1e30, best_slots = 1e30;
  for (auto _ : state) {
    RValue result;
    RValue_SetUndefined(&result);
    auto t0 = Clock::now();
    VM_Execute(code, nullptr, nullptr, &result, nullptr, 0, nullptr);
    auto t1 = Clock::now();
    interpreted += Seconds(t0, t1);
    best_interpreted = std::min(best_interpreted, Seconds(t0, t1));
    if (RValue_GetKind(result) != VALUE_REAL || result.val != kIterations) {
      state.SkipWithError("the interpreted loop gave a wrong count");
      break;
    }

    t0 = Clock::now();
    const double n = NativeLoop();
    t1 = Clock::now();
    native += Seconds(t0, t1);
    best_native = std::min(best_native, Seconds(t0, t1));

    t0 = Clock::now();
    const double m = SlotLoop(locals, id);
    t1 = Clock::now();
    slots += Seconds(t0, t1);
    best_slots = std::min(best_slots, Seconds(t0, t1));
    if (n != kIterations || m != kIterations)
      state.SkipWithError("a native loop gave a wrong count");
    runs += 1;
  }
  ScriptObject_Free(locals, false);
  const double turns = runs * kIterations;
  if (turns == 0) return;
  state.counters["instr_per_s"] = turns * kInstructionsPerIteration / interpreted;
  state.counters["interp_ns"] = interpreted * 1e9 / turns;
  state.counters["native_ns"] = native * 1e9 / turns;
  state.counters["slot_ns"] = slots * 1e9 / turns;
  state.counters["best_interp_ns"] = best_interpreted * 1e9 / kIterations;
  state.counters["best_native_ns"] = best_native * 1e9 / kIterations;
  state.counters["ratio_native"] = best_interpreted / best_native;
  state.counters["ratio_native_mean"] = interpreted / native;
  state.counters["ratio_slot"] = best_interpreted / best_slots;
}
BENCHMARK(BM_TypedLoop)->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

