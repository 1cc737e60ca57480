// The method built-ins over a game of scripts: the method cache (one unbound
// method per function index, bound methods never cached, nothing handed out
// that the game's container no longer holds), the forms of the function
// argument, bindings, the function index and bound self of a method,
// method_call's range, and the weak-reference built-ins, including a target
// that the collector frees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtin_call.h"
#include "builtins/method_functions.h"
#include "value/arg_getters.h"
#include "value/gc_fixture.h"
#include "value/method.h"
#include "value/method_cache.h"
#include "value/object_container.h"
#include "value/ref_array.h"
#include "value/weak_ref.h"
#include "vm/script_fixture.h"
#include "world/instance_id_table.h"
#include "world/instance.h"

namespace {

using builtin_test::Call;
using interp_test::ScriptDef;

// A local helper for the undefined first argument of method(), which asks for a method with no
// bound self.
RValue Undef() {
  RValue v;
  RValue_SetUndefined(&v);
  return v;
}

// Takes nullptr as well: the value then has the object kind but no object behind it, a form that
// weak_ref_create must refuse.
RValue Obj(CScriptObject* obj) {
  RValue v;
  RValue_SetObject(&v, obj);
  return v;
}

// Each argument's number (or kind name) joined with ",".
void F_Join(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // With argc 0 the text stays empty and the result is still a string, so a call over an empty
  // range yields "" and not undefined. A real 2 prints as "2"; a value of another kind shows up as
  // its kind name, which exposes a wrongly passed argument.
  std::string text;
  for (int32_t i = 0; i < argc; ++i) {
    if (i > 0) text += ",";
    text += RValue_GetKind(&args[i]) == VALUE_REAL ? interp_test::Format("%g", args[i].val)
                                                   : std::string(RValue_KindName(&args[i]));
  }
  RValue_SetString(result, text.c_str());
}

// A second function index for the tests that cache methods or ask for their index. No test here
// calls it through a method.
void F_Other(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, 1);
}

// Built-ins 0..2; scripts 0..3 (code index = script number), so a code
// index of 3 or more names a script, not a built-in.
class MethodFunctionsTest : public interp_test::ScriptGameTest {
 protected:
  // These indices must match the order of the BuiltinFunction_Add calls in SetUp.
  static constexpr int32_t kJoin = 0;
  static constexpr int32_t kOther = 1;

  // The three built-ins take indices 0 to 2, which makes 3 the lowest index that can name a script
  // by its code. Adding a built-in here would shift that limit and turn the index 3 used by the
  // tests into a built-in.
  void SetUp() override {
    ScriptGameTest::SetUp();
    BuiltinFunction_Add("test_join", F_Join, -1);  // 0
    BuiltinFunction_Add("test_other", F_Other, 0);  // 1
    BuiltinFunction_Add("method", F_Method, 2);    // 2
    // The cache keeps methods only while a global container exists, so the caching tests depend on
    // this call.
    container_ = ObjectContainer_CreateGlobal();
    // Script n has the function index 100000 + n, so "echo" is 100001. It returns its first
    // argument, which lets a test see what a call passed; the other scripts just exit.
    DeclareScripts({{"s0", "exit.i"},
                    {"echo", "push.v argslot.#0\nret.v", {.args = 1}},
                    {"s2", "exit.i"},
                    {"s3", "exit.i"}});
    BuildGame("exit.i");
  }
  // The arrays are released while the game still stands, and the base class comes last, in the
  // reverse order of SetUp. A test may have replaced the container by then; whichever is current
  // gets forgotten.
  void TearDown() override {
    for (RValue& v : arrays_) RValue_Free(&v);
    arrays_.clear();
    ObjectContainer_ForgetGlobal();
    ScriptGameTest::TearDown();
  }

  // The returned value and the entry in arrays_ refer to the same array, which TearDown releases
  // once. Tests must therefore not free what they get from here.
  RValue Array(const std::vector<RValue>& elements) {
    RValue v;
    RValue_SetArray(&v, Array_Create());
    for (const RValue& e : elements) Array_Push(v.pRefArray, &e);
    arrays_.push_back(v);
    return v;
  }
  static CMethod* MethodOf(const RValue& v) { return Method_FromValue(&v); }
  // Consumes its argument: the value is freed after its text is copied out. A result that is no
  // string gives its kind name, so an undefined result cannot pass for an empty string.
  static std::string Text(RValue v) {
    std::string text = RValue_GetKind(&v) == VALUE_STRING ? RValue_GetStringOrEmpty(&v) : RValue_KindName(&v);
    RValue_Free(&v);
    return text;
  }

