/*
 * Supplies the views with the world data they ask for: the running room's view settings, the
 * floored position of a followed instance, and an instance for camera scripts. World_InstallViews
 * hands these over as function pointers, so they look at the world when called and a later change
 * of room needs no new install.
 */
#include "world/view_follow.h"

#include <cmath>

#include "gfx/view_world.h"
#include "world/bounding_box.h"
#include "world/instance.h"
#include "world/instance_id_table.h"
#include "world/object_def.h"
#include "world/room.h"

CInstance* Camera_FindFollowTarget(int32_t target) {
  if (target < 0) return nullptr;
  if (target >= 100000) {
    CInstance* inst = Instance_FindByID(target);
    return inst != nullptr && (inst->m_instanceFlags & 0x100003u) == 0 ? inst : nullptr;
  }
  CObjectDef* object = Object_FindByIndex(target);
  if (object == nullptr) return nullptr;
  // List order decides which instance is followed: the first one that passes the flag test, with
  // null nodes and flagged instances before it passed over.
  for (CInstanceNode* n = object->m_allInstances.first; n != nullptr; n = n->next)
    if (n->instance != nullptr && (n->instance->m_instanceFlags & 0x100003u) == 0) return n->instance;
  return nullptr;
}

namespace {

ViewRoom RunningRoom() {
  ViewRoom room;
  if (Run_Room != nullptr) {
    room.views = Run_Room->m_views;
    room.width = Run_Room->m_width;
    room.height = Run_Room->m_height;
    room.views_enabled = Run_Room->m_enableViews;
  }
  return room;
}

bool FollowTarget(int32_t target, float* x, float* y) {
  CInstance* inst = Camera_FindFollowTarget(target);
  if (inst == nullptr) return false;
  if (inst->IsBBoxDirty()) Compute_BoundingBox(inst, true);
  *x = std::floor(inst->x);
  *y = std::floor(inst->y);
  return true;
}

CScriptObject* NewScriptInstance() {
  CInstance* instance = Instance_New(0.0f, 0.0f, 0, Object_InternalIndex(), false);
  // The keep taken here is matched by Instance_LetGo in ReleaseScriptInstance, so each instance
  // handed out needs that release.
  if (instance != nullptr) Instance_Keep(instance);
  return instance;
}

void ReleaseScriptInstance(CScriptObject* instance) { Instance_LetGo(static_cast<CInstance*>(instance)); }

}  // namespace

void World_InstallViews() {
  ViewWorld world;
  world.running_room = RunningRoom;
  world.follow_target = FollowTarget;
  world.new_script_instance = NewScriptInstance;
  world.release_script_instance = ReleaseScriptInstance;
  View_SetWorld(world);
}
