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

// One branch taken out of a node or about to go in: the rectangle and the
// child (internal nodes) or instance (leaves); which one is known from the
// level of the node that holds it.
struct Branch {
  CollisionTreeRect rect;
  void* entry = nullptr;

  Node* Child() const { return static_cast<Node*>(entry); }
  CInstance* Instance() const { return static_cast<CInstance*>(entry); }
};

// A node spans three cache lines: the parent link, the count, the level and
// the six entries in the first (all a leaf's removal reads), the rectangles
// in the other two. The parent link (null at the root) comes first: a freed
// node threads the free list through it and keeps count 0 and level -1.
struct alignas(64) Node {
  Node* parent = nullptr;
  int32_t count = 0;  // 0 .. 6
  int32_t level = -1;  // 0 leaf; -1 until the node's user sets it
  void* entry[kNodeBranches] = {};
  alignas(64) CollisionTreeRect rect[kNodeBranches] = {};

  Node* Child(int32_t i) const { return static_cast<Node*>(entry[i]); }
  CInstance* Instance(int32_t i) const { return static_cast<CInstance*>(entry[i]); }
  Branch Get(int32_t i) const { return Branch{rect[i], entry[i]}; }
  // Writes branch i without touching the entry's back link.
  void Set(int32_t i, const Branch& b) {
    rect[i] = b.rect;
    entry[i] = b.entry;
  }
};
static_assert(sizeof(Node) == 192, "a node is three cache lines");

// Nodes come from zero-filled pages of 1024 (at a cache-line boundary) and go back to a free list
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
  // Every node back at once: the first page is kept (its nodes handed out
  // again from the start), the others freed.
  void Reset();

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

  // Empty again, as a new tree is, with a serial of its own (the back links
  // into it become stale), keeping its first page of nodes.
  void Reset();

  // A leaf entry for the instance.
  void Insert(const CollisionTreeRect& rect, CInstance* instance);
  // A branch entered at a level (leaf entries at 0, subtrees above).
  void InsertBranch(const Branch& branch, int32_t level);
  // Takes out the entry of the instance, looking only under branches that
  // overlap rect. True when it was NOT found.
  bool Remove(const CollisionTreeRect& rect, CInstance* instance);
  // The same looking only under branches that contain rect, the rectangle
  // the entry was written with (a cover contains its entries, so no other
  // branch can hold it; the branches left are visited in the same order).
  // True when it was NOT found: the written rectangle was not rect. An
  // instance whose back link names a leaf of this tree that holds it is
  // taken out of that leaf straight away, the path above it followed by the
  // parent links (the one path the search would find, as an instance has one
  // entry).
  bool RemoveWritten(const CollisionTreeRect& rect, CInstance* instance);
  // A moved entry: when the instance's back link names a leaf of this tree
  // that holds it, takes the entry out of that leaf and enters it again with
  // `next`, leaving the tree exactly as RemoveWritten followed by Insert
  // would, and returns true; else changes nothing and returns false.
  bool MoveLinked(const CollisionTreeRect& next, CInstance* instance);
  // False when the callback ended the search.
  bool Search(const Node* node, const CollisionTreeRect& rect, int32_t* count, CollisionTreeCallback callback,
              void* user) const;
  bool SearchSegment(const Node* node, const CollisionTreeSegment& segment, int32_t* count,
                     CollisionTreeCallback callback, void* user) const;

  // The serial that tells this tree's back links from older trees'.
  uint32_t Generation() const { return generation_; }

  // The back links under node that do not name their node (test support).
  int32_t BrokenBackLinks(const Node* node) const;

  Node* Root() const { return root_; }
  int32_t Depth() const { return root_->level; }
  const NodePool& Pool() const { return pool_; }

  // The split's steps, exposed for the tree's own use.
  static int32_t PickBranch(const CollisionTreeRect& rect, const Node* node);
  // Splits a full node with one more branch: the node keeps one group, the
  // node returned holds the other. With covers, their covers (as NodeCover
  // gives them) in covers[0] and covers[1].
  Node* SplitNode(Node* node, const Branch& extra, CollisionTreeRect* covers = nullptr);

 private:
  // The nodes a removal cut out below the minimum fill, entered again last
  // cut first. A removal cuts at most one node a level, so the capacity is
  // never reached; when it were, the short node would stay where it is (the
  // tree correct, only below its minimum fill there).
  struct Cuts {
    static constexpr int32_t kCapacity = 64;
    Node* node[kCapacity];
    int32_t count = 0;
    bool Push(Node* n) {
      if (count == kCapacity) return false;
      node[count++] = n;
      return true;
    }
  };
  // True when the node split (the new node in *split, the two covers in
  // covers[0] and covers[1]).
  bool InsertStep(Node* node, const Branch& branch, int32_t level, Node** split, CollisionTreeRect* covers);
  bool AddBranch(Node* node, const Branch& branch, Node** split, CollisionTreeRect* covers);
  template <bool kContained>
  bool RemoveStep(const CollisionTreeRect& rect, CInstance* instance, Node* node, Cuts* cuts);
  template <bool kContained>
  bool RemoveWith(const CollisionTreeRect& rect, CInstance* instance);
  static void DisconnectBranch(Node* node, int32_t index);
  // Points the entry of branch i back at the node: a child's parent link or
  // an instance's leaf link.
  void LinkBack(Node* node, int32_t i) const;
  // The leaf the instance's back link names when it is a leaf of this tree
  // holding the instance (its branch in *index), else null.
  Node* LinkedLeaf(const CInstance* instance, int32_t* index) const;
  // The removal's way up from the leaf the entry was taken from: the covers
  // on the path, the nodes left below the minimum fill cut out and listed.
  // With `next` (a move's new rectangle), the way up also makes the
  // insertion's choice in the leaf's parent (see leafChoice_).
  void Condense(Node* node, Cuts* cuts, const CollisionTreeRect* next);
  void ChooseLeafEarly(const Node* parent, const CollisionTreeRect& next);
  // Enters the listed nodes' branches again and hands a one-branch root over.
  void FinishRemoval(Cuts* cuts);

  // Branch i's child of an internal node, given as the node the last
  // removal passed at that level when it is that one (see path_).
  Node* ChildOnPath(const Node* node, int32_t i) const;

  // The nodes the last removal's way up passed, by level: a move's insertion
  // usually goes down the same way, and a child that is the one listed here
  // is known before PickBranch has chosen it. Only compared with the child
  // chosen, never followed on its own (a listed node may have been freed).
  static constexpr int32_t kPathLevels = 64;
  Node* path_[kPathLevels] = {};

  // A move's choice in the parent of the leaf it was taken from, made once
  // that parent's covers are final (the way up above it changes only nodes
  // higher up, so the insertion's descent, when it reaches that parent,
  // would choose the same): the descent takes it without choosing again,
  // and the leaf chosen has been asked for from the caches since the way up
  // passed. Null outside a move's insertion.
  const Node* leafChoiceNode_ = nullptr;
  int32_t leafChoice_ = 0;

  NodePool pool_;
  Node* root_ = nullptr;
  uint32_t generation_ = 0;  // tells this tree's back links from older trees'
};

}  // namespace collision_detail
