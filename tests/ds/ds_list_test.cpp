// ds_list: storage growth, positions inside and outside the list, search,
// marks and the nested destroy, set_pre/set_post, sort, shuffle, copy,
// collector proxies and the ds lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "ds/ds_families.h"
#include "ds/ds_gc_proxy.h"
#include "ds_list_fixture.h"
#include "support/struct_values.h"
#include "value/exception.h"

namespace ds_list_test {
namespace {

// Indices are reused: a and b take 0 and 1, and once a is destroyed the next list takes 0 again,
// not 2.
TEST_F(DsListTest, CreateGivesRefsAtTheLowestFreeIndex) {
  RValue a = NewList();
  RValue b = NewList();
  EXPECT_EQ(RValue_GetKind(&a), VALUE_REF);
  EXPECT_EQ(RValue_RefTag(&a), DS_TAG_LIST);
  EXPECT_EQ(RValue_RefIndex(&a), 0);
  EXPECT_EQ(RValue_RefIndex(&b), 1);
  Call(F_DsListDestroy, {a});
  EXPECT_EQ(DS_GetList(0), nullptr);
  RValue c = NewList();
  EXPECT_EQ(RValue_RefIndex(&c), 0);
  // A plain number names the list too.
  AddReals(Index(1), {4, 5});
  // b is the ref with index 1, so the two values added through the plain number 1 show up here.
  EXPECT_EQ(Call(F_DsListSize, {b}).val, 2.0);
}

// A full list of count n grows to n plus the larger of 16 and n / 8, rounded down. The eighth
// takes over once it exceeds 16: 128 gives 144, then 144 + 18 = 162, 162 + 20 = 182, and so on up
// to 229 + 28 = 257.
TEST_F(DsListTest, CapacityGrowsByAnEighthAndAtLeastSixteen) {
  RValue list = NewList();
  AddReals(list, {1, 2, 3});
  EXPECT_EQ(ListOf(list)->Count(), 3);
  EXPECT_EQ(ListOf(list)->Capacity(), 16);

  RValue other = NewList();
  std::vector<int32_t> capacities;
  // 257 adds fill the last storage exactly, so the list of capacities ends at 257; one more add
  // would grow it again.
  for (int i = 0; i < 257; ++i) {
    AddReals(other, {static_cast<double>(i)});
    const int32_t capacity = ListOf(other)->Capacity();
    if (capacities.empty() || capacities.back() != capacity) capacities.push_back(capacity);
  }
  const std::vector<int32_t> expected{16, 32, 48, 64, 80, 96, 112, 128, 144, 162, 182, 204, 229, 257};
  EXPECT_EQ(capacities, expected);
  EXPECT_EQ(Reals(other)[256], 256.0);
}

TEST_F(DsListTest, SetPastTheEndShowsWhatTheVacatedSlotsHold) {
  // Fresh storage is the number 0.
  RValue list = NewList();
  // Sets slot 5 of a list that has no storage yet. The count becomes 6, and slots 0 to 4 come into
  // view with whatever they held, since the set writes its own slot alone.
  Call(F_DsListSet, {list, Index(5), Str("x")});
  const CDsList* l = ListOf(list);
  ASSERT_EQ(l->Count(), 6);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(RValue_GetKind(&l->Slots()[i]), VALUE_REAL) << i;
    EXPECT_EQ(l->Slots()[i].val, 0.0) << i;
  }
  EXPECT_EQ(RValue_GetStringOrEmpty(&l->Slots()[5]), std::string("x"));
  // Growth counts from the 6 slots needed, not from the old capacity of 0; 6 / 8 is 0, so the
  // minimum of 16 is added.
  EXPECT_EQ(l->Capacity(), 22);  // count 6 reached the empty capacity: 6 + 16

