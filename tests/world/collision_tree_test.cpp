// The collision tree: a randomized run against brute force with the tree's
// invariants walked after every step, the quadratic split, removal with
// reinsertion and the root hand-over, the stale-box fallback, closed overlap,
// the segment test, target admission and the lazy maintenance through the
// dirty-bounds and collision-check lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "world/layer_instances.h"
#include "support/layer_support.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "support/test_sprites.h"
#include "world/bounding_box.h"
#include "world/collision_tree.h"
#include "world/collision_tree_debug.h"
#include "world/collision_tree_internal.h"
#include "world/instance.h"
#include "world/object_def.h"
#include "world/room.h"
#include "world/room_table.h"

namespace {

using Rect = CollisionTreeRect;

Rect R(float minx, float miny, float maxx, float maxy) { return Rect{minx, miny, maxx, maxy}; }

bool Contains(const Rect& outer, const Rect& inner) {
  return outer.minx <= inner.minx && outer.miny <= inner.miny && outer.maxx >= inner.maxx &&
         outer.maxy >= inner.maxy;
}

bool Collect(CInstance* instance, void* user) {
  static_cast<std::vector<CInstance*>*>(user)->push_back(instance);
  return true;
}

std::set<CInstance*> QueryRect(const Rect& r) {
  std::vector<CInstance*> hits;
  const int32_t n = Collision_QueryRect(r.minx, r.miny, r.maxx, r.maxy, Collect, &hits);
  EXPECT_EQ(n, static_cast<int32_t>(hits.size()));
  return {hits.begin(), hits.end()};
}

int32_t Entries() { return Collision_QueryRect(-1e9f, -1e9f, 1e9f, 1e9f, nullptr, nullptr); }

// The tree's invariants, walked over a snapshot: fill 2..6 except the root,
// levels one apart down to leaves at 0, every cover containing its child's
// rectangles, each instance at most once, and (when given) each leaf entry
// holding exactly the rectangle the model says was written. Also: the pool
// accounts for every node (handed out = in the tree + on the free list).
void CheckInvariants(const std::vector<std::pair<CInstance*, Rect>>* expected) {
  const std::vector<CollisionTreeDebugNode> nodes = CollisionTreeDebug_Snapshot();
  ASSERT_FALSE(nodes.empty());
  std::vector<CInstance*> seen;
  std::vector<std::pair<int32_t, bool>> stack = {{0, true}};
  while (!stack.empty()) {
    const auto [index, is_root] = stack.back();
    stack.pop_back();
    const CollisionTreeDebugNode& node = nodes[static_cast<size_t>(index)];
    ASSERT_LE(node.count, 6);
    if (!is_root) {
      ASSERT_GE(node.count, 2) << "node " << index << " level " << node.level;
    }
    ASSERT_GE(node.level, 0);
    for (int32_t i = 0; i < node.count; ++i) {
      if (node.level == 0) {
        ASSERT_NE(node.instances[static_cast<size_t>(i)], nullptr);
        seen.push_back(node.instances[static_cast<size_t>(i)]);
        continue;
      }
      const int32_t child = node.children[static_cast<size_t>(i)];
      ASSERT_GE(child, 0);
      const CollisionTreeDebugNode& c = nodes[static_cast<size_t>(child)];
      ASSERT_EQ(c.level, node.level - 1);
      for (const Rect& r : c.rects) ASSERT_TRUE(Contains(node.rects[static_cast<size_t>(i)], r));
      stack.push_back({child, false});
    }
  }
  std::vector<CInstance*> sorted = seen;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "an instance entered twice";
  ASSERT_EQ(CollisionTreeDebug_BrokenBackLinks(), 0) << "a child or an instance that does not name its node";
  const CollisionTreeDebugPool pool = CollisionTreeDebug_PoolState();
  ASSERT_EQ((pool.pages - 1) * 1024 + pool.handedOutFromNewest - pool.freeNodes,
            static_cast<int32_t>(nodes.size()));
  if (expected == nullptr) return;
  ASSERT_EQ(seen.size(), expected->size());
  std::map<CInstance*, Rect> leaves;
  for (const CollisionTreeDebugNode& node : nodes) {
    if (node.level != 0) continue;
    for (int32_t i = 0; i < node.count; ++i) leaves[node.instances[static_cast<size_t>(i)]] = node.rects[static_cast<size_t>(i)];
  }
  for (const auto& [instance, rect] : *expected) {
    ASSERT_NE(instance->m_instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u);
    const auto it = leaves.find(instance);
    ASSERT_NE(it, leaves.end());
    const Rect& r = it->second;
    ASSERT_TRUE(r.minx == rect.minx && r.miny == rect.miny && r.maxx == rect.maxx && r.maxy == rect.maxy);
  }
}

class CollisionTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    World_Reset();
    layer_support::ResetLayerGlobals();
    TestSprites_Reset();
    sprite_ = TestSprite_At(0, 16, 16);
    plain_ = Object_Create(0, "obj_plain");
    collider_ = Object_Create(1, "obj_collider");
    collider_->SetCollisionFlag(true);
    InstanceID_SetLast(100000);
    Run_Room = &room_;
    CollisionTree_Reset();
  }
  void TearDown() override {
    for (CInstanceList* list : {&room_.m_Active, &room_.m_Deactive}) {
      for (CInstance* i = list->m_pFirst; i != nullptr;) {
        CInstance* next = i->m_pNext;
        if (i->CollectorOwned()) {
          CRoom::RemoveInstance(&room_, i, true, true, false);
          delete i;
        } else {
          list->Unlink(i);
        }
        i = next;
      }
    }
    Run_Room = nullptr;
    CollisionTree_Free();
    owned_.clear();
    layer_support::ResetLayerGlobals();
    TestSprites_Reset();
    World_Reset();
  }
  // A test-owned instance with the 16x16 sprite (its box (x, y, x+15, y+15)).
  CInstance* Make(float x, float y, int32_t object_index, bool in_room = true) {
    owned_.push_back(std::make_unique<CInstance>(x, y, 100001 + static_cast<int32_t>(owned_.size()),
                                                 object_index, true));
    CInstance* i = owned_.back().get();
    i->sprite_index = 0;
    if (in_room) room_.m_Active.Append(i);
    return i;
  }
  static Rect BoxOf(const CInstance* i) {
    return CollisionTreeRect_FromBox(i->bbox_left, i->bbox_top, i->bbox_right, i->bbox_bottom);
  }
  CSprite* sprite_ = nullptr;
  CObjectDef* plain_ = nullptr;
  CObjectDef* collider_ = nullptr;
  CRoom room_;
  std::vector<std::unique_ptr<CInstance>> owned_;
};

// ---- Randomized run against brute force ----------------------------------------

