#include "core/hash_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// The home slot of a key is the key itself, so a test can lay out clusters.
struct IdentityHash {
  static uint32_t Hash(int32_t key) { return static_cast<uint32_t>(key); }
};
using IdentityMap = CHashMap<int32_t, int32_t, IdentityHash>;

// Checks the Robin-Hood layout: stored hashes are non-zero with bit 31 clear,
// an entry after an empty slot sits in its home slot, and along a cluster the
// probe distance grows by at most one per slot. Also that count matches.
template <typename Map>
::testing::AssertionResult LayoutIsValid(const Map& map) {
  uint32_t used = 0;
  for (uint32_t i = 0; i < map.SlotCount(); ++i) {
    const uint32_t h = map.HashAt(i);
    if (h == 0) continue;
    ++used;
    if (h & 0x80000000u) return ::testing::AssertionFailure() << "bit 31 set at " << i;
    const uint32_t prev = map.WrapIndex(i + map.capacity - 1);
    const uint32_t dist = map.ProbeDistance(h, i);
    if (map.HashAt(prev) == 0) {
      if (dist != 0) return ::testing::AssertionFailure() << "gap before displaced entry " << i;
    } else if (dist > map.ProbeDistance(map.HashAt(prev), prev) + 1) {
      return ::testing::AssertionFailure() << "distance jumps at " << i;
    }
  }
  if (used != map.count) {
    return ::testing::AssertionFailure() << "count " << map.count << " but " << used << " used";
  }
  return ::testing::AssertionSuccess();
}

struct CallbackLog {
  static inline int calls = 0;
  static inline int32_t lastKey = 0;
  static inline int32_t lastValue = 0;
  static void Reset() { calls = 0, lastKey = 0, lastValue = 0; }
  static void OnDelete(int32_t* key, int32_t* value) {
    ++calls;
    lastKey = *key;
    lastValue = *value;
  }
};

class HashMapTest : public ::testing::Test {
 protected:
  void SetUp() override { CallbackLog::Reset(); }
};

TEST_F(HashMapTest, InitSetsMaskThresholdAndEmptySlots) {
  struct Case {
    uint32_t capacity;
    uint32_t mask;
    uint32_t threshold;
  };
  const Case cases[] = {{8, 7, 4}, {16, 15, 9}, {32, 31, 19}, {64, 63, 38}, {10, 15, 9}};
  for (const Case& c : cases) {
    CHashMapIntInt map;
    map.capacity = c.capacity;
    ASSERT_TRUE(map.Init());
    EXPECT_EQ(map.mask, c.mask) << c.capacity;
    EXPECT_EQ(map.growThreshold, c.threshold) << c.capacity;
    EXPECT_EQ(map.count, 0u);
    for (uint32_t i = 0; i < map.SlotCount(); ++i) EXPECT_EQ(map.HashAt(i), 0u);
  }
}

TEST_F(HashMapTest, SixthInsertIntoCapacityEightGrowsToSixteen) {
  CHashMapIntInt map(8);
  for (int32_t k = 0; k < 5; ++k) map.Insert(k, k * 10);
  EXPECT_EQ(map.capacity, 8u);
  EXPECT_EQ(map.count, 5u);
  map.Insert(5, 50);
  EXPECT_EQ(map.capacity, 16u);
  EXPECT_EQ(map.mask, 15u);
  EXPECT_EQ(map.growThreshold, 9u);
  EXPECT_EQ(map.count, 6u);
  for (int32_t k = 0; k < 6; ++k) {
    auto* e = map.Find(k);
    ASSERT_NE(e, nullptr) << k;
    EXPECT_EQ(e->value, k * 10);
  }
  EXPECT_TRUE(LayoutIsValid(map));
}

TEST_F(HashMapTest, ReplacingAtThresholdStillGrows) {
  CHashMapIntInt map(8);
  for (int32_t k = 0; k < 5; ++k) map.Insert(k, k);
  map.Insert(2, 99);  // count 5 > threshold 4: grows before it finds the key
  EXPECT_EQ(map.capacity, 16u);
  EXPECT_EQ(map.count, 5u);
  EXPECT_EQ(map.Find(2)->value, 99);
}

