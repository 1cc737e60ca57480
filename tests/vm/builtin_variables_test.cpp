// The built-in variable table: registration, lookup, the name list file, the
// row limit and the argument rows the interpreter addresses by id.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pal/message_box.h"
#include "value/ref_array.h"
#include "value/rvalue.h"
#include "vm/builtin_variables.h"
#include "vm/interpreter.h"
#include "vm/push_pop_internal.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace {

// Exercises the global built-in variable table through its registration, lookup and direct-call
// functions, with small stub getters and setters standing in for engine code. A row's id is its
// position, so tests that need known ids reset the table and add their own rows in order, while
// tests of the fixed layout use the rows present after setup. The table and the interpreter's
// argument area are shared global state: the base fixture resets the table around each test, and
// code that redirects the arguments saves and restores them.
bool GetSeven(CInstance*, int32_t, RValue* result) {
  RValue_SetReal(result, 7.0);
  return true;
}
// Counts the calls that reach CountSet; setup zeroes it, so a test can expect an exact figure.
int g_set_calls = 0;
bool CountSet(CInstance*, int32_t, RValue*) {
  ++g_set_calls;
  return true;
}
// Succeeds only if the result arrives unset, so the return value of a direct get shows whether the
// caller's old value was cleared before the getter ran.
bool SeeUnset(CInstance*, int32_t, RValue* result) { return RValue_GetKind(result) == VALUE_UNSET; }

class BuiltInTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Variable_ResetForTests();
    g_set_calls = 0;
  }
  void TearDown() override {
    Variable_BuiltIn_Reset();
    Variable_FreeTables();
    Variable_ResetState();
  }
};

TEST_F(BuiltInTableTest, InitialisedTableHasTheFixedRowsInPlace) {
  EXPECT_EQ(Variable_BuiltIn_Find("x"), 0);
  EXPECT_EQ(Variable_BuiltIn_InstanceCount(), 91);
  // Instance rows take ids 0 to 90, so the first engine-wide row has the id 91, equal to the
  // instance count.
  EXPECT_EQ(Variable_BuiltIn_Find("argument_relative"), Variable_BuiltIn_InstanceCount());
  EXPECT_EQ(Variable_BuiltIn_Find("argument"), Variable_BuiltIn_ArgumentId());
  for (int n = 0; n < 16; ++n) {
    const std::string name = "argument" + std::to_string(n);
    EXPECT_EQ(Variable_BuiltIn_Find(name.c_str()), Variable_BuiltIn_ArgumentNId(n)) << name;
  }
  // Naming the row at the last id catches a row added after it or lost from the end, which the
  // lookups above would not notice.
  EXPECT_EQ(Variable_BuiltIn_GetName(Variable_BuiltIn_Count() - 1),
            std::string("wallpaper_subscription_data"));
  EXPECT_LE(Variable_BuiltIn_Count(), BUILTIN_VARIABLE_MAX);
  EXPECT_EQ(Variable_BuiltIn_Find("no_such_variable"), -1);
}

