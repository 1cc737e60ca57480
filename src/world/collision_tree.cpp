// The R-tree of the collision system: Guttman's insertion with his quadratic
// split, removal with reinsertion of the nodes it empties below the minimum
// fill, and the rectangle and segment searches. The instance maintenance and
// the one tree of the running room are in collision_maintenance.cpp.
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/memory_manager.h"
#include "world/collision_tree_internal.h"
#include "world/instance.h"

namespace collision_detail {

// ---- Rectangles -------------------------------------------------------------

float Area(const CollisionTreeRect& r) { return (r.maxx - r.minx) * (r.maxy - r.miny); }

#if defined(__SSE2__)

namespace {

// A rectangle in one register: minx, miny, maxx, maxy.
inline __m128 Load(const CollisionTreeRect& r) { return _mm_loadu_ps(&r.minx); }

inline CollisionTreeRect Store(__m128 v) {
  CollisionTreeRect r;
  _mm_storeu_ps(&r.minx, v);
  return r;
}

// The union lane by lane: minps and maxps give their first operand when it
// is smaller (larger), else the second, as the scalar comparisons below do
// (NaN included).
inline __m128 UnionOf(__m128 a, __m128 b) {
  return _mm_shuffle_ps(_mm_min_ps(a, b), _mm_max_ps(a, b), _MM_SHUFFLE(3, 2, 1, 0));
}

}  // namespace

CollisionTreeRect Union(const CollisionTreeRect& a, const CollisionTreeRect& b) {
  return Store(UnionOf(Load(a), Load(b)));
}

CollisionTreeRect NodeCover(const Node* node) {
  if (node->count <= 0) return CollisionTreeRect{};
  __m128 cover = Load(node->rect[0]);
  for (int32_t i = 1; i < node->count; ++i) cover = UnionOf(cover, Load(node->rect[i]));
  return Store(cover);
}

#else

CollisionTreeRect Union(const CollisionTreeRect& a, const CollisionTreeRect& b) {
  CollisionTreeRect u;
  u.minx = a.minx < b.minx ? a.minx : b.minx;
  u.miny = a.miny < b.miny ? a.miny : b.miny;
  u.maxx = a.maxx > b.maxx ? a.maxx : b.maxx;
  u.maxy = a.maxy > b.maxy ? a.maxy : b.maxy;
  return u;
}

CollisionTreeRect NodeCover(const Node* node) {
  if (node->count <= 0) return CollisionTreeRect{};
  CollisionTreeRect cover = node->rect[0];
  for (int32_t i = 1; i < node->count; ++i) cover = Union(cover, node->rect[i]);
  return cover;
}

#endif

// ---- The node pool ------------------------------------------------------------

NodePool::NodePool() { AddPage(); }

NodePool::~NodePool() {
  for (int32_t i = 0; i < pageCount_; ++i) MemoryManager::Free(pages_[i]);
  MemoryManager::Free(pages_);
}

void NodePool::AddPage() {
  // The page array grows by one pointer at a time; both allocations are
  // made before anything changes, so a failure leaves the pool as it was.
  void* page = MemoryManager::AllocAlignedTo(sizeof(Node) * kNodesPerPage, alignof(Node));
  if (page == nullptr) throw std::bad_alloc();
  void* grown = MemoryManager::Realloc(pages_, sizeof(Node*) * static_cast<size_t>(pageCount_ + 1));
  if (grown == nullptr) {
    MemoryManager::Free(page);
    throw std::bad_alloc();
  }
  pages_ = static_cast<Node**>(grown);
  pages_[pageCount_++] = static_cast<Node*>(page);
  usedInNewest_ = 0;
}

Node* NodePool::Alloc() {
  Node* node;
  if (freeList_ != nullptr) {
    node = freeList_;
    std::memcpy(&freeList_, static_cast<void*>(node), sizeof(Node*));
  } else {
    if (usedInNewest_ == kNodesPerPage) AddPage();
    node = pages_[pageCount_ - 1] + usedInNewest_++;
  }
  return new (node) Node;
}

void NodePool::Free(Node* node) {
  std::memcpy(static_cast<void*>(node), &freeList_, sizeof(Node*));
  freeList_ = node;
  // A back link that still names the node finds no leaf in it.
  node->count = 0;
  node->level = -1;
}

int32_t NodePool::FreeListLength() const {
  int32_t n = 0;
  for (const Node* node = freeList_; node != nullptr; ++n) {
    const Node* next;
    std::memcpy(&next, static_cast<const void*>(node), sizeof(Node*));
    node = next;
  }
  return n;
}

// ---- The tree -------------------------------------------------------------------

namespace {

uint32_t g_lastGeneration = 0;

}  // namespace

CollisionTree::CollisionTree() {
  root_ = pool_.Alloc();
  root_->level = 0;
  if (++g_lastGeneration == 0) ++g_lastGeneration;
  generation_ = g_lastGeneration;
}

void CollisionTree::LinkBack(Node* node, int32_t i) const {
  if (node->level == 0) {
    CInstance* instance = node->Instance(i);
    if (instance == nullptr) return;
    instance->m_treeLeaf = node;
    instance->m_treeGeneration = generation_;
  } else if (Node* child = node->Child(i)) {
    child->parent = node;
  }
}

Node* CollisionTree::LinkedLeaf(const CInstance* instance, int32_t* index) const {
  if (instance == nullptr || instance->m_treeGeneration != generation_) return nullptr;
  Node* leaf = static_cast<Node*>(instance->m_treeLeaf);
  if (leaf == nullptr || leaf->level != 0) return nullptr;
  for (int32_t i = 0; i < leaf->count; ++i) {
    if (leaf->entry[i] == instance) {
      *index = i;
      return leaf;
    }
  }
  return nullptr;
}

CollisionTree::~CollisionTree() = default;

int32_t CollisionTree::PickBranch(const CollisionTreeRect& rect, const Node* node) {
  // Every branch's area and growth first (two branches a step, the slots
  // past the count computed and ignored), then the choice in index order.
  if (node->count <= 0) return 0;
  float area[kNodeBranches];
  float increase[kNodeBranches];
#if defined(__SSE2__)
  const __m128 q = Load(rect);
  for (int32_t i = 0; i < kNodeBranches; i += 2) {
    const __m128 r0 = Load(node->rect[i]);
    const __m128 r1 = Load(node->rect[i + 1]);
    const __m128 u0 = UnionOf(r0, q);
    const __m128 u1 = UnionOf(r1, q);
    // Widths and heights: (u0, u1) and (r0, r1) as max - min.
    const __m128 du = _mm_sub_ps(_mm_shuffle_ps(u0, u1, _MM_SHUFFLE(3, 2, 3, 2)),
                                 _mm_shuffle_ps(u0, u1, _MM_SHUFFLE(1, 0, 1, 0)));
    const __m128 dr = _mm_sub_ps(_mm_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 2, 3, 2)),
                                 _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(1, 0, 1, 0)));
    // (union area 0, union area 1, area 0, area 1) as width * height.
    const __m128 widths = _mm_shuffle_ps(du, dr, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 heights = _mm_shuffle_ps(du, dr, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 areas = _mm_mul_ps(widths, heights);
    const __m128 growth = _mm_sub_ps(areas, _mm_movehl_ps(areas, areas));
    float a[4];
    float g[4];
    _mm_storeu_ps(a, areas);
    _mm_storeu_ps(g, growth);
    area[i] = a[2];
    area[i + 1] = a[3];
    increase[i] = g[0];
    increase[i + 1] = g[1];
  }
#else
  for (int32_t i = 0; i < node->count; ++i) {
    const CollisionTreeRect& r = node->rect[i];
    area[i] = Area(r);
    increase[i] = Area(Union(r, rect)) - area[i];
  }
#endif
  int32_t best = 0;
  float best_increase = increase[0];
  float best_area = area[0];
  for (int32_t i = 1; i < node->count; ++i) {
    if (increase[i] < best_increase || (increase[i] == best_increase && area[i] < best_area)) {
      best = i;
      best_increase = increase[i];
      best_area = area[i];
    }
  }
  return best;
}

