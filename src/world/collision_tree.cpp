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

// mask ? a : b, lane by lane.
inline __m128 Select(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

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

void NodePool::Reset() {
  for (int32_t i = 1; i < pageCount_; ++i) MemoryManager::Free(pages_[i]);
  if (pageCount_ > 1) pageCount_ = 1;
  usedInNewest_ = 0;
  freeList_ = nullptr;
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

void CollisionTree::Reset() {
  pool_.Reset();
  for (Node*& node : path_) node = nullptr;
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

namespace {

// The first of the node's branches whose entry is `entry`, or the count
// when none is. Every slot is compared and the first match taken from a bit
// mask: where the entry sits differs from one call to the next, so a jump
// on each comparison would be guessed wrong.
inline int32_t SlotOf(const Node* node, const void* entry) {
  const int32_t count = node->count;
  uint32_t matches = 0;
#if defined(__SSE2__)
  static_assert(sizeof(void*) == 8 && kNodeBranches == 6, "three pairs of 64-bit entries");
  const __m128i needle = _mm_set1_epi64x(static_cast<long long>(reinterpret_cast<uintptr_t>(entry)));
  for (int32_t pair = 0; pair < 3; ++pair) {
    const __m128i pair_of = _mm_loadu_si128(reinterpret_cast<const __m128i*>(node->entry + 2 * pair));
    const __m128i halves = _mm_cmpeq_epi32(pair_of, needle);
    // Both 32-bit halves equal: the 64-bit entry is.
    const __m128i both = _mm_and_si128(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(2, 3, 0, 1)));
    matches |= static_cast<uint32_t>(_mm_movemask_pd(_mm_castsi128_pd(both))) << (2 * pair);
  }
#else
  for (int32_t i = 0; i < kNodeBranches; ++i) matches |= static_cast<uint32_t>(node->entry[i] == entry) << i;
#endif
  // Slots past the count keep stale entries; bit `count` stands for none.
  const uint32_t live = (1u << count) - 1u;
  return __builtin_ctz((matches & live) | (1u << count));
}

}  // namespace

Node* CollisionTree::LinkedLeaf(const CInstance* instance, int32_t* index) const {
  if (instance == nullptr || instance->m_treeGeneration != generation_) return nullptr;
  Node* leaf = static_cast<Node*>(instance->m_treeLeaf);
  if (leaf == nullptr || leaf->level != 0) return nullptr;
  const int32_t slot = SlotOf(leaf, instance);
  if (slot >= leaf->count) return nullptr;
  *index = slot;
  return leaf;
}

CollisionTree::~CollisionTree() = default;

namespace {

// The choice in index order over computed areas and growths: a later
// branch replaces the choice when its growth is smaller, or equal with a
// smaller area.
int32_t ChooseInOrder(const float* increase, const float* area, int32_t count) {
  int32_t best = 0;
  float best_increase = increase[0];
  float best_area = area[0];
  for (int32_t i = 1; i < count; ++i) {
    if (increase[i] < best_increase || (increase[i] == best_increase && area[i] < best_area)) {
      best = i;
      best_increase = increase[i];
      best_area = area[i];
    }
  }
  return best;
}

}  // namespace

int32_t CollisionTree::PickBranch(const CollisionTreeRect& rect, const Node* node) {
  const int32_t count = node->count;
  if (count <= 1) return 0;
#if defined(__SSE2__)
  // The six branches as columns (minx, miny, maxx, maxy of branches 0-3 and
  // of 4-5, their last two lanes copies of 5), their areas and growths four
  // at a time with the operations of Area and Union in the same order; the
  // slots past the count are computed and dropped.
  __m128 a0 = Load(node->rect[0]), a1 = Load(node->rect[1]), a2 = Load(node->rect[2]), a3 = Load(node->rect[3]);
  __m128 b0 = Load(node->rect[4]), b1 = Load(node->rect[5]), b2 = b1, b3 = b1;
  _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
  _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
  const __m128 qminx = _mm_set1_ps(rect.minx), qminy = _mm_set1_ps(rect.miny);
  const __m128 qmaxx = _mm_set1_ps(rect.maxx), qmaxy = _mm_set1_ps(rect.maxy);
  const __m128 area_a = _mm_mul_ps(_mm_sub_ps(a2, a0), _mm_sub_ps(a3, a1));
  const __m128 area_b = _mm_mul_ps(_mm_sub_ps(b2, b0), _mm_sub_ps(b3, b1));
  const __m128 grown_a = _mm_mul_ps(_mm_sub_ps(_mm_max_ps(a2, qmaxx), _mm_min_ps(a0, qminx)),
                                    _mm_sub_ps(_mm_max_ps(a3, qmaxy), _mm_min_ps(a1, qminy)));
  const __m128 grown_b = _mm_mul_ps(_mm_sub_ps(_mm_max_ps(b2, qmaxx), _mm_min_ps(b0, qminx)),
                                    _mm_sub_ps(_mm_max_ps(b3, qmaxy), _mm_min_ps(b1, qminy)));
  const __m128 increase_a = _mm_sub_ps(grown_a, area_a);
  const __m128 increase_b = _mm_sub_ps(grown_b, area_b);
  const __m128i counts = _mm_set1_epi32(count);
  const __m128 valid_a = _mm_castsi128_ps(_mm_cmplt_epi32(_mm_setr_epi32(0, 1, 2, 3), counts));
  const __m128 valid_b = _mm_castsi128_ps(_mm_cmplt_epi32(_mm_setr_epi32(4, 5, 6, 6), counts));
  // Without NaNs the choice in order is the first branch of least growth
  // and, among those, least area: found with no jump on the values.
  const int32_t unordered = _mm_movemask_ps(_mm_and_ps(valid_a, _mm_cmpunord_ps(increase_a, area_a))) |
                            _mm_movemask_ps(_mm_and_ps(valid_b, _mm_cmpunord_ps(increase_b, area_b)));
  if (unordered == 0) {
    const __m128 inf = _mm_set1_ps(__builtin_inff());
    __m128 least = _mm_min_ps(Select(valid_a, increase_a, inf), Select(valid_b, increase_b, inf));
    least = _mm_min_ps(least, _mm_shuffle_ps(least, least, _MM_SHUFFLE(1, 0, 3, 2)));
    least = _mm_min_ps(least, _mm_shuffle_ps(least, least, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m128 tie_a = _mm_and_ps(valid_a, _mm_cmpeq_ps(increase_a, least));
    const __m128 tie_b = _mm_and_ps(valid_b, _mm_cmpeq_ps(increase_b, least));
    __m128 smallest = _mm_min_ps(Select(tie_a, area_a, inf), Select(tie_b, area_b, inf));
    smallest = _mm_min_ps(smallest, _mm_shuffle_ps(smallest, smallest, _MM_SHUFFLE(1, 0, 3, 2)));
    smallest = _mm_min_ps(smallest, _mm_shuffle_ps(smallest, smallest, _MM_SHUFFLE(2, 3, 0, 1)));
    const int32_t chosen = _mm_movemask_ps(_mm_and_ps(tie_a, _mm_cmpeq_ps(area_a, smallest))) |
                           (_mm_movemask_ps(_mm_and_ps(tie_b, _mm_cmpeq_ps(area_b, smallest))) << 4);
    return __builtin_ctz(static_cast<uint32_t>(chosen));
  }
  float area[8];
  float increase[8];
  _mm_storeu_ps(area, area_a);
  _mm_storeu_ps(area + 4, area_b);
  _mm_storeu_ps(increase, increase_a);
  _mm_storeu_ps(increase + 4, increase_b);
#else
  float area[kNodeBranches];
  float increase[kNodeBranches];
  for (int32_t i = 0; i < count; ++i) {
    const CollisionTreeRect& r = node->rect[i];
    area[i] = Area(r);
    increase[i] = Area(Union(r, rect)) - area[i];
  }
#endif
  return ChooseInOrder(increase, area, count);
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

#if defined(__SSE2__)
// The seven rectangles of a split as columns: a0-a3 hold the min x, min y,
// max x and max y of branches 0-3, b0-b3 those of branches 4-6 (the last
// lane a copy of 6).
struct SplitColumns {
  __m128 a0, a1, a2, a3, b0, b1, b2, b3;
};

SplitColumns LoadSplitColumns(const Partition& p) {
  SplitColumns c{Load(p.buffer[0].rect), Load(p.buffer[1].rect), Load(p.buffer[2].rect),
                 Load(p.buffer[3].rect), Load(p.buffer[4].rect), Load(p.buffer[5].rect),
                 Load(p.buffer[6].rect), Load(p.buffer[6].rect)};
  _MM_TRANSPOSE4_PS(c.a0, c.a1, c.a2, c.a3);
  _MM_TRANSPOSE4_PS(c.b0, c.b1, c.b2, c.b3);
  return c;
}
#endif

// The seeds: the pair that wastes the most area, the first such pair in
// order (a later pair replaces it only when it wastes strictly more; a NaN
// waste never does). Which pair that is depends on the values, so the
// choice is made without a jump on them.
void PickSeeds(Partition* p, float cover_area) {
#if defined(__SSE2__)
  // The seven rectangles as columns, branches 0-3 and 4-6 (the last lane a
  // copy of 6, never valid); each row i holds the wastes of i paired with
  // every branch, with the operations of Area and Union in the same order,
  // so that the values are the scalar ones bit for bit. A pair (i, j) counts
  // when j > i; NaN wastes and the lanes that do not count are dropped as
  // minus infinity. The pair chosen in order is the first, row by row, whose
  // waste is the largest, when that is more than the starting worst.
  const auto [a0, a1, a2, a3, b0, b1, b2, b3] = LoadSplitColumns(*p);
  const __m128 area_a = _mm_mul_ps(_mm_sub_ps(a2, a0), _mm_sub_ps(a3, a1));
  const __m128 area_b = _mm_mul_ps(_mm_sub_ps(b2, b0), _mm_sub_ps(b3, b1));
  const __m128 minus_inf = _mm_set1_ps(-__builtin_inff());
  const __m128i lanes_a = _mm_setr_epi32(0, 1, 2, 3), lanes_b = _mm_setr_epi32(4, 5, 6, 0);  // the copy never counts
  __m128 waste_a[3], waste_b[6];
  __m128 most = minus_inf;
  for (int32_t i = 0; i < kSplitTotal - 1; ++i) {
    const CollisionTreeRect& r = p->buffer[i].rect;
    const __m128 minx = _mm_set1_ps(r.minx), miny = _mm_set1_ps(r.miny);
    const __m128 maxx = _mm_set1_ps(r.maxx), maxy = _mm_set1_ps(r.maxy);
    const __m128 area = _mm_set1_ps(Area(r));
    const __m128i row = _mm_set1_epi32(i);
    // Row i's wastes against one register of columns; pairs that do not
    // count (j <= i) and NaN wastes are minus infinity.
    const auto wastes = [&](__m128 x0, __m128 y0, __m128 x1, __m128 y1, __m128 areas, __m128i lanes) {
      const __m128 joined = _mm_mul_ps(_mm_sub_ps(_mm_max_ps(maxx, x1), _mm_min_ps(minx, x0)),
                                       _mm_sub_ps(_mm_max_ps(maxy, y1), _mm_min_ps(miny, y0)));
      const __m128 waste = _mm_sub_ps(_mm_sub_ps(joined, area), areas);
      const __m128 keep =
          _mm_and_ps(_mm_cmpord_ps(waste, waste), _mm_castsi128_ps(_mm_cmpgt_epi32(lanes, row)));
      return Select(keep, waste, minus_inf);
    };
    // Branches 4-6 pair with every row.
    waste_b[i] = wastes(b0, b1, b2, b3, area_b, lanes_b);
    most = _mm_max_ps(most, waste_b[i]);
    // Branches 1-3 only with rows 0-2.
    if (i < 3) {
      waste_a[i] = wastes(a0, a1, a2, a3, area_a, lanes_a);
      most = _mm_max_ps(most, waste_a[i]);
    }
  }
  most = _mm_max_ps(most, _mm_shuffle_ps(most, most, _MM_SHUFFLE(1, 0, 3, 2)));
  most = _mm_max_ps(most, _mm_shuffle_ps(most, most, _MM_SHUFFLE(2, 3, 0, 1)));
  // Bit 8 * i + j for the pairs that waste the most.
  uint64_t at_most = 0;
  for (int32_t i = 0; i < kSplitTotal - 1; ++i) {
    uint64_t row = static_cast<uint64_t>(_mm_movemask_ps(_mm_cmpeq_ps(waste_b[i], most))) << 4;
    if (i < 3) row |= static_cast<uint64_t>(_mm_movemask_ps(_mm_cmpeq_ps(waste_a[i], most)));
    at_most |= row << (8 * i);
  }
  // More than the starting worst (a NaN start takes none): the first of
  // them, else the first pair. At least one bit is set when it is more.
  const uint64_t more = static_cast<uint64_t>(
      -static_cast<int64_t>(_mm_movemask_ps(_mm_cmpgt_ss(most, _mm_set_ss(-cover_area - 1.0f))) & 1));
  const int32_t pair = __builtin_ctzll((at_most & more) | (~more & 2u));
#else
  float areas[kSplitTotal];
  for (int32_t i = 0; i < kSplitTotal; ++i) areas[i] = Area(p->buffer[i].rect);
  int32_t pair = 0 * 8 + 1;  // seed0 * 8 + seed1
  float worst = -cover_area - 1.0f;
  for (int32_t i = 0; i < kSplitTotal - 1; ++i) {
    for (int32_t j = i + 1; j < kSplitTotal; ++j) {
      const float waste = Area(Union(p->buffer[i].rect, p->buffer[j].rect)) - areas[i] - areas[j];
      if (waste > worst) {
        worst = waste;
        pair = i * 8 + j;
      }
    }
  }
#endif
  p->Classify(pair >> 3, 0);
  p->Classify(pair & 7, 1);
}

// The next branch, each round while no group has reached the limit and
// branches are left: the unassigned one whose growths differ the most (the
// first in order; on a tie the later one when its better group holds
// fewer), for the group it grows less (group 0 on equal growth). The
// branches left fill group 0 until it reaches the limit, then group 1, so
// both keep the minimum fill even when NaN rectangles ended the choice
// early (a group at the limit leaves the other at least two).
void ChoosePartition(Partition* p) {
  constexpr int32_t kGroupLimit = kSplitTotal - kMinimumFill;
#if defined(__SSE2__)
  // Which branch that is depends on the values, so it is found without a
  // jump on them: every branch's growths in two registers of columns (as in
  // PickSeeds, with the operations of Area and Union in the same order),
  // the unassigned ones as a bit mask in buffer order. A NaN difference is
  // never chosen. Of the branches whose difference is the largest, the first
  // is taken, unless its better group holds more than the other and a later
  // one's better group is the other: the first of those is taken then (a
  // tie replaces the choice only with a group that holds fewer, and nothing
  // replaces that one but a larger difference).
  const auto [a0, a1, a2, a3, b0, b1, b2, b3] = LoadSplitColumns(*p);
  uint32_t open = 0;
  for (int32_t i = 0; i < kSplitTotal; ++i) open |= static_cast<uint32_t>(p->group[i] == -1) << i;
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  while (p->count[0] + p->count[1] < kSplitTotal && p->count[0] < kGroupLimit && p->count[1] < kGroupLimit) {
    const CollisionTreeRect& c0 = p->cover[0];
    const CollisionTreeRect& c1 = p->cover[1];
    const __m128 area0 = _mm_set1_ps(p->area[0]), area1 = _mm_set1_ps(p->area[1]);
    // Area(Union(r, cover)) - Area(cover) for the four columns.
    auto growth = [](__m128 minx, __m128 miny, __m128 maxx, __m128 maxy, const CollisionTreeRect& c, __m128 area) {
      const __m128 width = _mm_sub_ps(_mm_max_ps(maxx, _mm_set1_ps(c.maxx)), _mm_min_ps(minx, _mm_set1_ps(c.minx)));
      const __m128 height = _mm_sub_ps(_mm_max_ps(maxy, _mm_set1_ps(c.maxy)), _mm_min_ps(miny, _mm_set1_ps(c.miny)));
      return _mm_sub_ps(_mm_mul_ps(width, height), area);
    };
    const __m128 signed_a = _mm_sub_ps(growth(a0, a1, a2, a3, c1, area1), growth(a0, a1, a2, a3, c0, area0));
    const __m128 signed_b = _mm_sub_ps(growth(b0, b1, b2, b3, c1, area1), growth(b0, b1, b2, b3, c0, area0));
    // The size with the sign bit cleared: that differs from the negation
    // only for -0 and NaN, which compare the same.
    const __m128 diff_a = _mm_and_ps(signed_a, magnitude);
    const __m128 diff_b = _mm_and_ps(signed_b, magnitude);
    const uint32_t ordered = static_cast<uint32_t>(_mm_movemask_ps(_mm_cmpord_ps(diff_a, diff_a)) |
                                                   (_mm_movemask_ps(_mm_cmpord_ps(diff_b, diff_b)) << 4));
    const uint32_t candidates = open & ordered;
    if (candidates == 0) break;  // only NaN rectangles are left: the fill-up below takes them
    // Group 1 where it grows less.
    const uint32_t to_one = static_cast<uint32_t>(_mm_movemask_ps(_mm_cmplt_ps(signed_a, _mm_setzero_ps())) |
                                                  (_mm_movemask_ps(_mm_cmplt_ps(signed_b, _mm_setzero_ps())) << 4));
    const __m128 minus_one = _mm_set1_ps(-1.0f);
    // The candidates' bits spread over the lanes.
    const __m128i bits = _mm_set1_epi32(static_cast<int32_t>(candidates));
    const __m128i lanes_a = _mm_setr_epi32(1, 2, 4, 8), lanes_b = _mm_setr_epi32(16, 32, 64, 128);
    const __m128 keep_a = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(lanes_a, bits), lanes_a));
    const __m128 keep_b = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(lanes_b, bits), lanes_b));
    __m128 most = _mm_max_ps(Select(keep_a, diff_a, minus_one), Select(keep_b, diff_b, minus_one));
    most = _mm_max_ps(most, _mm_shuffle_ps(most, most, _MM_SHUFFLE(1, 0, 3, 2)));
    most = _mm_max_ps(most, _mm_shuffle_ps(most, most, _MM_SHUFFLE(2, 3, 0, 1)));
    const uint32_t at_most = candidates & static_cast<uint32_t>(_mm_movemask_ps(_mm_cmpeq_ps(diff_a, most)) |
                                                                (_mm_movemask_ps(_mm_cmpeq_ps(diff_b, most)) << 4));
    const int32_t first = __builtin_ctz(at_most);
    const int32_t first_group = static_cast<int32_t>((to_one >> first) & 1u);
    // The group that holds fewer, when one does; a later tie for it.
    const int32_t fewer = p->count[1] < p->count[0] ? 1 : 0;
    const uint32_t fewer_mask = fewer != 0 ? to_one : ~to_one;
    const uint32_t later = at_most & fewer_mask & ~((2u << first) - 1u);
    const uint32_t replace =
        -static_cast<uint32_t>((p->count[0] != p->count[1]) & (first_group != fewer) & (later != 0));
    const int32_t chosen = static_cast<int32_t>((static_cast<uint32_t>(first) & ~replace) |
                                                (static_cast<uint32_t>(__builtin_ctz(later | 0x100u)) & replace));
    const int32_t better_group = static_cast<int32_t>((to_one >> chosen) & 1u);
    p->Classify(chosen, better_group);
    open &= ~(1u << chosen);
  }
#else
  // The unassigned branches in buffer order; the one taken each round is
  // cut out with the rest moved up, so that the order stays.
  int32_t open[kSplitTotal + 1] = {};
  int32_t open_count = 0;
  for (int32_t i = 0; i < kSplitTotal; ++i) {
    open[open_count] = i;
    open_count += p->group[i] == -1 ? 1 : 0;
  }
  while (p->count[0] + p->count[1] < kSplitTotal && p->count[0] < kGroupLimit && p->count[1] < kGroupLimit) {
    int32_t chosen = -1;  // a place in `open`
    int32_t better_group = 0;
    float biggest = -1.0f;
    for (int32_t k = 0; k < open_count; ++k) {
      const CollisionTreeRect& r = p->buffer[open[k]].rect;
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
        chosen = k;
        better_group = g;
      } else if (diff == biggest && p->count[g] < p->count[better_group]) {
        chosen = k;
        better_group = g;
      }
    }
    if (chosen < 0) break;  // only NaN rectangles are left: the fill-up below takes them
    p->Classify(open[chosen], better_group);
    for (int32_t k = 0; k < kSplitTotal - 1; ++k) open[k] = k < chosen ? open[k] : open[k + 1];
    --open_count;
  }
#endif
  for (int32_t i = 0; i < kSplitTotal; ++i) {
    if (p->group[i] == -1) p->Classify(i, p->count[0] >= kGroupLimit ? 1 : 0);
  }
}

}  // namespace

