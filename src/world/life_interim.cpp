// Interim definitions of services that the collision tree and the shape
// tests provide, the least the instance commands need until those land:
// the tree's add and remove over the collision stand-in, and the point
// test as a bounding-box test.
#include "world/bounding_box.h"
#include "world/collision_stand_in.h"
#include "world/collision_tree.h"
#include "world/instance.h"
#include "sprite/sprite_table_stand_in.h"

void Collision_AddInstance(CInstance* instance) {
  if (instance == nullptr) return;
  Compute_BoundingBox(instance, true);
  instance->MarkBBoxDirty();
}

void Collision_RemoveInstance(CInstance* instance) {
  if (instance != nullptr) instance->RemoveFromCollisionTree();
}

bool Collision_AllObjectsAdmitted() { return AllObjectsCollisionFlag; }

bool CInstance::CollisionPoint(float px, float py, bool) {
  if (m_instanceFlags & (INSTANCE_FLAG_DEAD | INSTANCE_FLAG_DESTROY_PENDING)) return false;
  if (Sprite_Data(mask_index >= 0 ? mask_index : sprite_index) == nullptr) return false;
  if (m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) Compute_BoundingBox(this, true);
  return px >= bbox_left && px <= bbox_right && py >= bbox_top && py <= bbox_bottom;
}
