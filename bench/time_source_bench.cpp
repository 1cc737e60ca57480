// The time-source step with many sources: TimeSource_Update over 10, 100 or
// 10,000 active frame sources side by side under the game source (periods
// too long to fire), against a plain loop doing the same counting over a
// vector of the same number of records: each active record counts one
// frame, then a second pass compares every record's count with its period.
// Alternating pairs (bench/support/pairs.h), 15 pairs of 200,000 / sources
// updates a side (at least 5); the times are per update.
//
// Reported: update_ns (TimeSource_Update), reference_ns (the plain loop),
// ratio = update / reference.
//
// Measured (Release, one core by taskset, a shared 15-core machine; runs
// alternated, medians of the pairs). Before: recursive walks, and the fire
// pass searched the parent's children for every child it had seen; after:
// its own stack and a table of live sources:
//   10 sources      before 311-374 ns (ratio 23-25), after 202-309 ns (19-23)
//   100 sources     before 7.6-8.1 us (ratio 49-52), after 1.7-2.1 us (15-18)
//   10,000 sources  before 48-51 ms (ratio 2,820-3,050), after 0.23 ms (20)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/time_sources.h"
#include "support/pairs.h"
#include "value/builtin_table.h"
#include "value/rvalue.h"

namespace {

constexpr int kPairs = 15;

void NeverCalled(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) { RValue_SetUndefined(result); }

struct Record {
  int32_t state = kTimeSourceActive;
  int64_t elapsed = 0;
  int64_t period = 1000000000;
};

void BM_TimeSourceUpdate(benchmark::State& state) {
  const auto kSources = static_cast<int32_t>(state.range(0));
  const int kUpdates = std::max(5, 200000 / kSources);
  if (BuiltinFunction_Find("bench_time_source_callback") < 0) {
    BuiltinFunction_Add("bench_time_source_callback", NeverCalled, -1);
  }
  RValue callback;
  RValue_SetReal(&callback, BuiltinFunction_Find("bench_time_source_callback"));
  for (int32_t i = 0; i < kSources; ++i) {
    const int32_t id =
        TimeSource_Create(kTimeSourceGameId, 1.0e9, kTimeSourceFrames, &callback, nullptr, -1, 1);
    if (id < 0) {
      state.SkipWithError("a time source could not be made");
      return;
    }
    TimeSource_Start(id);
  }
  std::vector<Record> records(static_cast<size_t>(kSources));
  int64_t fired = 0;
  bench::Pairs pairs;
  for (auto _ : state) {
    for (int p = 0; p < kPairs; ++p) {
      bench::RunPair(
          pairs, kUpdates,
          [kUpdates] {
            for (int u = 0; u < kUpdates; ++u) TimeSource_Update(16666);
          },
          [&records, &fired, kUpdates] {
            for (int u = 0; u < kUpdates; ++u) {
              for (Record& r : records) {
                if (r.state == kTimeSourceActive) r.elapsed += 1;
              }
              for (const Record& r : records) fired += r.elapsed >= r.period ? 1 : 0;
              benchmark::DoNotOptimize(records.data());
            }
          });
    }
  }
  benchmark::DoNotOptimize(fired);
  pairs.ReportAs(state, "update_ns", "reference_ns", "ratio");
  TimeSource_ResetAll();
}
BENCHMARK(BM_TimeSourceUpdate)->Arg(10)->Arg(100)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