Node* CollisionTree::SplitNode(Node* node, const Branch& extra, CollisionTreeRect* covers) {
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
  // The two covers folded in slot order as NodeCover folds them, without a
  // jump on the group: a fold that starts from the inverted rectangle (min
  // plus infinity, max minus infinity) takes the first rectangle as it is,
  // NaNs included, so the covers are NodeCover's bit for bit.
#if defined(__SSE2__)
  const __m128 inverted = _mm_setr_ps(__builtin_inff(), __builtin_inff(), -__builtin_inff(), -__builtin_inff());
  __m128 cover0 = inverted, cover1 = inverted;
#else
  const float inf = __builtin_inff();
  CollisionTreeRect group_cover[2] = {{inf, inf, -inf, -inf}, {inf, inf, -inf, -inf}};
#endif
  for (int32_t i = 0; i < kSplitTotal; ++i) {
    const int32_t g = p.group[i];
    Node* to = g == 0 ? node : other;
    const int32_t at = to->count++;
    to->Set(at, p.buffer[i]);
    // Entries that stay in the node keep their back links.
    if (to == other || i == kNodeBranches) LinkBack(to, at);
#if defined(__SSE2__)
    const __m128 r = Load(p.buffer[i].rect);
    const __m128 in_other = _mm_castsi128_ps(_mm_set1_epi32(-g));
    cover0 = Select(in_other, cover0, UnionOf(cover0, r));
    cover1 = Select(in_other, UnionOf(cover1, r), cover1);
#else
    group_cover[g] = Union(group_cover[g], p.buffer[i].rect);
#endif
  }
  if (covers != nullptr) {
#if defined(__SSE2__)
    covers[0] = Store(cover0);
    covers[1] = Store(cover1);
#else
    covers[0] = group_cover[0];
    covers[1] = group_cover[1];
#endif
  }
  return other;
}

