// Systems on room layers: the depth queue, the return to depth 0, moves to
// a layer, the passage to the next room, and the legacy effects' recipes.
#include <cmath>
#include <functional>
#include <string>

#include "support/struct_values.h"
#include "core/timing.h"
#include "particle/particle_fixture.h"
#include "value/exception.h"
#include "world/layer_ops.h"
#include "world/layer_storage.h"

namespace particle_test {
namespace {

// Places particle systems on room layers, by direct calls and through the built-ins, and checks
// which layer each one ends on. A depth change waits in ParticleSystem_DepthQueue until
// UpdateActiveLists runs the hook installed by the base SetUp, so the tests read layers only after
// that pass. LayerOf searches whatever room Run_Room names, and the room-change test switches it
// to next_. The later tests share g_effectValueOfAction, which lets an argument destroy a layer or
// throw while a built-in is still reading its arguments.
class ParticleLayerTest : public ParticleTest {
 protected:
  void TearDown() override {
    // Run_Room is a global and next_ is a member of this fixture, so the pointer must leave next_
    // before its layers are freed and the object ends.
    if (Run_Room == &next_) Run_Room = &room_;
    Layer_FreeRoomLayers(&next_);
    // The frame rates are global too; left at 60 or 600 they would scale the effects of whichever
    // test runs next.
    Timing_SetTargetFPS(0);
    Run_FPS = 0;
    ParticleTest::TearDown();
  }
  // Goes from the system's element id to the layer holding it in Run_Room. Gives null when the
  // system is gone or its element is not in that room, as after RoomEnd, when the element is -1.
  const CLayer* LayerOf(int32_t system) {
    CLayer* layer = nullptr;
    const CParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr || Layer_FindElementById(Run_Room, s->element, &layer) == nullptr) return nullptr;
    return layer;
  }
  CRoom next_;
};

// The second SetDepth replaces the first without a second queue entry: 3, then 10.7, ends at 10.
// Fractions are cut toward zero, so -10.7 gives -10 where rounding down would give -11.
TEST_F(ParticleLayerTest, DepthChangesAreQueuedOnceAndAppliedAfterThePass) {
  const int32_t sys = ParticleSystem_CreateOnLayer(-1, true);
  ParticleSystem_SetDepth(sys, 3);
  ParticleSystem_SetDepth(sys, 10.7f);
  EXPECT_EQ(ParticleSystem_DepthQueue.size(), 1u);
  EXPECT_EQ(LayerOf(sys)->m_depth, 0) << "nothing moves inside the pass";
  UpdateActiveLists();
  EXPECT_TRUE(ParticleSystem_DepthQueue.empty());
  ASSERT_NE(LayerOf(sys), nullptr);
  EXPECT_EQ(LayerOf(sys)->m_depth, 10);
  EXPECT_TRUE(LayerOf(sys)->m_dynamic);
  ParticleSystem_SetDepth(sys, -10.7f);
  UpdateActiveLists();
  EXPECT_EQ(LayerOf(sys)->m_depth, -10);
  EXPECT_EQ(Depths(), "-10d") << "the emptied dynamic layers went";
}

// Sparks starts away from depth 0 and Ground already on it, so clearing must move the first system
// and leave the second on its static layer with the same element.
TEST_F(ParticleLayerTest, ClearingReturnsToDepthZeroAndSetLayerKeepsAnUnknownLayersElement) {
  Named(7, 200, "Sparks");
  Named(8, 0, "Ground");
  const int32_t named = ParticleSystem_CreateOnLayer(7, true);
  const int32_t grounded = ParticleSystem_CreateOnLayer(8, true);
  const int32_t kept = ParticleSystem_Get(grounded)->element;
  ParticleSystem_Clear(named, true);
  ParticleSystem_Clear(grounded, true);
  EXPECT_EQ(LayerOf(named)->m_depth, 0);
  EXPECT_TRUE(LayerOf(named)->m_dynamic);
  EXPECT_EQ(ParticleSystem_Get(grounded)->element, kept) << "already at depth 0";

  // Moving to a layer also takes over its depth, here 200, replacing the 0 left by the clear.
  ParticleSystem_SetLayer(named, 7);
  EXPECT_EQ(LayerOf(named)->m_id, 7);
  EXPECT_EQ(ParticleSystem_Get(named)->depth, 200);
  // Taken after the move to layer 7. An unchanged id after asking for 99, which no layer here has,
  // shows that the old element was not removed before the lookup failed.
  const int32_t element = ParticleSystem_Get(named)->element;
  ParticleSystem_SetLayer(named, 99);
  EXPECT_EQ(ParticleSystem_Get(named)->element, element) << "still drawn where it was";
  EXPECT_EQ(ParticleSystem_GetLayer(named), 7);
}

// The boolean given at creation decides who survives RoomEnd: true keeps the system but drops its
// element, false ends it. A kept system is placed again by layer name if it had a named layer, or
// by depth on a dynamic one.
TEST_F(ParticleLayerTest, PersistentSystemsFindTheirLayerInTheNextRoom) {
  CLayer* stat = Named(7, 200, "Sparks");
  const int32_t on_named = ParticleSystem_CreateOnLayer(7, true);
  const int32_t on_dynamic = ParticleSystem_CreateOnLayer(-1, true);
  ParticleSystem_SetDepth(on_dynamic, 40);
  // Applies the queued depth now, so that the system really sits on a dynamic layer at 40 when the
  // room ends.
  UpdateActiveLists();
  const int32_t dies = ParticleSystem_CreateOnLayer(-1, false);
  // A room's own element on a static layer: its system ends, the element stays.
  CLayerParticleSystemElement* own = Layer_NewParticleSystemElement();
  Layer_AddNewElement(&room_, stat, own, true);
  const int32_t room_system = ParticleSystem_Create(-1, false, own);

  ParticleSystem_RoomEnd();
  EXPECT_FALSE(ParticleSystem_Exists(dies));
  EXPECT_FALSE(ParticleSystem_Exists(room_system));
  EXPECT_EQ(own->m_systemId, -1) << "left in place, unbound";
  // The layer held two elements, that of on_named and the room's own; the single p left is the
  // room's.
  EXPECT_EQ(Order(stat), "p");
  EXPECT_EQ(ParticleSystem_Get(on_named)->element, -1);

  // Id, depth and letter case all differ from the old layer (7, 200, Sparks), so only the name can
  // make the match.
  layer_support::MakeLayer(&next_, 30, 5, false)->m_name = Layer_CopyText("SPARKS");
  // Must come before RoomStart, because the systems are looked for in the room Run_Room names.
  Run_Room = &next_;
  ParticleSystem_RoomStart();
  ASSERT_NE(LayerOf(on_named), nullptr);
  EXPECT_EQ(LayerOf(on_named)->m_id, 30) << "matched ignoring case";
  EXPECT_EQ(LayerOf(on_dynamic)->m_depth, 40);
  EXPECT_TRUE(LayerOf(on_dynamic)->m_dynamic);

  // A room without the layer makes one of that name at the system's depth.
  ParticleSystem_RoomEnd();
  // Freed only after RoomEnd has taken the persistent systems' elements off these layers.
  Layer_FreeRoomLayers(&next_);
  // Written straight to the field while the system has no element. The new layer gets 123, the
  // fraction cut, and the name SPARKS as spelled in the last room, not the first room's Sparks.
  ParticleSystem_Get(on_named)->depth = 123.9f;
  ParticleSystem_RoomStart();
  ASSERT_NE(LayerOf(on_named), nullptr);
  EXPECT_STREQ(LayerOf(on_named)->m_name, "SPARKS");
  EXPECT_EQ(LayerOf(on_named)->m_depth, 123);
}

TEST_F(ParticleLayerTest, EffectsOnLayersAndDepthsGetOneSystemEach) {
  Named(5, 70, "Static");
  Call("effect_create_depth", {Num(70), Num(ef_ring), Num(1), Num(2), Num(0), Num(0xFF)});
  const CLayer* made = Layer_FindAtDepth(&room_, 70, true);
  ASSERT_NE(made, nullptr) << "a new dynamic layer beside the static one";
  // The layer remembers its effect system, so the second call at depth 70 adds to it: one ring per
  // call, two particles in one system.
  const int32_t sys = made->m_effectSystem;
  EXPECT_TRUE(ParticleSystem_Exists(sys));
  Call("effect_create_depth", {Num(70), Num(ef_ring), Num(1), Num(2), Num(0), Num(0xFF)});
  EXPECT_EQ(made->m_effectSystem, sys);
  EXPECT_EQ(ParticleSystem_CountParticles(sys), 2);
  EXPECT_TRUE(convert_test::Contains(Raised("effect_create_layer", {Num(999), Num(0), Num(0), Num(0), Num(0), Num(0)}),
                                     "layer ID (999) does not exist"));

  // Without a room the new layer belongs to nobody and nothing is made.
  Run_Room = nullptr;
  const std::string lines = Raised("effect_create_depth", {Num(5), Num(ef_ring), Num(1), Num(2), Num(0), Num(0)});
  EXPECT_TRUE(convert_test::Contains(lines, "particle system does not exist")) << lines;
  // Needed here because TearDown restores the room only when Run_Room points to next_, not when it
  // is null.
  Run_Room = &room_;
}

// What the struct's valueOf does before it gives its number.
std::function<void()> g_effectValueOfAction;

// The number is 2 whatever the action does: a y coordinate for the effects, an asset index for
// part_system_create_layer. The action outlives the test and may capture its fixture, so each test
// empties it before ending.
void EffectActingValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_effectValueOfAction) g_effectValueOfAction();
  RValue_SetReal(result, 2);
}