// The interpreter's fast argument reads take the row of an id as argumentN
// only while that row holds argumentN's own getter at its place past the
// instance rows: they follow every row added, a new instance built-in count
// and a cleared table.
TEST_F(BuiltInTableTest, FastArgumentReadsFollowTheRows) {
  RValue args[3];
  for (int n = 0; n < 3; ++n) RValue_SetReal(&args[n], 10.0 + n);
  // The interpreter is pointed at a local array below, so the old pointer and count must be back
  // in place before this function returns. The checks in between are EXPECTs, which do not leave
  // the function early.
  RValue* const saved_arguments = vm::g_interp.arguments;
  const int32_t saved_argc = vm::g_interp.argc;
  vm::g_interp.arguments = args;
  vm::g_interp.argc = 3;
  struct Read {
    int32_t id;
    const RValue* slot;
  };
  // Compares slot addresses, not values: a fast read must give the very slot in the argument
  // array, and null means that the id is not served as an argument. The text names the stage in a
  // failure message.
  auto expect_reads = [](const char* when, std::initializer_list<Read> reads) {
    for (const Read& r : reads) EXPECT_EQ(vm::ArgumentRowSlot(r.id), r.slot) << when << ", id " << r.id;
  };
  const int32_t first = Variable_BuiltIn_ArgumentNId(0);
  expect_reads("the program's rows", {{first, &args[0]},
                                      {first + 2, &args[2]},
                                      {first + 3, nullptr},  // argument3: not provided
                                      {first - 1, nullptr},  // argument
                                      {first + 16, nullptr},
                                      {0, nullptr}});
  // A table of its own: one instance row, then argument_relative, argument,
  // argument0 with another getter and argument1 with its own.
  Variable_BuiltIn_Reset();
  // With one instance row the ids are i0 0, argument_relative 1, argument 2, so argumentN belongs
  // at 1 + 2 + N: argument0 at 3 and argument1 at 4.
  Variable_BuiltIn_Add("i0", GetSeven, nullptr);
  Variable_BuiltIn_MarkInstanceCount();
  Variable_BuiltIn_Add("argument_relative", GetSeven, nullptr);
  Variable_BuiltIn_Add("argument", GetSeven, nullptr);
  expect_reads("before argument0's row", {{3, nullptr}, {4, nullptr}});
  Variable_BuiltIn_Add("argument0", GetSeven, nullptr);
  Variable_BuiltIn_Add("argument1", vm::kArgumentGetters[1], nullptr);
  // Id 3 is the right place for argument0 but holds GetSeven, so it gives no slot; id 4 has both
  // the right place and its own getter, and one bad row does not spoil its neighbour.
  expect_reads("argument0 another getter", {{3, nullptr}, {4, &args[1]}, {5, nullptr}});
  // Every row so far counts as an instance row: argument1's row is no argument row now.
  Variable_BuiltIn_MarkInstanceCount();
  expect_reads("a new instance count", {{4, nullptr}});
  Variable_BuiltIn_Add("argument_relative", GetSeven, nullptr);
  Variable_BuiltIn_Add("argument", GetSeven, nullptr);
  Variable_BuiltIn_Add("argument0", vm::kArgumentGetters[0], nullptr);
  // The count is now 5, so argument0 belongs at 5 + 2 + 0 = 7. Id 4 still holds argument1's getter
  // but lies among the instance rows.
  expect_reads("argument0 past the new count", {{4, nullptr}, {7, &args[0]}});
  Variable_BuiltIn_Free();
  expect_reads("a cleared table", {{7, nullptr}});
  vm::g_interp.arguments = saved_arguments;
  vm::g_interp.argc = saved_argc;
}

TEST_F(BuiltInTableTest, UnknownIdsHaveTheUnknownName) {
  // The count itself is the first id past the last row; with the negative ids it tests both ends
  // of the range.
  for (int32_t id : {-1, Variable_BuiltIn_Count(), 9999, INT32_MIN}) {
    EXPECT_STREQ(Variable_BuiltIn_GetName(id), "<unknown built-in variable>") << id;
  }
}

TEST_F(BuiltInTableTest, RowsAreAppendedAndTheLaterNameWins) {
  Variable_BuiltIn_Reset();
  Variable_BuiltIn_Add("first", GetSeven, CountSet);
  Variable_BuiltIn_Add("second", GetSeven, nullptr);
  // A repeated name is not merged into the old row: it takes id 2 and the lookup moves there,
  // while row 0 keeps its name and setter and can still be reached by id.
  Variable_BuiltIn_Add("first", GetSeven, nullptr);
  ASSERT_EQ(Variable_BuiltIn_Count(), 3);
  EXPECT_EQ(Variable_BuiltIn_Find("first"), 2);
  EXPECT_EQ(Variable_BuiltIn_Find("second"), 1);
  EXPECT_TRUE(Variable_BuiltIn_Row(0)->settable);
  EXPECT_FALSE(Variable_BuiltIn_Row(1)->settable);
  EXPECT_STREQ(Variable_BuiltIn_GetName(0), "first");
}

TEST_F(BuiltInTableTest, RowKeepsItsOwnCopyOfTheName) {
  Variable_BuiltIn_Reset();
  std::string name = "transient";
  Variable_BuiltIn_Add(name.c_str(), GetSeven, nullptr);
  name.assign("overwritten");
  EXPECT_STREQ(Variable_BuiltIn_GetName(0), "transient");
  EXPECT_EQ(Variable_BuiltIn_Find("transient"), 0);
}

