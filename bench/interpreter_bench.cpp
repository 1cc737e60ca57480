// The interpreter's fast loop against Lua 5.4 and native C++ on the same
// typed loop, in the same run. The loop counts a local from 0 to 10^7 the
// way compiled scripts do it (push, add, set, bf, pop into a local):
//
//   top:  push.l.v i ; push.i N ; set.i.v lt ; bf done
//         push.l.v i ; push.i.e 1 ; add.i.v ; pop.v.v local.i ; b top
//
// Reported: interpreted instructions per second, the time per loop
// iteration of the interpreter, of Lua and of three native forms, and the
// ratios (interpreter / other; 1 would be the other's speed):
//   native_ns      a plain C++ loop over a double kept in memory each turn
//                  (DoNotOptimize stores and reloads it: a store-to-load
//                  round trip per turn);
//   native_reg_ns  the same loop with the counter in a register (an empty
//                  asm that only says the register changed, so the loop is
//                  neither folded nor sent to memory: one add, compare and
//                  branch a turn);
//   slot_ns        the loop on the local as a 16-byte value in the locals
//                  struct, looked up by id each turn, as the interpreter
//                  keeps it;
//   best_lua_ns    the same loop in lua5.4 (popen): a while loop with the
//                  bytecode loop's body (compare, add, store), not a numeric
//                  for; the best of 5 runs timed with os.clock. Left out,
//                  with a word on stderr, when lua5.4 is missing.
//
// best_interp_cpu_ns and ratio_lua_cpu: the best interpreted run by the
// process's CPU time, the clock Lua's os.clock reads (on a busy machine the
// wall time also counts the time the process waited for a core).
//
// The memory manager's pools are on, as the program turns them on at start.
//
// Targets: ratio_native within 4, and no slower than Lua's loop
// (ratio_lua <= 1). ratio_native, ratio_native_reg, ratio_slot and ratio_lua
// are ratios of the best run of each form (the forms' runs interleave, so a
// busy machine slows the worst runs of each; ratio_native_mean is the ratio
// of the means). Measured (Release, an 8-core EPYC VM shared with other
// engineers' builds, load average 2 to 12):
//   best_interp_ns 7.0, best_native_ns 3.9, best_native_reg_ns 0.63,
//   best_lua_ns 5.2: ratio_native 1.8, ratio_lua 1.34 (12.9 ns and 2.38 before
//   the loop test and the counter update ran as one op each and the loop
//   kept the cells of the locals it found). Not met. callgrind: 161 x86
//   instructions per loop turn (322 before; Lua 5.4: 112, luajit -joff: 57;
//   the register loop: 3). What holds it back: the two runs still decode
//   their int push and comparison kind from the words and look the local up
//   in the loop's cell cache each turn, the branch finds its target's op
//   through the index map, and each op ends with an indirect jump. Later
//   154 (161 before, callgrind on the same machine) once the inline forms
//   read the instance built-in count where they use it: the compiler had
//   loaded it ahead at every dispatch. Later 155 (154 before) after changes
//   to calls, returns and member forms that this loop does not run: the
//   compiler's register choice in the loop function moved. Later 153.1
//   (155.1 before, callgrind on the same machine) once the inline branches
//   find their target's op in the word beside the op table rather than
//   through the index map. By CPU time (ratio_lua_cpu), four runs
//   interleaved with the build before under a load average of 17-20:
//   1.01-1.46 (1.13-1.33 before). Later 151.1 (153.1 before, callgrind on
//   the same machine) after the call frame came to keep the caller's
//   instruction number, which this loop does not use: the register choice
//   in the loop function moved again. Later 145.1 (151.1 before, callgrind
//   on the same machine) once the counter update reaches the b after it by
//   a direct jump, stores through the cell of the local it has just read
//   rather than looking it up again, and the loop test takes lt by a direct
//   branch before the jump table of the other comparisons. By CPU time,
//   five runs interleaved with the build before under a load average of
//   23-24: best_interp_cpu_ns median 6.67 -> 6.37 against best_lua_ns
//   5.4-5.5: ratio_lua_cpu about 1.22 -> 1.18. Not met. What holds it
//   back: three dispatches a turn (the two runs and the b), each run
//   decoding its int push and comparison kind from the words, the branch
//   count kept in memory and the local's cell found through the cache.
//   Later 43.0 (145.1 before, callgrind on the same machine) once the
//   counter update, the b and the loop test run as one op (the loop's
//   latch) from operands decoded when the op table is made: one dispatch a
//   turn, no instruction word read. Three runs interleaved with the build
//   before, load average 9-21: best_interp_ns 4.22-4.86 (6.62-9.55 before),
//   best_native_ns 3.71-3.74, best_lua_ns 5.5-11.0 in the same runs:
//   ratio_lua 0.41-0.76 (0.88-1.63 before). Met. What holds it now: the
//   counter lives in its cell, so each turn waits for the store of the
//   turn before (the memory loop's 3.7 ns is the floor of that), with the
//   branch count a second such chain.
#include <benchmark/benchmark.h>

#include "support/lua_runner.h"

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