namespace {

constexpr int32_t kSplitTotal = kNodeBranches + 1;

// The state of one quadratic split: the seven branches and their groups.
struct Partition {
  Branch buffer[kSplitTotal];
  int32_t group[kSplitTotal];
  int32_t count[2] = {0, 0};
  CollisionTreeRect cover[2];
  float area[2] = {0.0f, 0.0f};

  void Classify(int32_t index, int32_t g) {
    group[index] = g;
    cover[g] = count[g] == 0 ? buffer[index].rect : Union(buffer[index].rect, cover[g]);
    area[g] = Area(cover[g]);
    ++count[g];
  }
};

void PickSeeds(Partition* p, float cover_area) {
  float areas[kSplitTotal];
  for (int32_t i = 0; i < kSplitTotal; ++i) areas[i] = Area(p->buffer[i].rect);
  float worst = -cover_area - 1.0f;
  int32_t seed0 = 0;
  int32_t seed1 = 1;
  for (int32_t i = 0; i < kSplitTotal - 1; ++i) {
    for (int32_t j = i + 1; j < kSplitTotal; ++j) {
      const float waste = Area(Union(p->buffer[i].rect, p->buffer[j].rect)) - areas[i] - areas[j];
      if (waste > worst) {
        worst = waste;
        seed0 = i;
        seed1 = j;
      }
    }
  }
  p->Classify(seed0, 0);
  p->Classify(seed1, 1);
}

void ChoosePartition(Partition* p) {
  constexpr int32_t kGroupLimit = kSplitTotal - kMinimumFill;
  while (p->count[0] + p->count[1] < kSplitTotal && p->count[0] < kGroupLimit && p->count[1] < kGroupLimit) {
    float biggest = -1.0f;
    int32_t chosen = -1;
    int32_t better_group = 0;
    for (int32_t i = 0; i < kSplitTotal; ++i) {
      if (p->group[i] != -1) continue;
      const CollisionTreeRect& r = p->buffer[i].rect;
      const float growth0 = Area(Union(r, p->cover[0])) - p->area[0];
      const float growth1 = Area(Union(r, p->cover[1])) - p->area[1];
      float diff = growth1 - growth0;
      int32_t g = 0;
      if (diff < 0.0f) {
        g = 1;
        diff = -diff;
      }
      if (diff > biggest) {
        biggest = diff;
        chosen = i;
        better_group = g;
      } else if (diff == biggest && p->count[g] < p->count[better_group]) {
        chosen = i;
        better_group = g;
      }
    }
    if (chosen < 0) break;  // only NaN rectangles are left: the fill-up below takes them
    p->Classify(chosen, better_group);
  }
  if (p->count[0] + p->count[1] < kSplitTotal) {
    const int32_t g = p->count[0] >= kGroupLimit ? 1 : 0;
    for (int32_t i = 0; i < kSplitTotal; ++i) {
      if (p->group[i] == -1) p->Classify(i, g);
    }
  }
}

}  // namespace

