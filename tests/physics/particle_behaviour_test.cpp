// The particle solvers over fixed numbers of steps of 1/60 s, each checked
// within a stated tolerance: water poured into a static box settles flat
// and stays inside it, wall particles stay put, springs keep their length,
// an elastic square gets its shape back, powder heaps where water spreads,
// colours mix where they touch, a rigid group turns without changing shape,
// a box floats on water; and the grid's neighbour contacts equal an
// all-pairs pass over the same positions.
#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>

#include "physics_test_support.h"

namespace {

using physics_test::PhysicsTest;

// Particles of radius 5 pixels (0.5 m: a diameter of 1 m, a lattice step of
// 0.75 m) at 0.1 m a pixel.
constexpr float kRadiusPx = 5.0f;
constexpr float kDiameterPx = 10.0f;

class ParticleBehaviourTest : public PhysicsTest {
 protected:
  void SetUp() override {
    PhysicsTest::SetUp();
    Ps().SetRadius(kRadiusPx * world_->m_pixelToMetreScale);
  }
  PhysicsParticleSystem& Ps() { return world_->Particles(); }

  // A static box of the half sizes (pixels) centred at (x, y).
  CInstance* Static(float x, float y, float hw, float hh) {
    CPhysicsFixture* f = BoxFixture(hw, hh, 0);
    f->m_friction = 0.5f;
    CInstance* i = Bound(9, x, y, f);
    CPhysicsFixture::Delete(f->m_id);
    return i;
  }
  // An open box: a floor at y = 400 from x = left to right, walls up to
  // y = 100 (pixels, inner faces).
  void Basin(float left, float right) {
    Static((left + right) / 2, 410, (right - left) / 2 + 20, 10);
    Static(left - 10, 250, 10, 160);
    Static(right + 10, 250, 10, 160);
  }
  // A group of the flags filling a box of half sizes (hw, hh) pixels at (x, y).
  int32_t Block(uint32_t flags, uint32_t group_flags, float x, float y, float hw, float hh, int32_t colour = 0xFF,
                float angular_velocity = 0) {
    world_->ParticleGroupBegin(flags, group_flags, x, y, 0, 0, 0, angular_velocity, colour, 1, 1, 0);
    world_->ParticleGroupBox(hw, hh);
    return world_->ParticleGroupEnd();
  }
  b2Vec2 Px(int32_t i) { return (1.0f / world_->m_pixelToMetreScale) * Ps().m_positions[static_cast<size_t>(i)]; }