TEST_F(BuiltInTableTest, RowNamesOfEveryLengthStayWholeAcrossManyRowsAndRebuilds) {
  // The rows' copies are packed together: lengths around a 4 KB store's
  // room, one larger than it, and enough rows to fill several.
  const size_t lengths[] = {1, 30, 4071, 4072, 4073, 5000, 2, 2000, 2100, 4095, 4096, 4097};
  std::vector<std::string> names;
  for (size_t i = 0; names.size() < 400; ++i) {
    // The number prefix keeps the names distinct, and a length shorter than the prefix is raised
    // to fit it: for i = 0 the length 1 becomes 2, giving "0_". Past the listed lengths the names
    // run from 20 to 56 characters.
    const size_t length = i < std::size(lengths) ? lengths[i] : 20 + i % 37;
    std::string name = std::to_string(i) + "_";
    name.resize(length < name.size() ? name.size() : length, static_cast<char>('a' + i % 26));
    names.push_back(name);
  }
  // The second round packs the same names again after a free, so stale text or a stale lookup
  // entry from the first would show.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Variable_BuiltIn_Reset();
    for (const std::string& name : names) {
      std::string transient = name;
      Variable_BuiltIn_Add(transient.c_str(), GetSeven, nullptr);
      // Same length, so the characters are overwritten where they lie; a row that had kept the
      // caller's pointer would now read as a run of #.
      transient.assign(transient.size(), '#');
    }
    ASSERT_EQ(Variable_BuiltIn_Count(), static_cast<int32_t>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
      ASSERT_EQ(std::string(Variable_BuiltIn_GetName(static_cast<int32_t>(i))), names[i]) << i;
      ASSERT_EQ(Variable_BuiltIn_Find(names[i].c_str()), static_cast<int32_t>(i)) << i;
    }
    Variable_BuiltIn_Free();
    EXPECT_EQ(Variable_BuiltIn_Count(), 0);
  }
  Variable_BuiltIn_Reset();
}

TEST_F(BuiltInTableTest, The501stRowIsRefusedWithTheMessage) {
  Variable_BuiltIn_Reset();
  for (int i = 0; i < BUILTIN_VARIABLE_MAX; ++i) {
    const std::string name = "row" + std::to_string(i);
    Variable_BuiltIn_Add(name.c_str(), GetSeven, nullptr);
  }
  pal::NullMessageBox& box = pal::GetNullMessageBox();
  // Clears earlier calls, so the count checked below belongs to the two refused rows alone.
  box.Reset();
  Variable_BuiltIn_Add("one_too_many", GetSeven, nullptr);
  Variable_BuiltIn_Add("two_too_many", GetSeven, nullptr);
  EXPECT_EQ(Variable_BuiltIn_Count(), BUILTIN_VARIABLE_MAX);
  EXPECT_EQ(Variable_BuiltIn_Find("one_too_many"), -1);
  EXPECT_EQ(Variable_BuiltIn_Find("row499"), 499);
  EXPECT_EQ(box.Calls(), 2u) << "every refused row shows the box";
  EXPECT_EQ(box.LastText(), "INTERNAL ERROR: Adding too many variables");
}

TEST_F(BuiltInTableTest, FreeEmptiesAndASecondInitRebuildsTheSameIds) {
  const int32_t count = Variable_BuiltIn_Count();
  const int32_t fps = Variable_BuiltIn_Find("fps");
  // One mark is set beforehand so that the zero mark count after the free proves that freeing
  // clears the marks too.
  Variable_Global_Mark(100003);
  Variable_BuiltIn_Free();
  EXPECT_EQ(Variable_BuiltIn_Count(), 0);
  EXPECT_STREQ(Variable_BuiltIn_GetName(0), "<unknown built-in variable>");
  EXPECT_EQ(Variable_BuiltIn_Row(0), nullptr);
  EXPECT_EQ(Variable_BuiltIn_Find("x"), -1) << "a freed row is not found";
  EXPECT_EQ(Variable_Global_MarkCount(), 0);
  EXPECT_EQ(Variable_BuiltIn_InstanceCount(), 91) << "the boundary is left alone";
  Variable_BuiltIn_Init();
  EXPECT_EQ(Variable_BuiltIn_Count(), count);
  EXPECT_EQ(Variable_BuiltIn_Find("fps"), fps);
  EXPECT_EQ(Variable_BuiltIn_Find("x"), 0);
}

