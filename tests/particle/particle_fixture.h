// The particle tests: a room built in code (the layer tests' fixture), the
// particle tables emptied before and after each test, the built-in rows
// registered so handlers run under their own names, and the runtime errors
// and console lines a call produced.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/console.h"
#include "core/random.h"
#include "layer/layer_fixture.h"
#include "particle/legacy_effects.h"
#include "particle/particle_assets.h"
#include "particle/particle_handles.h"
#include "particle/particle_shapes.h"
#include "particle/particle_system.h"
#include "particle/particle_types.h"
#include "services/run_state.h"
#include "support/layer_support.h"
#include "support/value_makers.h"
#include "value/builtin_registrars.h"
#include "value/builtin_table.h"
#include "value/convert_test_support.h"
#include "value/value_fixture.h"
#include "value/error.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "world/pending_instance_work.h"

namespace particle_test {

inline RValue Num(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}
inline RValue Ref(uint32_t tag, int32_t index) {
  RValue v;
  RValue_SetRef(&v, tag, index);
  return v;
}
inline RValue Text(const char* text) {
  RValue v;
  RValue_SetUndefined(&v);
  RValue_SetString(&v, text);
  return v;
}
inline RValue Bool(bool b) {
  RValue v;
  RValue_SetBool(&v, b);
  return v;
}

class ParticleTest : public layer_test::LayerRoomTest {
 protected:
  void SetUp() override {
    LayerRoomTest::SetUp();
    value_test::ResetValueSubsystem();
    value_test::TestNames().ids.clear();
    Value_SetNameResolvers(value_test::SlotIdFromName, value_test::FindByName);
    Layer_SetLayersInUse(true);
    Random_SetSeed(12345);
    Particles_DestroyAll();
    ParticleAssets_Reset();
    LegacyEffects_Reset();
    ParticleSystem_DepthQueue.clear();
    PendingWork_SetParticleDepthHook(ParticleSystem_ApplyDepth);
    BuiltinFunction_Clear();
    Particle_InitFunctions();
    value_test::TestNames().lines.clear();
    Console_SetOutputCallback(value_test::CollectLine);
  }
  void TearDown() override {
    for (RValue& r : results_) RValue_Free(&r);
    results_.clear();
    Particles_Shutdown();
    ParticleAssets_Reset();
    LegacyEffects_Reset();
    ParticleSystem_DepthQueue.clear();
    PendingWork_SetParticleDepthHook(nullptr);
    BuiltinFunction_Clear();
    Console_SetOutputCallback(nullptr);
    value_test::TestNames().lines.clear();
    Error_ResetState();
    value_test::ResetValueSubsystem();
    LayerRoomTest::TearDown();
  }

  // Calls the built-in of that name with exactly these arguments (released
  // afterwards); the result is kept until TearDown.
  const RValue& Call(const char* name, std::vector<RValue> args) {
    RValue result;
    RValue_SetUndefined(&result);
    const int32_t index = BuiltinFunction_Find(name);
    EXPECT_GE(index, 0) << name;
    BuiltinFunction_Call(index, &result, nullptr, nullptr, static_cast<int32_t>(args.size()),
                         args.empty() ? nullptr : args.data());
    for (RValue& a : args) RValue_Free(&a);
    results_.push_back(result);
    return results_.back();
  }
  // The call's runtime error and console lines ("" when none).
  std::string Raised(const char* name, std::vector<RValue> args) {
    return convert_test::RaisedBy([&] { Call(name, std::move(args)); });
  }
  static std::string ConsoleLines() {
    std::string out;
    for (const std::string& l : value_test::TestNames().lines) out += l;
    value_test::TestNames().lines.clear();
    return out;
  }
  CLayer* Named(int32_t id, int32_t depth, const char* name) {
    CLayer* l = layer_support::MakeLayer(&room_, id, depth, false);
    l->m_name = Layer_CopyText(name);
    return l;
  }
  CLayer* Dynamic(int32_t id, int32_t depth) { return layer_support::MakeLayer(&room_, id, depth, true); }

  std::vector<RValue> results_;
};

// A particle system with one type and one emitter, made anew for each test.
class ParticleEmitterTest : public ParticleTest {
 protected:
  void SetUp() override {
    ParticleTest::SetUp();
    sys_ = ParticleSystem_Create(-1, true, nullptr);
    type_ = ParticleType_Create();
    emitter_ = ParticleSystem_CreateEmitter(sys_);
  }
  int32_t sys_ = -1, type_ = -1, emitter_ = -1;
};

}  // namespace particle_test
