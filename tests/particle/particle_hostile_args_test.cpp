// The part_* built-ins reached with numbers no sensible script passes:
// infinities, NaN and values past every integer range must neither crash
// nor emit without bound.
#include <cmath>
#include <cstring>
#include <limits>

#include "particle/particle_fixture.h"
#include "support/struct_values.h"
#include "support/test_sprites.h"
#include "value/exception.h"

namespace particle_test {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class ParticleHostileTest : public ParticleEmitterTest {
 protected:
  RValue System() const { return Ref(kParticleSystemTag, sys_); }
  RValue Type() const { return Ref(kParticleTypeTag, type_); }
  RValue Emitter() const { return Ref(kParticleEmitterTag, emitter_); }
};

// Burst and stream counts beyond any count an emitter holds make nothing;
// NaN counts as no particle.
TEST_F(ParticleHostileTest, CountsPastEveryRangeEmitNothing) {
  const double counts[] = {kInf, -kInf, kNaN, 1e300, -1e300, 1e19, -1e19};
  for (const double n : counts) {
    SCOPED_TRACE(n);
    Call("part_emitter_burst", {System(), Emitter(), Type(), Num(n)});
    EXPECT_EQ(ParticleSystem_CountParticles(sys_), 0);
    Call("part_emitter_stream", {System(), Emitter(), Type(), Num(n)});
    Call("part_system_update", {System()});
    EXPECT_EQ(ParticleSystem_CountParticles(sys_), 0);
    Call("part_particles_clear", {System()});
  }
}

// A relative emitter scales its count by the region's area: an area that
// overflows to infinity, or a NaN edge, makes nothing either.
TEST_F(ParticleHostileTest, RelativeCountsOfEndlessRegionsEmitNothing) {
  struct Case {
    double x0, x1, y0, y1, number;
  };
  const Case cases[] = {
      {-3e38, 3e38, -3e38, 3e38, 10}, {0, kInf, 0, 10, 1}, {0, kNaN, 0, 10, 1}, {0, 10, 0, 10, kInf},
  };
  Call("part_emitter_relative", {System(), Emitter(), Bool(true)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x1);
    Call("part_emitter_region", {System(), Emitter(), Num(c.x0), Num(c.x1), Num(c.y0), Num(c.y1), Num(0), Num(0)});
    Call("part_emitter_burst", {System(), Emitter(), Type(), Num(c.number)});
    EXPECT_EQ(ParticleSystem_CountParticles(sys_), 0);
  }
}

// Delays and intervals in frames whose range is no finite whole number of
// frames, or one far past 2^32: the clock is the minimum and a streaming
// emitter goes on emitting (a NaN clock never runs out).
TEST_F(ParticleHostileTest, FrameClocksOfEndlessRangesTakeTheMinimum) {
  struct Case {
    double lo, hi;
    int32_t emitted;
  };
  const Case cases[] = {{0, kInf, 1}, {-kInf, 0, 1}, {kNaN, kNaN, 0}, {0, 1e30, 1}, {-1e30, 1e30, 1}};
  Call("part_emitter_stream", {System(), Emitter(), Type(), Num(1)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hi);
    Call("part_emitter_delay", {System(), Emitter(), Num(c.lo), Num(c.hi), Num(1)});
    Call("part_emitter_interval", {System(), Emitter(), Num(c.lo), Num(c.hi), Num(1)});
    const CParticleEmitter* e = ParticleSystem_GetEmitter(sys_, emitter_);
    if (std::isnan(c.lo)) {
      EXPECT_TRUE(std::isnan(e->delay_left) && std::isnan(e->interval_left));
    } else {
      EXPECT_EQ(e->delay_left, static_cast<float>(c.lo));
      EXPECT_EQ(e->interval_left, static_cast<float>(c.lo));
    }
    Call("part_system_update", {System()});
    EXPECT_EQ(ParticleSystem_CountParticles(sys_), c.emitted);
    Call("part_particles_clear", {System()});
  }
}

// Lives at the ends of the integer range: a particle is made and lives.
TEST_F(ParticleHostileTest, LivesAtTheEndsOfTheIntegerRange) {
  struct Case {
    double lo, hi;
    int32_t count_after_step;
  };
  const Case cases[] = {
      {2147483647.0, 2147483647.0, 1},
      {2147483000.0, 2147483647.0, 1},
      {-2147483648.0, -2147483648.0, 0},
      {0, 0, 0},
      {-5, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lo);
    Call("part_type_life", {Type(), Num(c.lo), Num(c.hi)});
    Call("part_particles_create", {System(), Num(0), Num(0), Type(), Num(1)});
    EXPECT_EQ(ParticleSystem_CountParticles(sys_), 1);
    Call("part_system_update", {System()});
    EXPECT_EQ(ParticleSystem_CountParticles(sys_), c.count_after_step);
    Call("part_particles_clear", {System()});
  }
}

// Particle counts and time units past the 32-bit range are no small number:
// 2^32 + 4 particles is more than any system holds, never 4.
TEST_F(ParticleHostileTest, CountsAndUnitsPastTheIntegerRangeAreNoSmallNumber) {
  const double two32 = 4294967296.0;
  for (const double n : {two32 + 4, two32 * 2 + 1, -two32 + 4, 1e300, kNaN}) {
    SCOPED_TRACE(n);
    Call("part_particles_create", {System(), Num(0), Num(0), Type(), Num(n)});
    Call("part_particles_create_colour", {System(), Num(0), Num(0), Type(), Num(0xFF), Num(n)});
    EXPECT_EQ(ParticleSystem_CountParticles(sys_), 0);
    Call("part_type_death", {Type(), Num(n), Type()});
    EXPECT_NE(ParticleType_Get(type_)->death_number, 4);
  }
  Call("part_particles_create", {System(), Num(0), Num(0), Type(), Num(4)});
  EXPECT_EQ(ParticleSystem_CountParticles(sys_), 4);
  // The unit of a delay: 2^32 + 1 is no unit (1 is frames).
  for (const double unit : {two32 + 1, two32, 1e300, kNaN}) {
    SCOPED_TRACE(unit);
    EXPECT_NE(Raised("part_emitter_delay", {System(), Emitter(), Num(1), Num(2), Num(unit)})
                  .find("expecting a time source unit"),
              std::string::npos);
  }
}

// A depth past the integer range moves the system to the layer at the end
// of the range; NaN to depth 0.
TEST_F(ParticleHostileTest, DepthsPastTheIntegerRangeHoldAtItsEnds) {
  struct Case {
    double depth;
    int32_t layer_depth;
  };
  const Case cases[] = {{kInf, INT32_MAX}, {1e300, INT32_MAX}, {3e9, INT32_MAX}, {-kInf, INT32_MIN},
                        {-3e9, INT32_MIN}, {kNaN, 0},         {-7.5, -7}};
  const int32_t sys = ParticleSystem_CreateOnLayer(-1, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    Call("part_system_depth", {Ref(kParticleSystemTag, sys), Num(c.depth)});
    UpdateActiveLists();
    CLayer* layer = nullptr;
    ASSERT_NE(Layer_FindElementById(Run_Room, ParticleSystem_Get(sys)->element, &layer), nullptr);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->m_depth, c.layer_depth);
  }
}

