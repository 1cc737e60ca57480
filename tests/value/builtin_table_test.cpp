// The built-in function table: growth, lookups, the argument counts of the
// function number space, name resolution across scripts, extension functions
// and built-ins, and the running built-in.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/extension_packages.h"
#include "gamekit/scpt_builder.h"
#include "value/builtin_table.h"
#include "vm/function_numbers.h"
#include "vm/script.h"

namespace {

// Two handlers with different results, so a test can tell from the pointer or from the value
// returned which record was used.
void HandlerA(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, 1);
}
void HandlerB(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, 2);
}

// Names registered with the table must outlive it: a pool of static texts.
const char* NameOf(int i) {
  // The array has a fixed size, so its strings stay where they are, and each is filled once and
  // then left alone. The pointers handed out therefore remain valid for the whole run. Indices
  // must stay below 600.
  static std::string names[600];
  if (names[i].empty()) names[i] = "fn_" + std::to_string(i);
  return names[i].c_str();
}

// The table, the extension packages and the script state are global. They are reset before each
// test and again after it, because the packages registered here are locals of the test body and
// must not be found by a later test.
class BuiltinTableTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    BuiltinFunction_Clear();
    Extension_ResetPackages();
    Script_ResetState();
  }
};

// Record 500 is the first that does not fit, so adding it takes the capacity from 500 to 1000.
// Reading all 501 back shows that the earlier ones kept their index, handler and argument count,
// and clearing returns the storage as well.
TEST_F(BuiltinTableTest, GrowsBy500RecordsAndKeepsIndices) {
  for (int i = 0; i < 500; ++i) BuiltinFunction_Add(NameOf(i), HandlerA, i % 3);
  EXPECT_EQ(BuiltinFunction_Capacity(), 500);
  BuiltinFunction_Add(NameOf(500), HandlerB, -1);
  EXPECT_EQ(BuiltinFunction_Count(), 501);
  EXPECT_EQ(BuiltinFunction_Capacity(), 1000);
  for (int i = 0; i < 501; ++i) {
    const char* name = nullptr;
    BuiltinHandler handler = nullptr;
    int32_t count = 0;
    ASSERT_TRUE(BuiltinFunction_Get(i, &name, &handler, &count));
    EXPECT_STREQ(name, NameOf(i));
    EXPECT_EQ(handler, i < 500 ? HandlerA : HandlerB);
    EXPECT_EQ(count, i < 500 ? i % 3 : -1);
  }
  BuiltinFunction_Clear();
  EXPECT_EQ(BuiltinFunction_Count(), 0);
  EXPECT_EQ(BuiltinFunction_Capacity(), 0);
}

TEST_F(BuiltinTableTest, GetOutsideTheTableLeavesTheOutputsAlone) {
  BuiltinFunction_Add("only", HandlerA, 2);
  // The outputs start with values the only record does not have (HandlerB and 77 against HandlerA
  // and 2), so any write by a failing call would show. Index 1 is the first one past the end.
  const char* name = "untouched";
  BuiltinHandler handler = HandlerB;
  int32_t count = 77;
  for (int32_t index : {-1, 1, 100000}) {
    EXPECT_FALSE(BuiltinFunction_Get(index, &name, &handler, &count));
    EXPECT_STREQ(name, "untouched");
    EXPECT_EQ(handler, HandlerB);
    EXPECT_EQ(count, 77);
    EXPECT_EQ(BuiltinFunction_Record(index), nullptr);
  }
}

// Names need not be unique. The search stops at the first match and returns its index, leaving the
// duplicate with its old handler; a name in other letter case is not found and gives -1.
TEST_F(BuiltinTableTest, ReplaceHandlerChangesTheFirstRecordOfThatName) {
  BuiltinFunction_Add("grid_get", HandlerA, 3);
  BuiltinFunction_Add("grid_get", HandlerA, 3);
  EXPECT_EQ(BuiltinFunction_ReplaceHandler("grid_get", HandlerB), 0);
  EXPECT_EQ(BuiltinFunction_Record(0)->handler, HandlerB);
  EXPECT_EQ(BuiltinFunction_Record(1)->handler, HandlerA);
  EXPECT_EQ(BuiltinFunction_ReplaceHandler("grid_GET", HandlerB), -1);  // byte for byte
  EXPECT_EQ(BuiltinFunction_Record(1)->handler, HandlerA);
}

TEST_F(BuiltinTableTest, ArgumentCountsOfTheNumberSpace) {
  BuiltinFunction_Add("zero", HandlerA, 0);
  BuiltinFunction_Add("any", HandlerA, -1);
  BuiltinFunction_Add("two", HandlerA, 2);
  CExtensionPackage package;
  package.files.push_back(ext_test::File("lib.so", {ext_test::Function("ext_three", 7, 3), ext_test::Function("ext_any", 9, -1)}));
  Extension_AddPackage(nullptr);  // an empty slot is passed over
  Extension_AddPackage(&package);

  // Built-ins are numbered from 0, scripts from 100000 and extension functions from 500000 plus
  // their id, so id 7 is asked for as 500007. Numbers in the script range answer -1 even though no
  // script is loaded here, and -100 means no such function.
  const struct {
    int32_t number;
    int32_t count;
  } cases[] = {
      {0, 0},         {1, -1},         {2, 2},          {3, -100},        {-1, -100},
      {99999, -100},  {100000, -1},    {123456, -1},    {499999, -1},     {500007, 3},
      {500009, -1},   {500008, -100},  {500000, -100},  {2000000000, -100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuiltinFunction_GetArgCount(c.number), c.count) << c.number;
  }
}

