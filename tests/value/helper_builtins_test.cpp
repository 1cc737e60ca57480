// The hidden helper built-ins: their registration, the struct, array and
// accessor literals, constructor calls through a script and through a
// construct routine, self / other / global and the null values, instanceof,
// delete, the print and failure helpers, constructor inheritance, the first
// instance of a target, the unhandled-exception handler kept by the object
// container, static structs by function index, and globals named after a
// script read as method values.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/value_makers.h"
#include "value/arg_getters.h"
#include "value/builtin_table.h"
#include "value/compare.h"
#include "value/exception.h"
#include "value/gc_write_target.h"
#include "value/helper_builtins.h"
#include "value/method.h"
#include "value/object_container.h"
#include "value/object_prototype.h"
#include "value/property.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "vm/try_builtins.h"
#include "value/value_links.h"
#include "vm/calls.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "vm/helper_functions.h"
#include "vm/script.h"
#include "vm/script_fixture.h"
#include "vm/variable_names.h"
#include "world/instance.h"

namespace {

using interp_test::ExpectReal;
using interp_test::ScriptDef;

// A stand-in for the "method" built-in that records its calls and makes the
// method value the way the interpreter's own maker does.
struct MethodCalls {
  // Goes up once per call, so a test can tell one call of the built-in from none or from repeats.
  int32_t count = 0;
  // Kind of the first argument, or VALUE_UNSET when the built-in was called without arguments.
  uint32_t first_kind = 0;
  int32_t index = -1;
};
// A global because a built-in handler is a plain function and has no other place to keep state
// between calls. SetUp resets it, so counts start at zero in each test.
MethodCalls g_method;

// Takes the function index from the second argument; with fewer than two it records -1. The class
// name "made by method" marks the value, so a test can tell that it came through this built-in and
// not straight from VM_MakeFunctionMethod. The mark is written only when the maker succeeds, since
// only then is there a method object to name.
void F_RecordingMethod(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  ++g_method.count;
  g_method.first_kind = argc >= 1 ? RValue_GetKind(&args[0]) : VALUE_UNSET;
  g_method.index = argc >= 2 ? ZZGetInt32(args, 1) : -1;
  if (VM_MakeFunctionMethod(g_method.index, result)) result->pObj->m_className = "made by method";
}

// Lets test code put an unset value on the stack: the scripts below call it as test_unset where an
// argument is meant to be missing.
void F_Unset(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) { RValue_SetUnset(result); }

// A construct routine that records what it was given.
struct ConstructCalls {
  int32_t count = 0;
  CScriptObject* self = nullptr;
  int32_t argc = -1;
  double first = 0;
  // Counts the calls during which `self` was the top write target. It has to be sampled inside the
  // routine, because the target is gone again once the construct call has returned.
  int32_t write_target_matches = 0;
};
ConstructCalls g_construct;

// Gives 42, a value no caller passes in, so a test that sees 42 knows the result came from this
// routine.
void ConstructRoutine(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  ++g_construct.count;
  g_construct.self = self;
  g_construct.argc = argc;
  g_construct.first = argc >= 1 ? args[0].val : 0;
  if (GC_TopWriteTarget() == self) ++g_construct.write_target_matches;
  RValue_SetReal(result, 42);
}

// A has-instance answer that is neither 0 nor 1, used to check that such an answer is reported as
// an error and not taken as true.
int32_t AnswersTwo(CScriptObject*, const RValue*) { return 2; }

class HelperBuiltinsTest : public interp_test::ScriptGameTest {
 protected:
  // The base fixture is set up first, then the built-ins are added, before a test builds code that
  // calls them by name. The two recorders and the exception state outlive a single test, so they
  // are put back to their start values here.
  void SetUp() override {
    ScriptGameTest::SetUp();
    VM_RegisterHelperFunctions();
    BuiltinFunction_Add("test_unset", F_Unset, 0);
    g_method = MethodCalls{};
    g_construct = ConstructCalls{};
    Exception_ResetState();
  }
  // Runs in the reverse spirit of SetUp: the exception state, the object container and the world
  // are cleared before the base fixture takes its own part down.
  void TearDown() override {
    Exception_ResetState();
    ObjectContainer_ForgetGlobal();
    World_Reset();
    ScriptGameTest::TearDown();
  }

  // Main code that runs `body` (ending in a call whose result is dropped) in
  // a try block and gives what the catch received (0 without a throw).
  std::string Catching(const std::string& body) {
    // Arguments are pushed last to first, so the address of the catch label is the first argument
    // of @@try_hook@@ and -1 the second. Without a throw, the code after `body` drops one value,
    // unhooks and returns 0. With a throw, control arrives at the label with the thrown value on
    // the stack; it is stored in local.e, the hook is removed, the catch is finished and the value
    // is returned. A body that leaves no result would unbalance the popz.v after it.
    return Resolve("push.i -1\nconv.i.v\npush.i {catch}\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n" + body +
                   R"(
      popz.v
      call.i @@try_unhook@@ 0
      popz.v
      push.d 0
      conv.d.v
      ret.v
    catch:
      pop.v.v local.e
      call.i @@try_unhook@@ 0
      popz.v
      call.i @@finish_catch@@ 0
      popz.v
      push.v local.e
      ret.v
    )");
  }

