// Emission counts, the step rules, the emitter clocks, spawning within a
// pass and its bound, and the tables' slot reuse.
#include <cmath>

#include "core/colour.h"
#include "particle/particle_fixture.h"

namespace particle_test {
namespace {

// Drives one emitter through bursts and updates and checks what is left in its particle array.
// Most tests set fields on the fixture's type, create particles, run ParticleSystem_Update and
// then read counts, ages or clocks through Emitter() and First(), which look the emitter up again
// on each call. An update ages each particle and runs its spawns in one pass, so the expected
// counts include particles born during that update. Other tests cover refused requests, the shared
// limit on records and the reuse of slots. Several rely on a default life of 100 updates.
class ParticleUpdateTest : public ParticleEmitterTest {
 protected:
  CParticleEmitter* Emitter() { return ParticleSystem_GetEmitter(sys_, emitter_); }
  // Needs at least one living particle, as the index is not checked.
  CParticle& First() { return Emitter()->particles[0]; }
  // Particles one burst of `number` makes, over `bursts` bursts (the
  // particles are cleared after each).
  std::vector<int32_t> Bursts(float number, int32_t bursts) {
    std::vector<int32_t> counts;
    for (int32_t i = 0; i < bursts; ++i) {
      ParticleSystem_EmitterBurst(sys_, emitter_, type_, number);
      counts.push_back(Emitter()->count);
      ParticleSystem_ClearParticles(sys_);
    }
    return counts;
  }
};

TEST_F(ParticleUpdateTest, FractionsAndNegativeNumbersEmitWithTheirChances) {
  // share_high is the expected share of bursts that give the higher count. Over 2000 bursts its
  // standard deviation is about 0.01, so the tolerances leave four deviations or more.
  const struct {
    float number;
    bool relative;
    int32_t low, high;
    double share_high, tolerance;
    const char* what;
  } cases[] = {
      {2.5f, false, 2, 3, 0.5, 0.05, "2.5: 3 with one chance in two"},
      {-4, false, 0, 1, 0.25, 0.04, "-4: one particle in a quarter of the bursts"},
      {1, true, 0, 1, 0.3, 0.05, "relative 1 over 100 x 100: 0.3"},
      {-0.5f, false, 0, 0, 0, 0, "between -1 and 0: nothing"},
  };
  for (const auto& c : cases) {
    ParticleSystem_SetEmitterRegion(sys_, emitter_, 0, 100, 0, 100, EMITTER_RECTANGLE, DIST_LINEAR);
    ParticleSystem_SetEmitterRelative(sys_, emitter_, c.relative);
    int32_t high = 0;
    for (int32_t n : Bursts(c.number, 2000)) {
      ASSERT_TRUE(n == c.low || n == c.high) << c.what << ": " << n;
      // Where low and high are equal nothing is counted, so the last case compares 0 with 0
      // exactly.
      high += n == c.high && c.high != c.low;
    }
    EXPECT_NEAR(high / 2000.0, c.share_high, c.tolerance) << c.what;
  }
  const uint32_t before = Random_NextUInt32();
  Random_SetSeed(5);
  const uint32_t first = Random_NextUInt32();
  // Seeds again so that the next draw must equal first. Had the burst taken a draw, the check
  // would see the second number of the sequence instead.
  Random_SetSeed(5);
  ParticleSystem_SetEmitterRelative(sys_, emitter_, false);
  ParticleSystem_EmitterBurst(sys_, emitter_, type_, -0.5f);
  EXPECT_EQ(Random_NextUInt32(), first) << "-0.5 takes no draw";
  (void)before;
}

TEST_F(ParticleUpdateTest, AParticleAtRestUnderGravityFallsHalfAPixel) {
  CParticleType* t = ParticleType_Get(type_);
  t->grav_amount = 0.5f;
  t->grav_dir = 270;
  ParticleSystem_CreateParticles(sys_, 10, 10, type_, 1);
  // Gravity joins the speed before the move, so the first update already shifts the particle:
  // speed 0 becomes 0.5 towards 270, which is down, and y goes from 10 to 10.5.
  ParticleSystem_Update(sys_);
  EXPECT_FLOAT_EQ(First().speed, 0.5f);
  EXPECT_FLOAT_EQ(First().direction, 270);
  // Compared with a tolerance because the cosine of 270 degrees is not exactly 0 in floating
  // point.
  EXPECT_NEAR(First().x, 10, 1e-5);
  EXPECT_NEAR(First().y, 10.5f, 1e-5);
  EXPECT_EQ(First().age, 1);
}

TEST_F(ParticleUpdateTest, AlphaAndTwoColoursFollowTheAge) {
  CParticleType* t = ParticleType_Get(type_);
  t->alpha1 = 1;
  t->alpha2 = 0.5f;
  t->alpha3 = 0;
  t->colour_mode = COLOUR_MODE_TWO;
  t->colour_params[0] = 0x000000;
  t->colour_params[1] = 0x0000FF;
  ParticleSystem_CreateParticles(sys_, 0, 0, type_, 1);
  // Alpha reaches alpha2 at half the life, age 50, and then heads for alpha3: at age 99 it is 0.02
  // * 0.5 = 0.01. The colour goes straight from the first to the second, 0.99 of the way by then.
  for (int32_t age = 1; age <= 99; ++age) {
    ParticleSystem_Update(sys_);
    ASSERT_EQ(Emitter()->count, 1) << age;
    if (age == 50) {
      EXPECT_FLOAT_EQ(First().alpha, 0.5f);
    }
  }
  EXPECT_NEAR(First().alpha, 0.01f, 1e-6) << "the last age shown";
  EXPECT_EQ(First().colour, static_cast<int32_t>(Colour_Merge(0, 0xFF, 0.99f)));
  ParticleSystem_Update(sys_);
  EXPECT_EQ(Emitter()->count, 0) << "dies in the update where age reaches life";
}

TEST_F(ParticleUpdateTest, SpawnsRunInTheSamePassAndTheirOwnTypeIsRefused) {
  // Death spawns of life 1 die at once and spawn their own in that pass.
  const int32_t last = ParticleType_Create();
  CParticleType* mid = ParticleType_Get(ParticleType_Create());
  mid->life_min = mid->life_max = 1;
  mid->death_type = last;
  mid->death_number = -1;  // always exactly one
  CParticleType* first = ParticleType_Get(type_);
  first->life_min = first->life_max = 1;
  // This is the id of mid, the third type in the table after the fixture's and last.
  first->death_type = 2;
  first->death_number = 3;
  // One particle dies and leaves three of mid; each of those dies at age 1 and leaves one of last,
  // which lives on. All of it happens in a single update.
  ParticleSystem_CreateParticles(sys_, 0, 0, type_, 1);
  ParticleSystem_Update(sys_);
  ASSERT_EQ(Emitter()->count, 3) << "three of the last type";
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Emitter()->particles[i].type, last);
    EXPECT_EQ(Emitter()->particles[i].age, 1) << "aged in the same pass";
  }