// Inserts, removals, moves through the dirty list, moves that change the box
// without a tree update (the stale-box fallback), and queries of rectangles
// and segments, each compared with a scan of the rectangles the model says
// were written.
TEST_F(CollisionTreeTest, RandomOperationsMatchBruteForce) {
  constexpr int32_t kInstances = 160;
  for (const uint32_t seed : {1u, 7u, 2024u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    CollisionTree_Reset();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> coord(0.0f, 600.0f);
    std::uniform_int_distribution<int32_t> pick(0, kInstances - 1);
    std::vector<CInstance*> all;
    for (int32_t i = 0; i < kInstances; ++i) {
      CInstance* instance = Make(coord(rng), coord(rng), 1, false);
      // Some boxes are scaled and turned, so sizes vary.
      instance->image_xscale = 0.25f + static_cast<float>(i % 7);
      instance->image_angle = static_cast<float>((i * 37) % 360);
      all.push_back(instance);
    }
    CollisionTree_Reset();  // nothing in the tree or on the lists yet
    std::vector<bool> alive(kInstances, false);
    std::vector<bool> pending(kInstances, false);
    std::vector<Rect> written(kInstances);
    auto expected = [&] {
      std::vector<std::pair<CInstance*, Rect>> out;
      for (int32_t i = 0; i < kInstances; ++i) {
        if (alive[static_cast<size_t>(i)]) out.push_back({all[static_cast<size_t>(i)], written[static_cast<size_t>(i)]});
      }
      return out;
    };
    for (int32_t step = 0; step < 4000; ++step) {
      const int32_t k = pick(rng);
      CInstance* instance = all[static_cast<size_t>(k)];
      const int32_t op = static_cast<int32_t>(rng() % 10);
      if (!alive[static_cast<size_t>(k)]) {
        instance->SetPosition(coord(rng), coord(rng));
        Collision_AddInstance(instance);
        alive[static_cast<size_t>(k)] = true;
        pending[static_cast<size_t>(k)] = true;  // the move put it on the dirty list
        written[static_cast<size_t>(k)] = BoxOf(instance);
      } else if (op < 2) {
        Collision_RemoveInstance(instance);
        ASSERT_EQ(instance->m_instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u);
        alive[static_cast<size_t>(k)] = false;
        pending[static_cast<size_t>(k)] = false;
      } else if (op < 6) {
        // Small or large moves, sometimes several before the next search.
        const float dx = op < 4 ? static_cast<float>(rng() % 9) - 4.0f : coord(rng) - instance->x;
        const float nx = instance->x + dx;
        const float ny = instance->y + static_cast<float>(rng() % 5) - 2.0f;
        // An unchanged position marks nothing.
        if (nx != instance->x || ny != instance->y) pending[static_cast<size_t>(k)] = true;
        instance->SetPosition(nx, ny);
      } else if (op == 6) {
        // The box changes behind the tree's back.
        instance->x = coord(rng);
        instance->y = coord(rng);
        Compute_BoundingBox(instance, false);
      } else {
        Collision_UpdateDirtyBBoxes();
        for (int32_t i = 0; i < kInstances; ++i) {
          if (pending[static_cast<size_t>(i)]) written[static_cast<size_t>(i)] = BoxOf(all[static_cast<size_t>(i)]);
          pending[static_cast<size_t>(i)] = false;
        }
        const float x = coord(rng), y = coord(rng);
        const Rect q = R(x, y, x + coord(rng) / 4.0f, y + coord(rng) / 4.0f);
        std::set<CInstance*> brute;
        for (const auto& [in, r] : expected()) {
          if (CollisionTreeRect_Overlaps(q, r)) brute.insert(in);
        }
        ASSERT_EQ(QueryRect(q), brute) << "step " << step;
        // A segment from a random point, end points in x order.
        CollisionTreeSegment s{coord(rng), coord(rng), coord(rng) / 3.0f, coord(rng) - 300.0f};
        std::vector<CInstance*> hits;
        Collision_QuerySegment(s, Collect, &hits);
        std::set<CInstance*> brute_line;
        for (const auto& [in, r] : expected()) {
          if (Collision_SegmentIntersectsRect(s, r)) brute_line.insert(in);
        }
        ASSERT_EQ(std::set<CInstance*>(hits.begin(), hits.end()), brute_line) << "step " << step;
        ASSERT_EQ(hits.size(), brute_line.size()) << "each entry once";
      }
      const auto model = expected();
      ASSERT_NO_FATAL_FAILURE(CheckInvariants(&model)) << "step " << step;
    }
    for (CInstance* instance : all) Collision_RemoveInstance(instance);
    EXPECT_EQ(Entries(), 0);
    EXPECT_EQ(Collision_TreeDepth(), 0) << "emptied down to a leaf root";
    ASSERT_NO_FATAL_FAILURE(CheckInvariants(nullptr));
  }
}

// A new position drawn y first, then x, each draw its own statement: two
// draws as the arguments of one call are taken in an order each compiler
// chooses, and the fingerprints below must not depend on the compiler.
template <typename Coord, typename Rng>
void SetDrawnPosition(CInstance* instance, Coord& coord, Rng& rng) {
  const float y = coord(rng);
  const float x = coord(rng);
  instance->SetPosition(x, y);
}

// The tree's exact shape, branch order included (collision events fire in
// search order): a fixed run of insertions, moves through the dirty list,
// stale-box removals and removals through the maintenance, fingerprinted
// from the snapshot (levels, counts, rectangle bits, children, instances by
// creation index) at checkpoints. The fingerprints were recorded from the
// insertion, quadratic split and removal-with-reinsertion rules; any change
// to the node layout or the maintenance that alters which branch goes where
// changes them.
TEST_F(CollisionTreeTest, AFixedRunBuildsTheSameTreeBranchForBranch) {
  constexpr int32_t kInstances = 400;
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> coord(0.0f, 1000.0f);
  std::vector<CInstance*> all;
  std::map<const CInstance*, uint64_t> index;
  for (int32_t i = 0; i < kInstances; ++i) {
    const float y = coord(rng);  // y drawn first
    const float x = coord(rng);
    CInstance* instance = Make(x, y, 1, false);
    instance->image_xscale = 0.5f + static_cast<float>(i % 5);
    if (i % 3 == 0) instance->image_angle = static_cast<float>((i * 29) % 360);
    all.push_back(instance);
    index[instance] = static_cast<uint64_t>(i) + 1;
  }
  CollisionTree_Reset();
  auto fingerprint = [&] {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint64_t v) {
      for (int b = 0; b < 8; ++b) {
        h ^= (v >> (8 * b)) & 0xFF;
        h *= 1099511628211ull;
      }
    };
    for (const CollisionTreeDebugNode& node : CollisionTreeDebug_Snapshot()) {
      mix(static_cast<uint64_t>(node.level));
      mix(static_cast<uint64_t>(node.count));
      for (int32_t b = 0; b < node.count; ++b) {
        const Rect& r = node.rects[static_cast<size_t>(b)];
        for (const float f : {r.minx, r.miny, r.maxx, r.maxy}) {
          uint32_t bits;
          std::memcpy(&bits, &f, sizeof bits);
          mix(bits);
        }
        mix(static_cast<uint64_t>(node.children[static_cast<size_t>(b)] + 1));
        const CInstance* in = node.instances[static_cast<size_t>(b)];
        mix(in == nullptr ? 0 : index.at(in));
      }
    }
    return h;
  };
  std::vector<uint64_t> got;
  for (CInstance* instance : all) Collision_AddInstance(instance);
  got.push_back(fingerprint());
  std::vector<bool> in_tree(kInstances, true);
  for (int32_t step = 0; step < 6000; ++step) {
    const int32_t k = static_cast<int32_t>(rng() % kInstances);
    CInstance* instance = all[static_cast<size_t>(k)];
    const uint32_t op = rng() % 16;
    if (!in_tree[static_cast<size_t>(k)]) {
      SetDrawnPosition(instance, coord, rng);
      Collision_AddInstance(instance);
      in_tree[static_cast<size_t>(k)] = true;
    } else if (op == 0) {
      Collision_RemoveInstance(instance);
      in_tree[static_cast<size_t>(k)] = false;
    } else if (op == 1) {
      instance->x = coord(rng);  // behind the tree's back: removed through the root cover
      instance->y = coord(rng);
      Compute_BoundingBox(instance, false);
      instance->SetPosition(instance->x + 1.0f, instance->y);
    } else if (op < 12) {
      const float dy = static_cast<float>(rng() % 7) - 3.0f;  // y drawn first
      const float dx = static_cast<float>(rng() % 7) - 3.0f;
      instance->SetPosition(instance->x + dx, instance->y + dy);
    } else {
      SetDrawnPosition(instance, coord, rng);
    }
    if (step % 5 == 4) Collision_UpdateDirtyBBoxes();
    if (step % 1000 == 999) got.push_back(fingerprint());
  }
  const std::vector<uint64_t> recorded = {8827750658437753615ull,  1525959291877549421ull,
                                          7856029328004518409ull,  979248836543688199ull,
                                          13545933333675084068ull, 13269885233564523783ull,
                                          1083059317103110221ull};
  EXPECT_EQ(got, recorded);
  for (CInstance* instance : all) Collision_RemoveInstance(instance);
}

// ---- Split, removal, reinsertion -----------------------------------------------------

// Seven unit squares on a line at the given x positions, entered in order.
std::vector<CInstance*> EnterSquares(std::vector<std::unique_ptr<CInstance>>* owned, const std::vector<float>& xs) {
  std::vector<CInstance*> out;
  for (float x : xs) {
    owned->push_back(std::make_unique<CInstance>(100500 + static_cast<int32_t>(owned->size()), nullptr));
    CInstance* i = owned->back().get();
    CollisionTreeDebug_Insert(R(x, 0.0f, x + 1.0f, 1.0f), i);
    out.push_back(i);
  }
  return out;
}

std::vector<CInstance*> LeafInstances(const CollisionTreeDebugNode& node) {
  return {node.instances.begin(), node.instances.begin() + node.count};
}

