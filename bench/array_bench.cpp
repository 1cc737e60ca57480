// array_sort of 100k random numbers through the built-in handler (argument
// reading, the raw copy of the slots, the tolerant comparison of script
// values) against std::stable_sort and std::sort of the same doubles, in the
// same run; the ratios are array_sort / std (above 1 is slower).
// Numbers that share their kind and flags words are sorted as doubles: many
// of them (1,024 or more, no NaN) first by their order keys (eight counting
// passes over the key bytes), kept when every pair of neighbours is equal or
// further apart than the comparison's tolerance, which makes the tolerant
// order the exact one. Otherwise, and when a sample of 1,024 already shows
// near neighbours, they are sorted by key with their input positions and cut
// into groups of near numbers; each group is put in the order the merge with
// the tolerant comparison gives it from the runs its members start in (the
// merge over the whole array only when a group passes 4,096 numbers).
// Measured (GCC Release, a shared 15-core machine at load average 12 to 20,
// pinned to one core, 10 alternating runs of the previous build and this
// one, min / median / max):
//   numbers over [-10^6, 10^6): array_sort 4.74 / 6.72 / 11.1 ms against
//     std::sort 10.6 / 13.2 / 20.3 ms, ratio_sort 0.45 / 0.51 / 0.60 (the
//     previous build 0.45 / 0.54 / 0.64: the same path)
//   numbers over [-1, 1) (near neighbours): 8.54 / 13.5 / 27.2 ms against
//     std::sort 10.1 / 13.1 / 22.7 ms, ratio_sort 0.85 / 0.95 / 1.48 (the
//     previous build, the merge over the whole array: 12.2 / 17.7 / 29.7 ms,
//     ratio_sort 1.10 / 1.36 / 1.91)
// Callgrind, the [-1, 1) case, one sort: 36.5 M instructions before, 30.1 M
// now (std::sort 9.0 M): fewer instructions than the merge, and no chain of
// comparisons each waiting on the one before.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "builtins/array_edit_functions.h"
#include "core/memory_manager.h"
#include "gamekit/loader_state.h"
#include "value/ref_array.h"
#include "value/rvalue.h"
#include "vm/code.h"
#include "vm/interpreter.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// range(1): the numbers are drawn from [-range(1), range(1)).
void BM_ArraySort(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::mt19937_64 rng(12345);
  const double spread = static_cast<double>(state.range(1));
  std::uniform_real_distribution<double> dist(-spread, spread);
  std::vector<double> source(static_cast<size_t>(n));
  for (double& d : source) d = dist(rng);

  RValue args[2];
  RValue_SetArray(&args[0], Array_Create());
  RValue_SetBool(&args[1], true);
  RefArray* a = args[0].pRefArray;
  Array_Resize(a, static_cast<int32_t>(n));

  double ours = 0, stable = 0, unstable = 0, runs = 0;
  for (auto _ : state) {
    for (int64_t i = 0; i < n; ++i) RValue_SetReal(&a->pElements[i], source[static_cast<size_t>(i)]);
    {
      RValue result;
      RValue_SetUndefined(&result);
      const auto t0 = Clock::now();
      F_ArraySort(&result, nullptr, nullptr, 2, args);
      const auto t1 = Clock::now();
      ours += Seconds(t0, t1);
    }
    for (int64_t i = 1; i < n; ++i) {
      // Neighbours within the tolerance may stay in their input order.
      if (a->pElements[i - 1].val > a->pElements[i].val + 1e-3) {
        state.SkipWithError("not sorted");
        break;
      }
    }
    {
      std::vector<double> copy = source;
      const auto t0 = Clock::now();
      std::stable_sort(copy.begin(), copy.end());
      const auto t1 = Clock::now();
      stable += Seconds(t0, t1);
      const double first = copy.front();
      benchmark::DoNotOptimize(first);
    }
    {
      std::vector<double> copy = source;
      const auto t0 = Clock::now();
      std::sort(copy.begin(), copy.end());
      const auto t1 = Clock::now();
      unstable += Seconds(t0, t1);
      const double first = copy.front();
      benchmark::DoNotOptimize(first);
    }
    runs += 1;
  }
  state.counters["array_sort_ms"] = ours * 1e3 / runs;
  state.counters["stable_sort_ms"] = stable * 1e3 / runs;
  state.counters["std_sort_ms"] = unstable * 1e3 / runs;
  state.counters["ratio_stable"] = stable > 0 ? ours / stable : 0;
  state.counters["ratio_sort"] = unstable > 0 ? ours / unstable : 0;
  Array_Resize(a, 0);
}
// Numbers spread over [-10^6, 10^6) lie further apart than the comparison's
// tolerance; over [-1, 1) many neighbours lie within it.
BENCHMARK(BM_ArraySort)->Args({100000, 1000000})->Args({100000, 1})->Unit(benchmark::kMillisecond);


