// Layer effect objects and the effects manager: parameters as members of
// the inner object (defaults, arrays, sprite samplers, names that are not
// parameters, the copy that fx_get_parameters hands out), FX ids and their
// wrap, the filter host's timing and room end, stepping the running room's
// effects (once per FX object, visible and enabled layers only, the pending
// enable flag), name-derived layer effects, and the temporary-surface pool.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/timing.h"
#include "gfx/recording_fixture.h"
#include "gfx/surfaces.h"
#include "layer/effect_objects.h"
#include "layer/effects_manager.h"
#include "world/layer_ops.h"
#include "world/layer_scripts.h"
#include "world/room_layers_load.h"
#include "pal/clock.h"
#include "value/gc_fixture.h"
#include "value/method.h"
#include "value/object_prototype.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "world/room.h"
#include "world/world_load_fixture.h"

namespace {

// Runs effect objects inside a loaded minimal game, with a clock that the tests move by hand. The
// room is a member of the fixture and becomes Run_Room only in the tests that need the manager to
// work on it.
class EffectObjectsTest : public world_test::WorldLoadTest {
 protected:
  void SetUp() override {
    WorldLoadTest::SetUp();
    // The previous clock is kept because this one is a member of the fixture: the global clock
    // must be put back before the fixture is destroyed, or it would point at a dead object.
    previous_clock_ = pal::InstallClock(&clock_);
    EffectDescriptions_Reset();
    ASSERT_TRUE(Load(gamekit::MinimalGameDesc("exit.i\n")));
  }
  void TearDown() override {
    RValue none;
    RValue_SetUndefined(&none);
    // Every layer's effect is replaced with undefined while the layers still exist, so this loop
    // has to come before Layer_FreeRoomLayers.
    for (CLayer* l = Room_Layers(&room_)->layers.first; l != nullptr; l = l->m_next) Layer_SetEffect(l, &none);
    Layer_FreeRoomLayers(&room_);
    // Run_Room would otherwise still point at this fixture's room after the test has ended.
    if (Run_Room == &room_) Run_Room = nullptr;
    g_EffectsManager.Reset();
    EffectDescriptions_Reset();
    pal::InstallClock(previous_clock_);
    WorldLoadTest::TearDown();
  }

  // A description read from JSON, stored under its name.
  static EffectDescription* Describe(const char* name, const std::string& json) {
    // Ownership moves into the description registry, so the returned pointer is borrowed and must
    // not be used after EffectDescriptions_Reset.
    auto d = std::make_unique<EffectDescription>();
    d->ReadJson(json.c_str());
    return EffectDescriptions_Insert(name, std::move(d));
  }
  // An FX object around a plain struct, as a constructor script makes.
  static FXObject* EffectOver(const EffectDescription* description) {
    // The local value holds the new struct until the FXObject has taken it. Only then is the local
    // freed, and the tests go on reaching the struct through fx->inner.
    RValue made;
    RValue_SetUndefined(&made);
    JS_NewObject(&made)->m_flags |= OBJFLAG_EXTENSIBLE;
    auto* fx = new FXObject(made.pObj, description);
    RValue_Free(&made);
    // The description's defaults reach the inner struct here. Without this call the tests would
    // have no default members to read.
    fx->ResetParameters();
    fx->SetSingleLayer(false);
    return fx;
  }
  static RValue Value(FXObject* fx) {
    RValue v;
    RValue_SetObject(&v, fx);
    return v;
  }
  // With a null fx the layer gets no effect and is not entered in the room's effect list, which
  // the name-derived test relies on.
  CLayer* EffectLayer(const char* name, FXObject* fx, int32_t depth) {
    CLayer* layer = Layer_Create(&room_, depth, name);
    if (fx != nullptr) {
      RValue v = Value(fx);
      Layer_SetEffect(layer, &v);
      // The list holds layer ids, not effects, so one FX object on two layers is listed twice. The
      // once-per-frame test needs exactly that.
      room_.AddEffectLayer(layer->m_id);
    }
    return layer;
  }

