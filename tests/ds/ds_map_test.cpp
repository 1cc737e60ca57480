// ds_map: the key hash, key identity, editing built-ins, iteration order,
// marks and the nested destroy, copy, argument checks and collector proxies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ds/ds_gc_proxy.h"
#include "ds_map_fixture.h"

namespace ds_map_test {
namespace {

// These tests drive the ds_map built-ins through Call, the way a script would, and check both the
// returned values and the map state behind them. A script holds a map as a reference with an
// index, and MapOf turns that into the CDsMap, or null once the map is destroyed, which is how the
// ownership tests see what died. Error tests run the call inside RaisedBy and match part of the
// raised text. Several expectations name literal indices or a table size, so the order in which a
// test creates its maps and lists matters.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Expected hashes: the CRC-32 register without its final inversion, i.e. the
// complement of the common CRC-32 of the bytes.
TEST_F(DsMapTest, HashKeyFollowsTheKindOfTheKey) {
  struct Case {
    const char* what;
    RValue key;
    uint32_t hash;
  };
  // Built by hand because it needs a string kind with a null text pointer. It must hash like the
  // empty string: no bytes are fed in, so the register keeps its starting value 0xFFFFFFFF.
  RValue nullText;
  nullText.pRefString = nullptr;
  nullText.flags = 0;
  nullText.kind = VALUE_STRING;
  RValue a = Str("a");
  RValue abc = Str("abc");
  RValue empty = Str("");
  // Rows that share a hash matter as much as the values. Number 5, int32 5, int64 5 and a ref with
  // index 5 must agree, because a lookup with one kind has to reach the bucket where another kind
  // was stored. 0 and -0 differ in hash, which fits their being two keys.
  const Case cases[] = {
      {"string a", a, 0x174841BCu},
      {"string abc", abc, 0xCADBBE3Du},
      {"empty string", empty, 0xFFFFFFFFu},
      {"string without text", nullText, 0xFFFFFFFFu},
      {"number 1", Real(1.0), 0x3807EC16u},
      {"number 5", Real(5.0), 0xC2AFB653u},
      {"number 0", Real(0.0), 0x9ADD2096u},
      {"number -0", Real(-0.0), 0x7765A3B6u},
      {"int32 5", Int32(5), 0xC2AFB653u},
      {"int64 5", Int64(5), 0xC2AFB653u},
      {"bool true", Bool(true), 0x3807EC16u},
      {"ref index 5", Ref(DS_TAG_LIST, 5), 0xC2AFB653u},
      {"ptr payload", OfKind(VALUE_PTR, 0x1234), 0x6B1BF0F6u},
      {"vec3 payload", OfKind(VALUE_VEC3, 0x1234), 0x6B1BF0F6u},
      {"undefined", Undefined(), 0u},
      {"unset", OfKind(VALUE_UNSET, 0), 0u},
  };
  for (const Case& c : cases) EXPECT_EQ(CDsMap::HashKey(&c.key), c.hash) << c.what;
}

// The return value of add is the probe here: 0 means an equal key was already present, 1 means a
// new entry was made.
TEST_F(DsMapTest, KeyIdentityAcrossKinds) {
  RValue map = NewMap();
  RValue five = Str("5");
  Call(F_DsMapAdd, {map, Real(5), Str("number")});
  // Number, int32, int64 and a ref with that index name the same key.
  EXPECT_EQ(Num(Call(F_DsMapAdd, {map, Int32(5), Real(1)})), 0.0);
  EXPECT_EQ(Num(Call(F_DsMapAdd, {map, Int64(5), Real(1)})), 0.0);
  // The key was stored as a plain number, so the ref matches by index alone and its type tag plays
  // no part. The tag counts only between two refs, as the second map below shows.
  EXPECT_EQ(Num(Call(F_DsMapExists, {map, Ref(DS_TAG_MAP, 5)})), 1.0);
  // The string "5" is another key; 0 and -0 are two keys; undefined is usable.
  EXPECT_EQ(Num(Call(F_DsMapAdd, {map, five, Real(2)})), 1.0);
  EXPECT_EQ(Num(Call(F_DsMapAdd, {map, Real(0.0), Real(3)})), 1.0);
  EXPECT_EQ(Num(Call(F_DsMapAdd, {map, Real(-0.0), Real(4)})), 1.0);
  EXPECT_EQ(Num(Call(F_DsMapAdd, {map, Undefined(), Real(6)})), 1.0);
  EXPECT_EQ(Num(Call(F_DsMapFindValue, {map, Undefined()})), 6.0);
  // Five entries: the number 5, the string "5", 0, -0 and undefined. The int32 and int64 adds left
  // no entry behind.
  EXPECT_EQ(Num(Call(F_DsMapSize, {map})), 5.0);
  // Refs of two types with the same index are two keys.
  RValue other = NewMap();
  EXPECT_EQ(Num(Call(F_DsMapAdd, {other, Ref(DS_TAG_LIST, 3), Real(1)})), 1.0);
  EXPECT_EQ(Num(Call(F_DsMapAdd, {other, Ref(DS_TAG_GRID, 3), Real(2)})), 1.0);
  EXPECT_EQ(Num(Call(F_DsMapSize, {other})), 2.0);
}

// NaN compares unequal to everything, itself included, so the duplicate check in add cannot match
// it. Infinity equals itself and behaves like an ordinary number key.
TEST_F(DsMapTest, NanKeysAreNeverFoundAgainWhileInfinityIs) {
  RValue map = NewMap();
  const double nan = std::nan("");
  EXPECT_EQ(Num(Call(F_DsMapAdd, {map, Real(nan), Real(1)})), 1.0);
  EXPECT_EQ(Num(Call(F_DsMapAdd, {map, Real(nan), Real(2)})), 1.0);
  EXPECT_EQ(Num(Call(F_DsMapExists, {map, Real(nan)})), 0.0);
  EXPECT_EQ(Num(Call(F_DsMapAdd, {map, Real(kInf), Real(3)})), 1.0);
  EXPECT_EQ(Num(Call(F_DsMapAdd, {map, Real(kInf), Real(4)})), 0.0);
  EXPECT_EQ(Num(Call(F_DsMapFindValue, {map, Real(kInf)})), 3.0);
  // Two NaN entries plus one infinity. The NaN entries still count towards the size although no
  // lookup by key reaches them.
  EXPECT_EQ(Num(Call(F_DsMapSize, {map})), 3.0);
}

// The steps build on one map, so each expected value depends on the calls before it. Add keeps an
// existing value, set overwrites it and returns undefined, and replace touches only keys that are
// present.
TEST_F(DsMapTest, AddSetReplaceAndTheirResults) {
  RValue map = NewMap();
  RValue k = Str("k");
  EXPECT_EQ(Num(Call(F_DsMapAdd, {map, k, Real(1)})), 1.0);
  EXPECT_EQ(Num(Call(F_DsMapAdd, {map, k, Real(2)})), 0.0);
  EXPECT_EQ(Num(Call(F_DsMapFindValue, {map, k})), 1.0);
  EXPECT_EQ(RValue_GetKind(Call(F_DsMapSet, {map, k, Real(3)})), VALUE_UNDEFINED);
  EXPECT_EQ(Num(Call(F_DsMapFindValue, {map, k})), 3.0);
  // set replaces the stored key too: the int32 key 7 found by the number 7.
  Call(F_DsMapAdd, {map, Real(7), Real(0)});
  Call(F_DsMapSet, {map, Int32(7), Real(8)});
  RValue sevenKey = Real(7);
  // An assert rather than an expect, since the next line dereferences the result of Find.
  ASSERT_NE(MapOf(map)->Find(&sevenKey), nullptr);
  EXPECT_EQ(RValue_GetKind(&MapOf(map)->Find(&sevenKey)->key), VALUE_INT32);

  EXPECT_EQ(Num(Call(F_DsMapReplace, {map, Str("absent"), Real(1)})), 0.0);
  EXPECT_EQ(Num(Call(F_DsMapReplace, {map, k, Real(9)})), 1.0);
  EXPECT_EQ(Num(Call(F_DsMapFindValue, {map, k})), 9.0);

  EXPECT_EQ(Num(Call(F_DsMapSetPost, {map, k, Real(10)})), 9.0);       // old value
  // With no old value to hand back, the post form returns the value just stored.
  EXPECT_EQ(Num(Call(F_DsMapSetPost, {map, Str("new"), Real(11)})), 11.0);
  EXPECT_EQ(Num(Call(F_DsMapSetPre, {map, k, Real(12)})), 12.0);       // always the new one
  EXPECT_EQ(Num(Call(F_DsMapFindValue, {map, k})), 12.0);

  Call(F_DsMapDelete, {map, k});
  EXPECT_EQ(Num(Call(F_DsMapExists, {map, k})), 0.0);
  Call(F_DsMapDelete, {map, k});  // absent: nothing
  EXPECT_EQ(RValue_GetKind(Call(F_DsMapFindValue, {map, k})), VALUE_UNDEFINED);
  // Still not empty: the key 7 and the key "new" remain after "k" is gone.
  EXPECT_EQ(Num(Call(F_DsMapEmpty, {map})), 0.0);
  Call(F_DsMapClear, {map});
  EXPECT_EQ(Num(Call(F_DsMapEmpty, {map})), 1.0);
}

// The set family checks the kind of the key and raises, while add stores such a key even though no
// later lookup can match it.
TEST_F(DsMapTest, SetRefusesKeysThatAddTakes) {
  RValue map = NewMap();
  struct Case {
    const char* what;
    RValue key;
  };
  const Case refused[] = {
      {"vec3", OfKind(VALUE_VEC3, 0x40)},     {"null", OfKind(VALUE_NULL, 0)},
      {"vec4", OfKind(VALUE_VEC4, 0x50)},     {"iterator", OfKind(VALUE_ITERATOR, 0)},
      {"unset", OfKind(VALUE_UNSET, 0)},      {"accessor", OfKind(VALUE_ACCESSOR, 0x60)},
  };
  for (const Case& c : refused) {
    // All three setters must refuse each kind, so a check placed in only one of them fails here.
    for (BuiltinHandler h : {F_DsMapSet, F_DsMapSetPre, F_DsMapSetPost}) {
      EXPECT_TRUE(Contains(RaisedBy([&] { Call(h, {map, c.key, Real(1)}); }), "Illegal key type for ds_map"))
          << c.what;
    }
  }
  // Add takes a vec3 key, hashed by its payload; two vec3 values never
  // compare equal, so it is never found again.
  RValue fresh = NewMap();
  EXPECT_EQ(Num(Call(F_DsMapAdd, {fresh, OfKind(VALUE_VEC3, 0x40), Real(1)})), 1.0);
  // Returns 1 again instead of 0. The payloads are identical and hash alike, but the comparison
  // fails, so a second entry is made.
  EXPECT_EQ(Num(Call(F_DsMapAdd, {fresh, OfKind(VALUE_VEC3, 0x40), Real(1)})), 1.0);
  EXPECT_EQ(Num(Call(F_DsMapExists, {fresh, OfKind(VALUE_VEC3, 0x40)})), 0.0);
  EXPECT_EQ(Num(Call(F_DsMapSize, {fresh})), 2.0);
}

TEST_F(DsMapTest, IterationOrderIsBucketThenInsertion) {
  // One bucket: insertion order.
  RValue single = NewMap(1);
  // The same twelve names go into both maps below, so any difference in order comes from the
  // bucket count alone.
  const char* names[] = {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9", "k10", "k11"};
  for (const char* n : names) Call(F_DsMapAdd, {single, Str(n), Real(1)});
  const std::vector<std::string> inserted(std::begin(names), std::end(names));
  EXPECT_EQ(KeyOrder(single), inserted);

  // 256 buckets: by the low 8 bits of the keys' hashes.
  RValue map = NewMap();
  for (const char* n : names) Call(F_DsMapAdd, {map, Str(n), Real(1)});
  // This order is fixed by the key hashes, so a change to the hash or to the default bucket count
  // changes this list.
  const std::vector<std::string> byBucket{"k10", "k5", "k1", "k7", "k9", "k3",
                                          "k11", "k0", "k4", "k2", "k8", "k6"};
  EXPECT_EQ(KeyOrder(map), byBucket);
  EXPECT_EQ(Text(Call(F_DsMapFindLast, {map})), "k6");
  EXPECT_EQ(Text(Call(F_DsMapFindPrevious, {map, Str("k5")})), "k10");

  // The ends and absent keys give undefined.
  EXPECT_EQ(RValue_GetKind(Call(F_DsMapFindNext, {map, Str("k6")})), VALUE_UNDEFINED);
  EXPECT_EQ(RValue_GetKind(Call(F_DsMapFindPrevious, {map, Str("k10")})), VALUE_UNDEFINED);
  EXPECT_EQ(RValue_GetKind(Call(F_DsMapFindNext, {map, Str("zz")})), VALUE_UNDEFINED);
  EXPECT_EQ(RValue_GetKind(Call(F_DsMapFindPrevious, {map, Str("zz")})), VALUE_UNDEFINED);
  RValue empty = NewMap();
  EXPECT_EQ(RValue_GetKind(Call(F_DsMapFindFirst, {empty})), VALUE_UNDEFINED);
  EXPECT_EQ(RValue_GetKind(Call(F_DsMapFindLast, {empty})), VALUE_UNDEFINED);
}

// Compares the real walks with a simple sorted model, at bucket counts where skipping over empty
// buckets could go wrong, and repeats the comparison after each kind of edit.
TEST_F(DsMapTest, WalksFollowBucketThenInsertionThroughDeletesAndClears) {
  // Bucket counts around the 64-bucket words the walks skip empty buckets by.
  for (const int32_t buckets : {1, 63, 64, 65, 256, 1000, 4096}) {
    SCOPED_TRACE(buckets);
    RValue map = NewMap(buckets);
    // The bucket is the hash masked with count - 1, also when the count is no power of two. With
    // 65 buckets the mask is 64, so only buckets 0 and 64 are used; with 1 bucket the mask is 0
    // and every key shares it.
    const uint32_t mask = static_cast<uint32_t>(MapOf(map)->BucketCount() - 1);
    // The model: (bucket, insertion number) per live key.
    std::vector<std::pair<uint64_t, double>> live;
    uint64_t inserted = 0;
    auto add = [&](double k) {
      Call(F_DsMapAdd, {map, Real(k), Real(k)});
      RValue key = Real(k);
      // Packs the bucket into the high 32 bits and the insertion number into the low ones, so a
      // plain sort gives bucket first, then insertion. Bucket 2 with insertion number 7 becomes
      // 0x200000007. The counter is not reset by a clear, which is harmless because only the
      // relative order counts.
      live.emplace_back((static_cast<uint64_t>(CDsMap::HashKey(&key) & mask) << 32) | inserted++, k);
    };
    // Checks the forward walk, the backward walk and the size against the model. Undefined can
    // serve as the end mark because this test stores only number keys.
    auto expect_walks = [&] {
      std::vector<std::pair<uint64_t, double>> sorted = live;
      std::sort(sorted.begin(), sorted.end());
      std::vector<double> want, forward, backward;
      for (const auto& e : sorted) want.push_back(e.second);
      for (RValue k = Call(F_DsMapFindFirst, {map}); RValue_GetKind(&k) != VALUE_UNDEFINED;
           k = Call(F_DsMapFindNext, {map, k})) {
        forward.push_back(Num(k));
      }
      for (RValue k = Call(F_DsMapFindLast, {map}); RValue_GetKind(&k) != VALUE_UNDEFINED;
           k = Call(F_DsMapFindPrevious, {map, k})) {
        // Inserting at the front turns the backward walk round, so both walks can be compared with
        // the same expected list.
        backward.insert(backward.begin(), Num(k));
      }
      EXPECT_EQ(forward, want);
      EXPECT_EQ(backward, want);
      EXPECT_EQ(Num(Call(F_DsMapSize, {map})), static_cast<double>(want.size()));
    };
    expect_walks();  // empty
    // With one bucket this makes a single chain of 300 entries; with 4096 buckets most stay empty
    // and the walk has long gaps to cross.
    for (int i = 0; i < 300; ++i) add(i);
    expect_walks();
    // Deleting every third key empties some buckets and leaves others.
    for (int i = 0; i < 300; i += 3) Call(F_DsMapDelete, {map, Real(i)});
    // The model drops the same 100 keys, 0 to 297 in steps of 3, and keeps the order of the other
    // 200.
    std::erase_if(live, [](const auto& e) { return static_cast<int>(e.second) % 3 == 0; });
    expect_walks();
    for (int i = 0; i < 300; i += 3) EXPECT_EQ(Num(Call(F_DsMapExists, {map, Real(i)})), 0.0) << i;
    // 298 leaves a remainder of 1 when divided by 3, so it survived the deletes and must still be
    // reachable.
    EXPECT_EQ(Num(Call(F_DsMapFindValue, {map, Real(298)})), 298.0);
    Call(F_DsMapClear, {map});
    live.clear();
    expect_walks();
    // Adding after a clear shows that nothing left over from the old entries, such as a record of
    // which buckets are in use, disturbs the new walk.
    for (int i = 1000; i < 1010; ++i) add(i);
    expect_walks();
    Call(F_DsMapDestroy, {map});
  }
}

TEST_F(DsMapTest, BucketCountsAreClampedAndNonPowersOfTwoStaySafe) {
  struct Case {
    double requested;
    int32_t buckets;
  };
  // Zero and negative requests fall back to 256, and requests that are too large are cut to the
  // maximum. 1000 is kept as it is, not rounded to a power of two.
  const Case cases[] = {{0, 256}, {-5, 256}, {1, 1}, {1000, 1000}, {1e7, kDsMapMaxBuckets},
                        {3e9, kDsMapMaxBuckets},  // past the 32-bit range: the most
                        {-3e9, 256},
                        {2147483647.0, kDsMapMaxBuckets}};
  for (const Case& c : cases) {
    RValue map = Call(F_DsMapCreate, {Real(c.requested)});
    ASSERT_NE(MapOf(map), nullptr) << c.requested;
    EXPECT_EQ(MapOf(map)->BucketCount(), c.buckets) << c.requested;
    // A non-power-of-two count only uses some buckets, always in range.
    for (int i = 0; i < 50; ++i) Call(F_DsMapAdd, {map, Real(i), Real(i)});
    EXPECT_EQ(Num(Call(F_DsMapSize, {map})), 50.0);
    EXPECT_EQ(Num(Call(F_DsMapFindValue, {map, Real(49)})), 49.0);
    Call(F_DsMapDestroy, {map});
  }
}

TEST_F(DsMapTest, KeysAndValuesToArray) {
  // A single bucket makes the order plain insertion order, so the array positions below are fixed.
  RValue map = NewMap(1);
  // An empty map gives undefined here, not an empty array.
  EXPECT_EQ(RValue_GetKind(Call(F_DsMapKeysToArray, {map})), VALUE_UNDEFINED);
  Call(F_DsMapAdd, {map, Real(10), Real(100)});
  Call(F_DsMapAdd, {map, Real(20), Real(200)});
  RValue keys = Call(F_DsMapKeysToArray, {map});
  ASSERT_EQ(RValue_GetKind(&keys), VALUE_ARRAY);
  ASSERT_EQ(Array_Length(keys.pRefArray), 2);
  EXPECT_EQ(keys.pRefArray->pElements[0].val, 10.0);
  EXPECT_EQ(keys.pRefArray->pElements[1].val, 20.0);

  RValue given = ArrayOf({1, 2});
  // Values are appended after the elements already in the given array: {1, 2} becomes {1, 2, 100,
  // 200}.
  RValue values = Call(F_DsMapValuesToArray, {map, given});
  ASSERT_EQ(RValue_GetKind(&values), VALUE_ARRAY);
  ASSERT_EQ(Array_Length(values.pRefArray), 4);
  EXPECT_EQ(values.pRefArray->pElements[0].val, 1.0);
  EXPECT_EQ(values.pRefArray->pElements[2].val, 100.0);
  EXPECT_EQ(values.pRefArray->pElements[3].val, 200.0);

  RValue result;
  // The optional second argument must be an array; a number there raises an error.
  const std::string raised = RaisedBy([&] { result = Call(F_DsMapKeysToArray, {map, Real(3)}); });
  EXPECT_TRUE(Contains(raised, "expected array got number")) << raised;
}

TEST_F(DsMapTest, MarkedContainersAreOwnedByTheMap) {
  RValue outer = NewMap();
  RValue inner = NewMap();
  RValue list = NewList();
  EXPECT_EQ(Num(Call(F_DsMapAddMap, {outer, Str("m"), inner})), 1.0);
  EXPECT_EQ(Num(Call(F_DsMapAddList, {outer, Str("l"), list})), 1.0);
  EXPECT_EQ(Num(Call(F_DsMapAdd, {outer, Str("plain"), Real(1)})), 1.0);

  RValue isMap = Call(F_DsMapIsMap, {outer, Str("m")});
  EXPECT_EQ(RValue_GetKind(&isMap), VALUE_BOOL);
  EXPECT_EQ(isMap.val, 1.0);
  EXPECT_EQ(Call(F_DsMapIsList, {outer, Str("l")}).val, 1.0);
  // An entry that exists without a mark gives false, while an absent key gives undefined, so
  // callers can tell the two apart.
  EXPECT_EQ(Call(F_DsMapIsMap, {outer, Str("plain")}).val, 0.0);
  EXPECT_EQ(RValue_GetKind(Call(F_DsMapIsMap, {outer, Str("absent")})), VALUE_UNDEFINED);
  EXPECT_EQ(RValue_GetKind(Call(F_DsMapIsList, {outer, Str("absent")})), VALUE_UNDEFINED);
  // find_value hands back the plain reference, without the mark.
  RValue found = Call(F_DsMapFindValue, {outer, Str("m")});
  // Reads the raw kind field instead of going through RValue_GetKind, so extra bits left in that
  // field would fail the comparison.
  EXPECT_EQ(found.kind, VALUE_REF);
  EXPECT_EQ(RValue_RefIndex(&found), RValue_RefIndex(&inner));

  // delete does not destroy the marked map; clear does.
  RValue kept = NewMap();
  Call(F_DsMapAddMap, {outer, Str("kept"), kept});
  // Deleting the entry ends the ownership, so the later clear of the outer map must leave this map
  // alive as well.
  Call(F_DsMapDelete, {outer, Str("kept")});
  EXPECT_NE(MapOf(kept), nullptr);
  Call(F_DsMapClear, {outer});
  EXPECT_EQ(MapOf(inner), nullptr);
  EXPECT_EQ(DS_GetList(RValue_RefIndex(&list)), nullptr);
  EXPECT_NE(MapOf(outer), nullptr);
  EXPECT_NE(MapOf(kept), nullptr);
}

TEST_F(DsMapTest, MarkArgumentChecks) {
  RValue map = NewMap();
  RValue other = NewMap();
  const int32_t self = RValue_RefIndex(&map);
  struct Case {
    const char* what;
    BuiltinHandler handler;
    RValue value;
    const char* message;
  };
  // Index 0 is a live map but no list exists yet, so replace_list must refuse it: lists and maps
  // are looked up in separate tables. The list is therefore created only after this loop.
  const Case cases[] = {
      {"add_list of a map ref", F_DsMapAddList, other, "incorrect type (ds_map) expecting a ds_list"},
      {"add_list of no list", F_DsMapAddList, Index(4), "argument 3 invalid reference to (ds_list)"},
      {"add_map of no map", F_DsMapAddMap, Index(9), "argument 3 invalid reference to (ds_map)"},
      {"replace_list of no list", F_DsMapReplaceList, Index(0), "Invalid list index for value"},
      {"replace_map of itself", F_DsMapReplaceMap, Index(self), "Unable to use same map for replace"},
      {"replace_map of no map", F_DsMapReplaceMap, Index(7), "Invalid map index for value"},
  };
  for (const Case& c : cases) {
    RValue result = Undefined();
    const std::string raised = RaisedBy([&] { result = Call(c.handler, {map, Str("k"), c.value}); });
    EXPECT_TRUE(Contains(raised, c.message)) << c.what << ": " << raised;
    // The size stays 0 after every failure, so the argument is checked before anything is stored.
    EXPECT_EQ(Num(Call(F_DsMapSize, {map})), 0.0) << c.what;
  }
  // A map may hold itself through add_map.
  EXPECT_EQ(Num(Call(F_DsMapAddMap, {map, Str("me"), map})), 1.0);
  // replace_map / replace_list with valid indices: 0 when added, 1 when replaced.
  RValue list = NewList();
  EXPECT_EQ(Num(Call(F_DsMapReplaceMap, {map, Str("o"), other})), 0.0);
  // The new value brings its own mark: the entry changes from a map to a list, and the map no
  // longer owns the one it held before.
  EXPECT_EQ(Num(Call(F_DsMapReplaceList, {map, Str("o"), list})), 1.0);
  EXPECT_EQ(Call(F_DsMapIsList, {map, Str("o")}).val, 1.0);
  EXPECT_EQ(Call(F_DsMapIsMap, {map, Str("o")}).val, 0.0);
  // Destroying the self-holding map destroys it once and its list with it.
  Call(F_DsMapDestroy, {map});
  EXPECT_EQ(MapOf(map), nullptr);
  EXPECT_EQ(DS_GetList(RValue_RefIndex(&list)), nullptr);
  // Survives because its entry was replaced by the list above, so the destroyed map had no mark on
  // it any more.
  EXPECT_NE(MapOf(other), nullptr);
}

// The marks form two loops: a and b hold each other, and c, reached through b, holds itself.
// Destroying a must end, and must take all three maps with it.
TEST_F(DsMapTest, CyclesOfMarkedMapsAreDestroyedOnce) {
  RValue a = NewMap();
  RValue b = NewMap();
  RValue c = NewMap();
  Call(F_DsMapAddMap, {a, Str("b"), b});
  Call(F_DsMapAddMap, {b, Str("a"), a});
  Call(F_DsMapAddMap, {b, Str("c"), c});
  Call(F_DsMapAddMap, {c, Str("c"), c});
  Call(F_DsMapDestroy, {a});
  EXPECT_EQ(MapOf(a), nullptr);
  EXPECT_EQ(MapOf(b), nullptr);
  EXPECT_EQ(MapOf(c), nullptr);
  // The freed indices are reused from the lowest.
  RValue again = NewMap();
  EXPECT_EQ(RValue_RefIndex(&again), 0);
}

TEST_F(DsMapTest, CopySharesMarkedIndicesAndOntoItselfIsANoOp) {
  RValue source = NewMap();
  RValue inner = NewMap();
  RValue destination = NewMap(1);
  Call(F_DsMapAdd, {destination, Str("old"), Real(1)});
  Call(F_DsMapAdd, {source, Str("x"), Real(2)});
  Call(F_DsMapAddMap, {source, Str("m"), inner});
  // The old entries of the destination are dropped first. The marked entry is copied with its
  // index and its mark, so both maps now claim the same inner map.
  Call(F_DsMapCopy, {destination, source});
  EXPECT_EQ(Num(Call(F_DsMapSize, {destination})), 2.0);
  EXPECT_EQ(Num(Call(F_DsMapExists, {destination, Str("old")})), 0.0);
  EXPECT_EQ(Call(F_DsMapIsMap, {destination, Str("m")}).val, 1.0);
  // The copy keeps working with its own (different) bucket count.
  EXPECT_EQ(Num(Call(F_DsMapFindValue, {destination, Str("x")})), 2.0);

  // Since a copy empties its destination first, copying a map onto itself would lose everything
  // without a special case.
  Call(F_DsMapCopy, {source, source});
  EXPECT_EQ(Num(Call(F_DsMapSize, {source})), 2.0);

  // Destroying one destroys the inner map the other still names.
  Call(F_DsMapDestroy, {destination});
  EXPECT_EQ(MapOf(inner), nullptr);
  // The source keeps both entries; only the map that one of them names is gone.
  EXPECT_EQ(Num(Call(F_DsMapSize, {source})), 2.0);
  Call(F_DsMapClear, {source});  // its mark names an empty slot now
  EXPECT_EQ(Num(Call(F_DsMapSize, {source})), 0.0);
}

TEST_F(DsMapTest, MapArgumentRule) {
  // The creation order fixes the numbers in the messages: this map has index 0 and the next one
  // index 1.
  RValue live = NewMap();
  RValue map = NewMap();
  RValue list = NewList();
  Call(F_DsMapDestroy, {map});
  struct Case {
    const char* what;
    BuiltinHandler handler;
    std::vector<RValue> args;
    const char* message;
  };
  // The maximum stays 2 after the destroy, because a freed slot still counts as part of the table.
  // Index 1 is therefore inside the table but empty, while 3 and 5 lie past its end.
  const std::vector<Case> cases = {
      {"destroyed map", F_DsMapSize, {map}, "argument 1 invalid reference to (ds_map) - requested 1 max is 2"},
      {"list ref", F_DsMapAdd, {list, Real(1), Real(2)}, "argument 1 incorrect type (ds_list) expecting a ds_map"},
      {"copy source", F_DsMapCopy, {live, Index(5)}, "argument 2 invalid reference to (ds_map) - requested 5 max is 2"},
      {"negative index", F_DsMapClear, {Index(-1)}, "invalid reference to (ds_map) - requested -1"},
      {"destroy past the table", F_DsMapDestroy, {Index(3)}, "invalid reference to (ds_map) - requested 3"},
  };
  for (const Case& c : cases) {
    const std::string raised = RaisedBy([&] {
      std::vector<RValue> args = c.args;
      Call(c.handler, args);
    });
    EXPECT_TRUE(Contains(raised, c.message)) << c.what << ": " << raised;
  }
  // Destroying an already destroyed map below the count raises nothing.
  EXPECT_EQ(RaisedBy([&] { Call(F_DsMapDestroy, {Index(1)}); }), "");
  EXPECT_NE(MapOf(live), nullptr);
}

// The map gets a collector proxy only when it first stores an array; a number and a string do not
// bring one.
TEST_F(DsMapTest, ProxyComesWithTheFirstArrayAndGoesWithClear) {
  RValue map = NewMap();
  Call(F_DsMapAdd, {map, Str("n"), Real(1)});
  Call(F_DsMapAdd, {map, Str("s"), Str("text")});
  EXPECT_EQ(MapOf(map)->m_proxy, nullptr);
  RValue array = ArrayOf({1, 2, 3});
  Call(F_DsMapAdd, {map, Str("a"), array});
  CDsGCProxy* proxy = MapOf(map)->m_proxy;
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->m_kind, DS_KIND_MAP);
  // A copy of a map with a proxy gets one of its own.
  RValue copy = NewMap();
  Call(F_DsMapCopy, {copy, map});
  EXPECT_NE(MapOf(copy)->m_proxy, nullptr);
  // Each map needs its own proxy, so that clearing one does not detach the other.
  EXPECT_NE(MapOf(copy)->m_proxy, proxy);
  Call(F_DsMapClear, {map});
  EXPECT_EQ(MapOf(map)->m_proxy, nullptr);
  // The proxy object outlives the clear and is only detached from the map, with -1 as its kind, so
  // the pointer taken earlier can still be read here.
  EXPECT_EQ(proxy->m_kind, -1);
}

}  // namespace
}  // namespace ds_map_test