Node* CollisionTree::SplitNode(Node* node, const Branch& extra) {
  Partition p;
  for (int32_t i = 0; i < kNodeBranches; ++i) p.buffer[i] = node->Get(i);
  p.buffer[kNodeBranches] = extra;
  CollisionTreeRect cover = p.buffer[0].rect;
  for (int32_t i = 1; i < kSplitTotal; ++i) cover = Union(cover, p.buffer[i].rect);
  for (int32_t& g : p.group) g = -1;
  PickSeeds(&p, Area(cover));
  ChoosePartition(&p);

  Node* other = pool_.Alloc();
  other->level = node->level;
  node->count = 0;
  for (int32_t i = 0; i < kSplitTotal; ++i) {
    Node* to = p.group[i] == 0 ? node : other;
    const int32_t at = to->count++;
    to->Set(at, p.buffer[i]);
    // Entries that stay in the node keep their back links.
    if (to == other || i == kNodeBranches) LinkBack(to, at);
  }
  return other;
}

bool CollisionTree::AddBranch(Node* node, const Branch& branch, Node** split) {
  if (node->count < kNodeBranches) {
    const int32_t at = node->count++;
    node->Set(at, branch);
    LinkBack(node, at);
    return false;
  }
  *split = SplitNode(node, branch);
  return true;
}