// Tables of very many emitters, types and systems: each creation takes the
// lowest free slot without walking the slots already in use (a loop that
// makes a million of them ends), and a slot freed anywhere below is taken
// again first.
TEST_F(ParticleHostileTest, TablesOfVeryManySlotsTakeTheLowestFreeOne) {
  constexpr int32_t kMany = 1 << 17;
  struct Table {
    const char* what;
    int32_t (*create)(int32_t sys);
    void (*destroy)(int32_t sys, int32_t slot);
    int32_t first;  // the fixture's own slot comes first
  };
  const Table tables[] = {
      {"emitters", [](int32_t sys) { return ParticleSystem_CreateEmitter(sys); },
       [](int32_t sys, int32_t id) {
         ParticleSystem_DestroyEmitter(sys, id);
         ParticleSystem_Update(sys);  // no particles: the slot is free after the step
       },
       1},
      {"types", [](int32_t) { return ParticleType_Create(); }, [](int32_t, int32_t t) { ParticleType_Destroy(t); }, 1},
      {"systems", [](int32_t) { return ParticleSystem_Create(-1, true, nullptr); },
       [](int32_t, int32_t s) { ParticleSystem_Destroy(s); }, 1},
  };
  for (const Table& t : tables) {
    SCOPED_TRACE(t.what);
    for (int32_t i = t.first; i < kMany; ++i) ASSERT_EQ(t.create(sys_), i);
    t.destroy(sys_, kMany / 2);
    t.destroy(sys_, kMany - 1);
    t.destroy(sys_, 1);
    EXPECT_EQ(t.create(sys_), 1);
    EXPECT_EQ(t.create(sys_), kMany / 2);
    EXPECT_EQ(t.create(sys_), kMany - 1);
    EXPECT_EQ(t.create(sys_), kMany);
  }
  // A draining emitter's slot is not taken until its particles are gone.
  Call("part_particles_create", {System(), Num(0), Num(0), Type(), Num(1)});
  ParticleSystem_DestroyEmitter(sys_, emitter_);
  EXPECT_EQ(ParticleSystem_CreateEmitter(sys_), kMany + 1);
  for (int32_t step = 0; step < 100; ++step) ParticleSystem_Update(sys_);
  EXPECT_EQ(ParticleSystem_CreateEmitter(sys_), emitter_);
  // Cleared systems start their emitters again from the first slot.
  ParticleSystem_Clear(sys_, false);
  EXPECT_EQ(ParticleSystem_CreateEmitter(sys_), 0);
}

void ThrowingValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  vm::g_exception_state.handler_found = true;
  RValue_SetReal(result, 0);
}

// A number whose valueOf throws to a handler outside stops the call: the
// type, the system and its emitter keep every setting, nothing is made,
// emitted, cleared or destroyed, and no message is raised. (The thrown
// argument reads as 0, which names the fixture's system, type and emitter.)
TEST_F(ParticleHostileTest, ANumberWhoseValueOfThrowsChangesNothing) {
  ASSERT_EQ(sys_, 0);
  ASSERT_EQ(type_, 0);
  ASSERT_EQ(emitter_, 0);
  constexpr double X = -1;  // the argument whose valueOf throws
  const struct {
    const char* name;
    std::vector<double> args;
  } cases[] = {
      {"part_type_clear", {X}},
      {"part_type_shape", {0, X}},
      {"part_type_size", {0, 1, 2, 0, X}},
      {"part_type_life", {0, 5, X}},
      {"part_type_step", {0, X, 0}},
      {"part_type_colour_rgb", {0, 0, 255, 0, 255, 0, X}},
      {"part_type_alpha3", {0, 0, 0, X}},
      {"part_system_clear", {X}},
      {"part_system_position", {0, 4, X}},
      {"part_system_depth", {0, X}},
      {"part_system_colour", {0, 0xFF, X}},
      {"part_particles_create", {0, X, 0, 0, 5}},
      {"part_particles_create_colour", {0, 0, 0, 0, X, 5}},
      {"part_emitter_create", {X}},
      {"part_emitter_destroy", {0, X}},
      {"part_emitter_destroy_all", {X}},
      {"part_emitter_region", {0, 0, 0, 10, 0, 10, 0, X}},
      {"part_emitter_burst", {0, 0, X, 5}},
      {"part_emitter_stream", {0, 0, X, 5}},
      {"part_emitter_delay", {0, 0, 2, 3, X}},
      {"part_emitter_interval", {0, 0, X, 9, 1}},
      {"effect_create_below", {X, 0, 0, 0, 0}},
      {"effect_create_above", {0, 0, 0, 0, X}},
      {"part_type_destroy", {X}},
      {"part_system_destroy", {X}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same settings.
    Particles_DestroyAll();
    LegacyEffects_Reset();
    sys_ = ParticleSystem_Create(-1, true, nullptr);
    type_ = ParticleType_Create();
    emitter_ = ParticleSystem_CreateEmitter(sys_);
    Call("part_system_position", {System(), Num(3), Num(3)});
    Call("part_system_depth", {System(), Num(5)});
    Call("part_type_life", {Type(), Num(7), Num(7)});
    Call("part_type_shape", {Type(), Num(pt_shape_ring)});
    Call("part_type_step", {Type(), Num(2), Type()});
    Call("part_emitter_region", {System(), Emitter(), Num(1), Num(2), Num(1), Num(2), Num(1), Num(1)});
    CParticleType type_before;
    std::memcpy(&type_before, ParticleType_Get(type_), sizeof type_before);
    CParticleEmitter emitter_before;
    std::memcpy(static_cast<void*>(&emitter_before), ParticleSystem_GetEmitter(sys_, emitter_), sizeof emitter_before);
    const CParticleSystem* system = ParticleSystem_Get(sys_);
    const float x = system->x, y = system->y, depth = system->depth, alpha = system->alpha;
    const int32_t colour = system->colour, emitters = system->emitter_count();
    const int32_t systems = ParticleSystem_Statistics(nullptr, nullptr);

    std::vector<RValue> args;
    for (double v : c.args) args.push_back(v == X ? StructWithValueOf(ThrowingValueOf) : Num(v));
    const std::string raised = Raised(c.name, std::move(args));
    Exception_ResetState();
    EXPECT_EQ(raised, "");

    EXPECT_EQ(ParticleSystem_Statistics(nullptr, nullptr), systems);
    const CParticleType* type = ParticleType_Get(type_);
    if (type == nullptr || ParticleSystem_Get(sys_) != system || !ParticleSystem_EmitterExists(sys_, emitter_)) {
      ADD_FAILURE() << "the type, system or emitter went";
      continue;
    }
    EXPECT_EQ(std::memcmp(&type_before, type, sizeof type_before), 0);
    EXPECT_EQ(std::memcmp(static_cast<const void*>(&emitter_before), ParticleSystem_GetEmitter(sys_, emitter_),
                          sizeof emitter_before),
              0);
    EXPECT_EQ(system->x, x);
    EXPECT_EQ(system->y, y);
    EXPECT_EQ(system->depth, depth);
    EXPECT_EQ(system->alpha, alpha);
    EXPECT_EQ(system->colour, colour);
    EXPECT_EQ(system->emitter_count(), emitters);
    EXPECT_EQ(ParticleSystem_CountParticles(sys_), 0);
  }
}

// A type or system argument whose valueOf makes very many more types and
// systems (their tables move) and then names the last one made, or the
// fixture's own: the call finds that one, with no invalid reference raised
// (the tables were taken before the read: the check refused the new one
// and read the fixture's in the freed table).
TEST_F(ParticleHostileTest, AnArgumentWhoseValueOfMovesTheTablesNamesWhatItMade) {
  constexpr int32_t kMany = 1000;
  const struct {
    const char* name;
    bool system;  // the argument names a system (else a type)
    std::vector<double> rest;
    bool (*done)(int32_t named);
  } cases[] = {
      {"part_type_life", false, {9, 9}, [](int32_t t) { return ParticleType_Get(t)->life_min == 9; }},
      {"part_type_destroy", false, {}, [](int32_t t) { return ParticleType_Get(t) == nullptr; }},
      {"part_system_position", true, {4, 5}, [](int32_t s) { return ParticleSystem_Get(s)->x == 4; }},
      {"part_system_destroy", true, {}, [](int32_t s) { return ParticleSystem_Get(s) == nullptr; }},
  };
  for (const auto& c : cases) {
    for (const bool last : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (last ? " (the last made)" : " (the fixture's)"));
      const int32_t own = c.system ? sys_ : type_;
      int32_t named = -1;
      test_values::g_valueOfAction = [&named, &c, last, own] {
        for (int32_t i = 0; i < kMany; ++i) {
          named = c.system ? ParticleSystem_Create(-1, true, nullptr) : ParticleType_Create();
        }
        if (!last) named = own;
        test_values::g_valueOfNumber = named;
      };
      std::vector<RValue> args = {StructWithValueOf(test_values::ActingValueOf)};
      for (double v : c.rest) args.push_back(Num(v));
      EXPECT_EQ(Raised(c.name, std::move(args)), "");
      test_values::g_valueOfAction = nullptr;
      ASSERT_GE(named, 0);
      EXPECT_TRUE(c.done(named));
    }
  }
}

