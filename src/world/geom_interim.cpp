// interim: the collision tree's entry update, until the tree lands; the
// tree itself is not part of this branch.
#include "world/collision_tree.h"

void Collision_UpdateInstance(CInstance*, float, float, float, float) {}
