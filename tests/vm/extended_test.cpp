// The extended instructions (opcode 0xFF): chkindex, element access for
// nested arrays, the array owners, static-struct marks, isnullish, pushref.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interpreter_fixture.h"
#include "value/ref_array.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "vm/extended.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace {

using interp_test::ExpectReal;
using interp_test::Format;
using interp_test::InterpreterTest;

// Values pass between a test and its bytecode through named globals: the C++ side fills or reads
// them with the helpers here, and the listings reach them as global.name.
class ExtendedTest : public InterpreterTest {
 protected:
  // Some tests end with owner state still set: SetOwnerSignExtends leaves -2 as the current array
  // owner, and PushacSetsTheElementOwner leaves a's owner as the element owner. Both resets run
  // before the base teardown so that no such value carries over into the next test.
  void TearDown() override {
    VM_ExtendedResetState();
    Array_ResetState();
    InterpreterTest::TearDown();
  }
  static int32_t Id(const char* name) { return Variable_FindOrAddName(name); }
  static RValue Global(const char* name) {
    RValue out;
    RValue_SetUnset(&out);
    Variable_Global_Get(Id(name), VARIABLE_NO_INDEX, &out);
    return out;
  }
  static void SetGlobal(const char* name, const RValue& value) {
    // The setter takes a pointer to a mutable value, so the caller's const value is copied first.
    RValue copy = value;
    Variable_Global_Set(Id(name), VARIABLE_NO_INDEX, &copy);
  }
  // A global array of reals.
  static RefArray* GlobalArray(const char* name, const std::vector<double>& values) {
    RValue array;
    RValue_SetArray(&array, Array_Create());
    for (double d : values) {
      RValue v;
      RValue_SetReal(&v, d);
      Array_Push(array.pRefArray, &v);
    }
    SetGlobal(name, array);
    // Tests rely on the global holding this same RefArray: NestedStoreThroughPushacAndPopaf stores
    // through global.a and then inspects the result through the returned pointer.
    return array.pRefArray;
  }
  static bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
};

TEST_F(ExtendedTest, ChkIndexBounds) {
  // The cases sit on both edges of the accepted range: 0 and 31999 pass, while -1 and 32000 are
  // the nearest rejected values.
  const struct {
    int32_t index;
    const char* error;  // null: passes, leaving the index
  } cases[] = {
      {0, nullptr},
      {31999, nullptr},
      {32000, "Array index must be < 32000"},
      {-1, "Array index must be positive"},
      {-2147483647, "Array index must be positive"},
  };
  std::vector<int32_t> codes;
  for (const auto& c : cases) {
    // chkindex leaves the integer on the stack, so conv.i.v can turn that same integer into the
    // value ret.v returns.
    codes.push_back(
        Game().AddCode("chk", Format("push.i %d\nchkindex\nconv.i.v\nret.v", c.index)));
  }
  // All codes are added before the single commit and run only after it; codes[i] stays paired with
  // cases[i].
  Game().Commit();
  for (size_t i = 0; i < codes.size(); ++i) {
    RValue result;
    RValue_SetUndefined(&result);
    const std::string errors = ErrorsOf([&] { result = Run(codes[i]); });
    if (cases[i].error == nullptr) {
      EXPECT_EQ(errors, "") << cases[i].index;
      ExpectReal(result, cases[i].index);
    } else {
      EXPECT_TRUE(Has(errors, cases[i].error)) << cases[i].index << ": " << errors;
    }
  }
}

// The tag is 0x01000000 plus the operand's top byte; the index its low 24 bits.
TEST_F(ExtendedTest, PushRefTag) {
  // In the last case the top byte 0xFF gives 0x01000000 + 0xFF = 0x010000FF, and the low 24 bits
  // give 0x123456. Its high bit is set on purpose useful: sign-extending the byte to -1 would give
  // the tag 0x00FFFFFF instead.
  const struct {
    uint32_t operand;
    uint32_t tag;
    int32_t index;
  } cases[] = {
      {0x06000005u, 0x01000006u, 5},
      {0x00000007u, 0x01000000u, 7},
      {0xFF123456u, 0x010000FFu, 0x123456},
  };
  std::vector<int32_t> codes;
  for (const auto& c : cases) {
    codes.push_back(Game().AddCode("ref", Format("pushref 0x%08x\nret.v", c.operand)));
  }
  Game().Commit();
  for (size_t i = 0; i < codes.size(); ++i) {
    const RValue r = Run(codes[i]);
    EXPECT_EQ(RValue_GetKind(r), VALUE_REF);
    EXPECT_EQ(r.flags, 0u);
    EXPECT_EQ(RValue_RefTag(&r), cases[i].tag) << std::hex << cases[i].operand;
    EXPECT_EQ(RValue_RefIndex(&r), cases[i].index) << std::hex << cases[i].operand;
  }
}

// isnullish pushes its answer above the value it looked at.
TEST_F(ExtendedTest, IsNullishLeavesTheValue) {
  RValue undefined;
  RValue_SetUndefined(&undefined);
  RValue null_ptr;
  RValue_SetPtr(&null_ptr, nullptr);
  RValue some_ptr;
  // Only the address of this variable matters; its content is not read.
  static int target = 0;
  RValue_SetPtr(&some_ptr, &target);
  RValue zero;
  RValue_SetReal(&zero, 0);
  const struct {
    const char* what;
    RValue value;
    double nullish;
  } cases[] = {
      {"undefined", undefined, 1}, {"a null ptr", null_ptr, 1},
      {"a ptr", some_ptr, 0},      {"the number 0", zero, 0},
  };
  // The pop into global.answer takes just the answer off the stack, so ret.v returns whatever
  // isnullish left beneath it, which should be the original value.
  const int32_t code = Game().AddCode("nullish", R"(
    push.v global.t
    isnullish
    conv.i.v
    pop.v.v global.answer
    ret.v
  )");
  Game().Commit();
  for (const auto& c : cases) {
    SetGlobal("t", c.value);
    const RValue r = Run(code);
    ExpectReal(Global("answer"), c.nullish);
    EXPECT_EQ(RValue_GetKind(r), RValue_GetKind(c.value)) << c.what;
    // Comparing the raw 64 bits covers pointers and numbers alike, so a changed payload shows even
    // when the kind still matches.
    EXPECT_EQ(r.v64, c.value.v64) << c.what;
  }
}

TEST_F(ExtendedTest, SetOwnerSignExtends) {
  const int32_t positive = Game().AddCode("owner", "push.i.e 77\nsetowner\nexit.i");
  // The negative operand shows how the integer is widened to pointer size: on a 64-bit build, zero
  // extension would give 4294967294 rather than -2.
  const int32_t negative = Game().AddCode("owner", "push.i.e -2\nsetowner\nexit.i");
  Game().Commit();
  Run(positive);
  EXPECT_EQ(reinterpret_cast<intptr_t>(Array_State().currentArrayOwner), 77);
  Run(negative);
  EXPECT_EQ(reinterpret_cast<intptr_t>(Array_State().currentArrayOwner), -2);
}

TEST_F(ExtendedTest, StaticMark) {
  const int32_t code = Game().AddCode("fn_counter", R"(
    isstaticok
    conv.i.v
    pop.v.v global.before
    setstatic
    isstaticok
    conv.i.v
    pop.v.v global.after
    exit.i
  )");
  Game().Commit();
  Run(code);
  ExpectReal(Global("before"), 0);
  ExpectReal(Global("after"), 1);
  // The mark lives in a struct attached to the code entry, not to one run, which is why the second
  // run below reads 1 before it reaches setstatic.
  CScriptObject* statics = Game().Code(code)->m_staticStruct;
  ASSERT_NE(statics, nullptr);
  const RValue* mark = statics->FindSlot(kStaticInitialisedSlot);
  ASSERT_NE(mark, nullptr);
  ExpectReal(*mark, 1);
  // The mark stays: a second run starts initialised.
  Run(code);
  ExpectReal(Global("before"), 1);
}

// a[1][2] = 7 the way nested stores are compiled: pushac hands out a ptr to
// a[1] (grown, made an array), popaf stores into its [2].
TEST_F(ExtendedTest, NestedStoreThroughPushacAndPopaf) {
  // The array starts empty, so both levels must grow: index 1 makes a two elements long, and index
  // 2 makes the inner array three long, with skipped elements reading 0. The 7 is pushed first
  // because popaf finds the value below the ptr and the index.
  RefArray* a = GlobalArray("a", {});
  RunSource(R"(
    push.d 7
    conv.d.v
    push.v global.a
    push.i.e 1
    pushac
    push.i.e 2
    popaf
    exit.i
  )");
  ASSERT_EQ(a->length, 2);
  ExpectReal(a->pElements[0], 0);
  ASSERT_EQ(RValue_GetKind(a->pElements[1]), VALUE_ARRAY);
  RefArray* inner = a->pElements[1].pRefArray;
  ASSERT_EQ(inner->length, 3);
  ExpectReal(inner->pElements[0], 0);
  ExpectReal(inner->pElements[2], 7);
  // pushac set the element owner for the pending store; popaf has cleared it again.
  EXPECT_EQ(Array_State().elementOwner, nullptr);
}

TEST_F(ExtendedTest, PushacSetsTheElementOwner) {
  RefArray* a = GlobalArray("a", {1, 2});
  RunSource("push.v global.a\npush.i.e 0\npushac\npopz.v\nexit.i");
  // No popaf follows here, and dropping the ptr with popz leaves the owner set.
  EXPECT_EQ(Array_State().elementOwner, a->pOwner);
  // The element that was a number is an empty array now.
  ASSERT_EQ(RValue_GetKind(a->pElements[0]), VALUE_ARRAY);
  EXPECT_EQ(a->pElements[0].pRefArray->length, 0);
}

TEST_F(ExtendedTest, PushafReadsAnElement) {
  GlobalArray("a", {10, 20, 30});
  ExpectReal(RunSource("push.v global.a\npush.i.e 1\npushaf\nret.v"), 20);
}

// pushaf through the ptr pushac leaves: a[1][0] of [[5], [6, 7]].
TEST_F(ExtendedTest, PushafThroughAPtr) {
  RefArray* a = GlobalArray("a", {0, 0});
  RValue inner;
  RValue_SetArray(&inner, Array_Create());
  RValue six;
  RValue_SetReal(&six, 6);
  Array_Push(inner.pRefArray, &six);
  // The element is overwritten in place, making a equal to [0, [6]], so a[1][0] is 6.
  a->pElements[1] = inner;
  ExpectReal(RunSource(R"(
    push.v global.a
    push.i.e 1
    pushac
    push.i.e 0
    pushaf
    ret.v
  )"),
             6);
}

// The second pushac replaces a's owner with b's, so only restorearef can bring a's back. It also
// empties the saved owner.
TEST_F(ExtendedTest, SaveAndRestoreTheElementOwner) {
  RefArray* a = GlobalArray("a", {1});
  RefArray* b = GlobalArray("b", {1});
  RunSource(R"(
    push.v global.a
    push.i.e 0
    pushac
    popz.v
    savearef
    push.v global.b
    push.i.e 0
    pushac
    popz.v
    restorearef
    exit.i
  )");
  EXPECT_EQ(Array_State().elementOwner, a->pOwner);
  // If both arrays shared one owner, the check above would pass without any restore.
  EXPECT_NE(a->pOwner, b->pOwner);
  EXPECT_EQ(VM_SavedElementOwner(), nullptr);
}

// Reading past the end fails where pushac would grow the array, but a negative index fails for
// pushac too. popaf rejects the array itself because it expects the ptr pushac makes. Break
// numbers are reported as 32-bit hex, so -12 appears as fffffff4.
TEST_F(ExtendedTest, ElementErrors) {
  GlobalArray("a", {10, 20, 30});
  RValue number;
  RValue_SetReal(&number, 4);
  SetGlobal("n", number);
  const struct {
    const char* source;
    const char* error;
  } cases[] = {
      {"push.v global.a\npush.i.e 5\npushaf\nret.v", "Variable Index [5] out of range [3]"},
      {"push.v global.a\npush.i.e -1\npushac\nret.v", "Variable Index [-1] out of range [3]"},
      {"push.v global.n\npush.i.e 0\npushac\nret.v", "variable is not an array"},
      {"push.d 1\nconv.d.v\npush.v global.a\npush.i.e 0\npopaf\nexit.i",
       "Array setup incorrect"},
      {"break 5\nexit.i", "Unhandled break instruction 00000005"},
      {"break -12\nexit.i", "Unhandled break instruction fffffff4"},
  };
  std::vector<int32_t> codes;
  for (const auto& c : cases) codes.push_back(Game().AddCode("err", c.source));
  Game().Commit();
  for (size_t i = 0; i < codes.size(); ++i) {
    const std::string errors = ErrorsOf([&] {
      RValue r = Run(codes[i]);
      // The result is not kept, so a value of a reference kind is released here.
      if (RValue_IsRefKind(r.kind)) RValue_Free(&r);
    });
    EXPECT_TRUE(Has(errors, cases[i].error)) << cases[i].source << ": " << errors;
  }
}

}  // namespace