TEST_F(CollisionTreeTest, TheSeventhEntrySplitsTheRootLeafQuadratically) {
  struct Case {
    const char* name;
    std::vector<float> xs;
    std::vector<int32_t> group0;  // indices into xs, in buffer order
    std::vector<int32_t> group1;
  };
  const Case cases[] = {
      // The seeds are the two squares farthest apart; each group takes its side.
      {"two clusters", {0, 1, 2, 100, 101, 102, 103}, {0, 1, 2}, {3, 4, 5, 6}},
      // One group reaching 5 (7 minus the minimum fill 2) ends the choice:
      // the square left over goes to the other group.
      {"minimum fill", {0, 1, 2, 3, 4, 5, 100}, {0, 1, 2, 3, 4}, {5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollisionTree_Reset();
    const std::vector<CInstance*> in = EnterSquares(&owned_, c.xs);
    const std::vector<CollisionTreeDebugNode> nodes = CollisionTreeDebug_Snapshot();
    ASSERT_EQ(nodes[0].level, 1);
    ASSERT_EQ(nodes[0].count, 2);
    std::vector<CInstance*> want0, want1;
    for (int32_t i : c.group0) want0.push_back(in[static_cast<size_t>(i)]);
    for (int32_t i : c.group1) want1.push_back(in[static_cast<size_t>(i)]);
    // Branch 0 is the old root (group 0), branch 1 the new node.
    EXPECT_EQ(LeafInstances(nodes[static_cast<size_t>(nodes[0].children[0])]), want0);
    EXPECT_EQ(LeafInstances(nodes[static_cast<size_t>(nodes[0].children[1])]), want1);
    ASSERT_NO_FATAL_FAILURE(CheckInvariants(nullptr));
  }
}

TEST_F(CollisionTreeTest, PickBranchPrefersLeastGrowthThenLeastArea) {
  // Two leaves after a split: {0,1,2} and {100..103}. A square at 50 grows
  // the left leaf's cover less (3 wide -> 51) than the right (4 wide -> 54).
  const std::vector<CInstance*> in = EnterSquares(&owned_, {0, 1, 2, 100, 101, 102, 103});
  const std::vector<CInstance*> extra = EnterSquares(&owned_, {50});
  std::vector<CollisionTreeDebugNode> nodes = CollisionTreeDebug_Snapshot();
  const auto& left = nodes[static_cast<size_t>(nodes[0].children[0])];
  EXPECT_EQ(left.count, 4);
  EXPECT_EQ(left.instances[3], extra[0]);
  EXPECT_EQ(nodes[0].rects[0].maxx, 51.0f) << "the branch cover grew with the entry";
}

// PickBranch's rule written out one branch after another: the first branch
// is taken, a later one replaces it when its growth is smaller, or equal with
// a smaller area; branches past the count play no part.
int32_t PickBranchInOrder(const Rect& q, const collision_detail::Node& node) {
  auto area = [](const Rect& r) { return (r.maxx - r.minx) * (r.maxy - r.miny); };
  int32_t best = 0;
  float best_growth = 0.0f, best_area = 0.0f;
  for (int32_t i = 0; i < node.count; ++i) {
    const Rect& r = node.rect[i];
    const Rect u{r.minx < q.minx ? r.minx : q.minx, r.miny < q.miny ? r.miny : q.miny,
                 r.maxx > q.maxx ? r.maxx : q.maxx, r.maxy > q.maxy ? r.maxy : q.maxy};
    const float a = area(r);
    const float growth = area(u) - a;
    if (i == 0 || growth < best_growth || (growth == best_growth && a < best_area)) {
      best = i;
      best_growth = growth;
      best_area = a;
    }
  }
  return best;
}

// The choice that compares all six branches at once against the rule in
// order: ties (the first kept), equal growth decided by area, branches that
// contain the rectangle, lines and points, signed zeros, overflowing areas,
// infinities and NaNs, and smaller rectangles left in the slots past the
// count.
TEST_F(CollisionTreeTest, PickBranchFollowsTheRuleInOrder) {
  using collision_detail::CollisionTree;
  using collision_detail::Node;
  struct Case {
    const char* name;
    std::vector<Rect> rects;
    int32_t count;
    Rect q;
    int32_t want;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"equal branches keep the first", {R(0, 0, 4, 4), R(0, 0, 4, 4), R(0, 0, 4, 4)}, 3, R(1, 1, 2, 2), 0},
      {"no growth, the smaller area", {R(0, 0, 9, 9), R(0, 0, 4, 4), R(1, 1, 3, 3)}, 3, R(1, 1, 2, 2), 2},
      {"least growth wins over area", {R(0, 0, 2, 2), R(10, 10, 100, 100)}, 2, R(20, 20, 21, 21), 1},
      {"a later branch past the count is not looked at", {R(0, 0, 9, 9), R(1, 1, 2, 2)}, 1, R(1, 1, 2, 2), 0},
      {"slots past the count hold better rectangles", {R(0, 0, 9, 9), R(5, 5, 20, 20), R(1, 1, 2, 2), R(1, 1, 2, 2)},
       2, R(1, 1, 2, 2), 0},
      {"four branches: the last line's better and NaN rectangles play no part",
       {R(0, 0, 9, 9), R(0, 0, 8, 8), R(0, 0, 7, 7), R(0, 0, 6, 6), R(1, 1, 2, 2), R(nan, 0, 1, 1)}, 4, R(1, 1, 2, 2),
       3},
      {"five branches read the last line", {R(0, 0, 9, 9), R(0, 0, 8, 8), R(0, 0, 7, 7), R(0, 0, 6, 6), R(1, 1, 2, 2)},
       5, R(1, 1, 2, 2), 4},
      {"a NaN first branch is never replaced", {R(nan, 0, 1, 1), R(0, 0, 1, 1)}, 2, R(0, 0, 1, 1), 0},
      {"a NaN later branch is never taken", {R(0, 0, 8, 8), R(0, nan, 1, 1), R(0, 0, 9, 9)}, 3, R(0, 0, 1, 1), 0},
      {"infinite growths tie: the smaller area", {R(0, 0, 2, 2), R(0, 0, 1, 1)}, 2, R(0, 0, inf, 1), 1},
      {"an infinite area's growth is NaN: kept", {R(-inf, 0, 0, 1), R(0, 0, 1, 1)}, 2, R(0, 0, inf, 1), 0},
      {"signed zeros are equal", {R(-0.0f, 0, 1, 1), R(0.0f, 0, 1, 1)}, 2, R(0, 0, 1, 1), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node node;
    node.level = 1;
    node.count = c.count;
    for (size_t i = 0; i < c.rects.size(); ++i) node.rect[i] = c.rects[i];
    EXPECT_EQ(PickBranchInOrder(c.q, node), c.want) << "the table's own rule";
    EXPECT_EQ(CollisionTree::PickBranch(c.q, &node), c.want);
  }
  // Random nodes drawn from few values, so ties, containment, zero sizes and
  // the special values come up often.
  const float values[] = {-0.0f, 0.0f, 1.0f, 2.0f, 3.0f, 7.5f, 16.0f, 1e20f, -1e20f, inf, -inf, nan};
  std::mt19937 rng(99);
  std::uniform_int_distribution<size_t> pick(0, std::size(values) - 1);
  std::uniform_int_distribution<int32_t> plain(0, 40);
  auto coordinate = [&] { return rng() % 4 == 0 ? values[pick(rng)] : static_cast<float>(plain(rng)); };
  auto rect = [&] {
    const float x = coordinate(), y = coordinate();
    if (rng() % 3 == 0) return R(x, y, coordinate(), coordinate());
    return R(x, y, x + static_cast<float>(rng() % 9), y + static_cast<float>(rng() % 9));
  };
  for (int32_t round = 0; round < 20000; ++round) {
    Node node;
    node.level = 1;
    node.count = 1 + static_cast<int32_t>(rng() % 6);
    for (Rect& r : node.rect) r = rect();
    const Rect q = rect();
    ASSERT_EQ(CollisionTree::PickBranch(q, &node), PickBranchInOrder(q, node)) << "round " << round;
  }
}

// The quadratic split written out one comparison after another: the seeds
// are the first pair that wastes the most area (a later pair only when it
// wastes strictly more than the best so far, which starts below any real
// waste); then, while no group has reached 5 and branches are left, the
// unassigned branch whose growths differ the most (the first in order, a
// tie going to the later one when its better group holds fewer) joins the
// group it grows less (group 0 on equal growth); the rest fill the group
// that has not reached 5. The groups in buffer order.
void SplitInOrder(const Rect (&buffer)[7], std::vector<int32_t>* group0, std::vector<int32_t>* group1) {
  auto area = [](const Rect& r) { return (r.maxx - r.minx) * (r.maxy - r.miny); };
  auto join = [](const Rect& a, const Rect& b) {
    return Rect{a.minx < b.minx ? a.minx : b.minx, a.miny < b.miny ? a.miny : b.miny,
                a.maxx > b.maxx ? a.maxx : b.maxx, a.maxy > b.maxy ? a.maxy : b.maxy};
  };
  int32_t group[7] = {-1, -1, -1, -1, -1, -1, -1};
  int32_t count[2] = {0, 0};
  Rect cover[2];
  float covered[2] = {0.0f, 0.0f};
  auto classify = [&](int32_t i, int32_t g) {
    group[i] = g;
    cover[g] = count[g] == 0 ? buffer[i] : join(buffer[i], cover[g]);
    covered[g] = area(cover[g]);
    ++count[g];
  };
  Rect all = buffer[0];
  for (int32_t i = 1; i < 7; ++i) all = join(all, buffer[i]);
  float worst = -area(all) - 1.0f;
  int32_t seed0 = 0, seed1 = 1;
  for (int32_t i = 0; i < 6; ++i) {
    for (int32_t j = i + 1; j < 7; ++j) {
      const float waste = area(join(buffer[i], buffer[j])) - area(buffer[i]) - area(buffer[j]);
      if (waste > worst) {
        worst = waste;
        seed0 = i;
        seed1 = j;
      }
    }
  }
  classify(seed0, 0);
  classify(seed1, 1);
  while (count[0] + count[1] < 7 && count[0] < 5 && count[1] < 5) {
    float biggest = -1.0f;
    int32_t chosen = -1, better = 0;
    for (int32_t i = 0; i < 7; ++i) {
      if (group[i] != -1) continue;
      const float growth0 = area(join(buffer[i], cover[0])) - covered[0];
      const float growth1 = area(join(buffer[i], cover[1])) - covered[1];
      float diff = growth1 - growth0;
      int32_t g = 0;
      if (diff < 0.0f) {
        g = 1;
        diff = -diff;
      }
      if (diff > biggest) {
        biggest = diff;
        chosen = i;
        better = g;
      } else if (diff == biggest && count[g] < count[better]) {
        chosen = i;
        better = g;
      }
    }
    if (chosen < 0) break;
    classify(chosen, better);
  }
  for (int32_t i = 0; i < 7; ++i) {
    if (group[i] == -1) classify(i, count[0] >= 5 ? 1 : 0);
  }
  for (int32_t i = 0; i < 7; ++i) (group[i] == 0 ? group0 : group1)->push_back(i);
}

// The split's choices made with masks against the rule in order, on leaves
// of random rectangles drawn from few values: equal wastes and growths,
// zero sizes, signed zeros, infinities and NaNs come up often. The node
// keeps group 0 and the new node takes group 1, each in buffer order, and
// the covers the split hands up are the two nodes' covers.
TEST_F(CollisionTreeTest, TheSplitFollowsTheQuadraticRuleInOrder) {
  using collision_detail::Branch;
  using collision_detail::CollisionTree;
  using collision_detail::Node;
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float values[] = {-0.0f, 0.0f, 1.0f, 2.0f, 3.0f, 7.5f, 16.0f, 1e20f, -1e20f, inf, -inf, nan};
  std::vector<std::unique_ptr<CInstance>> entries;
  for (int32_t i = 0; i < 7; ++i) entries.push_back(std::make_unique<CInstance>(103900 + i, nullptr));
  std::mt19937 rng(17);
  std::uniform_int_distribution<size_t> pick(0, std::size(values) - 1);
  std::uniform_int_distribution<int32_t> plain(0, 24);
  auto coordinate = [&] { return rng() % 6 == 0 ? values[pick(rng)] : static_cast<float>(plain(rng)); };
  auto rect = [&] {
    const float x = coordinate(), y = coordinate();
    if (rng() % 4 == 0) return R(x, y, coordinate(), coordinate());
    return R(x, y, x + static_cast<float>(rng() % 6), y + static_cast<float>(rng() % 6));
  };
  CollisionTree tree;
  for (int32_t round = 0; round < 20000; ++round) {
    Rect buffer[7];
    for (Rect& r : buffer) r = rect();
    std::vector<int32_t> want0, want1;
    SplitInOrder(buffer, &want0, &want1);
    Node* node = tree.Root();
    node->count = 6;
    for (int32_t i = 0; i < 6; ++i) node->Set(i, Branch{buffer[i], entries[static_cast<size_t>(i)].get()});
    Rect covers[2];
    Node* other = tree.SplitNode(node, Branch{buffer[6], entries[6].get()}, covers);
    auto indices = [&](const Node* n) {
      std::vector<int32_t> out;
      for (int32_t i = 0; i < n->count; ++i) {
        out.push_back(static_cast<int32_t>(std::find_if(entries.begin(), entries.end(),
                                                        [&](const auto& e) { return e.get() == n->Instance(i); }) -
                                           entries.begin()));
      }
      return out;
    };
    ASSERT_EQ(indices(node), want0) << "round " << round;
    ASSERT_EQ(indices(other), want1) << "round " << round;
    // The covers the split hands up are the two nodes' covers bit for bit.
    const Rect kept = collision_detail::NodeCover(node), split = collision_detail::NodeCover(other);
    ASSERT_EQ(std::memcmp(&covers[0], &kept, sizeof(Rect)), 0) << "round " << round;
    ASSERT_EQ(std::memcmp(&covers[1], &split, sizeof(Rect)), 0) << "round " << round;
    // The root is filled again next round; the new nodes stay in the pool
    // until the tree goes.
  }
}

// Whether two trees have the same shape branch for branch: levels, counts,
// rectangle bits, and the instance of each leaf entry matched through
// `twin` (the second tree's instances stand for the first's).
void ExpectSameTree(const collision_detail::Node* a, const collision_detail::Node* b,
                    const std::map<const CInstance*, const CInstance*>& twin, bool* same) {
  if (!*same) return;
  if (a->level != b->level || a->count != b->count) {
    *same = false;
    return;
  }
  for (int32_t i = 0; i < a->count && *same; ++i) {
    if (std::memcmp(&a->rect[i], &b->rect[i], sizeof(Rect)) != 0) *same = false;
    if (a->level == 0) {
      if (twin.at(a->Instance(i)) != b->Instance(i)) *same = false;
    } else {
      ExpectSameTree(a->Child(i), b->Child(i), twin, same);
    }
  }
}

// A move through the back link in one go (the insertion's choice in the
// leaf's parent made on the removal's way up) against the removal through
// the back link followed by a plain insertion: two trees fed the same
// moves, small ones that mostly stay in their leaf, jumps that leave it,
// and moves out of leaves of two that cut them, with entries taken out and
// entered anew in between, stay the same branch for branch after every
// step.
TEST_F(CollisionTreeTest, AMoveInOneGoBuildsTheTreeTheRemovalAndInsertionBuild) {
  using collision_detail::CollisionTree;
  constexpr int32_t kInstances = 300;
  std::vector<std::unique_ptr<CInstance>> one_go, two_steps;
  std::map<const CInstance*, const CInstance*> twin;
  for (int32_t i = 0; i < kInstances; ++i) {
    one_go.push_back(std::make_unique<CInstance>(100900 + i, nullptr));
    two_steps.push_back(std::make_unique<CInstance>(101900 + i, nullptr));
    twin[one_go.back().get()] = two_steps.back().get();
  }
  CollisionTree moved, reentered;
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> coord(0.0f, 800.0f);
  std::vector<Rect> box(kInstances);
  std::vector<bool> held(kInstances, false);
  for (int32_t i = 0; i < kInstances; ++i) {
    const float x = coord(rng), y = coord(rng);
    box[static_cast<size_t>(i)] = R(x, y, x + 16.0f, y + 16.0f);
    if (i % 10 == 0) continue;  // entered later
    moved.Insert(box[static_cast<size_t>(i)], one_go[static_cast<size_t>(i)].get());
    reentered.Insert(box[static_cast<size_t>(i)], two_steps[static_cast<size_t>(i)].get());
    held[static_cast<size_t>(i)] = true;
  }
  ASSERT_GE(moved.Depth(), 2);
  for (int32_t step = 0; step < 6000; ++step) {
    const size_t k = rng() % kInstances;
    Rect& r = box[k];
    const uint32_t kind = rng() % 10;
    if (!held[k] || kind == 1) {
      // Entered anew, or taken out, in both trees alike.
      if (held[k]) {
        ASSERT_FALSE(moved.RemoveWritten(r, one_go[k].get()));
        ASSERT_FALSE(reentered.RemoveWritten(r, two_steps[k].get()));
      } else {
        moved.Insert(r, one_go[k].get());
        reentered.Insert(r, two_steps[k].get());
      }
      held[k] = !held[k];
      bool same = true;
      ExpectSameTree(moved.Root(), reentered.Root(), twin, &same);
      ASSERT_TRUE(same) << "step " << step;
      continue;
    }
    float dx = static_cast<float>(rng() % 7) - 3.0f;
    float dy = static_cast<float>(rng() % 7) - 3.0f;
    if (kind == 0) {
      dx = coord(rng) - r.minx;
      dy = coord(rng) - r.miny;
    }
    r = R(r.minx + dx, r.miny + dy, r.maxx + dx, r.maxy + dy);
    ASSERT_TRUE(moved.MoveLinked(r, one_go[k].get())) << "step " << step;
    ASSERT_FALSE(reentered.RemoveWritten(R(0, 0, 0, 0), two_steps[k].get())) << "step " << step;
    reentered.Insert(r, two_steps[k].get());
    bool same = true;
    ExpectSameTree(moved.Root(), reentered.Root(), twin, &same);
    ASSERT_TRUE(same) << "step " << step;
  }
  EXPECT_EQ(moved.BrokenBackLinks(moved.Root()), 0);
  // An instance the tree does not hold is not moved, and nothing changes.
  CInstance stranger(102900, nullptr);
  EXPECT_FALSE(moved.MoveLinked(R(0, 0, 1, 1), &stranger));
  bool same = true;
  ExpectSameTree(moved.Root(), reentered.Root(), twin, &same);
  EXPECT_TRUE(same);
}

TEST_F(CollisionTreeTest, RemovalReinsertsAShortNodeAndHandsTheRootOver) {
  const std::vector<CInstance*> in = EnterSquares(&owned_, {0, 1, 2, 100, 101, 102, 103});
  const int32_t free_before = CollisionTreeDebug_PoolState().freeNodes;
  EXPECT_FALSE(CollisionTreeDebug_Remove(R(0, 0, 1, 1), in[0])) << "found and removed";
  std::vector<CollisionTreeDebugNode> nodes = CollisionTreeDebug_Snapshot();
  ASSERT_EQ(nodes[0].level, 1);
  EXPECT_EQ(nodes[0].rects[0].minx, 1.0f) << "the cover shrinks to the entries left";
  EXPECT_TRUE(CollisionTreeDebug_Remove(R(0, 0, 1, 1), in[0])) << "not found twice";
  // The left leaf drops below two: its last entry goes back into the tree,
  // and the root, left with one child, hands over to it.
  EXPECT_FALSE(CollisionTreeDebug_Remove(R(1, 0, 2, 1), in[1]));
  nodes = CollisionTreeDebug_Snapshot();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].level, 0);
  EXPECT_EQ(nodes[0].count, 5);
  const std::vector<CInstance*> left = LeafInstances(nodes[0]);
  EXPECT_NE(std::find(left.begin(), left.end(), in[2]), left.end()) << "the reinserted entry";
  EXPECT_EQ(CollisionTreeDebug_PoolState().freeNodes, free_before + 2) << "leaf and old root back in the pool";
  ASSERT_NO_FATAL_FAILURE(CheckInvariants(nullptr));
  // The pool hands freed nodes out first.
  EnterSquares(&owned_, {200, 201});
  EXPECT_EQ(CollisionTreeDebug_PoolState().freeNodes, free_before) << "a split took them back";
  ASSERT_NO_FATAL_FAILURE(CheckInvariants(nullptr));
}

