// 10^6 ds_list_add calls through the built-in handler (the ds lock, the
// argument rule and the store discipline included) against push_back of the
// same 16-byte values into a new std::vector, in alternating pairs in the
// same run (bench/support/pairs.h). Prints both sides' median times per
// operation (ns), the median ratio ds_list / vector (below 1 is faster) and
// its minimum and maximum over the pairs.
// Measured (Release, thread CPU time, a shared 15-core machine at load
// average 18 to 27 from other builds; single pairs swing widely): 30.7-32.2
// ns against 6.2-6.5 ns, ratio 4.04-4.49 (min 0.90, max 9.1), where it was
// 129-182 ns (ratio 8-17) before the ds lock was re-entered by a count, the
// list's own ref found first, plain values stored as their bits and grown
// blocks kept their pages. Callgrind: 168 instructions per call (490 before).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ds/ds_list.h"
#include "ds/ds_store.h"
#include "support/pairs.h"
#include "value/rvalue.h"

namespace {

void BM_ListAdd(benchmark::State& state) {
  const int64_t n = state.range(0);
  bench::Pairs pairs;
  for (auto _ : state) {
    RValue ref;
    RValue_SetUndefined(&ref);
    F_DsListCreate(&ref, nullptr, nullptr, 0, nullptr);
    std::vector<RValue> values;
    bench::RunPair(
        pairs, static_cast<double>(n),
        [&] {
          RValue args[2];
          args[0] = ref;
          for (int64_t i = 0; i < n; ++i) {
            RValue_SetReal(&args[1], static_cast<double>(i));
            RValue result;
            RValue_SetUndefined(&result);
            F_DsListAdd(&result, nullptr, nullptr, 2, args);
          }
        },
        [&] {
          for (int64_t i = 0; i < n; ++i) {
            RValue v;
            RValue_SetReal(&v, static_cast<double>(i));
            values.push_back(v);
          }
          benchmark::DoNotOptimize(values.data());
        });
    if (DS_GetList(RValue_RefIndex(&ref))->Count() != n) state.SkipWithError("lost an element");
    RValue unused;
    F_DsListDestroy(&unused, nullptr, nullptr, 1, &ref);
  }
  DS_ResetTables();
  pairs.Report(state, "ds_list", "vector");
}
BENCHMARK(BM_ListAdd)->Arg(1000000)->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