bool CollisionTree::AddBranch(Node* node, const Branch& branch, Node** split, CollisionTreeRect* covers) {
  if (node->count < kNodeBranches) {
    const int32_t at = node->count++;
    node->Set(at, branch);
    LinkBack(node, at);
    return false;
  }
  *split = SplitNode(node, branch, covers);
  return true;
}

Node* CollisionTree::ChildOnPath(const Node* node, int32_t i) const {
  Node* child = node->Child(i);
#if defined(__x86_64__) && defined(__GNUC__)
  const int32_t below = node->level - 1;
  if (below < 0 || below >= kPathLevels) return child;
  Node* expected = path_[below];
  // The comparison is hidden from the compiler, so the node handed on when
  // they are the same is the one read from the path, known before the
  // choice was computed: the descent reads on (the jump guessed as "same")
  // while PickBranch is still being worked out, and only a differing child
  // waits for it.
  __asm__ goto("cmpq %0, %1\n\tjne %l[differs]" : : "r"(child), "r"(expected) : "cc" : differs);
  return expected;
differs:
#endif
  return child;
}

bool CollisionTree::InsertStep(Node* node, const Branch& branch, int32_t level, Node** split,
                               CollisionTreeRect* covers) {
  if (node->level > level) {
    int32_t i;
    Node* child;
    if (node == leafChoiceNode_) {
      i = leafChoice_;
      child = node->Child(i);
    } else {
      i = PickBranch(branch.rect, node);
      child = ChildOnPath(node, i);
    }
    Node* grown = nullptr;
    if (!InsertStep(child, branch, level, &grown, covers)) {
      node->rect[i] = Union(node->rect[i], branch.rect);
      return false;
    }
    // The child split: its cover and the new node's come from the split.
    node->rect[i] = covers[0];
    Branch added;
    added.rect = covers[1];
    added.entry = grown;
    return AddBranch(node, added, split, covers);
  }
  if (node->level == level) return AddBranch(node, branch, split, covers);
  return false;
}