  CObjectContainer* container_ = nullptr;
  std::vector<RValue> arrays_;
};

// ---- method ----------------------------------------------------------------------------

TEST_F(MethodFunctionsTest, UnboundMethodsAreCachedPerIndexAndBoundOnesNever) {
  // One index for each way to name a function: built-in 0, script 1 as 100000 + 1, and code index
  // 3.
  for (double index : {static_cast<double>(kJoin), 100001.0, 3.0}) {
    SCOPED_TRACE(index);
    // Read anew on each pass, since the cache keeps the entries of the earlier indices. Two
    // unbound calls must then add exactly one entry: the first creates it and the second finds it.
    const uint32_t before = MethodCache_Count();
    const RValue a = Call(F_Method, {Undef(), Real(index)});
    const RValue b = Call(F_Method, {Undef(), Real(index)});
    ASSERT_NE(MethodOf(a), nullptr);
    EXPECT_EQ(a.pObj, b.pObj);
    EXPECT_TRUE(ObjectContainer_Contains(a.pObj));
    EXPECT_EQ(MethodCache_Count(), before + 1);

    // The same struct and the same function still give two separate methods. Sharing one would be
    // wrong as soon as the binding differed, so neither enters the cache or the container, and the
    // count stays where the unbound calls left it.
    CScriptObject* s = NewPlainStruct();
    const RValue c = Call(F_Method, {Obj(s), Real(index)});
    const RValue d = Call(F_Method, {Obj(s), Real(index)});
    ASSERT_NE(MethodOf(c), nullptr);
    EXPECT_NE(c.pObj, d.pObj);
    EXPECT_NE(c.pObj, a.pObj);
    EXPECT_EQ(MethodOf(c)->BoundSelf(), s);
    EXPECT_FALSE(ObjectContainer_Contains(c.pObj));
    EXPECT_EQ(MethodCache_Count(), before + 1);
  }
}

TEST_F(MethodFunctionsTest, FunctionArgumentsGetTheirOwnShareOfTheCache) {
  RValue args[] = {Real(kJoin)};
  // A plain number passed where a function is expected becomes a method through the same cache, so
  // the getter and method() must agree on one object for index 0.
  RValue* viaGetter = ZZGetMethod(args, 0, nullptr, nullptr);
  ASSERT_NE(viaGetter, nullptr);
  const RValue direct = Call(F_Method, {Undef(), Real(kJoin)});
  EXPECT_EQ(viaGetter->pObj, direct.pObj);
}

TEST_F(MethodFunctionsTest, NothingIsCachedWithoutAContainerNorHandedOutFromAnOldOne) {
  const RValue old = Call(F_Method, {Undef(), Real(kOther)});
  // From here there is no container to keep a method alive, so each call has to build its own, and
  // the entry made for the old container must not be reused.
  ObjectContainer_ForgetGlobal();
  const RValue a = Call(F_Method, {Undef(), Real(kOther)});
  const RValue b = Call(F_Method, {Undef(), Real(kOther)});
  EXPECT_NE(a.pObj, old.pObj);  // the old method is no longer kept alive
  EXPECT_NE(a.pObj, b.pObj);
  ObjectContainer_CreateGlobal();  // a new game
  // The cache works again with the new container: the first call builds a method different from
  // the old game's, and the second call returns that same one.
  const RValue c = Call(F_Method, {Undef(), Real(kOther)});
  EXPECT_NE(c.pObj, old.pObj);
  EXPECT_EQ(Call(F_Method, {Undef(), Real(kOther)}).pObj, c.pObj);
  // Emptying the cache is enough to force a new method, even though the container is still in
  // place.
  MethodCache_Reset();
  EXPECT_EQ(MethodCache_Count(), 0u);
  EXPECT_NE(Call(F_Method, {Undef(), Real(kOther)}).pObj, c.pObj);
}

