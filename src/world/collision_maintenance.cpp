// The one collision tree of the running room and what keeps it in step with
// the instances: the dirty-bounds list (boxes recomputed just before each
// search), the collision-check list (consumed by the collision-event pass),
// the admission of query targets, and the whole-tree reset and rebuild.
//
// Both lists run through nodes inside CInstance (m_dirtyBoundsNode,
// m_collisionNode); a node records the list it is on, so an instance is on
// a list at most once and leaves it in constant time.
#include <cstddef>

#include "world/bounding_box.h"
#include "world/collision_tree.h"
#include "world/collision_tree_debug.h"
#include "world/collision_tree_internal.h"
#include "world/instance.h"
#include "world/object_def.h"
#include "world/room.h"

using collision_detail::CollisionTree;
using collision_detail::Node;
using collision_detail::NodeCover;

namespace {

constexpr uint32_t kObjectCollides = OBJECTDEF_FLAG_COLLISION_OBJECT | OBJECTDEF_FLAG_TREE_MEMBER;
constexpr uint32_t kInitialExclusion = INSTANCE_FLAG_DEAD | INSTANCE_FLAG_DEACTIVATED |
                                       INSTANCE_FLAG_DESTROY_PENDING | INSTANCE_FLAG_IN_COLLISION_TREE;
constexpr uint32_t kNotUpdated = INSTANCE_FLAG_DEAD | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_DESTROY_PENDING;

// An intrusive list of instances through one of their list nodes; new
// entries at the head.
struct InstanceNodeList {
  CInstanceListNode head;  // sentinel
  int32_t count = 0;

  bool Holds(const CInstanceListNode& node) const { return node.list == this; }
  void PushFront(CInstanceListNode* node) {
    // Already first (the same instance marked again before the list was
    // taken): the list stays as it is.
    if (node->list == this && head.next == node) return;
    if (node->list != nullptr) static_cast<InstanceNodeList*>(node->list)->Unlink(node);
    node->prev = &head;
    node->next = head.next;
    head.next->prev = node;
    head.next = node;
    node->list = this;
    ++count;
  }
  void Unlink(CInstanceListNode* node) {
    if (node->list != this) return;
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->prev = node->next = node;
    node->list = nullptr;
    --count;
  }
  void Clear() {
    while (head.next != &head) Unlink(head.next);
  }
};

// CInstance is single, non-virtual inheritance: its members sit at fixed
// offsets, so the owner of a list node is found by subtraction.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
constexpr size_t kDirtyNodeOffset = offsetof(CInstance, m_dirtyBoundsNode);
constexpr size_t kCheckNodeOffset = offsetof(CInstance, m_collisionNode);
// The fields a move touches, from the object pointer to the collision
// lists' links, fit in three cache lines (world/instance.h).
static_assert(offsetof(CInstance, m_dirtyBoundsNode) + sizeof(CInstanceListNode) - offsetof(CInstance, m_pObject) <= 192,
              "a move's fields span more than three cache lines");
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

CInstance* OwnerOf(CInstanceListNode* node, size_t offset) {
  return reinterpret_cast<CInstance*>(reinterpret_cast<char*>(node) - offset);
}

struct CollisionSystem {
  CollisionTree* tree = nullptr;
  InstanceNodeList dirty;
  InstanceNodeList check;
  bool allAdmitted = false;
  bool managedExcluded = false;
  uint32_t exclusionMask = kInitialExclusion;
};

// Function-local: rooms made during static initialisation may rebuild the
// tree; the destructor is trivial, so nothing runs at exit (rooms destroyed
// then still find it).
CollisionSystem& System() {
  static CollisionSystem system;
  return system;
}

CollisionTree* EnsureTree() {
  CollisionSystem& s = System();
  if (s.tree == nullptr) s.tree = new CollisionTree();
  return s.tree;
}

// An empty tree: the one there is emptied in place, as a new one would take
// (and clear) a fresh page of nodes.
CollisionTree* EmptyTree() {
  CollisionSystem& s = System();
  if (s.tree == nullptr) return EnsureTree();
  s.tree->Reset();
  return s.tree;
}

void DeleteTree() {
  CollisionSystem& s = System();
  delete s.tree;
  s.tree = nullptr;
}

bool ObjectCollides(const CInstance* instance) {
  return instance->m_pObject != nullptr && (instance->m_pObject->m_flags & kObjectCollides) != 0;
}

CollisionTreeRect BoxOf(const CInstance* instance) {
  return CollisionTreeRect_FromBox(instance->bbox_left, instance->bbox_top, instance->bbox_right,
                                   instance->bbox_bottom);
}

// Takes the entry out under `rect`, else under the root's cover (a box
// that changed without a tree update). Only branches that contain `rect` can
// hold an entry written with it, so those are tried first; when the entry
// was written with another box, the overlap searches follow as before.
void RemoveEntry(CollisionTree* tree, const CollisionTreeRect& rect, CInstance* instance) {
  if (!tree->RemoveWritten(rect, instance)) return;
  if (tree->Remove(rect, instance)) tree->Remove(NodeCover(tree->Root()), instance);
}

// An admitted object's instance enters the tree when the exclusion mask
// lets it and it has a collision sprite.
void EnterAdmitted(CInstance* instance) {
  CollisionSystem& s = System();
  if ((instance->m_instanceFlags & s.exclusionMask) != 0) return;
  if (instance->MaskSprite() == nullptr) return;
  CollisionTree* tree = EnsureTree();
  if (instance->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) Compute_BoundingBox(instance, false);
  tree->Insert(BoxOf(instance), instance);
  instance->m_instanceFlags |= INSTANCE_FLAG_IN_COLLISION_TREE;
}

}  // namespace

