// Shared fixture of the engine-wide built-in variable tests: a fresh table
// (name tables made, so runtime errors are thrown), every piece of state the
// rows read reset before and after each test, and helpers that call a row's
// getter or setter by name.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <exception>
#include <string>

#include "builtins/date_functions.h"
#include "core/console.h"
#include "core/platform_helpers.h"
#include "core/timing.h"
#include "debug/debug_overlay.h"
#include "services/engine_globals.h"
#include "services/game_header.h"
#include "services/game_paths.h"
#include "services/run_state.h"
#include "ext/platform_variables.h"
#include "ext/wallpaper.h"
#include "gfx/render_front.h"
#include "gfx/game_window.h"
#include "input/input_state.h"
#include "multiplayer/rollback_state.h"
#include "sprite/background.h"
#include "gfx/font_page_size.h"
#include "support/value_makers.h"
#include "value/error.h"
#include "value/gc.h"
#include "value/object_prototype.h"
#include "value/ref_string.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "vm/builtin_variables.h"
#include "vm/code_load_state.h"
#include "vm/variables.h"
#include "world/event_current.h"
#include "world/event_dispatch.h"
#include "world/instance.h"
#include "world/room.h"
#include "world/room_table.h"

namespace bv_test {

using test_values::Real;

inline std::string& Collected() {
  static std::string text;
  return text;
}
inline void CollectLine(const char* text) { Collected() += text != nullptr ? text : ""; }

// Runs f and returns every text it reported: console lines and the message of
// an exception that ended it.
template <typename F>
std::string ErrorsOf(F&& f) {
  Collected().clear();
  Console_SetOutputCallback(CollectLine);
  try {
    f();
  } catch (const std::exception& e) {
    Collected() += e.what();
  }
  Console_SetOutputCallback(nullptr);
  return Collected();
}

inline void ResetRowState() {
  Run_Room = nullptr;
  World_Reset();
  Room_FreeAll();
  EventDispatch_Reset();
  Event_ResetCurrent();
  EngineGlobals_Reset();
  RunState_Reset();
  GameHeader_Reset();
  GamePaths_Reset();
  IO_Reset();
  RenderState_Reset();
  GameWindow_Reset();
  Background_Shutdown();
  Font_ResetTexturePageSize();
  DebugOverlay_ResetFrameRate();
  Date_ResetTimeZone();
  Rollback_ResetAll();
  Wallpaper_Reset();
  Win32_SetModulePathForTests(nullptr);
  Platform_SetTimeSource(nullptr);
  CodeLoad_State().header_version_flag = true;
  Timing_SetTargetFPS(0.0);
  Error_ResetState();
}


// A string value that releases its record when it goes.
class StringValue {
 public:
  explicit StringValue(const char* text) { RValue_InitString(&value_, text); }
  ~StringValue() { RValue_Free(&value_); }
  StringValue(const StringValue&) = delete;
  StringValue& operator=(const StringValue&) = delete;
  RValue* get() { return &value_; }
  RefString* record() const { return value_.pRefString; }

 private:
  RValue value_{};
};

class BuiltinVarsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRowState();
    // Prototypes an earlier test made hold member ids of the name table that
    // is about to be replaced.
    JS_ForgetPrototypes();
    Variable_ResetForTests();
  }
  void TearDown() override {
    Console_SetOutputCallback(nullptr);
    for (RValue& v : held_) RValue_Free(&v);
    held_.clear();
    ResetRowState();
    Variable_ResetState();
    Variable_FreeTables();
    Variable_BuiltIn_Reset();
    // The engine's objects the test's instances made (the shared prototypes)
    // go with it.
    GC_StopWorker();
    ScriptObject_DeleteAll();
  }

  static const BuiltInVariable* Row(const char* name) {
    const BuiltInVariable* row = Variable_BuiltIn_Row(Variable_BuiltIn_Find(name));
    EXPECT_NE(row, nullptr) << name;
    return row;
  }

  // The getter's result (strings are released with the test).
  RValue Get(const char* name, int32_t index = VARIABLE_NO_INDEX, bool* ok = nullptr) {
    RValue result;
    RValue_SetReal(&result, 0.0);
    const BuiltInVariable* row = Row(name);
    bool done = false;
    if (row != nullptr && row->getter != nullptr) done = row->getter(nullptr, index, &result);
    if (ok != nullptr) *ok = done;
    if (RValue_IsRefKind(result.kind)) held_.push_back(result);
    return result;
  }
  double GetReal(const char* name, int32_t index = VARIABLE_NO_INDEX) {
    const RValue v = Get(name, index);
    EXPECT_EQ(RValue_GetKind(v), VALUE_REAL) << name;
    return v.val;
  }
  std::string GetText(const char* name, int32_t index = VARIABLE_NO_INDEX) {
    const RValue v = Get(name, index);
    EXPECT_EQ(RValue_GetKind(v), VALUE_STRING) << name;
    return RValue_GetStringOrEmpty(&v);
  }

  // The setter's answer; a row without a setter fails the test.
  bool Set(const char* name, RValue value, int32_t index = VARIABLE_NO_INDEX) {
    const BuiltInVariable* row = Row(name);
    if (row == nullptr || row->setter == nullptr) {
      ADD_FAILURE() << name << " has no setter";
      return false;
    }
    return row->setter(nullptr, index, &value);
  }
  bool SetReal(const char* name, double d, int32_t index = VARIABLE_NO_INDEX) {
    return Set(name, Real(d), index);
  }
  bool SetText(const char* name, const char* text, int32_t index = VARIABLE_NO_INDEX) {
    StringValue value(text);
    const BuiltInVariable* row = Row(name);
    if (row == nullptr || row->setter == nullptr) return false;
    return row->setter(nullptr, index, value.get());
  }

 private:
  std::vector<RValue> held_;
};

}  // namespace bv_test