TEST_F(MethodFunctionsTest, TheFunctionIndexChoosesWhatTheMethodRuns) {
  // A method for a built-in carries the handler in m_builtin and the class name "Function"; one
  // for a script carries m_script, the script's name and the class name "method".
  const RValue builtin = Call(F_Method, {Undef(), Real(kJoin)});
  ASSERT_NE(MethodOf(builtin), nullptr);
  EXPECT_EQ(MethodOf(builtin)->m_builtin, &F_Join);
  EXPECT_STREQ(MethodOf(builtin)->m_className, "Function");

  const RValue script = Call(F_Method, {Undef(), Real(100001)});
  ASSERT_NE(MethodOf(script), nullptr);
  EXPECT_EQ(MethodOf(script)->m_script, Script_Get(1));
  EXPECT_STREQ(MethodOf(script)->m_className, "method");
  EXPECT_STREQ(MethodOf(script)->m_name, Script_Get(1)->m_name);
  EXPECT_NE(MethodOf(script)->StaticStruct(), nullptr);

  // A code index below 100000 (and at or above the built-in count).
  const RValue byCode = Call(F_Method, {Undef(), Real(3)});
  ASSERT_NE(MethodOf(byCode), nullptr);
  EXPECT_EQ(MethodOf(byCode)->m_script, Script_Get(3));

  // Indices that name nothing: undefined, or a struct value of no object.
  struct Case {
    // The scripts end at 100003, so 100004 is one past the last, and 99999 is a code index that no
    // script has. Both give a value of object kind with a null pointer, so a caller that checks
    // only the kind would go on to use a null object.
    double index;
    bool undefined;
  } cases[] = {{-1, true}, {-2, true}, {16777216.0 + 100000, true}, {100004, false}, {99999, false}};
  for (const Case& c : cases) {
    const RValue r = Call(F_Method, {Undef(), Real(c.index)});
    if (c.undefined) {
      EXPECT_EQ(RValue_GetKind(&r), VALUE_UNDEFINED) << c.index;
    } else {
      EXPECT_EQ(RValue_GetKind(&r), VALUE_OBJECT) << c.index;
      EXPECT_EQ(r.pObj, nullptr) << c.index;
    }
  }
}

TEST_F(MethodFunctionsTest, AMethodArgumentIsRebuiltForScriptsAndReturnedForBuiltIns) {
  CScriptObject* s = NewPlainStruct();
  // A method of a built-in passes through unchanged: the struct given as self is ignored, and the
  // original stays unbound.
  const RValue builtin = Call(F_Method, {Undef(), Real(kJoin)});
  const RValue same = Call(F_Method, {Obj(s), builtin});
  EXPECT_EQ(same.pObj, builtin.pObj);
  EXPECT_EQ(MethodOf(builtin)->BoundSelf(), nullptr);

  const RValue script = Call(F_Method, {Undef(), Real(100001)});
  // Taken after the script's own unbound method was cached, so that the two rebuilds below, one
  // bound and one unbound, must leave the count alone.
  const uint32_t cached = MethodCache_Count();
  const RValue bound = Call(F_Method, {Obj(s), script});
  ASSERT_NE(MethodOf(bound), nullptr);
  EXPECT_NE(bound.pObj, script.pObj);
  EXPECT_EQ(MethodOf(bound)->m_script, Script_Get(1));
  EXPECT_EQ(MethodOf(bound)->BoundSelf(), s);
  const RValue unbound = Call(F_Method, {Undef(), script});
  EXPECT_NE(unbound.pObj, script.pObj);  // a method argument is never cached
  EXPECT_EQ(MethodCache_Count(), cached);

  // A struct that is not a method names no function, so the result is undefined.
  CScriptObject* plain = NewPlainStruct();
  EXPECT_EQ(RValue_GetKind(Call(F_Method, {Undef(), Obj(plain)})), VALUE_UNDEFINED);
}

TEST_F(MethodFunctionsTest, BindingAnInstanceIdStoresTheInstance) {
  // The instance lives on the stack and the id table is given its address, which is why
  // World_Reset is called before the test's scope ends.
  CInstance instance(100123, nullptr);
  Instance_Register(&instance);
  const RValue bound = Call(F_Method, {Real(100123), Real(100001)});
  ASSERT_NE(MethodOf(bound), nullptr);
  EXPECT_EQ(MethodOf(bound)->BoundSelf(), &instance);
  // The method holds the instance itself, but method_get_self hands back its id as a real, unlike
  // a bound struct, which comes back as the object.
  const RValue self = Call(F_MethodGetSelf, {bound});
  ASSERT_EQ(RValue_GetKind(&self), VALUE_REAL);
  EXPECT_EQ(self.val, 100123);

  // The id -16 yields a usable method with no bound self and raises no error, whereas the unknown
  // id 100999 below raises one and yields undefined.
  const RValue none = Call(F_Method, {Real(-16), Real(kJoin)});
  ASSERT_NE(MethodOf(none), nullptr);
  EXPECT_EQ(MethodOf(none)->BoundSelf(), nullptr);

  RValue result = Undef();
  const std::string errors = ErrorsOf([&] { result = Call(F_Method, {Real(100999), Real(kJoin)}); });
  EXPECT_NE(errors.find("Unable to find instance for id 100999"), std::string::npos) << errors;
  EXPECT_EQ(RValue_GetKind(&result), VALUE_UNDEFINED);
  World_Reset();
}

