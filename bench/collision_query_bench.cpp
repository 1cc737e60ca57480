// collision_rectangle_list over 10,000 instances against a brute-force scan
// in the same run.
//
// 10,000 instances of one object with 16x16 boxes at random places in a
// 4096x4096 room; 2,000 queries of 64x64 at random places. The built-in
// (its tree search, every hit appended to a ds_list) against a scan that
// gives every live instance of the room the same rectangle test and
// appends its hits to a ds_list the same way. Both must collect the same
// number of hits.
//   query_ms, scan_ms  the 2,000 queries (CPU time of this thread, the best
//                      of 5 rounds); ratio = scan / query (target: at least 10).
//
// Measured (the Debug tree with the sanitizers, the 8-core VM at load 30 to
// 35 from other builds): query 34.0 ms, scan 1,416 ms, ratio 41.6 (7,288
// hits each): met. Not yet measured in a Release tree.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "ds/ds_families.h"
#include "ds/ds_list.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "support/bench_sprites.h"
#include "world/collision_pass.h"
#include "world/collision_query_builtins.h"
#include "world/collision_tree.h"
#include "world/event_lists.h"
#include "world/instance.h"
#include "world/instance_id_table.h"
#include "world/object_def.h"
#include "world/room.h"
#include "world/room_table.h"

namespace {

constexpr int kInstances = 10000;
constexpr int kQueries = 2000;
constexpr int kRounds = 5;
constexpr float kRoomSize = 4096.0f;
constexpr float kQuerySize = 64.0f;

double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Box {
  float x1, y1, x2, y2;
};

class World {
 public:
  World() {
    World_Reset();
    CollisionPass_Reset();
    Sprite_Init();
    InstanceID_SetLast(100000);
    Run_Room = &room_;
    sprite_ = Bench_AddBoxSprite(16, 16);
    Object_Create(0)->m_spriteIndex = 0;
    Object_ResolveInheritance();
    ObjectLists_Build();
    std::mt19937 random(19);
    std::uniform_real_distribution<float> position(0.0f, kRoomSize);
    for (int i = 0; i < kInstances; ++i) Room_CreateInstance(position(random), position(random), 0);
    for (int q = 0; q < kQueries; ++q) {
      const float x = position(random), y = position(random);
      queries_.push_back({x, y, x + kQuerySize, y + kQuerySize});
    }
    list_ = DS_CreateList();
  }
  ~World() {
    DS_ListDestroyAt(list_);
    World_Reset();
    CollisionPass_Reset();
    CollisionTree_Free();
    Sprite_Init();
    Run_Room = nullptr;
  }

  // The built-in; returns the hits collected.
  int64_t Queries() {
    int64_t hits = 0;
    CDsList* list = DS_GetList(list_);
    for (const Box& b : queries_) {
      list->Clear();
      RValue args[9];
      const double values[9] = {b.x1, b.y1, b.x2, b.y2, 0, 0, 0, static_cast<double>(list_), 0};
      for (int i = 0; i < 9; ++i) RValue_SetReal(&args[i], values[i]);
      RValue result;
      F_CollisionRectangleList(&result, nullptr, nullptr, 9, args);
      hits += list->Count();
    }
    return hits;
  }
  // The reference: every live instance of the room, the same test, the
  // same list.
  int64_t Scan() {
    int64_t hits = 0;
    CDsList* list = DS_GetList(list_);
    for (const Box& b : queries_) {
      list->Clear();
      for (CInstance* i = room_.m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
        if ((i->m_instanceFlags & INSTANCE_FLAGS_SKIP) != 0 || !i->CollisionRectangle(b.x1, b.y1, b.x2, b.y2, false)) {
          continue;
        }
        RValue ref;
        RValue_SetRef(&ref, 0x04000001u, i->m_id);
        list->Add(&ref);
      }
      hits += list->Count();
    }
    return hits;
  }

 private:
  CRoom room_;
  CSprite* sprite_ = nullptr;
  std::vector<Box> queries_;
  int32_t list_ = -1;
};

void BM_CollisionRectangleList(benchmark::State& state) {
  double best_query = 1e30, best_scan = 1e30;
  int64_t query_hits = 0, scan_hits = 0;
  for (auto _ : state) {
    World world;
    world.Queries();  // admits the object to the tree
    for (int r = 0; r < kRounds; ++r) {
      double t0 = ThreadSeconds();
      query_hits = world.Queries();
      best_query = std::min(best_query, ThreadSeconds() - t0);
      t0 = ThreadSeconds();
      scan_hits = world.Scan();
      best_scan = std::min(best_scan, ThreadSeconds() - t0);
    }
  }
  if (query_hits != scan_hits) state.SkipWithError("the query and the scan collected different hits");
  state.counters["query_ms"] = best_query * 1e3;
  state.counters["scan_ms"] = best_scan * 1e3;
  state.counters["ratio"] = best_scan / best_query;
  state.counters["hits"] = static_cast<double>(query_hits);
}
BENCHMARK(BM_CollisionRectangleList)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