// The effect's numbers are read before its layer is looked up: a valueOf
// that destroys the layer leaves none to put the effect on (or, by depth, a
// new one), one that throws stops the call.
TEST_F(ParticleLayerTest, EffectNumbersWhoseValueOfDestroysTheLayerAreReadBeforeIt) {
  Named(5, 70, "Static");
  g_effectValueOfAction = [this] { Layer_Destroy(&room_, 5); };
  std::string lines = Raised("effect_create_layer", {Num(5), Num(ef_ring), Num(1), StructWithValueOf(EffectActingValueOf),
                                                     Num(0), Num(0xFF)});
  EXPECT_TRUE(convert_test::Contains(lines, "layer ID (5) does not exist")) << lines;
  EXPECT_EQ(Layer_FindById(&room_, 5), nullptr);

  Call("effect_create_depth", {Num(80), Num(ef_ring), Num(1), Num(2), Num(0), Num(0xFF)});
  const CLayer* first = Layer_FindAtDepth(&room_, 80, true);
  ASSERT_NE(first, nullptr);
  // Copied out because the action frees this layer during the next call, after which the pointer
  // first must not be used.
  const int32_t first_id = first->m_id;
  g_effectValueOfAction = [this, first_id] { Layer_Destroy(&room_, first_id); };
  Call("effect_create_depth", {Num(80), Num(ef_ring), Num(1), StructWithValueOf(EffectActingValueOf), Num(0), Num(0xFF)});
  EXPECT_EQ(Layer_FindById(&room_, first_id), nullptr);
  const CLayer* again = Layer_FindAtDepth(&room_, 80, true);
  ASSERT_NE(again, nullptr);
  // One particle, not two: the effect went to a fresh system on the new layer, not to the one from
  // the first call.
  EXPECT_EQ(ParticleSystem_CountParticles(again->m_effectSystem), 1);

  Named(6, 90, "Other");
  // Setting this flag is how a throw caught by an outer handler looks to the built-in; valueOf
  // still returns its 2, which must not be used.
  g_effectValueOfAction = [] { vm::g_exception_state.handler_found = true; };
  lines = Raised("effect_create_layer", {Num(6), Num(ef_ring), Num(1), StructWithValueOf(EffectActingValueOf), Num(0),
                                         Num(0xFF)});
  g_effectValueOfAction = nullptr;
  // The flag stays set until reset and would stop later calls as well.
  Exception_ResetState();
  EXPECT_TRUE(lines.empty()) << lines;
  ASSERT_NE(Layer_FindById(&room_, 6), nullptr);
  // The layer survives, yet no effect system was made for it before the arguments had been read.
  EXPECT_FALSE(ParticleSystem_Exists(Layer_FindById(&room_, 6)->m_effectSystem));
}