TEST_F(CollisionTreeTest, AStaleBoxIsStillRemovedThroughTheRootCover) {
  std::vector<CInstance*> all;
  for (int32_t i = 0; i < 40; ++i) {
    all.push_back(Make(static_cast<float>(i % 8) * 40.0f, static_cast<float>(i / 8) * 40.0f, 1));
    Collision_AddInstance(all.back());
  }
  ASSERT_GE(Collision_TreeDepth(), 1);
  CInstance* moved = all[0];
  const Rect entry = BoxOf(moved);
  moved->x = 1000.0f;
  moved->y = 1000.0f;
  Compute_BoundingBox(moved, false);  // no tree update: the entry lags
  EXPECT_EQ(QueryRect(entry).count(moved), 1u);
  Collision_RemoveInstance(moved);
  EXPECT_EQ(moved->m_instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u);
  EXPECT_EQ(Entries(), 39);
  EXPECT_EQ(QueryRect(entry).count(moved), 0u);
  // The same through an update: the previous box misses, the cover finds it.
  CInstance* other = all[1];
  const Rect before = BoxOf(other);
  other->x = 2000.0f;
  Compute_BoundingBox(other, false);
  other->SetPosition(3000.0f, 3000.0f);
  Collision_UpdateDirtyBBoxes();
  EXPECT_EQ(Entries(), 39) << "moved, not doubled";
  EXPECT_EQ(QueryRect(before).count(other), 0u);
  EXPECT_EQ(QueryRect(BoxOf(other)).count(other), 1u);
  ASSERT_NO_FATAL_FAILURE(CheckInvariants(nullptr));
}

