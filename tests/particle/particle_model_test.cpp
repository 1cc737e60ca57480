// A small model of particle creation, emission, spawning, the emitter clocks
// and the colours, written from the rules with its own records, run on the
// same seed as the engine: two types, three emitters and ten steps covering
// every region shape and distribution and every colour mode, compared field
// by field after each step.
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/colour.h"
#include "particle/particle_fixture.h"

namespace particle_test {
namespace {

// Checks the engine against a small independent simulation that shares its random generator. The
// engine runs all ten steps first, with its particles copied after each; the generator then gets
// the same seed again and the model repeats the steps. The two agree only if the model takes as
// many draws as the engine, in the same order, so the conditions that skip a draw matter as much
// as the formulas. A model step ages and spawns, removes the dead, moves, updates size, colour and
// alpha, and emits last.
constexpr float kPi = 3.1415927f;

// One draw scaled by 2 to the 32nd, so the result can be 0 but never 1.
double U() { return static_cast<double>(Random_NextUInt32()) / 4294967296.0; }

// The test fills this by position, so the order of the fields must match its initialisers. The
// two-element arrays hold a lower and an upper bound.
struct MType {
  float speed[2], dir[2], ang[2], ang_incr, size[2], size_incr;
  int32_t life[2];
  float grav, grav_dir, speed_wiggle, dir_wiggle;
  int32_t mode;
  int32_t colours[6];
  float alphas[3];
  int32_t step_type, step_number, death_type, death_number;
};

struct MParticle {
  int32_t type, age, life, colour, seed;
  float x, y, speed, dir, angle, alpha, size;
  bool alive;
};

struct MEmitter {
  std::vector<MParticle> ps;
  float xmin, xmax, ymin, ymax, number;
  int32_t shape, dist, type;
  double delay_left, interval_min, interval_max, interval_left;
};

struct Model {
  std::vector<MType> types;
  std::vector<MEmitter> emitters;

