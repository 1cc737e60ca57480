// The fixture of the sequence and animation-curve built-in tests: the asset
// built-ins' game fixture with empty sequence and curve tables and a fresh
// track registry before the game loads and after each test.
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
