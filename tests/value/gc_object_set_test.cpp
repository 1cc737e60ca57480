// ObjectSet (insert, replace, remove, grow, shrink, probing) and the object
// container built on it.
#include <algorithm>
#include <vector>

#include "value/object_container_run.h"
#include "value/object_prototype.h"
#include "world/instance.h"
#include "support/physics_support.h"
#include "gc_fixture.h"

namespace value_test {
namespace {

// Keys are never dereferenced by the set: plain addresses will do. Addresses
// 512 * j all have home index 1 in a set of capacity 8.
CScriptObject* Key(uintptr_t address) { return reinterpret_cast<CScriptObject*>(address); }
CScriptObject* HomeOne(int j) { return Key(512u * static_cast<uintptr_t>(j)); }

std::vector<std::pair<CScriptObject*, CScriptObject*>> g_deleted;
void RecordDelete(CScriptObject** key, ObjectSetEntry* entry) { g_deleted.emplace_back(*key, entry->value); }

class ObjectSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_deleted.clear();
    set_ = ObjectSet_Create(8);
    ASSERT_NE(set_, nullptr);
  }
  void TearDown() override { ObjectSet_Destroy(set_); }
  ObjectSet* set_ = nullptr;
};

TEST_F(ObjectSetTest, HashAndStartState) {
  EXPECT_EQ(ObjectSet_Hash(Key(0x1000)), (0x1000 >> 6) * 7 + 1);
  EXPECT_EQ(ObjectSet_Hash(Key(0)), 1);
  EXPECT_EQ(set_->capacity, 8);
  EXPECT_EQ(set_->mask, 7);
  EXPECT_EQ(set_->growThreshold, 4);
  EXPECT_EQ(set_->count, 0);
  ObjectSet* odd = ObjectSet_Create(5);
  EXPECT_EQ(odd->capacity, 8);
  ObjectSet_Destroy(odd);
}

TEST_F(ObjectSetTest, InsertingAPresentKeyReplacesIt) {
  set_->deleteCallback = RecordDelete;
  ObjectSet_Insert(set_, Key(0x40), Key(0x40));
  ObjectSet_Insert(set_, Key(0x80), Key(0x80));
  ObjectSet_Insert(set_, Key(0x40), Key(0x999));
  EXPECT_EQ(set_->count, 2);
  ASSERT_EQ(g_deleted.size(), 1u);
  EXPECT_EQ(g_deleted[0].first, Key(0x40));
  EXPECT_EQ(g_deleted[0].second, Key(0x40));
  EXPECT_EQ(ObjectSet_Find(set_, Key(0x40))->value, Key(0x999));
}

// The 64 addresses in every 2^37 bytes whose formula gives hash 0, the mark
// of an empty entry: an object there was once "inserted" into an entry that
// stayed empty, so a remembered set lost it.
TEST_F(ObjectSetTest, TheAddressWhoseFormulaGivesZeroHashesToOne) {
  CScriptObject* const zero = Key(0x1249249240u);
  ASSERT_EQ(((0x1249249240u >> 6) * 7u + 1u) & 0x7FFFFFFFu, 0u);
  EXPECT_EQ(ObjectSet_Hash(zero), 1);
  EXPECT_EQ(ObjectSet_Hash(Key(0x1249249240u + (uintptr_t{1} << 37))), 1);
  ObjectSet_Insert(set_, zero, zero);
  ObjectSet_Insert(set_, Key(0), Key(0));  // the other key of hash 1
  EXPECT_EQ(set_->count, 2);
  EXPECT_NE(ObjectSet_Find(set_, zero), nullptr);
  EXPECT_NE(ObjectSet_Find(set_, Key(0)), nullptr);
  EXPECT_TRUE(ObjectSet_Remove(set_, zero));
  EXPECT_EQ(ObjectSet_Find(set_, zero), nullptr);
  EXPECT_NE(ObjectSet_Find(set_, Key(0)), nullptr);
}

