// The particle update alone: 100,000 live particles (a stream of 1,667 a
// step living 60 steps; speed 1 to 3, any direction, gravity 0.1 down, a
// two-colour fade), one ParticleSystem_Update a step, against a brute-force
// struct-of-arrays loop doing the same arithmetic (ageing and removal,
// gravity through the velocity, the move, the alpha and colour of the age,
// the same random draws for the new particles). The two take turns, 20
// steps each, in the same iteration; the counters are the median times of
// a step over the pairs and their ratio (engine / loop; below 1 is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/colour.h"
#include "core/random.h"
#include "particle/particle_system.h"
#include "particle/particle_types.h"
#include "services/run_state.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kStream = 1667, kLife = 60, kSteps = 20;
constexpr float kPi = 3.1415927f;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The loop the engine is measured against.
struct SoA {
  std::vector<float> x, y, speed, dir, alpha;
  std::vector<int32_t> age, life, colour;
  size_t n = 0;
  void Spawn() {
    const size_t want = n + kStream;
    for (auto* v : {&x, &y, &speed, &dir, &alpha}) v->resize(want);
    for (auto* v : {&age, &life, &colour}) v->resize(want);
    for (int k = 0; k < kStream; ++k, ++n) {
      x[n] = 640;
      y[n] = 360;
      speed[n] = static_cast<float>(1 + Random_Real(1) * 2);
      dir[n] = static_cast<float>(Random_Real(1) * 360);
      life[n] = kLife;
      age[n] = 0;
      colour[n] = 0xFF8040;
      alpha[n] = 1;
      Random_NextUInt32();  // the size draw
      Random_NextUInt32();  // the seed
    }
  }
  void Step() {
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
      if (++age[i] >= life[i]) continue;
      x[kept] = x[i], y[kept] = y[i], speed[kept] = speed[i], dir[kept] = dir[i];
      age[kept] = age[i], life[kept] = life[i], colour[kept] = colour[i], alpha[kept] = alpha[i];
      ++kept;
    }
    n = kept;
    for (size_t i = 0; i < n; ++i) {
      const float d = dir[i] * kPi / 180;
      const float vx = std::cos(d) * speed[i];
      const float vy = -std::sin(d) * speed[i] + 0.1f;
      const float a = std::atan2(vy, vx) * 180 / kPi;
      dir[i] = a <= 0 ? -a : 360 - a;
      speed[i] = std::sqrt(vx * vx + vy * vy);
      const float m = dir[i] * kPi / 180;
      x[i] += std::cos(m) * speed[i];
      y[i] -= std::sin(m) * speed[i];
    }
    for (size_t i = 0; i < n; ++i) {
      const float t = static_cast<float>(age[i]) / static_cast<float>(life[i]);
      alpha[i] = 1 - t;
      colour[i] = static_cast<int32_t>(Colour_Merge(0xFF8040, 0x2020FF, t));
    }
    Spawn();
  }
};

void BM_ParticleUpdate(benchmark::State& state) {
  Layer_SetLayersInUse(true);
  Particles_DestroyAll();
  const int32_t sys = ParticleSystem_Create(-1, true, nullptr);
  const int32_t type = ParticleType_Create();
  CParticleType* t = ParticleType_Get(type);
  t->life_min = t->life_max = kLife;
  t->speed_min = 1;
  t->speed_max = 3;
  t->dir_max = 360;
  t->grav_amount = 0.1f;
  t->colour_mode = COLOUR_MODE_TWO;
  t->colour_params[0] = 0xFF8040;
  t->colour_params[1] = 0x2020FF;
  t->alpha1 = 1;
  t->alpha2 = 0.5f;
  t->alpha3 = 0;
  const int32_t e = ParticleSystem_CreateEmitter(sys);
  ParticleSystem_SetEmitterRegion(sys, e, 640, 640, 360, 360, EMITTER_RECTANGLE, DIST_LINEAR);
  ParticleSystem_EmitterStream(sys, e, type, kStream);
  SoA loop;
  for (int i = 0; i < kLife + 2; ++i) {
    ParticleSystem_Update(sys);
    loop.Step();
  }
  std::vector<double> engine, reference;
  for (auto _ : state) {
    auto a = Clock::now();
    for (int i = 0; i < kSteps; ++i) ParticleSystem_Update(sys);
    auto b = Clock::now();
    engine.push_back(Seconds(a, b) / kSteps);
    a = Clock::now();
    for (int i = 0; i < kSteps; ++i) loop.Step();
    b = Clock::now();
    reference.push_back(Seconds(a, b) / kSteps);
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  std::vector<double> ratios;
  for (size_t i = 0; i < engine.size(); ++i) ratios.push_back(engine[i] / reference[i]);
  state.counters["live"] = ParticleSystem_CountParticles(sys);
  state.counters["engine_ms"] = median(engine) * 1e3;
  state.counters["loop_ms"] = median(reference) * 1e3;
  state.counters["ratio"] = median(ratios);
  Particles_DestroyAll();
}
BENCHMARK(BM_ParticleUpdate)->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