TEST_F(HashMapTest, ReplaceCallsDeleteCallbackOnceAndKeepsCount) {
  CHashMapIntInt map(8, &CallbackLog::OnDelete);
  map.Insert(7, 70);
  map.Insert(8, 80);
  map.Insert(7, 71);
  EXPECT_EQ(CallbackLog::calls, 1);
  EXPECT_EQ(CallbackLog::lastKey, 7);
  EXPECT_EQ(CallbackLog::lastValue, 70);
  EXPECT_EQ(map.count, 2u);
  EXPECT_EQ(map.Find(7)->value, 71);
  EXPECT_EQ(map.Find(8)->value, 80);
}

TEST_F(HashMapTest, RemoveCallsCallbackAndAbsentKeyGivesMinusOne) {
  CHashMapIntInt map(8, &CallbackLog::OnDelete);
  map.Insert(3, 30);
  EXPECT_EQ(map.Remove(4), -1);
  EXPECT_EQ(CallbackLog::calls, 0);
  EXPECT_GE(map.Remove(3), 0);
  EXPECT_EQ(CallbackLog::calls, 1);
  EXPECT_EQ(CallbackLog::lastValue, 30);
  EXPECT_EQ(map.count, 0u);
  EXPECT_EQ(map.FindIndex(3), -1);
  EXPECT_EQ(map.Remove(3), -1);
}

TEST_F(HashMapTest, DeleteAtRejectsBadSlots) {
  CHashMapIntInt map(8, &CallbackLog::OnDelete);
  map.Insert(1, 1);
  const int32_t used = map.FindIndex(1);
  const int32_t empty = map.WrapIndex(static_cast<uint32_t>(used) + 1);
  EXPECT_EQ(map.DeleteAt(-1), -1);
  EXPECT_EQ(map.DeleteAt(8), -1);
  EXPECT_EQ(map.DeleteAt(empty), -1);
  EXPECT_EQ(CallbackLog::calls, 0);
  EXPECT_EQ(map.count, 1u);
}

// A cluster at slots 1..5: keys 1, 17, 33 share home 1; 2 and 3 are displaced
// by them. Deleting inside the cluster must pull the rest back.
TEST_F(HashMapTest, DeletePullsBackTheClusterSoEveryKeyIsFound) {
  const std::vector<int32_t> keys = {1, 17, 33, 2, 3, 6};
  for (int32_t victim : keys) {
    IdentityMap map(16);
    for (int32_t k : keys) map.Insert(k, k * 2);
    ASSERT_EQ(map.capacity, 16u);
    ASSERT_TRUE(LayoutIsValid(map));
    ASSERT_GE(map.Remove(victim), 0) << victim;
    EXPECT_TRUE(LayoutIsValid(map)) << victim;
    EXPECT_EQ(map.FindIndex(victim), -1);
    for (int32_t k : keys) {
      if (k == victim) continue;
      auto* e = map.Find(k);
      ASSERT_NE(e, nullptr) << "lost " << k << " after removing " << victim;
      EXPECT_EQ(e->value, k * 2);
    }
  }
}

TEST_F(HashMapTest, DeleteAtReturnsWhereShiftingStopped) {
  IdentityMap map(16);
  for (int32_t k : {1, 17, 33, 2}) map.Insert(k, 0);
  // Slots: 1:1, 2:17, 3:33, 4:2. Deleting slot 2 pulls 33 and 2 back.
  ASSERT_EQ(map.FindIndex(17), 2);
  EXPECT_EQ(map.DeleteAt(2), 4);
  EXPECT_EQ(map.FindIndex(33), 2);
  EXPECT_EQ(map.FindIndex(2), 3);
  EXPECT_EQ(map.HashAt(4), 0u);
  // An entry in its home slot is not pulled back.
  map.Insert(4, 0);
  ASSERT_EQ(map.FindIndex(4), 4);
  EXPECT_EQ(map.DeleteAt(map.FindIndex(2)), 3);
  EXPECT_EQ(map.FindIndex(4), 4);
  EXPECT_EQ(map.HashAt(3), 0u);
}