// ---- method_get_index, method_get_self ------------------------------------------------

TEST_F(MethodFunctionsTest, GetIndexGivesTheFunctionIndexOfAMethod) {
  // Script methods report the 100000-based form whichever way they were made: code index 3 comes
  // back as 100003. A built-in keeps its plain index, and a binding changes nothing.
  struct Case {
    RValue method;
    double expected;
  } cases[] = {
      {Call(F_Method, {Undef(), Real(100001)}), 100001},
      {Call(F_Method, {Undef(), Real(3)}), 100003},
      {Call(F_Method, {Obj(NewPlainStruct()), Real(100002)}), 100002},
      {Call(F_Method, {Undef(), Real(kOther)}), kOther},
  };
  for (const Case& c : cases) {
    const RValue r = Call(F_MethodGetIndex, {c.method});
    ASSERT_EQ(RValue_GetKind(&r), VALUE_REAL);
    EXPECT_EQ(r.val, c.expected);
  }
  // Only a method is accepted. The number 100001 gives undefined although it names a script, and
  // so does a plain struct. The C++ function below answers -1 for no method instead.
  EXPECT_EQ(RValue_GetKind(Call(F_MethodGetIndex, {Real(100001)})), VALUE_UNDEFINED);
  EXPECT_EQ(RValue_GetKind(Call(F_MethodGetIndex, {Obj(NewPlainStruct())})), VALUE_UNDEFINED);
  EXPECT_EQ(Method_GetFunctionIndex(nullptr), -1);
}

TEST_F(MethodFunctionsTest, GetSelfGivesTheBoundStructOrUndefined) {
  CScriptObject* s = NewPlainStruct();
  const RValue bound = Call(F_MethodGetSelf, {Call(F_Method, {Obj(s), Real(kJoin)})});
  ASSERT_EQ(RValue_GetKind(&bound), VALUE_OBJECT);
  EXPECT_EQ(bound.pObj, s);
  // An unbound method and a value that is no method both give undefined, so the result cannot tell
  // the two apart.
  EXPECT_EQ(RValue_GetKind(Call(F_MethodGetSelf, {Call(F_Method, {Undef(), Real(kJoin)})})),
            VALUE_UNDEFINED);
  EXPECT_EQ(RValue_GetKind(Call(F_MethodGetSelf, {Real(3)})), VALUE_UNDEFINED);
}

// ---- method_call -------------------------------------------------------------------------

TEST_F(MethodFunctionsTest, CallPassesTheElementsOfTheRange) {
  const RValue items = Array({Real(1), Real(2), Real(3)});
  // The extras are an offset and a count. A negative offset counts from the end, and a negative
  // count walks backwards: -1 with -2 starts at position 2 and passes 3, then 2. Offsets are
  // clamped to the array, so -10 starts at 0 and 10 at the end. Walking back from 0 with -5 passes
  // only the first element.
  struct Case {
    std::vector<RValue> extra;
    const char* expected;
  } cases[] = {
      {{}, "1,2,3"},
      {{Real(1)}, "2,3"},
      {{Real(-1), Real(-2)}, "3,2"},
      {{Real(-10)}, "1,2,3"},
      {{Real(10)}, ""},
      {{Real(10), Real(-2)}, "3"},  // from past the end: the end itself is no position
      {{Real(0), Real(-5)}, "1"},
      {{Real(1), Real(1)}, "2"},
      {{Real(1.9), Real(1.9)}, "2"},  // integers, truncated
      // Past the 32-bit range: the nearest end, not the low word (1 and 2).
      {{Real(4294967297.0)}, ""},
      {{Real(-4294967295.0)}, "1,2,3"},
      {{Real(0), Real(4294967298.0)}, "1,2,3"},
  };
  const RValue join = Call(F_Method, {Undef(), Real(kJoin)});
  for (const Case& c : cases) {
    // The method and the array are fixed and the range is optional, so an empty extra tests the
    // defaults.
    std::vector<RValue> args = {join, items};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(Text(Call(F_MethodCall, args)), c.expected) << c.extra.size();
  }
  // A function index and a script.
  EXPECT_EQ(Text(Call(F_MethodCall, {Real(kJoin), items, Real(2)})), "3");
  // Offset 1 leaves 2 and 3 as arguments, and "echo" returns the first of them.
  const RValue echoed = Call(F_MethodCall, {Real(100001), items, Real(1)});
  ASSERT_EQ(RValue_GetKind(&echoed), VALUE_REAL);
  EXPECT_EQ(echoed.val, 2);
}