// ---- Instance maintenance -----------------------------------------------------

// The instance takes part (MarkBBoxDirty's inline test held).
void CInstance::EnlistBBoxDirty() {
  System().dirty.PushFront(&m_dirtyBoundsNode);
  QueueCollisionCheck();
}

void CInstance::QueueCollisionCheck() {
  if (m_pObject == nullptr || (m_pObject->m_flags & OBJECTDEF_FLAG_COLLISION_OBJECT) == 0) return;
  System().check.PushFront(&m_collisionNode);
}


void Collision_UpdateInstance(CInstance* instance, float prev_left, float prev_top, float prev_right,
                              float prev_bottom) {
  if (instance == nullptr) return;
  CollisionSystem& s = System();
  const uint32_t flags = instance->m_instanceFlags;
  const bool in_tree = (flags & INSTANCE_FLAG_IN_COLLISION_TREE) != 0;
  if (!in_tree && (flags & kNotUpdated) != 0) return;
  if (!s.allAdmitted && !ObjectCollides(instance) && (flags & INSTANCE_FLAG_SOLID) == 0) return;
  if (s.managedExcluded && (flags & INSTANCE_FLAG_MANAGED) != 0) return;
  CollisionTree* tree = EnsureTree();
  const CollisionTreeRect box = BoxOf(instance);
  if (in_tree) {
    // The entry found through the back link moves in one go; any other is
    // searched for under the previous box.
    if (tree->MoveLinked(box, instance)) return;
    RemoveEntry(tree, CollisionTreeRect_FromBox(prev_left, prev_top, prev_right, prev_bottom), instance);
  }
  tree->Insert(box, instance);
  instance->m_instanceFlags |= INSTANCE_FLAG_IN_COLLISION_TREE;
}

void Collision_AddInstance(CInstance* instance) {
  if (instance == nullptr) return;
  EnsureTree();
  Compute_BoundingBox(instance, true);
  instance->QueueCollisionCheck();
}

void Collision_RemoveInstance(CInstance* instance) {
  if (instance == nullptr) return;
  CollisionSystem& s = System();
  if (s.tree != nullptr && (instance->m_instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE) != 0) {
    RemoveEntry(s.tree, BoxOf(instance), instance);
    instance->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_IN_COLLISION_TREE);
  }
  s.dirty.Unlink(&instance->m_dirtyBoundsNode);
  s.check.Unlink(&instance->m_collisionNode);
}

namespace {

// The fields of an instance record its box update reads and writes: the
// position line, the line of the shape, box and tree link, and the line of
// the collision lists' links (three lines of the record).
void PrefetchForUpdate(const CInstance* instance) {
  __builtin_prefetch(&instance->m_pObject);
  __builtin_prefetch(&instance->bbox_left);
  __builtin_prefetch(&instance->m_collisionNode);
}

// Asks the caches for the node `up` levels above the leaf the instance's
// back link names (0: the leaf itself; nothing when the link is an older
// tree's or the path ends first). The nodes below it are read, so they
// should have been asked for a step earlier. A link of the tree names a
// node of one of its pages (pages are only given back with the tree), and so
// does every parent link read from there, a freed node's free-list link
// included: the reads stay inside the pool whatever the node holds now.
inline void PrefetchPath(const CollisionTree* tree, const CInstance* instance, int32_t up) {
  if (instance->m_treeGeneration != tree->Generation()) return;
  const Node* node = static_cast<const Node*>(instance->m_treeLeaf);
  for (; node != nullptr && up > 0; --up) node = node->parent;
  if (node == nullptr) return;
  const char* lines = reinterpret_cast<const char*>(node);
  __builtin_prefetch(lines);
  __builtin_prefetch(lines + 64);
  __builtin_prefetch(lines + 128);
}

}  // namespace