  // Every particle is outside every fixture of the world.
  void ExpectOutsideFixtures() {
    for (b2Body* body = world_->m_pWorld->GetBodyList(); body != nullptr; body = body->GetNext()) {
      for (b2Fixture* f = body->GetFixtureList(); f != nullptr; f = f->GetNext()) {
        for (int32_t i = 0; i < Ps().Count(); ++i) {
          float d = 0;
          b2Vec2 n;
          ASSERT_TRUE(ParticleFixtureDistance(f, 0, Ps().m_positions[static_cast<size_t>(i)], &d, &n));
          ASSERT_GE(d, -1e-3f) << "particle " << i << " inside a fixture";
        }
      }
    }
  }
  // The particles' pairwise distances against the given ones: the mean
  // relative difference over pairs closer than `reach` at first.
  static double ShapeChange(const std::vector<b2Vec2>& before, const std::vector<b2Vec2>& after, float reach) {
    double total = 0;
    int32_t n = 0;
    for (size_t a = 0; a < before.size(); ++a) {
      for (size_t b = a + 1; b < before.size(); ++b) {
        const float d0 = b2Distance(before[a], before[b]);
        if (d0 > reach) continue;
        total += std::fabs(b2Distance(after[a], after[b]) - d0) / d0;
        ++n;
      }
    }
    return n > 0 ? total / n : 0;
  }
  std::vector<b2Vec2> Positions(int32_t first, int32_t last) {
    return std::vector<b2Vec2>(Ps().m_positions.begin() + first, Ps().m_positions.begin() + last);
  }
  // The heights of the highest particle in each column of a diameter.
  std::vector<float> Surface(float left, float right) {
    std::vector<float> top(static_cast<size_t>((right - left) / kDiameterPx), 1e9f);
    for (int32_t i = 0; i < Ps().Count(); ++i) {
      const b2Vec2 p = Px(i);
      const int32_t c = static_cast<int32_t>((p.x - left) / kDiameterPx);
      if (c >= 0 && c < static_cast<int32_t>(top.size())) top[static_cast<size_t>(c)] = std::min(top[static_cast<size_t>(c)], p.y);
    }
    return top;
  }
};

TEST_F(ParticleBehaviourTest, WaterPouredIntoABoxStaysInsideAndSettlesFlat) {
  Basin(200, 400);
  Block(0, 0, 300, 200, 60, 60);
  const int32_t n = Ps().Count();
  ASSERT_GT(n, 200);
  for (int32_t k = 0; k < 900; ++k) {
    Frames(1);
    ExpectOutsideFixtures();
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(Ps().Count(), n);
  for (int32_t i = 0; i < n; ++i) {
    const b2Vec2 p = Px(i);
    ASSERT_TRUE(p.x > 200 && p.x < 400 && p.y < 400 && p.y > 100) << i << " at " << p.x << "," << p.y;
  }
  // Flat within two diameters, away from the walls.
  const std::vector<float> top = Surface(210, 390);
  const auto [lo, hi] = std::minmax_element(top.begin(), top.end());
  EXPECT_LE(*hi - *lo, 2 * kDiameterPx) << "surface from " << *lo << " to " << *hi;
}

TEST_F(ParticleBehaviourTest, WallParticlesNeverMove) {
  Basin(200, 400);
  Block(kParticleWall, 0, 300, 380, 99, 10);  // a layer across the basin
  const int32_t walls = Ps().Count();
  float top = 1e9f;
  for (int32_t i = 0; i < walls; ++i) top = std::min(top, Px(i).y);
  Block(0, 0, 300, 300, 40, 40);
  const std::vector<b2Vec2> before = Positions(0, walls);
  Frames(240);
  EXPECT_EQ(Positions(0, walls), before);
  // The water rests on them.
  for (int32_t i = walls; i < Ps().Count(); ++i) ASSERT_LT(Px(i).y, top) << i;
}

TEST_F(ParticleBehaviourTest, SpringsKeepTheirLengthAndElasticShapesComeBack) {
  struct Case {
    uint32_t flags;
    double tolerance;  // mean change of the bonded distances
  } cases[] = {{kParticleSpring, 0.05}, {kParticleElastic, 0.10}};
  for (const Case& c : cases) {
    Ps().m_flags.assign(Ps().m_flags.size(), kParticleZombie);
    Frames(1);
    world_->m_groupSlots.clear();
    Basin(100, 500);
    const int32_t first = Ps().Count();
    Block(c.flags, 0, 300, 200, 30, 30);
    const int32_t last = Ps().Count();
    ASSERT_GT(last - first, 9);
    const std::vector<b2Vec2> before = Positions(first, last);
    Frames(300);  // falls 20 m onto the floor and settles
    const std::vector<b2Vec2> after = Positions(first, last);
    EXPECT_GT(after[0].y, before[0].y + 10) << "it fell";
    EXPECT_LT(ShapeChange(before, after, 1.5f * 0.75f), c.tolerance) << std::hex << c.flags;
  }
}

// Water thrown down at a diameter a step onto one row of fixed particles:
// through a row of walls some of it passes between them; through a row of
// barriers none does.
TEST_F(ParticleBehaviourTest, NothingPassesBetweenBarrierPairs) {
  struct Case {
    uint32_t row_flags;
    bool some_through;
  } cases[] = {{kParticleWall, true}, {kParticleWall | kParticleBarrier, false}};
  for (const Case& c : cases) {
    Ps().m_flags.assign(Ps().m_flags.size(), kParticleZombie);
    Frames(1);
    world_->m_groupSlots.clear();
    Basin(200, 400);
    const int32_t row = Ps().Count();
    Block(c.row_flags, 0, 300, 300, 99, 1);  // one row of particles at y = 300
    const int32_t water = Ps().Count();
    ASSERT_GT(water - row, 20);
    world_->ParticleGroupBegin(0, 0, 300, 230, 0, 0, 600, 0, 0xFF, 1, 1, 0);
    world_->ParticleGroupBox(60, 20);
    world_->ParticleGroupEnd();
    ASSERT_GT(Ps().Count() - water, 60);
    int32_t through = 0;
    for (int32_t k = 0; k < 120; ++k) {
      Frames(1);
      through = 0;
      for (int32_t i = water; i < Ps().Count(); ++i) through += Px(i).y > 300 ? 1 : 0;
      if (!c.some_through) {
        ASSERT_EQ(through, 0) << "frame " << k;
      }
    }
    if (c.some_through) {
      EXPECT_GT(through, 0) << "walls alone held all the water";
    }
  }
}

TEST_F(ParticleBehaviourTest, PowderHeapsWhereWaterSpreads) {
  auto width = [this](uint32_t flags) {
    Ps().m_flags.assign(Ps().m_flags.size(), kParticleZombie);
    Frames(1);
    Block(flags, 0, 300, 250, 15, 120);  // a tall narrow column
    Frames(360);
    float lo = 1e9f, hi = -1e9f;
    for (int32_t i = 0; i < Ps().Count(); ++i) {
      lo = std::min(lo, Px(i).x);
      hi = std::max(hi, Px(i).x);
    }
    return hi - lo;
  };
  Static(300, 410, 1000, 10);  // a wide floor
  const float water = width(0);
  const float powder = width(kParticlePowder);
  EXPECT_LT(powder, 0.7f * water) << "powder " << powder << " wide, water " << water;
}

TEST_F(ParticleBehaviourTest, TouchingColoursMeetInTheMiddle) {
  world_->SetGravity(0, 0);
  Block(kParticleColourMixing, 0, 270, 200, 30, 30, 0x0000FF);  // red
  const int32_t reds = Ps().Count();
  Block(kParticleColourMixing, 0, 330, 200, 30, 30, 0xFF0000);  // blue, one lattice step to the right
  Frames(120);
  // Next to the seam both colours are about half there.
  int32_t seam = -1;
  float best = 1e9f;
  for (int32_t i = 0; i < reds; ++i) {
    const float d = std::fabs(Px(i).x - 300) + std::fabs(Px(i).y - 200);
    if (d < best) {
      best = d;
      seam = i;
    }
  }
  ASSERT_GE(seam, 0);
  const ParticleColour c = Ps().m_colours[static_cast<size_t>(seam)];
  EXPECT_TRUE(c.r > 64 && c.r < 192 && c.b > 64 && c.b < 192) << int(c.r) << " " << int(c.b);
  // Far from the seam they keep their own.
  EXPECT_GT(Ps().m_colours[0].r, 200);
}

TEST_F(ParticleBehaviourTest, ARigidGroupFallsAndTurnsWithoutChangingShape) {
  const int32_t id = Block(0, kParticleGroupRigid, 300, 100, 40, 20, 0xFF, 90);
  const std::vector<b2Vec2> before = Positions(0, Ps().Count());
  const float y0 = Ps().m_positions[0].y;
  Frames(60);
  const std::vector<b2Vec2> after = Positions(0, Ps().Count());
  EXPECT_LT(ShapeChange(before, after, 100.0f), 1e-3);
  EXPECT_GT(Ps().m_positions[0].y, y0 + 2) << "it fell";
  EXPECT_NEAR(Num("physics_particle_group_get_angle", {static_cast<double>(id)}), 90, 5) << "turned a quarter";
  EXPECT_NEAR(Num("physics_particle_group_get_ang_vel", {static_cast<double>(id)}), 90, 1);
}

TEST_F(ParticleBehaviourTest, ABoxDroppedOnWaterFloatsAndTheWaterRises) {
  Basin(200, 400);
  Block(0, 0, 300, 330, 95, 60);
  Frames(300);
  const std::vector<float> still = Surface(220, 380);
  const float level = *std::min_element(still.begin(), still.end());
  CInstance* box = Box(3, 300, 200, 25, 0.3f);
  Frames(600);
  ExpectOutsideFixtures();
  const float bottom = 400;
  EXPECT_LT(box->y + 25, bottom - kDiameterPx) << "the box floats above the water's bottom (" << box->y << ")";
  const std::vector<float> now = Surface(200, 270);
  EXPECT_LT(*std::min_element(now.begin(), now.end()), level) << "the water beside the box rose";
}

// The grid's contacts of 10,000 particles against all pairs.
TEST_F(ParticleBehaviourTest, GridNeighboursEqualAllPairs) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> at(-60.0f, 60.0f);
  for (int32_t k = 0; k < 10000; ++k) {
    PhysicsParticleDef d;
    const float x = at(rng);
    const float y = at(rng);
    d.position.Set(x, y);
    ASSERT_EQ(Ps().CreateParticle(d), k);
  }
  std::vector<ParticleContact> grid;
  Ps().FindContacts(&grid);
  std::vector<std::tuple<int32_t, int32_t, float>> a, b;
  for (const ParticleContact& c : grid) a.emplace_back(c.a, c.b, c.weight);
  const float d2max = Ps().SquaredDiameter();
  for (int32_t i = 0; i < 10000; ++i) {
    for (int32_t j = i + 1; j < 10000; ++j) {
      const b2Vec2 d = Ps().m_positions[static_cast<size_t>(j)] - Ps().m_positions[static_cast<size_t>(i)];
      const float d2 = d.x * d.x + d.y * d.y;
      if (d2 < d2max) b.emplace_back(i, j, 1.0f - std::sqrt(d2) * Ps().InverseDiameter());
    }
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  ASSERT_EQ(a.size(), b.size());
  ASSERT_GT(a.size(), 10000u);
  for (size_t k = 0; k < a.size(); ++k) {
    ASSERT_EQ(std::get<0>(a[k]), std::get<0>(b[k])) << k;
    ASSERT_EQ(std::get<1>(a[k]), std::get<1>(b[k])) << k;
    ASSERT_NEAR(std::get<2>(a[k]), std::get<2>(b[k]), 1e-6f) << k;
  }
}

}  // namespace
