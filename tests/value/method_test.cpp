// Method objects: construction and the shared method prototype, calls of
// native, compiled and bytecode methods from native code, bound selves,
// padding to the declared parameter count and the life of a call's locals.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "value/exception.h"
#include "value/gc_write_target.h"
#include "value/method.h"
#include "value/property.h"
#include "value_fixture.h"
#include "vm/interpreter_fixture.h"
#include "vm/script.h"

namespace {

using value_test::ValueTest;

// What a test routine saw on its latest call. Builtin and Compiled overwrite the whole record each
// time and carry only the call count on, so a test reads the last call's values together with the
// number of calls since SetUp.
struct Seen {
  int calls = 0;
  CScriptObject* self = nullptr;
  CScriptObject* other = nullptr;
  int32_t argc = -1;
  // Exactly one of args and pointers is filled in, depending on which routine ran: a built-in gets
  // an array of values, a compiled entry an array of pointers to values. Both point at storage of
  // the call, so they should not be followed once it has returned.
  const RValue* args = nullptr;
  RValue** pointers = nullptr;
  // Taken from inside the call, because the target is expected to be popped again by the time the
  // test can look.
  CScriptObject* writeTarget = nullptr;
  const char* which = nullptr;
};
Seen g_seen;

// Stands in for a built-in routine. Its result is the argument count, so a call with two arguments
// gives 2 whatever their values are.
void Builtin(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  g_seen = {g_seen.calls + 1, self, other, argc, args, nullptr, GC_TopWriteTarget(), "builtin"};
  RValue_SetReal(result, argc);
}

// Stands in for a compiled entry. It returns the sum of the arguments, read through the pointers,
// so 2 and 3 give 5 and the result alone tells it apart from Builtin, which would give 2.
RValue* Compiled(CScriptObject* self, CScriptObject* other, RValue* result, int32_t argc, RValue** args) {
  g_seen = {g_seen.calls + 1, self, other, argc, nullptr, args, GC_TopWriteTarget(), "compiled"};
  double sum = 0;
  for (int32_t i = 0; i < argc; ++i) sum += args[i]->val;
  RValue_SetReal(result, sum);
  return result;
}

class MethodTest : public ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    // The record is global and its call count adds up, so without this a test would start from the
    // count left by the one before.
    g_seen = Seen{};
  }
};

TEST_F(MethodTest, NewMethodIsAnEmptyKind3ObjectOnTheMethodPrototype) {
  // Starts as a real so that the kind and flags checked below must come from RValue_NewMethod.
  RValue v = Real(1);
  CMethod* m = RValue_NewMethod(&v);
  EXPECT_EQ(RValue_GetKind(v), VALUE_OBJECT);
  EXPECT_EQ(v.pObj, m);
  EXPECT_EQ(v.flags, 0u);
  EXPECT_EQ(m->m_objectKind, OBJECT_KIND_METHOD);
  EXPECT_EQ(ObjectTable_At(m->m_tableSlot), m);
  EXPECT_EQ(m->m_script, nullptr);
  EXPECT_EQ(m->m_builtin, nullptr);
  EXPECT_EQ(m->m_compiled, nullptr);
  EXPECT_EQ(RValue_GetKind(m->m_staticStruct), VALUE_UNSET);
  EXPECT_EQ(RValue_GetKind(m->m_boundSelf), VALUE_UNSET);
  EXPECT_EQ(m->m_flags & OBJFLAG_CONSTRUCTOR, 0u);
  EXPECT_EQ(Method_FromValue(&v), m);
  EXPECT_STREQ(RValue_KindName(&v), "method");

  CScriptObject* proto = m->m_prototype;
  ASSERT_NE(proto, nullptr);
  EXPECT_EQ(proto, Method_GetPrototype());
  EXPECT_STREQ(proto->m_className, "[[Method]]");
  EXPECT_EQ(proto->m_objectKind, OBJECT_KIND_PROTOTYPE);
  EXPECT_EQ(proto->m_prototype, nullptr);
  RValue toString;
  JS_GetOwnProperty(proto, &toString, "toString");
  EXPECT_EQ(toString.flags, RVFLAG_CONFIGURABLE | RVFLAG_WRITABLE);
  ASSERT_NE(Method_FromValue(&toString), nullptr);
  // The prototype's own toString is a method too and sits on that same prototype, so building the
  // prototype involves making a method while the prototype is still being set up.
  EXPECT_EQ(Method_FromValue(&toString)->m_prototype, proto);

  RValue second;
  EXPECT_EQ(RValue_NewMethod(&second)->m_prototype, proto);
}

