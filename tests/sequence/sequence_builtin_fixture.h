// The fixture of the sequence and animation-curve built-in tests: the asset
// built-ins' game fixture with empty sequence and curve tables and a fresh
// track registry before the game loads and after each test. The game has
// six objects and one curve from its data file, "curve_ide", of a linear
// channel "x" (0, 0) (1, 1) and a Catmull-Rom channel "y" (0, 2) (0.5, 4)
// (1, 3).
#pragma once

#include "asset/asset_fixture.h"
#include "sequence/anim_curve.h"
#include "sequence/sequence_model.h"

namespace sequence_builtin_test {

constexpr uint32_t kSequenceTag = 0x0100000Bu;
constexpr uint32_t kCurveTag = 0x0100000Cu;

inline RValue Obj(CScriptObject* obj) {
  RValue v;
  RValue_SetObject(&v, obj);
  return v;
}

class SequenceBuiltinGameTest : public asset_test::AssetGameTest {
 protected:
  void SetUp() override {
    AssetGameTest::SetUp();
    ResetModel();
    gamekit::GameDesc d = gamekit::MinimalGameDesc("exit.i\n");
    for (const char* name : {"obj_a", "obj_b", "obj_c", "obj_d", "obj_e", "obj_f"}) {
      gamekit::ObjectDesc o;
      o.name = name;
      d.objects.push_back(o);
    }
    gamekit::AnimCurveDesc curve;
    curve.name = "curve_ide";
    curve.channels.push_back({"x", 0, 16, {{0, 0}, {1, 1}}});
    curve.channels.push_back({"y", 1, 16, {{0, 2}, {0.5f, 4}, {1, 3}}});
    d.anim_curves.push_back(curve);
    ASSERT_TRUE(Load(d)) << GameLoad_LastError();
    ASSERT_EQ(AnimCurve_FilledCount(), 1);
  }
  void TearDown() override {
    ResetModel();
    AssetGameTest::TearDown();
  }
  static void ResetModel() {
    SequenceTable_Clear();
    AnimCurve_FreeAll();
    TrackRegistry_Reset();
  }
  std::string Text(const RValue& v) { return v.kind == VALUE_STRING ? RefString_Text(v.pRefString) : "<not a string>"; }
};

}  // namespace sequence_builtin_test
