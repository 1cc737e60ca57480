// The short paths of the ds_list and ds_map handlers: the ds lock re-entered
// by the thread that holds it (and by its try, which another thread is
// refused while it is held), released by the outermost unlock and by an
// error that leaves a handler; a container's own ref found without the full
// argument rule, while every other argument still meets the rule's messages;
// plain values stored without a proxy and the others with one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "ds/ds_gc_proxy.h"
#include "ds/ds_list_fixture.h"
#include "ds/ds_map.h"
#include "ds/ds_map_functions.h"
#include "value/builtin_table.h"

namespace ds_list_test {
namespace {

using namespace std::chrono_literals;

// True when another thread takes and leaves the ds lock within the time.
bool AnotherThreadTakesTheLock(std::chrono::milliseconds within) {
  std::atomic<bool> taken{false};
  std::thread other([&] {
    DsLockGuard lock;
    taken = true;
  });
  const auto until = std::chrono::steady_clock::now() + within;
  while (!taken && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  const bool got = taken;
  if (!got) {
    // Still waiting: it takes the lock once the test lets it go.
    DS_Unlock();
    other.join();
    DS_Lock();
  } else {
    other.join();
  }
  return got;
}

TEST_F(DsListTest, TheDsLockIsReenteredAndFreedByTheOutermostUnlockOnly) {
  EXPECT_FALSE(DS_LockHeldByThisThread());
  DS_Lock();
  DS_Lock();
  {
    DsLockGuard third;
    EXPECT_TRUE(DS_LockHeldByThisThread());
  }
  DS_Unlock();
  EXPECT_TRUE(DS_LockHeldByThisThread());
  EXPECT_FALSE(AnotherThreadTakesTheLock(50ms)) << "still held once";
  DS_Unlock();
  EXPECT_FALSE(DS_LockHeldByThisThread());
  EXPECT_TRUE(AnotherThreadTakesTheLock(5000ms));
  // An unlock without a lock changes nothing.
  DS_Unlock();
  EXPECT_FALSE(DS_LockHeldByThisThread());
  EXPECT_TRUE(AnotherThreadTakesTheLock(5000ms));
}

// The try: re-entered by the holder, refused to another thread while the
// lock is held, taken once it is free; each take let go by one unlock.
TEST_F(DsListTest, TheDsLockTryIsRefusedOnlyWhileAnotherThreadHoldsIt) {
  const auto tryElsewhere = [] {
    bool got = false;
    std::thread other([&] {
      got = DS_TryLock();
      if (got) DS_Unlock();
    });
    other.join();
    return got;
  };
  EXPECT_TRUE(tryElsewhere()) << "free";
  DS_Lock();
  EXPECT_FALSE(tryElsewhere()) << "held here";
  ASSERT_TRUE(DS_TryLock()) << "re-entered by the holder";
  DS_Unlock();
  EXPECT_TRUE(DS_LockHeldByThisThread()) << "the try's unlock leaves the outer take";
  EXPECT_FALSE(tryElsewhere());
  DS_Unlock();
  EXPECT_FALSE(DS_LockHeldByThisThread());
  ASSERT_TRUE(DS_TryLock());
  EXPECT_FALSE(tryElsewhere()) << "held by this thread's try";
  DS_Unlock();
  EXPECT_FALSE(DS_LockHeldByThisThread());
  EXPECT_TRUE(AnotherThreadTakesTheLock(5000ms));
}

TEST_F(DsListTest, AnErrorLeavingAHandlerReleasesTheDsLock) {
  RValue list = NewList();
  RValue mapRef;
  RValue_SetRef(&mapRef, DS_TAG_MAP, 0);
  const std::string raised = RaisedBy([&] { Call(F_DsListAdd, {mapRef, Real(1)}); });
  EXPECT_TRUE(Contains(raised, "argument 1 incorrect type (ds_map) expecting a ds_list")) << raised;
  EXPECT_FALSE(DS_LockHeldByThisThread());
  EXPECT_TRUE(AnotherThreadTakesTheLock(5000ms));
  AddReals(list, {4});
  EXPECT_EQ(Reals(list), (std::vector<double>{4}));
}

TEST_F(DsListTest, ListArgumentsOfEveryFormAddOrRaiseAsTheRuleSays) {
  RValue first = NewList();
  RValue second = NewList();
  RValue gone = NewList();
  Call(F_DsListDestroy, {gone});
  const BuiltinFunction record{"ds_list_add", F_DsListAdd, -1};
  struct Case {
    const char* what;
    RValue list;
    const RValue* added_to;  // null: nothing is added anywhere
    const char* error;
  };
  RValue int64Index;
  RValue_SetInt64(&int64Index, 1);
  RValue gridRef;
  RValue_SetRef(&gridRef, DS_TAG_GRID, 0);
  RValue farRef;
  RValue_SetRef(&farRef, DS_TAG_LIST, 9);
  const Case cases[] = {
      {"its own ref", first, &first, ""},
      {"a number", Real(1.7), &second, ""},
      {"an int64", int64Index, &second, ""},
      {"the ref of a destroyed list", gone, nullptr, "argument 1 invalid reference to (ds_list) - requested 2 max is 3"},
      {"a ref past the table", farRef, nullptr, "argument 1 invalid reference to (ds_list) - requested 9 max is 3"},
      {"a ref of another kind", gridRef, nullptr, "argument 1 incorrect type (ds_grid) expecting a ds_list"},
      {"a number past the table", Real(5), nullptr, "argument 1 invalid reference to (ds_list) - requested 5 max is 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t before = ListOf(first)->Count() + ListOf(second)->Count();
    const std::string raised = RaisedBy([&] {
      BuiltinRunningScope running(&record);
      Call(F_DsListAdd, {c.list, Real(8), Str("eight")});
    });
    if (c.error[0] == '\0') {
      EXPECT_EQ(raised, "");
      const CDsList* l = ListOf(*c.added_to);
      ASSERT_GE(l->Count(), 2);
      EXPECT_EQ(l->Slots()[l->Count() - 2].val, 8.0);
      EXPECT_EQ(RValue_GetStringOrEmpty(&l->Slots()[l->Count() - 1]), std::string("eight"));
      EXPECT_EQ(ListOf(first)->Count() + ListOf(second)->Count(), before + 2);
    } else {
      EXPECT_TRUE(Contains(raised, std::string("ds_list_add ") + c.error)) << raised;
      EXPECT_EQ(ListOf(first)->Count() + ListOf(second)->Count(), before);
    }
    EXPECT_FALSE(DS_LockHeldByThisThread());
  }
  // Too few arguments: the count message, nothing read past them.
  const std::string raised = RaisedBy([&] { Call(F_DsListAdd, {}); });
  EXPECT_TRUE(Contains(raised, "ds_list_add")) << raised;
  // Only a stored array (not the numbers, bools, pointers, refs or strings)
  // gives the list its proxy.
  RValue plain = NewList();
  RValue b;
  RValue_SetBool(&b, true);
  RValue p;
  RValue_SetPtr(&p, &b);
  Call(F_DsListAdd, {plain, Real(1), b, p, first, Undefined(), Str("s")});
  EXPECT_EQ(ListOf(plain)->Count(), 6);
  EXPECT_EQ(ListOf(plain)->Proxy(), nullptr);
  EXPECT_EQ(RValue_GetKind(&ListOf(plain)->Slots()[2]), static_cast<uint32_t>(VALUE_PTR));
  EXPECT_EQ(ListOf(plain)->Slots()[3].v64, first.v64);
  Call(F_DsListAdd, {plain, ArrayOf({1, 2})});
  EXPECT_NE(ListOf(plain)->Proxy(), nullptr);
}

TEST_F(DsListTest, MapArgumentsOfEveryFormSetFindOrRaiseAsTheRuleSays) {
  RValue map = Call(F_DsMapCreate, {});
  RValue other = Call(F_DsMapCreate, {});
  Call(F_DsMapSet, {map, Str("k"), Real(3)});
  Call(F_DsMapSet, {Real(1), Str("k"), Real(4)});  // a number names the map too
  RValue found = Call(F_DsMapFindValue, {map, Str("k")});
  EXPECT_EQ(found.val, 3.0);
  found = Call(F_DsMapFindValue, {other, Str("k")});
  EXPECT_EQ(found.val, 4.0);
  found = Call(F_DsMapFindValue, {Real(0), Str("missing")});
  EXPECT_EQ(RValue_GetKind(&found), static_cast<uint32_t>(VALUE_UNDEFINED));

  RValue listRef;
  RValue_SetRef(&listRef, DS_TAG_LIST, 0);
  RValue farRef;
  RValue_SetRef(&farRef, DS_TAG_MAP, 6);
  const BuiltinFunction record{"ds_map_find_value", F_DsMapFindValue, 2};
  struct Case {
    RValue arg;
    const char* error;
  };
  const Case cases[] = {
      {listRef, "ds_map_find_value argument 1 incorrect type (ds_list) expecting a ds_map"},
      {farRef, "ds_map_find_value argument 1 invalid reference to (ds_map) - requested 6 max is 2"},
      {Real(-1), "ds_map_find_value argument 1 invalid reference to (ds_map) - requested -1 max is 2"},
  };
  for (const Case& c : cases) {
    const std::string raised = RaisedBy([&] {
      BuiltinRunningScope running(&record);
      Call(F_DsMapFindValue, {c.arg, Str("k")});
    });
    EXPECT_TRUE(Contains(raised, c.error)) << raised;
    EXPECT_FALSE(DS_LockHeldByThisThread());
  }
  // Fewer arguments than the map's own: the map argument is undefined.
  const std::string raised = RaisedBy([&] {
    BuiltinRunningScope running(&record);
    RValue result;
    RValue_SetUndefined(&result);
    F_DsMapFindValue(&result, nullptr, nullptr, 0, nullptr);
  });
  EXPECT_TRUE(Contains(raised, "ds_map_find_value")) << raised;
}

}  // namespace
}  // namespace ds_list_test
