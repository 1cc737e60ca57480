// The saved form of the global variables and the debug text of values.
#include <gtest/gtest.h>

#include <string>

#include "core/console.h"
#include "io/buffer_table.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "variable_test_support.h"

namespace {

using variable_test::ErrorsOf;
using variable_test::Real;
using variable_test::Unset;
using variable_test::VariableTest;

// Checks that globals survive being saved to a buffer and loaded again, and what text is printed
// for a value. The save fixture fills three globals with a real, a string and an array and sets
// one mark. Its tests typically save, change the live values, rewind the buffer and load, so it
// shows whether a value was restored or left alone. A refused load must leave the globals as they
// were. The print tests collect console output through a callback and compare it as text.
class GlobalSaveTest : public VariableTest {
 protected:
  void SetUp() override {
    VariableTest::SetUp();
    global_ = NewStruct(3);
    Variable_SetGlobalObject(global_);
    Variable_SetGlobalCount(3);
    RValue score = Real(12.5);
    Variable_Global_Set(0, VARIABLE_NO_INDEX, &score);
    RValue name;
    RValue_InitString(&name, "hero");
    Variable_Global_Set(1, VARIABLE_NO_INDEX, &name);
    RValue_Free(&name);
    RValue element = Real(3.0);
    // Setting element 1 creates an array of length 2, whose element 0 is never assigned; the round
    // trip has to bring back that length too.
    Variable_Global_Set(2, 1, &element);
    Variable_Global_Mark(100004);
  }
  CScriptObject* global_ = nullptr;
};

TEST_F(GlobalSaveTest, RoundTripRestoresSlotsAndMarks) {
  IBuffer buffer;
  Variable_Global_Save(&buffer);

  // Overwrites all three globals and clears the marks, so whatever the checks find after the load
  // must have come from the buffer.
  RValue zero = Real(0.0);
  Variable_Global_Set(0, VARIABLE_NO_INDEX, &zero);
  Variable_Global_Set(1, VARIABLE_NO_INDEX, &zero);
  Variable_Global_Set(2, VARIABLE_NO_INDEX, &zero);
  Variable_Global_ClearMarks();

  buffer.Seek(0);
  ASSERT_TRUE(Variable_Global_Load(&buffer));
  // Loading has to consume exactly the bytes that saving wrote; a reader out of step with the
  // writer would stop short here.
  EXPECT_EQ(buffer.Tell(), buffer.Size());
  EXPECT_EQ(global_->FindSlot(0)->val, 12.5);
  EXPECT_STREQ(RValue_GetStringOrEmpty(global_->FindSlot(1)), "hero");
  const RValue* list = global_->FindSlot(2);
  ASSERT_EQ(RValue_GetKind(list), VALUE_ARRAY);
  ASSERT_EQ(Array_Length(list->pRefArray), 2);
  EXPECT_EQ(list->pRefArray->pElements[1].val, 3.0);
  EXPECT_EQ(Variable_Global_MarkCount(), 10000);
  EXPECT_EQ(Variable_Global_IsMarked(100004), 1);
  EXPECT_EQ(Variable_Global_IsMarked(100003), 0);
}

TEST_F(GlobalSaveTest, LayoutIsCountValuesMarkLengthMarks) {
  Variable_SetGlobalCount(1);
  // Drops the marks made by the fixture. Growth then starts from nothing, and index 1 rounds up to
  // a length of 1000 instead of the usual 10000.
  Variable_Global_ClearMarks();
  Variable_Global_Mark(100001);  // marks grow to 1000 bytes
  IBuffer buffer;
  Variable_Global_Save(&buffer);
  // count(4) + kind(4) + f64(8) + mark length(4) + 1000 marks(4 each)
  ASSERT_EQ(buffer.Size(), 4u + 4u + 8u + 4u + 4000u);
  int32_t word = 0;
  std::memcpy(&word, buffer.DataPtr(), 4);
  EXPECT_EQ(word, 1);
  // Offset 16 follows the count (4), the kind (4) and the real (8). The marks begin at 20 with
  // four bytes each, so id 100001, at index 1, is read at 24.
  std::memcpy(&word, buffer.DataPtr() + 16, 4);
  EXPECT_EQ(word, 1000);
  std::memcpy(&word, buffer.DataPtr() + 20 + 4, 4);
  EXPECT_EQ(word, 1) << "mark of id 100001";
}

TEST_F(GlobalSaveTest, DifferentCountIsRefusedBeforeAnythingChanges) {
  IBuffer buffer;
  Variable_Global_Save(&buffer);
  // The buffer was written for 3 globals, so the load must fail on the count. The 99 stored next
  // would be replaced by 12.5 if any value were read before that check.
  Variable_SetGlobalCount(4);
  RValue changed = Real(99.0);
  Variable_Global_Set(0, VARIABLE_NO_INDEX, &changed);
  buffer.Seek(0);
  bool ok = true;
  const std::string errors = ErrorsOf([&] { ok = Variable_Global_Load(&buffer); });
  EXPECT_FALSE(ok);
  EXPECT_NE(errors.find("Save game format has changed"), std::string::npos);
  EXPECT_EQ(global_->FindSlot(0)->val, 99.0);
}

TEST_F(GlobalSaveTest, DamagedDataIsRefusedAndChangesNothing) {
  IBuffer good;
  Variable_Global_Save(&good);
  const std::vector<uint8_t> bytes = good.UsedBytes();
  RValue changed = Real(99.0);
  Variable_Global_Set(0, VARIABLE_NO_INDEX, &changed);

  // The mark length sits 4 + 10000 * 4 bytes before the end. A cut at 20 keeps the count (4), the
  // first real with its kind (12) and the kind of the string (4), but none of its contents.
  struct Case {
    const char* what;
    size_t cut;           // keep this many bytes (0: all)
    size_t patch_at;      // write patch_value here (0: none)
    int32_t patch_value;
  } cases[] = {
      {"truncated in the values", 20, 0, 0},
      {"truncated in the marks", bytes.size() - 2, 0, 0},
      {"negative mark length", 0, bytes.size() - 4 - 10000 * 4, -1},
      {"mark length past the end", 0, bytes.size() - 4 - 10000 * 4, 20000},
  };
  // The live value of 99 is set once for all rows, because no refused load may change it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IBuffer damaged;
    std::vector<uint8_t> copy = bytes;
    if (c.cut) copy.resize(c.cut);
    if (c.patch_at) std::memcpy(copy.data() + c.patch_at, &c.patch_value, 4);
    damaged.AssignBytes(copy.data(), static_cast<int64_t>(copy.size()));
    bool ok = true;
    ErrorsOf([&] { ok = Variable_Global_Load(&damaged); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(global_->FindSlot(0)->val, 99.0);
    EXPECT_EQ(Variable_Global_IsMarked(100004), 1);
  }
}

TEST_F(GlobalSaveTest, DeeplyNestedArraysInASaveAreRefused) {
  IBuffer buffer;
  RValue item = Real(3.0);
  buffer.Write(BUFFER_TYPE_S32, &item);  // count
  // Each turn writes an array that holds one element, and that element is the array of the next
  // turn. A loader that recursed without a limit would go 10000 levels deep.
  for (int i = 0; i < 10000; ++i) {
    item = Real(2.0);  // kind: array
    buffer.Write(BUFFER_TYPE_U32, &item);
    item = Real(1.0);  // one element
    buffer.Write(BUFFER_TYPE_S32, &item);
  }
  buffer.Seek(0);
  bool ok = true;
  ErrorsOf([&] { ok = Variable_Global_Load(&buffer); });
  EXPECT_FALSE(ok);
}

class PrintDebugTest : public VariableTest {
 protected:
  std::string Print(const RValue& value) {
    captured_.clear();
    Console_SetOutputCallback([](const char* text) { captured_ += text; });
    RValue_PrintDebug(&DebugOutputConsole, &value);
    Console_SetOutputCallback(nullptr);
    return captured_;
  }
  // Static because the callback is a lambda without captures and can't reach a member of the test
  // object.
  static std::string captured_;
};
std::string PrintDebugTest::captured_;

TEST_F(PrintDebugTest, TextByKind) {
  RValue v;
  struct Case {
    RValue value;
    const char* text;
  };
  // Whole reals print without decimals, but 1e12 gets six of them, so the short form has a limit.
  // The string is checked apart from the table because it has to be freed.
  std::vector<Case> cases;
  cases.push_back({Real(3.0), "3"});
  cases.push_back({Real(-2.5), "-2.500000"});
  cases.push_back({Real(1e12), "1000000000000.000000"});
  RValue_SetUndefined(&v);
  cases.push_back({v, "undefined"});
  RValue_SetInt32(&v, -7);
  cases.push_back({v, "-7"});
  RValue_SetInt64(&v, 1234567890123LL);
  cases.push_back({v, "1234567890123"});
  RValue_SetBool(&v, true);
  cases.push_back({v, "true"});
  RValue_SetBool(&v, false);
  cases.push_back({v, "false"});
  RValue_SetUnset(&v);
  cases.push_back({v, "unset"});
  v.kind = VALUE_ITERATOR;
  cases.push_back({v, "iterator"});
  v.kind = 99;
  cases.push_back({v, "UNKNOWN TYPE!!!"});
  for (const Case& c : cases) EXPECT_EQ(Print(c.value), c.text);

  RValue text;
  RValue_InitString(&text, "hi");
  EXPECT_EQ(Print(text), "\"hi\"");
  RValue_Free(&text);
}

TEST_F(PrintDebugTest, ArrayListsThirtyElements) {
  RValue list;
  RValue_SetArray(&list, Array_Create());
  for (int i = 0; i < 31; ++i) {
    RValue element = Real(i);
    RValue_SetElement(&list, &element, nullptr, i);
  }
  std::string expected = "{ ";
  // The 31st element is there only to trigger the dots. The text lists 0 to 29, with the separator
  // before each element but the first.
  for (int i = 0; i < 30; ++i) expected += (i ? " ," : "") + std::to_string(i);
  expected += " ...  }";
  EXPECT_EQ(Print(list), expected);

  RValue small;
  RValue_SetArray(&small, Array_Create());
  EXPECT_EQ(Print(small), "{  }");
}

TEST_F(PrintDebugTest, ArrayHoldingItselfStops) {
  RValue list;
  RValue_SetArray(&list, Array_Create());
  // The array becomes its own element 0, so printing it without a stop would never end. The size
  // limit below shows that the nesting is cut off early.
  RValue_SetElement(&list, &list, nullptr, 0);
  const std::string text = Print(list);
  EXPECT_NE(text.find(" ... "), std::string::npos);
  EXPECT_LT(text.size(), 1000u);
}

}  // namespace