  value_test::TickingClock clock_;
  pal::Clock* previous_clock_ = nullptr;
  CRoom room_;
};

// One parameter for each way a default is turned into a value: an array, a single float, an int, a
// bool, a sampler given by name, and a float with no default at all.
constexpr const char* kRainJson = R"({"name":"_effect_rain","type":"effect","parameters":[
    {"name":"tint","type":"float","elements":4,"defaults":[1,0.5,0,1]},
    {"name":"speed","type":"float","elements":1,"default":2.5},
    {"name":"count","type":"int","elements":1,"default":7},
    {"name":"wet","type":"bool","elements":1,"default":true},
    {"name":"noise","type":"sampler","elements":1,"default":"spr_nowhere"},
    {"name":"unset","type":"float","elements":1}]})";

TEST_F(EffectObjectsTest, DefaultsBecomeMembersOfTheInnerObject) {
  FXObject* fx = EffectOver(Describe("_effect_rain", kRainJson));
  ASSERT_NE(fx->inner, nullptr);
  const RValue* tint = fx->GetParameter("tint");
  ASSERT_NE(tint, nullptr);
  ASSERT_EQ(RValue_GetKind(tint), VALUE_ARRAY);
  ASSERT_EQ(Array_Length(tint->pRefArray), 4);
  EXPECT_EQ(Array_ElementAt(tint->pRefArray, 1)->val, 0.5);
  struct Case {
    const char* name;
    uint32_t kind;
    double value;
  };
  // A bool default is stored as an int32, so true reads back as 1. The sampler's sprite name is
  // not found and gives the index -1 instead of a missing member.
  for (const Case& c : {Case{"speed", VALUE_REAL, 2.5}, Case{"count", VALUE_INT32, 7}, Case{"wet", VALUE_INT32, 1},
                        Case{"noise", VALUE_INT32, -1}}) {
    SCOPED_TRACE(c.name);
    const RValue* v = fx->GetParameter(c.name);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(RValue_GetKind(v), c.kind);
    EXPECT_EQ(c.kind == VALUE_REAL ? v->val : static_cast<double>(v->v32), c.value);
  }
  // A declared parameter without a default still has a slot, holding VALUE_UNSET. Only a name the
  // description does not declare gives a null pointer.
  EXPECT_EQ(RValue_GetKind(fx->GetParameter("unset")), VALUE_UNSET) << "no defaults: untouched, made empty";
  EXPECT_EQ(fx->GetParameter("nothing"), nullptr);
  EXPECT_FALSE(fx->GetSingleLayer());
  fx->SetSingleLayer(true);
  EXPECT_TRUE(fx->GetSingleLayer());
}

