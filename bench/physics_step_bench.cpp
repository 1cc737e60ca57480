// The physics step of a room: 2,000 dynamic boxes (instances with one box
// fixture each) falling into a walled bin, 600 frames at room speed 60,
// update speed 60 and 10 iterations, through PhysicsWorldUpdate with its
// write-back, contact records and (empty) Collision events, against the same
// bodies built and stepped directly with the library in the same run: the
// same shapes, densities, frictions, time step, iterations and force
// clearing, each frame's positions copied into a plain array.
//
// The two sides step frame by frame in turn (engine, then direct), so both
// see the same machine load; reported: engine_us and direct_us (medians of
// the frame times), ratio (the median of the frames' engine / direct
// ratios; target: at most 1.15) and the contact records per frame.
//
// For information only (no target), the same scene in LÖVE 11's
// love.physics (physics_step/main.lua, run as `env -u DISPLAY love DIR`
// with no window, graphics or sound, the same step and iterations, timed in
// its own loop with each step's positions read): love_us, its time per
// frame, when love is installed.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <vector>

#include "physics/physics_world.h"
#include "world/event_dispatch.h"
#include "world/event_lists.h"
#include "world/instance.h"
#include "world/instance_id_table.h"
#include "world/object_def.h"
#include "world/room.h"

namespace {

constexpr int kColumns = 50;
constexpr int kRows = 40;
constexpr int kFrames = 600;
constexpr float kScale = 0.1f;    // metres per pixel
constexpr float kHalf = 4.0f;     // box half size, pixels
constexpr float kSpacing = 10.0f;  // pixels between box centres
constexpr float kFriction = 0.3f;
constexpr float kDensity = 1.0f;
constexpr float kBinLeft = 0.0f;
constexpr float kBinRight = kColumns * kSpacing + 20.0f;
constexpr float kFloorY = 1000.0f;
constexpr float kWall = 10.0f;  // wall half thickness

double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Block {
  float x, y, hw, hh;  // pixels
  bool dynamic;
};

std::vector<Block> Scene() {
  std::vector<Block> out;
  out.push_back({(kBinLeft + kBinRight) / 2, kFloorY + kWall, (kBinRight - kBinLeft) / 2 + kWall, kWall, false});
  out.push_back({kBinLeft - kWall, kFloorY / 2, kWall, kFloorY / 2, false});
  out.push_back({kBinRight + kWall, kFloorY / 2, kWall, kFloorY / 2, false});
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      out.push_back({kBinLeft + 15.0f + c * kSpacing + (r % 2) * 1.5f, 100.0f + r * kSpacing, kHalf, kHalf, true});
    }
  }
  return out;
}

int64_t g_events = 0;

// The engine's side: a running room with a world, a wall object and a box
// object with Collision events for both.
class EngineScene {
 public:
  EngineScene() {
    World_Reset();
    InstanceID_SetLast(100000);
    Run_Room = &room_;
    room_.m_speed = 60;
    Object_Create(0, "obj_box");
    Object_Create(1, "obj_wall");
    Event_SetCode(0, EVENT_COLLISION, 0, [](CScriptObject*, CScriptObject*) { ++g_events; });
    Event_SetCode(0, EVENT_COLLISION, 1, [](CScriptObject*, CScriptObject*) { ++g_events; });
    Object_ResolveInheritance();
    ObjectLists_Build();
    CollisionPairs_SetRequested(true);
    CreateColPairs();
    world_ = Physics_CreateWorld(&room_, kScale, 60);
    world_->m_iterations = 10;
    for (const Block& b : Scene()) {
      CPhysicsFixture* f = CPhysicsFixture::Create();
      f->SetBoxShape(b.hw * kScale, b.hh * kScale);
      f->m_density = b.dynamic ? kDensity : 0.0f;
      f->m_friction = kFriction;
      CInstance* i = Room_CreateInstance(b.x, b.y, b.dynamic ? 0 : 1);
      world_->BindFixture(f, i, 0, 0, false);
      CPhysicsFixture::Delete(f->m_id);
    }
  }
  ~EngineScene() {
    World_Reset();
    Physics_DestroyWorld(&room_);
    Physics_Reset();
    EventLists_Reset();
    Run_Room = nullptr;
  }
  void Frame() { PhysicsWorldUpdate(60, false); }