// ---- Geometry ------------------------------------------------------------------------------

TEST_F(CollisionTreeTest, OverlapIsClosedOnEverySide) {
  const Rect base = R(10, 10, 20, 20);
  struct Case {
    const char* name;
    Rect other;
    bool overlaps;
  } cases[] = {
      {"inside", R(12, 12, 14, 14), true},
      {"right edge", R(20, 12, 30, 14), true},
      {"left edge", R(0, 12, 10, 14), true},
      {"top edge", R(12, 0, 14, 10), true},
      {"bottom edge", R(12, 20, 14, 30), true},
      {"corner", R(20, 20, 25, 25), true},
      {"opposite corner", R(0, 0, 10, 10), true},
      {"point on the edge", R(15, 20, 15, 20), true},
      {"just right", R(20.001f, 12, 30, 14), false},
      {"just below", R(12, 20.001f, 14, 30), false},
      {"diagonal apart", R(21, 21, 25, 25), false},
  };
  CInstance* entered = Make(0, 0, 1, false);
  CollisionTreeDebug_Insert(base, entered);
  for (const Case& c : cases) {
    EXPECT_EQ(CollisionTreeRect_Overlaps(base, c.other), c.overlaps) << c.name;
    EXPECT_EQ(CollisionTreeRect_Overlaps(c.other, base), c.overlaps) << c.name;
    EXPECT_EQ(QueryRect(c.other).count(entered), c.overlaps ? 1u : 0u) << c.name;
  }
  EXPECT_FALSE(CollisionTreeDebug_Remove(R(100, 100, 101, 101), entered))
      << "a leaf root is searched whatever the rectangle";
}

TEST_F(CollisionTreeTest, BoxesAreNormalised) {
  const Rect r = CollisionTreeRect_FromBox(30, 40, 10, 5);
  EXPECT_EQ(r.minx, 10.0f);
  EXPECT_EQ(r.maxx, 30.0f);
  EXPECT_EQ(r.miny, 5.0f);
  EXPECT_EQ(r.maxy, 40.0f);
  const Rect p = CollisionTreeRect_FromBox(3, 4, 3, 4);
  EXPECT_EQ(p.minx, p.maxx);
  EXPECT_EQ(p.miny, p.maxy);
}