  ParticleSystem_ClearParticles(sys_);
  CParticleType* self = ParticleType_Get(last);
  self->step_type = last;
  self->step_number = 1;
  ParticleSystem_CreateParticles(sys_, 0, 0, last, 2);
  // The error comes back in each update and the two particles survive it, so a refused spawn
  // neither removes its parent nor stops later updates.
  for (int32_t step = 0; step < 3; ++step) {
    const std::string raised = convert_test::RaisedBy([&] { ParticleSystem_Update(sys_); });
    EXPECT_TRUE(convert_test::Contains(raised, "Error: a particle cannot spawn another of the same type")) << raised;
    ASSERT_EQ(Emitter()->count, 2) << "never spawns";
  }
}

TEST_F(ParticleUpdateTest, SpawnChainsThatFeedEachOtherEndWithinEightGenerations) {
  // A step-spawns B and B step-spawns A: one pass ages the first particle and
  // eight generations; the ninth waits, unaged.
  const int32_t b = ParticleType_Create();
  CParticleType* ta = ParticleType_Get(type_);
  CParticleType* tb = ParticleType_Get(b);
  ta->step_type = b;
  ta->step_number = 1;
  tb->step_type = type_;
  tb->step_number = 1;
  ParticleSystem_CreateParticles(sys_, 0, 0, type_, 1);
  ParticleSystem_Update(sys_);
  // Each particle spawns one, so every generation adds one: the first particle, the generations
  // that were aged, and one more that waits for the next update.
  ASSERT_EQ(Emitter()->count, 1 + kParticleSpawnGenerations + 1);
  for (int32_t i = 0; i <= kParticleSpawnGenerations; ++i) EXPECT_EQ(Emitter()->particles[i].age, 1) << i;
  EXPECT_EQ(Emitter()->particles[kParticleSpawnGenerations + 1].age, 0);

  // Death spawns of life 1 that spawn each other: the last generation lives.
  ParticleSystem_ClearParticles(sys_);
  // Turns the step spawns off so that only deaths feed the chain.
  ta->step_number = tb->step_number = 0;
  ta->life_min = ta->life_max = tb->life_min = tb->life_max = 1;
  ta->death_type = b;
  ta->death_number = 1;
  tb->death_type = type_;
  tb->death_number = 1;
  ParticleSystem_CreateParticles(sys_, 0, 0, type_, 1);
  ParticleSystem_Update(sys_);
  // Every aged particle has died at age 1. The one left was spawned by the last generation
  // handled, and its age of 0 shows that the pass stopped before reaching it.
  ASSERT_EQ(Emitter()->count, 1);
  EXPECT_EQ(Emitter()->particles[0].age, 0);
}

