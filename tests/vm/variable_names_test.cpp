// Variable names and ids: the numbering the loader and the run time hand out,
// and the names given back for ids.
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

#include "core/hash_map.h"
#include "vm/builtin_variables.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace {

// Checks how variable names turn into ids and back. Built-in names keep the number of their row,
// while new names are numbered from 100000 in the order they are first asked for. The tests add
// names through the find-or-add calls and then look them up by text, id, kind or position in the
// map. The tables are shared by the whole process, so each test begins with a reset and ends by
// freeing them; the literal ids expected here hold only after that fresh start.
class VariableNamesTest : public ::testing::Test {
 protected:
  void SetUp() override { Variable_ResetForTests(); }
  void TearDown() override {
    Variable_FreeTables();
    Variable_BuiltIn_Reset();
    Variable_ResetState();
  }
};

// Two distinct names whose 31-bit text hashes are equal.
std::pair<std::string, std::string> HashTwins() {
  // Maps each hash to the first name that produced it. Since every generated name is different, a
  // refused emplace means that two names share a hash, and the stored one is returned with the new
  // one. The loop has no limit; with an evenly spread 31-bit hash a pair turns up after roughly
  // 58,000 names on average.
  std::unordered_map<uint32_t, std::string> seen;
  for (int i = 0;; ++i) {
    std::string name = "member_" + std::to_string(i);
    auto [it, fresh] = seen.emplace(CHashMapTextInt::HashKey(name.c_str()), name);
    if (!fresh) return {it->second, name};
  }
}

TEST_F(VariableNamesTest, FirstNewNameOfTheChunkIs100000AndStaysStable) {
  EXPECT_EQ(Variable_FindOrAddName("my_score"), 100000);
  EXPECT_EQ(Variable_FindOrAddName("my_lives"), 100001);
  EXPECT_EQ(Variable_FindOrAddName("my_score"), 100000);
  EXPECT_EQ(Variable_SlotIdFromName("my_lives"), 100001);
  // A slot lookup adds a name it doesn't know, just as find-or-add does. The repeated names above
  // add nothing, so three distinct names give a count of 3.
  EXPECT_EQ(Variable_SlotIdFromName("fresh_member"), 100002);
  EXPECT_EQ(Variable_NamedCount(), 3);
  EXPECT_STREQ(Variable_GetName(100002), "fresh_member");
}

TEST_F(VariableNamesTest, BuiltInNamesResolveToTheirRows) {
  const int32_t instance_count = Variable_BuiltIn_InstanceCount();
  // The first 91 rows, ids 0 to 90, belong to instances, and the argument rows follow. The
  // numbered arguments begin two rows after that count, so argument15 is 91 + 2 + 15 = 108.
  struct Case {
    const char* name;
    int32_t id;
  } cases[] = {
      {"x", 0},
      {"y", 1},
      {"drawn_by_sequence", 90},
      {"argument_relative", instance_count},
      {"argument", instance_count + 1},
      {"argument0", instance_count + 2},
      {"argument15", instance_count + 17},
      {"argument_count", instance_count + 18},
  };
  EXPECT_EQ(instance_count, 91);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Variable_FindOrAddName(c.name), c.id);
    EXPECT_EQ(Variable_SlotIdFromName(c.name), c.id);
    EXPECT_EQ(Variable_FindIdForKind(c.name, 6), c.id);
    EXPECT_STREQ(Variable_GetName(c.id), c.name);
  }
  EXPECT_EQ(Variable_BuiltIn_ArgumentId(), instance_count + 1);
  EXPECT_EQ(Variable_BuiltIn_ArgumentNId(5), Variable_BuiltIn_Find("argument5"));
  EXPECT_EQ(Variable_NamedCount(), 0) << "no built-in name may take a named id";
}

// Global names have a list of their own, numbered from 0, and find-or-add searches it before it
// hands out a new id. That is why level gives 1, and why other still gets the first named id,
// 100000.
TEST_F(VariableNamesTest, GlobalNameListIsMatchedFirst) {
  Variable_InitTables(4, 16);
  EXPECT_EQ(Variable_AddGlobalName("high_score"), 0);
  EXPECT_EQ(Variable_AddGlobalName("level"), 1);
  EXPECT_EQ(Variable_FindOrAddName("level"), 1);
  EXPECT_EQ(Variable_FindOrAddName("high_score"), 0);
  EXPECT_EQ(Variable_FindOrAddName("other"), 100000);
  EXPECT_STREQ(Variable_GetGlobalName(1), "level");
  EXPECT_EQ(Variable_GetGlobalName(2), nullptr);
}

