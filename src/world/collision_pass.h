// The collision-event pass of a frame: it searches the collision tree around
// the instances on the collision-check list (instances whose box changed,
// that were just created or that collided in the previous pass), keeps the
// pairs whose objects have a collision event for each other, and fires the
// events only after every candidate pair is collected.
#pragma once

#include <cstdint>

class CInstance;

// One pass (the update phase calls it unless a physics world stepped).
void HandleCollision();

// A candidate pair: the instance taken from the list and one found around it.
struct CollisionPair {
  CInstance* listed = nullptr;
  CInstance* found = nullptr;
};

// The tree-search callback of one listed instance (`user` is the listed
// instance): appends the pair when either object has a collision event for
// the other. Never stops the search.
bool Collision_CollectPair(CInstance* found, void* user);
// Handles one candidate pair: the exact test, the solid revert, both events
// and the re-applied motion.
void Collision_ProcessPair(const CollisionPair& pair);

// The pass number (grows by one per pass) and the pairs of the last pass.
int32_t Collision_PassNumber();
int32_t Collision_PairCount();
int32_t Collision_PairCapacity();
const CollisionPair* Collision_Pairs();

// Forgets the pairs and frees the array; the pass number starts again at 0
// (world resets).
void CollisionPass_Reset();