TEST_F(CollisionTreeTest, SegmentTestTable) {
  const Rect rect = R(10, 10, 20, 20);
  struct Case {
    const char* name;
    CollisionTreeSegment s;
    bool hits;
  } cases[] = {
      {"through the middle", {0, 15, 30, 0}, true},
      {"ends short of the left edge", {0, 15, 9.5f, 0}, false},
      {"starts at maxx + 1", {21, 15, 5, 0}, false},
      {"starts inside the +1 band", {20.5f, 15, 5, 0}, true},
      {"above the top", {0, 9, 30, 0}, false},
      {"inside the bottom +1 band", {0, 20.5f, 30, 0}, true},
      {"at bottom + 1", {0, 21, 30, 0}, false},
      {"diagonal through", {0, 25, 30, -30}, true},
      {"diagonal through the bottom-left corner", {0, 0, 30, 60}, true},
      {"diagonal passing below", {0, 5, 30, 60}, false},
      {"diagonal passing above", {0, -30, 40, 40}, false},
      {"vertical through", {15, 0, 0, 30}, true},
      {"vertical left of it", {9, 0, 0, 30}, false},
      {"vertical inside the right +1 band", {20.5f, 0, 0, 30}, true},
      {"vertical ending above", {15, 0, 0, 9}, false},
      {"a point inside", {15, 15, 0, 0}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(Collision_SegmentIntersectsRect(c.s, rect), c.hits) << c.name;
}

// ---- Query targets ---------------------------------------------------------------------------

TEST_F(CollisionTreeTest, PrepareTargetAnswersNothingTreeOrWalk) {
  CObjectDef* out = plain_;
  for (int32_t target : {-1, -2, -4, -5, 57}) {
    EXPECT_EQ(Collision_PrepareTarget(target, &out), -1) << target;
    EXPECT_EQ(out, nullptr) << target;
  }
  EXPECT_EQ(Collision_PrepareTarget(0, &out), -1) << "an object without instances";
  EXPECT_EQ(out, plain_);
  Make(0, 0, 1);
  EXPECT_EQ(Collision_PrepareTarget(100001, &out), 2) << "an instance id walks";
  EXPECT_EQ(Collision_PrepareTarget(1, &out), 1) << "a collision object is searched in the tree";
  EXPECT_EQ(collider_->m_flags & OBJECTDEF_FLAG_TREE_MEMBER, 0u) << "and never admitted";
  EXPECT_EQ(out, collider_);
}

TEST_F(CollisionTreeTest, AnObjectWithFewerInstancesThanTheDepthIsWalked) {
  for (int32_t i = 0; i < 300; ++i) {
    CollisionTreeDebug_Insert(R(static_cast<float>(i), 0, static_cast<float>(i) + 1, 1), Make(0, 0, 1, false));
  }
  ASSERT_GE(Collision_TreeDepth(), 2);
  CInstance* lone = Make(500, 500, 0);
  Compute_BoundingBox(lone, false);
  CObjectDef* out = nullptr;
  EXPECT_EQ(Collision_PrepareTarget(0, &out), 2);
  EXPECT_EQ(plain_->m_flags & OBJECTDEF_FLAG_TREE_MEMBER, 0u) << "nothing admitted";
  EXPECT_EQ(lone->m_instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u);
  // The whole tree, which the walk below keeps the same.
  EXPECT_EQ(Entries(), 300);
}

TEST_F(CollisionTreeTest, AdmissionEntersTheObjectAndItsDescendants) {
  CObjectDef* child = Object_Create(2, "obj_child", 0);
  CObjectDef* colliding_child = Object_Create(3, "obj_colliding_child", 0);
  colliding_child->SetCollisionFlag(true);
  Object_ResolveInheritance();
  CInstance* a = Make(0, 0, 0);
  CInstance* b = Make(50, 0, 0);
  CInstance* dead = Make(100, 0, 0);
  dead->m_instanceFlags |= INSTANCE_FLAG_DEAD;
  CInstance* no_sprite = Make(150, 0, 0);
  no_sprite->sprite_index = -1;
  CInstance* c = Make(200, 0, 2);
  CInstance* d = Make(250, 0, 3);
  Collision_AddInstance(d);  // a collision object's instance is already kept
  ASSERT_EQ(Entries(), 1);
  CObjectDef* out = nullptr;
  EXPECT_EQ(Collision_PrepareTarget(0, &out), 1);
  EXPECT_NE(plain_->m_flags & OBJECTDEF_FLAG_TREE_MEMBER, 0u);
  EXPECT_NE(child->m_flags & OBJECTDEF_FLAG_TREE_MEMBER, 0u) << "the subtree is admitted";
  EXPECT_EQ(colliding_child->m_flags & OBJECTDEF_FLAG_TREE_MEMBER, 0u) << "a colliding child is not";
  for (CInstance* in : {a, b, c}) {
    EXPECT_NE(in->m_instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u);
    EXPECT_EQ(in->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u) << "its dirty box was computed";
    EXPECT_EQ(QueryRect(BoxOf(in)).count(in), 1u);
  }
  EXPECT_EQ(dead->m_instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u) << "excluded by the mask";
  EXPECT_EQ(no_sprite->m_instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u) << "no collision sprite";
  EXPECT_EQ(Entries(), 4) << "d once, a, b and c";
  // A second query finds the object admitted and enters nothing twice.
  EXPECT_EQ(Collision_PrepareTarget(0, &out), 1);
  EXPECT_EQ(Entries(), 4);
  // From now on the admitted object's instances are maintained.
  a->SetPosition(400, 400);
  EXPECT_TRUE(Collision_OnDirtyList(a));
  Collision_UpdateDirtyBBoxes();
  EXPECT_EQ(QueryRect(R(400, 400, 401, 401)).count(a), 1u);
  ASSERT_NO_FATAL_FAILURE(CheckInvariants(nullptr));
}

TEST_F(CollisionTreeTest, TheAllTargetAdmitsEveryObjectOnce) {
  CInstance* p = Make(0, 0, 0);
  CInstance* q = Make(40, 0, 1);
  CObjectDef* out = plain_;
  EXPECT_EQ(Collision_PrepareTarget(-3, &out), 1);
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(Collision_AllObjectsAdmitted());
  EXPECT_NE(plain_->m_flags & OBJECTDEF_FLAG_TREE_MEMBER, 0u);
  EXPECT_EQ(collider_->m_flags & OBJECTDEF_FLAG_TREE_MEMBER, 0u);
  EXPECT_NE(p->m_instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u);
  EXPECT_EQ(q->m_instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u) << "left to the maintenance";
  Collision_RemoveInstance(p);
  EXPECT_EQ(Collision_PrepareTarget(-3, &out), 1);
  EXPECT_EQ(p->m_instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u) << "the second call does nothing";
  // With every object admitted, a plain non-solid instance is updated into the tree.
  Object_Create(4, "obj_late");
  CInstance* late = Make(80, 0, 4);
  Compute_BoundingBox(late, true);
  EXPECT_NE(late->m_instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u);
}

TEST_F(CollisionTreeTest, ManagedInstancesStayOutWhileExcluded) {
  CObjectDef* managed = Object_Create(2, "obj_managed");
  managed->SetManaged(true);
  managed->SetCollisionFlag(true);
  CInstance* m = Make(0, 0, 2);
  ASSERT_NE(m->m_instanceFlags & INSTANCE_FLAG_MANAGED, 0u);
  CInstance* n = Make(40, 0, 1);
  Collision_AddInstance(m);
  Collision_AddInstance(n);
  EXPECT_EQ(Entries(), 2);
  Collision_SetManagedExcluded(true);
  EXPECT_NE(CollisionTreeDebug_ExclusionMask() & INSTANCE_FLAG_MANAGED, 0u);
  EXPECT_EQ(Entries(), 1) << "the rebuild leaves the managed instance out";
  EXPECT_EQ(QueryRect(BoxOf(n)).count(n), 1u);
  m->SetPosition(5, 5);
  Collision_UpdateDirtyBBoxes();
  EXPECT_EQ(m->m_instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u);
  CObjectDef* out = nullptr;
  EXPECT_EQ(Collision_PrepareTarget(2, &out), 2) << "a managed object is walked";
  Collision_SetManagedExcluded(false);
  EXPECT_EQ(CollisionTreeDebug_ExclusionMask() & INSTANCE_FLAG_MANAGED, 0u);
  EXPECT_EQ(Entries(), 2);
}

// ---- Maintenance -------------------------------------------------------------------------------

TEST_F(CollisionTreeTest, OnlyEligibleInstancesAreMarkedDirty) {
  CObjectDef* member = Object_Create(2, "obj_member");
  member->SetTreeMemberFlag(true);
  CInstance* plain = Make(0, 0, 0);
  CInstance* solid = Make(0, 0, 0);
  solid->m_instanceFlags |= INSTANCE_FLAG_SOLID;
  CInstance* collider = Make(0, 0, 1);
  CInstance* admitted = Make(0, 0, 2);
  CollisionTree_Reset();  // the constructors enlisted some
  struct Case {
    CInstance* instance;
    bool dirty;
    bool check;
  } cases[] = {{plain, false, false}, {solid, true, false}, {collider, true, true}, {admitted, true, false}};
  for (const Case& c : cases) {
    c.instance->SetPosition(10, 10);
    EXPECT_NE(c.instance->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
    EXPECT_EQ(Collision_OnDirtyList(c.instance), c.dirty);
    EXPECT_EQ(Collision_OnCheckList(c.instance), c.check);
  }
  // Collision_UpdateDirtyBBoxes enters the eligible ones; the plain one
  // stays out even when its box is recomputed with the tree update.
  Collision_UpdateDirtyBBoxes();
  Compute_BoundingBox(plain, true);
  EXPECT_EQ(Entries(), 3);
  EXPECT_EQ(plain->m_instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u);
  EXPECT_EQ(CollisionTreeDebug_DirtyCount(), 0);
}

TEST_F(CollisionTreeTest, AnInstanceMovingOftenIsRecomputedOncePerSearch) {
  CInstance* a = Make(0, 0, 1);
  CInstance* b = Make(100, 0, 1);
  CollisionTree_Reset();
  for (int32_t i = 1; i <= 3; ++i) a->SetPosition(static_cast<float>(i) * 10, 0);
  b->SetPosition(200, 0);
  EXPECT_EQ(CollisionTreeDebug_DirtyCount(), 2) << "once each on the list";
  EXPECT_EQ(CollisionTreeDebug_CheckCount(), 2);
  // Newest at the head of both lists.
  EXPECT_EQ(Collision_CheckListFirst(), b);
  EXPECT_EQ(Collision_CheckListNext(b), a);
  EXPECT_EQ(Collision_CheckListNext(a), nullptr);
  Collision_UpdateDirtyBBoxes();
  EXPECT_EQ(CollisionTreeDebug_DirtyCount(), 0);
  EXPECT_EQ(a->bbox_left, 30.0f) << "the last position";
  EXPECT_EQ(Entries(), 2);
  // A dead, deactivated or deferred instance on the list leaves it
  // without a recomputation.
  for (uint32_t flag : {INSTANCE_FLAG_DEAD, INSTANCE_FLAG_DEACTIVATED, INSTANCE_FLAG_DESTROY_PENDING}) {
    a->m_instanceFlags |= flag;
    a->SetPosition(a->x + 10, 0);
    Collision_UpdateDirtyBBoxes();
    EXPECT_NE(a->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u) << flag;
    EXPECT_FALSE(Collision_OnDirtyList(a)) << flag;
    a->m_instanceFlags &= ~flag;
  }
  Collision_CheckListRemove(b);
  EXPECT_EQ(Collision_CheckListFirst(), a);
  Collision_CheckListClear();
  EXPECT_EQ(Collision_CheckListFirst(), nullptr);
  EXPECT_FALSE(Collision_OnCheckList(a));
}

TEST_F(CollisionTreeTest, AMarkAgainKeepsOneEntryAndPutsTheLatestInstanceFirst) {
  CInstance* a = Make(0, 0, 1);
  CInstance* b = Make(100, 0, 1);
  CollisionTree_Reset();
  // x, then y of the same instance: the second mark finds it at the head.
  a->SetPosition(10, 0);
  a->SetPosition(10, 5);
  b->SetPosition(110, 0);
  // After another instance's mark, a mark brings the instance back to the
  // head; marked twice in a row, it stays there.
  a->SetPosition(20, 5);
  a->SetPosition(20, 6);
  EXPECT_EQ(CollisionTreeDebug_DirtyCount(), 2);
  EXPECT_EQ(CollisionTreeDebug_CheckCount(), 2);
  EXPECT_EQ(Collision_CheckListFirst(), a);
  EXPECT_EQ(Collision_CheckListNext(a), b);
  EXPECT_EQ(Collision_CheckListNext(b), nullptr);
  b->SetPosition(120, 0);
  b->SetPosition(130, 0);
  EXPECT_EQ(Collision_CheckListFirst(), b);
  EXPECT_EQ(Collision_CheckListNext(b), a);
  EXPECT_EQ(Collision_CheckListNext(a), nullptr);
  EXPECT_EQ(CollisionTreeDebug_CheckCount(), 2);
  Collision_UpdateDirtyBBoxes();
  EXPECT_EQ(CollisionTreeDebug_DirtyCount(), 0);
  EXPECT_EQ(a->bbox_left, 20.0f) << "the last position";
  EXPECT_EQ(a->bbox_top, 6.0f);
  EXPECT_EQ(b->bbox_left, 130.0f);
  EXPECT_EQ(Entries(), 2);
}

TEST_F(CollisionTreeTest, RemovalTakesTheInstanceOffBothLists) {
  CInstance* a = Make(0, 0, 1);
  a->SetPosition(5, 5);
  Collision_UpdateDirtyBBoxes();
  a->SetPosition(6, 6);
  ASSERT_TRUE(Collision_OnDirtyList(a));
  ASSERT_TRUE(Collision_OnCheckList(a));
  Collision_RemoveInstance(a);
  EXPECT_FALSE(Collision_OnDirtyList(a));
  EXPECT_FALSE(Collision_OnCheckList(a));
  EXPECT_EQ(Entries(), 0);
  // Destroying an instance does the same.
  CInstance* b = Make(0, 0, 1);
  Collision_AddInstance(b);
  b->SetPosition(1, 1);
  room_.m_Active.Unlink(b);
  owned_.pop_back();
  EXPECT_EQ(Entries(), 0);
  EXPECT_EQ(CollisionTreeDebug_DirtyCount(), 0);
  EXPECT_EQ(CollisionTreeDebug_CheckCount(), 0);
}

TEST_F(CollisionTreeTest, RebuildEntersTheRoomsEligibleInstances) {
  CObjectDef* member = Object_Create(2, "obj_member");
  member->SetTreeMemberFlag(true);
  CInstance* collider = Make(0, 0, 1);
  CInstance* plain = Make(40, 0, 0);
  CInstance* solid = Make(80, 0, 0);
  solid->m_instanceFlags |= INSTANCE_FLAG_SOLID;
  CInstance* admitted = Make(120, 0, 2);
  CInstance* sleeping = Make(160, 0, 1);
  sleeping->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
  CInstance* parked = Make(200, 0, 1, false);
  room_.m_Deactive.Append(parked);
  parked->m_instanceFlags |= INSTANCE_FLAG_IN_COLLISION_TREE;

  CollisionTree_Rebuild(false);
  EXPECT_EQ(Entries(), 3) << "collider, solid and admitted; the deactivated one is excluded";
  EXPECT_EQ(QueryRect(BoxOf(admitted)).count(admitted), 1u) << "admissions kept";
  EXPECT_EQ(plain->m_instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u);
  EXPECT_EQ(sleeping->m_instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u);
  EXPECT_EQ(parked->m_instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u) << "flag cleared";
  EXPECT_TRUE(Collision_OnDirtyList(collider)) << "marked dirty as well";

  CollisionTree_Rebuild(true);
  EXPECT_EQ(member->m_flags & OBJECTDEF_FLAG_TREE_MEMBER, 0u) << "admissions cleared";
  EXPECT_EQ(Entries(), 2) << "collider and solid";
  EXPECT_EQ(admitted->m_instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u);
  ASSERT_NO_FATAL_FAILURE(CheckInvariants(nullptr));
  room_.m_Deactive.Unlink(parked);
}

TEST_F(CollisionTreeTest, ClearingARoomRecordRebuildsWithoutAdmissions) {
  CObjectDef* member = Object_Create(2, "obj_member");
  member->SetTreeMemberFlag(true);
  Collision_SetAllObjectsAdmitted(true);
  CInstance* c = Make(0, 0, 1);
  Collision_AddInstance(c);
  {
    CRoom other;  // constructing a room record clears it
    EXPECT_FALSE(Collision_AllObjectsAdmitted());
    EXPECT_EQ(member->m_flags & OBJECTDEF_FLAG_TREE_MEMBER, 0u);
    EXPECT_EQ(Entries(), 1) << "the running room's collider entered again";
  }
  // Destroying a record rebuilds from it while it is the running room:
  // nothing is left in the tree.
  EXPECT_EQ(Entries(), 0);
  EXPECT_EQ(Run_Room, &room_);
}

TEST_F(CollisionTreeTest, CreationAdmitsThroughAnAncestorAndEntersTheTree) {
  CObjectDef* child = Object_Create(2, "obj_child", 1);
  CObjectDef* grandchild = Object_Create(3, "obj_grandchild", 2);
  Object_ResolveInheritance();
  child->m_spriteIndex = 0;
  grandchild->m_spriteIndex = 0;
  plain_->m_spriteIndex = 0;
  collider_->m_spriteIndex = 0;
  CInstance* g = Room_CreateInstance(10, 10, 3);
  ASSERT_NE(g, nullptr);
  EXPECT_NE(grandchild->m_flags & OBJECTDEF_FLAG_TREE_MEMBER, 0u);
  EXPECT_EQ(child->m_flags & OBJECTDEF_FLAG_TREE_MEMBER, 0u) << "only the new instance's object";
  EXPECT_NE(g->m_instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u);
  EXPECT_EQ(QueryRect(R(10, 10, 25, 25)).count(g), 1u);
  CInstance* p = Room_CreateInstance(50, 10, 0);
  EXPECT_EQ(plain_->m_flags & OBJECTDEF_FLAG_TREE_MEMBER, 0u);
  EXPECT_EQ(p->m_instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u) << "a plain object stays out";
  CInstance* k = Room_CreateInstance(90, 10, 1);
  EXPECT_TRUE(Collision_OnCheckList(k)) << "a collider's check is queued";
  EXPECT_NE(k->m_instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u);
}

TEST_F(CollisionTreeTest, AMassDeathRebuildsTheTreeInsteadOfRemovingEntries) {
  for (const int32_t deaths : {250, 251}) {
    SCOPED_TRACE(deaths);
    TearDown();
    SetUp();
    std::vector<CInstance*> all;
    for (int32_t i = 0; i < 300; ++i) {
      all.push_back(Make(static_cast<float>(i % 20) * 20, static_cast<float>(i / 20) * 20, 1));
      Collision_AddInstance(all.back());
    }
    Collision_UpdateDirtyBBoxes();
    ASSERT_EQ(Entries(), 300);
    for (int32_t i = 0; i < deaths; ++i) all[static_cast<size_t>(i)]->m_instanceFlags |= INSTANCE_FLAG_DEAD;
    Room_DeadInstanceCount = deaths;
    Room_RemoveDeadInstances(false);
    EXPECT_EQ(room_.m_Active.m_count, 300 - deaths);
    EXPECT_EQ(Entries(), 300 - deaths);
    if (deaths > 250) {
      // A fresh tree: no node ever freed, and every survivor marked dirty.
      EXPECT_EQ(CollisionTreeDebug_PoolState().freeNodes, 0);
      EXPECT_EQ(CollisionTreeDebug_DirtyCount(), 300 - deaths);
    } else {
      EXPECT_EQ(CollisionTreeDebug_DirtyCount(), 0) << "removed one at a time";
    }
    ASSERT_NO_FATAL_FAILURE(CheckInvariants(nullptr));
  }
}

// A rebuild, and a reset, empty the tree in place: the nodes of the first
// page are handed out again from its start, the pages past it freed, no
// node of the old tree left on the free list, and the room's instances
// entered again as into a new tree.
TEST_F(CollisionTreeTest, ARebuildOrResetEmptiesTheTreeInPlace) {
  std::vector<CInstance*> all;
  for (int32_t i = 0; i < 6000; ++i) {
    all.push_back(Make(static_cast<float>(i % 80) * 20, static_cast<float>(i / 80) * 20, 1));
    Collision_AddInstance(all.back());
  }
  Collision_UpdateDirtyBBoxes();
  // Removals put nodes on the free list.
  for (int32_t i = 0; i < 3000; ++i) Collision_RemoveInstance(all[static_cast<size_t>(i)]);
  ASSERT_GT(CollisionTreeDebug_PoolState().pages, 1);
  ASSERT_GT(CollisionTreeDebug_PoolState().freeNodes, 0);

  CollisionTree_Rebuild(false);
  CollisionTreeDebugPool pool = CollisionTreeDebug_PoolState();
  EXPECT_EQ(pool.freeNodes, 0);
  EXPECT_EQ(Entries(), 6000);
  ASSERT_NO_FATAL_FAILURE(CheckInvariants(nullptr));
  EXPECT_EQ(QueryRect(BoxOf(all[1234])).count(all[1234]), 1u);
  const int32_t pages_filled = pool.pages;

  CollisionTree_Reset();
  pool = CollisionTreeDebug_PoolState();
  EXPECT_EQ(pool.pages, 1) << "the pages past the first freed";
  EXPECT_EQ(pool.handedOutFromNewest, 1) << "the root, from the start of the kept page";
  EXPECT_EQ(pool.freeNodes, 0);
  EXPECT_EQ(Entries(), 0);
  CollisionTree_Rebuild(false);
  EXPECT_EQ(CollisionTreeDebug_PoolState().pages, pages_filled) << "the same room takes as many pages again";
  EXPECT_EQ(Entries(), 6000);
  ASSERT_NO_FATAL_FAILURE(CheckInvariants(nullptr));
}

TEST_F(CollisionTreeTest, ResetAndFreeEmptyTheTreeAndBothLists) {
  CInstance* a = Make(0, 0, 1);
  Collision_AddInstance(a);
  a->SetPosition(3, 3);
  CollisionTree_Reset();
  EXPECT_TRUE(Collision_TreeExists());
  EXPECT_EQ(Entries(), 0);
  EXPECT_FALSE(Collision_OnDirtyList(a));
  EXPECT_FALSE(Collision_OnCheckList(a));
  a->SetPosition(4, 4);
  Collision_SetAllObjectsAdmitted(true);
  CollisionTree_Free();
  EXPECT_FALSE(Collision_TreeExists());
  EXPECT_EQ(Collision_TreeDepth(), 0);
  EXPECT_FALSE(Collision_OnDirtyList(a));
  EXPECT_FALSE(Collision_AllObjectsAdmitted());
  EXPECT_EQ(Collision_QueryRect(0, 0, 100, 100, nullptr, nullptr), 0);
  // Removal without a tree still takes the instance off the lists.
  a->SetPosition(5, 5);
  Collision_RemoveInstance(a);
  EXPECT_FALSE(Collision_OnDirtyList(a));
}

// An instance that still carries the in-tree flag when its tree is replaced
// (reset, or dropped and made again) names a leaf of the old tree: its next
// update finds no entry in the new tree and enters one, reading nothing of
// the old tree's freed pages.
TEST_F(CollisionTreeTest, ABackLinkIntoAReplacedTreeIsNotFollowed) {
  struct Case {
    const char* name;
    void (*replace)();
  };
  const Case cases[] = {
      {"reset", [] { CollisionTree_Reset(); }},
      {"dropped", [] { Collision_DropTree(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollisionTree_Reset();
    std::vector<CInstance*> all;
    for (int32_t i = 0; i < 20; ++i) {
      all.push_back(Make(static_cast<float>(i) * 20.0f, 0, 1));
      Collision_AddInstance(all.back());
    }
    Collision_UpdateDirtyBBoxes();
    ASSERT_GE(Collision_TreeDepth(), 1);
    c.replace();
    CInstance* moved = all[7];
    ASSERT_NE(moved->m_instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u) << "the flag outlives the tree";
    moved->SetPosition(moved->x + 2.0f, moved->y + 2.0f);
    Collision_UpdateDirtyBBoxes();
    EXPECT_EQ(Entries(), 1);
    EXPECT_EQ(QueryRect(BoxOf(moved)).count(moved), 1u);
    ASSERT_NO_FATAL_FAILURE(CheckInvariants(nullptr));
    Collision_RemoveInstance(moved);
    EXPECT_EQ(Entries(), 0);
    for (CInstance* i : all) i->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_IN_COLLISION_TREE);
  }
}

TEST_F(CollisionTreeTest, ACallbackEndsTheSearch) {
  for (int32_t i = 0; i < 30; ++i) Collision_AddInstance(Make(static_cast<float>(i), 0, 1));
  int32_t calls = 0;
  auto stop_at_three = [](CInstance*, void* user) { return ++*static_cast<int32_t*>(user) < 3; };
  EXPECT_EQ(Collision_QueryRect(0, 0, 100, 100, stop_at_three, &calls), 3) << "the stopping entry counted";
  EXPECT_EQ(calls, 3);
  calls = 0;
  EXPECT_EQ(Collision_QuerySegment(CollisionTreeSegment{0, 5, 100, 0}, stop_at_three, &calls), 3);
}

}  // namespace
