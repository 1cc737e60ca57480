// Shared fixture of the instance and physics row tests: the full built-in
// table, an empty world with every stand-in the rows reach reset, one
// instance of an object, and reads and writes through the variable access.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/async_event.h"
#include "engine/async_event.h"
#include "engine/frame_values_stand_in.h"
#include "gfx/multisample_stand_in.h"
#include "layer/layer_stand_in.h"
#include "sprite/sprite_table_stand_in.h"
#include "value/error.h"
#include "variable_test_support.h"
#include "vm/builtin_variables.h"
#include "vm/variables.h"
#include "world/collision_stand_in.h"
#include "world/depth_change_queue.h"
#include "world/physics_stand_in.h"

namespace bvinst_test {

inline void ResetStandIns() {
  Collision_StandInReset();
  DepthChangeQueue_Reset();
  Sprite_StandInReset();
  Layer_StandInReset();
  Physics_StandInReset();
  FrameValues_Reset();
  AsyncLoadMapIndex = -1;
  MultisampleMask = 0;
  Run_Room = nullptr;
}

class InstanceRowTest : public variable_test::VariableTest {
 protected:
  void SetUp() override {
    VariableTest::SetUp();
    ResetStandIns();
    object_ = Object_Create(4, "obj_player");
    instance_ = NewInstance(100001, object_);
  }
  void TearDown() override {
    Error_SetSuppressed(false);
    ResetStandIns();
    VariableTest::TearDown();
  }

  static int32_t Id(const char* name) {
    const int32_t id = Variable_BuiltIn_Find(name);
    EXPECT_GE(id, 0) << name;
    return id;
  }

  // A read through the object variable access (as the interpreter reads).
  RValue Get(const char* name, int32_t index = VARIABLE_NO_INDEX, CScriptObject* object = nullptr) {
    RValue result;
    RValue_SetUnset(&result);
    EXPECT_TRUE(Variable_GetByIndex(object ? object : instance_, Id(name), index, &result, false, false))
        << name;
    return result;
  }
  // The number a read gives (expected to be of kind number).
  double Num(const char* name, int32_t index = VARIABLE_NO_INDEX) {
    const RValue r = Get(name, index);
    EXPECT_EQ(RValue_GetKind(r), VALUE_REAL) << name;
    return r.val;
  }
  bool Set(const char* name, RValue value, int32_t index = VARIABLE_NO_INDEX) {
    return Variable_SetByIndex(instance_, Id(name), index, &value);
  }
  bool Set(const char* name, double number, int32_t index = VARIABLE_NO_INDEX) {
    return Set(name, variable_test::Real(number), index);
  }
  // The errors a write reports.
  std::string SetErrors(const char* name, RValue value) {
    return variable_test::ErrorsOf([&] { Set(name, value); });
  }

  CObjectDef* object_ = nullptr;  // the world's table owns it
  CInstance* instance_ = nullptr;
};

inline RValue Ref(uint32_t tag, int32_t index) {
  RValue v;
  RValue_SetRef(&v, tag, index);
  return v;
}

// The number a 32-bit float holds, widened.
inline double F32(double d) { return static_cast<double>(static_cast<float>(d)); }

}  // namespace bvinst_test
