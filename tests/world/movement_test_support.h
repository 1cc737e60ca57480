// A small running room for the movement built-ins: a 640 x 480 room of the
// collision fixture with a 16 x 16 box sprite, a mover object (0), a solid
// wall object (1) and a plain, non-solid block object (2), the runtime
// errors collected (the reporter returns), and a call helper that passes
// exactly the arguments given.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/thread.h"
#include "support/collision_world.h"
#include "support/value_makers.h"
#include "value/error.h"
#include "value/value_hooks.h"
#include "world/movement_builtins.h"

namespace movement_test {

inline std::vector<std::string>& Errors() {
  static std::vector<std::string> messages;
  return messages;
}
inline void RecordError(const char* message) { Errors().emplace_back(message); }

using Builtin = void (*)(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*);

constexpr int32_t kMover = 0;
constexpr int32_t kWall = 1;
constexpr int32_t kBlock = 2;

class MovementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread_InitMainThread();
    world_ = std::make_unique<CollisionWorld>();
    ValueHooks hooks{};
    hooks.report_runtime_error = RecordError;
    Value_InstallHooks(&hooks);
    Error_ResetState();
    Errors().clear();
    box_ = world_->AddSprite(16, 16);
  }
  void TearDown() override {
    world_.reset();
    Value_InstallHooks(nullptr);
    Error_ResetState();
    Errors().clear();
    Thread_ShutdownMainThread();
  }

  // The three objects; extra sprites for the wall and the block when given.
  void MakeObjects(int32_t wall_sprite = -1, int32_t block_sprite = -1) {
    world_->AddObject(kMover, box_);
    world_->AddObject(kWall, wall_sprite >= 0 ? wall_sprite : box_, true);
    world_->AddObject(kBlock, block_sprite >= 0 ? block_sprite : box_);
    world_->Finish();
  }
  CInstance* Add(int32_t object, float x, float y) { return world_->Add(object, x, y); }

  // Calls a handler with exactly these arguments (a heap copy, so a read
  // past them is caught by the address checker).
  static RValue Call(Builtin f, CScriptObject* self, std::vector<RValue> args, CScriptObject* other = nullptr) {
    RValue result;
    RValue_SetUndefined(&result);
    auto owned = std::make_unique<RValue[]>(args.size());
    for (size_t n = 0; n < args.size(); ++n) owned[n] = args[n];
    f(&result, self, other, static_cast<int32_t>(args.size()), args.empty() ? nullptr : owned.get());
    return result;
  }
  static RValue Undefined() {
    RValue v;
    RValue_SetUndefined(&v);
    return v;
  }

  std::unique_ptr<CollisionWorld> world_;
  int32_t box_ = -1;
};

}  // namespace movement_test
