// An instance's physics body built from its object's physics settings.
#include "physics/instance_physics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/console.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "value/error.h"
#include "world/instance.h"
#include "physics/physics_world.h"

namespace {

// The error texts are filled with the object's name in this buffer before
// they are raised.
char g_message[1024];

void RaiseWithName(const char* format, const CObjectDef* object) {
  const char* name = object->m_pName != nullptr ? object->m_pName : "";
  std::snprintf(g_message, sizeof g_message, format, name);
  Error_Raise("%s", g_message);
}

}  // namespace

void Physics_CreateInstanceObject(CInstance* instance, CRoom* room) {
  const CObjectDef* object = instance->m_pObject;
  if (object == nullptr || !object->m_usesPhysics || Sprite_Get(instance->sprite_index) == nullptr || room == nullptr) {
    return;
  }
  CPhysicsWorld* world = Room_PhysicsWorld(room);
  if (world == nullptr) return;
  const int32_t count = object->m_physicsPointCount;
  if (count <= 0) {
    DebugOutputConsole.Output("Physics data with no vertices found, ignoring\n");
    return;
  }
  const float s = world->m_pixelToMetreScale;
  const std::vector<float>& points = object->m_physicsPoints;
  auto px = [&points](int32_t i) { return points[static_cast<size_t>(2 * i)]; };
  auto py = [&points](int32_t i) { return points[static_cast<size_t>(2 * i + 1)]; };
  const int32_t stored = std::min(count, static_cast<int32_t>(points.size() / 2));

  CPhysicsFixture* fixture = CPhysicsFixture::Create();
  // The definition is temporary: it goes however this ends, also when an
  // error raised by a point or the binding unwinds (a script's try around
  // the instance's creation), which left it in the table.
  struct Temporary {
    int32_t id;
    ~Temporary() { CPhysicsFixture::Delete(id); }
  } temporary{fixture->m_id};
  float offset_x = 0.0f;
  float offset_y = 0.0f;
  switch (object->m_collisionShape) {
    case 0: {
      if (stored < 2) {
        RaiseWithName("Corrupt shape data for %s\n", object);
        return;
      }
      if (std::fabs(instance->image_xscale - instance->image_yscale) >= 0.0001f) {
        RaiseWithName("Image scale for physics object using circle collision should not vary across axes: %s\n",
                      object);
        return;
      }
      fixture->SetCircleShape(s * px(1) * instance->image_xscale);
      offset_x = -px(0) * instance->image_xscale;
      offset_y = -py(0) * instance->image_xscale;
      break;
    }
    case 1:
    case 2: {
      fixture->SetPolygonShape();
      // A mirrored instance adds the points backwards so that the polygon
      // keeps its winding.
      const bool mirrored = instance->image_xscale * instance->image_yscale < 0.0f;
      for (int32_t n = 0; n < stored; ++n) {
        const int32_t i = mirrored ? stored - 1 - n : n;
        fixture->AddPoint(s * px(i) * instance->image_xscale, s * py(i) * instance->image_yscale);
      }
      break;
    }
    default:
      break;
  }
  fixture->m_linearDamping = object->m_linearDamping;
  fixture->m_angularDamping = object->m_angularDamping;
  fixture->m_sensor = object->m_sensor;
  fixture->m_filter.group = static_cast<int16_t>(object->m_collisionGroup);
  fixture->m_density = object->m_density;
  fixture->m_restitution = object->m_restitution;
  fixture->m_friction = object->m_friction;
  fixture->m_awake = object->m_awake;
  if (object->m_kinematic) fixture->m_kinematic = true;
  world->BindFixture(fixture, instance, offset_x, offset_y, true);
}

void Physics_RebuildInstanceObject(CInstance* instance) {
  if (instance->m_pPhysicsObject != nullptr) Physics_DestroyObject(instance);
  if (instance->m_pObject != nullptr && instance->m_pObject->m_usesPhysics) Physics_CreateInstanceObject(instance, Run_Room);
}
