// The collision tree against the scans it replaces, in the same run.
//
// BM_TreeQueries: 10,000 instances with 16x16 boxes at random places in a
// 4096x4096 room, entered through the maintenance (Collision_AddInstance),
// and 10,000 queries of 32x32 at random places: the tree's rectangle search
// (Collision_QueryRect, counting only) against a scan of every instance's
// box with the same closed overlap. Both must find the same number of hits.
//   tree_ms, scan_ms  the 10,000 queries (CPU time of this thread, the best
//                     of 5 rounds); ratio = scan / tree (target: at least 20).
//
// BM_TreeMoves: the cost of one move, SetPosition by a few pixels and then
// Collision_UpdateDirtyBBoxes (the box recomputed, the entry taken out under
// the previous box and entered again), with 1,000, 10,000 and 100,000
// instances at the same density (16x16 boxes, a room of 4096x4096 per
// 10,000), the instances moved in a random order.
//   move_ns_1k, move_ns_10k, move_ns_100k  ns per move (best of 5 rounds of
//                     20,000 moves); ratio = 100k / 1k (target: at most 2).
//
// Measured (Release, the 8-core VM at load 15 to 20 from other builds):
//   queries  tree 4.5 ms, scan 994 ms, ratio 219 (13,380 hits each): met.
//   moves    1k 257 ns, 10k 571 ns, 100k 1,967 ns, ratio 7.6: not met. The
//            instructions per move grow only with the depth (about 4 levels
//            at 1k, 8 at 100k, each taken twice: the removal under the
//            previous box and the insertion); the rest is memory: at 100k
//            the instances (7 MB of CInstance records moved in random order)
//            and the 3 MB of nodes no longer stay in the caches, so nearly
//            every node on both paths and the instance itself are misses.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "sprite/sprite_table_stand_in.h"
#include "world/collision_tree.h"
#include "world/instance.h"
#include "world/object_def.h"

namespace {

double CpuNow() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A world of n collider instances with 16x16 boxes in a square room.
class Population {
 public:
  Population(int32_t n, float side, uint32_t seed) {
    World_Reset();
    Sprite_StandInReset();
    sprite_.m_width = 16;
    sprite_.m_height = 16;
    Sprite_TableSet(0, &sprite_);
    CObjectDef* object = Object_Create(0, "obj_box");
    object->SetCollisionFlag(true);
    object->m_spriteIndex = 0;
    CollisionTree_Reset();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> place(0.0f, side - 16.0f);
    instances_.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      instances_.push_back(std::make_unique<CInstance>(place(rng), place(rng), 100001 + i, 0, false));
      Collision_AddInstance(instances_.back().get());
    }
    Collision_UpdateDirtyBBoxes();
  }
  ~Population() {
    CollisionTree_Free();
    instances_.clear();
    Sprite_StandInReset();
    World_Reset();
  }
  std::vector<std::unique_ptr<CInstance>>& instances() { return instances_; }

 private:
  CSprite sprite_;
  std::vector<std::unique_ptr<CInstance>> instances_;
};

void BM_TreeQueries(benchmark::State& state) {
  constexpr int32_t kInstances = 10000;
  constexpr int32_t kQueries = 10000;
  constexpr float kSide = 4096.0f;
  Population world(kInstances, kSide, 11);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> place(0.0f, kSide - 32.0f);
  std::vector<CollisionTreeRect> queries;
  for (int32_t i = 0; i < kQueries; ++i) {
    const float x = place(rng), y = place(rng);
    queries.push_back(CollisionTreeRect{x, y, x + 32.0f, y + 32.0f});
  }
  double tree_best = 1e30, scan_best = 1e30;
  int64_t tree_hits = 0, scan_hits = 0;
  for (auto _ : state) {
    for (int32_t round = 0; round < 5; ++round) {
      double t0 = CpuNow();
      int64_t hits = 0;
      for (const CollisionTreeRect& q : queries) hits += Collision_QueryRect(q.minx, q.miny, q.maxx, q.maxy, nullptr, nullptr);
      tree_best = std::min(tree_best, CpuNow() - t0);
      tree_hits = hits;
      t0 = CpuNow();
      hits = 0;
      for (const CollisionTreeRect& q : queries) {
        for (const auto& i : world.instances()) {
          const CollisionTreeRect box =
              CollisionTreeRect_FromBox(i->bbox_left, i->bbox_top, i->bbox_right, i->bbox_bottom);
          hits += CollisionTreeRect_Overlaps(q, box) ? 1 : 0;
        }
      }
      scan_best = std::min(scan_best, CpuNow() - t0);
      scan_hits = hits;
      benchmark::DoNotOptimize(hits);
    }
  }
  if (tree_hits != scan_hits) {
    state.SkipWithError("the tree and the scan found different hits");
    return;
  }
  state.counters["hits"] = static_cast<double>(tree_hits);
  state.counters["tree_ms"] = tree_best * 1e3;
  state.counters["scan_ms"] = scan_best * 1e3;
  state.counters["ratio"] = scan_best / tree_best;
  std::printf("queries: tree %.2f ms, scan %.2f ms, ratio %.1f (hits %lld each)\n", tree_best * 1e3,
              scan_best * 1e3, scan_best / tree_best, static_cast<long long>(tree_hits));
}
BENCHMARK(BM_TreeQueries)->Iterations(1)->Unit(benchmark::kMillisecond);

// ns per move with n instances.
double MoveCost(int32_t n) {
  const float side = 4096.0f * std::sqrt(static_cast<float>(n) / 10000.0f);
  Population world(n, side, 3);
  std::vector<CInstance*> order;
  for (const auto& i : world.instances()) order.push_back(i.get());
  std::mt19937 rng(9);
  std::shuffle(order.begin(), order.end(), rng);
  constexpr int32_t kMoves = 20000;
  double best = 1e30;
  size_t next = 0;
  for (int32_t round = 0; round < 5; ++round) {
    const double t0 = CpuNow();
    for (int32_t m = 0; m < kMoves; ++m) {
      CInstance* i = order[next];
      next = next + 1 == order.size() ? 0 : next + 1;
      // Back and forth by 3 pixels, so the population stays put.
      const float dx = (m & 1) != 0 ? 3.0f : -3.0f;
      i->SetPosition(i->x + dx, i->y - dx);
      Collision_UpdateDirtyBBoxes();
    }
    best = std::min(best, CpuNow() - t0);
  }
  return best * 1e9 / kMoves;
}

void BM_TreeMoves(benchmark::State& state) {
  double small = 0, medium = 0, large = 0;
  for (auto _ : state) {
    small = MoveCost(1000);
    medium = MoveCost(10000);
    large = MoveCost(100000);
  }
  state.counters["move_ns_1k"] = small;
  state.counters["move_ns_10k"] = medium;
  state.counters["move_ns_100k"] = large;
  state.counters["ratio"] = large / small;
  std::printf("moves: 1k %.1f ns, 10k %.1f ns, 100k %.1f ns, ratio 100k/1k %.2f\n", small, medium, large,
              large / small);
}
BENCHMARK(BM_TreeMoves)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