bool CollisionTree::InsertStep(Node* node, const Branch& branch, int32_t level, Node** split) {
  if (node->level > level) {
    const int32_t i = PickBranch(branch.rect, node);
    Node* child = node->Child(i);
    Node* grown = nullptr;
    if (!InsertStep(child, branch, level, &grown)) {
      node->rect[i] = Union(node->rect[i], branch.rect);
      return false;
    }
    node->rect[i] = NodeCover(child);
    Branch added;
    added.rect = NodeCover(grown);
    added.entry = grown;
    return AddBranch(node, added, split);
  }
  if (node->level == level) return AddBranch(node, branch, split);
  return false;
}

void CollisionTree::InsertBranch(const Branch& branch, int32_t level) {
  Node* grown = nullptr;
  if (!InsertStep(root_, branch, level, &grown)) return;
  Node* root = pool_.Alloc();
  root->level = root_->level + 1;
  Branch b;
  b.rect = NodeCover(root_);
  b.entry = root_;
  AddBranch(root, b, nullptr);
  b.rect = NodeCover(grown);
  b.entry = grown;
  AddBranch(root, b, nullptr);
  root_ = root;
}

void CollisionTree::Insert(const CollisionTreeRect& rect, CInstance* instance) {
  Branch b;
  b.rect = rect;
  b.entry = instance;
  InsertBranch(b, 0);
}

void CollisionTree::DisconnectBranch(Node* node, int32_t index) {
  node->Set(index, node->Get(node->count - 1));
  --node->count;
}

int32_t CollisionTree::BrokenBackLinks(const Node* node) const {
  int32_t broken = node == root_ && node->parent != nullptr ? 1 : 0;
  for (int32_t i = 0; i < node->count; ++i) {
    if (node->level == 0) {
      const CInstance* instance = node->Instance(i);
      if (instance->m_treeLeaf != node || instance->m_treeGeneration != generation_) ++broken;
      continue;
    }
    if (node->Child(i)->parent != node) ++broken;
    broken += BrokenBackLinks(node->Child(i));
  }
  return broken;
}

namespace {

// Whether `outer` contains `inner`; true when either holds a NaN, so such a
// branch is still visited as the overlap test visits it.
inline bool MayContain(const CollisionTreeRect& outer, const CollisionTreeRect& inner) {
  return !(outer.minx > inner.minx || outer.miny > inner.miny || outer.maxx < inner.maxx || outer.maxy < inner.maxy);
}

}  // namespace

template <bool kContained>
bool CollisionTree::RemoveStep(const CollisionTreeRect& rect, CInstance* instance, Node* node, Cuts* cuts) {
  if (node->level == 0) {
    for (int32_t i = 0; i < node->count; ++i) {
      if (node->entry[i] == instance) {
        DisconnectBranch(node, i);
        return true;
      }
    }
    return false;
  }
  for (int32_t i = 0; i < node->count; ++i) {
    if (kContained ? !MayContain(node->rect[i], rect) : !CollisionTreeRect_Overlaps(rect, node->rect[i])) continue;
    Node* child = node->Child(i);
    if (!RemoveStep<kContained>(rect, instance, child, cuts)) continue;
    if (child->count >= kMinimumFill || !cuts->Push(child)) {
      node->rect[i] = NodeCover(child);
    } else {
      DisconnectBranch(node, i);
    }
    return true;
  }
  return false;
}

void CollisionTree::Condense(Node* node, Cuts* cuts) {
  for (Node* child = node; child->parent != nullptr; child = child->parent) {
    Node* parent = child->parent;
    int32_t i = 0;
    while (i < parent->count && parent->entry[i] != child) ++i;
    if (i == parent->count) break;  // not reached while the parent links hold
    if (child->count >= kMinimumFill || !cuts->Push(child)) {
      parent->rect[i] = NodeCover(child);
      continue;
    }
    DisconnectBranch(parent, i);
  }
}

template <bool kContained>
bool CollisionTree::RemoveWith(const CollisionTreeRect& rect, CInstance* instance) {
  Cuts cuts;
  if (!RemoveStep<kContained>(rect, instance, root_, &cuts)) return true;
  FinishRemoval(&cuts);
  return false;
}

