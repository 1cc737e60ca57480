// The collision system as far as the instance variables reach into it: the
// collision tree's membership, the two update lists an instance enlists in
// when its box changes, and the flag a collision query against all objects
// leaves behind.
//
// stand-in: there is no collision tree (no boxes, no queries) and nothing
// consumes the update lists yet; the tree is a set of member instances that
// exists once a test or tool says so. State owned by collision_stand_in.cpp,
// reset by Collision_StandInReset.
#pragma once

#include <cstdint>

#include "core/ptr_array.h"

class CInstance;

// Object definition flag bits of the collision system.
enum : uint8_t {
  OBJECTDEF_FLAG_COLLISION_TREE = 0x08,  // the object's instances live in the tree
  OBJECTDEF_FLAG_COLLISIONS = 0x20,      // enlisted for collisions
};
// An object takes part in collisions when it has either bit.
constexpr uint8_t OBJECTDEF_FLAGS_COLLIDES = OBJECTDEF_FLAG_COLLISION_TREE | OBJECTDEF_FLAG_COLLISIONS;

// Set once a collision query against all objects has enlisted every object;
// while set, a non-solid instance stays in the collision tree.
extern bool AllObjectsCollisionFlag;

struct CollisionState {
  // Whether the collision tree exists.
  bool treeExists = false;
  // The instances in the tree (each once).
  PtrArray tree;
  // Instances whose bounding box changed, and instances whose tree entry
  // must be updated (each once).
  PtrArray bboxChanged;
  PtrArray treeUpdates;
};
CollisionState& Collision_State();

// Puts the instance in the tree (creating the tree) and sets its in-tree flag.
void Collision_AddToTree(CInstance* instance);
// True when `array` holds `p`.
bool Collision_Contains(const PtrArray& array, const void* p);
// Removes `p` from `array` when present (order of the rest kept).
void Collision_Remove(PtrArray* array, const void* p);

// Empties the tree and the lists, clears the flags.
void Collision_StandInReset();