TEST_F(HashMapTest, RobinHoodDisplacesTheRicherEntry) {
  IdentityMap map(16);
  map.Insert(2, 0);   // home 2, slot 2
  map.Insert(1, 0);   // home 1, slot 1
  map.Insert(17, 0);  // home 1: passes slot 1, takes slot 2 from key 2 (distance 0 < 1)
  EXPECT_EQ(map.FindIndex(17), 2);
  EXPECT_EQ(map.FindIndex(2), 3);
  EXPECT_TRUE(LayoutIsValid(map));
}

TEST_F(HashMapTest, InstantiationHashes) {
  EXPECT_EQ(IntKeyHash::Hash(0), 1u);
  EXPECT_EQ(IntKeyHash::Hash(1), 0x1E3779B2u);
  EXPECT_EQ(IntKeyHash::Hash(-1), 0x61C88650u);
  EXPECT_EQ(GoldenKeyHash::Hash(0), 1u);
  EXPECT_EQ(GoldenKeyHash::Hash(1), 0x1E3779BAu);
  EXPECT_EQ(GoldenKeyHash::Hash(-1), 0x61C88647u);
  EXPECT_EQ(TextKeyHash::Hash("abc"), MurmurHash3_String("abc") & 0x7FFFFFFFu);
}

// A key whose hash comes out as 0 must not look like an empty slot.
TEST_F(HashMapTest, KeyHashingToZeroIsStoredAndFound) {
  // Solve k * 0x1E3779B1 + 1 == 0 (mod 2^31) with the inverse of the odd multiplier.
  uint32_t inv = 0x1E3779B1u;
  for (int i = 0; i < 5; ++i) inv *= 2 - 0x1E3779B1u * inv;
  const int32_t zeroKey = static_cast<int32_t>((0u - inv) & 0x7FFFFFFFu);
  ASSERT_EQ(IntKeyHash::Hash(zeroKey), 0u);

  CHashMapIntInt map(8);
  map.Insert(zeroKey, 5);
  map.Insert(0, 6);  // hash 1, the same as the zero-hash key once mapped
  EXPECT_EQ(map.count, 2u);
  ASSERT_NE(map.Find(zeroKey), nullptr);
  EXPECT_EQ(map.Find(zeroKey)->value, 5);
  EXPECT_EQ(map.Find(0)->value, 6);
  EXPECT_TRUE(LayoutIsValid(map));
  EXPECT_GE(map.Remove(zeroKey), 0);
  EXPECT_EQ(map.Find(0)->value, 6);
  EXPECT_EQ(map.count, 1u);
}

TEST_F(HashMapTest, UninitialisedMapFindsNothingAndInitialisesOnInsert) {
  CHashMapIntInt map;
  EXPECT_EQ(map.FindIndex(1), -1);
  EXPECT_EQ(map.Remove(1), -1);
  EXPECT_EQ(map.SlotCount(), 0u);
  EXPECT_TRUE(map.Insert(1, 2));
  EXPECT_EQ(map.capacity, 8u);
  EXPECT_EQ(map.Find(1)->value, 2);
}

TEST_F(HashMapTest, TextKeysAreComparedOnInsertAndStoredUncopied) {
  CHashMapTextInt map(8);
  std::string a = "sprite_player";
  std::string sameText = a;
  map.Insert(a.c_str(), 1);
  map.Insert(sameText.c_str(), 2);  // equal text at another address replaces
  EXPECT_EQ(map.count, 1u);
  EXPECT_EQ(map.Find("sprite_player")->value, 2);
  EXPECT_EQ(map.Find("sprite_player")->key, sameText.c_str());
  EXPECT_EQ(map.FindIndex("sprite_enemy"), -1);
  map.Insert("", 3);  // the empty text hashes to 0
  EXPECT_EQ(map.Find("")->value, 3);
}