TEST_F(ParticleUpdateTest, DelaysAndIntervalsCountWholeFrames) {
  ParticleSystem_EmitterStream(sys_, emitter_, type_, 1);
  ParticleSystem_SetEmitterDelay(sys_, emitter_, 30, 30, 1);
  for (int32_t step = 1; step <= 29; ++step) {
    ParticleSystem_Update(sys_);
    ASSERT_EQ(Emitter()->count, 0) << step;
  }
  // The delay reaches 0 in this update and the emitter fires in it, not in the one after.
  ParticleSystem_Update(sys_);
  EXPECT_EQ(Emitter()->count, 1) << "the 30th update bursts";
  ParticleSystem_Update(sys_);
  EXPECT_EQ(Emitter()->count, 2) << "then every update";

  // The upper bound is never reached: 10 to 20 gives 10 to 19. A range below one gives its lower
  // bound, and swapped bounds act as if in order.
  const struct {
    float min, max;
    int32_t low, high;
  } ranges[] = {{10, 20, 10, 19}, {0, 0.5f, 0, 0}, {20, 10, 10, 19}};
  for (const auto& r : ranges) {
    bool seen_low = false, seen_high = false;
    // With ten possible values, 400 tries miss either end with a negligible chance, so both flags
    // can be required.
    for (int32_t i = 0; i < 400; ++i) {
      ParticleSystem_SetEmitterDelay(sys_, emitter_, r.min, r.max, 1);
      const double d = Emitter()->delay_left;
      ASSERT_EQ(d, std::floor(d));
      ASSERT_GE(d, r.low);
      ASSERT_LE(d, r.high);
      seen_low |= d == r.low;
      seen_high |= d == r.high;
    }
    EXPECT_TRUE(seen_low && seen_high) << r.min << ".." << r.max;
  }
  // Seconds count the frame's delta.
  ParticleSystem_SetEmitterInterval(sys_, emitter_, 0.25f, 0.25f, 0);
  EXPECT_DOUBLE_EQ(Emitter()->interval_left, 0.25);
}

TEST_F(ParticleUpdateTest, AHugeCountIsRefusedWithALine) {
  // The request is refused as a whole, not cut down to what would fit, so the count stays 0.
  ParticleSystem_CreateParticles(sys_, 0, 0, type_, 1000000000);
  EXPECT_EQ(ParticleSystem_CountParticles(sys_), 0);
  EXPECT_TRUE(convert_test::Contains(ConsoleLines(), "cannot hold"));
  ParticleSystem_CreateParticles(sys_, 0, 0, type_, 3);
  EXPECT_EQ(ParticleSystem_CountParticles(sys_), 3) << "the emitter is still usable";
}

TEST_F(ParticleUpdateTest, AnEmitterOfAMissingTypeCreatesNothing) {
  // No type has the id 99. The stream is checked by its empty emitter, the direct calls below by
  // the line they write.
  ParticleSystem_EmitterStream(sys_, emitter_, 99, 5);
  ParticleSystem_Update(sys_);
  EXPECT_EQ(Emitter()->count, 0);
  ParticleSystem_CreateParticles(sys_, 0, 0, 99, 5);
  EXPECT_TRUE(convert_test::Contains(ConsoleLines(), "part_particles_create :: particle type does not exist!"));
  ParticleSystem_CreateParticles(7, 0, 0, type_, 5);
  EXPECT_TRUE(convert_test::Contains(ConsoleLines(), "part_particles_create :: particle system does not exist!"));
}

