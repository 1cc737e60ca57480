// The contact rows of an instance (phy_collision_points, phy_collision_x/y,
// phy_col_normal_x/y): meaningful inside a collision event, while the room's
// world reports its current contact.
#include "value/error.h"
#include "world/builtin_vars_instance_internal.h"
#include "physics/builtin_vars_physics_internal.h"
#include "physics/physics_stand_in.h"

namespace vm::bvinst {
namespace {

// The current contact of the running room's world when the instance takes
// part in it, else null.
const PhysicsContact* ContactOf(const CPhysicsWorld* world, CInstance* self) {
  CInstance* instance = AsInstance(self);
  if (!world || !instance || !world->ContactInvolves(instance)) return nullptr;
  return world->m_pCurrentContact;
}

int32_t ManifoldCount(const PhysicsContact& contact) {
  if (contact.manifoldCount < 0) return 0;
  return contact.manifoldCount > PhysicsContact::kMaxManifolds ? PhysicsContact::kMaxManifolds
                                                               : contact.manifoldCount;
}

int32_t PointCount(const PhysicsManifold& manifold) {
  if (manifold.pointCount < 0) return 0;
  return manifold.pointCount > 2 ? 2 : manifold.pointCount;
}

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
  int32_t total = 0;
  if (const PhysicsContact* contact = ContactOf(world, self)) {
    for (int32_t m = 0; m < ManifoldCount(*contact); ++m) total += PointCount(contact->manifolds[m]);
  }
  RValue_SetReal(result, static_cast<double>(total));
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
  const PhysicsContact* contact = ContactOf(world, self);
  if (!contact) return true;
  if constexpr (Part == PointPart::kX || Part == PointPart::kY) {
    float x = 0.0f;
    float y = 0.0f;
    if (world->GetCollisionPoint(AsInstance(self), array_index, &x, &y)) {
      RValue_SetReal(result, static_cast<double>(Part == PointPart::kX ? x : y));
    }
    return true;
  } else {
    int32_t before = 0;
    for (int32_t m = 0; m < ManifoldCount(*contact); ++m) {
      const PhysicsManifold& manifold = contact->manifolds[m];
      before += PointCount(manifold);
      if (before > array_index) {
        const float n = Part == PointPart::kNormalX ? manifold.normal.x : manifold.normal.y;
        RValue_SetReal(result, static_cast<double>(n));
        return true;
      }
    }
    return true;
  }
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
