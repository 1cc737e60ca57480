// The R-tree behind world/collision_tree.h: nodes, their page pool and the
// tree operations. Only the collision files and the test-support walk use it.
//
// A node holds up to six branches; an internal node's branches point at
// child nodes one level down and cover them, a leaf's (level 0) hold the
// instances with the rectangle their entry was written with. Every node but
// the root holds at least two branches.
#pragma once

#include <cstdint>

#include "world/collision_tree.h"

namespace collision_detail {

constexpr int32_t kNodeBranches = 6;
constexpr int32_t kMinimumFill = 2;
constexpr int32_t kNodesPerPage = 1024;

struct Node;

struct Branch {
  CollisionTreeRect rect;
  Node* child = nullptr;          // internal nodes
  CInstance* instance = nullptr;  // leaves
};

struct Node {
  int32_t count = 0;  // 0 .. 6
  int32_t level = -1;  // 0 leaf; -1 until the node's user sets it
  Branch branch[kNodeBranches];
};

// Nodes come from zero-filled pages of 1024 and go back to a free list
// threaded through their first word; pages are only given back all at once.
class NodePool {
 public:
  NodePool();
  ~NodePool();
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;
  // count 0, level -1.
  Node* Alloc();
  void Free(Node* node);

  int32_t PageCount() const { return pageCount_; }
  int32_t HandedOutFromNewest() const { return usedInNewest_; }
  int32_t FreeListLength() const;

 private:
  void AddPage();
  Node** pages_ = nullptr;
  int32_t pageCount_ = 0;
  int32_t usedInNewest_ = 0;
  Node* freeList_ = nullptr;
};

float Area(const CollisionTreeRect& r);
CollisionTreeRect Union(const CollisionTreeRect& a, const CollisionTreeRect& b);
// The union of the node's branch rectangles (an empty node: the zero rect).
CollisionTreeRect NodeCover(const Node* node);

class CollisionTree {
 public:
  CollisionTree();
  // Frees every page at once without walking the nodes.
  virtual ~CollisionTree();
  CollisionTree(const CollisionTree&) = delete;
  CollisionTree& operator=(const CollisionTree&) = delete;

  // A leaf entry for the instance.
  void Insert(const CollisionTreeRect& rect, CInstance* instance);
  // A branch entered at a level (leaf entries at 0, subtrees above).
  void InsertBranch(const Branch& branch, int32_t level);
  // Takes out the entry of the instance, looking only under branches that
  // overlap rect. True when it was NOT found.
  bool Remove(const CollisionTreeRect& rect, CInstance* instance);
  // False when the callback ended the search.
  bool Search(const Node* node, const CollisionTreeRect& rect, int32_t* count, CollisionTreeCallback callback,
              void* user) const;
  bool SearchSegment(const Node* node, const CollisionTreeSegment& segment, int32_t* count,
                     CollisionTreeCallback callback, void* user) const;

  Node* Root() const { return root_; }
  int32_t Depth() const { return root_->level; }
  const NodePool& Pool() const { return pool_; }

  // The split's steps, exposed for the tree's own use.
  static int32_t PickBranch(const CollisionTreeRect& rect, const Node* node);
  Node* SplitNode(Node* node, const Branch& extra);

 private:
  struct Reinsert {
    Reinsert* next;
    Node* node;
  };
  // True when the node split (the new node in *split).
  bool InsertStep(Node* node, const Branch& branch, int32_t level, Node** split);
  bool AddBranch(Node* node, const Branch& branch, Node** split);
  bool RemoveStep(const CollisionTreeRect& rect, CInstance* instance, Node* node, Reinsert** list);
  static void DisconnectBranch(Node* node, int32_t index);

  NodePool pool_;
  Node* root_ = nullptr;
};

}  // namespace collision_detail