  // Null has two causes: no variable of that name has an id yet, or the global struct holds no
  // slot for the id. Otherwise the pointer is to the slot itself, not to a copy.
  RValue* Global(const char* name) {
    const int32_t id = Variable_FindIdByName(name);
    return id >= 0 ? Game().GlobalObject()->FindSlot(id) : nullptr;
  }
  void SetGlobal(const char* name, CScriptObject* obj) {
    RValue v;
    RValue_SetObject(&v, obj);
    Game().GlobalObject()->SetMemberValue(name, &v, JS_ATTRIBUTES_ALL);
  }
  // Reads v.pObj without looking at the kind, so a caller has to check first that the value is an
  // object. A null object, an unknown name and a missing slot all give null.
  static const RValue* Member(const RValue& v, const char* name) {
    const int32_t id = Variable_FindIdByName(name);
    return id >= 0 && v.pObj != nullptr ? v.pObj->FindSlot(id) : nullptr;
  }
  static std::string Text(const RValue* v) { return v != nullptr ? RValue_GetStringOrEmpty(v) : "<none>"; }
  // Only kinds that hold a reference are freed. Setting the value to undefined afterwards means a
  // second Drop of the same value finds nothing to free.
  static void Drop(RValue* v) {
    if (RValue_IsRefKind(v->kind)) RValue_Free(v);
    RValue_SetUndefined(v);
  }
  // Runs a handler as the interpreter would (the running built-in recorded).
  static RValue Call(const char* name, std::vector<RValue> args, CScriptObject* self = nullptr,
                     CScriptObject* other = nullptr) {
    // The arguments are released also when the handler throws.
    struct DropAll {
      // Points at the parameter of Call, which is declared before the guard and so is destroyed
      // after it. The destructor runs on a normal return and on unwinding alike. Copying an RValue
      // adds no reference, so Call takes over the references its caller puts in the list: a string
      // passed in must not be dropped again by the test.
      std::vector<RValue>* args;
      ~DropAll() {
        for (RValue& a : *args) Drop(&a);
      }
    } drop{&args};
    RValue result;
    // With an empty list the handler gets a null argument pointer along with a count of 0,
    // whatever data() of an empty vector would give.
    BuiltinFunction_Call(BuiltinFunction_Find(name), &result, self, other, static_cast<int32_t>(args.size()),
                         args.empty() ? nullptr : args.data());
    return result;
  }
  // Null is allowed and gives a value of object kind without an object, which is not the same as a
  // null or undefined value; the instanceof test relies on this.
  static RValue Object(CScriptObject* obj) {
    RValue v;
    RValue_SetObject(&v, obj);
    return v;
  }
  static RValue Str(const char* text) {
    RValue v;
    // Gives the value a defined kind before RValue_SetString writes to it.
    RValue_SetUndefined(&v);
    RValue_SetString(&v, text);
    return v;
  }
  static RValue Unset() {
    RValue v;
    RValue_SetUnset(&v);
    return v;
  }
};

// ---- Registration ---------------------------------------------------------------------------

TEST_F(HelperBuiltinsTest, RegistersTheHelpersInTheirOrderWithTheirCounts) {
  // SetUp has already registered the helpers and added test_unset. The table is emptied so that
  // positions start at 0 and the count covers the helpers alone.
  BuiltinFunction_Clear();
  VM_RegisterHelperFunctions();
  struct Row {
    const char* name;
    int32_t count;
  };
  // The position in this list is the expected index in the built-in table, so moving a row changes
  // what is tested. The number is the declared argument count; helpers that take a variable list,
  // such as @@NewObject@@, are declared with 0.
  const Row rows[] = {
      {"@@NewZAVObject@@", 0}, {"@@NewZAVArray@@", 0}, {"@@This@@", 0},           {"@@Global@@", 0},
      {"@@try_hook@@", 2},     {"@@try_unhook@@", 0},  {"@@throw@@", 1},          {"@@finish_catch@@", 0},
      {"@@finish_finally@@", 0}, {"$PRINT", 1},        {"$FAIL", 1},              {"$ERROR", 1},
      {"ERROR", 1},            {"testFailed", 1},      {"@@typeof@@", 1},         {"@@new@@", 1},
      {"@@delete@@", 1},       {"exception_unhandled_handler", 1}, {"@@instanceof@@", 2}, {"@@Null@@", 0},
      {"@@NullObject@@", 0},   {"@@Other@@", 0},       {"@@GetInstance@@", 1},    {"@@GlobalScope@@", 0},
      {"@@NewObject@@", 0},    {"@@NewProperty@@", 0}, {"@@CopyStatic@@", 1},
  };
  // Fatal on purpose: the loop below reads records 0 to 26 and would run past the table if there
  // were fewer.
  ASSERT_EQ(BuiltinFunction_Count(), 27);
  for (int32_t i = 0; i < 27; ++i) {
    const BuiltinFunction* r = BuiltinFunction_Record(i);
    EXPECT_STREQ(r->name, rows[i].name) << i;
    EXPECT_EQ(r->argCount, rows[i].count) << rows[i].name;
    EXPECT_NE(r->handler, nullptr) << rows[i].name;
  }
  // Counting from 0, row 14 is @@typeof@@ and row 4 is @@try_hook@@.
  EXPECT_EQ(BuiltinFunction_Record(14)->handler, F_JS_Typeof);
  EXPECT_EQ(BuiltinFunction_Record(4)->handler, F_TryHook);
  // Rows 11 to 13 are $ERROR, ERROR and testFailed, three names served by one handler.
  for (int32_t i : {11, 12, 13}) EXPECT_EQ(BuiltinFunction_Record(i)->handler, F_Fail);
}

// ---- Scope values and null values --------------------------------------------------------------

TEST_F(HelperBuiltinsTest, ScopeAndNullHelpersGiveTheirValues) {
  DeclareScripts({});
  // Each result goes to its own global because a script can return only one value and six are
  // checked.
  const int32_t main = BuildGame(R"(
    call.i @@This@@ 0
    pop.v.v global.t
    call.i @@Other@@ 0
    pop.v.v global.o
    call.i @@Global@@ 0
    pop.v.v global.g
    call.i @@GlobalScope@@ 0
    pop.v.v global.gs
    call.i @@Null@@ 0
    pop.v.v global.n
    call.i @@NullObject@@ 0
    pop.v.v global.no
    exit.i
  )");
  // Self and other are two separate structs, so a helper that mixed them up would give the wrong
  // pointer.
  CScriptObject* self = NewPlainStruct();
  CScriptObject* other = NewPlainStruct();
  Run(main, self, other);
  struct Case {
    const char* global;
    uint32_t kind;
    CScriptObject* object;
  };
  CScriptObject* global = Game().GlobalObject();
  // The "no" row expects object kind with a null pointer. The value of @@Null@@ is checked apart
  // from this table, since its kind is VALUE_NULL and the whole 64-bit payload has to be zero.
  const Case cases[] = {
      {"t", VALUE_OBJECT, self},  {"o", VALUE_OBJECT, other},   {"g", VALUE_OBJECT, global},
      {"gs", VALUE_OBJECT, global}, {"no", VALUE_OBJECT, nullptr},
  };
  for (const Case& c : cases) {
    const RValue* v = Global(c.global);
    ASSERT_NE(v, nullptr) << c.global;
    EXPECT_EQ(RValue_GetKind(v), c.kind) << c.global;
    EXPECT_EQ(v->pObj, c.object) << c.global;
  }
  ASSERT_NE(Global("n"), nullptr);
  EXPECT_EQ(RValue_GetKind(Global("n")), VALUE_NULL);
  EXPECT_EQ(Global("n")->v64, 0);

  // A global scope the loader set is given instead of the global struct.
  CScriptObject* scope = NewPlainStruct();
  Helper_SetGlobalScope(scope);
  RValue r = Call("@@GlobalScope@@", {});
  EXPECT_EQ(r.pObj, scope);
  // The scope is kept outside the call, so it is cleared here; the next line then shows that a
  // null scope falls back to the global struct.
  Helper_SetGlobalScope(nullptr);
  EXPECT_EQ(Call("@@GlobalScope@@", {}).pObj, global);
}

// ---- Literals ---------------------------------------------------------------------------------

TEST_F(HelperBuiltinsTest, NewObjectMakesAStructFromNameValuePairs) {
  DeclareScripts({});
  // The last value pushed is the first argument, so the pairs are written backwards: the helper
  // sees "px", 1, "py", "two". The count of 4 is the number of values, not of pairs.
  const int32_t main = BuildGame(R"(
    push.s "two"
    conv.s.v
    push.s "py"
    conv.s.v
    push.d 1
    conv.d.v
    push.s "px"
    conv.s.v
    call.i @@NewObject@@ 4
    ret.v
  )");
  RValue r = Run(main);
  ASSERT_EQ(RValue_GetKind(r), VALUE_OBJECT);
  EXPECT_EQ(r.pObj->m_prototype, JS_ObjectPrototype());
  EXPECT_STREQ(r.pObj->m_className, "Object");
  const RValue* x = Member(r, "px");
  const RValue* y = Member(r, "py");
  ASSERT_NE(x, nullptr);
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(x->val, 1.0);
  EXPECT_EQ(x->flags, JS_ATTRIBUTES_ALL);
  EXPECT_EQ(Text(y), "two");
  EXPECT_EQ(y->flags, JS_ATTRIBUTES_ALL);
  EXPECT_EQ(y->pRefString->count, 1);  // the arguments' references are gone
  // A depth of zero means that every write target opened during the construction was closed again.
  EXPECT_EQ(GC_WriteTargetDepth(), 0);
}

// One argument is half a pair: the name has no value after it. The helper is expected to report
// the name itself, which is why the test looks for "lonely" in the text.
TEST_F(HelperBuiltinsTest, NewObjectReportsANameWithoutAValue) {
  RValue name = Str("lonely");
  const std::string errors = ErrorsOf([&] {
    RValue r = Call("@@NewObject@@", {name});
    Drop(&r);
  });
  EXPECT_NE(errors.find("member lonely has no value"), std::string::npos) << errors;
}

TEST_F(HelperBuiltinsTest, NewArrayHoldsTheArgumentsInOrder) {
  DeclareScripts({});
  // The string is pushed first and the number last, so the array comes out as 1, "a".
  const int32_t main = BuildGame(R"(
    push.s "a"
    conv.s.v
    push.d 1
    conv.d.v
    call.i @@NewZAVArray@@ 2
    ret.v
  )");
  CScriptObject* self = NewPlainStruct();
  RValue r = Run(main, self);
  ASSERT_EQ(RValue_GetKind(r), VALUE_ARRAY);
  RefArray* a = r.pRefArray;
  ASSERT_EQ(a->length, 2);
  ExpectReal(a->pElements[0], 1);
  EXPECT_EQ(Text(&a->pElements[1]), "a");
  EXPECT_EQ(GC_WriteTargetDepth(), 0);

  RValue empty = Call("@@NewZAVArray@@", {});
  ASSERT_EQ(RValue_GetKind(empty), VALUE_ARRAY);
  EXPECT_EQ(empty.pRefArray->length, 0);
  // The array owner is back as it was.
  CScriptObject* owner = NewPlainStruct();
  // A known owner, different from the `self` passed to the call, is set beforehand. If the helper
  // left its own owner in place, the comparison after the call would differ. The state outlives
  // the test, so it is set back to null afterwards.
  Array_State().currentArrayOwner = owner;
  RValue one = Call("@@NewZAVArray@@", {Real(3)}, self);
  EXPECT_EQ(Array_State().currentArrayOwner, owner);
  Array_State().currentArrayOwner = nullptr;
  EXPECT_EQ(one.pRefArray->length, 1);
}

TEST_F(HelperBuiltinsTest, NewPropertyMakesAnAccessorFromSetterAndGetter) {
  CMethod* getter = JS_NewCppFunction([](RValue* r, CScriptObject*, CScriptObject*, int32_t, RValue*) {
    RValue_SetReal(r, 9);
  }, 0);
  RValue undefined;
  RValue_SetUndefined(&undefined);
  // The setter comes first in the arguments and the getter second, but the accessor keeps them the
  // other way round: slot 0 is the getter and slot 1 the setter. The undefined setter still
  // becomes a value of kind VALUE_ACCESSOR, with a null pointer.
  RValue accessor = Call("@@NewProperty@@", {undefined, Object(getter)});
  ASSERT_EQ(RValue_GetKind(accessor), VALUE_OBJECT);
  CScriptObject* a = accessor.pObj;
  EXPECT_EQ(a->m_objectKind, OBJECT_KIND_ACCESSOR);
  const RValue* get = a->FindSlot(0);
  const RValue* set = a->FindSlot(1);
  ASSERT_NE(get, nullptr);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(RValue_GetKind(get), VALUE_ACCESSOR);
  EXPECT_EQ(get->pObj, getter);
  EXPECT_EQ(RValue_GetKind(set), VALUE_ACCESSOR);
  EXPECT_EQ(set->pObj, nullptr);

  // As a member: reads run the getter; a null setter pointer counts as a
  // setter, so stores are allowed.
  CScriptObject* holder = NewPlainStruct();
  holder->SetMemberValue("v", &accessor, JS_ATTRIBUTES_ALL);
  RValue result;
  RValue_SetUndefined(&result);
  RValue member;
  // Reading takes two steps: JS_GetProperty fetches what the member holds, and JS_CallGetter then
  // runs the getter on it with the holder as the object. The getter gives 9, and the 0 checked
  // here is the return code, not the value.
  JS_GetProperty(holder, &member, "v");
  EXPECT_EQ(JS_CallGetter(holder, &result, &member), 0);
  ExpectReal(result, 9);
  EXPECT_TRUE(JS_CanPut(holder, "v"));
}

// ---- Constructor calls ---------------------------------------------------------------------------

class ConstructorTest : public HelperBuiltinsTest {
 protected:
  // Script 0 ("Point", a constructor) stores its argument in self.px; script
  // 1 ("plain") is no constructor.
  int32_t BuildConstructorGame(const std::string& main) {
    // The order of declaration fixes the function ids the tests push: "Point" is 100000 and
    // "plain" is 100001. The static_mark on the first is the difference that makes it a
    // constructor.
    DeclareScripts({
        {"zav_Script_Point", "push.v argslot.#0\npop.v.v self.px\nexit.i", {.args = 1, .static_mark = true}},
        {"zav_Script_plain", "exit.i", {.args = 0}},
    });
    return BuildGame(main);
  }
};

TEST_F(ConstructorTest, AScriptConstructorRunsOnTheNewStruct) {
  // The constructor is pushed last, so it is the first argument, and the count of 2 includes it.
  // The 7 is what remains for the script, which reads it as its argument 0 and stores it in
  // self.px.
  const int32_t main = BuildConstructorGame(R"(
    push.d 7
    conv.d.v
    push.i 100000
    conv.i.v
    call.i @@NewZAVObject@@ 2
    ret.v
  )");
  RValue r = Run(main);
  ASSERT_EQ(RValue_GetKind(r), VALUE_OBJECT);
  ASSERT_NE(Member(r, "px"), nullptr);
  ExpectReal(*Member(r, "px"), 7);
  EXPECT_STREQ(r.pObj->m_className, "zav_Script_Point");
  // Its prototype is the constructor's static struct, named after it, over
  // the Object prototype.
  CScriptObject* statics = Script_Get(0)->m_code->m_staticStruct;
  ASSERT_NE(statics, nullptr);
  EXPECT_EQ(r.pObj->m_prototype, statics);
  EXPECT_STREQ(statics->m_className, "zav_Script_Point");
  EXPECT_EQ(statics->m_prototype, JS_ObjectPrototype());
  EXPECT_EQ(GC_WriteTargetDepth(), 0);

  // The first construction stored the constructor under the script's name in
  // the global struct; later ones reuse it.
  const RValue* stored = Global("Point");
  ASSERT_NE(stored, nullptr);
  CMethod* method = Method_FromValue(stored);
  ASSERT_NE(method, nullptr);
  // The global is stored without attribute flags, unlike members of a struct literal, which carry
  // JS_ATTRIBUTES_ALL.
  EXPECT_EQ(stored->flags, 0u);
  EXPECT_NE(method->m_flags & OBJFLAG_CONSTRUCTOR, 0u);
  RValue again = Run(main);
  EXPECT_EQ(Method_FromValue(Global("Point")), method);
  EXPECT_NE(again.pObj, r.pObj);
  EXPECT_EQ(again.pObj->m_prototype, statics);
}

TEST_F(ConstructorTest, TheConstructorValueIsMadeByTheMethodBuiltin) {
  // Added before the construction runs, so the helper finds it when it needs a constructor value.
  // The checks below show how it is called: undefined as the first argument, then the function
  // index 100000, once. The class name on the stored global proves that the built-in's result is
  // what was kept.
  BuiltinFunction_Add("method", F_RecordingMethod, 2);
  const int32_t main = BuildConstructorGame(R"(
    push.d 1
    conv.d.v
    push.i 100000
    conv.i.v
    call.i @@NewZAVObject@@ 2
    ret.v
  )");
  Run(main);
  EXPECT_EQ(g_method.count, 1);
  EXPECT_EQ(g_method.first_kind, VALUE_UNDEFINED);
  EXPECT_EQ(g_method.index, 100000);
  ASSERT_NE(Global("Point"), nullptr);
  EXPECT_STREQ(Global("Point")->pObj->m_className, "made by method");
}

TEST_F(ConstructorTest, ConstructionErrors) {
  // Built only so that the two scripts exist; the main code is not run.
  const int32_t main = BuildConstructorGame("exit.i");
  (void)main;
  CScriptObject* plain_struct = NewPlainStruct();
  struct Case {
    const char* label;
    RValue constructor;
    const char* error;
  };
  RValue plain_script;
  ASSERT_TRUE(VM_MakeFunctionMethod(100001, &plain_script));
  // The first two rows reach the same script, once by its id 100001 and once as a method value,
  // and must fail alike. The last two are rejected earlier, because they name no function at all.
  const Case cases[] = {
      {"a script that is no constructor", Real(100001), "target function for 'new' must be a constructor"},
      {"a method that is no constructor", plain_script, "target function for 'new' must be a constructor"},
      {"an index that names no script", Real(3), "Trying to construct something that isn't a function"},
      {"a struct that is no method", Object(plain_struct), "Trying to construct something that isn't a function"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string errors = ErrorsOf([&] {
      RValue r = Call("@@NewZAVObject@@", {c.constructor});
      Drop(&r);
    });
    EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
  }
  // Checked after the failing calls too: an error path must not leave a write target behind, or
  // later writes would be credited to the wrong object.
  EXPECT_EQ(GC_WriteTargetDepth(), 0);
}

TEST_F(ConstructorTest, AnUnsetConstructorThrowsAReferenceError) {
  // test_unset leaves an unset value on the stack, which becomes the only argument and so the
  // constructor. The error is thrown, not just reported, so the catch block receives it and Run
  // returns the exception struct.
  const int32_t main = BuildConstructorGame(Catching(R"(
    call.i test_unset 0
    call.i @@NewZAVObject@@ 1
  )"));
  RValue caught = Run(main);
  ASSERT_EQ(RValue_GetKind(caught), VALUE_OBJECT);
  EXPECT_EQ(Text(Member(caught, "name")), "ReferenceError");
  EXPECT_EQ(Text(Member(caught, "message")), "Trying to find a constructor which does not exist");
  EXPECT_FALSE(Exception_Pending());
}

TEST_F(HelperBuiltinsTest, NewCallsTheConstructRoutine) {
  CMethod* f = JS_NewCppFunction([](RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {}, 0);
  f->m_construct = ConstructRoutine;
  CScriptObject* other = NewPlainStruct();
  // The routine is given the function as `self` and only the arguments after it: from {f, 5} it
  // sees a count of 1 and a first value of 5. The function must also be the top write target while
  // the routine runs. Its own body does nothing, so the 42 can only come from the construct
  // routine.
  RValue r = Call("@@new@@", {Object(f), Real(5)}, nullptr, other);
  EXPECT_EQ(g_construct.count, 1);
  EXPECT_EQ(g_construct.self, f);
  EXPECT_EQ(g_construct.argc, 1);
  EXPECT_EQ(g_construct.first, 5.0);
  EXPECT_EQ(g_construct.write_target_matches, 1);
  ExpectReal(r, 42);
  EXPECT_EQ(GC_WriteTargetDepth(), 0);

  CMethod* without = JS_NewCppFunction([](RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {}, 0);
  struct Case {
    const char* label;
    RValue callee;
    const char* error;
  };
  // The three messages separate three checks: the value is no object, the object is no method, or
  // the method has no construct routine.
  const Case cases[] = {
      {"a method without a construct routine", Object(without),
       "Trying to construct something that does not have a constructor"},
      {"a struct that is no method", Object(NewPlainStruct()), "Trying to construct something that isn't a function"},
      {"a number", Real(1), "Trying to construct something which isn't an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string errors = ErrorsOf([&] {
      RValue x = Call("@@new@@", {c.callee});
      Drop(&x);
    });
    EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
  }
}

// ---- instanceof ----------------------------------------------------------------------------------

TEST_F(HelperBuiltinsTest, InstanceOfAsksTheFunctionsHasInstanceRoutine) {
  CMethod* f = JS_NewCppFunction([](RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {}, 0);
  CScriptObject* p = NewPlainStruct();
  // The function's prototype member is read from slot 0. The test puts `p` there and also links
  // `p` as the prototype of `instance`, which makes the answer true; the stranger has no such
  // link.
  RValue* prototype_member = CScriptObject::GetSlotById(f, 0);
  RValue_SetObject(prototype_member, p);
  CScriptObject* instance = NewPlainStruct();
  instance->m_prototype = p;
  SetGlobal("F", f);
  SetGlobal("inst", instance);
  SetGlobal("stranger", NewPlainStruct());
  DeclareScripts({});
  // The value is pushed first and the function last, so the function is argument 0 and the value
  // argument 1. The direct calls in the tests below list them in that order.
  const int32_t main = BuildGame(R"(
    push.v global.inst
    push.v global.F
    call.i @@instanceof@@ 2
    pop.v.v global.yes
    push.v global.stranger
    push.v global.F
    call.i @@instanceof@@ 2
    pop.v.v global.no
    exit.i
  )");
  Run(main);
  ASSERT_NE(Global("yes"), nullptr);
  EXPECT_EQ(RValue_GetKind(Global("yes")), VALUE_BOOL);
  EXPECT_EQ(Global("yes")->val, 1.0);
  EXPECT_EQ(RValue_GetKind(Global("no")), VALUE_BOOL);
  EXPECT_EQ(Global("no")->val, 0.0);
}

TEST_F(HelperBuiltinsTest, InstanceOfErrors) {
  CMethod* no_prototype = JS_NewCppFunction([](RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {}, 0);
  CMethod* two = JS_NewCppFunction([](RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {}, 0);
  // Replaces the routine that JS_NewCppFunction set up. The `no_prototype` method keeps that
  // routine but has nothing stored in its slot 0, so the two fail at different points with the
  // same message.
  two->m_hasInstance = AnswersTwo;
  RValue bare_method;
  CMethod* bare = RValue_NewMethod(&bare_method);
  (void)bare;
  CScriptObject* value = NewPlainStruct();
  struct Case {
    const char* label;
    RValue function;
    const char* error;
  };
  // The numbers in the messages tell two checks apart: (2) is for an object that is no method, (1)
  // for a method that lacks the routine.
  const Case cases[] = {
      {"a number", Real(2), "Trying to look for instances of something which isn't an object"},
      {"a struct that is no method", Object(NewPlainStruct()),
       "Trying to find instances of something which isn't a function (2)"},
      {"a method without a has-instance routine", bare_method,
       "Trying to find instances of something which isn't a function (1)"},
      {"a prototype member that is no struct", Object(no_prototype), "Left-hand side of instanceof is not an object"},
      {"a routine answering 2", Object(two), "Left-hand side of instanceof is not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RValue result;
    const std::string errors = ErrorsOf([&] { result = Call("@@instanceof@@", {c.function, Object(value)}); });
    EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
  }
  // A struct value without an object answers false without a report.
  RValue result;
  // The null object stands on the function side here. It passes as an object, unlike the number in
  // the first row, and gives false without any text.
  const std::string quiet = ErrorsOf([&] { result = Call("@@instanceof@@", {Object(nullptr), Object(value)}); });
  EXPECT_EQ(quiet, "");
  EXPECT_EQ(RValue_GetKind(result), VALUE_BOOL);
  EXPECT_EQ(result.val, 0.0);
}

TEST_F(HelperBuiltinsTest, InstanceOfAnUnsetSideThrowsAReferenceError) {
  struct Case {
    const char* label;
    const char* body;
    const char* message;
  };
  // What is pushed first is the value (lhs), what is pushed last is the function (rhs). In the
  // first row the function is a plain struct, which would be an error of its own, yet the unset
  // value is what gets reported; so unset sides are tested before the function is examined.
  const Case cases[] = {
      {"unset value", "call.i test_unset 0\ncall.i @@This@@ 0\ncall.i @@instanceof@@ 2\n",
       "lhs of instanceof does not exist"},
      {"unset function", "call.i @@This@@ 0\ncall.i test_unset 0\ncall.i @@instanceof@@ 2\n",
       "rhs of instanceof does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case builds its own game. After the restart the helpers and test_unset are registered
    // again, before the code that calls them is built.
    Restart();
    VM_RegisterHelperFunctions();
    BuiltinFunction_Add("test_unset", F_Unset, 0);
    DeclareScripts({});
    const int32_t main = BuildGame(Catching(c.body));
    RValue caught = Run(main, NewPlainStruct());
    ASSERT_EQ(RValue_GetKind(caught), VALUE_OBJECT);
    EXPECT_EQ(Text(Member(caught, "name")), "ReferenceError");
    EXPECT_EQ(Text(Member(caught, "message")), c.message);
  }
}

// ---- typeof, delete, print, failures ---------------------------------------------------------------

TEST_F(HelperBuiltinsTest, TypeofAndDelete) {
  DeclareScripts({});
  const int32_t main = BuildGame(R"(
    push.d 1
    conv.d.v
    call.i @@typeof@@ 1
    pop.v.v global.type
    push.s "gone"
    conv.s.v
    call.i @@delete@@ 1
    ret.v
  )");
  RValue r = Run(main);
  EXPECT_EQ(RValue_GetKind(r), VALUE_UNDEFINED);
  EXPECT_EQ(Text(Global("type")), "number");

  // The argument is released in place.
  RValue s = Str("text");
  RefString* record = s.pRefString;
  RValue_CopyRef(&s, &s);  // a second reference, so the record outlives the call
  RValue args[1] = {s};
  RValue result;
  // Called directly and not through Call, which would set the arguments to undefined itself and so
  // hide whether F_Delete did. The record's count goes from 1 to 2 with the extra reference; the
  // plain copy into `args` adds none; the delete takes it back to 1, and the last line releases
  // the rest.
  F_Delete(&result, nullptr, nullptr, 1, args);
  EXPECT_EQ(RValue_GetKind(args[0]), VALUE_UNDEFINED);
  EXPECT_EQ(RValue_GetKind(result), VALUE_UNDEFINED);
  EXPECT_EQ(record->count, 1);
  RValue_Free(&s);
}

TEST_F(HelperBuiltinsTest, PrintWritesToTheConsoleAndTheFailuresRaiseTheirText) {
  RValue text = Str("hello there");
  // The printed text is caught by the same capture as the errors, so ErrorsOf serves for both.
  const std::string printed = ErrorsOf([&] { Call("$PRINT", {text}); });
  EXPECT_NE(printed.find("hello there"), std::string::npos) << printed;
  for (const char* name : {"$FAIL", "$ERROR", "ERROR", "testFailed"}) {
    SCOPED_TRACE(name);
    RValue message = Str("it broke");
    const std::string errors = ErrorsOf([&] { Call(name, {message}); });
    EXPECT_NE(errors.find("it broke"), std::string::npos) << errors;
  }
}

// ---- Constructor inheritance ----------------------------------------------------------------------

TEST_F(HelperBuiltinsTest, CopyStaticLinksTheParentsStaticStructUnderSelfsPrototype) {
  DeclareScripts({{"zav_Script_Parent", "exit.i", {.static_mark = true}}});
  const int32_t with_offset = BuildGame("push.i 100000\nconv.i.v\ncall.i @@CopyStatic@@ 1\nexit.i");
  CScriptObject* parent_statics = CCode_GetStaticStruct(Script_Get(0)->m_code);
  struct Case {
    const char* label;
    std::vector<RValue> args;
    bool linked;
  };
  // 0 and 100000 name the same script: the helper accepts a plain script number as well as a
  // function id, which is the number plus 100000. 7 names no script, and the prototype must then
  // keep the link it had.
  const Case cases[] = {
      {"script number", {Real(0)}, true},
      {"function id", {Real(100000)}, true},
      {"no such script", {Real(7)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new prototype for each case, so that a link made by an earlier case cannot make a later
    // one pass.
    CScriptObject* proto = Prototype_Create();
    CScriptObject* self = NewPlainStruct();
    self->m_prototype = proto;
    CScriptObject* before = proto->m_prototype;
    Call("@@CopyStatic@@", c.args, self);
    EXPECT_EQ(proto->m_prototype, c.linked ? parent_statics : before);
  }
  // From running code.
  CScriptObject* proto = Prototype_Create();
  CScriptObject* self = NewPlainStruct();
  self->m_prototype = proto;
  Run(with_offset, self);
  EXPECT_EQ(proto->m_prototype, parent_statics);

  // A link that would close the chain into a loop is not made.
  CScriptObject* looping = NewPlainStruct();
  // Here self's prototype is the parent's static struct itself. Linking the parent under it would
  // make that struct its own prototype, and a walk up the chain would never end.
  looping->m_prototype = parent_statics;
  CScriptObject* parent_proto = parent_statics->m_prototype;
  Call("@@CopyStatic@@", {Real(0)}, looping);
  EXPECT_EQ(parent_statics->m_prototype, parent_proto);
  // No prototype: nothing happens.
  CScriptObject* orphan = NewPlainStruct();
  orphan->m_prototype = nullptr;
  Call("@@CopyStatic@@", {Real(0)}, orphan);
  EXPECT_EQ(orphan->m_prototype, nullptr);
}

// ---- Instances -------------------------------------------------------------------------------------

TEST_F(HelperBuiltinsTest, GetInstanceGivesTheFirstInstanceOfATarget) {
  CObjectDef& object = *Object_Create(3, "obj_box");
  CInstance instance(100007, &object);
  // The instance has to be found in two ways: by its id 100007, through the registration, and by
  // object index 3, through the list of that object.
  Instance_Register(&instance);
  object.AddInstance(&instance);
  CScriptObject* self = NewPlainStruct();
  struct Case {
    const char* label;
    double target;
    CScriptObject* expected;
  };
  // The helper tells targets apart by number: 3 and 4 are object indices, 100007 and 100999
  // instance ids, and -1 stands for self. A target without an instance still gives object kind,
  // with a null pointer.
  const Case cases[] = {
      {"object index", 3, &instance},
      {"instance id", 100007, &instance},
      {"object without instances", 4, nullptr},
      {"unknown instance id", 100999, nullptr},
      {"self", -1, self},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RValue r = Call("@@GetInstance@@", {Real(c.target)}, self);
    EXPECT_EQ(RValue_GetKind(r), VALUE_OBJECT);
    EXPECT_EQ(r.pObj, c.expected);
  }
  // The instance is a local variable, so the world is reset while it still exists; the reset in
  // TearDown would come only after it is destroyed.
  World_Reset();
}

// ---- The unhandled-exception handler -------------------------------------------------------------

TEST_F(HelperBuiltinsTest, TheUnhandledExceptionHandlerIsKeptByTheObjectContainer) {
  // The container has to exist before the handler is set, since it is what keeps the handler.
  ASSERT_NE(ObjectContainer_CreateGlobal(), nullptr);
  CMethod* handler = JS_NewCppFunction([](RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {}, 1);
  RValue previous = Call("exception_unhandled_handler", {Object(handler)});
  EXPECT_EQ(RValue_GetKind(previous), VALUE_UNDEFINED);
  EXPECT_TRUE(ObjectContainer_Contains(handler));
  RValue undefined;
  RValue_SetUndefined(&undefined);
  // Each call returns the handler that was set before it, so passing undefined both clears the
  // handler and reads it back.
  previous = Call("exception_unhandled_handler", {undefined});
  EXPECT_EQ(previous.pObj, handler);
  EXPECT_FALSE(ObjectContainer_Contains(handler));

  // A function index is made into a method by the "method" built-in.
  BuiltinFunction_Add("method", F_RecordingMethod, 2);
  const int32_t index = BuiltinFunction_Find("@@This@@");
  Call("exception_unhandled_handler", {Real(index)});
  EXPECT_EQ(g_method.count, 1);
  EXPECT_EQ(g_method.index, index);
  // The handler made from the index is read back the same way; its class name shows that it is the
  // value the "method" built-in returned.
  previous = Call("exception_unhandled_handler", {undefined});
  ASSERT_EQ(RValue_GetKind(previous), VALUE_OBJECT);
  EXPECT_STREQ(previous.pObj->m_className, "made by method");
}

// ---- Static structs by function index and globals named after scripts ------------------------------

TEST_F(HelperBuiltinsTest, StaticStructOfAFunctionIndexIsTheScriptsAndCached) {
  DeclareScripts({{"walk", "exit.i"}, {"run", "exit.i"}});
  BuildGame("exit.i");
  // Id 100001 is the second script, "run", as ids count from 100000. That makes 99999 the last
  // number below the script range.
  CScriptObject* first = Function_GetStaticStruct(100001);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, Script_Get(1)->m_code->m_staticStruct);
  EXPECT_EQ(Function_GetStaticStruct(100001), first);
  EXPECT_NE(Function_GetStaticStruct(100000), first);
  EXPECT_EQ(Function_GetStaticStruct(99999), nullptr);
  EXPECT_EQ(Function_GetStaticStruct(5), nullptr);
  // No script and no code object with that index: null, and it stays null.
  EXPECT_EQ(Function_GetStaticStruct(100050), nullptr);
  EXPECT_EQ(Function_GetStaticStruct(100050), nullptr);
}

TEST_F(HelperBuiltinsTest, AGlobalNamedAfterAScriptReadsAsTheMethodBuiltinsValue) {
  BuiltinFunction_Add("method", F_RecordingMethod, 2);
  DeclareScripts({{"walk", "push.d 3\nconv.d.v\nret.v"}});
  // No global "walk" is ever stored. The read finds the script of that name instead and asks the
  // "method" built-in for a value, with undefined and the id 100000.
  const int32_t main = BuildGame("push.v global.walk\nret.v");
  RValue r = Run(main);
  ASSERT_EQ(RValue_GetKind(r), VALUE_OBJECT);
  EXPECT_EQ(g_method.count, 1);
  EXPECT_EQ(g_method.first_kind, VALUE_UNDEFINED);
  EXPECT_EQ(g_method.index, 100000);
  CMethod* method = Method_FromValue(&r);
  ASSERT_NE(method, nullptr);
  EXPECT_STREQ(method->m_className, "made by method");
  EXPECT_EQ(method->m_script, Script_Get(0));
  // It calls the script.
  RValue result;
  RValue_SetUndefined(&result);
  // Called with no self, no other and no arguments; the 3 returned by the script shows that the
  // method value can be used and not only inspected.
  VM_CallMethod(nullptr, nullptr, &result, 0, &r, nullptr);
  ExpectReal(result, 3);
}

}  // namespace