TEST_F(MethodFunctionsTest, CallRefusesWhatItCannotCall) {
  const RValue join = Call(F_Method, {Undef(), Real(kJoin)});
  EXPECT_EQ(RValue_GetKind(Call(F_MethodCall, {join})), VALUE_UNDEFINED);
  // A value of array kind with no array behind it. It gives undefined, as does leaving the array
  // out, while the cases below must also report an error.
  RValue noRecord;
  RValue_SetArray(&noRecord, nullptr);
  EXPECT_EQ(RValue_GetKind(Call(F_MethodCall, {join, noRecord})), VALUE_UNDEFINED);
  struct Case {
    std::vector<RValue> args;
    const char* message;
  } cases[] = {
      {{join, Real(1)}, "method_call : argument 1 must be an array"},
      {{Undef(), Array({Real(1)})}, "argument is not a method, unable to call"},
  };
  for (const Case& c : cases) {
    const std::string errors = ErrorsOf([&] { Call(F_MethodCall, c.args); });
    EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
  }
}

// ---- Weak references ---------------------------------------------------------------------

TEST_F(MethodFunctionsTest, WeakRefCreateAndAlive) {
  CScriptObject* s = NewPlainStruct();
  const RValue ref = Call(F_WeakRefCreate, {Obj(s)});
  CWeakRef* weak = WeakRef_From(ref.pObj);
  ASSERT_NE(weak, nullptr);
  EXPECT_EQ(weak->Target(), s);
  const RValue alive = Call(F_WeakRefAlive, {ref});
  ASSERT_EQ(RValue_GetKind(&alive), VALUE_BOOL);
  EXPECT_TRUE(alive.val != 0);
  // Any collected object can be a target, a method too.
  EXPECT_NE(WeakRef_From(Call(F_WeakRefCreate, {Call(F_Method, {Undef(), Real(kJoin)})}).pObj), nullptr);

  // A struct that is no weak reference gives undefined rather than false: false is kept for a real
  // weak reference whose target is gone.
  EXPECT_EQ(RValue_GetKind(Call(F_WeakRefAlive, {Obj(s)})), VALUE_UNDEFINED);
  EXPECT_EQ(RValue_GetKind(Call(F_WeakRefAlive, {Real(1)})), VALUE_UNDEFINED);

  // Every case must report its message. Obj(nullptr) has the right kind but no object, so checking
  // the kind alone would let it through.
  struct Case {
    BuiltinHandler handler;
    std::vector<RValue> args;
    const char* message;
  } cases[] = {
      {F_WeakRefCreate, {}, "incorrect number of arguments to weak_ref_create"},
      {F_WeakRefCreate, {Obj(s), Obj(s)}, "incorrect number of arguments to weak_ref_create"},
      {F_WeakRefCreate, {Real(5)}, "invalid argument passed to weak_ref_create"},
      {F_WeakRefCreate, {Obj(nullptr)}, "invalid argument passed to weak_ref_create"},
      {F_WeakRefAlive, {}, "incorrect number of arguments to weak_ref_alive"},
  };
  for (const Case& c : cases) {
    const std::string errors = ErrorsOf([&] { Call(c.handler, c.args); });
    EXPECT_NE(errors.find(c.message), std::string::npos) << c.message << ": " << errors;
  }
}