using bench::Clock;
using bench::Seconds;

constexpr int32_t kIterations = 10000000;
constexpr double kInstructionsPerIteration = 9;
constexpr int kLuaRuns = 5;


// The counter kept in memory: DoNotOptimize makes the compiler store it and
// load it back every turn.
[[gnu::noinline]] double NativeLoop() {
  double i = 0;
  while (i < kIterations) {
    i = i + 1;
    benchmark::DoNotOptimize(i);
  }
  return i;
}

// The counter kept in a register: the empty asm says only that the register
// may have changed, so the loop is not folded and nothing goes to memory.
[[gnu::noinline]] double NativeRegisterLoop() {
  double i = 0;
  while (i < kIterations) {
    i = i + 1;
#if defined(__x86_64__)
    asm volatile("" : "+x"(i));
#elif defined(__aarch64__)
    asm volatile("" : "+w"(i));
#else
    asm volatile("" : "+r"(i));
#endif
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

// The same loop in Lua: a while loop with the bytecode loop's body (compare,
// add, store), not a numeric for. Prints the best of its runs.
std::string LuaLoop() {
  const std::string n = std::to_string(kIterations);
  return "local best = math.huge for r = 1, " + std::to_string(kLuaRuns) +
         " do local t = os.clock() local i = 0 while i < " + n +
         " do i = i + 1 end t = os.clock() - t assert(i == " + n +
         ") if t < best then best = t end end print(string.format(\"%.9f\", best))";
}

// One timed form: the sum of its runs and its best run.
struct Timing {
  double sum = 0;
  double best = 1e30;
  void Add(double seconds) {
    sum += seconds;
    best = std::min(best, seconds);
  }
};

template <typename Body>
auto Timed(Timing& timing, Body body) {
  const auto t0 = Clock::now();
  auto value = body();
  timing.Add(Seconds(t0, Clock::now()));
  return value;
}

void BM_TypedLoop(benchmark::State& state) {
  MemoryManager::Enable();  // the pools on, as the program turns them on at start
  gamekit::LoaderState game;
  const int32_t index = game.AddCode("typed_loop", gamekit::CountingLoopListing(kIterations));
  game.Commit();
  CCode* code = game.Code(index);
  CScriptObject* locals = Locals_Create(8);
  const int32_t id = Variable_FindOrAddName("i");
  const double lua = bench::RunLua(LuaLoop());

  // The runs of the forms interleave, so a busy machine slows each form's
  // worst runs; the ratio of the best runs is the one that tells the loops
  // apart.
  Timing interpreted, interpreted_cpu, native, native_register, slots;
  double runs = 0;
  for (auto _ : state) {
    const double c0 = bench::CpuSeconds();
    const RValue result = Timed(interpreted, [&] {
      RValue r;
      RValue_SetUndefined(&r);
      VM_Execute(code, nullptr, nullptr, &r, nullptr, 0, nullptr);
      return r;
    });
    interpreted_cpu.Add(bench::CpuSeconds() - c0);
    if (RValue_GetKind(result) != VALUE_REAL || result.val != kIterations) {
      state.SkipWithError("the interpreted loop gave a wrong count");
      break;
    }
    const double n = Timed(native, NativeLoop);
    const double r = Timed(native_register, NativeRegisterLoop);
    const double m = Timed(slots, [&] { return SlotLoop(locals, id); });
    if (n != kIterations || r != kIterations || m != kIterations) {
      state.SkipWithError("a native loop gave a wrong count");
      break;
    }
    runs += 1;
  }
  ScriptObject_Free(locals, false);
  const double turns = runs * kIterations;
  if (turns == 0) return;
  auto ns = [](double seconds) { return seconds * 1e9 / kIterations; };
  state.counters["instr_per_s"] = turns * kInstructionsPerIteration / interpreted.sum;
  state.counters["interp_ns"] = interpreted.sum * 1e9 / turns;
  state.counters["native_ns"] = native.sum * 1e9 / turns;
  state.counters["native_reg_ns"] = native_register.sum * 1e9 / turns;
  state.counters["slot_ns"] = slots.sum * 1e9 / turns;
  state.counters["best_interp_ns"] = ns(interpreted.best);
  state.counters["best_native_ns"] = ns(native.best);
  state.counters["best_native_reg_ns"] = ns(native_register.best);
  state.counters["ratio_native"] = interpreted.best / native.best;
  state.counters["ratio_native_mean"] = interpreted.sum / native.sum;
  state.counters["ratio_native_reg"] = interpreted.best / native_register.best;
  state.counters["ratio_slot"] = interpreted.best / slots.best;
  state.counters["best_interp_cpu_ns"] = ns(interpreted_cpu.best);
  if (lua > 0) {
    state.counters["best_lua_ns"] = ns(lua);
    state.counters["ratio_lua"] = interpreted.best / lua;
    // Both CPU times: the best interpreted run by the clock os.clock reads.
    state.counters["ratio_lua_cpu"] = interpreted_cpu.best / lua;
  }
}
BENCHMARK(BM_TypedLoop)->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