  // Equal or reversed bounds return a without taking a draw; the second type's fixed speed of 0.5
  // depends on this to keep the sequence aligned.
  float Range(float a, float b) { return b - a <= 0 ? a : static_cast<float>(a + Random_Real(1) * (b - a)); }
  // Distribution 0 is even. The others draw z between -3 and 3 and keep it with probability
  // exp(-z*z/2), so each try costs two draws and the number of tries varies.
  float InRange(float lo, float hi, int32_t dist) {
    const float r = hi - lo;
    if (r <= 0) return lo;
    if (dist == 0) return static_cast<float>(lo + Random_Real(1) * r);
    float z;
    do {
      z = static_cast<float>((U() - 0.5) * 6);
    } while (!(std::exp(-z * z * 0.5f) > U()));
    // Maps -3..3 onto the range with z = 0 in the middle, so values gather at the centre.
    if (dist == 1) return lo + (z + 3) * 0.16666667f * r;
    // Moves the negative half up by 6, so values gather at both ends: z = 1 lands at 1/6 of the
    // range and z = -1 at 5/6.
    return lo + (z < 0 ? z + 6 : z) * 0.16666667f * r;
  }
  // Runs at creation, with age 0, and again in each step. An aged particle takes the early return,
  // so the modes that draw a random colour do so once and keep it, while modes 1 and 2 follow the
  // age.
  void Colour(MParticle* p) {
    const MType& t = types[p->type];
    const int32_t* c = t.colours;
    if (p->age > 0 && p->life > 0) {
      const float f = static_cast<float>(p->age) / static_cast<float>(p->life);
      if (t.mode == 1) p->colour = Colour_Merge(c[0], c[1], std::fmin(1.0f, f));
      if (t.mode == 2) {
        // Runs from 0 to 2 over the life: below 1 it blends the first two colours, from 1 on the
        // last two.
        const float g = std::fmin(2.0f, 2 * f);
        p->colour = g < 1 ? Colour_Merge(c[0], c[1], g) : Colour_Merge(c[1], c[2], g - 1);
      }
      return;
    }
    if (t.mode <= 2) p->colour = c[0];
    if (t.mode == 3 || t.mode == 4) {
      int64_t v[3];
      for (int k = 0; k < 3; ++k) {
        v[k] = static_cast<int64_t>(InRange(static_cast<float>(c[2 * k]), static_cast<float>(c[2 * k + 1]), 0));
      }
      if (t.mode == 3) {
        p->colour = static_cast<int32_t>((v[0] & 255) | (v[1] & 255) << 8 | (v[2] & 255) << 16);
      } else {
        p->colour = Colour_FromHSV({static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])});
      }
    }
    if (t.mode == 5) p->colour = Colour_Merge(c[0], c[1], static_cast<float>(Random_Real(1)));
  }
  // The order of the draws is fixed: speed, direction, angle, life, colour, size, seed. Swapping
  // two of these lines would change every later value.
  void Add(MEmitter* e, float x, float y, int32_t type) {
    const MType& t = types[type];
    MParticle p{};
    p.type = type;
    p.x = x;
    p.y = y;
    p.alive = true;
    p.speed = Range(t.speed[0], t.speed[1]);
    p.dir = Range(t.dir[0], t.dir[1]);
    p.angle = Range(t.ang[0], t.ang[1]);
    p.life = static_cast<int32_t>(Range(static_cast<float>(t.life[0]), static_cast<float>(t.life[1])));
    Colour(&p);
    p.alpha = t.alphas[0];
    // Drawn even when both sizes are equal, unlike the values that go through Range.
    const float s = static_cast<float>(U());
    p.size = t.size[0] + (t.size[1] - t.size[0]) * s;
    p.seed = static_cast<int32_t>(Random_NextUInt32() % 100000u);
    e->ps.push_back(p);
  }
  // A negative count means one particle with a chance of one in -n: for -3, three times the draw
  // truncates to 0 in a third of the cases. For -1 it always does. Counts of zero or more take no
  // draw.
  int32_t Spawns(int32_t n) {
    if (n >= 0) return n;
    return static_cast<int64_t>(-static_cast<double>(n) * U()) == 0 ? 1 : 0;
  }
  void Emit(MEmitter* e) {
    float n = e->number;
    if (n < 0) {
      const auto k = static_cast<int64_t>(n);
      if (Random_NextUInt32() % static_cast<uint32_t>(-k) != 0) return;
      n = 1;
    }
    auto whole = static_cast<int64_t>(n);
    const float f = n - static_cast<float>(whole);
    // The fraction is the chance of one more: 1.5 gives 1 or 2 equally often. A whole number takes
    // no draw here.
    if (f > 0 && f >= U()) ++whole;
    const float w = e->xmax - e->xmin, h = e->ymax - e->ymin;
    while (whole > 0) {
      float u = InRange(0, 1, e->dist), v = InRange(0, 1, e->dist);
      // Replacing one coordinate with an even draw spreads the points along the edges; with both
      // left as they are, they would gather in the corners.
      if (e->dist == 2 && e->shape != 3) {
        const double c = U();
        (c < 0.5 ? u : v) = static_cast<float>(Random_Real(1));
      }
      // A point outside the ellipse is drawn again without counting: u = v = 0.1 gives 0.32, above
      // 0.25. The diamond test below retries in the same way.
      if (e->shape == 1 && (u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f) > 0.25f) continue;
      if (e->shape == 2 && std::fabs(u - 0.5f) + std::fabs(v - 0.5f) > 0.5f) continue;
      // A line uses u for both axes, so u = 0.5 is its midpoint. Its v has still been drawn above,
      // which keeps the sequence in step.
      Add(e, e->shape == 3 ? e->xmin + u * w : e->xmin + u * w, e->shape == 3 ? e->ymin + u * h : e->ymin + v * h,
          e->type);
      --whole;
    }
  }
  void Step() {
    for (MEmitter& e : emitters) {
      // The size is read again on each turn, so particles spawned here are aged in this same pass.
      // The loop ends because the second type spawns nothing.
      for (size_t i = 0; i < e.ps.size(); ++i) {
        // A copy, since Add appends to the same vector and may move its elements.
        MParticle p = e.ps[i];
        const MType t = types[p.type];
        e.ps[i].age = ++p.age;
        if (p.age >= p.life) {
          e.ps[i].alive = p.alive = false;
          const int32_t n = t.death_number != 0 ? Spawns(t.death_number) : 0;
          for (int32_t k = 0; k < n; ++k) Add(&e, p.x, p.y, t.death_type);
        }
        if (p.alive && t.step_number != 0) {
          const int32_t n = Spawns(t.step_number);
          for (int32_t k = 0; k < n; ++k) Add(&e, p.x, p.y, t.step_type);
        }
      }
      // Keeps the survivors in order, because the comparison pairs particles by index.
      std::vector<MParticle> kept;
      for (const MParticle& p : e.ps) {
        if (p.alive) kept.push_back(p);
      }
      e.ps = kept;
      for (MParticle& p : e.ps) {
        const MType& t = types[p.type];
        p.angle += t.ang_incr;
        if (t.grav != 0) {
          const float d = p.dir * kPi / 180, g = t.grav_dir * kPi / 180;
          const float vx = std::cos(d) * p.speed + std::cos(g) * t.grav;
          const float vy = std::sin(d) * -p.speed + std::sin(g) * -t.grav;
          if (vx != 0) {
            // Screen y grows downwards while directions turn anticlockwise, so the angle is
            // negated: straight down is 90 here and becomes 270.
            const float a = std::atan2(vy, vx) * 180 / kPi;
            p.dir = a <= 0 ? -a : 360 - a;
          } else if (vy != 0) {
            p.dir = vy > 0 ? 270 : 90;
          }
          p.dir -= 360.0f * std::trunc(std::floor(p.dir / 360.0f));
          p.speed = std::sqrt(vx * vx + vy * vy);
        }
        // A triangle wave: 0, 1, 2, 3, 4 give -1, 0, 1, 0, -1. The seed shifts the phase, so
        // particles of equal age wiggle differently.
        auto tri = [](float v) { return (v > 2 ? 4 - v : v) - 1; };
        const float wd = tri(static_cast<float>((p.age + 3 * p.seed) % 24) / 6.0f);
        const float ws = tri(static_cast<float>((p.age + 4 * p.seed) % 20) / 5.0f);
        // The wiggle bends only this step's movement; the stored direction and speed stay as they
        // were.
        const float m = (wd * t.dir_wiggle + p.dir) * kPi / 180, s = ws * t.speed_wiggle + p.speed;
        p.x += std::cos(m) * s;
        p.y += std::sin(m) * -s;
      }
      for (MParticle& p : e.ps) {
        const MType& t = types[p.type];
        p.size = std::fmax(0.0f, p.size + t.size_incr);
        Colour(&p);
        // Runs from 0 to 2, with alphas[1] at half the life. With alphas 1, 0.5, 0 and a life of
        // 12, age 3 gives 0.75 and age 9 gives 0.25.
        const float a = p.life < 1 ? 1.0f : 2.0f * static_cast<float>(p.age) / static_cast<float>(p.life);
        p.alpha = a < 1 ? (1 - a) * t.alphas[0] + a * t.alphas[1] : (a - 1) * t.alphas[2] + (2 - a) * t.alphas[1];
      }
      // The interval clock stands still while the delay runs. A delay of 3 goes 2, 1, 0 and emits
      // in the third step.
      if (e.delay_left > 0) {
        e.delay_left -= 1;
        if (e.delay_left <= 0) Emit(&e);
        continue;
      }
      e.interval_left -= 1;
      if (e.interval_left <= 0) {
        Emit(&e);
        const double lo = std::fmin(e.interval_min, e.interval_max);
        const double r = std::fmax(e.interval_min, e.interval_max) - lo;
        // The upper bound is left out: 2 to 5 gives m = 3, so 2, 3 or 4. A range below one yields
        // the lower bound without a draw.
        const auto m = static_cast<uint32_t>(static_cast<int64_t>(r));
        e.interval_left = m == 0 ? lo : lo + static_cast<float>(Random_NextUInt32() % m);
      }
    }
  }
};