// Inserting a key that is there again, in each of the ways the insertion
// takes: the count stays, a pending growth still happens first, and the new
// value replaces the old through the callback.
TEST_F(ObjectSetTest, InsertingAPresentKeyAgain) {
  struct Case {
    const char* name;
    int keys;          // HomeOne(1..keys) inserted first
    int again;         // the key inserted again: HomeOne(again)
    bool new_value;    // again with another value
    bool callback;     // the set has a delete callback
    int32_t capacity;  // afterwards
    size_t deleted;    // callback calls
  };
  const Case cases[] = {
      {"at its home", 1, 1, false, false, 8, 0},
      {"displaced from its home", 3, 3, false, false, 8, 0},
      {"with another value", 1, 1, true, false, 8, 0},
      {"with a callback", 2, 1, false, true, 8, 1},
      {"in a set due to grow", 5, 1, false, false, 16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_deleted.clear();
    ObjectSet* set = ObjectSet_Create(8);
    for (int j = 1; j <= c.keys; ++j) ObjectSet_Insert(set, HomeOne(j), HomeOne(j));
    set->deleteCallback = c.callback ? RecordDelete : nullptr;
    CScriptObject* const key = HomeOne(c.again);
    CScriptObject* const value = c.new_value ? Key(0x999) : key;
    ObjectSet_Insert(set, key, value);
    EXPECT_EQ(set->count, c.keys);
    EXPECT_EQ(set->capacity, c.capacity);
    EXPECT_EQ(g_deleted.size(), c.deleted);
    ASSERT_NE(ObjectSet_Find(set, key), nullptr);
    EXPECT_EQ(ObjectSet_Find(set, key)->value, value);
    for (int j = 1; j <= c.keys; ++j) EXPECT_NE(ObjectSet_Find(set, HomeOne(j)), nullptr);
    ObjectSet_Destroy(set);
  }
}

TEST_F(ObjectSetTest, RemovingAnAbsentKeyChangesNothing) {
  set_->deleteCallback = RecordDelete;
  ObjectSet_Insert(set_, HomeOne(1), HomeOne(1));
  EXPECT_FALSE(ObjectSet_Remove(set_, HomeOne(2)));
  EXPECT_FALSE(ObjectSet_Remove(set_, Key(0x40)));
  EXPECT_EQ(set_->count, 1);
  EXPECT_TRUE(g_deleted.empty());
  EXPECT_TRUE(ObjectSet_Remove(set_, HomeOne(1)));
  EXPECT_EQ(set_->count, 0);
  EXPECT_EQ(g_deleted.size(), 1u);
  EXPECT_FALSE(ObjectSet_Remove(set_, HomeOne(1)));
}

TEST_F(ObjectSetTest, RobinHoodPlacementAndBackwardShift) {
  CScriptObject* a = HomeOne(1);
  CScriptObject* b = HomeOne(2);
  CScriptObject* c = HomeOne(3);
  CScriptObject* d = Key(64u * 5u);  // (5 * 7 + 1) & 7 = 4
  CScriptObject* e = Key(64u * 7u);  // (7 * 7 + 1) & 7 = 2
  ASSERT_EQ(ObjectSet_Hash(d) & 7, 4);
  ASSERT_EQ(ObjectSet_Hash(e) & 7, 2);
  ObjectSet_Insert(set_, a, a);
  ObjectSet_Insert(set_, b, b);
  ObjectSet_Insert(set_, e, e);  // home 2 is taken by b (distance 1): e goes to 3
  EXPECT_EQ(set_->entries[3].key, e);
  ObjectSet_Insert(set_, c, c);  // distance 2 at index 3 beats e's 1: c takes it
  EXPECT_EQ(set_->entries[1].key, a);
  EXPECT_EQ(set_->entries[2].key, b);
  EXPECT_EQ(set_->entries[3].key, c);
  EXPECT_EQ(set_->entries[4].key, e);
  ObjectSet_Remove(set_, d);  // absent: its home holds e, farther from home
  EXPECT_EQ(set_->count, 4);

  // Removing a shifts b, c and e back one entry each; the empty entry after
  // e ends the shift.
  ObjectSet_Remove(set_, a);
  EXPECT_EQ(set_->entries[1].key, b);
  EXPECT_EQ(set_->entries[2].key, c);
  EXPECT_EQ(set_->entries[3].key, e);
  EXPECT_EQ(set_->entries[4].hash, 0);
  for (CScriptObject* k : {b, c, e}) EXPECT_NE(ObjectSet_Find(set_, k), nullptr);
  EXPECT_EQ(ObjectSet_Find(set_, a), nullptr);
  ObjectSet_Remove(set_, c);
  EXPECT_EQ(set_->entries[2].key, e);  // e moves back to its home
  EXPECT_EQ(set_->entries[3].hash, 0);
}

// The barrier's quick look: a key within its first four entries from its
// home is found; one further along, an absent one and a set without entries
// say no (the barrier then inserts, which finds a key that is there).
TEST_F(ObjectSetTest, HoldsNearHomeSeesTheFirstFourEntriesFromTheHome) {
  const ObjectSet bare;
  EXPECT_FALSE(ObjectSet_HoldsNearHome(&bare, HomeOne(1)));
  for (int j = 1; j <= 5; ++j) ObjectSet_Insert(set_, HomeOne(j), HomeOne(j));
  ASSERT_EQ(set_->capacity, 8);
  for (int j = 1; j <= 5; ++j) {
    SCOPED_TRACE(j);
    ASSERT_EQ(set_->entries[j].key, HomeOne(j));  // at distance j - 1 from its home
    EXPECT_EQ(ObjectSet_HoldsNearHome(set_, HomeOne(j)), j <= 4);
    EXPECT_NE(ObjectSet_Find(set_, HomeOne(j)), nullptr);
  }
  EXPECT_FALSE(ObjectSet_HoldsNearHome(set_, HomeOne(6)));     // its four entries hold others
  EXPECT_FALSE(ObjectSet_HoldsNearHome(set_, Key(64u * 5u)));  // others at home 4 and 5, then an empty entry
  EXPECT_FALSE(ObjectSet_HoldsNearHome(set_, Key(64u)));       // home 0 empty
}

TEST_F(ObjectSetTest, GrowsWhenTheCountPassesTheThreshold) {
  std::vector<CScriptObject*> keys;
  for (int i = 1; i <= 5; ++i) {
    keys.push_back(HomeOne(i));
    ObjectSet_Insert(set_, keys.back(), keys.back());
  }
  EXPECT_EQ(set_->capacity, 8);  // 5 > 4 only shows at the next insertion
  keys.push_back(Key(0x40));
  ObjectSet_Insert(set_, keys.back(), keys.back());
  EXPECT_EQ(set_->capacity, 16);
  EXPECT_EQ(set_->growThreshold, 9);
  for (int i = 0; i < 100; ++i) {
    keys.push_back(Key(0x10000 + 64u * static_cast<uintptr_t>(i)));
    ObjectSet_Insert(set_, keys.back(), keys.back());
  }
  EXPECT_EQ(set_->count, static_cast<int32_t>(keys.size()));
  EXPECT_EQ(set_->capacity, 256);
  for (CScriptObject* k : keys) EXPECT_NE(ObjectSet_Find(set_, k), nullptr);
  int32_t cursor = 0;
  int walked = 0;
  while (ObjectSet_Next(set_, &cursor) != nullptr) ++walked;
  EXPECT_EQ(walked, set_->count);
}

// A reserve for `extra` more keys: none of those insertions grows the set,
// the keys already there stay findable, and a reserve the set already has
// room for changes nothing.
TEST_F(ObjectSetTest, ReserveTakesTheKeysWithoutGrowingOnTheWay) {
  struct Case {
    int present;
    int extra;
    int capacity;  // after the reserve
  };
  // From capacity 8: the power of two whose threshold (capacity * 0.6)
  // reaches present + extra - 1.
  const Case cases[] = {{0, 0, 8}, {0, 5, 8}, {0, 6, 16}, {3, 2, 8}, {3, 3, 16}, {4, 6, 16}, {4, 7, 32}, {0, 1000, 2048}};
  for (const Case& c : cases) {
    ObjectSet* set = ObjectSet_Create(8);
    std::vector<CScriptObject*> keys;
    for (int i = 0; i < c.present + c.extra; ++i) keys.push_back(Key(64u * static_cast<uintptr_t>(i + 1)));
    for (int i = 0; i < c.present; ++i) ObjectSet_Insert(set, keys[static_cast<size_t>(i)], keys[static_cast<size_t>(i)]);
    ObjectSet_Reserve(set, c.extra);
    EXPECT_EQ(set->capacity, c.capacity) << c.present << " + " << c.extra;
    for (int i = 0; i < c.present; ++i) {
      EXPECT_NE(ObjectSet_Find(set, keys[static_cast<size_t>(i)]), nullptr) << "kept through the reserve, " << i;
    }
    for (int i = c.present; i < c.present + c.extra; ++i) {
      ObjectSet_Insert(set, keys[static_cast<size_t>(i)], keys[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(set->capacity, c.capacity) << "no growth on the way, " << c.present << " + " << c.extra;
    EXPECT_EQ(set->count, c.present + c.extra);
    for (CScriptObject* k : keys) EXPECT_NE(ObjectSet_Find(set, k), nullptr);
    ObjectSet_Destroy(set);
  }
}

TEST_F(ObjectSetTest, ShrinkRules) {
  struct Case {
    int count;
    int minimum;
    int expected;
  };
  // From a set of capacity 64: the power of two at or above max(minimum,
  // count * 1.6666666), never above the current capacity.
  const Case cases[] = {{0, 8, 8}, {3, 16, 16}, {10, 8, 16}, {20, 16, 64}, {30, 16, 64}, {5, 128, 64}};
  for (const Case& c : cases) {
    ObjectSet* set = ObjectSet_Create(64);
    for (int i = 0; i < c.count; ++i) ObjectSet_Insert(set, Key(64u * static_cast<uintptr_t>(i + 1)), nullptr);
    ObjectSet_Shrink(set, c.minimum);
    EXPECT_EQ(set->capacity, c.expected) << c.count << " " << c.minimum;
    EXPECT_EQ(set->count, c.count);
    for (int i = 0; i < c.count; ++i) {
      EXPECT_NE(ObjectSet_Find(set, Key(64u * static_cast<uintptr_t>(i + 1))), nullptr);
    }
    ObjectSet_Destroy(set);
  }
}

// The entries of two sets, slot by slot.
void ExpectSameEntries(const ObjectSet* got, const ObjectSet* want, const char* what) {
  ASSERT_EQ(got->capacity, want->capacity) << what;
  EXPECT_EQ(got->count, want->count) << what;
  for (int32_t i = 0; i < want->capacity; ++i) {
    EXPECT_EQ(got->entries[i].hash, want->entries[i].hash) << what << ", slot " << i;
    EXPECT_EQ(got->entries[i].key, want->entries[i].key) << what << ", slot " << i;
    EXPECT_EQ(got->entries[i].value, want->entries[i].value) << what << ", slot " << i;
  }
}

// A removal of many keys at once leaves every entry where the single
// removals in the order given put it: clusters that wrap past the array's
// end, keys sharing a home slot, keys of neighbouring homes, absent keys and
// a key named twice. A set of more than 1,024 slots sorts the keys by the
// top ten bits of their home only (several homes share a bucket).
TEST_F(ObjectSetTest, RemovingManyMatchesSingleRemovals) {
  struct Case {
    const char* what;
    int capacity;
    std::vector<uintptr_t> present;  // inserted in this order
    std::vector<uintptr_t> removed;  // some absent or twice
    int crowded = 0;                 // when set: that many keys made, homes crowded at the array's end
    int remove_every = 0;            // of the crowded keys, every so many removed
  };
  const Case cases[] = {
      {"one cluster, every second key", 16, {1, 2, 3, 4, 5, 6, 7, 8}, {2, 4, 6, 8}},
      {"all of them, backwards", 16, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"absent and twice", 16, {1, 2, 3, 4}, {3, 11, 3, 40, 1}},
      {"many, crowded", 64, {}, {}, 38, 3},
      {"a few of a crowded set", 256, {}, {}, 153, 9},
      {"all of a crowded set", 256, {}, {}, 153, 1},
      {"a third of a crowded set of 2,048", 2048, {}, {}, 1228, 3},
      {"nothing present", 8, {}, {5, 6}},
  };
  for (const Case& c : cases) {
    std::vector<uintptr_t> present = c.present;
    std::vector<uintptr_t> removed = c.removed;
    if (c.crowded > 0) {
      // The most keys before growing, homes crowded in the last three
      // eighths of the array so that clusters wrap; some removed, and one
      // absent key.
      const uintptr_t mask = static_cast<uintptr_t>(c.capacity - 1);
      for (uintptr_t j = 0; present.size() < static_cast<size_t>(c.crowded); ++j) {
        const uintptr_t address = 64u * (j * 37u + 5u);
        if ((ObjectSet_Hash(Key(address)) & mask) >= (mask + 1) * 5 / 8 || j % 4 == 0) present.push_back(j * 37u + 5u);
      }
      for (size_t k = 0; k < present.size(); k += static_cast<size_t>(c.remove_every)) removed.push_back(present[k]);
      removed.push_back(1u << 20);
    }
    ObjectSet* batch = ObjectSet_Create(c.capacity);
    ObjectSet* single = ObjectSet_Create(c.capacity);
    for (uintptr_t p : present) {
      ObjectSet_Insert(batch, Key(64u * p), Key(64u * p + 8u));
      ObjectSet_Insert(single, Key(64u * p), Key(64u * p + 8u));
    }
    ASSERT_EQ(batch->capacity, c.capacity) << c.what << ": no growth while filling";
    int32_t found = 0;
    std::vector<CScriptObject*> keys;
    for (uintptr_t r : removed) {
      keys.push_back(Key(64u * r));
      if (ObjectSet_Remove(single, Key(64u * r))) ++found;
    }
    EXPECT_EQ(ObjectSet_RemoveMany(batch, keys.data(), static_cast<int32_t>(keys.size())), found) << c.what;
    ExpectSameEntries(batch, single, c.what);
    for (uintptr_t p : present) {
      const bool gone = std::find(removed.begin(), removed.end(), p) != removed.end();
      EXPECT_EQ(ObjectSet_Contains(batch, Key(64u * p)), !gone) << c.what << ", key " << p;
    }
    ObjectSet_Destroy(batch);
    ObjectSet_Destroy(single);
  }
}

// Moving every entry of a set into another does what inserting each of its
// entries in order and resetting the set does: the target holds the same
// entries in the same places, the set is empty at its capacity and takes
// keys again, and every key is visited once before it is inserted.
std::vector<CScriptObject*> g_visited;
void RecordVisit(CScriptObject* key) { g_visited.push_back(key); }

TEST_F(ObjectSetTest, MovingAllEntriesMatchesInsertingEachAndResetting) {
  struct Case {
    const char* what;
    int from_capacity;
    std::vector<uintptr_t> from;  // key addresses, inserted in this order
    int to_capacity;
    std::vector<uintptr_t> to;  // already in the target
    bool without_entries = false;
  };
  const Case cases[] = {
      {"empty set", 16, {}, 16, {64, 128}},
      {"one cluster at one home", 8, {512, 1024, 1536, 2048}, 16, {}},
      {"a cluster that wraps past the end", 8, {128, 640, 1152, 1664}, 8, {}},
      {"keys the target holds already", 16, {64, 128, 192, 256}, 16, {128, 256, 320}},
      {"a target that grows on the way", 64, {}, 8, {64 * 3}},
      {"a set without its entry array", 16, {}, 16, {64}, true},
  };
  for (const Case& c : cases) {
    std::vector<uintptr_t> from_keys = c.from;
    if (from_keys.empty() && c.from_capacity == 64) {
      for (uintptr_t j = 1; j <= 30; ++j) from_keys.push_back(64u * j * 5u);
    }
    ObjectSet* moved = ObjectSet_Create(c.from_capacity);
    ObjectSet* reference = ObjectSet_Create(c.from_capacity);
    ObjectSet* into = ObjectSet_Create(c.to_capacity);
    ObjectSet* into_reference = ObjectSet_Create(c.to_capacity);
    for (uintptr_t a : from_keys) {
      ObjectSet_Insert(moved, Key(a), Key(a + 8u));
      ObjectSet_Insert(reference, Key(a), Key(a + 8u));
    }
    for (uintptr_t a : c.to) {
      ObjectSet_Insert(into, Key(a), Key(a));
      ObjectSet_Insert(into_reference, Key(a), Key(a));
    }
    if (c.without_entries) {
      ObjectSet_Clear(moved);
      ObjectSet_Clear(reference);
    }
    std::vector<CScriptObject*> want_visits;
    int32_t cursor = 0;
    while (ObjectSetEntry* e = ObjectSet_Next(reference, &cursor)) {
      want_visits.push_back(e->key);
      ObjectSet_Insert(into_reference, e->key, e->value);
    }
    ObjectSet_Reset(reference);
    g_visited.clear();
    ObjectSet_MoveAll(moved, into, RecordVisit);
    EXPECT_EQ(g_visited, want_visits) << c.what;
    ExpectSameEntries(into, into_reference, c.what);
    ExpectSameEntries(moved, reference, c.what);
    for (uintptr_t a : from_keys) {
      if (c.without_entries) break;
      EXPECT_FALSE(ObjectSet_Contains(moved, Key(a))) << c.what << ", key " << a;
      const ObjectSetEntry* e = ObjectSet_Find(into, Key(a));
      ASSERT_NE(e, nullptr) << c.what << ", key " << a;
      EXPECT_EQ(e->value, Key(a + 8u)) << c.what << ", key " << a;
    }
    ObjectSet_Insert(moved, Key(4096), Key(4096));
    EXPECT_TRUE(ObjectSet_Contains(moved, Key(4096))) << c.what << ": the emptied set takes keys";
    EXPECT_EQ(moved->count, 1) << c.what;
    ObjectSet_Destroy(moved);
    ObjectSet_Destroy(reference);
    ObjectSet_Destroy(into);
    ObjectSet_Destroy(into_reference);
  }
  // Into itself: nothing moves, nothing is visited.
  for (int j = 1; j <= 3; ++j) ObjectSet_Insert(set_, HomeOne(j), HomeOne(j));
  g_visited.clear();
  ObjectSet_MoveAll(set_, set_, RecordVisit);
  EXPECT_TRUE(g_visited.empty());
  EXPECT_EQ(set_->count, 3);
  for (int j = 1; j <= 3; ++j) EXPECT_TRUE(ObjectSet_Contains(set_, HomeOne(j)));
}

// The move of the keys a test accepts: the refused ones are dropped, a key
// the target holds near its home keeps its entry there (its value stays),
// any other goes in as ObjectSet_Insert puts it (also into a target due to
// grow, or one holding the key far from its home), the set is left empty,
// and every live key is offered once, in the order of the entries.
std::vector<CScriptObject*> g_offered;
bool KeepEven(CScriptObject* key) {
  g_offered.push_back(key);
  return (reinterpret_cast<uintptr_t>(key) / 64u) % 2 == 0;
}

TEST_F(ObjectSetTest, MovingTheAcceptedKeysDropsTheOthers) {
  struct Case {
    const char* what;
    std::vector<uintptr_t> from;  // key addresses (even multiples of 64 are kept)
    int to_capacity;
    std::vector<uintptr_t> to;  // already in the target, each its own value
    int32_t dropped;
  };
  const Case cases[] = {
      {"nothing refused", {128, 256, 384}, 16, {}, 0},
      {"every key refused", {64, 192, 320}, 16, {128}, 3},
      {"kept keys the target holds near home", {128, 192, 256}, 16, {128, 256, 320}, 1},
      // 1024 * k all have home index 1 in a set of capacity 16.
      {"a kept key the target holds four entries past its home", {1024 * 5}, 16,
       {1024, 1024 * 2, 1024 * 3, 1024 * 4, 1024 * 5}, 0},
      {"a target due to grow", {128, 256, 384, 448, 512}, 8, {1024, 1536, 2048, 2560, 3072}, 1},
  };
  for (const Case& c : cases) {
    ObjectSet* from = ObjectSet_Create(16);
    ObjectSet* to = ObjectSet_Create(c.to_capacity);
    for (uintptr_t a : c.from) ObjectSet_Insert(from, Key(a), Key(a + 8u));
    for (uintptr_t a : c.to) ObjectSet_Insert(to, Key(a), Key(a));
    std::vector<CScriptObject*> want_offered;
    int32_t cursor = 0;
    while (ObjectSetEntry* e = ObjectSet_Next(from, &cursor)) want_offered.push_back(e->key);
    const int32_t capacity = from->capacity;
    g_offered.clear();
    EXPECT_EQ(ObjectSet_MoveAllIf(from, to, KeepEven), c.dropped) << c.what;
    EXPECT_EQ(g_offered, want_offered) << c.what;
    EXPECT_EQ(from->count, 0) << c.what;
    EXPECT_EQ(from->capacity, capacity) << c.what;
    cursor = 0;
    EXPECT_EQ(ObjectSet_Next(from, &cursor), nullptr) << c.what;
    int32_t want_count = static_cast<int32_t>(c.to.size());
    for (uintptr_t a : c.from) {
      const bool kept = (a / 64u) % 2 == 0;
      const bool held = std::find(c.to.begin(), c.to.end(), a) != c.to.end();
      if (kept && !held) ++want_count;
      const ObjectSetEntry* e = ObjectSet_Find(to, Key(a));
      EXPECT_EQ(e != nullptr, kept || held) << c.what << ", key " << a;
      if (e == nullptr) continue;
      const bool near_home = held && std::find(c.to.begin(), c.to.end(), a) - c.to.begin() < 4;
      EXPECT_EQ(e->value, near_home || !kept ? Key(a) : Key(a + 8u)) << c.what << ", key " << a;
    }
    for (uintptr_t a : c.to) EXPECT_TRUE(ObjectSet_Contains(to, Key(a))) << c.what << ", key " << a;
    EXPECT_EQ(to->count, want_count) << c.what;
    ObjectSet_Destroy(from);
    ObjectSet_Destroy(to);
  }
}

TEST_F(ObjectSetTest, ClearCallsTheCallbackOnEveryLiveEntry) {
  set_->deleteCallback = RecordDelete;
  for (int i = 1; i <= 3; ++i) ObjectSet_Insert(set_, HomeOne(i), HomeOne(i));
  ObjectSet_Clear(set_);
  EXPECT_EQ(g_deleted.size(), 3u);
  EXPECT_EQ(set_->entries, nullptr);
  EXPECT_EQ(ObjectSet_Find(set_, HomeOne(1)), nullptr);
  ASSERT_TRUE(ObjectSet_AllocEntries(set_));
  ObjectSet_Insert(set_, HomeOne(1), HomeOne(1));
  EXPECT_EQ(set_->count, 1);
  ObjectSet_Reset(set_);
  EXPECT_EQ(set_->count, 0);
  EXPECT_EQ(set_->capacity, 8);
}

// ---- The object container ---------------------------------------------------------

using ObjectContainerTest = GCTest;

TEST_F(ObjectContainerTest, LoaderSetUp) {
  StartGame(false);
  CObjectContainer* container = ObjectContainer_Global();
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(container->m_objectKind, OBJECT_KIND_CONTAINER);
  EXPECT_EQ(container->m_generation, 4);
  EXPECT_EQ(container->m_set->capacity, 8);
  const RValue* member = global_->FindSlot(SlotIdFromName("@@ObjectContainer@@"));
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->pObj, container);
  EXPECT_TRUE(global_->m_flags & OBJFLAG_REMEMBERED);
  EXPECT_TRUE(ObjectSet_Contains(GC_RememberedSet(4), global_));
  EXPECT_EQ(GC_AllocGeneration(), 0);
  for (int g = 0; g < kGCGenerations; ++g) EXPECT_EQ(GC_Record(g)->index, g);
}

TEST_F(ObjectContainerTest, KeepsItsMembersAliveUntilRemoved) {
  StartGame(false);
  CScriptObject* kept = NewObject();
  CScriptObject* child = NewObject();
  Link(kept, 0, child);
  ObjectContainer_Add(kept);
  ObjectContainer_Add(kept);  // a second add changes nothing
  EXPECT_EQ(ObjectContainer_Global()->m_set->count, 1);
  for (int g : {0, 2, 4}) {
    GC_Update(g);
    EXPECT_TRUE(Alive(kept)) << g;
    EXPECT_TRUE(Alive(child)) << g;
  }
  ObjectContainer_Remove(kept);
  EXPECT_FALSE(ObjectContainer_Contains(kept));
  GC_Update(4);
  EXPECT_FALSE(Alive(kept));
  EXPECT_FALSE(Alive(child));
}

// Removing an instance destroys its physics body first; other objects, and
// an object of the instance kind that is no instance, have none to lose.
TEST_F(ObjectContainerTest, RemovingAnInstanceDestroysItsPhysicsBody) {
  StartGame(false);
  auto* instance = new CInstance(100001, nullptr);
  // The container already keeps the instance prototype (and the Object
  // prototype it builds on), made with the first instance.
  ASSERT_TRUE(ObjectContainer_Contains(JS_InstancePrototype()));
  const int32_t prototypes = ObjectContainer_Global()->m_set->count;
  CPhysicsWorld world(0.1f, 60);
  physics_test::GiveBody(&world, instance, b2_dynamicBody);
  ASSERT_NE(instance->m_pPhysicsObject, nullptr);
  ObjectContainer_Add(instance);
  CScriptObject* plain = NewObject();
  CScriptObject* instanceKind = ScriptObject_New(0, VALUE_UNSET, OBJECT_KIND_INSTANCE);
  ObjectContainer_Add(plain);
  ObjectContainer_Add(instanceKind);

  ObjectContainer_Remove(instance);
  EXPECT_EQ(instance->m_pPhysicsObject, nullptr);
  EXPECT_FALSE(ObjectContainer_Contains(instance));
  ObjectContainer_Remove(instance);  // a second removal finds nothing to do
  ObjectContainer_Remove(plain);
  ObjectContainer_Remove(instanceKind);
  EXPECT_EQ(ObjectContainer_Global()->m_set->count, prototypes);
  GC_Update(4);
  EXPECT_FALSE(Alive(plain));
  delete instance;
}

TEST_F(ObjectContainerTest, SetShrinksAfterRemovalsButNotBelowEight) {
  StartGame(false);
  std::vector<CScriptObject*> objs;
  for (int i = 0; i < 20; ++i) {
    objs.push_back(NewObject());
    ObjectContainer_Add(objs.back());
  }
  ObjectSet* set = ObjectContainer_Global()->m_set;
  EXPECT_EQ(set->capacity, 32);
  ObjectContainer_Remove(global_);  // not in the container: no change
  EXPECT_EQ(set->count, 20);
  while (set->count > 8) ObjectContainer_Remove(objs[set->count - 1]);
  EXPECT_EQ(set->capacity, 32);  // 8 x 4 is not below 32
  ObjectContainer_Remove(objs[7]);
  EXPECT_EQ(set->capacity, 16);
  while (set->count > 0) ObjectContainer_Remove(objs[set->count - 1]);
  EXPECT_EQ(set->capacity, 8);
}

// While a hold is in place removals keep the set's size; the last hold's
// end applies the shrink rule once.
TEST_F(ObjectContainerTest, AShrinkHoldKeepsTheSizeUntilTheLastHoldEnds) {
  StartGame(false);
  std::vector<CScriptObject*> objs;
  for (int i = 0; i < 20; ++i) {
    objs.push_back(NewObject());
    ObjectContainer_Add(objs.back());
  }
  ObjectSet* set = ObjectContainer_Global()->m_set;
  ASSERT_EQ(set->capacity, 32);
  {
    ObjectContainerShrinkHold outer;
    {
      ObjectContainerShrinkHold inner;
      while (set->count > 2) ObjectContainer_Remove(objs[static_cast<size_t>(set->count - 1)]);
    }
    EXPECT_EQ(set->capacity, 32) << "the outer hold is still in place";
    EXPECT_EQ(set->count, 2);
    EXPECT_TRUE(ObjectContainer_Contains(objs[0]));
  }
  EXPECT_EQ(set->capacity, 8);
  EXPECT_TRUE(ObjectContainer_Contains(objs[0]));
  EXPECT_TRUE(ObjectContainer_Contains(objs[1]));
  ObjectContainer_Reserve(100);
  EXPECT_EQ(set->capacity, 256);
  EXPECT_EQ(set->count, 2);
  EXPECT_TRUE(ObjectContainer_Contains(objs[1]));
}

// After a reserve for a load's worth of young objects, entering them grows
// neither the container's set nor the young generation's remembered set
// (which the container's write barrier fills as well).
// A removal batch: the physics body goes at once, the set keeps the objects
// until the flush, and then holds what single removals leave; without a
// shrink hold the shrink rule applies once at the flush.
TEST_F(ObjectContainerTest, ARemovalBatchEndsAsSingleRemovals) {
  StartGame(false);
  auto* instance = new CInstance(100002, nullptr);
  CPhysicsWorld world(0.1f, 60);
  physics_test::GiveBody(&world, instance, b2_dynamicBody);
  ObjectContainer_Add(instance);
  std::vector<CScriptObject*> objs;
  for (int i = 0; i < 30; ++i) {
    objs.push_back(NewObject());
    ObjectContainer_Add(objs.back());
  }
  ObjectSet* set = ObjectContainer_Global()->m_set;
  const int32_t before = set->count;
  ASSERT_EQ(set->capacity, 64);
  // The same entries removed one by one, in a copy of the set taken slot by
  // slot (inserting them again in slot order would place a cluster that
  // wraps past the array's end differently: the keys are addresses).
  ObjectSet* single = ObjectSet_Create(set->capacity);
  for (int32_t i = 0; i < set->capacity; ++i) single->entries[i] = set->entries[i];
  single->count = set->count;
  ExpectSameEntries(single, set, "the copy");
  {
    ObjectContainerRemoveBatch batch;
    batch.Remove(instance);
    EXPECT_EQ(instance->m_pPhysicsObject, nullptr) << "the body goes with the call";
    for (size_t k = 0; k < objs.size(); k += 2) batch.Remove(objs[k]);
    batch.Remove(global_);  // not in the container
    EXPECT_EQ(set->count, before) << "held until the flush";
    EXPECT_TRUE(ObjectContainer_Contains(instance));
    ObjectSet_Remove(single, instance);
    for (size_t k = 0; k < objs.size(); k += 2) ObjectSet_Remove(single, objs[k]);
    ObjectContainerShrinkHold hold;
    batch.Flush();
    ExpectSameEntries(set, single, "after the flush");
    EXPECT_FALSE(ObjectContainer_Contains(instance));
    for (size_t k = 1; k < objs.size(); k += 2) batch.Remove(objs[k]);
  }  // the hold ends first, then the batch's own end flushes
  EXPECT_EQ(set->count, before - 31);
  EXPECT_EQ(set->capacity, 8) << "one shrink at the end";
  for (CScriptObject* obj : objs) EXPECT_FALSE(ObjectContainer_Contains(obj));
  ObjectSet_Destroy(single);
  GC_Update(4);
  for (CScriptObject* obj : objs) EXPECT_FALSE(Alive(obj));
  delete instance;
}

TEST_F(ObjectContainerTest, AReserveTakesTheEnteringObjectsWithoutAGrowth) {
  StartGame(false);
  ASSERT_LT(GC_AllocGeneration(), ObjectContainer_Global()->m_generation);
  constexpr int kEntering = 300;
  ObjectContainer_Reserve(kEntering);
  const ObjectSet* set = ObjectContainer_Global()->m_set;
  const ObjectSet* young = GC_RememberedSet(GC_AllocGeneration());
  const int32_t capacity = set->capacity;
  const int32_t young_capacity = young->capacity;
  const int32_t young_count = young->count;
  for (int i = 0; i < kEntering; ++i) ObjectContainer_Add(NewObject());
  EXPECT_EQ(set->capacity, capacity);
  EXPECT_EQ(young->capacity, young_capacity);
  EXPECT_EQ(young->count, young_count + kEntering);
}

// A run of adds leaves the container, its set, the remembered sets and the
// barrier count as the same adds one by one do, also when a remembered set
// the container is in fills past its threshold during the run.
TEST_F(ObjectContainerTest, AnAddRunMatchesSingleAdds) {
  struct Snapshot {
    int64_t barriers = 0;
    std::vector<int32_t> capacity, count;
    std::vector<std::vector<bool>> holds;  // per set: the container, then each object
    std::vector<uint32_t> remembered;      // the flag of the container, then each object
    int32_t container_count = 0;
  };
  std::vector<int32_t> generations;
  auto take = [&](bool run) {
    StartGame(false);
    // A young object (the container enters sets 1-3), then generation 1
    // objects up to set 1's threshold, so that the container's next entry
    // there (for the young object after them) makes the set grow; then a mix.
    const ObjectSet* set1 = GC_RememberedSet(1);
    generations = {0};
    for (int32_t i = set1->count + 1; i <= set1->growThreshold; ++i) generations.push_back(1);
    for (int32_t g : {0, 2, 0, 3, 0, 1, 0}) generations.push_back(g);
    std::vector<CScriptObject*> objs;
    for (int32_t g : generations) objs.push_back(NewInGeneration(g));
    CObjectContainer* container = ObjectContainer_Global();
    const int64_t before = GC_WriteBarrierCount();
    if (run) {
      ObjectContainerAddRun adds;
      for (CScriptObject* obj : objs) adds.Add(obj);
      adds.Add(nullptr);
    } else {
      for (CScriptObject* obj : objs) ObjectContainer_Add(obj);
    }
    Snapshot shot;
    shot.barriers = GC_WriteBarrierCount() - before;
    for (int g = 0; g < kGCGenerations; ++g) {
      const ObjectSet* set = GC_RememberedSet(g);
      shot.capacity.push_back(set->capacity);
      shot.count.push_back(set->count);
      std::vector<bool> holds = {ObjectSet_Contains(set, container)};
      for (CScriptObject* obj : objs) holds.push_back(ObjectSet_Contains(set, obj));
      shot.holds.push_back(holds);
    }
    shot.remembered.push_back(container->m_flags & OBJFLAG_REMEMBERED);
    for (CScriptObject* obj : objs) shot.remembered.push_back(obj->m_flags & OBJFLAG_REMEMBERED);
    shot.container_count = container->m_set->count;
    Restart();
    return shot;
  };
  const Snapshot single = take(false);
  const Snapshot run = take(true);
  EXPECT_EQ(run.barriers, single.barriers);
  EXPECT_EQ(single.barriers, static_cast<int64_t>(generations.size()));
  EXPECT_EQ(run.capacity, single.capacity);
  EXPECT_GT(single.capacity[1], kObjectSetGenerationCapacity) << "set 1 grew on the way";
  EXPECT_EQ(run.count, single.count);
  EXPECT_EQ(run.holds, single.holds);
  EXPECT_EQ(run.remembered, single.remembered);
  EXPECT_EQ(run.container_count, single.container_count);
  EXPECT_EQ(single.container_count, static_cast<int32_t>(generations.size()));
  for (int g = 1; g < 4; ++g) EXPECT_TRUE(single.holds[static_cast<size_t>(g)][0]) << g;
}

TEST_F(ObjectContainerTest, NothingWithoutAGame) {
  CScriptObject* obj = NewObject();
  ObjectContainer_Add(obj);
  ObjectContainer_Remove(obj);
  ObjectContainer_Add(nullptr);
  EXPECT_FALSE(ObjectContainer_Contains(obj));
  EXPECT_EQ(ObjectContainer_Global(), nullptr);
}

}  // namespace
}  // namespace value_test