void FreeTestRealSetter(CInstance*, double) {}
double FreeTestRealGetter() { return 0; }

// Tests each field by itself; the float field is compared with that of a value-initialised row, so
// no particular empty value is assumed for it.
bool RowIsEmpty(const BuiltInVariable& row) {
  const BuiltInVariable empty{};
  return row.name == nullptr && row.getter == nullptr && row.setter == nullptr && !row.settable &&
         row.float_field == empty.float_field && row.real_setter == nullptr && row.real_getter == nullptr &&
         row.int_field.pointer_at == nullptr && row.int_field.offset == 0 && row.int_field.absent == 0;
}

TEST_F(BuiltInTableTest, FreeEmptiesEveryRowWrittenSinceTheLastFree) {
  // Three rows past the fixed ones, each field set; freed, then a smaller
  // table built again: no row past its count keeps anything.
  const int32_t fixed = Variable_BuiltIn_Count();
  for (const char* name : {"extra_a", "extra_b", "extra_c"}) {
    const int32_t id = Variable_BuiltIn_Count();
    Variable_BuiltIn_Add(name, GetSeven, CountSet);
    Variable_BuiltIn_SetFloatField(id, 8);
    Variable_BuiltIn_SetRealSetter(id, FreeTestRealSetter);
    Variable_BuiltIn_SetRealGetter(id, FreeTestRealGetter);
  }
  ASSERT_EQ(Variable_BuiltIn_Count(), fixed + 3);
  // The first round frees the table with the three extra rows, the second the smaller rebuilt one.
  // Both loops run to the row limit, not the count, because leftovers would sit in rows the count
  // no longer covers.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Variable_BuiltIn_Free();
    for (int32_t i = 0; i < BUILTIN_VARIABLE_MAX; ++i) {
      ASSERT_TRUE(RowIsEmpty(vm::g_builtin_variables.rows[i])) << "row " << i;
    }
    Variable_BuiltIn_Init();
    EXPECT_EQ(Variable_BuiltIn_Count(), fixed);
    for (int32_t i = fixed; i < BUILTIN_VARIABLE_MAX; ++i) {
      ASSERT_TRUE(RowIsEmpty(vm::g_builtin_variables.rows[i])) << "row " << i;
    }
  }
  EXPECT_EQ(Variable_BuiltIn_Find("extra_a"), -1);
}

TEST_F(BuiltInTableTest, NamesFileListsRowsWithReadOnlyMarks) {
  Variable_BuiltIn_Reset();
  Variable_BuiltIn_Add("x", GetSeven, CountSet);
  Variable_BuiltIn_Add("fps", GetSeven, nullptr);
  Variable_BuiltIn_Add("score", GetSeven, CountSet);
  const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/vnames_three_rows.txt";
  ASSERT_TRUE(Variable_BuiltIn_WriteNamesTo(path.c_str()));
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  // The star marks a row registered without a setter, here fps.
  EXPECT_EQ(text.str(), "x\nfps*\nscore\n");
  EXPECT_FALSE(Variable_BuiltIn_WriteNamesTo("/nonexistent-folder/vnames.txt"));
}