// part_system_create_layer keeps its layer by id while the asset argument is
// read: a valueOf that destroys the layer leaves the system made on none
// (the call read the freed layer's id), one that throws makes none.
TEST_F(ParticleLayerTest, AnAssetWhoseValueOfDestroysTheLayerMakesNoSystemOnIt) {
  for (int i = 0; i < 3; ++i) ParticleSystemAsset_Add(CParticleSystemAsset{});  // the valueOf gives asset 2
  Named(7, 60, "Doomed");
  g_effectValueOfAction = [this] { Layer_Destroy(&room_, 7); };
  // The reference points into results_, which grows with each call, so it is read before the next
  // built-in runs.
  const RValue& made = Call("part_system_create_layer", {Num(7), Bool(true), StructWithValueOf(EffectActingValueOf)});
  EXPECT_EQ(Layer_FindById(&room_, 7), nullptr);
  EXPECT_EQ(RValue_RefIndex(&made), -1);
  EXPECT_EQ(ParticleSystem_Statistics(nullptr, nullptr), 0);

  Named(8, 80, "Kept");
  g_effectValueOfAction = [] { vm::g_exception_state.handler_found = true; };
  const std::string lines =
      Raised("part_system_create_layer", {Num(8), Bool(true), StructWithValueOf(EffectActingValueOf)});
  g_effectValueOfAction = nullptr;
  Exception_ResetState();
  EXPECT_TRUE(lines.empty()) << lines;
  EXPECT_EQ(ParticleSystem_Statistics(nullptr, nullptr), 0);
}

