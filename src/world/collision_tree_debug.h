// Test support of the collision tree: a copy of its shape for invariant
// walks, the node pool's counters, raw entries and the list lengths. Not
// for engine code.
#pragma once

#include <cstdint>
#include <vector>

#include "world/collision_tree.h"

// One node of the tree, copied: children[i] is the index of branch i's
// child in the snapshot (-1 in leaves), instances[i] the leaf entry's
// instance (null in internal nodes).
struct CollisionTreeDebugNode {
  int32_t level = 0;
  int32_t count = 0;
  std::vector<CollisionTreeRect> rects;
  std::vector<int32_t> children;
  std::vector<CInstance*> instances;
};
// The tree from its root (index 0) depth first; empty without a tree.
std::vector<CollisionTreeDebugNode> CollisionTreeDebug_Snapshot();

struct CollisionTreeDebugPool {
  int32_t pages = 0;
  int32_t handedOutFromNewest = 0;
  int32_t freeNodes = 0;
};
CollisionTreeDebugPool CollisionTreeDebug_PoolState();

// A leaf entry written straight into the tree (created when absent); the
// instance's flags are not touched.
void CollisionTreeDebug_Insert(const CollisionTreeRect& rect, CInstance* instance);
// True when no entry of the instance was found under rect.
bool CollisionTreeDebug_Remove(const CollisionTreeRect& rect, CInstance* instance);

// The back links that do not name the node holding their entry: children
// whose parent link is another node (or null), leaf entries whose
// instance's leaf link is another leaf or an older tree's.
int32_t CollisionTreeDebug_BrokenBackLinks();

int32_t CollisionTreeDebug_DirtyCount();
int32_t CollisionTreeDebug_CheckCount();
uint32_t CollisionTreeDebug_ExclusionMask();
