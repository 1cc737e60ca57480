// What rooms and instances ask of the physics above them: a room's physics
// world made, asked after and destroyed, and an instance's body made,
// rebuilt and destroyed. The physics fills it at start-up
// (engine/layer_hooks.cpp); until then no room has a physics world and no
// instance a body.
#pragma once

#include <cstdint>

struct CRoom;
class CInstance;

struct WorldPhysics {
  bool (*room_has_world)(const CRoom* room) = nullptr;
  // The metres per pixel of the room's world (only asked when it has one).
  float (*room_world_scale)(const CRoom* room) = nullptr;
  // A new world (replacing one the room had) with the scale, the update
  // speed and the gravity.
  void (*create_world)(CRoom* room, float metres_per_pixel, int32_t update_speed, float gravity_x,
                       float gravity_y) = nullptr;
  // The copy's world from the source's: its scale, update speed, iterations
  // and gravity, nothing else.
  void (*copy_world)(CRoom* copy, const CRoom* source) = nullptr;
  void (*destroy_world)(CRoom* room) = nullptr;
  void (*create_object)(CInstance* instance, CRoom* room) = nullptr;
  void (*rebuild_object)(CInstance* instance) = nullptr;
  void (*destroy_object)(CInstance* instance) = nullptr;
};

void World_SetPhysics(const WorldPhysics& physics);

bool WorldPhysics_RoomHasWorld(const CRoom* room);
float WorldPhysics_RoomWorldScale(const CRoom* room);
void WorldPhysics_CreateWorld(CRoom* room, float metres_per_pixel, int32_t update_speed, float gravity_x,
                              float gravity_y);
void WorldPhysics_CopyWorld(CRoom* copy, const CRoom* source);
void WorldPhysics_DestroyWorld(CRoom* room);
void WorldPhysics_DestroyObject(CInstance* instance);
