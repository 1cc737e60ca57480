// ds_map against std::unordered_map<std::string, double> on 100k string keys
// in the same run: adds and finds through CDsMap (ds lock held, as the
// built-ins do), with a bucket count sized for the keys and with the default
// 256 buckets (for information). Reports per-operation times and the ratio
// (ds_map / std; below 1 is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "ds/ds_map.h"
#include "ds/ds_store.h"
#include "value/ref_string.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

struct Keys {
  std::vector<std::string> texts;
  std::vector<RValue> values;
  explicit Keys(size_t n) {
    for (size_t i = 0; i < n; ++i) texts.push_back("player_score_" + std::to_string(i * 7919));
    for (const std::string& t : texts) {
      RValue v;
      v.flags = 0;
      RValue_InitString(&v, t.c_str());
      values.push_back(v);
    }
  }
  ~Keys() {
    for (RValue& v : values) RValue_Free(&v);
  }
};

void Run(benchmark::State& state, int32_t buckets, bool find) {
  const size_t n = static_cast<size_t>(state.range(0));
  Keys keys(n);
  double ours = 0, theirs = 0, ops = 0;
  DsLockGuard lock;
  CDsMap filled(buckets);
  std::unordered_map<std::string, double> ref;
  for (size_t i = 0; i < n; ++i) {
    RValue v;
    RValue_SetReal(&v, static_cast<double>(i));
    filled.Add(&keys.values[i], &v);
    ref[keys.texts[i]] = static_cast<double>(i);
  }
  for (auto _ : state) {
    if (find) {
      double a = 0, b = 0;
      auto t0 = Clock::now();
      for (const RValue& k : keys.values) {
        const CDsMapEntry* e = filled.Find(&k);
        if (e != nullptr) a += e->value.val;
      }
      // A const copy: the read-write form of DoNotOptimize can clobber a
      // double kept in a register with this compiler.
      const double found_ours = a;
      benchmark::DoNotOptimize(found_ours);
      auto t1 = Clock::now();
      ours += Seconds(t0, t1);
      t0 = Clock::now();
      for (const std::string& k : keys.texts) {
        auto it = ref.find(k);
        if (it != ref.end()) b += it->second;
      }
      const double found_theirs = b;
      benchmark::DoNotOptimize(found_theirs);
      t1 = Clock::now();
      theirs += Seconds(t0, t1);
      if (a != b) {
        std::fprintf(stderr, "ours %.17g std %.17g\n", a, b);
        state.SkipWithError("the maps disagree");
      }
    } else {
      auto t0 = Clock::now();
      {
        CDsMap map(buckets);
        for (size_t i = 0; i < n; ++i) {
          RValue v;
          RValue_SetReal(&v, static_cast<double>(i));
          map.Add(&keys.values[i], &v);
        }
        benchmark::DoNotOptimize(map.Count());
      }
      auto t1 = Clock::now();
      ours += Seconds(t0, t1);
      t0 = Clock::now();
      {
        std::unordered_map<std::string, double> m;
        for (size_t i = 0; i < n; ++i) m.emplace(keys.texts[i], static_cast<double>(i));
        benchmark::DoNotOptimize(m.size());
      }
      t1 = Clock::now();
      theirs += Seconds(t0, t1);
    }
    ops += static_cast<double>(n);
  }
  state.counters["dsmap_ns"] = ours * 1e9 / ops;
  state.counters["std_ns"] = theirs * 1e9 / ops;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}

void BM_DsMapFindSized(benchmark::State& s) { Run(s, 131072, true); }
void BM_DsMapFindDefault(benchmark::State& s) { Run(s, 256, true); }
void BM_DsMapAddSized(benchmark::State& s) { Run(s, 131072, false); }
void BM_DsMapAddDefault(benchmark::State& s) { Run(s, 256, false); }
BENCHMARK(BM_DsMapFindSized)->Arg(100000);
BENCHMARK(BM_DsMapAddSized)->Arg(100000);
BENCHMARK(BM_DsMapFindDefault)->Arg(100000)->Iterations(2);
BENCHMARK(BM_DsMapAddDefault)->Arg(100000)->Iterations(2);

}  // namespace