// Two different texts whose 31-bit hashes are equal: both are stored, and a
// lookup by either finds the first one met.
TEST_F(HashMapTest, TextKeysWithTheSameHashAreFoundAsOne) {
  std::unordered_map<uint32_t, std::string> seen;
  std::string first, second;
  for (uint32_t i = 0; i < 2000000 && first.empty(); ++i) {
    std::string name = "name_" + std::to_string(i);
    auto [it, added] = seen.emplace(TextKeyHash::Hash(name.c_str()), name);
    if (!added) {
      first = it->second;
      second = name;
    }
  }
  ASSERT_FALSE(first.empty()) << "no colliding pair found";
  ASSERT_NE(first, second);
  ASSERT_EQ(TextKeyHash::Hash(first.c_str()), TextKeyHash::Hash(second.c_str()));

  CHashMapTextInt map(8);
  map.Insert(first.c_str(), 1);
  map.Insert(second.c_str(), 2);
  EXPECT_EQ(map.count, 2u);
  EXPECT_TRUE(LayoutIsValid(map));
  const int32_t a = map.FindIndex(first.c_str());
  ASSERT_GE(a, 0);
  EXPECT_EQ(map.FindIndex(second.c_str()), a);
  EXPECT_EQ(map.ValueAt(a), 1);

  // Replacing the second key's value reaches the second entry, not the first.
  map.Insert(second.c_str(), 3);
  EXPECT_EQ(map.count, 2u);
  EXPECT_EQ(map.ValueAt(a), 1);
  EXPECT_EQ(map.ValueAt(map.WrapIndex(a + 1)), 3);

  // Removing by either name takes the first entry met; the other remains.
  EXPECT_GE(map.Remove(second.c_str()), 0);
  EXPECT_EQ(map.count, 1u);
  auto* rest = map.Find(first.c_str());
  ASSERT_NE(rest, nullptr);
  EXPECT_STREQ(rest->key, second.c_str());
}

TEST_F(HashMapTest, SlotHelpersAgreeWithTheEntries) {
  CHashMapIntInt map(8);
  map.Insert(42, 7);
  const int32_t i = map.FindIndex(42);
  ASSERT_GE(i, 0);
  EXPECT_EQ(map.HashAt(i), CHashMapIntInt::HashKey(42));
  EXPECT_EQ(map.KeyAt(i), 42);
  EXPECT_EQ(map.ValueAt(i), 7);
  EXPECT_EQ(map.EntryAt(i), map.Find(42));
  EXPECT_EQ(map.ProbeDistance(map.HashAt(i), i), 0u);
  map.SetValueAt(i, 8);
  EXPECT_EQ(map.Find(42)->value, 8);
  EXPECT_EQ(map.WrapIndex(9), 1u);
}

TEST_F(HashMapTest, MoveTransfersTheEntries) {
  CHashMapIntInt a(8);
  a.Insert(1, 10);
  CHashMapIntInt b(std::move(a));
  EXPECT_EQ(b.Find(1)->value, 10);
  EXPECT_EQ(a.entries, nullptr);
  EXPECT_EQ(a.FindIndex(1), -1);
}

// A policy whose maps hold eight entries of their own, as the objects'
// member maps do.
struct OwnEightHash {
  static uint32_t Hash(int32_t key) { return static_cast<uint32_t>(key) * 0x1E3779B1u + 1u; }
  static constexpr uint32_t kInlineEntries = 8;
};
using OwnEntriesMap = CHashMap<int32_t, int32_t, OwnEightHash>;

bool HoldsItsEntries(const OwnEntriesMap& map) {
  const auto* begin = reinterpret_cast<const unsigned char*>(&map);
  const auto* at = reinterpret_cast<const unsigned char*>(map.entries);
  return at >= begin && at < begin + sizeof(map);
}