// A method object is told by its flag, which only the CMethod constructor
// sets and which the flag changes of a method keep: an object that merely
// has kind 3 is no method object (the calls would read CMethod fields past
// its end).
TEST_F(MethodTest, OnlyAMethodBuiltAsOneCountsAsAMethodObject) {
  RValue v;
  RValue_SetUndefined(&v);
  CMethod* m = RValue_NewMethod(&v);
  EXPECT_NE(m->m_flags & OBJFLAG_METHOD_OBJECT, 0u);
  EXPECT_EQ(Method_From(m), m);
  RValue w;
  RValue_SetUndefined(&w);
  CMethod* copy = RValue_NewMethod(&w);
  // Set on the source alone, so the copy can only have it from CopyMethodFields. The copy must
  // take this flag over and still count as a method object afterwards.
  m->m_flags |= OBJFLAG_CONSTRUCTOR;
  copy->CopyMethodFields(m);
  EXPECT_NE(copy->m_flags & OBJFLAG_CONSTRUCTOR, 0u);
  EXPECT_EQ(Method_From(copy), copy);

  // Has the kind number of a method but was not built by the CMethod constructor, so Method_From
  // has to turn it down on the flag.
  CScriptObject* plain = ScriptObject_New(0, static_cast<int32_t>(VALUE_UNSET), OBJECT_KIND_METHOD);
  EXPECT_EQ(plain->m_flags & OBJFLAG_METHOD_OBJECT, 0u);
  EXPECT_EQ(Method_From(plain), nullptr);
  RValue p;
  RValue_SetObject(&p, plain);
  EXPECT_EQ(Method_FromValue(&p), nullptr);
  ScriptObject_Free(plain, false);
  ScriptObject_Free(copy, false);
  ScriptObject_Free(m, false);
}

TEST_F(MethodTest, MethodPrototypeIsRebuiltAfterEverythingIsDeleted) {
  RValue v;
  RValue_NewMethod(&v);
  ScriptObject_DeleteAll();
  CMethod* m = RValue_NewMethod(&v);
  ASSERT_NE(m->m_prototype, nullptr);
  // The prototype has to be a current entry of the object table; a pointer kept from before the
  // deletion would not be found in its slot.
  EXPECT_EQ(ObjectTable_At(m->m_prototype->m_tableSlot), m->m_prototype);
  EXPECT_STREQ(m->m_prototype->m_className, "[[Method]]");
}

