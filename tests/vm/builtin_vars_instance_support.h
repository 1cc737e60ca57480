// Shared fixture of the instance and physics row tests: the full built-in
// table, an empty world with every stand-in the rows reach reset, one
// instance of an object, and reads and writes through the variable access.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "services/async_event.h"
#include "services/async_event.h"
#include "services/frame_values.h"
#include "gfx/graphics.h"
#include "world/layer_instances.h"
#include "support/layer_support.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "support/test_sprites.h"
#include "value/error.h"
#include "variable_test_support.h"
#include "vm/builtin_variables.h"
#include "vm/variables.h"
#include "world/bounding_box.h"
#include "world/collision_tree.h"
#include "world/collision_tree_debug.h"
#include "world/depth_change_queue.h"
#include "physics/physics_world.h"

namespace bvinst_test {

inline void ResetStandIns() {
  CollisionTree_Free();
  DepthChangeQueue_Reset();
  TestSprites_Reset();
  layer_support::ResetLayerGlobals();
  Physics_Reset();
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

  // Enters instance_ in the collision tree the way the engine does (a box
  // from a sprite, recomputed with the tree update while it is eligible),
  // then restores its solid flag.
  void EnterTree() {
    tree_sprite_ = TestSprite_At(9, 8, 8);
    instance_->sprite_index = 9;
    const uint32_t solid = instance_->m_instanceFlags & INSTANCE_FLAG_SOLID;
    instance_->m_instanceFlags |= INSTANCE_FLAG_SOLID;
    Compute_BoundingBox(instance_, true);
    instance_->m_instanceFlags = (instance_->m_instanceFlags & ~static_cast<uint32_t>(INSTANCE_FLAG_SOLID)) | solid;
  }
  // The number of tree entries over the whole room area.
  static int32_t TreeEntries() { return Collision_QueryRect(-1e6f, -1e6f, 1e6f, 1e6f, nullptr, nullptr); }
  CSprite* tree_sprite_ = nullptr;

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