// The own entries serve a map of up to eight slots; growing moves the
// entries to an array of their own, and neither Init, Destroy, a move nor
// the destructor frees the own entries (the sanitizer build reports a free
// of memory the allocator did not hand out).
TEST_F(HashMapTest, OwnEntriesServeUntilTheMapGrowsAndMoveWithTheMap) {
  auto map = std::make_unique<OwnEntriesMap>(8);
  ASSERT_TRUE(HoldsItsEntries(*map));
  for (int32_t k = 1; k <= 5; ++k) map->Insert(k, k * 10);
  EXPECT_TRUE(HoldsItsEntries(*map));
  EXPECT_EQ(map->capacity, 8u);

  OwnEntriesMap moved(std::move(*map));
  EXPECT_EQ(map->entries, nullptr);
  ASSERT_TRUE(HoldsItsEntries(moved));
  for (int32_t k = 1; k <= 5; ++k) {
    ASSERT_NE(moved.Find(k), nullptr) << k;
    EXPECT_EQ(moved.Find(k)->value, k * 10);
  }
  EXPECT_TRUE(LayoutIsValid(moved));
  map.reset();

  moved.Insert(6, 60);  // the sixth insertion grows the map to sixteen slots
  EXPECT_EQ(moved.capacity, 16u);
  EXPECT_FALSE(HoldsItsEntries(moved));
  for (int32_t k = 1; k <= 6; ++k) EXPECT_EQ(moved.Find(k)->value, k * 10) << k;
  EXPECT_TRUE(LayoutIsValid(moved));

  OwnEntriesMap grown(std::move(moved));
  EXPECT_FALSE(HoldsItsEntries(grown));
  EXPECT_EQ(grown.Find(6)->value, 60);

  grown.Destroy();
  grown.capacity = 8;
  ASSERT_TRUE(grown.Init());
  EXPECT_TRUE(HoldsItsEntries(grown));
  EXPECT_EQ(grown.FindIndex(1), -1);
  grown.Insert(7, 70);
  ASSERT_TRUE(grown.Init());  // emptied in place: the own entries again
  EXPECT_TRUE(HoldsItsEntries(grown));
  EXPECT_EQ(grown.count, 0u);
  EXPECT_EQ(grown.FindIndex(7), -1);
}

// Random inserts, replacements, removals and lookups against the standard map.
template <typename Map, typename MakeValue>
void CompareWithStdMap(uint32_t seed, MakeValue makeValue) {
  using Value = decltype(makeValue(0));
  static int deletes;
  deletes = 0;
  Map map(8, [](int32_t*, Value*) { ++deletes; });
  std::unordered_map<int32_t, Value> ref;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> keyDist(-600, 600);
  std::uniform_int_distribution<int> opDist(0, 9);
  int expectedDeletes = 0;
  for (int step = 0; step < 30000; ++step) {
    const int32_t key = keyDist(rng);
    const int op = opDist(rng);
    if (op < 5) {
      const Value v = makeValue(step);
      if (ref.count(key)) ++expectedDeletes;
      ref[key] = v;
      map.Insert(key, v);
    } else if (op < 8) {
      const bool present = ref.erase(key) > 0;
      if (present) ++expectedDeletes;
      ASSERT_EQ(map.Remove(key) >= 0, present) << "step " << step;
    } else {
      auto it = ref.find(key);
      auto* e = map.Find(key);
      ASSERT_EQ(e != nullptr, it != ref.end()) << "step " << step << " key " << key;
      if (e) {
        ASSERT_EQ(e->value, it->second);
      }
    }
    ASSERT_EQ(map.count, ref.size()) << "step " << step;
    if (step % 1000 == 0) {
      ASSERT_TRUE(LayoutIsValid(map)) << "step " << step;
      for (const auto& [k, v] : ref) {
        auto* e = map.Find(k);
        ASSERT_NE(e, nullptr) << k;
        ASSERT_EQ(e->value, v);
      }
    }
  }
  EXPECT_EQ(deletes, expectedDeletes);
  EXPECT_LE(map.count, map.growThreshold + 1);
}

