// The layer built-in tests: a room built in code (layer_fixture.h), handler
// calls with argument arrays of exactly the count passed (so a read past
// the count shows under the sanitizer), and the runtime errors and console
// lines a call produced.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/console.h"
#include "layer/layer_builtins.h"
#include "layer/layer_fixture.h"
#include "support/layer_support.h"
#include "support/value_makers.h"
#include "value/convert_test_support.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "world/depth_change_queue.h"

namespace layer_builtin_test {

inline RValue LayerName(const char* text) {
  RValue v;
  RValue_SetUndefined(&v);
  RValue_SetString(&v, text);
  return v;
}

class LayerBuiltinTest : public layer_test::LayerRoomTest {
 protected:
  void SetUp() override {
    LayerRoomTest::SetUp();
    value_test::TestNames().lines.clear();
    Console_SetOutputCallback(value_test::CollectLine);
  }
  void TearDown() override {
    for (RValue& r : results_) RValue_Free(&r);
    results_.clear();
    DepthChangeQueue_Reset();
    Console_SetOutputCallback(nullptr);
    value_test::TestNames().lines.clear();
    Error_ResetState();
    LayerRoomTest::TearDown();
  }

  // Calls the handler with exactly these arguments (released afterwards);
  // the result is kept until TearDown.
  const RValue& Call(BuiltinHandler handler, std::vector<RValue> args) {
    RValue result;
    RValue_SetUndefined(&result);
    handler(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.empty() ? nullptr : args.data());
    for (RValue& a : args) RValue_Free(&a);
    results_.push_back(result);
    return results_.back();
  }
  double Num(BuiltinHandler handler, std::vector<RValue> args) {
    const RValue& r = Call(handler, std::move(args));
    EXPECT_EQ(RValue_GetKind(r), static_cast<uint32_t>(VALUE_REAL));
    return r.val;
  }
  // The console lines since the last call of Lines.
  static std::string ConsoleLines() {
    std::string out;
    for (const std::string& l : value_test::TestNames().lines) out += l;
    value_test::TestNames().lines.clear();
    return out;
  }
  // An array result's numbers.
  static std::vector<double> Numbers(const RValue& v) {
    std::vector<double> out;
    if (RValue_GetKind(v) != VALUE_ARRAY) return out;
    for (int32_t i = 0; i < Array_Length(v.pRefArray); ++i) out.push_back(Array_ElementAt(v.pRefArray, i)->val);
    return out;
  }
  CLayer* Named(int32_t id, int32_t depth, const char* name) {
    CLayer* l = layer_support::MakeLayer(&room_, id, depth, false);
    l->m_name = Layer_CopyText(name);
    return l;
  }
  CLayer* Dynamic(int32_t id, int32_t depth) { return layer_support::MakeLayer(&room_, id, depth, true); }
  int32_t AddSprite(CLayer* layer) {
    return Layer_AddNewElement(&room_, layer, Layer_NewSpriteElement(), false);
  }
  int32_t AddTile(CLayer* layer) { return Layer_AddNewElement(&room_, layer, Layer_NewTileElement(), false); }

  std::vector<RValue> results_;
};

}  // namespace layer_builtin_test