// Resolution: scripts first, then extension functions, then built-ins.
TEST_F(BuiltinTableTest, NameResolutionPrecedence) {
  BuiltinFunction_Add("draw", HandlerA, 0);           // 0
  BuiltinFunction_Add("ext_and_builtin", HandlerA, 0);  // 1
  BuiltinFunction_Add("all_three", HandlerA, 0);      // 2
  BuiltinFunction_Add("script_and_builtin", HandlerA, 0);  // 3

  gamekit::ScptBuilder scripts;
  scripts.Add("script_only", 0);         // script 0
  scripts.Add("script_and_builtin", 1);  // script 1
  scripts.Add("all_three", 2);           // script 2
  // The empty entry still uses up a number, which is why script_and_ext becomes script 4 and
  // resolves to 100004.
  scripts.AddEmpty();                    // script 3
  scripts.Add("script_and_ext", 3);      // script 4
  ASSERT_TRUE(scripts.Load());

  CExtensionPackage first;
  first.files.push_back(ext_test::File("a.so", {ext_test::Function("ext_only", 4, 0)}));
  first.files.push_back(ext_test::File("b.so", {ext_test::Function("ext_and_builtin", 12, 0), ext_test::Function("ext_only", 5, 0)}));
  CExtensionPackage second;
  // The name all_three exists in every group, and the script must win. For ext_only the candidates
  // are ids 4, 5 and 32, and the first in order of package, file and function is taken: 500004.
  second.files.push_back(ext_test::File("c.so", {ext_test::Function("all_three", 30, 0), ext_test::Function("script_and_ext", 31, 0),
                                   ext_test::Function("ext_only", 32, 0)}));
  Extension_AddPackage(&first);
  Extension_AddPackage(&second);

  const struct {
    const char* name;
    bool found;
    int32_t number;
  } cases[] = {
      {"draw", true, 0},
      {"script_only", true, 100000},
      {"script_and_builtin", true, 100001},
      {"all_three", true, 100002},
      {"script_and_ext", true, 100004},
      {"ext_only", true, 500004},  // the first package, its first file
      {"ext_and_builtin", true, 500012},
      {"DRAW", false, -1},
      {"unknown", false, -1},
      {"", false, -1},
  };
  for (const auto& c : cases) {
    // Starts at a value no case expects, so the -1 on failure is known to have been written by the
    // call. A null name is treated the same way as an unknown one.
    int32_t number = 12345;
    EXPECT_EQ(Function_FindIndex(c.name, &number), c.found) << c.name;
    EXPECT_EQ(number, c.number) << c.name;
  }
  int32_t number = 12345;
  EXPECT_FALSE(Function_FindIndex(nullptr, &number));
  EXPECT_EQ(number, -1);
}

// The number would be 500000 + 2146983648 = 2147483648, one more than an int32_t can hold. The
// extension function is passed over for that reason, and the built-in of the same name, number 0,
// is found.
TEST_F(BuiltinTableTest, AnExtensionIdWithoutAFunctionNumberFallsBackToTheBuiltIn) {
  BuiltinFunction_Add("huge", HandlerA, 0);
  CExtensionPackage package;
  package.files.push_back(ext_test::File("a.so", {ext_test::Function("huge", 2146983648, 0)}));
  Extension_AddPackage(&package);
  int32_t number = 0;
  EXPECT_TRUE(Function_FindIndex("huge", &number));
  EXPECT_EQ(number, 0);
}

// A handler that checks it is the running built-in, then throws.
void ThrowingHandler(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  // A failed ASSERT returns from the handler before the throw, so the EXPECT_THROW in the test
  // below would fail too.
  ASSERT_NE(Builtin_Running(), nullptr);
  EXPECT_STREQ(Builtin_Running()->name, "thrower");
  throw std::runtime_error("handler failed");
}

TEST_F(BuiltinTableTest, TheRunningBuiltInIsRestoredAfterAThrow) {
  BuiltinFunction_Add("thrower", ThrowingHandler, 0);
  BuiltinFunction_Add("plain", HandlerB, 0);
  const BuiltinFunction* outer = BuiltinFunction_Record(1);
  // Makes record 1 the running built-in before any call, so the test can see the previous one come
  // back and not merely null.
  BuiltinRunningScope running(outer);
  RValue result;
  EXPECT_THROW(BuiltinFunction_Call(0, &result, nullptr, nullptr, 0, nullptr), std::runtime_error);
  // The exception left the call by unwinding, so the restore cannot depend on the handler
  // returning normally.
  EXPECT_EQ(Builtin_Running(), outer);

  EXPECT_TRUE(BuiltinFunction_Call(1, &result, nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(RValue_GetKind(result), VALUE_REAL);
  EXPECT_EQ(result.val, 2);
  // Two records are registered, so index 2 lies past the end and the call reports false without
  // running a handler.
  EXPECT_FALSE(BuiltinFunction_Call(2, &result, nullptr, nullptr, 0, nullptr));
}

}  // namespace