// A stamped map keeps the stamp a reader took until its entries change:
// every kind of change clears it, a read does not, and no two stamps are
// alike (a map made again, even in the same storage, shows none it had).
struct StampedHash {
  static uint32_t Hash(int32_t key) { return static_cast<uint32_t>(key) + 1u; }
  static constexpr uint32_t kInlineEntries = 8;
  static constexpr bool kStamped = true;
};
using StampedMap = CHashMap<int32_t, int32_t, StampedHash>;

TEST_F(HashMapTest, AStampedMapKeepsItsStampUntilItsEntriesChange) {
  struct Change {
    const char* what;
    void (*change)(StampedMap& map);
  };
  const Change changes[] = {
      {"an insert", [](StampedMap& m) { m.Insert(100, 1); }},
      {"a replaced value", [](StampedMap& m) { m.Insert(1, 99); }},
      {"a removal", [](StampedMap& m) { m.Remove(2); }},
      {"a removal by slot", [](StampedMap& m) { m.DeleteAt(m.FindIndex(3)); }},
      {"growth", [](StampedMap& m) { ASSERT_TRUE(m.Grow()); }},
      {"re-initialisation", [](StampedMap& m) { ASSERT_TRUE(m.Init()); }},
      {"destruction of the entries", [](StampedMap& m) { m.Destroy(); }},
      {"a slot's hash written", [](StampedMap& m) { m.SetHashAt(static_cast<uint32_t>(m.FindIndex(1)), 0); }},
      {"a slot's value written", [](StampedMap& m) { m.SetValueAt(static_cast<uint32_t>(m.FindIndex(1)), 5); }},
      {"a slot's key written", [](StampedMap& m) { m.SetKeyAt(static_cast<uint32_t>(m.FindIndex(1)), 1); }},
      {"a slot stored", [](StampedMap& m) {
         const auto at = static_cast<uint32_t>(m.FindIndex(1));
         m.StoreAt(at, 1, 7, m.HashAt(at));
       }},
      {"a move out of it", [](StampedMap& m) { StampedMap taken(std::move(m)); }},
  };
  std::vector<uint64_t> seen;
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    StampedMap map(8);
    for (int32_t k = 1; k <= 3; ++k) map.Insert(k, k);
    EXPECT_EQ(map.Stamp(), 0u);
    const uint64_t stamp = map.ObserveStamp();
    EXPECT_NE(stamp, 0u);
    EXPECT_EQ(map.ObserveStamp(), stamp);
    EXPECT_EQ(map.Find(2)->value, 2);  // reads leave it
    EXPECT_EQ(map.FindIndex(50), -1);
    EXPECT_EQ(map.Stamp(), stamp);
    c.change(map);
    EXPECT_EQ(map.Stamp(), 0u);
    const uint64_t next = map.ObserveStamp();
    EXPECT_NE(next, stamp);
    seen.push_back(stamp);
    seen.push_back(next);
  }
  // A map made again in the same storage starts without one.
  alignas(StampedMap) unsigned char storage[sizeof(StampedMap)];
  auto* first = new (storage) StampedMap(8);
  seen.push_back(first->ObserveStamp());
  first->~StampedMap();
  auto* second = new (storage) StampedMap(8);
  EXPECT_EQ(second->Stamp(), 0u);
  seen.push_back(second->ObserveStamp());
  second->~StampedMap();
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
  // Maps of other policies carry no stamp.
  EXPECT_FALSE(CHashMapIntInt::kStamped);
  EXPECT_TRUE(StampedMap::kStamped);
}

TEST_F(HashMapTest, OwnEntriesMapMatchesStdUnorderedMap) {
  CompareWithStdMap<OwnEntriesMap>(777u, [](int step) { return int32_t(step); });
}

TEST_F(HashMapTest, IntIntMatchesStdUnorderedMap) {
  CompareWithStdMap<CHashMapIntInt>(12345u, [](int step) { return int32_t(step); });
}

TEST_F(HashMapTest, IntPtrMatchesStdUnorderedMap) {
  static int objects[64];
  CompareWithStdMap<CHashMapIntPtr<int>>(777u, [](int step) { return &objects[step % 64]; });
}

}  // namespace
