// 10,000 instances changing depth every frame: the layer system follows each
// change (a lone instance's dynamic layer moves with it and merges into the
// dynamic layer of its new depth; others change layers), against a
// std::vector<CInstance*> kept sorted by depth with one erase and one
// upper_bound insert per move. Both replay the same moves in the same
// iteration; the counters are the per-move times and their ratio (layers /
// vector; below 1 is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "world/layer_instances.h"
#include "world/layer_ops.h"
#include "world/room_layers_load.h"
#include "world/instance.h"
#include "world/room.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kInstances = 10000;
constexpr int kFrames = 8;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Per frame and instance, the new depth: a walk of steps up to +-30 over
// 0..2000, so that some moves stay within 20 of the layer (the layer
// follows) and others jump to another layer.
std::vector<float> Moves(const std::vector<float>& start) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> step(-30, 30);
  std::vector<float> depths = start;
  std::vector<float> moves;
  moves.reserve(size_t(kInstances) * kFrames);
  for (int f = 0; f < kFrames; ++f) {
    for (int i = 0; i < kInstances; ++i) {
      float d = depths[size_t(i)] + static_cast<float>(step(rng));
      d = std::clamp(d, 0.0f, 2000.0f);
      depths[size_t(i)] = d;
      moves.push_back(d);
    }
  }
  return moves;
}

bool ByDepth(const CInstance* a, const CInstance* b) { return a->depth < b->depth; }

void BM_LayerDepthMoves(benchmark::State& state) {
  std::vector<float> start(kInstances);
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> where(0, 2000);
  for (float& d : start) d = static_cast<float>(where(rng));
  const std::vector<float> moves = Moves(start);
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<CInstance>> a, b;
    for (int i = 0; i < kInstances; ++i) {
      a.push_back(std::make_unique<CInstance>(200000 + i, nullptr));
      b.push_back(std::make_unique<CInstance>(200000 + i, nullptr));
      a.back()->depth = b.back()->depth = start[size_t(i)];
    }
    {
      CRoom room;
      CRoom* previous = Run_Room;
      Run_Room = &room;
      for (auto& inst : a) Layer_AddInstanceAtDepth(&room, inst.get());
      const auto t0 = Clock::now();
      size_t m = 0;
      for (int f = 0; f < kFrames; ++f) {
        for (auto& inst : a) {
          inst->depth = moves[m++];
          Layer_UpdateInstanceDepth(inst.get());
        }
      }
      const auto t1 = Clock::now();
      ours += Seconds(t0, t1);
      benchmark::DoNotOptimize(Layer_GetCount(&room));
      Layer_FreeRoomLayers(&room);
      Run_Room = previous;
    }
    {
      std::vector<CInstance*> sorted;
      for (auto& inst : b) sorted.push_back(inst.get());
      std::stable_sort(sorted.begin(), sorted.end(), ByDepth);
      const auto t0 = Clock::now();
      size_t m = 0;
      for (int f = 0; f < kFrames; ++f) {
        for (auto& inst : b) {
          CInstance* p = inst.get();
          auto it = std::lower_bound(sorted.begin(), sorted.end(), p, ByDepth);
          while (*it != p) ++it;
          sorted.erase(it);
          p->depth = moves[m++];
          sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), p, ByDepth), p);
        }
      }
      const auto t1 = Clock::now();
      theirs += Seconds(t0, t1);
      benchmark::DoNotOptimize(sorted.data());
    }
  }
  const double n = static_cast<double>(state.iterations()) * kInstances * kFrames;
  state.counters["layers_ns"] = ours * 1e9 / n;
  state.counters["vector_ns"] = theirs * 1e9 / n;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_LayerDepthMoves)->Unit(benchmark::kMillisecond);

}  // namespace