void CollisionTree::FinishRemoval(Cuts* cuts) {
  while (cuts->count > 0) {
    Node* node = cuts->node[--cuts->count];
    for (int32_t i = 0; i < node->count; ++i) InsertBranch(node->Get(i), node->level);
    pool_.Free(node);
  }
  if (root_->count == 1 && root_->level > 0) {
    Node* old = root_;
    root_ = old->Child(0);
    root_->parent = nullptr;
    pool_.Free(old);
  }
}

bool CollisionTree::Remove(const CollisionTreeRect& rect, CInstance* instance) {
  return RemoveWith<false>(rect, instance);
}

bool CollisionTree::RemoveWritten(const CollisionTreeRect& rect, CInstance* instance) {
  int32_t index = 0;
  if (Node* leaf = LinkedLeaf(instance, &index)) {
    DisconnectBranch(leaf, index);
    Cuts cuts;
    Condense(leaf, &cuts);
    FinishRemoval(&cuts);
    return false;
  }
  return RemoveWith<true>(rect, instance);
}

bool CollisionTree::Search(const Node* node, const CollisionTreeRect& rect, int32_t* count,
                           CollisionTreeCallback callback, void* user) const {
  if (node->level > 0) {
    for (int32_t i = 0; i < node->count; ++i) {
      if (!CollisionTreeRect_Overlaps(rect, node->rect[i])) continue;
      if (!Search(node->Child(i), rect, count, callback, user)) return false;
    }
    return true;
  }
  for (int32_t i = 0; i < node->count; ++i) {
    if (!CollisionTreeRect_Overlaps(rect, node->rect[i])) continue;
    ++*count;
    if (callback != nullptr && !callback(node->Instance(i), user)) return false;
  }
  return true;
}

bool CollisionTree::SearchSegment(const Node* node, const CollisionTreeSegment& segment, int32_t* count,
                                  CollisionTreeCallback callback, void* user) const {
  if (node->level > 0) {
    for (int32_t i = 0; i < node->count; ++i) {
      if (!Collision_SegmentIntersectsRect(segment, node->rect[i])) continue;
      if (!SearchSegment(node->Child(i), segment, count, callback, user)) return false;
    }
    return true;
  }
  for (int32_t i = 0; i < node->count; ++i) {
    if (!Collision_SegmentIntersectsRect(segment, node->rect[i])) continue;
    ++*count;
    if (callback != nullptr && !callback(node->Instance(i), user)) return false;
  }
  return true;
}

}  // namespace collision_detail

// ---- Public geometry ---------------------------------------------------------------

CollisionTreeRect CollisionTreeRect_FromBox(float left, float top, float right, float bottom) {
  CollisionTreeRect r;
  r.minx = left < right ? left : right;
  r.maxx = left < right ? right : left;
  r.miny = top < bottom ? top : bottom;
  r.maxy = top < bottom ? bottom : top;
  return r;
}

bool CollisionTreeRect_Overlaps(const CollisionTreeRect& a, const CollisionTreeRect& b) {
  return !(a.minx > b.maxx || b.minx > a.maxx || a.miny > b.maxy || b.miny > a.maxy);
}

bool Collision_SegmentIntersectsRect(const CollisionTreeSegment& segment, const CollisionTreeRect& rect) {
  float x0 = segment.x0;
  const float x1 = segment.x0 + segment.dx;
  float ya = segment.y0;
  float yb = segment.y0 + segment.dy;
  if (x0 >= rect.maxx + 1.0f) return false;
  if (rect.minx > x1) return false;
  if ((ya < yb ? ya : yb) >= rect.maxy + 1.0f) return false;
  if (rect.miny > (ya > yb ? ya : yb)) return false;
  if (rect.minx > x0) {
    ya += (rect.minx - x0) * (yb - ya) / (x1 - x0);
    x0 = rect.minx;
  }
  // A vertical segment (no x extent) is not clipped on the right: it lies in
  // the rectangle's column up to maxx + 1 and keeps both its ends.
  if (x1 > rect.maxx && x1 != x0) yb += (rect.maxx - x1) * (yb - ya) / (x1 - x0);
  if (rect.miny > ya && rect.miny > yb) return false;
  if (ya >= rect.maxy + 1.0f && yb >= rect.maxy + 1.0f) return false;
  return true;
}