void CollisionTree::InsertBranch(const Branch& branch, int32_t level) {
  Node* grown = nullptr;
  CollisionTreeRect covers[2];
  if (!InsertStep(root_, branch, level, &grown, covers)) return;
  Node* root = pool_.Alloc();
  root->level = root_->level + 1;
  Branch b;
  b.rect = covers[0];
  b.entry = root_;
  AddBranch(root, b, nullptr, nullptr);
  b.rect = covers[1];
  b.entry = grown;
  AddBranch(root, b, nullptr, nullptr);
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

void CollisionTree::Condense(Node* node, Cuts* cuts, const CollisionTreeRect* next) {
  leafChoiceNode_ = nullptr;
  for (Node* child = node; child->parent != nullptr; child = child->parent) {
    Node* parent = child->parent;
    if (child->level >= 0 && child->level < kPathLevels) path_[child->level] = child;
    const int32_t i = SlotOf(parent, child);
    if (i >= parent->count) {  // not reached while the parent links hold
      leafChoiceNode_ = nullptr;
      break;
    }
    if (child->count >= kMinimumFill || !cuts->Push(child)) {
      parent->rect[i] = NodeCover(child);
      if (next != nullptr && child == node) ChooseLeafEarly(parent, *next);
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

void CollisionTree::ChooseLeafEarly(const Node* parent, const CollisionTreeRect& next) {
  const int32_t choice = PickBranch(next, parent);
  leafChoice_ = choice;
  leafChoiceNode_ = parent;
  const char* lines = static_cast<const char*>(parent->entry[choice]);
  __builtin_prefetch(lines);
  __builtin_prefetch(lines + 64);
  __builtin_prefetch(lines + 128);
}

bool CollisionTree::MoveLinked(const CollisionTreeRect& next, CInstance* instance) {
  int32_t index = 0;
  Node* leaf = LinkedLeaf(instance, &index);
  if (leaf == nullptr) return false;
  DisconnectBranch(leaf, index);
  Cuts cuts;
  // A leaf cut on the way up makes no choice (its entries are entered again
  // before the insertion, which changes its parent).
  Condense(leaf, &cuts, &next);
  FinishRemoval(&cuts);
  Insert(next, instance);
  leafChoiceNode_ = nullptr;
  return true;
}

bool CollisionTree::RemoveWritten(const CollisionTreeRect& rect, CInstance* instance) {
  int32_t index = 0;
  if (Node* leaf = LinkedLeaf(instance, &index)) {
    DisconnectBranch(leaf, index);
    Cuts cuts;
    Condense(leaf, &cuts, nullptr);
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