// The placeholder depends on the range of the id. Anything below 100000 that names no row gets the
// built-in text, including -1 and the first id past the rows; from 100000 up it is the other text.
TEST_F(VariableNamesTest, NamesOfIdsThatNameNothing) {
  Variable_FindOrAddName("only");
  EXPECT_STREQ(Variable_GetName(-1), VARIABLE_UNKNOWN_BUILTIN_NAME);
  EXPECT_STREQ(Variable_GetName(Variable_BuiltIn_Count()), VARIABLE_UNKNOWN_BUILTIN_NAME);
  EXPECT_STREQ(Variable_GetName(99999), VARIABLE_UNKNOWN_BUILTIN_NAME);
  EXPECT_STREQ(Variable_GetName(100000), "only");
  EXPECT_STREQ(Variable_GetName(100001), VARIABLE_UNKNOWN_NAME);
  EXPECT_STREQ(Variable_GetName(INT32_MAX), VARIABLE_UNKNOWN_NAME);
}

// Nothing was added to the list, so id 100500 can be named only by searching the map for it.
TEST_F(VariableNamesTest, MappedIdOutsideTheListIsNamedFromTheMap) {
  Variable_MapName("late_member", 100500);
  EXPECT_EQ(Variable_FindIdByName("late_member"), 100500);
  EXPECT_STREQ(Variable_GetName(100500), "late_member");
}

// The map has to compare the text as well as the hash. If it went by the hash alone, the second
// name would be given the first one's id.
TEST_F(VariableNamesTest, NamesWithOneHashGetTwoIds) {
  const auto [first, second] = HashTwins();
  const int32_t a = Variable_SlotIdFromName(first.c_str());
  const int32_t b = Variable_SlotIdFromName(second.c_str());
  EXPECT_NE(a, b);
  EXPECT_STREQ(Variable_GetName(a), first.c_str());
  EXPECT_STREQ(Variable_GetName(b), second.c_str());
  EXPECT_EQ(Variable_FindIdByName(first.c_str()), a);
  EXPECT_EQ(Variable_FindIdByName(second.c_str()), b);
}

TEST_F(VariableNamesTest, DebuggerKindsUseTheMapOnlyForVariableKinds) {
  const int32_t id = Variable_SlotIdFromName("watched");
  // These four kinds consult the name map. The others answer -1 for a name that is no built-in,
  // although built-in names resolve under kind 6, as tested above.
  for (int32_t kind : {0, 1, 2, 4}) EXPECT_EQ(Variable_FindIdForKind("watched", kind), id) << kind;
  for (int32_t kind : {3, 5, 6, 7, -1}) EXPECT_EQ(Variable_FindIdForKind("watched", kind), -1) << kind;
  EXPECT_EQ(Variable_FindIdForKind("never_seen", 0), -1);
  EXPECT_EQ(Variable_FindIdForKind(nullptr, 0), -1);
}

TEST_F(VariableNamesTest, LookupsDoNotAdd) {
  EXPECT_EQ(Variable_FindByName("absent"), nullptr);
  EXPECT_EQ(Variable_FindIdByName("absent"), -1);
  EXPECT_EQ(Variable_FindId("absent"), -1);
  EXPECT_EQ(Variable_FindId("x"), 0);
  // None of the lookups above may leave a trace, neither in the count of named ids nor in the map,
  // in contrast to the slot lookup, which adds.
  EXPECT_EQ(Variable_NamedCount(), 0);
  EXPECT_EQ(Variable_NameMap_Count(), 0);
}

TEST_F(VariableNamesTest, MapEnumerationVisitsEveryEntryOnce) {
  const char* names[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  for (const char* n : names) Variable_SlotIdFromName(n);
  ASSERT_EQ(Variable_NameMap_Count(), 10);
  // Keyed by name, so an entry visited twice would take one place and leave fewer than 10 at the
  // end.
  std::unordered_map<std::string, int32_t> seen;
  for (int32_t n = 0; n < Variable_NameMap_Count(); ++n) {
    const char* name = nullptr;
    int32_t id = -1;
    ASSERT_TRUE(Variable_NameMap_GetEntry(n, &name, &id));
    seen[name] = id;
  }
  EXPECT_EQ(seen.size(), 10u);
  for (const char* n : names) EXPECT_EQ(seen[n], Variable_FindIdByName(n));
  // Positions run from 0 to count - 1. Outside that range the call returns false, and null output
  // pointers are accepted there.
  EXPECT_FALSE(Variable_NameMap_GetEntry(10, nullptr, nullptr));
  EXPECT_FALSE(Variable_NameMap_GetEntry(-1, nullptr, nullptr));
}

TEST_F(VariableNamesTest, ListGrowsPastItsFirstLength) {
  Variable_InitTables(0, 2);
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "n" + std::to_string(i);
    ASSERT_EQ(Variable_FindOrAddName(name.c_str()), 100000 + i);
  }
  EXPECT_STREQ(Variable_GetName(100999), "n999");
  // An early name is looked up again after all the growth, which shows that entries keep their ids
  // when the list is enlarged.
  EXPECT_EQ(Variable_FindOrAddName("n500"), 100500);
}

