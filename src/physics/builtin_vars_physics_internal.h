// Shared by the physics rows: the physics object of the instance an access
// addresses, and the contact rows.
#pragma once

#include <cstdint>

class CInstance;
class CPhysicsObject;
class b2Body;

namespace vm::bvinst {

// The physics object (with a body) of the instance, or null when the access
// addresses no instance or physics is off for it.
CPhysicsObject* PhysicsObjectOf(CInstance* self);
b2Body* PhysicsBodyOf(CInstance* self);

// phy_collision_points .. phy_col_normal_y.
void AddPhysicsCollisionRows();

}  // namespace vm::bvinst
