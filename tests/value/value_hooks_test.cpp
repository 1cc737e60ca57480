// The value layer's services from above (value_hooks.h) as they answer before
// the engine fills them: as if no game were loaded. Each test puts the
// engine's record back.
#include "value/value_hooks.h"

#include <gtest/gtest.h>

#include "engine/layer_hooks.h"
#include "value/arg_getters.h"
#include "value/helper_builtins.h"
#include "value/method.h"
#include "value/ref_string.h"
#include "value/value_fixture.h"

namespace {

class ValueHooksTest : public value_test::ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    // A null record brings the defaults back, so each test starts without the engine's entries.
    Value_InstallHooks(nullptr);
  }
  void TearDown() override {
    // Done before the base teardown, so the remaining objects are deleted with the engine's
    // entries in place again.
    Engine_InstallLayerHooks();
    ValueTest::TearDown();
  }
};

TEST_F(ValueHooksTest, WithoutTheInterpreterNothingIsCallableOrNamed) {
  const ValueHooks& hooks = Value_Hooks();
  RValue number;
  RValue_SetReal(&number, 100001.0);
  EXPECT_FALSE(hooks.is_callable(&number));
  RValue made;
  // Set beforehand, so the kind check below shows that neither refused call left a value in it.
  RValue_SetUndefined(&made);
  EXPECT_FALSE(hooks.make_function_method(100001, &made));
  EXPECT_FALSE(Helper_MakeMethodValue(100001, &made, nullptr, nullptr));
  EXPECT_EQ(RValue_GetKind(&made), VALUE_UNDEFINED);
  EXPECT_EQ(hooks.variable_name(100000), nullptr);
  EXPECT_EQ(hooks.function_statics(1), nullptr);
  EXPECT_EQ(hooks.call_stack_text(), nullptr);
  EXPECT_FALSE(hooks.debugger_connected());
}

TEST_F(ValueHooksTest, ACallWithoutTheInterpreterReleasesTheResultAndLeavesUndefined) {
  RValue result;
  RValue_SetUndefined(&result);
  // With a string in the result going in, undefined afterwards can only come from the call itself.
  RValue_SetString(&result, "held until the call");
  RValue callee;
  RValue_SetReal(&callee, 3.0);
  EXPECT_EQ(Value_Hooks().call_method(nullptr, nullptr, &result, 0, &callee, nullptr), &result);
  EXPECT_EQ(RValue_GetKind(&result), VALUE_UNDEFINED);
}

// Only its address matters here: the test wraps it in a method and never calls it.
RValue* ResultOnly(CScriptObject*, CScriptObject*, RValue* result, int32_t, RValue**) { return result; }

TEST_F(ValueHooksTest, AMethodOverACompiledRoutineWithoutAScriptHasNoName) {
  RValue v;
  CMethod* method = RValue_NewFunctionMethod(&v, ResultOnly, nullptr);
  ASSERT_NE(method, nullptr);
  EXPECT_EQ(method->m_name, nullptr);
  EXPECT_EQ(method->StaticStruct(), nullptr);
  EXPECT_EQ(method->m_flags & OBJFLAG_CONSTRUCTOR, 0u);
}

int32_t FortyTwo(const CScriptObject*) { return 42; }

TEST_F(ValueHooksTest, AnEntryLeftNullKeepsItsDefault) {
  // The braces set each entry to null, which is what marks it as not supplied; an uninitialised
  // pointer would be taken for a real entry.
  ValueHooks hooks{};
  hooks.instance_id = FortyTwo;
  Value_InstallHooks(&hooks);
  // The supplied entry ignores its argument, so null is fine here.
  EXPECT_EQ(Value_Hooks().instance_id(nullptr), 42);
  EXPECT_NE(Value_Hooks().is_callable, nullptr);
  RValue number;
  RValue_SetReal(&number, 1.0);
  EXPECT_FALSE(Value_Hooks().is_callable(&number));
  // This default is called with a null argument and must answer false, not read through it.
  EXPECT_FALSE(Value_Hooks().method_has_code(nullptr));
}

}  // namespace