TEST_F(VariableNamesTest, OlderLayoutHasItsOwnList) {
  // Comes first because the layout decides which list Variable_GetName reads: near the end it
  // finds legacy, a name that was added through the older calls alone.
  Variable_SetNewerLayout(false);
  EXPECT_EQ(Variable_Old_FindOrAdd("x"), 0);
  EXPECT_EQ(Variable_Old_FindOrAdd("legacy"), 100000);
  EXPECT_EQ(Variable_Old_FindOrAdd("second"), 100001);
  EXPECT_EQ(Variable_Old_FindOrAdd("legacy"), 100000);
  EXPECT_EQ(Variable_Old_Find("second"), 100001);
  EXPECT_EQ(Variable_Old_Find("absent"), -1);
  EXPECT_STREQ(Variable_Old_GetName(100001), "second");
  EXPECT_STREQ(Variable_Old_GetName(100002), VARIABLE_UNKNOWN_NAME);
  // The older lookup knows no built-in rows, so a small id gets the same placeholder as a large
  // unused one.
  EXPECT_STREQ(Variable_Old_GetName(5), VARIABLE_UNKNOWN_NAME);
  EXPECT_STREQ(Variable_GetName(100000), "legacy");
  EXPECT_STREQ(Variable_GetName(100002), VARIABLE_UNKNOWN_NAME);
}

TEST_F(VariableNamesTest, TablesResetForEveryGame) {
  Variable_SlotIdFromName("first_game");
  EXPECT_TRUE(Variable_NameMapExists());
  Variable_FreeTables();
  EXPECT_FALSE(Variable_NameMapExists());
  EXPECT_EQ(Variable_FindIdByName("first_game"), -1);
  EXPECT_STREQ(Variable_GetName(100000), VARIABLE_UNKNOWN_NAME);
  Variable_InitTables(0, 0);
  EXPECT_TRUE(Variable_NameMapExists());
  // Numbering starts over with new tables, so 100000 now means another name than before. An id
  // kept from an earlier game must not be used after the tables are freed.
  EXPECT_EQ(Variable_FindOrAddName("second_game"), 100000);
}

// Every call that adds names answers -1 for null and leaves the count of named ids at 0.
TEST_F(VariableNamesTest, NullNamesAreRefused) {
  EXPECT_EQ(Variable_FindOrAddName(nullptr), -1);
  EXPECT_EQ(Variable_SlotIdFromName(nullptr), -1);
  EXPECT_EQ(Variable_AddName(nullptr), -1);
  EXPECT_EQ(Variable_AddGlobalName(nullptr), -1);
  EXPECT_EQ(Variable_Old_FindOrAdd(nullptr), -1);
  EXPECT_EQ(Variable_NamedCount(), 0);
}

}  // namespace

namespace {

// The change count: every change that may give an id another name (or a
// name another id) moves it on; lookups, known names and the global list
// leave it where it was.
TEST_F(VariableNamesTest, ChangeCountMovesWithEveryRenamingChangeOnly) {
  Variable_InitTables(2, 2);
  EXPECT_EQ(Variable_FindOrAddName("kept_name"), 100000);
  // The rows run in order and build on each other. For example, old_member moves the count when it
  // is added and not when it is found again, so swapping those two rows would break both. The
  // functions are plain pointers, which is why the lambdas capture nothing.
  struct Case {
    const char* what;
    void (*run)();
    bool moves;
  } cases[] = {
      {"a known name looked up", [] { (void)Variable_SlotIdFromName("kept_name"); }, false},
      {"a known name found or added", [] { (void)Variable_FindOrAddName("kept_name"); }, false},
      {"a name read for an id", [] { (void)Variable_GetName(100000); }, false},
      {"a built-in looked up", [] { (void)Variable_SlotIdFromName("x"); }, false},
      {"a global name added", [] { (void)Variable_AddGlobalName("some_global"); }, false},
      {"a new name looked up", [] { (void)Variable_SlotIdFromName("new_member"); }, true},
      {"a name added", [] { (void)Variable_AddName("listed_only"); }, true},
      {"a name mapped", [] { Variable_MapName("mapped_name", 100500); }, true},
      {"the layout switched", [] { Variable_SetNewerLayout(false); }, true},
      {"an older layout's name added", [] { (void)Variable_Old_FindOrAdd("old_member"); }, true},
      {"an older layout's name found", [] { (void)Variable_Old_FindOrAdd("old_member"); }, false},
      {"the layout switched back", [] { Variable_SetNewerLayout(true); }, true},
      {"the start tables", [] { Variable_InitStartTables(); }, true},
      {"the tables set up", [] { Variable_InitTables(4, 4); }, true},
      {"the tables freed", [] { Variable_FreeTables(); }, true},
      {"a built-in row added", [] { Variable_BuiltIn_Add("added_row", nullptr, nullptr); }, true},
      {"the built-in rows freed", [] { Variable_BuiltIn_Free(); }, true},
      {"the built-in rows set up", [] { Variable_BuiltIn_Init(); }, true},
      {"the built-in rows reset", [] { Variable_BuiltIn_Reset(); }, true},
  };
  for (const Case& c : cases) {
    // Taken anew for each row, and compared only for being different, so a change may move the
    // count by more than one.
    const uint64_t before = Variable_NamesChangeCount();
    c.run();
    EXPECT_EQ(Variable_NamesChangeCount() != before, c.moves) << c.what;
  }
}

}  // namespace
