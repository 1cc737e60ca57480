// Stores into struct members by a name computed at run time (element access
// in the interpreter) and into globals holding accessors: the attribute rules
// and accessor setters of the property model.
#include <gtest/gtest.h>

#include <string>

#include "value/method.h"
#include "value/property.h"
#include "vm/builtin_variables.h"
#include "vm/interpreter_fixture.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace {

// What the setter saw.
struct Setter {
  int calls = 0;
  CScriptObject* self = nullptr;
  // A plain copy of the first argument that takes no reference, so the tests here pass numbers
  // only.
  RValue value{};
};
// The handler gets no context argument, so it reports through this one object, which outlives each
// test and must be reset before the next.
Setter s_setter;

void RecordsSetter(RValue*, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  ++s_setter.calls;
  s_setter.self = self;
  if (argc > 0) s_setter.value = args[0];
}

class ComputedStoreTest : public interp_test::InterpreterTest {
 protected:
  gamekit::LoaderOptions Options() const override { return {.global_count = 1}; }
  void SetUp() override {
    InterpreterTest::SetUp();
    s_setter = Setter{};
    Game().DeclareGlobal("s");
  }
  // Hands out the method struct itself; the RValue it was made in is a local that goes away here.
  static CScriptObject* Native(BuiltinHandler handler) {
    RValue v;
    return RValue_NewBuiltinMethod(&v, handler, nullptr, nullptr);
  }
  static RValue Number(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
  }
};

TEST_F(ComputedStoreTest, ElementStoreFollowsTheAttributesAndCallsSetters) {
  CScriptObject* target = NewPlainStruct();
  RValue one = Number(1);
  // With the enumerable bit alone the writable bit is clear, and that is what makes the first
  // store below be refused.
  target->SetMemberValue("ro", &one, RVFLAG_ENUMERABLE);
  RValue acc;
  RValue_NewAccessor(&acc, nullptr, Native(RecordsSetter));
  // 7 sets the enumerable (1), configurable (2) and writable (4) bits together.
  target->SetMemberValue("acc", &acc, 7);
  RValue holder;
  RValue_SetObject(&holder, target);
  Variable_Global_Set(Variable_FindOrAddName("s"), VARIABLE_NO_INDEX, &holder);
  // Each store pushes the value, then the name, then the struct, and popv.v.v takes the three of
  // them. The integer and the string are first converted to v, the type the element store works
  // on.
  const std::string errors = ErrorsOfSource(R"(
    push.i.e 5
    conv.i.v
    push.s "ro"
    conv.s.v
    push.v global.s
    popv.v.v element       ; s["ro"] = 5: refused, silently
    push.i.e 6
    conv.i.v
    push.s "acc"
    conv.s.v
    push.v global.s
    popv.v.v element       ; s["acc"] = 6: the setter runs
    push.i.e 7
    conv.i.v
    push.s "fresh"
    conv.s.v
    push.v global.s
    popv.v.v element       ; s["fresh"] = 7: a new member
    exit.i
  )");
  // The empty text covers the refused store too: it reports nothing.
  EXPECT_EQ(errors, "");
  RValue out;
  JS_GetOwnProperty(target, &out, "ro");
  EXPECT_EQ(out.val, 1);
  EXPECT_EQ(s_setter.calls, 1);
  EXPECT_EQ(s_setter.self, target);
  // A value of another kind becomes -1, so the check fails instead of reading val from something
  // that is no number.
  EXPECT_EQ(RValue_GetKind(s_setter.value) == VALUE_REAL ? s_setter.value.val : -1, 6);
  JS_GetOwnProperty(target, &out, "fresh");
  EXPECT_EQ(out.val, 7);
  // A member created by an element store gets the full attribute set although the source names
  // none.
  EXPECT_EQ(out.flags, JS_ATTRIBUTES_ALL);
}

TEST_F(ComputedStoreTest, GlobalHoldingAnAccessorGetsItsSetterCalled) {
  RValue acc;
  RValue_NewAccessor(&acc, nullptr, Native(RecordsSetter));
  const int32_t id = Variable_FindOrAddName("s");
  // Plain Set puts the accessor into the global; SetInChain below looks at what the global holds
  // and runs the setter. The single call counted afterwards belongs to SetInChain alone.
  Variable_Global_Set(id, VARIABLE_NO_INDEX, &acc);
  RValue v = Number(3);
  Variable_Global_SetInChain(id, VARIABLE_NO_INDEX, &v);
  EXPECT_EQ(s_setter.calls, 1);
  EXPECT_EQ(s_setter.self, Variable_GetGlobalObject());
  EXPECT_EQ(s_setter.value.val, 3);
  RValue out;
  // Starting from unset means a read that wrote nothing would fail the accessor check.
  RValue_SetUnset(&out);
  Variable_Global_Get(id, VARIABLE_NO_INDEX, &out);
  EXPECT_TRUE(JS_IsAccessorMember(&out));  // the accessor itself stays
}

}  // namespace
