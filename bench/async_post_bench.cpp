// A burst of posted async events: N events (each with a ds_map of three
// keys, as a networking data event has) posted at once, then the async pass
// that fires and frees them (no room: nothing listens). A peer sending many
// small packets makes such a burst in one network pass. Reports the cost per
// event of a burst of 1,000 and of one of 50,000, and their ratio: posting
// and passing stay linear in the burst: target a ratio of at most 3 (the
// large burst's maps and records no longer fit the caches). Each post once
// walked the whole list and each map's slot search passed every map alive,
// so the ratio grew with the burst: 65.6 (6.3 and 410 us an event), against
// 2.3 (3.0 and 6.7 us) now, one core of the development machine. The small
// figure is the median of five bursts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/memory_manager.h"
#include "ds/ds_native.h"
#include "services/async_event.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds per event of one burst of n.
double Burst(int n) {
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    const int32_t map = DS_CreateMap(3, "type", 3.0, nullptr, "id", static_cast<double>(i), nullptr, "size", 0.0,
                                     nullptr);
    AsyncEvent_Post(map, kAsyncSubtypeSystem);
  }
  Run_ProcessAsyncEvents();
  const auto t1 = Clock::now();
  if (AsyncEvent_Count() != 0) return -1;
  return std::chrono::duration<double>(t1 - t0).count() / n;
}

void BM_AsyncPostBurst(benchmark::State& state) {
  MemoryManager::Enable();  // the pools on, as the program turns them on at start
  double small = 0, large = 0;
  for (auto _ : state) {
    // The small bursts first: a large one leaves the allocator's free lists
    // long, which the small ones after it would pay for.
    std::vector<double> smalls;
    for (int i = 0; i < 5; ++i) smalls.push_back(Burst(1000));
    std::sort(smalls.begin(), smalls.end());
    small = smalls[2];
    large = Burst(50000);
    if (small <= 0 || large <= 0) {
      state.SkipWithError("a burst left records behind");
      return;
    }
  }
  state.counters["ns_per_event_1k"] = small * 1e9;
  state.counters["ns_per_event_50k"] = large * 1e9;
  state.counters["ratio"] = large / small;
}
BENCHMARK(BM_AsyncPostBurst)->Iterations(1);

}  // namespace