// The records of every emitter together are bounded, not each emitter's
// alone: a request that fits one emitter but not beside what the others
// hold is refused before anything is allocated, and records given back by
// clears and destructions (of particles, emitters and systems) count no
// more, so a game that makes and clears particles keeps its room.
TEST_F(ParticleUpdateTest, AllEmittersTogetherHoldABoundedNumberOfRecords) {
  const int32_t other = ParticleSystem_Create(-1, true, nullptr);
  const int32_t second = ParticleSystem_CreateEmitter(other);
  ParticleSystem_CreateParticles(sys_, 0, 0, type_, 50);
  ParticleSystem_EmitterBurst(other, second, type_, 20);
  // The total counts allocated records, not living particles: 50 particles hold 150 here.
  EXPECT_EQ(ParticleRecords_Held(), Emitter()->capacity + ParticleSystem_GetEmitter(other, second)->capacity);
  // One emitter could hold this many alone; not beside the 150 records of
  // the fixture's emitter.
  const auto rest = static_cast<int32_t>(kMaxParticleRecords - ParticleRecords_Held() + 10);
  ParticleSystem_EmitterBurst(other, second, type_, static_cast<float>(rest));
  // The refused burst leaves the 20 particles already there untouched.
  EXPECT_EQ(ParticleSystem_CountParticles(other), 20);
  EXPECT_TRUE(convert_test::Contains(ConsoleLines(), "cannot hold"));
  // The actions are plain function pointers, so their lambdas cannot capture and get both system
  // ids as arguments.
  struct Step {
    const char* what;
    void (*give_back)(int32_t sys, int32_t other);
    int64_t held;
  };
  // The rows run in order and each starts from the total the one before left: the burst of 5 takes
  // 105 records on top of the fixture's 150, and destroying its system gives them back.
  const Step steps[] = {
      {"the other system's particles cleared", [](int32_t, int32_t o) { ParticleSystem_ClearParticles(o); }, 150},
      {"a burst again", [](int32_t, int32_t o) { ParticleSystem_EmitterBurst(o, 0, 0, 5); }, 255},
      {"the other system destroyed", [](int32_t, int32_t o) { ParticleSystem_Destroy(o); }, 150},
      {"the fixture's system cleared", [](int32_t s, int32_t) { ParticleSystem_Clear(s, false); }, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.give_back(sys_, other);
    EXPECT_EQ(ParticleRecords_Held(), step.held);
  }
}

TEST_F(ParticleUpdateTest, DestroyedEmittersDrainAndSlotsAreReused) {
  ParticleSystem_CreateParticles(sys_, 0, 0, type_, 2);
  ParticleSystem_DestroyEmitter(sys_, emitter_);
  EXPECT_FALSE(ParticleSystem_EmitterExists(sys_, emitter_));
  EXPECT_EQ(ParticleSystem_CountParticles(sys_), 2);
  EXPECT_EQ(ParticleSystem_CreateEmitter(sys_), 1) << "a draining slot is not reused";
  ParticleSystem_DestroyEmitter(sys_, 1);
  // The two particles live 100 updates, so the last of these removes them and lets the emitter's
  // slot go.
  for (int32_t i = 0; i < 100; ++i) ParticleSystem_Update(sys_);
  EXPECT_EQ(ParticleSystem_CountParticles(sys_), 0);
  EXPECT_EQ(ParticleSystem_CreateEmitter(sys_), 0) << "free again after the update that found it empty";
  EXPECT_EQ(ParticleEmitter_Count(), 1);

  // Types and systems take the lowest free slot; the tables never shrink.
  ParticleType_Create();
  ParticleType_Create();
  // Leaves a gap in the middle: the next type fills slot 1, and the one after that gets 3, as 0 to
  // 2 are taken again.
  ParticleType_Destroy(1);
  EXPECT_EQ(ParticleType_Create(), 1);
  EXPECT_EQ(ParticleType_Create(), 3);
  const int32_t second = ParticleSystem_Create(-1, true, nullptr);
  // The second system stays alive, so getting the first id back shows that the gap is filled
  // before the table grows.
  ParticleSystem_Destroy(sys_);
  EXPECT_EQ(ParticleSystem_Create(-1, true, nullptr), sys_);
  EXPECT_EQ(ParticleSystem_TableSize(), second + 1);
}

TEST_F(ParticleUpdateTest, ClearingATypeKeepsItsBlendAndTheUpperColourParameters) {
  CParticleType* t = ParticleType_Get(type_);
  t->additive = true;
  // Clearing must leave this value alone, while the first colour parameter reads white afterwards
  // and the life of 5 goes back to 100.
  t->colour_params[4] = 77;
  t->life_min = 5;
  ParticleType_Clear(type_);
  EXPECT_TRUE(t->additive);
  EXPECT_EQ(t->colour_params[4], 77);
  EXPECT_EQ(t->life_min, 100);
  EXPECT_EQ(t->grav_dir, 270);
  EXPECT_EQ(t->colour_params[0], 0xFFFFFF);
}

}  // namespace
}  // namespace particle_test