void Collision_UpdateDirtyBBoxes() {
  InstanceNodeList& dirty = System().dirty;
  // A pipeline of fetches ahead of the update: the record kPipeline entries
  // ahead, then, one entry nearer each step, the leaf its back link names,
  // the leaf's parent and the grandparent, each read from lines asked for a
  // step earlier. The levels above stay in the caches.
  constexpr int32_t kPipeline = 4;
  for (int32_t d = 0; d <= kPipeline; ++d) {
    CInstanceListNode* ahead = dirty.head.next;
    for (int32_t i = 0; i < d && ahead != &dirty.head; ++i) ahead = ahead->next;
    if (ahead == &dirty.head) break;
    PrefetchForUpdate(OwnerOf(ahead, kDirtyNodeOffset));
  }
  while (dirty.head.next != &dirty.head) {
    CInstanceListNode* node = dirty.head.next;
    dirty.Unlink(node);
    const CollisionTree* tree = System().tree;
    CInstanceListNode* ahead = dirty.head.next;
    for (int32_t d = 1; d <= kPipeline && ahead != &dirty.head; ++d, ahead = ahead->next) {
      if (d == kPipeline) {
        PrefetchForUpdate(OwnerOf(ahead, kDirtyNodeOffset));
      } else if (tree != nullptr) {
        PrefetchPath(tree, OwnerOf(ahead, kDirtyNodeOffset), kPipeline - 1 - d);
      }
    }
    CInstance* instance = OwnerOf(node, kDirtyNodeOffset);
    if ((instance->m_instanceFlags & kNotUpdated) == 0) Compute_BoundingBox(instance, true);
  }
}

// ---- The collision-check list ---------------------------------------------------

CInstance* Collision_CheckListFirst() {
  InstanceNodeList& check = System().check;
  return check.head.next == &check.head ? nullptr : OwnerOf(check.head.next, kCheckNodeOffset);
}

CInstance* Collision_CheckListNext(CInstance* instance) {
  InstanceNodeList& check = System().check;
  if (instance == nullptr || !check.Holds(instance->m_collisionNode)) return nullptr;
  CInstanceListNode* next = instance->m_collisionNode.next;
  return next == &check.head ? nullptr : OwnerOf(next, kCheckNodeOffset);
}

void Collision_CheckListRemove(CInstance* instance) {
  if (instance != nullptr) System().check.Unlink(&instance->m_collisionNode);
}

void Collision_CheckListClear() { System().check.Clear(); }

bool Collision_OnCheckList(const CInstance* instance) {
  return instance != nullptr && System().check.Holds(instance->m_collisionNode);
}

bool Collision_OnDirtyList(const CInstance* instance) {
  return instance != nullptr && System().dirty.Holds(instance->m_dirtyBoundsNode);
}

// ---- The tree and its searches ------------------------------------------------------

bool Collision_TreeExists() { return System().tree != nullptr; }

int32_t Collision_TreeDepth() {
  const CollisionTree* tree = System().tree;
  return tree != nullptr ? tree->Depth() : 0;
}

int32_t Collision_QueryRect(float minx, float miny, float maxx, float maxy, CollisionTreeCallback callback,
                            void* user) {
  const CollisionTree* tree = System().tree;
  if (tree == nullptr) return 0;
  CollisionTreeRect rect;
  rect.minx = minx;
  rect.miny = miny;
  rect.maxx = maxx;
  rect.maxy = maxy;
  int32_t count = 0;
  tree->Search(tree->Root(), rect, &count, callback, user);
  return count;
}

int32_t Collision_QuerySegment(const CollisionTreeSegment& segment, CollisionTreeCallback callback, void* user) {
  const CollisionTree* tree = System().tree;
  if (tree == nullptr) return 0;
  int32_t count = 0;
  tree->SearchSegment(tree->Root(), segment, &count, callback, user);
  return count;
}

// ---- Query targets --------------------------------------------------------------------

int32_t Collision_PrepareTarget(int32_t target, CObjectDef** out_object) {
  CollisionSystem& s = System();
  CObjectDef* object = Object_FindByIndex(target);
  if (out_object != nullptr) *out_object = object;
  if (s.managedExcluded && object != nullptr && (object->m_flags & OBJECTDEF_FLAG_MANAGED) != 0) return 2;
  if (target >= 100000) return 2;
  if (target == -3) {
    if (s.allAdmitted) return 1;
    s.allAdmitted = true;
    Object_ForEach([](CObjectDef* o) {
      if ((o->m_flags & kObjectCollides) != 0) return;
      o->m_flags |= OBJECTDEF_FLAG_TREE_MEMBER;
      for (CInstanceNode* n = o->m_instances.first; n != nullptr;) {
        CInstanceNode* next = n->next;
        EnterAdmitted(n->instance);
        n = next;
      }
    });
    return 1;
  }
  if (object == nullptr) return -1;
  const int32_t instances = object->m_allInstances.count;
  if (instances == 0) return -1;
  if (instances < Collision_TreeDepth()) return 2;
  if ((object->m_flags & kObjectCollides) != 0 || s.allAdmitted) return 1;
  object->MarkTreeMember();
  for (CInstanceNode* n = object->m_allInstances.first; n != nullptr;) {
    CInstanceNode* next = n->next;
    EnterAdmitted(n->instance);
    n = next;
  }
  return 1;
}

