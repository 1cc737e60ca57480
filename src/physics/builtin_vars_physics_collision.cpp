// The contact rows of an instance (phy_collision_points, phy_collision_x/y,
// phy_col_normal_x/y): meaningful inside a collision event, while the room's
// world reports its current contact.
#include "value/error.h"
#include "world/builtin_vars_instance_internal.h"
#include "physics/builtin_vars_physics_internal.h"
#include "physics/physics_world.h"

namespace vm::bvinst {
namespace {

bool GetCollisionPoints(CInstance* self, int32_t, RValue* result) {
  if (!Run_Room) {
    RValue_SetUndefined(result);
    return true;
  }
  const CPhysicsWorld* world = Room_PhysicsWorld(Run_Room);
  if (!world) {
    RValue_SetUndefined(result);
    return true;
  }
  RValue_SetReal(result, static_cast<double>(world->GetCollisionPointCount(AsInstance(self))));
  return true;
}

// What an indexed contact row reads of point i.
enum class PointPart { kX, kY, kNormalX, kNormalY };

// Each row names itself in the message.
void RaiseIndexError(PointPart part, int32_t index) {
  switch (part) {
    case PointPart::kX:
      Error_Raise("Invalid index passed to phy_collision_x %d", index);
      return;
    case PointPart::kY:
      Error_Raise("Invalid index passed to phy_collision_y %d", index);
      return;
    case PointPart::kNormalX:
      Error_Raise("Invalid index passed to phy_col_normal_x %d", index);
      return;
    case PointPart::kNormalY:
      Error_Raise("Invalid index passed to phy_col_normal_y %d", index);
      return;
  }
}

// Without a contact that counts for the instance, or for an index past the
// last point, the result is left as the caller supplied it.
template <PointPart Part>
bool GetContactPoint(CInstance* self, int32_t array_index, RValue* result) {
  if (!Run_Room) {
    RValue_SetUndefined(result);
    return true;
  }
  if (array_index < 0) {
    RaiseIndexError(Part, array_index);
    return false;
  }
  const CPhysicsWorld* world = Room_PhysicsWorld(Run_Room);
  if (!world) {
    RValue_SetUndefined(result);
    return true;
  }
  float x = 0.0f;
  float y = 0.0f;
  constexpr bool kPoint = Part == PointPart::kX || Part == PointPart::kY;
  const bool found = kPoint ? world->GetCollisionPoint(AsInstance(self), array_index, &x, &y)
                            : world->GetCollisionNormal(AsInstance(self), array_index, &x, &y);
  if (found) {
    const bool first = Part == PointPart::kX || Part == PointPart::kNormalX;
    RValue_SetReal(result, static_cast<double>(first ? x : y));
  }
  return true;
}

}  // namespace

void AddPhysicsCollisionRows() {
  Variable_BuiltIn_Add("phy_collision_points", GetCollisionPoints, nullptr);
  Variable_BuiltIn_Add("phy_collision_x", GetContactPoint<PointPart::kX>, nullptr);
  Variable_BuiltIn_Add("phy_collision_y", GetContactPoint<PointPart::kY>, nullptr);
  Variable_BuiltIn_Add("phy_col_normal_x", GetContactPoint<PointPart::kNormalX>, nullptr);
  Variable_BuiltIn_Add("phy_col_normal_y", GetContactPoint<PointPart::kNormalY>, nullptr);
}

}  // namespace vm::bvinst