TEST_F(EffectObjectsTest, OnlyParametersCanBeSetAndTheHandedOutCopyIsApart) {
  FXObject* fx = EffectOver(Describe("_effect_rain", kRainJson));
  RValue nine;
  RValue_SetReal(&nine, 9.0);
  EXPECT_TRUE(fx->SetParameter("speed", &nine));
  EXPECT_EQ(fx->GetParameter("speed")->val, 9.0);
  EXPECT_FALSE(fx->SetParameter("extra", &nine));
  EXPECT_FALSE(fx->inner->HasMember("extra")) << "no member added through a name that is not a parameter";

  RValue copy;
  RValue_SetUndefined(&copy);
  ASSERT_TRUE(fx->GetParameterObject(&copy));
  ASSERT_EQ(RValue_GetKind(&copy), VALUE_OBJECT);
  EXPECT_STREQ(copy.pObj->m_className, "EffectParameterObject");
  RValue* tint_copy = copy.pObj->GetMemberSlot("tint");
  ASSERT_NE(tint_copy, nullptr);
  RValue zero;
  RValue_SetReal(&zero, 0.0);
  // Writes 0 into element 0 of the copy's tint. If the copy shared its array with the effect, the
  // effect's own element would read 0 here instead of its default 1.
  Array_SetElement(tint_copy, &zero, nullptr, 0);
  EXPECT_EQ(Array_ElementAt(fx->GetParameter("tint")->pRefArray, 0)->val, 1.0) << "the effect keeps its array";
  // Setting from a struct takes only the parameters it holds.
  RValue one;
  RValue_SetReal(&one, 1.0);
  // These two writes go straight into the copied struct, past the parameter check, so
  // SetParameters has to filter: speed goes from 9 to 1, and extra must not reach the inner
  // object.
  copy.pObj->SetMemberValue("speed", &one, 0);
  copy.pObj->SetMemberValue("extra", &one, 0);
  fx->SetParameters(copy.pObj);
  EXPECT_EQ(fx->GetParameter("speed")->val, 1.0);
  EXPECT_FALSE(fx->inner->HasMember("extra"));
  RValue_Free(&copy);

  RValue names;
  RValue_SetUndefined(&names);
  ASSERT_TRUE(fx->GetParameterNames(&names));
  ASSERT_EQ(Array_Length(names.pRefArray), 6);
  // Names come in the order of the description: tint, speed, count, wet, noise, unset. Index 4 is
  // therefore noise.
  EXPECT_STREQ(RValue_GetStringOrEmpty(Array_ElementAt(names.pRefArray, 4)), "noise");
  RValue_Free(&names);

  FXObject* bare = EffectOver(Describe("_effect_bare", R"({"name":"_effect_bare","type":"effect"})"));
  EXPECT_FALSE(bare->GetParameterNames(&names)) << "no parameters: nothing made";
  EXPECT_FALSE(bare->GetParameterObject(&names));
}

TEST_F(EffectObjectsTest, IdsFollowOneAnotherAndWrapToZero) {
  const EffectDescription* d = Describe("_effect_bare", R"({"name":"_effect_bare","type":"effect"})");
  FXObject_SetLastId(41);
  EXPECT_EQ(EffectOver(d)->id, 42);
  EXPECT_EQ(EffectOver(d)->id, 43);
  // The last id is now the largest int32. Adding one would overflow, so the next object gets 0 and
  // the one after it 1.
  FXObject_SetLastId(0x7FFFFFFF);
  EXPECT_EQ(EffectOver(d)->id, 0);
  EXPECT_EQ(EffectOver(d)->id, 1);
}

