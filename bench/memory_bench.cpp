// Small-block allocation throughput of the memory manager against the C
// library's malloc, measured in the same run, on 1 and 8 threads. After the
// usual table it prints, for every case, the ratio
//   engine items per second / glibc items per second
// (above 1: the engine is faster).
//
// Cases:
//   pair/N      allocate and free one N-byte block, again and again;
//   batch       256 blocks of mixed sizes (1..512 bytes) held at once, each
//               touched, then freed in a shuffled order;
//   batch_clear the same with zero-filled blocks (Alloc with clear against
//               calloc).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/memory_manager.h"

namespace {

constexpr int kBatch = 256;

struct BatchPlan {
  size_t sizes[kBatch];
  int free_order[kBatch];
  BatchPlan() {
    uint32_t r = 0x9E3779B9u;
    auto next = [&r] {
      r ^= r << 13;
      r ^= r >> 17;
      r ^= r << 5;
      return r;
    };
    for (int i = 0; i < kBatch; ++i) {
      // Mostly small, as an engine's strings, nodes and values are.
      const uint32_t v = next();
      sizes[i] = (v & 3) != 0 ? 1 + (v >> 8) % 64 : 1 + (v >> 8) % 512;
      free_order[i] = i;
    }
    for (int i = kBatch - 1; i > 0; --i) {
      const int j = static_cast<int>(next() % static_cast<uint32_t>(i + 1));
      std::swap(free_order[i], free_order[j]);
    }
  }
};
const BatchPlan g_plan;

struct Engine {
  static void* Alloc(size_t n) { return MemoryManager::Alloc(n, nullptr, 0, false); }
  static void* AllocClear(size_t n) { return MemoryManager::Alloc(n, nullptr, 0, true); }
  static void Free(void* p) { MemoryManager::Free(p); }
};
struct Glibc {
  static void* Alloc(size_t n) { return std::malloc(n); }
  static void* AllocClear(size_t n) { return std::calloc(1, n); }
  static void Free(void* p) { std::free(p); }
};

template <typename Heap>
void Pair(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = Heap::Alloc(size);
    benchmark::DoNotOptimize(p);
    Heap::Free(p);
  }
  state.SetItemsProcessed(state.iterations());
}

template <typename Heap, bool kClear>
void Batch(benchmark::State& state) {
  void* blocks[kBatch];
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      void* p = kClear ? Heap::AllocClear(g_plan.sizes[i]) : Heap::Alloc(g_plan.sizes[i]);
      static_cast<char*>(p)[0] = static_cast<char>(i);
      blocks[i] = p;
    }
    benchmark::ClobberMemory();
    for (int i = 0; i < kBatch; ++i) Heap::Free(blocks[g_plan.free_order[i]]);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// Keeps each run's throughput for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    std::printf("\nengine / glibc throughput (items per second):\n");
    for (const auto& [name, rate] : rates_) {
      const size_t at = name.find("/engine");
      if (at == std::string::npos) continue;
      std::string other = name;
      other.replace(at, 7, "/glibc");
      auto it = rates_.find(other);
      if (it == rates_.end() || it->second <= 0) continue;
      std::printf("  %-44s %6.2fx\n", name.c_str(), rate / it->second);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

void Register() {
  for (int threads : {1, 8}) {
    for (int size : {16, 64, 256}) {
      const std::string suffix = "/" + std::to_string(size);
      benchmark::RegisterBenchmark(("pair" + suffix + "/engine").c_str(), Pair<Engine>)
          ->Arg(size)
          ->Threads(threads)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("pair" + suffix + "/glibc").c_str(), Pair<Glibc>)
          ->Arg(size)
          ->Threads(threads)
          ->UseRealTime();
    }
    benchmark::RegisterBenchmark("batch/engine", Batch<Engine, false>)->Threads(threads)->UseRealTime();
    benchmark::RegisterBenchmark("batch/glibc", Batch<Glibc, false>)->Threads(threads)->UseRealTime();
    benchmark::RegisterBenchmark("batch_clear/engine", Batch<Engine, true>)->Threads(threads)->UseRealTime();
    benchmark::RegisterBenchmark("batch_clear/glibc", Batch<Glibc, true>)->Threads(threads)->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  MemoryManager::Enable();
  Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