TEST_F(BuiltInTableTest, DirectCallsCoverIdsUpTo9999Only) {
  Variable_BuiltIn_Reset();
  Variable_BuiltIn_Add("seen_unset", SeeUnset, nullptr);
  Variable_BuiltIn_Add("settable", GetSeven, CountSet);
  RValue result;
  RValue_SetReal(&result, 1.0);
  EXPECT_TRUE(Variable_BuiltIn_GetDirect(nullptr, 0, VARIABLE_NO_INDEX, &result))
      << "the getter sees an unset result";
  RValue value;
  RValue_SetReal(&value, 3.0);
  // Row 0 has no setter, so the write is refused; only the write to row 1 reaches CountSet, hence
  // the single call counted.
  EXPECT_FALSE(Variable_BuiltIn_SetDirect(nullptr, 0, VARIABLE_NO_INDEX, &value));
  EXPECT_TRUE(Variable_BuiltIn_SetDirect(nullptr, 1, VARIABLE_NO_INDEX, &value));
  EXPECT_EQ(g_set_calls, 1);
  // Three ways to be out of range: 10000 is above the direct-call limit, 2 is below it but one
  // past the last of the two rows, and -1 is negative.
  EXPECT_FALSE(Variable_BuiltIn_GetDirect(nullptr, 10000, VARIABLE_NO_INDEX, &result));
  EXPECT_FALSE(Variable_BuiltIn_GetDirect(nullptr, 2, VARIABLE_NO_INDEX, &result));
  EXPECT_FALSE(Variable_BuiltIn_SetDirect(nullptr, -1, VARIABLE_NO_INDEX, &value));
}

// The argument rows read the running function's argument area.
class ArgumentRowsTest : public BuiltInTableTest {
 protected:
  // The base setup comes first, as it prepares the table these rows are looked up in. The
  // interpreter then borrows args_, which dies with the fixture, so teardown puts the saved
  // pointer back.
  void SetUp() override {
    BuiltInTableTest::SetUp();
    RValue_SetReal(&args_[0], 10.0);
    RValue_SetReal(&args_[1], 20.0);
    saved_args_ = vm::g_interp.arguments;
    saved_argc_ = vm::g_interp.argc;
    vm::g_interp.arguments = args_;
    vm::g_interp.argc = 2;
  }
  void TearDown() override {
    vm::g_interp.arguments = saved_args_;
    vm::g_interp.argc = saved_argc_;
    BuiltInTableTest::TearDown();
  }
  // The tests use the returned row at once without a null check, so the name must be one that the
  // table holds.
  const BuiltInVariable* Row(const char* name) { return Variable_BuiltIn_Row(Variable_BuiltIn_Find(name)); }

  RValue args_[2];
  RValue* saved_args_ = nullptr;
  int32_t saved_argc_ = 0;
};

TEST_F(ArgumentRowsTest, ArgumentNReadsPresentArgumentsAndUndefinedPastTheCount) {
  RValue result;
  RValue_SetUnset(&result);
  ASSERT_TRUE(Row("argument1")->getter(nullptr, VARIABLE_NO_INDEX, &result));
  EXPECT_EQ(RValue_GetKind(&result), VALUE_REAL);
  EXPECT_EQ(result.val, 20.0);
  // Only two arguments are present, so argument5 reads as undefined; the getter still returns
  // true, since a missing argument is not a failed read.
  ASSERT_TRUE(Row("argument5")->getter(nullptr, VARIABLE_NO_INDEX, &result));
  EXPECT_EQ(RValue_GetKind(&result), VALUE_UNDEFINED);
  ASSERT_TRUE(Row("argument_count")->getter(nullptr, VARIABLE_NO_INDEX, &result));
  EXPECT_EQ(result.val, 2.0);
}

TEST_F(ArgumentRowsTest, WritesStayInsideTheArgumentArea) {
  RValue value;
  RValue_SetReal(&value, 5.0);
  EXPECT_TRUE(Row("argument0")->setter(nullptr, VARIABLE_NO_INDEX, &value));
  EXPECT_EQ(args_[0].val, 5.0);
  // With a count of 2 the valid slots are 0 and 1. This write must be refused, as args_ has no
  // third element to take it.
  EXPECT_FALSE(Row("argument2")->setter(nullptr, VARIABLE_NO_INDEX, &value));
  // The plain argument row picks its slot from the index passed in, here 1, whereas the numbered
  // rows are called with no index.
  EXPECT_TRUE(Row("argument")->setter(nullptr, 1, &value));
  EXPECT_EQ(args_[1].val, 5.0);
  RValue result;
  RValue_SetUnset(&result);
  EXPECT_TRUE(Row("argument")->getter(nullptr, 1, &result));
  EXPECT_EQ(result.val, 5.0);
}

}  // namespace