  // Slots emptied by a clear are undefined.
  Call(F_DsListClear, {list});
  // The list object outlives the clear, so the pointer l taken above can still be used.
  EXPECT_EQ(l->Count(), 0);
  Call(F_DsListSet, {list, Index(5), Str("y")});
  ASSERT_EQ(l->Count(), 6);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(RValue_GetKind(&l->Slots()[i]), VALUE_UNDEFINED) << i;
}

TEST_F(DsListTest, InsertAndDeleteAtEveryKindOfPosition) {
  struct Case {
    const char* name;
    bool insert;  // else delete
    int32_t position;
    std::vector<double> expected;
  };
  // The count is a valid position for insert, where it appends, but not for delete. A position
  // past the count does not extend the list as ds_list_set does; it is ignored without an error.
  const Case cases[] = {
      {"insert at 0", true, 0, {9, 1, 2, 3}},
      {"insert in the middle", true, 2, {1, 2, 9, 3}},
      {"insert at count appends", true, 3, {1, 2, 3, 9}},
      {"insert past count does nothing", true, 4, {1, 2, 3}},
      {"insert at -1 does nothing", true, -1, {1, 2, 3}},
      {"delete first", false, 0, {2, 3}},
      {"delete last", false, 2, {1, 2}},
      {"delete at count does nothing", false, 3, {1, 2, 3}},
      {"delete at -1 does nothing", false, -1, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    RValue list = NewList();
    AddReals(list, {1, 2, 3});
    if (c.insert) {
      Call(F_DsListInsert, {list, Index(c.position), Real(9)});
    } else {
      Call(F_DsListDelete, {list, Index(c.position)});
    }
    EXPECT_EQ(Reals(list), c.expected) << c.name;
    Call(F_DsListDestroy, {list});
  }
}

// Deleting moves the later values down one slot and leaves the number 0 at the end, where a clear
// leaves undefined. If the vacated slot kept its old string, two slots would hold the same one and
// it could be released twice.
TEST_F(DsListTest, DeleteLeavesTheNumberZeroInTheVacatedSlot) {
  RValue list = NewList();
  Call(F_DsListAdd, {list, Str("a"), Str("b"), Str("c")});
  Call(F_DsListDelete, {list, Index(2)});
  Call(F_DsListDelete, {list, Index(0)});
  const CDsList* l = ListOf(list);
  // Position 2 is deleted first, then 0, which moves "b" from slot 1 to slot 0. Slots 1 and 2 lie
  // past the count but still inside the storage, so they can be read here.
  ASSERT_EQ(l->Count(), 1);
  EXPECT_EQ(RValue_GetStringOrEmpty(&l->Slots()[0]), std::string("b"));
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(RValue_GetKind(&l->Slots()[i]), VALUE_REAL);
    EXPECT_EQ(l->Slots()[i].val, 0.0);
  }
}

TEST_F(DsListTest, ReplaceInsideOverwritesAndOutsideRaises) {
  RValue list = NewList();
  AddReals(list, {1, 2});
  Call(F_DsListReplace, {list, Index(1), Str("two")});
  EXPECT_EQ(RValue_GetStringOrEmpty(&ListOf(list)->Slots()[1]), std::string("two"));
  // Position 2 equals the count. The storage has room there, but the bound is the count, so
  // replace raises instead of extending the list.
  for (int32_t position : {-1, 2, 100}) {
    const std::string raised = RaisedBy([&] { Call(F_DsListReplace, {list, Index(position), Real(7)}); });
    EXPECT_TRUE(Contains(raised, "ds_list_replace :: Trying to access an out-of-bounds index [| " +
                                     std::to_string(position) + "]"))
        << raised;
  }
  EXPECT_EQ(ListOf(list)->Count(), 2);
}

// The search returns the first position whose value compares equal, or -1. Numbers match within
// the precision of 1e-08 that SetUp sets: 0.1 + 0.2 differs from 0.3 by about 5.6e-17, so it is
// found at 3. A string holding a number matches that number, while arrays match by identity, not
// by content.
TEST_F(DsListTest, FindIndexComparesWithThePrecision) {
  RValue list = NewList();
  RValue arr = ArrayOf({1, 2});
  RValue same = ArrayOf({1, 2});
  Call(F_DsListAdd, {list, Str("abc"), Real(5), arr, Real(0.1 + 0.2)});
  struct Case {
    const char* name;
    RValue value;
    double expected;
  };
  const Case cases[] = {
      {"string 5 finds the number 5", Str("5"), 1},
      {"the same array", arr, 2},
      {"an equal array is another array", same, -1},
      {"0.3 within the precision", Real(0.3), 3},
      {"absent", Real(42), -1},
      {"the string itself", Str("abc"), 0},
  };
  for (const Case& c : cases) {
    RValue v = c.value;
    EXPECT_EQ(Call(F_DsListFindIndex, {list, v}).val, c.expected) << c.name;
  }
}

TEST_F(DsListTest, FindValueAndMarkQueriesOutsideTheList) {
  RValue list = NewList();
  AddReals(list, {7});
  // Just below the list, exactly at its count, and far past it.
  for (int32_t position : {-1, 1, 50}) {
    EXPECT_EQ(RValue_GetKind(&ListOf(list)->Slots()[0]), VALUE_REAL);
    RValue found = Call(F_DsListFindValue, {list, Index(position)});
    EXPECT_EQ(found.kind, VALUE_UNDEFINED) << position;
    // Outside the list the mark queries answer undefined, not false, so a script can tell a
    // missing entry from an unmarked one.
    EXPECT_EQ(Call(F_DsListIsMap, {list, Index(position)}).kind, VALUE_UNDEFINED) << position;
    EXPECT_EQ(Call(F_DsListIsList, {list, Index(position)}).kind, VALUE_UNDEFINED) << position;
    // A failed mark returns the number -1, where a successful one returns the marked value.
    RValue marked = Call(F_DsListMarkAsList, {list, Index(position)});
    EXPECT_EQ(marked.kind, VALUE_REAL);
    EXPECT_EQ(marked.val, -1.0);
    EXPECT_EQ(Call(F_DsListMarkAsMap, {list, Index(position)}).val, -1.0);
  }
  EXPECT_EQ(ListOf(list)->Slots()[0].kind, VALUE_REAL);  // nothing was marked
}

// A mark is a bit set in the slot's kind beside the value's own kind. Comparing kind directly, as
// done here, shows the bit; RValue_GetKind would hide it.
TEST_F(DsListTest, MarksAreKeptInTheSlotAndHiddenFromScripts) {
  RValue outer = NewList();
  RValue inner = NewList();
  RValue innerMap = NewList();  // stands for any number marked as a map
  // Slot 0 holds a ref and slot 1 a plain number, since either form can be marked.
  Call(F_DsListAdd, {outer, inner, Index(RValue_RefIndex(&innerMap))});
  RValue asList = Call(F_DsListMarkAsList, {outer, Index(0)});
  EXPECT_EQ(asList.kind, VALUE_REF);  // a copy without the mark
  EXPECT_EQ(ListOf(outer)->Slots()[0].kind, VALUE_REF | DS_MARK_LIST);
  EXPECT_TRUE(Call(F_DsListIsList, {outer, Index(0)}).val != 0);
  EXPECT_EQ(Call(F_DsListIsList, {outer, Index(0)}).kind, VALUE_BOOL);
  EXPECT_FALSE(Call(F_DsListIsMap, {outer, Index(0)}).val != 0);
  // The kind is exactly VALUE_REF, so the mark was taken off the copy handed to the script.
  EXPECT_EQ(Call(F_DsListFindValue, {outer, Index(0)}).kind, VALUE_REF);

  RValue asMap = Call(F_DsListMarkAsMap, {outer, Index(1)});
  EXPECT_EQ(asMap.kind, VALUE_REAL);
  EXPECT_TRUE(Call(F_DsListIsMap, {outer, Index(1)}).val != 0);
  EXPECT_FALSE(Call(F_DsListIsList, {outer, Index(1)}).val != 0);

  // set_post hands back the old value as stored, mark included.
  RValue old = Call(F_DsListSetPost, {outer, Index(1), Real(3)});
  EXPECT_EQ(old.kind, VALUE_REAL | DS_MARK_MAP);
  // The mark belonged to the old value. Had it stayed, destroying the outer list would treat the
  // new number 3 as a map to destroy.
  EXPECT_EQ(ListOf(outer)->Slots()[1].kind, VALUE_REAL);
}

// Destroying follows marks to any depth: outer marks inner and inner marks deeper, so one call
// removes three lists. A stored ref without a mark does not own what it names, which is why kept
// survives.
TEST_F(DsListTest, DestroyingTheOuterListDestroysItsMarkedLists) {
  RValue outer = NewList();
  RValue inner = NewList();
  RValue deeper = NewList();
  RValue kept = NewList();
  Call(F_DsListAdd, {inner, deeper});
  Call(F_DsListMarkAsList, {inner, Index(0)});
  // Positions: 0 is inner, 1 is kept, 2 is the number 999 and 3 is the number -3. All but position
  // 1 get a mark.
  Call(F_DsListAdd, {outer, inner, kept, Real(999), Index(-3)});
  Call(F_DsListMarkAsList, {outer, Index(0)});
  // Marked entries that name no list (past the table, negative) only go.
  Call(F_DsListMarkAsList, {outer, Index(2)});
  Call(F_DsListMarkAsList, {outer, Index(3)});
  Call(F_DsListDestroy, {outer});
  EXPECT_EQ(DS_GetList(RValue_RefIndex(&outer)), nullptr);
  EXPECT_EQ(DS_GetList(RValue_RefIndex(&inner)), nullptr);
  EXPECT_EQ(DS_GetList(RValue_RefIndex(&deeper)), nullptr);
  EXPECT_NE(DS_GetList(RValue_RefIndex(&kept)), nullptr);  // unmarked
  // Destroying an empty slot again does nothing.
  EXPECT_EQ(RaisedBy([&] { Call(F_DsListDestroy, {outer}); }), "");
}

// A clear destroys the marked lists just as a destroy does, but the list itself keeps its place in
// the table, so refs to it stay valid.
TEST_F(DsListTest, ClearDestroysMarkedListsButKeepsTheList) {
  RValue outer = NewList();
  RValue inner = NewList();
  Call(F_DsListAdd, {outer, inner});
  Call(F_DsListMarkAsList, {outer, Index(0)});
  Call(F_DsListClear, {outer});
  EXPECT_NE(ListOf(outer), nullptr);
  EXPECT_EQ(ListOf(outer)->Count(), 0);
  EXPECT_EQ(DS_GetList(RValue_RefIndex(&inner)), nullptr);
  // The slot lost its mark and its value.
  EXPECT_EQ(ListOf(outer)->Slots()[0].kind, VALUE_UNDEFINED);
}

// Marks can form a cycle, and following them must still end. With A <-> B, destroying A leads to
// B, whose mark names A again; that second visit has to find nothing left to destroy. The same
// holds for a list marked twice, where the second mark names one already gone.
TEST_F(DsListTest, CyclesOfMarksDestroyEachListOnce) {
  struct Case {
    const char* name;
    int lists;
    std::vector<std::pair<int, int>> marks;  // (holder, named)
    int destroyed;                           // the list destroyed by the script
  };
  const Case cases[] = {
      {"self mark", 1, {{0, 0}}, 0},
      {"A <-> B", 2, {{0, 1}, {1, 0}}, 0},
      {"A <-> B, destroying B", 2, {{0, 1}, {1, 0}}, 1},
      {"A -> B -> C -> A", 3, {{0, 1}, {1, 2}, {2, 0}}, 0},
      {"A marks B twice", 2, {{0, 1}, {0, 1}}, 0},
  };
  for (const Case& c : cases) {
    std::vector<RValue> refs;
    for (int i = 0; i < c.lists; ++i) refs.push_back(NewList());
    for (const auto& [holder, named] : c.marks) {
      Call(F_DsListAdd, {refs[holder], refs[named]});
      // The value was just appended, so its position is the last one. Searching for it would find
      // the first entry when the same list is added twice.
      const int32_t position = ListOf(refs[holder])->Count() - 1;
      Call(F_DsListMarkAsList, {refs[holder], Index(position)});
    }
    Call(F_DsListDestroy, {refs[c.destroyed]});
    for (int i = 0; i < c.lists; ++i) {
      EXPECT_EQ(DS_GetList(RValue_RefIndex(&refs[i])), nullptr) << c.name << " list " << i;
    }
    // The indices are free again: the next lists start at 0.
    RValue next = NewList();
    EXPECT_EQ(RValue_RefIndex(&next), 0) << c.name;
    Call(F_DsListDestroy, {next});
  }
}

// set_post returns the value that was in the slot and set_pre the one just stored.
TEST_F(DsListTest, SetPreAndSetPostResults) {
  RValue list = NewList();
  AddReals(list, {1, 2});
  RValue post = Call(F_DsListSetPost, {list, Index(0), Str("new")});
  EXPECT_EQ(post.kind, VALUE_REAL);
  EXPECT_EQ(post.val, 1.0);
  RValue pre = Call(F_DsListSetPre, {list, Index(1), Str("pre")});
  EXPECT_EQ(Text(pre), "pre");
  // Frees the result's hold on the string; the list goes on using its own "pre" in slot 1.
  Release(&pre);
  // The overwritten string has to pass to the result rather than be freed with the slot, so the
  // caller can still read it and must release it.
  RValue postString = Call(F_DsListSetPost, {list, Index(0), Real(5)});
  EXPECT_EQ(Text(postString), "new");  // the old string, still alive
  Release(&postString);
  // Past the end extends the list; the old value there was the number 0.
  RValue extended = Call(F_DsListSetPost, {list, Index(4), Real(8)});
  EXPECT_EQ(extended.kind, VALUE_REAL);
  EXPECT_EQ(extended.val, 0.0);
  // The count went from 2 to 5. Slots 2 and 3 came into view without being set.
  EXPECT_EQ(ListOf(list)->Count(), 5);

  for (BuiltinHandler handler : {F_DsListSetPre, F_DsListSetPost}) {
    const std::string raised = RaisedBy([&] { Call(handler, {list, Index(-2), Real(1)}); });
    EXPECT_TRUE(Contains(raised, "DS_LIST index is negative (-2)")) << raised;
  }
  EXPECT_EQ(ListOf(list)->Count(), 5);
}

TEST_F(DsListTest, SetWithANegativePositionPrintsAndChangesNothing) {
  // Takes index 0, so that the message below has to name the list's real index, 1, and not a
  // default of 0.
  NewList();
  RValue list = NewList();  // index 1
  AddReals(list, {1});
  std::string raised;
  value_test::TestNames().lines.clear();
  raised = RaisedBy([&] { Call(F_DsListSet, {list, Index(-4), Real(9)}); });
  EXPECT_TRUE(Contains(raised, "LIST 1 index is negative (-4)\n")) << raised;
  // ds_list_set names the list by its index, while set_pre and set_post report "DS_LIST index is
  // negative" without one.
  EXPECT_FALSE(Contains(raised, "DS_LIST"));
  EXPECT_EQ(Reals(list), std::vector<double>{1});
}

// A true flag sorts upwards and a false one downwards. The empty and one-value lists check the
// ends where there is nothing to compare, and repeated values must all be kept.
TEST_F(DsListTest, SortBothWays) {
  struct Case {
    const char* name;
    std::vector<double> input;
    bool ascending;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {"descending", {3, 1, 2}, false, {3, 2, 1}},
      {"ascending", {3, 1, 2}, true, {1, 2, 3}},
      {"one value", {4}, true, {4}},
      {"empty", {}, false, {}},
      {"many with repeats", {5, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4},
       true, {1, 1, 2, 2, 3, 3, 3, 4, 4, 5, 5, 5, 5, 6, 7, 8, 8, 9, 9, 9}},
  };
  for (const Case& c : cases) {
    RValue list = NewList();
    for (double d : c.input) AddReals(list, {d});
    RValue flag;
    RValue_SetBool(&flag, c.ascending);
    Call(F_DsListSort, {list, flag});
    EXPECT_EQ(Reals(list), c.expected) << c.name;
    Call(F_DsListDestroy, {list});
  }
}

TEST_F(DsListTest, SortOfStringsAndAFailingComparisonKeepsEveryValue) {
  RValue list = NewList();
  Call(F_DsListAdd, {list, Str("pear"), Str("apple"), Str("fig")});
  // The direction may be given as a number as well as a bool. The result is apple, fig, pear.
  Call(F_DsListSort, {list, Real(1)});
  const CDsList* l = ListOf(list);
  EXPECT_EQ(RValue_GetStringOrEmpty(&l->Slots()[0]), std::string("apple"));
  EXPECT_EQ(RValue_GetStringOrEmpty(&l->Slots()[2]), std::string("pear"));

  // An unset value makes the comparison raise; the list still holds each
  // value once (the sanitizer catches a duplicated string when destroyed).
  RValue unset = convert_test::Kind(VALUE_UNSET);
  // The list now holds three strings, the unset value and a number, so sorting cannot finish
  // without comparing the unset value.
  Call(F_DsListAdd, {list, unset, Real(1)});
  const std::string raised = RaisedBy([&] { Call(F_DsListSort, {list, Real(1)}); });
  EXPECT_TRUE(Contains(raised, "Cannot compare unset variables")) << raised;
  EXPECT_EQ(l->Count(), 5);
  int strings = 0;
  for (int i = 0; i < l->Count(); ++i) strings += RValue_GetKind(&l->Slots()[i]) == VALUE_STRING;
  // Counts the strings by kind. A sort that moved values aside and then raised could leave one
  // slot overwritten or holding a second copy of another's string.
  EXPECT_EQ(strings, 3);
}

// The result depends on nothing but the seed and the starting order, so the same seed gives the
// same list twice.
TEST_F(DsListTest, ShuffleFollowsTheSeed) {
  auto shuffled = [&](uint32_t seed) {
    RValue list = NewList();
    for (int i = 0; i < 10; ++i) AddReals(list, {static_cast<double>(i)});
    // The seed is set after the adds and right before the shuffle, so that the shuffle begins at
    // the first output of the seed.
    Random_SetSeed(seed);
    Call(F_DsListShuffle, {list});
    std::vector<double> out = Reals(list);
    Call(F_DsListDestroy, {list});
    return out;
  };
  const std::vector<double> first = shuffled(1234);
  EXPECT_EQ(shuffled(1234), first);
  EXPECT_NE(shuffled(99), first);
  std::vector<double> sorted = first;
  std::sort(sorted.begin(), sorted.end());
  // Sorted, the values are 0 to 9 again: the shuffle lost and repeated none.
  EXPECT_EQ(sorted, (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

  // The same swaps by hand: 8 x count pairs of draws.
  Random_SetSeed(1234);
  std::vector<double> expected{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // 80 is 8 times the count of 10. Each round uses two draws in a row. Their order within a round
  // does not matter, as a swap is symmetric, but a round with i equal to j still uses up both.
  for (int k = 0; k < 80; ++k) {
    const uint32_t i = Random_NextUInt32() % 10;
    const uint32_t j = Random_NextUInt32() % 10;
    std::swap(expected[i], expected[j]);
  }
  EXPECT_EQ(first, expected);
}

// 8 swaps per value at two draws each make 16 draws per value. A single value also draws its 16
// although nothing can move; skipping them would change every random number a script takes
// afterwards.
TEST_F(DsListTest, ShuffleDrawsSixteenOutputsPerValue) {
  struct Case {
    int values;
    int draws;
  };
  for (const Case c : {Case{0, 0}, Case{1, 16}, Case{3, 48}}) {
    RValue list = NewList();
    for (int i = 0; i < c.values; ++i) AddReals(list, {7});
    Random_SetSeed(5);
    Call(F_DsListShuffle, {list});
    // The generator's position cannot be read, so it is compared by its next output: the one after
    // the shuffle must equal the one after the same seed and draws taken by hand.
    const uint32_t after = Random_NextUInt32();
    Random_SetSeed(5);
    for (int i = 0; i < c.draws; ++i) Random_NextUInt32();
    EXPECT_EQ(after, Random_NextUInt32()) << c.values;
    if (c.values == 1) {
      EXPECT_EQ(Reals(list), std::vector<double>{7});
    }
    Call(F_DsListDestroy, {list});
  }
}

// A copy takes over the source's capacity, not just its values. The destination, with 48 slots
// after 40 adds, shrinks to the source's 16.
TEST_F(DsListTest, CopyTakesCountCapacityAndMarks) {
  RValue source = NewList();
  RValue destination = NewList();
  RValue inner = NewList();
  Call(F_DsListAdd, {source, Str("s"), inner});
  Call(F_DsListMarkAsList, {source, Index(1)});
  // A larger destination full of strings: the slots it loses are released.
  for (int i = 0; i < 40; ++i) Call(F_DsListAdd, {destination, Str("old")});
  // The destination is the first argument and the source the second.
  Call(F_DsListCopy, {destination, source});
  const CDsList* d = ListOf(destination);
  EXPECT_EQ(d->Count(), 2);
  EXPECT_EQ(d->Capacity(), ListOf(source)->Capacity());
  EXPECT_EQ(RValue_GetStringOrEmpty(&d->Slots()[0]), std::string("s"));
  // The mark is copied too, so both lists now name inner as theirs. Destroying either one destroys
  // inner, and the other's mark then names an empty slot.
  EXPECT_EQ(d->Slots()[1].kind, VALUE_REF | DS_MARK_LIST);

  // Onto itself: unchanged.
  Call(F_DsListCopy, {source, source});
  EXPECT_EQ(ListOf(source)->Count(), 2);
  // Copying a list onto itself must not release the destination's values first, since they are
  // also the source's.
  EXPECT_EQ(RValue_GetStringOrEmpty(&ListOf(source)->Slots()[0]), std::string("s"));

  // A source with room to spare: the destination grows to its capacity.
  RValue small = NewList();
  Call(F_DsListCopy, {small, destination});
  // Only two values are copied, yet the capacity becomes 16 like the source's.
  EXPECT_EQ(ListOf(small)->Capacity(), d->Capacity());
}

TEST_F(DsListTest, BadListArgumentsRaiseAndDoNothing) {
  RValue list = NewList();
  Call(F_DsListDestroy, {list});
  std::string raised = RaisedBy([&] { Call(F_DsListSize, {list}); });
  // The max is the number of slots in the table, emptied ones included: it is 1 although the only
  // list is gone.
  EXPECT_TRUE(Contains(raised, "argument 1 invalid reference to (ds_list) - requested 0 max is 1")) << raised;

  RValue mapRef;
  RValue_SetRef(&mapRef, DS_TAG_MAP, 0);
  raised = RaisedBy([&] { Call(F_DsListAdd, {mapRef, Real(1)}); });
  // The kind of the ref is checked before its index. No map exists here either, yet the message is
  // about the type.
  EXPECT_TRUE(Contains(raised, "argument 1 incorrect type (ds_map) expecting a ds_list")) << raised;

  RValue good = NewList();
  raised = RaisedBy([&] { Call(F_DsListCopy, {good, Index(7)}); });
  // good reused index 0, so the table still has one slot. The error names argument 2, the one at
  // fault.
  EXPECT_TRUE(Contains(raised, "argument 2 invalid reference to (ds_list) - requested 7 max is 1")) << raised;

  // Too few arguments for a fixed-count handler: an error, not a read past them.
  raised = RaisedBy([&] { Call(F_DsListInsert, {good, Real(0)}); });
  EXPECT_TRUE(Contains(raised, "ds_list_insert :: expects 3 arguments, got 2")) << raised;
  EXPECT_EQ(ListOf(good)->Count(), 0);
}

// The proxy makes the container known to the garbage collector. Numbers and strings do not need
// it, so a list holding just those goes without; storing an array creates one, and a clear drops
// it.
TEST_F(DsListTest, ProxyExistsOnlyOnceACollectedValueIsStored) {
  RValue list = NewList();
  Call(F_DsListAdd, {list, Real(1), Str("text")});
  EXPECT_EQ(ListOf(list)->Proxy(), nullptr);
  RValue arr = ArrayOf({1});
  Call(F_DsListAdd, {list, arr});
  CDsGCProxy* proxy = ListOf(list)->Proxy();
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->m_kind, DS_KIND_LIST);
  // The proxy points back at its list, so it must be detached before the list goes away or stops
  // using it.
  EXPECT_EQ(proxy->m_container, ListOf(list));
  Call(F_DsListClear, {list});
  EXPECT_EQ(ListOf(list)->Proxy(), nullptr);
  EXPECT_EQ(proxy->m_kind, -1);  // detached, left to the collector

  // A copy from a list that has a proxy gives the destination one.
  RValue other = NewList();
  Call(F_DsListAdd, {list, arr});
  Call(F_DsListCopy, {other, list});
  EXPECT_NE(ListOf(other)->Proxy(), nullptr);
}

// Passes pointers into the list's own storage as the value to store. Each operation must take the
// value before it moves, frees or overwrites the slot behind the pointer.
TEST_F(DsListTest, ValuesFromTheListItselfSurviveGrowthAndOverwrite) {
  RValue list = NewList();
  Call(F_DsListAdd, {list, Str("self")});
  CDsList* l = ListOf(list);
  // Adds of the list's own slot across several reallocations.
  for (int i = 0; i < 40; ++i) l->Add(&l->Slots()[0]);
  // The adds at counts 16 and 32 move the storage to 32 and then 48 slots, while the argument
  // still points into the old block.
  EXPECT_EQ(l->Count(), 41);
  EXPECT_EQ(RValue_GetStringOrEmpty(&l->Slots()[40]), std::string("self"));
  // A slot set from itself keeps its string alive.
  l->Set(0, &l->Slots()[0]);
  EXPECT_EQ(RValue_GetStringOrEmpty(&l->Slots()[0]), std::string("self"));
  // As with Set, releasing the old value first would free the string that is about to be stored.
  l->Replace(1, &l->Slots()[1]);
  EXPECT_EQ(RValue_GetStringOrEmpty(&l->Slots()[1]), std::string("self"));
  // Inserting at 0 shifts slot 5 to slot 6 while the argument still points at slot 5, so the value
  // must be read before the shift.
  l->Insert(0, &l->Slots()[5]);
  EXPECT_EQ(RValue_GetStringOrEmpty(&l->Slots()[0]), std::string("self"));
}

// The worker calls the list directly and takes the ds lock itself, while this thread relies on the
// lock inside the add handler. The worker stores int64 values and this thread reals, so each one's
// adds can be told apart afterwards.
TEST_F(DsListTest, AnotherThreadAddsUnderTheDsLock) {
  RValue list = NewList();
  const int32_t index = RValue_RefIndex(&list);
  constexpr int kEach = 20000;
  std::thread worker([index] {
    for (int i = 0; i < kEach; ++i) {
      DsLockGuard lock;
      RValue v;
      RValue_SetInt64(&v, i);
      DS_GetList(index)->Add(&v);
    }
  });
  for (int i = 0; i < kEach; ++i) AddReals(list, {static_cast<double>(i)});
  // After the join no other thread uses the list, so the checks below read it without the lock.
  worker.join();
  const CDsList* l = ListOf(list);
  ASSERT_EQ(l->Count(), 2 * kEach);
  int64_t reals = 0;
  int64_t ints = 0;
  for (int i = 0; i < l->Count(); ++i) {
    const RValue* v = &l->Slots()[i];
    if (RValue_GetKind(v) == VALUE_REAL) reals += static_cast<int64_t>(v->val);
    if (RValue_GetKind(v) == VALUE_INT64) ints += v->v64;
  }
  // The sum of 0 to 19999 is 20000 * 19999 / 2 = 199990000. Together with the count, a lost or
  // doubled add from either thread would show.
  const int64_t sum = static_cast<int64_t>(kEach) * (kEach - 1) / 2;
  EXPECT_EQ(reals, sum);
  EXPECT_EQ(ints, sum);
}

// What the valueOf of a position struct does: destroy the list at this index
// (when >= 0), or throw to a handler outside the built-in.
int32_t g_listToDestroy = -1;
// Must be set back to false after each use, as every later conversion through ListActingValueOf
// reads it.
bool g_valueOfThrows = false;

// Runs while a handler converts its argument. It returns 1, a valid position in the three-value
// lists below, so a handler that carried on regardless would change the list and be noticed. The
// null check lets a second conversion in the same call pass without destroying again.
void ListActingValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_listToDestroy >= 0 && DS_GetList(g_listToDestroy) != nullptr) DS_ListDestroyAt(g_listToDestroy);
  if (g_valueOfThrows) vm::g_exception_state.handler_found = true;
  RValue_SetReal(result, 1);
}

TEST_F(DsListTest, PositionsWhoseValueOfDestroysOrThrowsAreReadBeforeTheList) {
  // The struct stands for the position (or the legacy flag of a read): the
  // list is looked up after it.
  struct Case {
    const char* name;
    BuiltinHandler handler;
    // Builds the arguments anew for each call, since a call consumes its strings; the read case
    // needs a fresh record text each time.
    std::vector<RValue> (*args)(const RValue& list, RValue number);
  };
  const Case cases[] = {
      {"set", F_DsListSet, [](const RValue& l, RValue n) { return std::vector<RValue>{l, n, Real(9)}; }},
      {"set_pre", F_DsListSetPre, [](const RValue& l, RValue n) { return std::vector<RValue>{l, n, Real(9)}; }},
      {"set_post", F_DsListSetPost, [](const RValue& l, RValue n) { return std::vector<RValue>{l, n, Real(9)}; }},
      {"insert", F_DsListInsert, [](const RValue& l, RValue n) { return std::vector<RValue>{l, n, Real(9)}; }},
      {"replace", F_DsListReplace, [](const RValue& l, RValue n) { return std::vector<RValue>{l, n, Real(9)}; }},
      {"delete", F_DsListDelete, [](const RValue& l, RValue n) { return std::vector<RValue>{l, n}; }},
      {"find_value", F_DsListFindValue, [](const RValue& l, RValue n) { return std::vector<RValue>{l, n}; }},
      {"is_map", F_DsListIsMap, [](const RValue& l, RValue n) { return std::vector<RValue>{l, n}; }},
      {"mark_as_list", F_DsListMarkAsList, [](const RValue& l, RValue n) { return std::vector<RValue>{l, n}; }},
      {"read", F_DsListRead,
       [](const RValue& l, RValue n) {
         // The record of a list holding 7.
         RValue other = NewList();
         AddReals(other, {7});
         RValue text = Call(F_DsListWrite, {other});
         Call(F_DsListDestroy, {other});
         // Here the struct is the legacy flag, the third argument of the read, and not a position.
         return std::vector<RValue>{l, text, n};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Destroyed: the reference error, and nothing written to the freed list.
    RValue list = NewList();
    AddReals(list, {1, 2, 3});
    // Set after the adds, just before the call under test, whose conversion of the struct destroys
    // this list.
    g_listToDestroy = RValue_RefIndex(&list);
    RValue result = Real(0);
    const std::string raised =
        RaisedBy([&] { result = Call(c.handler, c.args(list, StructWithValueOf(ListActingValueOf))); });
    // Cleared at once: kept, created next, takes the index that was just freed and would otherwise
    // be destroyed by its own call.
    g_listToDestroy = -1;
    EXPECT_EQ(ListOf(list), nullptr);
    // The handler looked the list up after the conversion and found its slot empty. A pointer
    // taken before it would now lead to freed memory.
    EXPECT_TRUE(Contains(raised, "invalid reference")) << raised;
    Release(&result);
    // Thrown: the list stays as it was.
    RValue kept = NewList();
    AddReals(kept, {3, 1, 2});
    g_valueOfThrows = true;
    // Not wrapped in RaisedBy: with a handler found outside, the built-in returns normally and
    // leaves the flag for its caller.
    result = Call(c.handler, c.args(kept, StructWithValueOf(ListActingValueOf)));
    g_valueOfThrows = false;
    EXPECT_TRUE(Exception_HandlerFound());
    // Without this the next case would start with the exception still pending.
    Exception_ResetState();
    // The values are out of order and differ from one another, so a delete, insert or overwrite at
    // position 1 would show.
    EXPECT_EQ(Reals(kept), (std::vector<double>{3, 1, 2}));
    Release(&result);
  }
}

}  // namespace
}  // namespace ds_list_test