TEST_F(EffectObjectsTest, MethodsRunOnlyWhenTheMemberIsAMethod) {
  FXObject* fx = EffectOver(Describe("_effect_bare", R"({"name":"_effect_bare","type":"effect"})"));
  // Statics, because a lambda stored as a plain function pointer cannot capture locals. They keep
  // their values between runs in one process, hence the reset below.
  static int calls;
  static CScriptObject* self;
  calls = 0;
  self = nullptr;
  RValue method;
  RValue_SetUndefined(&method);
  CMethod* m = RValue_NewMethod(&method);
  m->m_builtin = [](RValue*, CScriptObject* s, CScriptObject*, int32_t, RValue*) {
    ++calls;
    self = s;
  };
  fx->inner->SetMemberObject("step", m, 0);
  RValue_Free(&method);
  // A method member runs, with the struct as self.
  Struct_CallMethodByName(fx->inner, "step", 0, nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(self, fx->inner);
  // A member that is not a method, and a member that is absent: nothing runs,
  // nothing is reported, the member keeps its value.
  fx->inner->SetMemberReal("cleanup", 3.0);
  Struct_CallMethodByName(fx->inner, "cleanup", 0, nullptr);
  Struct_CallMethodByName(fx->inner, "room_end", 0, nullptr);
  EXPECT_EQ(calls, 1);
  const RValue* cleanup = fx->inner->GetMemberSlot("cleanup");
  ASSERT_NE(cleanup, nullptr);
  EXPECT_EQ(RValue_GetKind(*cleanup), VALUE_REAL);
  EXPECT_EQ(cleanup->val, 3.0);
}

TEST_F(EffectObjectsTest, AFilterHostTimesItsStepsAndForgetsItsSurface) {
  // The host takes the place of the plain struct as the inner object, so its built-in step,
  // room_end and cleanup are reached by name, just like a script's methods.
  auto* host = new FilterHost(nullptr, nullptr);
  FXObject* fx = new FXObject(host, nullptr);
  ASSERT_EQ(host->m_objectKind, kObjectKindFilterHost);
  ASSERT_EQ(fx->m_objectKind, kObjectKindFX);
  EXPECT_STREQ(host->m_className, "FilterHost");
  clock_.SetTick(0);
  Struct_CallMethodByName(host, "step", 0, nullptr);
  // The first step only records the start time and leaves the elapsed time at 0. Later steps keep
  // that start and measure from it, so advancing by 16000 gives 16000.
  const int64_t start = host->startTime;
  EXPECT_GE(start, 0);
  EXPECT_EQ(host->elapsedTime, 0);
  clock_.Advance(16000);
  Struct_CallMethodByName(host, "step", 0, nullptr);
  EXPECT_EQ(host->startTime, start);
  EXPECT_EQ(host->elapsedTime, 16000);
  host->temporarySurface = 12345;  // not a live surface: room end only forgets it
  Struct_CallMethodByName(host, "room_end", 0, nullptr);
  EXPECT_EQ(host->temporarySurface, -1);
  // Set again because room_end has already left -1 here; otherwise the check after cleanup would
  // pass even if cleanup did nothing.
  host->temporarySurface = 7;
  Struct_CallMethodByName(host, "cleanup", 0, nullptr);
  EXPECT_EQ(host->temporarySurface, -1);
}

TEST_F(EffectObjectsTest, UpdateStepsEachVisibleEnabledEffectOncePerFrame) {
  Run_Room = &room_;
  auto* host = new FilterHost(nullptr, nullptr);
  FXObject* shared = new FXObject(host, nullptr);
  CLayer* a = EffectLayer("a", shared, 10);
  CLayer* b = EffectLayer("b", shared, 20);
  auto* hidden_host = new FilterHost(nullptr, nullptr);
  CLayer* hidden = EffectLayer("hidden", new FXObject(hidden_host, nullptr), 30);
  // This layer stays in the effect list with its effect enabled, so visibility alone keeps it from
  // being stepped.
  hidden->m_visible = 0;
  (void)a;
  (void)b;

  clock_.SetTick(0);
  g_EffectsManager.Update();
  // The step is stamped with the frame number before the counter moves on: 0 for the first update,
  // 1 for the second, after which the counter reads 2.
  EXPECT_EQ(shared->lastStepFrame, 0);
  EXPECT_GE(host->startTime, 0);
  EXPECT_EQ(hidden_host->startTime, -1) << "an invisible layer's effect is not stepped";
  clock_.Advance(1000);
  g_EffectsManager.Update();
  EXPECT_EQ(shared->lastStepFrame, 1);
  EXPECT_EQ(host->elapsedTime, 1000) << "stepped once although two layers hold it";
  EXPECT_EQ(g_EffectsManager.FrameCounter(), 2);

  // Disabling takes effect at the next update, not before.
  b->m_effectEnabledPending = 0;
  // Both layers must be disabled, since either one left enabled would still step the shared
  // effect.
  a->m_effectEnabledPending = 0;
  EXPECT_EQ(a->m_effectEnabled, 1);
  clock_.Advance(1000);
  g_EffectsManager.Update();
  EXPECT_EQ(a->m_effectEnabled, 0);
  // The clock now stands at 2000, so a step would have raised the elapsed time from 1000 to 2000.
  EXPECT_EQ(host->elapsedTime, 1000) << "no step while disabled";
}

TEST_F(EffectObjectsTest, NameDerivedEffectsNeedTheirShaderOrConstructor) {
  Run_Room = &room_;
  CLayer* filter = EffectLayer("filter_glow", nullptr, 10);
  CLayer* effect = EffectLayer("effect_snow", nullptr, 20);
  // The effect is looked up by the layer's name with an underscore in front: filter_glow leads to
  // _filter_glow and effect_snow to _effect_snow. Neither can be built in this game, so both
  // layers stay undefined and unlisted.
  g_EffectsManager.CreateLayerEffect(&room_, filter);
  g_EffectsManager.CreateLayerEffect(&room_, effect);
  EXPECT_EQ(RValue_GetKind(&filter->m_effect), VALUE_UNDEFINED) << "no shader _filter_glow_shader";
  EXPECT_EQ(RValue_GetKind(&effect->m_effect), VALUE_UNDEFINED) << "no script _effect_snow";
  EXPECT_TRUE(room_.m_effectLayers.empty());
  // The description stays registered even though no effect could be made from it.
  const EffectDescription* d = EffectDescriptions_Find("_filter_glow");
  ASSERT_NE(d, nullptr) << "the description was made by the name";
  EXPECT_EQ(d->type, kEffectTypeFilter);
  EXPECT_EQ(g_EffectsManager.CreateFX(nullptr), nullptr);
}

// The pool needs live surfaces: the renderer on a recording device.
class TempSurfacePoolTest : public gfx_test::RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    Start();
    // Starts the frame counter at 0 with an empty pool, which the frame numbers and pool sizes
    // below depend on.
    g_EffectsManager.Reset();
    Run_Room = &room_;  // updates run only while a room runs
  }
  void TearDown() override {
    // The manager shuts down before the base TearDown, while the renderer that owns the surfaces
    // is still up.
    g_EffectsManager.Shutdown();
    g_EffectsManager.Reset();
    Run_Room = nullptr;
    RecordingTest::TearDown();
  }
  CRoom room_;
};

