// A game built with gamekit and loaded through both loader passes, and the
// asset built-ins called by name with their running-built-in scope.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/console.h"
#include "engine/vesker_startup.h"
#include "gamekit/game_builder.h"
#include "services/engine_globals.h"
#include "services/engine_settings.h"
#include "services/game_data.h"
#include "services/game_load_error.h"
#include "support/console_collect.h"
#include "value/builtin_table.h"
#include "value/exception.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "vm/code_load_state.h"

namespace asset_test {

// A reference pairs one of these tags with a table index. The tags share the top byte and differ
// in the low one, which tells the asset type.
constexpr uint32_t kObjectTag = 0x01000000u;
constexpr uint32_t kSpriteTag = 0x01000001u;
constexpr uint32_t kSoundTag = 0x01000002u;
constexpr uint32_t kPathTag = 0x01000005u;
constexpr uint32_t kFontTag = 0x01000007u;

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

// Gives each test a freshly reset engine with no window and with its console text collected. A
// test calls Load once with a game description and then reaches the built-ins by name through
// Call, or through Raised and Real, which are built on it.
class AssetGameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine keeps its state in globals, so it is reset before as well as after a test.
    Vesker_ResetEngine();
    Run_Headless = true;
    ConsoleCollected().clear();
    Console_SetOutputCallback(CollectConsoleLine);
  }
  void TearDown() override {
    // Strings are released before the engine is reset, and the list is emptied so that nothing is
    // released twice.
    for (RValue& v : owned_) RValue_Free(&v);
    owned_.clear();
    Console_SetOutputCallback(nullptr);
    // Put back here because a test may have turned audio off, and a failed ASSERT in its body
    // would skip any cleanup of its own.
    Engine_Settings().no_audio = false;
    Vesker_ResetEngine();
  }

  bool Load(const gamekit::GameDesc& desc) {
    // The loader is given a pointer to these bytes, so the built game is kept in a member that
    // lasts for the whole test.
    game_ = gamekit::BuildGame(desc);
    GameLoad_ResetErrors();
    GameData_SetBlock(game_.bytes.data(), game_.bytes.size());
    // The code pass must come first, since the second pass takes its base and size from the state
    // that Code_Load leaves.
    if (!Code_Load()) return false;
    return LoadGameData(CodeLoad_State().base, CodeLoad_State().size);
  }

  RValue Call(const char* name, std::vector<RValue> args = {}) {
    const BuiltinFunction* record = BuiltinFunction_Record(BuiltinFunction_Find(name));
    RValue result;
    // A handler that writes no result thus gives undefined and not an unset value.
    RValue_SetUndefined(&result);
    if (record == nullptr || record->handler == nullptr) {
      ADD_FAILURE() << name << " is not registered";
      return result;
    }
    BuiltinRunningScope running(record);
    record->handler(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    // String results are kept for TearDown to free, so a caller may read the text without
    // releasing it.
    if (result.kind == VALUE_STRING) owned_.push_back(result);
    return result;
  }
  // The error text a call raised (the script exception's message, or the
  // line the reporter wrote when no script runs), without its line end; ""
  // when none.
  std::string Raised(const char* name, std::vector<RValue> args = {}) {
    return RaisedBy([&] { Call(name, std::move(args)); });
  }
  template <typename F>
  static std::string RaisedBy(F&& f) {
    ConsoleCollected().clear();
    std::string text;
    try {
      f();
    } catch (const ZZKZLException& e) {
      text = e.what();
    }
    // The exception's message wins. Without one, everything printed during the call counts as the
    // error, ordinary console lines included.
    if (text.empty()) text = ConsoleCollected();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  double Real(const char* name, std::vector<RValue> args = {}) {
    const RValue r = Call(name, std::move(args));
    if (r.kind == VALUE_REAL || r.kind == VALUE_BOOL) return r.val;
    if (r.kind == VALUE_INT32) return r.v32;
    ADD_FAILURE() << name << " gave kind " << r.kind;
    // NAN compares unequal to every number, so an equality check on the result fails as well.
    return NAN;
  }
  RValue Str(const std::string& text) {
    RValue v;
    RValue_SetUndefined(&v);
    RValue_SetString(&v, text.c_str());
    owned_.push_back(v);
    return v;
  }
  RValue StrArray(const std::vector<RValue>& items) {
    RefArray* array = Array_Create();
    if (!items.empty()) Array_Resize(array, static_cast<int32_t>(items.size()));
    for (size_t i = 0; i < items.size(); ++i) RValue_Copy(&array->pElements[i], &items[i]);
    RValue v;
    RValue_SetArray(&v, array);
    return v;
  }
  // An array result as (tag, index) pairs of references.
  static std::vector<std::pair<uint32_t, int32_t>> Refs(const RValue& v) {
    std::vector<std::pair<uint32_t, int32_t>> out;
    if (v.kind != VALUE_ARRAY || v.pRefArray == nullptr) {
      ADD_FAILURE() << "not an array";
      return out;
    }
    for (int32_t i = 0; i < v.pRefArray->length; ++i) {
      const RValue& e = v.pRefArray->pElements[i];
      EXPECT_EQ(e.kind, VALUE_REF);
      out.emplace_back(RValue_RefTag(&e), RValue_RefIndex(&e));
    }
    return out;
  }
  static std::vector<std::string> Strings(const RValue& v) {
    std::vector<std::string> out;
    if (v.kind != VALUE_ARRAY || v.pRefArray == nullptr) {
      ADD_FAILURE() << "not an array";
      return out;
    }
    for (int32_t i = 0; i < v.pRefArray->length; ++i) {
      const RValue& e = v.pRefArray->pElements[i];
      EXPECT_EQ(e.kind, VALUE_STRING);
      // An element of another kind adds "" so that the later strings keep their positions.
      out.emplace_back(e.kind == VALUE_STRING ? RefString_Text(e.pRefString) : "");
    }
    return out;
  }

  gamekit::BuiltGame game_;
  std::vector<RValue> owned_;
};

}  // namespace asset_test