bool Collision_AllObjectsAdmitted() { return System().allAdmitted; }
void Collision_SetAllObjectsAdmitted(bool on) { System().allAdmitted = on; }

void Collision_SetManagedExcluded(bool excluded) {
  CollisionSystem& s = System();
  s.managedExcluded = excluded;
  s.exclusionMask = excluded ? (kInitialExclusion | INSTANCE_FLAG_MANAGED) : kInitialExclusion;
  CollisionTree_Rebuild(true);
}

// ---- The whole tree ---------------------------------------------------------------------

void CollisionTree_Reset() {
  CollisionSystem& s = System();
  EmptyTree();
  s.dirty.Clear();
  s.check.Clear();
}

void Collision_DropTree() { DeleteTree(); }

void CollisionTree_Rebuild(bool clear_admissions) {
  CollisionSystem& s = System();
  EmptyTree();
  CRoom* room = Run_Room;
  if (room == nullptr) return;
  if (clear_admissions) {
    Object_ForEach([](CObjectDef* o) { o->m_flags &= ~static_cast<uint32_t>(OBJECTDEF_FLAG_TREE_MEMBER); });
  }
  for (CInstance* i = room->m_Active.m_pFirst; i != nullptr;) {
    CInstance* next = i->m_pNext;
    i->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_IN_COLLISION_TREE);
    i->m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    i->MarkBBoxDirty();
    if ((i->m_instanceFlags & s.exclusionMask) == 0) Compute_BoundingBox(i, true);
    i = next;
  }
  for (CInstance* i = room->m_Deactive.m_pFirst; i != nullptr; i = i->m_pNext) {
    i->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_IN_COLLISION_TREE);
  }
}

void CollisionTree_Free() {
  CollisionSystem& s = System();
  DeleteTree();
  s.dirty.Clear();
  s.check.Clear();
  s.allAdmitted = false;
  s.managedExcluded = false;
  s.exclusionMask = kInitialExclusion;
}

// ---- Test support ---------------------------------------------------------------------------

namespace {

int32_t Snapshot(const Node* node, std::vector<CollisionTreeDebugNode>* out) {
  const int32_t index = static_cast<int32_t>(out->size());
  out->emplace_back();
  {
    CollisionTreeDebugNode& d = (*out)[static_cast<size_t>(index)];
    d.level = node->level;
    d.count = node->count;
  }
  for (int32_t i = 0; i < node->count; ++i) {
    const collision_detail::Branch b = node->Get(i);
    int32_t child = -1;
    if (node->level > 0 && b.Child() != nullptr) child = Snapshot(b.Child(), out);
    CollisionTreeDebugNode& d = (*out)[static_cast<size_t>(index)];
    d.rects.push_back(b.rect);
    d.children.push_back(child);
    d.instances.push_back(node->level == 0 ? b.Instance() : nullptr);
  }
  return index;
}

}  // namespace

std::vector<CollisionTreeDebugNode> CollisionTreeDebug_Snapshot() {
  std::vector<CollisionTreeDebugNode> out;
  const CollisionTree* tree = System().tree;
  if (tree != nullptr) Snapshot(tree->Root(), &out);
  return out;
}

CollisionTreeDebugPool CollisionTreeDebug_PoolState() {
  CollisionTreeDebugPool state;
  const CollisionTree* tree = System().tree;
  if (tree == nullptr) return state;
  state.pages = tree->Pool().PageCount();
  state.handedOutFromNewest = tree->Pool().HandedOutFromNewest();
  state.freeNodes = tree->Pool().FreeListLength();
  return state;
}

void CollisionTreeDebug_Insert(const CollisionTreeRect& rect, CInstance* instance) {
  EnsureTree()->Insert(rect, instance);
}

bool CollisionTreeDebug_Remove(const CollisionTreeRect& rect, CInstance* instance) {
  CollisionTree* tree = System().tree;
  return tree == nullptr || tree->Remove(rect, instance);
}

int32_t CollisionTreeDebug_BrokenBackLinks() {
  const CollisionTree* tree = System().tree;
  return tree == nullptr ? 0 : tree->BrokenBackLinks(tree->Root());
}

int32_t CollisionTreeDebug_DirtyCount() { return System().dirty.count; }
int32_t CollisionTreeDebug_CheckCount() { return System().check.count; }
uint32_t CollisionTreeDebug_ExclusionMask() { return System().exclusionMask; }
