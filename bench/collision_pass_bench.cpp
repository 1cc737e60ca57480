// The collision-event pass over 2,000 moving instances of 10 objects, each
// object with a collision event for the next one (object i with i + 1 mod
// 10), against an all-pairs pass over the same instances in the same run:
// every pair of instances whose objects have an event for each other is
// given the same exact test and, when it holds, the same two events. Both
// sides move the instances the same way first (each frame every instance
// steps by its own speed, wrapping in a 2048 x 2048 room) and both count
// the events that fired; the counts must match.
//
// Reported: pass_us (the tree-driven pass per frame, moves included),
// allpairs_us (the reference per frame, moves included), moves_us (the
// moves alone), ratio = allpairs / pass (target: at least 10), events per
// frame of each side.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "support/bench_sprites.h"
#include "world/collision_pass.h"
#include "world/collision_tree.h"
#include "world/event_dispatch.h"
#include "world/event_lists.h"
#include "world/instance.h"
#include "world/instance_id_table.h"
#include "world/object_def.h"
#include "world/room.h"
#include "world/shape_tests.h"

namespace {

constexpr int kInstances = 2000;
constexpr int kObjects = 10;
constexpr int kFrames = 200;
constexpr float kRoomSize = 2048.0f;

double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

int64_t g_events = 0;

struct Mover {
  CInstance* instance;
  float hspeed;
  float vspeed;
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
    for (int i = 0; i < kObjects; ++i) Object_Create(i)->m_spriteIndex = 0;
    for (int i = 0; i < kObjects; ++i) {
      Event_SetCode(i, EVENT_COLLISION, (i + 1) % kObjects, [](CScriptObject*, CScriptObject*) { ++g_events; });
    }
    Object_ResolveInheritance();
    ObjectLists_Build();
    std::mt19937 random(12345);
    std::uniform_real_distribution<float> position(0.0f, kRoomSize);
    std::uniform_real_distribution<float> velocity(-3.0f, 3.0f);
    for (int i = 0; i < kInstances; ++i) {
      CInstance* instance = Room_CreateInstance(position(random), position(random), i % kObjects);
      movers_.push_back({instance, velocity(random), velocity(random)});
    }
    HandleCollision();  // the creation's checks
  }
  ~World() {
    World_Reset();
    CollisionPass_Reset();
    CollisionTree_Free();
    Sprite_Init();
    Run_Room = nullptr;
  }
  void MoveAll() {
    for (Mover& m : movers_) {
      CInstance* i = m.instance;
      i->xprevious = i->x;
      i->yprevious = i->y;
      float nx = i->x + m.hspeed;
      float ny = i->y + m.vspeed;
      if (nx < 0) nx += kRoomSize;
      if (nx >= kRoomSize) nx -= kRoomSize;
      if (ny < 0) ny += kRoomSize;
      if (ny >= kRoomSize) ny -= kRoomSize;
      i->SetPosition(nx, ny);
    }
  }
  // The reference: every pair, filtered by the same event lookups, the same
  // exact test and the same two events.
  void AllPairs() {
    for (size_t a = 0; a < movers_.size(); ++a) {
      CInstance* ia = movers_[a].instance;
      for (size_t b = a + 1; b < movers_.size(); ++b) {
        CInstance* ib = movers_[b].instance;
        const bool has = ia->m_pObject->FindEntry(Event_Key(EVENT_COLLISION, ib->m_objectIndex)) != nullptr ||
                         ib->m_pObject->FindEntry(Event_Key(EVENT_COLLISION, ia->m_objectIndex)) != nullptr;
        if (!has || !Collision_Instance(ia, ib, true)) continue;
        DispatchEvent(ia, ib, EVENT_COLLISION, ib->m_objectIndex);
        DispatchEvent(ib, ia, EVENT_COLLISION, ia->m_objectIndex);
      }
    }
  }

 private:
  CRoom room_;
  CSprite* sprite_ = nullptr;
  std::vector<Mover> movers_;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_CollisionPass(benchmark::State& state) {
  std::vector<double> pass, all, moves;
  int64_t pass_events = 0, all_events = 0;
  for (auto _ : state) {
    {
      World world;
      g_events = 0;
      for (int f = 0; f < kFrames; ++f) {
        const double t0 = ThreadSeconds();
        world.MoveAll();
        HandleCollision();
        pass.push_back(ThreadSeconds() - t0);
      }
      pass_events = g_events;
    }
    {
      World world;
      g_events = 0;
      for (int f = 0; f < kFrames; ++f) {
        double t0 = ThreadSeconds();
        world.MoveAll();
        Collision_UpdateDirtyBBoxes();
        moves.push_back(ThreadSeconds() - t0);
        t0 = ThreadSeconds();
        world.AllPairs();
        all.push_back(moves.back() + ThreadSeconds() - t0);
      }
      all_events = g_events;
    }
  }
  if (pass_events != all_events) {
    state.SkipWithError("the pass and the all-pairs reference fired different events");
  }
  const double pass_us = Median(pass) * 1e6;
  const double all_us = Median(all) * 1e6;
  state.counters["pass_us"] = pass_us;
  state.counters["allpairs_us"] = all_us;
  state.counters["moves_us"] = Median(moves) * 1e6;
  state.counters["ratio"] = all_us / pass_us;
  state.counters["events_per_frame"] = static_cast<double>(pass_events) / kFrames;
  state.counters["ref_events_per_frame"] = static_cast<double>(all_events) / kFrames;
}
BENCHMARK(BM_CollisionPass)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
