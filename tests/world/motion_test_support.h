// A running room for the motion-grid and planner tests: the collision world
// of tests/support (box sprites, objects, instances made by the room), the
// runtime errors collected instead of thrown, and calls of the mp_*
// handlers, and the renderer on a recording device for the drawing. Grids,
// paths and the planner settings go with the world reset at the end.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "support/collision_world.h"
#include "core/thread.h"
#include "services/game_options.h"
#include "gfx/recording_fixture.h"
#include "value/error.h"
#include "value/value_hooks.h"
#include "world/motion_builtins.h"
#include "world/motion_grid.h"
#include "world/motion_plan.h"
#include "world/path.h"

namespace motion_test {

inline std::vector<std::string>& Errors() {
  static std::vector<std::string> messages;
  return messages;
}
inline void RecordError(const char* message) { Errors().emplace_back(message); }

using Handler = void (*)(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*);

inline RValue Real(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}

class MotionTest : public gfx_test::RecordingTest {
 protected:
  void SetUp() override {
    gfx_test::RecordingTest::SetUp();
    Thread_InitMainThread();
    Error_ResetState();
    Errors().clear();
    ValueHooks hooks{};
    hooks.report_runtime_error = RecordError;  // the reporter returns
    Value_InstallHooks(&hooks);
  }
  void TearDown() override {
    Value_InstallHooks(nullptr);
    Error_ResetState();
    Errors().clear();
    GameOptions_Reset();
    Thread_ShutdownMainThread();
    gfx_test::RecordingTest::TearDown();
  }

  // Calls a handler with real arguments; the result starts as the sentinel
  // -999 so a test can see that a handler left it untouched.
  static double Call(Handler handler, std::initializer_list<double> args, CScriptObject* self = nullptr) {
    std::vector<RValue> values;
    for (double d : args) values.push_back(Real(d));
    RValue result = Real(-999);
    handler(&result, self, self, static_cast<int32_t>(values.size()), values.empty() ? nullptr : values.data());
    return result.val;
  }

  // Calls a handler with these arguments (structs among them may act while
  // it reads them); the result starts as -999.
  static double CallValues(Handler handler, std::vector<RValue> values, CScriptObject* self = nullptr) {
    RValue result = Real(-999);
    handler(&result, self, self, static_cast<int32_t>(values.size()), values.data());
    return result.val;
  }

  // The control points of a path as (x, y) pairs.
  static std::vector<std::pair<float, float>> Points(int32_t path) {
    std::vector<std::pair<float, float>> out;
    const CPath* p = Path_Get(path);
    for (int32_t i = 0; i < p->GetPointCount(); ++i) out.emplace_back(p->GetControlPoint(i)->x, p->GetControlPoint(i)->y);
    return out;
  }

  CollisionWorld world_;
};

}  // namespace motion_test