// Above 30 frames per second the factor is 30 divided by the rate, so 60 gives 0.5. The rates are
// set back to 60 after the check at 25 and 40, since the counts and lives below hold for that
// factor.
TEST_F(ParticleLayerTest, TheTwelveRecipesAtSixtyFramesPerSecond) {
  Timing_SetTargetFPS(60);
  Run_FPS = 60;
  room_.m_width = 500;
  room_.m_height = 400;
  EXPECT_FLOAT_EQ(LegacyEffects_FrameFactor(), 0.5f);
  Run_FPS = 25;
  Timing_SetTargetFPS(40);
  EXPECT_FLOAT_EQ(LegacyEffects_FrameFactor(), 1.0f) << "only above 30 frames per second on both";
  Timing_SetTargetFPS(60);
  Run_FPS = 60;

  // Rows are effect kinds 0 to 11, columns sizes 0 to 2.
  const int32_t counts[12][3] = {{21, 21, 21}, {1, 1, 1},    {1, 1, 1}, {75, 150, 250}, {6, 11, 16}, {6, 11, 16},
                                 {1, 1, 1},    {1, 1, 1},    {1, 1, 1}, {1, 1, 1},      {2, 5, 9},   {1, 3, 7}};
  for (int32_t kind = 0; kind < 12; ++kind) {
    for (int32_t size = 0; size < 3; ++size) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " size " << size);
      Call("effect_create_above", {Num(kind), Num(100), Num(50), Num(size), Num(0x00FF00)});
      const int32_t sys = LegacyEffects_AboveSystem();
      ASSERT_TRUE(ParticleSystem_Exists(sys));
      EXPECT_EQ(ParticleSystem_CountParticles(sys), counts[kind][size]);
      const CParticleEmitter* e = ParticleSystem_GetEmitter(sys, 0);
      const CParticle& p = e->particles[0];
      const CParticleType* t = ParticleType_Get(p.type);
      if (kind == ef_explosion) {
        const float speeds[3] = {1, 2, 3.5f};
        const int32_t lives[3][2] = {{20, 30}, {24, 34}, {30, 40}};
        EXPECT_FLOAT_EQ(t->speed_min, speeds[size]);
        EXPECT_EQ(t->life_min, lives[size][0]);
        EXPECT_EQ(t->life_max, lives[size][1]);
        EXPECT_EQ(e->particles[20].colour, 0) << "the smoke is black";
      }
      if (kind == ef_star && size == 0) {
        // The range runs backwards, minimum 0.4 and maximum 0.3, so a particle's size is checked
        // between 0.3 and 0.4.
        EXPECT_FLOAT_EQ(t->size_xmin, 0.4f);
        EXPECT_FLOAT_EQ(t->size_xmax, 0.3f);
        EXPECT_GE(p.xsize, 0.3f);
        EXPECT_LE(p.xsize, 0.4f);
      }
      if (kind == ef_rain) {
        // Rain starts above the room's top edge and may start up to 100 past its width of 500.
        for (int32_t i = 0; i < e->count; ++i) {
          EXPECT_GE(e->particles[i].y, -30);
          EXPECT_LE(e->particles[i].y, -10);
          EXPECT_LE(e->particles[i].x, 600);
        }
        // 400 x 0.2 / 0.5 = 160.
        EXPECT_EQ(t->life_min, 160) << "room height x 0.2 / f";
      }
      if (kind != ef_explosion || size == 0) {
        EXPECT_EQ(p.colour, 0x00FF00);
      }
      // The same system serves all the rounds, so it is emptied each time; otherwise counts would
      // add up and particle 0 would belong to an earlier effect. The references e and p are not
      // used after this.
      Call("effect_clear", {});
      EXPECT_EQ(ParticleSystem_CountParticles(sys), 0);
    }
  }
  // Size 5 and -3 make the medium variant.
  Call("effect_create_below", {Num(ef_firework), Num(0), Num(0), Num(5), Num(0)});
  EXPECT_EQ(ParticleSystem_CountParticles(LegacyEffects_BelowSystem()), 150);
  EXPECT_EQ(ParticleSystem_Get(LegacyEffects_BelowSystem())->depth, 50);
  // The layer shows the system's depth only once queued changes have been applied.
  UpdateActiveLists();
  EXPECT_EQ(LayerOf(LegacyEffects_AboveSystem())->m_depth, -15000);
}