// The interpreter's element store and read: a loop over a local counter i
// from 0 to kElementCount that stores a[i] = i (the array growing one element
// at a time) and reads a[i] back, against the same loop in C++ over a
// std::vector<double> (push_back and a read), in the same run. Reported:
// both times per turn and interp / native.
// Measured when the stores and reads came to refuse indices no array holds
// and the local store to report them (GCC Release, a shared machine, pinned
// to one core, 15 alternating runs of the build before and this one):
// interp_ns median 141.0 before, 139.4 after, native_ns 11.2 and 11.6 in the
// same runs, ratio_native 12.8 and 12.9; the pairs' ratio of ratio_native
// after / before has median 0.99 with a spread of 0.82 to 1.32 (noise).
// Callgrind, one run of the 9 iterations: 13,514 M instructions before,
// 13,703 M after (+1.4%, about 21 instructions a turn of some 1,500: the
// index test in the decoding of a variable reference and in the local pop,
// and the local store's clear and test of the index error).
constexpr int32_t kElementCount = 1000000;

std::string ElementLoopListing() {
  return R"(
          push.i.e 0
          conv.i.v
          pop.v.v local.i
    top:  push.l.v i
          push.i )" +
         std::to_string(kElementCount) + R"(
          set.i.v lt
          bf done
          push.l.v i
          push.l.v i
          conv.v.i
          pop.v.v local.a[]
          push.l.v i
          conv.v.i
          push.v local.a[]
          popz.v
          push.l.v i
          push.i.e 1
          add.i.v
          pop.v.v local.i
          b top
    done: push.l.v i
          ret.v
)";
}

[[gnu::noinline]] double NativeElementLoop() {
  std::vector<double> a;
  double sum = 0;
  for (int32_t i = 0; i < kElementCount; ++i) {
    a.push_back(static_cast<double>(i));
    benchmark::DoNotOptimize(a.data());
    sum += a[static_cast<size_t>(i)];
    benchmark::DoNotOptimize(sum);
  }
  return sum;
}

void BM_ElementLoop(benchmark::State& state) {
  MemoryManager::Enable();  // the pools on, as the program turns them on at start
  gamekit::LoaderState game;
  const int32_t index = game.AddCode("element_loop", ElementLoopListing());
  game.Commit();
  CCode* code = game.Code(index);
  double interp = 0, native = 0, runs = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    RValue r;
    RValue_SetUndefined(&r);
    VM_Execute(code, nullptr, nullptr, &r, nullptr, 0, nullptr);
    interp += Seconds(t0, Clock::now());
    if (RValue_GetKind(r) != VALUE_REAL || r.val != kElementCount) {
      state.SkipWithError("the interpreted loop gave a wrong count");
      break;
    }
    t0 = Clock::now();
    benchmark::DoNotOptimize(NativeElementLoop());
    native += Seconds(t0, Clock::now());
    runs += 1;
  }
  if (runs == 0) return;
  state.counters["interp_ns"] = interp * 1e9 / (runs * kElementCount);
  state.counters["native_ns"] = native * 1e9 / (runs * kElementCount);
  state.counters["ratio_native"] = native > 0 ? interp / native : 0;
}
BENCHMARK(BM_ElementLoop)->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace
