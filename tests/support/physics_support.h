// Bodies for tests: an instance given a physics object in a world by binding
// one box fixture (dynamic with density, else static or kinematic).
#pragma once

#include "physics/physics_world.h"
#include "world/instance.h"

namespace physics_test {

inline CPhysicsObject* GiveBody(CPhysicsWorld* world, CInstance* instance, b2BodyType type,
                                float half_size_pixels = 8.0f) {
  CPhysicsFixture* fixture = CPhysicsFixture::Create();
  const float s = world->m_pixelToMetreScale;
  fixture->SetBoxShape(half_size_pixels * s, half_size_pixels * s);
  fixture->m_density = type == b2_dynamicBody ? 1.0f : 0.0f;
  fixture->m_kinematic = type == b2_kinematicBody;
  world->BindFixture(fixture, instance, 0.0f, 0.0f, false);
  CPhysicsFixture::Delete(fixture->m_id);
  return instance->m_pPhysicsObject;
}

}  // namespace physics_test