// Rain and snow live for a share of the room's height: in a room too tall
// for a life of whole frames in 32 bits they live for the longest one (the
// life was converted past the integer range).
TEST_F(ParticleLayerTest, WeatherInAVeryTallRoomLivesTheLongestLife) {
  Timing_SetTargetFPS(600);
  Run_FPS = 600;
  room_.m_width = 500;
  // The height itself fits in 32 bits, but the rain's life does not: 2000000000 x 0.2 / 0.05 is
  // 8000000000 frames, against a largest value of 2147483647.
  room_.m_height = 2000000000;
  ASSERT_FLOAT_EQ(LegacyEffects_FrameFactor(), 0.05f);
  for (const int32_t kind : {ef_rain, ef_snow}) {
    SCOPED_TRACE(kind);
    Call("effect_create_above", {Num(kind), Num(0), Num(0), Num(1), Num(0xFFFFFF)});
    const CParticleEmitter* e = ParticleSystem_GetEmitter(LegacyEffects_AboveSystem(), 0);
    ASSERT_NE(e, nullptr);
    ASSERT_GT(e->count, 0);
    const CParticleType* t = ParticleType_Get(e->particles[0].type);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->life_min, INT32_MAX);
    EXPECT_EQ(t->life_max, INT32_MAX);
    // Leaves the emitter empty, so that particle 0 in the snow round is a snow particle.
    Call("effect_clear", {});
  }
  Timing_SetTargetFPS(60);
  Run_FPS = 60;
}

}  // namespace
}  // namespace particle_test