// A sprite argument of part_type_sprite whose valueOf adds the sprite it
// then names: the type takes it, with no reference error (the sprite count
// was taken before the read, and refused the new sprite).
TEST_F(ParticleHostileTest, ASpriteWhoseValueOfAddsItIsTaken) {
  const int32_t added = Sprite_GetCount();
  test_values::g_valueOfNumber = added;
  test_values::g_valueOfAction = [added] { TestSprite_At(added, 4, 4); };
  EXPECT_EQ(Raised("part_type_sprite",
                   {Type(), StructWithValueOf(test_values::ActingValueOf), Bool(false), Bool(false), Bool(false)}),
            "");
  test_values::g_valueOfAction = nullptr;
  EXPECT_EQ(ParticleType_Get(type_)->sprite, added);
  TestSprites_Reset();
}

// An emitter argument whose valueOf adds many emitters to the system and
// names the last one made: the call sets that one, with no invalid reference
// raised (the system's emitter count was taken before the read). One whose
// valueOf destroys the system names no emitter.
TEST_F(ParticleHostileTest, AnEmitterWhoseValueOfAddsEmittersNamesWhatItMade) {
  constexpr int32_t kMany = 100;
  const struct {
    const char* name;
    std::vector<double> rest;
    bool (*done)(const CParticleEmitter& e);
  } cases[] = {
      {"part_emitter_enable", {0}, [](const CParticleEmitter& e) { return !e.enabled; }},
      {"part_emitter_relative", {1}, [](const CParticleEmitter& e) { return e.relative; }},
      {"part_emitter_region", {3, 4, 5, 6, 0, 0}, [](const CParticleEmitter& e) { return e.xmin == 3; }},
      {"part_emitter_delay", {4, 4, 1}, [](const CParticleEmitter& e) { return e.delay_min == 4; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t named = -1;
    test_values::g_valueOfAction = [this, &named] {
      for (int32_t i = 0; i < kMany; ++i) named = ParticleSystem_CreateEmitter(sys_);
      test_values::g_valueOfNumber = named;
    };
    std::vector<RValue> args = {System(), StructWithValueOf(test_values::ActingValueOf)};
    for (double v : c.rest) args.push_back(Num(v));
    EXPECT_EQ(Raised(c.name, std::move(args)), "");
    test_values::g_valueOfAction = nullptr;
    ASSERT_GT(named, emitter_);
    EXPECT_TRUE(c.done(*ParticleSystem_GetEmitter(sys_, named)));
  }
  test_values::g_valueOfAction = [this] { ParticleSystem_Destroy(sys_); };
  test_values::g_valueOfNumber = emitter_;
  EXPECT_EQ(Raised("part_emitter_enable", {System(), StructWithValueOf(test_values::ActingValueOf), Num(0)}),
            "part_emitter_enable argument 2 invalid reference to (particle emitter) - requested 0 max is 0");
  test_values::g_valueOfAction = nullptr;
}

}  // namespace
}  // namespace particle_test
