// The native entry points: map creation from triples, the adding entry
// points, the handler wrappers, the list check, the interface slots, and
// adds from a second thread while the main thread uses the same list / map.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ds/ds_native.h"
#include "ds_map_fixture.h"

namespace ds_map_test {
namespace {

// Calls the DS_ entry points directly and checks what they did by reading the map and list tables,
// or by asking a built-in handler through Call. Tests name containers by index and rely on
// starting with empty tables: the first list must get index 0, and index 0 must name no map yet.
// Entry searches a map by string key and returns the stored entry, so the map must exist. The last
// test runs a second thread against the main one, then joins it and holds DsLockGuard while it
// looks into the containers.
class DsNativeTest : public DsMapTest {
 protected:
  static RValue Key(const char* text) { return Str(text); }
  static const CDsMapEntry* Entry(int32_t map, const char* key) {
    RValue k = Str(key);
    return DS_Maps().Get(map)->Find(&k);
  }
};

TEST_F(DsNativeTest, CreateMapFromTriples) {
  // A triple is key, number, text; a null text selects the number. The arguments are variadic, so
  // numbers must be written as doubles (1.0, not 1), and the cast gives the null the type const
  // char*.
  const int32_t a = DS_CreateMap(2, "a", 1.0, static_cast<const char*>(nullptr), "a", 2.0,
                                 static_cast<const char*>(nullptr));
  ASSERT_NE(DS_GetMap(a), nullptr);
  // Key "a" comes twice, with 1.0 and 2.0: the first is kept and the second dropped, so one entry
  // holds 1.0.
  EXPECT_EQ(DS_GetMap(a)->Count(), 1);
  EXPECT_EQ(Entry(a, "a")->value.val, 1.0);

  const int32_t b = DS_CreateMap(1, "s", 5.0, "text");
  // A text that is not null wins over the number, so the 5.0 is ignored.
  EXPECT_EQ(RValue_GetKind(&Entry(b, "s")->value), VALUE_STRING);
  EXPECT_EQ(Text(Entry(b, "s")->value), "text");

  const int32_t empty = DS_CreateMap(0);
  ASSERT_NE(DS_GetMap(empty), nullptr);
  EXPECT_EQ(DS_GetMap(empty)->Count(), 0);
  // The maps before it took indices 0 and 1.
  EXPECT_EQ(empty, 2);

  // A null key is a string key without text, found by the empty string.
  const int32_t c = DS_CreateMap(1, static_cast<const char*>(nullptr), 3.0, static_cast<const char*>(nullptr));
  EXPECT_EQ(Entry(c, "")->value.val, 3.0);
}

TEST_F(DsNativeTest, GetMapAndTheAddingEntryPoints) {
  EXPECT_EQ(DS_GetMap(-1), nullptr);
  EXPECT_EQ(DS_GetMap(0), nullptr);
  const int32_t m = DS_CreateMap(0);
  EXPECT_TRUE(DS_MapAddReal(m, "x", 1.0));
  // Adding under an existing key returns false and leaves the old value, so "x" stays 1.0.
  EXPECT_FALSE(DS_MapAddReal(m, "x", 2.0));
  EXPECT_EQ(Entry(m, "x")->value.val, 1.0);
  EXPECT_TRUE(DS_MapAddString(m, "s", "v"));
  EXPECT_TRUE(DS_MapAddString(m, "n", nullptr));
  EXPECT_EQ(Text(Entry(m, "n")->value), "");
  EXPECT_FALSE(DS_MapAddString(m, "s", "w"));
  // This entry point takes the map itself instead of an index, so a null map has to be refused
  // with false.
  EXPECT_TRUE(DS_MapAddKeyValue(DS_GetMap(m), "k", 4.0, nullptr));
  EXPECT_FALSE(DS_MapAddKeyValue(DS_GetMap(m), "k", 5.0, nullptr));
  EXPECT_FALSE(DS_MapAddKeyValue(nullptr, "k", 5.0, nullptr));

  DS_DestroyMap(m);
  EXPECT_EQ(DS_GetMap(m), nullptr);
  // Through an index that names no map, destroyed or not yet used, the adds return false instead
  // of raising an error.
  EXPECT_FALSE(DS_MapAddReal(m, "y", 1.0));
  EXPECT_FALSE(DS_MapAddString(m, "y", "z"));
  EXPECT_FALSE(DS_MapAddReal(99, "y", 1.0));
}

TEST_F(DsNativeTest, WrappersRunTheHandlers) {
  const int32_t m = DS_CreateMap(1, "a", 1.0, static_cast<const char*>(nullptr));
  const int32_t list = DS_ListCreate();
  // Lists and maps are numbered separately: the map already has index 0, and the first list gets 0
  // too.
  EXPECT_EQ(list, 0);
  DS_MapAddList(m, "l", list);
  RValue lk = Str("l");
  RValue isList = Call(F_DsMapIsList, {Index(m), lk});
  EXPECT_EQ(isList.val, 1.0);
  DS_ListAddInt64(list, 42);
  ASSERT_EQ(DS_GetList(list)->Count(), 1);
  // The whole kind is compared, so the value must be stored as an int64 without mark bits.
  EXPECT_EQ(DS_GetList(list)->Slots()[0].kind, VALUE_INT64);
  DS_ListClear(list);
  EXPECT_EQ(DS_GetList(list)->Count(), 0);
  DS_MapClear(m);
  EXPECT_EQ(DS_GetMap(m)->Count(), 0);
  EXPECT_EQ(DS_GetList(list), nullptr);  // the marked list went with the clear
  // A bad index reports through the handler's own check.
  EXPECT_TRUE(Contains(RaisedBy([] { DS_MapClear(7); }), "invalid reference to (ds_map) - requested 7"));
}

TEST_F(DsNativeTest, ListAddMapMarksAndRefusesBadLists) {
  const int32_t list = DS_ListCreate();
  const int32_t map = DS_CreateMap(0);
  DS_ListAddMap(list, map);
  ASSERT_EQ(DS_GetList(list)->Count(), 1);
  // The mark is a bit on top of the value's kind, so it is tested with a mask.
  EXPECT_NE(DS_GetList(list)->Slots()[0].kind & DS_MARK_MAP, 0u);
  // Destroying the list destroys the map it marks.
  Call(F_DsListDestroy, {Index(list)});
  EXPECT_EQ(DS_GetMap(map), nullptr);

  struct Case {
    const char* what;
    int32_t index;
  };
  // Only one list was made, so 5 lies beyond it. Each index goes through both adding calls, giving
  // six errors.
  const Case cases[] = {{"destroyed", list}, {"negative", -1}, {"past the table", 5}};
  for (const Case& c : cases) {
    for (int form = 0; form < 2; ++form) {
      const std::string raised = RaisedBy([&] {
        if (form == 0) {
          DS_ListAddMap(c.index, 0);
        } else {
          DS_ListAddInt64(c.index, 1);
        }
      });
      EXPECT_TRUE(Contains(raised, "argument 1 invalid reference to (ds_list) - requested")) << c.what;
    }
  }
  // A map index naming no map is stored and marked as given.
  const int32_t other = DS_ListCreate();
  DS_ListAddMap(other, 77);
  ASSERT_EQ(DS_GetList(other)->Count(), 1);
  EXPECT_EQ(DS_GetList(other)->Slots()[0].val, 77.0);
  Call(F_DsListDestroy, {Index(other)});  // its mark names nothing: only released
}

TEST_F(DsNativeTest, InterfaceSlotsAndCallbackAddresses) {
  // Starts out all null, so that counting the non-null slots below shows how many were written.
  void* table[kVeskerInterfaceSlots] = {};
  DS_FillInterfaceSlots(table);
  EXPECT_EQ(table[47], reinterpret_cast<void*>(&DS_CreateMap));
  EXPECT_EQ(table[48], reinterpret_cast<void*>(&DS_MapAddReal));
  EXPECT_EQ(table[49], reinterpret_cast<void*>(&DS_MapAddString));
  EXPECT_EQ(table[56], reinterpret_cast<void*>(&DS_ListCreate));
  EXPECT_EQ(table[57], reinterpret_cast<void*>(&DS_MapAddList));
  EXPECT_EQ(table[58], reinterpret_cast<void*>(&DS_ListAddMap));
  EXPECT_EQ(table[59], reinterpret_cast<void*>(&DS_MapClear));
  EXPECT_EQ(table[60], reinterpret_cast<void*>(&DS_ListClear));
  EXPECT_EQ(table[66], reinterpret_cast<void*>(&DS_ListAddInt64));
  int filled = 0;
  for (void* slot : table) filled += slot != nullptr;
  // Slots 47 to 49, 56 to 60 and 66 make nine; a tenth would mean a slot outside this set was
  // overwritten.
  EXPECT_EQ(filled, 9);
  DS_FillInterfaceSlots(nullptr);

  void* callbacks[3] = {};
  DS_RegisterCallbackAddresses(callbacks);
  EXPECT_EQ(callbacks[0], reinterpret_cast<void*>(&DS_CreateMap));
  EXPECT_EQ(callbacks[1], reinterpret_cast<void*>(&DS_MapAddReal));
  EXPECT_EQ(callbacks[2], reinterpret_cast<void*>(&DS_MapAddString));
}

// An extension thread adds while the main thread adds to, reads and searches
// the same list and map through the built-ins: nothing is lost.
TEST_F(DsNativeTest, SecondThreadAddsWhileTheMainThreadUsesTheSameContainers) {
  const int32_t list = DS_ListCreate();
  const int32_t map = DS_CreateMap(0);
  constexpr int kEach = 4000;
  // The worker spins on this flag until the main loop is about to start, so that the two loops
  // overlap.
  std::atomic<bool> go{false};
  std::thread worker([&] {
    while (!go.load()) std::this_thread::yield();
    char key[32];
    for (int i = 0; i < kEach; ++i) {
      DS_ListAddInt64(list, i);
      std::snprintf(key, sizeof(key), "w%d", i);
      DS_MapAddReal(map, key, i);
    }
  });
  go.store(true);
  for (int i = 0; i < kEach; ++i) {
    // The main thread adds reals from -1 down to -4000 while the worker adds int64 values, so the
    // kind later tells whose value a slot holds.
    Call(F_DsListAdd, {Index(list), Real(-1 - i)});
    char key[32];
    std::snprintf(key, sizeof(key), "m%d", i);
    RValue k = Str(key);
    Call(F_DsMapAdd, {Index(map), k, Real(i)});
    Call(F_DsMapExists, {Index(map), k});
    Call(F_DsListSize, {Index(list)});
    Call(F_DsMapFindFirst, {Index(map)});
  }
  worker.join();

  // The slots are read directly from here on, outside the built-ins, so the lock is held to the
  // end of the test.
  DsLockGuard guard;
  const CDsList* l = DS_GetList(list);
  ASSERT_EQ(l->Count(), 2 * kEach);
  int64_t workerSum = 0;
  int workerCount = 0;
  for (int32_t i = 0; i < l->Count(); ++i) {
    if (l->Slots()[i].kind == VALUE_INT64) {
      workerSum += l->Slots()[i].v64;
      ++workerCount;
    }
  }
  EXPECT_EQ(workerCount, kEach);
  // The worker's values 0 to 3999 add up to 4000 * 3999 / 2 = 7998000. The sum catches one value
  // lost and another stored twice, which the count alone would miss.
  EXPECT_EQ(workerSum, static_cast<int64_t>(kEach) * (kEach - 1) / 2);
  EXPECT_EQ(DS_GetMap(map)->Count(), 2 * kEach);
  EXPECT_EQ(Entry(map, "w3999")->value.val, 3999.0);
}

}  // namespace
}  // namespace ds_map_test