void Configure(CParticleType* e, const MType& m) {
  e->speed_min = m.speed[0];
  e->speed_max = m.speed[1];
  e->dir_min = m.dir[0];
  e->dir_max = m.dir[1];
  e->ang_min = m.ang[0];
  e->ang_max = m.ang[1];
  e->ang_incr = m.ang_incr;
  ParticleType_SetSize(e, m.size[0], m.size[1], m.size_incr, 0);
  e->life_min = m.life[0];
  e->life_max = m.life[1];
  e->grav_amount = m.grav;
  e->grav_dir = m.grav_dir;
  e->speed_wiggle = m.speed_wiggle;
  e->dir_wiggle = m.dir_wiggle;
  e->colour_mode = m.mode;
  for (int i = 0; i < 6; ++i) e->colour_params[i] = m.colours[i];
  e->alpha1 = m.alphas[0];
  e->alpha2 = m.alphas[1];
  e->alpha3 = m.alphas[2];
  e->step_type = m.step_type;
  e->step_number = m.step_number;
  e->death_type = m.death_type;
  e->death_number = m.death_number;
}

using ParticleModelTest = ParticleTest;

TEST_F(ParticleModelTest, SeededCreationsMatchTheModelFieldByField) {
  Model model;
  model.types = {
      {{1, 3}, {0, 360}, {0, 90}, 2, {0.5f, 1.5f}, -0.01f, {5, 12}, 0.1f, 270, 0.5f, 10, COLOUR_MODE_RGB,
       {10, 200, 20, 100, 0, 255}, {1, 0.5f, 0}, 1, -3, 1, 2},
      {{0.5f, 0.5f}, {90, 180}, {0, 0}, 0, {1, 1}, 0, {3, 6}, 0, 270, 0, 0, COLOUR_MODE_HSV,
       {0, 255, 100, 200, 50, 250}, {0.8f, 0.8f, 0.2f}, 0, 0, 0, 0},
  };
  // Ellipse and gaussian with a delay and an interval range, diamond and
  // inverse gaussian streaming 2.5, a line streaming -2 (one in two steps).
  model.emitters = {
      {{}, 0, 100, 0, 50, 1.5f, EMITTER_ELLIPSE, DIST_GAUSSIAN, 0, 3, 2, 5, 0},
      {{}, -20, 20, 10, 30, 2.5f, EMITTER_DIAMOND, DIST_INVGAUSSIAN, 1, 0, 0, 0, 0},
      {{}, 5, 45, 5, 25, -2, EMITTER_LINE, DIST_LINEAR, 0, 0, 0, 0, 0},
  };
  const int32_t sys = ParticleSystem_Create(-1, true, nullptr);
  // The types are created in the model's order, since ids are used as indexes into model.types.
  for (const MType& m : model.types) Configure(ParticleType_Get(ParticleType_Create()), m);
  for (const MEmitter& m : model.emitters) {
    const int32_t id = ParticleSystem_CreateEmitter(sys);
    ParticleSystem_SetEmitterRegion(sys, id, m.xmin, m.xmax, m.ymin, m.ymax, m.shape, m.dist);
    ParticleSystem_EmitterStream(sys, id, m.type, m.number);
  }
  // The clocks draw at once when set: the model takes the same draws.
  const uint32_t seed = 777;
  Random_SetSeed(seed);
  ParticleSystem_SetEmitterDelay(sys, 0, 3, 3, 1);
  ParticleSystem_SetEmitterInterval(sys, 0, 2, 5, 1);
  // Copies, because the engine changes its records in the next update and the model runs only
  // after the last one.
  std::vector<std::vector<std::vector<CParticle>>> engine_steps;
  for (int step = 0; step < 10; ++step) {
    if (step == 5) {
      // The remaining shape and distribution, and the other colour modes.
      ParticleSystem_SetEmitterRegion(sys, 2, 5, 45, 5, 25, EMITTER_RECTANGLE, DIST_INVGAUSSIAN);
      ParticleType_Get(0)->colour_mode = COLOUR_MODE_MIX;
      ParticleType_Get(1)->colour_mode = COLOUR_MODE_TWO;
    }
    ParticleSystem_Update(sys);
    std::vector<std::vector<CParticle>> emitters;
    for (int32_t id = 0; id < 3; ++id) {
      const CParticleEmitter* e = ParticleSystem_GetEmitter(sys, id);
      emitters.emplace_back(e->particles, e->particles + e->count);
    }
    engine_steps.push_back(emitters);
  }

  Random_SetSeed(seed);
  model.emitters[0].delay_left = 3;
  // Repeats the draw the engine took when its interval was set, 5 - 2 = 3 being the divisor. The
  // fixed delay of 3 took none.
  model.emitters[0].interval_left = 2 + static_cast<float>(Random_NextUInt32() % 3u);
  size_t compared = 0;
  for (int step = 0; step < 10; ++step) {
    // Must fall before the same step as in the engine's run, or the draws drift apart from there
    // on.
    if (step == 5) {
      model.emitters[2].shape = EMITTER_RECTANGLE;
      model.emitters[2].dist = DIST_INVGAUSSIAN;
      model.types[0].mode = COLOUR_MODE_MIX;
      model.types[1].mode = COLOUR_MODE_TWO;
    }
    model.Step();
    for (int id = 0; id < 3; ++id) {
      const std::vector<MParticle>& want = model.emitters[static_cast<size_t>(id)].ps;
      const std::vector<CParticle>& got = engine_steps[static_cast<size_t>(step)][static_cast<size_t>(id)];
      ASSERT_EQ(got.size(), want.size()) << "step " << step << " emitter " << id;
      for (size_t i = 0; i < want.size(); ++i) {
        const MParticle& w = want[i];
        const CParticle& g = got[i];
        SCOPED_TRACE(testing::Message() << "step " << step << " emitter " << id << " particle " << i);
        EXPECT_EQ(g.type, w.type);
        EXPECT_EQ(g.age, w.age);
        EXPECT_EQ(g.life, w.life);
        EXPECT_EQ(g.seed, w.seed);
        EXPECT_EQ(g.colour, w.colour);
        EXPECT_FLOAT_EQ(g.x, w.x);
        EXPECT_FLOAT_EQ(g.y, w.y);
        EXPECT_FLOAT_EQ(g.speed, w.speed);
        EXPECT_FLOAT_EQ(g.direction, w.dir);
        EXPECT_FLOAT_EQ(g.angle, w.angle);
        EXPECT_FLOAT_EQ(g.alpha, w.alpha);
        EXPECT_FLOAT_EQ(g.xsize, w.size);
        EXPECT_FLOAT_EQ(g.ysize, w.size);
        ++compared;
      }
    }
  }
  // Without this the test would also pass if neither side made a particle.
  EXPECT_GT(compared, 100u) << "enough particles lived to compare";
}

}  // namespace
}  // namespace particle_test
