/*
 * Forwards the physics requests of rooms and instances to a table of function pointers, so the
 * world code need not depend on the physics itself. Each call tests its own entry first: with none
 * set, actions do nothing and queries give false or 0.
 */
#include "world/world_physics.h"

#include "world/instance.h"

namespace {
WorldPhysics g_physics;
}  // namespace

// Copies the whole table, so entries left null in the new one switch off hooks set earlier.
void World_SetPhysics(const WorldPhysics& physics) { g_physics = physics; }

bool WorldPhysics_RoomHasWorld(const CRoom* room) {
  return g_physics.room_has_world != nullptr && g_physics.room_has_world(room);
}

float WorldPhysics_RoomWorldScale(const CRoom* room) {
  // 0 also stands for no hook, so ask WorldPhysics_RoomHasWorld before dividing by the scale.
  return g_physics.room_world_scale != nullptr ? g_physics.room_world_scale(room) : 0.0f;
}

void WorldPhysics_CreateWorld(CRoom* room, float metres_per_pixel, int32_t update_speed, float gravity_x,
                              float gravity_y) {
  if (g_physics.create_world != nullptr) {
    g_physics.create_world(room, metres_per_pixel, update_speed, gravity_x, gravity_y);
  }
}

void WorldPhysics_CopyWorld(CRoom* copy, const CRoom* source) {
  if (g_physics.copy_world != nullptr) g_physics.copy_world(copy, source);
}

void WorldPhysics_DestroyWorld(CRoom* room) {
  if (g_physics.destroy_world != nullptr) g_physics.destroy_world(room);
}

void WorldPhysics_DestroyObject(CInstance* instance) {
  if (g_physics.destroy_object != nullptr) g_physics.destroy_object(instance);
}

void CInstance::CreatePhysicsObject(CRoom* room) {
  if (g_physics.create_object != nullptr) g_physics.create_object(this, room);
}

void CInstance::RebuildPhysicsObject() {
  if (g_physics.rebuild_object != nullptr) g_physics.rebuild_object(this);
}