TEST_F(MethodFunctionsTest, AnyAliveLooksAtEveryElementOfItsRange) {
  CScriptObject* target = NewPlainStruct();
  // A weak reference with no target counts as dead, so this test needs no collection.
  CWeakRef* dead = WeakRef_Create(nullptr);
  const RValue w0 = Obj(dead);
  const RValue w1 = Obj(WeakRef_Create(target));
  // Only position 2 is alive, so the result shows whether the range reached it. A lone offset of
  // -1 covers the positions before 3 - 1 = 2 and so gives false; -3 leaves nothing before 0 and
  // gives undefined.
  const RValue three = Array({w0, w0, w1});
  struct Case {
    RValue array;
    std::vector<RValue> range;
    int expected;  // 0 false, 1 true, -1 undefined
  } cases[] = {
      {Array({w0, w1}), {}, 1},
      {Array({w0, w0}), {}, 0},
      {Array({w1, Real(5)}), {}, -1},  // the walk does not stop at a live one
      {Array({Real(5), w1}), {}, -1},
      {three, {Real(-1)}, 0},          // positions 0 and 1
      {three, {Real(2)}, 1},
      {three, {Real(1), Real(1)}, 0},
      {three, {Real(3)}, -1},           // empty range: undefined
      {three, {Real(0), Real(0)}, -1},
      {three, {Real(-3)}, -1},
      {Array({Real(5), w1}), {Real(1)}, 1},
      // Past the 32-bit range: the nearest end, not the low word (2 and 1).
      {three, {Real(4294967298.0)}, -1},
      {three, {Real(0), Real(4294967297.0)}, 1},
  };
  // The index labels each failure, since the cases have no names.
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::vector<RValue> args = {cases[i].array};
    args.insert(args.end(), cases[i].range.begin(), cases[i].range.end());
    const RValue r = Call(F_WeakRefAnyAlive, args);
    if (cases[i].expected < 0) {
      EXPECT_EQ(RValue_GetKind(&r), VALUE_UNDEFINED) << i;
    } else {
      ASSERT_EQ(RValue_GetKind(&r), VALUE_BOOL) << i;
      EXPECT_EQ(r.val != 0, cases[i].expected == 1) << i;
    }
  }

  RValue noRecord;
  RValue_SetArray(&noRecord, nullptr);
  // One to three arguments are allowed. An array with no elements is an error, unlike an empty
  // range over an array that has some, which quietly gives undefined.
  struct Error {
    std::vector<RValue> args;
    const char* message;
  } errors[] = {
      {{}, "incorrect number of arguments to weak_ref_any_alive"},
      {{three, Real(0), Real(1), Real(2)}, "incorrect number of arguments to weak_ref_any_alive"},
      {{w1}, "first argument to weak_ref_any_alive is not an array"},
      {{Array({})}, "array passed to weak_ref_any_alive is invalid"},
      {{noRecord}, "array passed to weak_ref_any_alive is invalid"},
  };
  for (const Error& e : errors) {
    const std::string text = ErrorsOf([&] { Call(F_WeakRefAnyAlive, e.args); });
    EXPECT_NE(text.find(e.message), std::string::npos) << e.message << ": " << text;
  }
}

TEST_F(MethodFunctionsTest, ZzAsmReadsItsTextAndDoesNothing) {
  RValue text;
  RValue_SetUndefined(&text);
  RValue_SetString(&text, "mov eax, 1");
  // The argument must still hold its string afterwards; the test frees it itself.
  EXPECT_EQ(RValue_GetKind(Call(F_ZzAsm, {text})), VALUE_UNDEFINED);
  EXPECT_STREQ(RValue_GetStringOrEmpty(&text), "mov eax, 1");
  RValue_Free(&text);
}

// ---- A target freed by the collector --------------------------------------------------------

class WeakRefCollectTest : public value_test::GCTest {};

TEST_F(WeakRefCollectTest, AliveTurnsFalseOnceTheCollectorFreesTheTarget) {
  StartGame(false);
  CScriptObject* target = NewObject();
  // Makes the target reachable, so the first collection must leave it alone and the weak reference
  // must still report it alive.
  Link(global_, 0, target);
  const RValue ref = Call(F_WeakRefCreate, {Obj(target)});
  ASSERT_NE(WeakRef_From(ref.pObj), nullptr);
  Link(global_, 1, ref.pObj);  // the weak reference itself stays reachable
  GC_CollectAll();
  EXPECT_TRUE(Call(F_WeakRefAlive, {ref}).val != 0);
  // Now only the weak reference points at the target, and that must not keep it from being freed.
  Unlink(global_, 0);
  GC_CollectAll();
  // The answer has to be a boolean false, not undefined: the reference is still a valid weak
  // reference and has only lost its target.
  const RValue alive = Call(F_WeakRefAlive, {ref});
  ASSERT_EQ(RValue_GetKind(&alive), VALUE_BOOL);
  EXPECT_FALSE(alive.val != 0);
}

}  // namespace
