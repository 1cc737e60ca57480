// The soft-body particles against their references, each pair measured in
// turn in the same run (so both sides see the same machine load), medians
// printed for both sides with the median of the pairs' ratios:
// - 10,000 water particles poured as a block into a static box, 300 steps
//   at 60 Hz through the world's step, against the same 10,000 discs as
//   dynamic circle bodies of the same radius, density and friction in the
//   same box (same gravity, time step, 10 iterations); target at most 0.3;
// - the grid neighbour search of 10,000 particles against an all-pairs
//   pass over the same positions; target at least 50 times faster;
// - drawing 20,000 particles with the particle draw against 20,000 sprite
//   draws of the same frame on the recording device; target at most 0.5
//   for the calls; the ratio with the frame's flush (the renderer's own
//   per-vertex clip test and copy, the same work for both) is printed too.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/texture_table.h"
#include "gfx/view_area.h"
#include "physics/physics_world.h"
#include "sprite/sprite.h"
#include "support/recording_device.h"

namespace {

double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// ---- The step ---------------------------------------------------------------------------

constexpr float kScale = 0.1f;  // metres per pixel
constexpr float kRadius = 0.1f;  // metres
constexpr float kDensity = 1.0f;
constexpr float kFriction = 0.2f;
constexpr int kSide = 100;  // particles a side of the block
constexpr int kSteps = 300;

// The box: a floor and two walls, 40 m wide (metres).
void AddBox(b2World* world) {
  const struct {
    float x, y, hw, hh;
  } parts[] = {{20, 40.5f, 21, 0.5f}, {-0.5f, 25, 0.5f, 16}, {40.5f, 25, 0.5f, 16}};  // y 9 to 40
  for (const auto& p : parts) {
    b2BodyDef bd;
    bd.position.Set(p.x, p.y);
    b2Body* body = world->CreateBody(&bd);
    b2PolygonShape box;
    box.SetAsBox(p.hw, p.hh);
    b2FixtureDef fd;
    fd.shape = &box;
    fd.friction = kFriction;
    body->CreateFixture(&fd);
  }
}

// The block's points (metres), a diameter and 1 % apart: the discs start
// touching, not overlapping (overlapping bodies would cost the library its
// time in pushing them apart).
std::vector<b2Vec2> BlockPoints() {
  std::vector<b2Vec2> out;
  const float stride = 2.02f * kRadius;
  for (int r = 0; r < kSide; ++r) {
    for (int c = 0; c < kSide; ++c) out.emplace_back(10.0f + c * stride, 19.0f + r * stride);
  }
  return out;
}

void BM_ParticleStepAgainstBodies(benchmark::State& state) {
  for (auto _ : state) {
    CPhysicsWorld world(kScale, 60);
    world.m_iterations = 10;
    AddBox(world.m_pWorld);
    PhysicsParticleSystem& ps = world.Particles();
    ps.SetRadius(kRadius);
    ps.SetDensity(kDensity);
    for (const b2Vec2& p : BlockPoints()) {
      PhysicsParticleDef d;
      d.position = p;
      ps.CreateParticle(d);
    }
    b2World bodies(b2Vec2(0.0f, 10.0f));
    AddBox(&bodies);
    for (const b2Vec2& p : BlockPoints()) {
      b2BodyDef bd;
      bd.type = b2_dynamicBody;
      bd.position = p;
      b2Body* body = bodies.CreateBody(&bd);
      b2CircleShape circle;
      circle.m_radius = kRadius;
      b2FixtureDef fd;
      fd.shape = &circle;
      fd.density = kDensity;
      fd.friction = kFriction;
      body->CreateFixture(&fd);
    }
    std::vector<double> particle_times, body_times, ratios;
    for (int s = 0; s < kSteps; ++s) {
      double t0 = ThreadSeconds();
      world.Update(60, false);
      const double pt = ThreadSeconds() - t0;
      t0 = ThreadSeconds();
      bodies.Step(1.0f / 60.0f, 10, 10);
      const double bt = ThreadSeconds() - t0;
      particle_times.push_back(pt);
      body_times.push_back(bt);
      if (bt > 0) ratios.push_back(pt / bt);
    }
    std::printf("10,000 water particles, 300 steps: particles %.3f ms/step, bodies %.3f ms/step, "
                "median ratio %.3f (target at most 0.3)\n",
                Median(particle_times) * 1e3, Median(body_times) * 1e3, Median(ratios));
    state.counters["particles_ms"] = Median(particle_times) * 1e3;
    state.counters["bodies_ms"] = Median(body_times) * 1e3;
    state.counters["ratio"] = Median(ratios);
  }
}
BENCHMARK(BM_ParticleStepAgainstBodies)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- The neighbour search -----------------------------------------------------------------

void BM_NeighbourSearchAgainstAllPairs(benchmark::State& state) {
  for (auto _ : state) {
    PhysicsParticleSystem ps(nullptr);
    ps.SetRadius(0.5f);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> at(-60.0f, 60.0f);
    for (int k = 0; k < 10000; ++k) {
      PhysicsParticleDef d;
      const float x = at(rng);
      const float y = at(rng);
      d.position.Set(x, y);
      ps.CreateParticle(d);
    }
    std::vector<ParticleContact> grid;
    std::vector<ParticleContact> pairs;
    grid.reserve(1 << 16);
    pairs.reserve(1 << 16);
    std::vector<double> grid_times, pair_times, ratios;
    for (int round = 0; round < 9; ++round) {
      double t0 = ThreadSeconds();
      ps.FindContacts(&grid);
      const double gt = ThreadSeconds() - t0;
      t0 = ThreadSeconds();
      pairs.clear();
      const float d2max = ps.SquaredDiameter();
      const float inverse = ps.InverseDiameter();
      const b2Vec2* p = ps.m_positions.data();
      for (int32_t i = 0; i < ps.Count(); ++i) {
        for (int32_t j = i + 1; j < ps.Count(); ++j) {
          const b2Vec2 d = p[j] - p[i];
          const float d2 = d.x * d.x + d.y * d.y;
          if (d2 < d2max) {
            const float len = std::sqrt(d2);
            pairs.push_back({i, j, 1.0f - len * inverse, len > 0 ? (1.0f / len) * d : b2Vec2(0, 0)});
          }
        }
      }
      benchmark::DoNotOptimize(pairs.data());
      const double at_ = ThreadSeconds() - t0;
      grid_times.push_back(gt);
      pair_times.push_back(at_);
      if (gt > 0) ratios.push_back(at_ / gt);
    }
    std::printf("neighbours of 10,000 particles (%zu contacts): grid %.3f ms, all pairs %.3f ms, "
                "median speed-up %.1f (target at least 50)\n",
                grid.size(), Median(grid_times) * 1e3, Median(pair_times) * 1e3, Median(ratios));
    state.counters["grid_ms"] = Median(grid_times) * 1e3;
    state.counters["all_pairs_ms"] = Median(pair_times) * 1e3;
    state.counters["speed_up"] = Median(ratios);
  }
}
BENCHMARK(BM_NeighbourSearchAgainstAllPairs)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- Drawing ----------------------------------------------------------------------------------

void BM_ParticleDrawAgainstSprites(benchmark::State& state) {
  for (auto _ : state) {
    Bench_StartRecordingDevice(1280, 720);
    Primitives_Reset();
    GR_D3D_SetViewArea(0, 0, 1280, 720, 0);
    std::vector<uint8_t> pixels(32 * 32 * 4, 0xFF);
    const int32_t page = GR_Texture_CreateFromData(32, 32, pixels.data(), pixels.size(), 6);
    TPE tpe;
    tpe.srcW = tpe.srcH = tpe.targetW = tpe.targetH = tpe.boundW = tpe.boundH = 8;
    tpe.texture = static_cast<int16_t>(page);
    auto sprite = std::make_unique<CSprite>();
    sprite->width = sprite->height = 8;
    sprite->xoffset = sprite->yoffset = 4;
    sprite->boundingRadius = 6;
    sprite->frameCount = 1;
    sprite->tpes = {&tpe};
    {
      CPhysicsWorld world(1.0f, 60);
      std::vector<b2Vec2> at;
      for (int k = 0; k < 20000; ++k) {
        const float x = static_cast<float>(16 + (k * 37) % 1200);
        const float y = static_cast<float>(16 + (k * 23) % 680);
        world.CreateParticle(0, x, y, 0, 0, 0xFFFFFF, 1, 0);
        at.emplace_back(x, y);
      }
      // Each side's calls timed alone, and with the frame's flush (the
      // renderer's own per-vertex work, the same for both sides).
      std::vector<double> particle_calls, sprite_calls, particle_frames, sprite_frames, call_ratios, frame_ratios;
      for (int f = 0; f < 33; ++f) {
        double t0 = ThreadSeconds();
        world.DrawParticles(0, 0, sprite.get(), 0);
        const double pc = ThreadSeconds() - t0;
        Graphics::Flush();
        Graphics::EndBatchFrame();
        const double pf = ThreadSeconds() - t0;
        t0 = ThreadSeconds();
        for (const b2Vec2& p : at) sprite->Draw(0, p.x, p.y, 1, 1, 0, 0xFFFFFF, 1.0);
        const double sc = ThreadSeconds() - t0;
        Graphics::Flush();
        Graphics::EndBatchFrame();
        const double sf = ThreadSeconds() - t0;
        if (f < 3) continue;
        particle_calls.push_back(pc);
        sprite_calls.push_back(sc);
        particle_frames.push_back(pf);
        sprite_frames.push_back(sf);
        if (sc > 0) call_ratios.push_back(pc / sc);
        if (sf > 0) frame_ratios.push_back(pf / sf);
      }
      std::printf("20,000 particles drawn: the calls: particle draw %.3f ms, 20,000 sprite draws %.3f ms, median "
                  "ratio %.3f (target at most 0.5); with the flush: %.3f ms against %.3f ms, median ratio %.3f\n",
                  Median(particle_calls) * 1e3, Median(sprite_calls) * 1e3, Median(call_ratios),
                  Median(particle_frames) * 1e3, Median(sprite_frames) * 1e3, Median(frame_ratios));
      state.counters["particle_draw_ms"] = Median(particle_calls) * 1e3;
      state.counters["sprite_draws_ms"] = Median(sprite_calls) * 1e3;
      state.counters["ratio"] = Median(call_ratios);
      state.counters["ratio_with_flush"] = Median(frame_ratios);
    }
    sprite->tpes.clear();
    sprite.reset();
    GR_Texture_FreeAllWithBackends();
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory(nullptr);
  }
}
BENCHMARK(BM_ParticleDrawAgainstSprites)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