 private:
  CRoom room_;
  CPhysicsWorld* world_ = nullptr;
};

// The library alone.
class DirectScene {
 public:
  DirectScene() : world_(b2Vec2(0.0f, 10.0f)) {
    world_.SetAutoClearForces(false);
    for (const Block& b : Scene()) {
      b2BodyDef bd;
      bd.type = b.dynamic ? b2_dynamicBody : b2_staticBody;
      bd.position = b2Vec2(b.x * kScale, b.y * kScale);
      b2Body* body = world_.CreateBody(&bd);
      b2PolygonShape box;
      box.SetAsBox(b.hw * kScale, b.hh * kScale);
      b2FixtureDef fd;
      fd.shape = &box;
      fd.density = b.dynamic ? kDensity : 0.0f;
      fd.friction = kFriction;
      body->CreateFixture(&fd);
      bodies_.push_back(body);
    }
    positions_.resize(bodies_.size() * 3);
  }
  void Frame() {
    world_.Step(1.0f / 60.0f, 10, 10);
    world_.ClearForces();
    size_t k = 0;
    for (const b2Body* body : bodies_) {
      positions_[k++] = body->GetPosition().x / kScale;
      positions_[k++] = body->GetPosition().y / kScale;
      positions_[k++] = body->GetAngle();
    }
    benchmark::DoNotOptimize(positions_.data());
  }

 private:
  b2World world_;
  std::vector<b2Body*> bodies_;
  std::vector<float> positions_;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// LÖVE's seconds a frame for the same scene, or 0 when it cannot run.
double LoveFrameSeconds() {
#ifdef PHYSICS_STEP_DIR
  FILE* p = popen("command -v love >/dev/null 2>&1 && env -u DISPLAY timeout -k 5 300 love '" PHYSICS_STEP_DIR
                  "' 2>&1",
                  "r");
  if (p == nullptr) return 0;
  char line[512];
  double frames = 0, ms = 0, found = 0;
  while (std::fgets(line, sizeof line, p) != nullptr) {
    if (std::sscanf(line, "love physics: %lf frames in %lf ms", &frames, &ms) == 2 && frames > 0) found = ms / frames;
  }
  pclose(p);
  return found / 1000.0;
#else
  return 0;
#endif
}

void BM_PhysicsStep(benchmark::State& state) {
  std::vector<double> engine, direct, ratios;
  for (auto _ : state) {
    EngineScene scene;
    DirectScene reference;
    g_events = 0;
    for (int f = 0; f < kFrames; ++f) {
      double t0 = ThreadSeconds();
      scene.Frame();
      const double e = ThreadSeconds() - t0;
      t0 = ThreadSeconds();
      reference.Frame();
      const double d = ThreadSeconds() - t0;
      engine.push_back(e);
      direct.push_back(d);
      if (d > 0) ratios.push_back(e / d);
    }
  }
  state.counters["engine_us"] = Median(engine) * 1e6;
  state.counters["direct_us"] = Median(direct) * 1e6;
  state.counters["ratio"] = Median(ratios);
  state.counters["events_per_frame"] = static_cast<double>(g_events) / kFrames;
  const double love = LoveFrameSeconds();
  if (love > 0) {
    state.counters["love_us"] = love * 1e6;
    std::printf("2,000 boxes, 600 frames: engine %.0f us a frame, the library alone %.0f us, LOVE 11 %.0f us "
                "(for information)\n",
                Median(engine) * 1e6, Median(direct) * 1e6, love * 1e6);
  }
}
BENCHMARK(BM_PhysicsStep)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