TEST_F(MethodTest, ToStringOfTheMethodPrototypeNamesTheFunction) {
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {{"fire", "function fire"}, {nullptr, "function"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RValue v;
    CMethod* m = RValue_NewMethod(&v);
    m->m_name = c.name;
    RValue toString;
    // The method gets no toString of its own here, so the lookup has to go through its prototype.
    // The method is then passed as self, which is how the shared toString learns whose name to
    // print.
    JS_GetProperty(m, &toString, "toString");
    RValue result = Undefined();
    EXPECT_EQ(JS_CallMethodValue(m, &result, &toString, 0, nullptr), JS_STATUS_DONE);
    ASSERT_EQ(RValue_GetKind(result), VALUE_STRING);
    EXPECT_STREQ(RefString_Text(result.pRefString), c.text);
    Drop(&result);
  }
}

TEST_F(MethodTest, NativeCallsSeeSelfOtherAndTheWriteTarget) {
  struct Case {
    const char* label;
    bool bound;
    bool compiled;
  };
  const Case cases[] = {
      {"built-in, unbound", false, false},
      {"built-in, bound", true, false},
      {"compiled, unbound", false, true},
      {"compiled, bound", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CScriptObject* caller = Plain();
    CScriptObject* other = Plain();
    CScriptObject* bound = Plain();
    RValue v;
    CMethod* m = RValue_NewMethod(&v);
    if (c.compiled) {
      m->m_compiled = Compiled;
    } else {
      m->m_builtin = Builtin;
    }
    // Binding a self stores an object reference and must go through the write barrier. In the
    // unbound cases nothing happens between the two readings, so the count must not have risen.
    const int64_t barriers = GC_WriteBarrierCount();
    if (c.bound) m->SetBoundSelf(bound);
    EXPECT_EQ(GC_WriteBarrierCount() > barriers, c.bound);
    RValue args[2] = {Real(2), Real(3)};
    RValue result = Undefined();
    EXPECT_EQ(JS_Call(caller, other, &result, m, 2, args), JS_STATUS_DONE);
    // A bound self wins over the self the caller passes. The write target has to follow the same
    // choice, since writes made during the call belong to the self that the routine really sees.
    CScriptObject* expectedSelf = c.bound ? bound : caller;
    EXPECT_EQ(g_seen.self, expectedSelf);
    EXPECT_EQ(g_seen.other, other);  // a bound self leaves other alone
    EXPECT_EQ(g_seen.writeTarget, expectedSelf);
    EXPECT_EQ(g_seen.argc, 2);
    EXPECT_STREQ(g_seen.which, c.compiled ? "compiled" : "builtin");
    // With arguments 2 and 3, Compiled returns their sum, 5, and Builtin returns their number, 2.
    EXPECT_EQ(result.val, c.compiled ? 5.0 : 2.0);
    EXPECT_EQ(GC_WriteTargetDepth(), 0);
  }
}

TEST_F(MethodTest, BuiltInRoutineComesBeforeTheCompiledEntry) {
  RValue v;
  CMethod* m = RValue_NewMethod(&v);
  m->m_builtin = Builtin;
  m->m_compiled = Compiled;
  RValue result = Undefined();
  JS_Call(nullptr, nullptr, &result, m, 0, nullptr);
  EXPECT_STREQ(g_seen.which, "builtin");
  // One call in all: the compiled entry is not run after the built-in as well.
  EXPECT_EQ(g_seen.calls, 1);
}

TEST_F(MethodTest, CompiledEntryReceivesPointersToTheArguments) {
  RValue v;
  CMethod* m = RValue_NewMethod(&v);
  m->m_compiled = Compiled;
  RValue args[12];
  double expected = 0;
  for (int i = 0; i < 12; ++i) {
    args[i] = Real(i);
    // Adds up to 66 for the values 0 to 11, so a pointer that is missing or leads to the wrong
    // slot would show in the sum.
    expected += i;
  }
  RValue result = Undefined();
  JS_Call(nullptr, nullptr, &result, m, 12, args);
  EXPECT_EQ(result.val, expected);
  ASSERT_NE(g_seen.pointers, nullptr);
}

TEST_F(MethodTest, CallsOfThingsThatAreNotMethods) {
  CScriptObject* plain = Plain();
  RValue result = Real(4);
  // JS_Call on an object that is no method counts as done and leaves the result as it was, here 4.
  // JS_CallMethodValue below reports failure for the same object.
  EXPECT_EQ(JS_Call(plain, plain, &result, plain, 0, nullptr), JS_STATUS_DONE);
  EXPECT_EQ(result.val, 4);
  RValue notMethod;
  RValue_SetObject(&notMethod, plain);
  EXPECT_EQ(JS_CallMethodValue(plain, &result, &notMethod, 0, nullptr), JS_STATUS_FAILED);
  RValue number = Real(3);
  EXPECT_EQ(JS_CallMethodValue(plain, &result, &number, 0, nullptr), JS_STATUS_FAILED);
  // A method that runs nothing, and a call without a result place.
  RValue empty;
  RValue_NewMethod(&empty);
  EXPECT_EQ(JS_CallMethodValue(plain, &result, &empty, 0, nullptr), JS_STATUS_DONE);
  RValue withRoutine;
  RValue_NewBuiltinMethod(&withRoutine, Builtin, nullptr, "b");
  EXPECT_EQ(JS_Call(plain, plain, nullptr, withRoutine.pObj, 0, nullptr), JS_STATUS_DONE);
  // The failed calls and the empty method above did not reach Builtin, so this is its first run.
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_EQ(g_seen.other, plain);
}

TEST_F(MethodTest, FunctionMethodOverARoutineOfNoScript) {
  CScriptObject* self = Plain();
  RValue v;
  CMethod* m = RValue_NewFunctionMethod(&v, Compiled, self);
  EXPECT_EQ(m->m_compiled, Compiled);
  EXPECT_EQ(m->BoundSelf(), self);
  EXPECT_EQ(m->StaticStruct(), nullptr);
  EXPECT_EQ(m->m_flags & OBJFLAG_CONSTRUCTOR, 0u);
  RValue unbound;
  EXPECT_EQ(RValue_NewFunctionMethod(&unbound, Compiled, nullptr)->BoundSelf(), nullptr);
}

TEST_F(MethodTest, CopyMethodFields) {
  CScriptObject* self = Plain();
  // A different object from self, so that a copy which mixed up the two references would be
  // noticed.
  CScriptObject* statics = Plain();
  RValue a;
  CMethod* src = RValue_NewBuiltinMethod(&a, Builtin, self, "copied");
  src->SetStaticStruct(statics);
  src->m_flags |= OBJFLAG_CONSTRUCTOR;
  RValue b;
  CMethod* dst = RValue_NewMethod(&b);
  dst->CopyMethodFields(src);
  EXPECT_EQ(dst->m_builtin, Builtin);
  EXPECT_EQ(dst->BoundSelf(), self);
  EXPECT_EQ(dst->StaticStruct(), statics);
  EXPECT_STREQ(dst->m_name, "copied");
  EXPECT_NE(dst->m_flags & OBJFLAG_CONSTRUCTOR, 0u);
  dst->SetBoundSelf(nullptr);
  // Binding null takes the binding away: the field goes back to unset instead of holding a null
  // object.
  EXPECT_EQ(RValue_GetKind(dst->m_boundSelf), VALUE_UNSET);
}

TEST_F(MethodTest, FreedMethodLeavesTheObjectTable) {
  RValue v;
  CMethod* m = RValue_NewMethod(&v);
  const int32_t count = ObjectTable_Count();
  ScriptObject_Free(m, false);
  EXPECT_EQ(ObjectTable_Count(), count - 1);
  EXPECT_EQ(ScriptObject_FreeListLength(OBJECT_KIND_METHOD), 0);  // never recycled
}

// ---- Bytecode methods ------------------------------------------------------------

class BytecodeMethodTest : public interp_test::InterpreterTest {
 protected:
  // The table starts empty too: LocalsInTable reads the class names of what
  // it holds, and an object an earlier test left there may name text that
  // went with that test's game.
  void SetUp() override {
    // Comes before the interpreter fixture's SetUp so that the reset cannot wipe anything that
    // fixture puts in place.
    value_test::ResetValueSubsystem();
    interp_test::InterpreterTest::SetUp();
  }
  void TearDown() override {
    script_.m_code = nullptr;  // the loader state owns the code objects
    interp_test::InterpreterTest::TearDown();
    // The locals structs a call keeps (and every other object the calls made)
    // leave the object table with the test.
    value_test::ResetValueSubsystem();
  }
  // A method over a bytecode entry.
  CMethod* MethodOver(const std::string& source, const gamekit::EntryOptions& entry = {}) {
    const int32_t index = Game().AddCode("method_code", source, entry);
    Game().Commit();
    script_.m_code = Game().Code(index);
    RValue v;
    CMethod* m = RValue_NewMethod(&v);
    m->m_script = &script_;
    return m;
  }
  // "Locals" structs still entered in the object table.
  static int32_t LocalsInTable() {
    int32_t n = 0;
    // Walks the capacity and not the count, because freed slots can lie between used ones and read
    // as null.
    for (int32_t i = 0; i < ObjectTable_Capacity(); ++i) {
      const CScriptObject* obj = ObjectTable_At(i);
      if (obj != nullptr && obj->m_className != nullptr && std::string(obj->m_className) == "Locals") ++n;
    }
    return n;
  }
  // The caller owns the string reference in the returned value and has to free it, or hand it to
  // something that does.
  static RValue Text(const char* text) {
    RValue v;
    v.flags = 0;
    RValue_InitString(&v, text);
    return v;
  }

  CScript script_;
};

TEST_F(BytecodeMethodTest, ArgumentsArePaddedToTheDeclaredLength) {
  CMethod* m = MethodOver(R"(
    push.s "padding"
    conv.s.v
    pop.v.v argslot.#2     ; a string in the padding: released after the call
    push.s "new"
    conv.s.v
    pop.v.v argslot.#0     ; replaces the caller's value
    push.v argslot.#1
    ret.v
  )");
  // One argument is passed and three are declared, so slots 1 and 2 are padding. Slot 1 is
  // returned untouched and must read as undefined.
  m->SetMemberReal("length", 3);
  RValue args[1] = {Text("old")};
  // A second reference keeps the old string readable after the callee has replaced it; its count
  // should then drop from 2 to 1.
  RefString* old = RefString_AddRef(args[0].pRefString);
  RValue result;
  // Unset, so the undefined found afterwards must have been written by the call.
  RValue_SetUnset(&result);
  std::string errors = ErrorsOf([&] { JS_Call(nullptr, nullptr, &result, m, 1, args); });
  EXPECT_EQ(errors, "");
  EXPECT_EQ(RValue_GetKind(result), VALUE_UNDEFINED);
  ASSERT_EQ(RValue_GetKind(args[0]), VALUE_STRING);
  EXPECT_STREQ(RefString_Text(args[0].pRefString), "new");  // back in the caller's array
  // Only the array's reference is left, so the call kept none of its own to the new string.
  EXPECT_EQ(args[0].pRefString->count, 1);
  EXPECT_EQ(old->count, 1);  // the callee let go of the caller's value
  RefString_Release(old);
  RValue_Free(&args[0]);
}

TEST_F(BytecodeMethodTest, WithoutADeclaredLengthTheCountStays) {
  // With no length set there is no padding: one argument makes slot 0 the only valid one, and
  // reading slot 1 must raise an error.
  CMethod* m = MethodOver("push.v argslot.#1\nret.v");
  RValue arg;
  RValue_SetReal(&arg, 1);
  RValue result;
  RValue_SetUndefined(&result);
  std::string errors = ErrorsOf([&] { JS_Call(nullptr, nullptr, &result, m, 1, &arg); });
  EXPECT_NE(errors, "");  // argument 1 of one
}

TEST_F(BytecodeMethodTest, ThrowingCalleeLeavesNothingBehind) {
  CMethod* m = MethodOver("push.v argslot.#5\nret.v");
  // Padding gives two slots, 0 and 1, so slot 5 is out of range even then and the code throws in
  // the middle of the call.
  m->SetMemberReal("length", 2);
  RValue arg;
  RValue_SetReal(&arg, 1);
  RValue result;
  RValue_SetUndefined(&result);
  const int depth = GC_WriteTargetDepth();
  bool thrown = false;
  try {
    JS_Call(nullptr, nullptr, &result, m, 1, &arg);
  } catch (const ZZKZLException&) {
    thrown = true;
  }
  EXPECT_TRUE(thrown);
  EXPECT_EQ(LocalsInTable(), 0);  // the call's locals were freed
  EXPECT_EQ(GC_WriteTargetDepth(), depth);
  interp_test::ExpectReal(arg, 1);  // the caller's value is untouched
}

TEST_F(BytecodeMethodTest, BoundSelfReplacesTheCallersSelf) {
  CScriptObject* bound = NewPlainStruct();
  CScriptObject* caller = NewPlainStruct();
  RValue hp;
  RValue_SetReal(&hp, 5);
  // The two structs hold different values, 5 in the bound one and 1 in the caller, so the returned
  // number tells which self the code read.
  bound->SetMemberValue("hp", &hp, 7);
  RValue_SetReal(&hp, 1);
  caller->SetMemberValue("hp", &hp, 7);
  CMethod* m = MethodOver("push.v self.hp\nret.v");
  m->SetBoundSelf(bound);
  RValue result;
  RValue_SetUndefined(&result);
  JS_Call(caller, caller, &result, m, 0, nullptr);
  interp_test::ExpectReal(result, 5);
}

TEST_F(BytecodeMethodTest, LocalsOfACallAreFreedUnlessTheCodeKeepsThem) {
  struct Case {
    const char* label;
    uint16_t argFlags;
    bool accessor;
    int32_t kept;
  };
  // In a plain call either flag keeps the locals struct; in a getter flag 1 alone does not, and
  // flag 2 is needed.
  const Case cases[] = {
      {"call, no flags", 0, false, 0},
      {"call, flag 1", 1, false, 1},
      {"call, flag 2", 2, false, 1},
      {"getter, flag 1 alone", 1, true, 0},
      {"getter, flag 2", 2, true, 1},
  };
  // Runs parallel to cases. All entries are added before the single Commit, and the loop below
  // then picks its code by position.
  std::vector<int32_t> indices;
  for (const Case& c : cases) {
    gamekit::EntryOptions entry;
    entry.arg_flags = c.argFlags;
    indices.push_back(Game().AddCode(std::string("locals_") + c.label, "push.i.e 1\nconv.i.v\nret.v", entry));
  }
  Game().Commit();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    script_.m_code = Game().Code(indices[i]);
    CScriptObject* self = NewPlainStruct();
    RValue v;
    CMethod* m = RValue_NewMethod(&v);
    m->m_script = &script_;
    RValue accessor;
    // Made in every case, also where it goes unused, and before the count is taken, so that
    // neither it nor self and the method enter the difference.
    RValue_NewAccessor(&accessor, m, nullptr);
    const int32_t before = ObjectTable_Count();
    RValue result;
    RValue_SetUndefined(&result);
    if (c.accessor) {
      JS_CallGetter(self, &result, &accessor);
    } else {
      JS_Call(self, self, &result, m, 0, nullptr);
    }
    interp_test::ExpectReal(result, 1);
    // What remains is the locals struct of this one call: 1 if the code keeps it, 0 if it was
    // freed on return.
    EXPECT_EQ(ObjectTable_Count() - before, c.kept);
  }
}

}  // namespace
