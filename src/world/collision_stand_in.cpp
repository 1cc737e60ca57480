// stand-in: see collision_stand_in.h.
#include "world/collision_stand_in.h"

#include "world/instance.h"

// Keeps the collision membership in plain pointer arrays inside one shared state object, which the
// functions here reach through a single accessor.
bool AllObjectsCollisionFlag = false;

CollisionState& Collision_State() {
  static CollisionState state;
  return state;
}

bool Collision_Contains(const PtrArray& array, const void* p) {
  for (int32_t i = 0; i < array.count; ++i) {
    if (array.items[i] == p) return true;
  }
  return false;
}

// Later entries move down one place, so removing B from A, B, C leaves A, C. It stops at the first
// match, as the arrays hold each pointer once.
void Collision_Remove(PtrArray* array, const void* p) {
  for (int32_t i = 0; i < array->count; ++i) {
    if (array->items[i] != p) continue;
    for (int32_t j = i + 1; j < array->count; ++j) array->items[j - 1] = array->items[j];
    --array->count;
    return;
  }
}

void Collision_AddToTree(CInstance* instance) {
  if (!instance) return;
  CollisionState& state = Collision_State();
  state.treeExists = true;
  PtrArray_AddUnique(&state.tree, instance);
  instance->m_instanceFlags |= INSTANCE_FLAG_IN_COLLISION_TREE;
}

void Collision_StandInReset() {
  CollisionState& state = Collision_State();
  AllObjectsCollisionFlag = false;
  state.treeExists = false;
  PtrArray_Free(&state.tree);
  PtrArray_Free(&state.bboxChanged);
  PtrArray_Free(&state.treeUpdates);
}
