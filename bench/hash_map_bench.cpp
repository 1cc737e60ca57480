// CHashMap against std::unordered_map on the same keys in the same run. Each
// benchmark times both containers inside one iteration and reports the
// per-operation times and their ratio (CHashMap / std; below 1 is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/hash_map.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

std::vector<int32_t> RandomKeys(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::unordered_map<int32_t, bool> used;
  std::vector<int32_t> keys;
  keys.reserve(n);
  while (keys.size() < n) {
    const int32_t k = static_cast<int32_t>(rng());
    if (used.emplace(k, true).second) keys.push_back(k);
  }
  return keys;
}

void Report(benchmark::State& state, double oursSeconds, double stdSeconds, double operations) {
  state.counters["chash_ns"] = oursSeconds * 1e9 / operations;
  state.counters["std_ns"] = stdSeconds * 1e9 / operations;
  state.counters["ratio"] = stdSeconds > 0 ? oursSeconds / stdSeconds : 0;
}

// Inserting n distinct keys into a fresh map of the engine's first capacity (8)
// and into a fresh std::unordered_map, both growing as they go.
void BM_IntInsert(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<int32_t> keys = RandomKeys(n, 1);
  double ours = 0, theirs = 0, ops = 0;
  for (auto _ : state) {
    {
      const auto t0 = Clock::now();
      CHashMapIntInt map(8);
      for (size_t i = 0; i < n; ++i) map.Insert(keys[i], static_cast<int32_t>(i));
      benchmark::DoNotOptimize(map.count);
      const auto t1 = Clock::now();
      ours += Seconds(t0, t1);
    }
    {
      const auto t0 = Clock::now();
      std::unordered_map<int32_t, int32_t> ref;
      for (size_t i = 0; i < n; ++i) ref[keys[i]] = static_cast<int32_t>(i);
      benchmark::DoNotOptimize(ref.size());
      const auto t1 = Clock::now();
      theirs += Seconds(t0, t1);
    }
    ops += static_cast<double>(n);
  }
  Report(state, ours, theirs, ops);
}
BENCHMARK(BM_IntInsert)->Arg(1000)->Arg(100000);

// Looking up keys in a filled map: half of the lookups hit, half miss.
void BM_IntFind(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<int32_t> all = RandomKeys(n * 2, 2);
  CHashMapIntInt map(8);
  std::unordered_map<int32_t, int32_t> ref;
  for (size_t i = 0; i < n; ++i) {
    map.Insert(all[i], static_cast<int32_t>(i));
    ref[all[i]] = static_cast<int32_t>(i);
  }
  std::vector<int32_t> probes(all);
  std::shuffle(probes.begin(), probes.end(), std::mt19937(3));

  double ours = 0, theirs = 0, ops = 0;
  for (auto _ : state) {
    int64_t sumOurs = 0, sumTheirs = 0;
    auto t0 = Clock::now();
    for (int32_t k : probes) {
      const auto* e = map.Find(k);
      if (e != nullptr) sumOurs += e->value;
    }
    benchmark::DoNotOptimize(sumOurs);
    auto t1 = Clock::now();
    ours += Seconds(t0, t1);

    t0 = Clock::now();
    for (int32_t k : probes) {
      auto it = ref.find(k);
      if (it != ref.end()) sumTheirs += it->second;
    }
    benchmark::DoNotOptimize(sumTheirs);
    t1 = Clock::now();
    theirs += Seconds(t0, t1);
    if (sumOurs != sumTheirs) state.SkipWithError("the maps disagree");
    ops += static_cast<double>(probes.size());
  }
  Report(state, ours, theirs, ops);
}
BENCHMARK(BM_IntFind)->Arg(1000)->Arg(100000);

// Name lookups as the variable and asset tables make them: every name is
// present. The standard map keys on std::string with its own hash.
void BM_TextFind(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<std::string> names;
  names.reserve(n);
  for (size_t i = 0; i < n; ++i) names.push_back("obj_enemy_variable_" + std::to_string(i * 7919));
  CHashMapTextInt map(8);
  std::unordered_map<std::string, int32_t> ref;
  for (size_t i = 0; i < n; ++i) {
    map.Insert(names[i].c_str(), static_cast<int32_t>(i));
    ref[names[i]] = static_cast<int32_t>(i);
  }
  std::vector<const std::string*> probes;
  for (const std::string& s : names) probes.push_back(&s);
  std::shuffle(probes.begin(), probes.end(), std::mt19937(4));

  double ours = 0, theirs = 0, ops = 0;
  for (auto _ : state) {
    int64_t sumOurs = 0, sumTheirs = 0;
    auto t0 = Clock::now();
    for (const std::string* s : probes) {
      const auto* e = map.Find(s->c_str());
      if (e != nullptr) sumOurs += e->value;
    }
    benchmark::DoNotOptimize(sumOurs);
    auto t1 = Clock::now();
    ours += Seconds(t0, t1);

    t0 = Clock::now();
    for (const std::string* s : probes) {
      auto it = ref.find(*s);
      if (it != ref.end()) sumTheirs += it->second;
    }
    benchmark::DoNotOptimize(sumTheirs);
    t1 = Clock::now();
    theirs += Seconds(t0, t1);
    ops += static_cast<double>(probes.size());
  }
  Report(state, ours, theirs, ops);
}
BENCHMARK(BM_TextFind)->Arg(1000)->Arg(50000);

}  // namespace