TEST_F(TempSurfacePoolTest, ASurfaceIsReusedAndFreedTwoUpdatesAfterItsRelease) {
  EffectsManager& m = g_EffectsManager;
  const int32_t first = m.AcquireTempSurface(64, 32);
  ASSERT_GE(first, 0);
  EXPECT_NE(m.AcquireTempSurface(64, 32), first) << "in use: a second one";
  m.ReleaseTempSurface(first);
  EXPECT_EQ(m.AcquireTempSurface(64, 32), first) << "the released one is taken again";
  EXPECT_NE(m.AcquireTempSurface(32, 32), first) << "another size";
  m.ReleaseTempSurface(first);
  // Three entries: first, the second 64 by 32 surface and the 32 by 32 one. Taking first again
  // added none. The other two are never released.
  ASSERT_EQ(m.TempSurfaces().size(), 3u);
  // Released at frame 0: kept at the updates of frames 0 and 1, freed at 2.
  m.Update();
  m.Update();
  EXPECT_TRUE(GR_Surface_Exists(first));
  m.Update();
  EXPECT_FALSE(GR_Surface_Exists(first));
  // The two that remain are still in use, so their age does not matter.
  EXPECT_EQ(m.TempSurfaces().size(), 2u);
  // A surface deleted by someone else leaves the pool at the next update.
  const int32_t other = m.TempSurfaces()[0]->surface;
  // Deletes the surface directly, without telling the pool, although its entry is still marked as
  // in use.
  GR_Surface_Delete(other);
  m.Update();
  EXPECT_EQ(m.TempSurfaces().size(), 1u);
  // Releasing one not in use changes nothing but a line.
  m.ReleaseTempSurface(first);
  EXPECT_EQ(m.TempSurfaces().size(), 1u);
}

}  // namespace
