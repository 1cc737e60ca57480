// A running room with a physics world for the physics tests: boxes and
// circles bound to instances, frames stepped through PhysicsWorldUpdate, the
// built-ins called by name, a step counter and the collision events that ran.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "physics/physics_world.h"
#include "services/engine_settings.h"
#include "value/arg_getters.h"
#include "value/builtin_registrars.h"
#include "value/builtin_table.h"
#include "world/event_lists.h"
#include "world/instance_command_support.h"

namespace physics_test {

struct Step {
  float dt;
};

class PhysicsTest : public world_test::InstanceWorldTest {
 protected:
  void SetUp() override {
    InstanceWorldTest::SetUp();
    if (BuiltinFunction_Find("physics_world_create") < 0) Physics_InitFunctions();
    room_.m_speed = 60;
    world_ = Physics_CreateWorld(&room_, 0.1f, 60);
    world_->m_stepObserver = [](void* user, float dt) { static_cast<PhysicsTest*>(user)->steps_.push_back({dt}); };
    world_->m_stepObserverUser = this;
    Engine_Settings().physics_assert_hook = false;
  }
  void TearDown() override {
    Engine_Settings().physics_assert_hook = false;
    InstanceWorldTest::TearDown();
    Physics_DestroyWorld(&room_);
    EventLists_Reset();
    CollisionPairs_SetRequested(false);
  }

  // A fixture definition of a box (half sizes in pixels) or a circle.
  CPhysicsFixture* BoxFixture(float hw, float hh, float density) {
    CPhysicsFixture* f = CPhysicsFixture::Create();
    f->SetBoxShape(hw * world_->m_pixelToMetreScale, hh * world_->m_pixelToMetreScale);
    f->m_density = density;
    return f;
  }
  CPhysicsFixture* CircleFixture(float r, float density) {
    CPhysicsFixture* f = CPhysicsFixture::Create();
    f->SetCircleShape(r * world_->m_pixelToMetreScale);
    f->m_density = density;
    return f;
  }
  // An instance of the object at (x, y) pixels with the fixture bound.
  CInstance* Bound(int32_t object, float x, float y, CPhysicsFixture* f) {
    if (Object_FindByIndex(object) == nullptr) Object_Create(object, ("obj_" + std::to_string(object)).c_str());
    CInstance* i = Place(object, x, y);
    EXPECT_GE(world_->BindFixture(f, i, 0.0f, 0.0f, false), 0);
    return i;
  }
  CInstance* Box(int32_t object, float x, float y, float half, float density) {
    CPhysicsFixture* f = BoxFixture(half, half, density);
    CInstance* i = Bound(object, x, y, f);
    CPhysicsFixture::Delete(f->m_id);
    return i;
  }
  // A Collision event of a with b that records (self id, other id).
  void CollideRecorded(int32_t a, int32_t b) {
    for (int32_t o : {a, b}) {
      if (Object_FindByIndex(o) == nullptr) Object_Create(o, ("obj_" + std::to_string(o)).c_str());
    }
    Event_SetCode(a, EVENT_COLLISION, b, [this](CScriptObject* self, CScriptObject* other) {
      collisions_.emplace_back(static_cast<CInstance*>(self)->m_id, static_cast<CInstance*>(other)->m_id);
      if (on_collision_) on_collision_(static_cast<CInstance*>(self), static_cast<CInstance*>(other));
    });
  }
  void BuildPairs() {
    CollisionPairs_SetRequested(true);
    CreateColPairs();
  }
  void Frames(int32_t n) {
    for (int32_t k = 0; k < n; ++k) PhysicsWorldUpdate(room_.m_speed, false);
  }
  // A built-in by name with number arguments; the result. The other
  // instance is the calling one unless one is given.
  RValue Call(const char* name, std::vector<double> args, CScriptObject* self = nullptr,
              CScriptObject* other = nullptr) {
    std::vector<RValue> values(args.size());
    for (size_t k = 0; k < args.size(); ++k) RValue_SetReal(&values[k], args[k]);
    RValue result;
    RValue_SetUndefined(&result);
    BuiltinHandler handler = nullptr;
    EXPECT_TRUE(BuiltinFunction_Get(BuiltinFunction_Find(name), nullptr, &handler, nullptr)) << name;
    if (handler != nullptr) {
      handler(&result, self, other != nullptr ? other : self, static_cast<int32_t>(values.size()),
              values.empty() ? nullptr : values.data());
    }
    return result;
  }
  double Num(const char* name, std::vector<double> args, CScriptObject* self = nullptr,
             CScriptObject* other = nullptr) {
    const RValue r = Call(name, std::move(args), self, other);
    return r.val;
  }
  static std::vector<std::string>& Errors() { return world_test::Errors(); }

  CPhysicsWorld* world_ = nullptr;
  std::vector<Step> steps_;
  std::vector<std::pair<int32_t, int32_t>> collisions_;
  std::function<void(CInstance*, CInstance*)> on_collision_;
};

}  // namespace physics_test
