// 1M ds_list_add calls through the built-in handler (the ds lock, the
// argument rule and the store discipline included) against push_back of the
// same 16-byte values into a std::vector, in the same run; the ratio is
// ds_list / vector (below 1 is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "ds/ds_list.h"
#include "ds/ds_store.h"
#include "value/rvalue.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

void BM_ListAdd(benchmark::State& state) {
  const int64_t n = state.range(0);
  double ours = 0, theirs = 0, ops = 0;
  for (auto _ : state) {
    {
      RValue ref;
      RValue_SetUndefined(&ref);
      F_DsListCreate(&ref, nullptr, nullptr, 0, nullptr);
      RValue args[2];
      args[0] = ref;
      const auto t0 = Clock::now();
      for (int64_t i = 0; i < n; ++i) {
        RValue_SetReal(&args[1], static_cast<double>(i));
        RValue result;
        RValue_SetUndefined(&result);
        F_DsListAdd(&result, nullptr, nullptr, 2, args);
      }
      const auto t1 = Clock::now();
      ours += Seconds(t0, t1);
      if (DS_GetList(RValue_RefIndex(&ref))->Count() != n) state.SkipWithError("lost an element");
      F_DsListDestroy(&args[1], nullptr, nullptr, 1, args);
    }
    {
      const auto t0 = Clock::now();
      std::vector<RValue> values;
      for (int64_t i = 0; i < n; ++i) {
        RValue v;
        RValue_SetReal(&v, static_cast<double>(i));
        values.push_back(v);
      }
      benchmark::DoNotOptimize(values.data());
      const auto t1 = Clock::now();
      theirs += Seconds(t0, t1);
    }
    ops += static_cast<double>(n);
  }
  DS_ResetTables();
  state.counters["ds_list_ns"] = ours * 1e9 / ops;
  state.counters["vector_ns"] = theirs * 1e9 / ops;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_ListAdd)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
