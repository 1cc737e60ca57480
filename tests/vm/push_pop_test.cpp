// Push and pop through every scope, with the interpreter's own error texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interpreter_fixture.h"
#include "value/gc_write_target.h"
#include "value/ref_array.h"
#include "vm/builtin_variables.h"
#include "vm/handlers.h"
#include "vm/variable_access.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include "world/instance.h"

namespace {

using interp_test::ExpectReal;
using interp_test::Format;
using interp_test::InterpreterTest;

// Runs small assembled programs that move values between the stack and variables, then checks the
// returned value, the state seen from C++ and the reported error texts. A test usually prepares
// structs or globals through the native helpers, adds its code entries, commits the game and only
// then runs them; afterwards it reads members or globals back natively, so that a store and a load
// with the same mistake cannot hide each other. Reference and share counts are compared where
// ownership matters. The array tests build on the same helpers and add one that reaches a global's
// array directly.
class PushPopTest : public InterpreterTest {
 protected:
  // Room for the two declared globals, g0 and g1. Other global names used by the tests become
  // named variables in the global object.
  gamekit::LoaderOptions Options() const override { return {.global_count = 2}; }

  void SetUp() override {
    InterpreterTest::SetUp();
    // The order of declaration matters: g1 comes second and so has index 1, which the messages in
    // UnsetGlobals spell out.
    Game().DeclareGlobal("g0");
    Game().DeclareGlobal("g1");
  }

  // Registers the name if it is new. Ids of such names count up from 100000 in order of first use,
  // so an extra Id call ahead of a program can shift the ids in an expected message.
  static int32_t Id(const char* name) { return Variable_FindOrAddName(name); }

  static void SetMember(CScriptObject* object, const char* name, double value) {
    RValue v;
    RValue_SetReal(&v, value);
    Variable_SetByIndex(object, Id(name), VARIABLE_NO_INDEX, &v);
  }
  // Starts from unset, so a lookup that writes nothing does not return stray contents. A string
  // read this way carries a reference of its own, which the caller has to free.
  static RValue Member(CScriptObject* object, const char* name) {
    RValue out;
    RValue_SetUnset(&out);
    Variable_GetByIndex(object, Id(name), VARIABLE_NO_INDEX, &out);
    return out;
  }
  // The store takes a mutable pointer, hence the local copy. The global gets its own reference to
  // a string, so the caller still owns, and frees, the one it passed in.
  static void SetGlobal(const char* name, const RValue& value) {
    RValue copy = value;
    Variable_Global_Set(Id(name), VARIABLE_NO_INDEX, &copy);
  }
  // As with Member, a string result holds an extra reference; free it before comparing the
  // record's count.
  static RValue Global(const char* name) {
    RValue out;
    RValue_SetUnset(&out);
    Variable_Global_Get(Id(name), VARIABLE_NO_INDEX, &out);
    return out;
  }
  static bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
  // Assembles every source, commits once, and returns each run's error texts.
  std::vector<std::string> ErrorsOfEach(const std::vector<std::string>& sources,
                                        CScriptObject* self = nullptr) {
    // The entry indices are kept because the programs can run only after the commit, when all of
    // them have been added.
    std::vector<int32_t> indices;
    for (size_t i = 0; i < sources.size(); ++i) {
      indices.push_back(Game().AddCode(Format("code%zu", i), sources[i]));
    }
    Game().Commit();
    std::vector<std::string> out;
    // The runs share one game, so a global stored by one source is visible to the next. The
    // returned values are dropped; only the texts are kept, in the order of the sources.
    for (int32_t index : indices) out.push_back(ErrorsOf([&] { Run(index, self); }));
    return out;
  }
};

// The popv without an operand must still take the 4 off the stack and leave local a alone. Both
// reads then give 3, and the sum is 6; had the 4 reached a, it would be 8.
TEST_F(PushPopTest, LocalsThroughEveryForm) {
  RValue r = RunSource(R"(
    push.i.e 3
    conv.i.v
    pop.v.v local.a        ; the prepared fast store
    push.i.e 4
    conv.i.v
    popv.v.v -7            ; no operand: nothing is stored (and no error)
    push.l.v a             ; 3
    push.v local.a         ; 3
    add.v.v
    ret.v
  )");
  ExpectReal(r, 6);
  // A store that left its write target open would show up here as a depth above 0.
  EXPECT_EQ(GC_WriteTargetDepth(), 0);
}

// The short push.l form names the variable and its id, while the general form also prints the
// index. -2147483648 there is the value that means "no index", and 100000 is the id of the first
// name registered.
TEST_F(PushPopTest, UnsetLocalsHaveTwoMessages) {
  const auto errors = ErrorsOfEach({"push.l.v b\nexit.i", "push.v local.b\nexit.i"});
  EXPECT_TRUE(Contains(errors[0], "local variable b(100000) not set before reading it."))
      << errors[0];
  EXPECT_TRUE(Contains(errors[1], ".b(100000, -2147483648) not set before reading it."))
      << errors[1];
}

// g0 is read once through the short form and once through the scope, and both must reach the same
// slot: 4 + 4 + 6 = 14. The undeclared name is also read back natively, which shows that its id
// leads to the same variable from C++.
TEST_F(PushPopTest, DeclaredAndDynamicGlobals) {
  RValue r = RunSource(R"(
    push.i.e 4
    conv.i.v
    pop.v.v global.g0
    push.i.e 6
    conv.i.v
    pop.v.v global.later   ; a named variable in the global object
    push.g.v g0
    push.v global.g0
    add.v.v
    push.v global.later
    add.v.v
    ret.v
  )");
  ExpectReal(r, 14);
  ExpectReal(Global("later"), 6);
}

// Declared globals report their slot index, 1 for g1, where undeclared names report an id from
// 100000 up.
TEST_F(PushPopTest, UnsetGlobals) {
  const auto errors = ErrorsOfEach({"push.g.v g1\nexit.i", "push.v global.g1\nexit.i"});
  EXPECT_TRUE(Contains(errors[0], "global variable name 'g1' index (1) not set before reading it."))
      << errors[0];
  EXPECT_TRUE(Contains(errors[1], ".g1(1, -2147483648) not set before reading it.")) << errors[1];
}

// The order of the stores decides the result: other.hp is copied while it is still 10 and only
// then overwritten with 1, so the sum is 10 + 1 = 11.
TEST_F(PushPopTest, SelfAndOther) {
  CScriptObject* self = NewStruct();
  CScriptObject* other = NewStruct();
  SetMember(other, "hp", 10);
  const int32_t index = Game().AddCode("so", R"(
    push.v other.hp
    pop.v.v self.hp        ; self.hp = other.hp
    push.i.e 1
    conv.i.v
    pop.i.v other.hp       ; value above the reference: the same store
    push.v self.hp
    push.v other.hp
    add.v.v
    ret.v
  )");
  Game().Commit();
  ExpectReal(Run(index, self, other), 11);
  ExpectReal(Member(self, "hp"), 10);
}

// A read-write and a read-only engine-wide built-in variable.
double g_builtin_value = 0;
// Serves both test variables, so the read-only one shows whatever was stored through the writable
// one. Returning true reports that the read succeeded.
bool GetTestValue(CInstance*, int32_t, RValue* result) {
  RValue_SetReal(result, g_builtin_value);
  return true;
}
// Takes the double directly, which fits the number that conv.i.v makes from the pushed 9.
bool SetTestValue(CInstance*, int32_t, RValue* value) {
  g_builtin_value = value->val;
  return true;
}

// The 9 stored through test_rw comes back once by scope and once through push.b under the other
// name, giving 18.
TEST_F(PushPopTest, BuiltInScopeAndPushB) {
  Variable_BuiltIn_Add("test_rw", GetTestValue, SetTestValue);
  Variable_BuiltIn_Add("test_ro", GetTestValue, nullptr);
  // The backing variable is a file-level global that outlives a single test, so it is set before
  // the run.
  g_builtin_value = 0;
  RValue r = RunSource(R"(
    push.i.e 9
    conv.i.v
    pop.v.v builtin.test_rw
    push.v builtin.test_rw
    push.b.v test_ro
    add.v.v
    ret.v
  )");
  ExpectReal(r, 18);
  EXPECT_DOUBLE_EQ(g_builtin_value, 9);
}

// The null setter is what makes the variable read-only. Two texts are expected from one store: the
// first from the variable table, the second from the pop that sees the failure.
TEST_F(PushPopTest, BuiltInWithoutSetterAndOutOfRange) {
  Variable_BuiltIn_Add("test_ro", GetTestValue, nullptr);
  const std::string errors =
      ErrorsOfSource("push.i.e 1\nconv.i.v\npop.v.v builtin.test_ro\nexit.i");
  EXPECT_TRUE(Contains(errors, "unable to set built in variable test_ro\n")) << errors;
  EXPECT_TRUE(Contains(
      errors, "Pop :: Execution Error - Variable set failed test_ro - read only variable?"))
      << errors;
}

// Uses a bare loader state and calls VM_Execute directly, with neither self nor other, because the
// push fails before any instance is needed. The "#4999" operand gives the raw table index, which
// lets the program name an entry past the end; the message must show the current count as the
// limit.
TEST(PushBuiltin, IndexOutOfRange) {
  gamekit::LoaderState game;
  const int32_t index = game.AddCode("range", "push.b.v #4999\nexit.i");
  game.Commit();
  const std::string errors = interp_test::ErrorsOf(
      [&] { VM_Execute(game.Code(index), nullptr, nullptr, nullptr, nullptr, 0, nullptr); });
  EXPECT_NE(errors.find(Format("DoPushBuiltin :: variable index is out of range 4999 max is %d",
                               Variable_BuiltIn_Count())),
            std::string::npos)
      << errors;
}

// Each name exists in one place only at the time it is read: v in the locals, w in self. The sum 1
// + 2 goes to z, and both the program and the native read must find the 3 in self.
TEST_F(PushPopTest, LocalOrSelf) {
  CScriptObject* self = NewStruct();
  SetMember(self, "w", 2);
  const int32_t index = Game().AddCode("ls", R"(
    push.i.e 1
    conv.i.v
    pop.v.v local.v
    push.v localself.v     ; held in the locals: 1
    push.v localself.w     ; not a local: self's, 2
    add.v.v
    pop.v.v localself.z    ; stores go to self
    push.v self.z
    ret.v
  )");
  Game().Commit();
  ExpectReal(Run(index, self), 3);
  ExpectReal(Member(self, "z"), 3);
}

// For a store the target lies above the value, so the value has to be pushed first. The last two
// reads give hp 4 and the new mp 5, which add up to 9.
TEST_F(PushPopTest, StackTopTargets) {
  CScriptObject* target = NewStruct();
  SetMember(target, "hp", 4);
  RValue v;
  RValue_SetObject(&v, target);
  SetGlobal("s", v);
  RValue r = RunSource(R"(
    push.i.e 5
    conv.i.v               ; the value
    push.v global.s        ; the target
    pop.v.v stacktop.mp    ; s.mp = 5
    push.v global.s
    push.v stacktop.hp     ; s.hp
    push.v global.s
    push.v stacktop.mp
    add.v.v
    ret.v
  )");
  ExpectReal(r, 9);
  ExpectReal(Member(target, "mp"), 5);
}

// Undefined names no target at all, whereas the number 5 is looked up as an object index and fails
// there, so the messages differ. Setting global u first takes id 100000, which leaves 100001 for
// hp.
TEST_F(PushPopTest, StackTopTargetsThatResolveToNothing) {
  RValue undefined;
  RValue_SetUndefined(&undefined);
  SetGlobal("u", undefined);
  const auto errors = ErrorsOfEach({"push.v global.u\npush.v stacktop.hp\npopz.v\nexit.i",
                                    "push.d 5\nconv.d.v\npush.v stacktop.hp\npopz.v\nexit.i"});
  EXPECT_TRUE(Contains(errors[0], ".hp(100001, -2147483648) cannot be resolved.")) << errors[0];
  EXPECT_TRUE(Contains(errors[1], "Unable to find instance for object index 5")) << errors[1];
}

// A scope taken from the stack that turns out to be a stack scope: its
// target must be there too, else the read or store is a script error (the
// load-time check cannot see the scope's value).
TEST_F(PushPopTest, StackScopeFromTheStackWithoutItsTarget) {
  // The scope number is on the stack, but nothing lies below it in the first two programs. In the
  // third, the value to be stored lies there, and it must not be taken for the missing target.
  const auto errors = ErrorsOfEach({"push.i.e -9\npush.v stack.hp\npopz.v\nexit.i",
                                    "push.i.e -10\npush.v stack.hp\npopz.v\nexit.i",
                                    "push.i.e 1\nconv.i.v\npush.i.e -9\npop.v.v stack.hp\nexit.i"});
  EXPECT_TRUE(Contains(errors[0], "scope -9 without its target on the stack")) << errors[0];
  EXPECT_TRUE(Contains(errors[1], "scope -10 without its target on the stack")) << errors[1];
  EXPECT_TRUE(Contains(errors[2], "scope -9 without its target on the stack")) << errors[2];
}

// A number on the stack can stand for an instance: 100007 is the id given to the registered
// instance, so the read finds its hp. The instance lives in this function's frame while the world
// refers to it.
TEST_F(PushPopTest, StackTopTargetThatIsAnInstance) {
  CObjectDef& object = *Object_Create(3, "obj_test");
  CInstance instance(100007, &object);
  Instance_Register(&instance);
  SetMember(&instance, "hp", 12);
  RValue r = RunSource("push.d 100007\nconv.d.v\npush.v stacktop.hp\nret.v");
  ExpectReal(r, 12);
  World_Reset();  // the world forgets the object and instance before they go
}

// The container is on top, the key below it and, for a store, the value below both. Storing to
// arr[1] grows an empty array. The last store runs after the add and has to consume exactly its
// three items, or ret.v would not return 2 + 7 = 9.
TEST_F(PushPopTest, ElementAccessOnArraysAndStructs) {
  CScriptObject* target = NewPlainStruct();
  SetMember(target, "hp", 7);
  RValue v;
  RValue_SetObject(&v, target);
  SetGlobal("s", v);
  RValue a;
  RValue_SetArray(&a, Array_Create());
  SetGlobal("arr", a);
  RValue r = RunSource(R"(
    push.i.e 2
    conv.i.v               ; value
    push.i.e 1
    conv.i.v               ; key
    push.v global.arr      ; container
    popv.v.v element       ; arr[1] = 2
    push.i.e 1
    conv.i.v               ; key
    push.v global.arr      ; container
    pushv.v element        ; arr[1]
    push.s "hp"
    conv.s.v
    push.v global.s
    pushv.v element        ; s["hp"]
    add.v.v
    push.i.e 5
    conv.i.v
    push.s "mp"
    conv.s.v
    push.v global.s
    popv.v.v element       ; s["mp"] = 5
    ret.v
  )");
  ExpectReal(r, 9);
  ExpectReal(Member(target, "mp"), 5);
}

// Both reads are out of reach but give different defaults: 0 from an array and undefined from a
// struct. The indexed read of a variable, global.arr[], reports an error for such an index
// instead.
TEST_F(PushPopTest, ElementReadsOutsideTheArrayOrStructGiveDefaults) {
  RValue a;
  RValue_SetArray(&a, Array_Create());
  SetGlobal("arr", a);
  RValue v;
  RValue_SetObject(&v, NewPlainStruct());
  SetGlobal("s", v);
  const int32_t past = Game().AddCode("past", R"(
    push.i.e 5
    conv.i.v
    push.v global.arr
    pushv.v element        ; past the end: the number 0, no message
    ret.v
  )");
  const int32_t missing = Game().AddCode("missing", R"(
    push.s "missing"
    conv.s.v
    push.v global.s
    pushv.v element        ; a missing member: undefined
    ret.v
  )");
  Game().Commit();
  // The value is checked inside the capture so that the same run also proves that no text was
  // reported.
  std::string errors = ErrorsOf([&] { ExpectReal(Run(past), 0); });
  EXPECT_EQ(errors, "");
  EXPECT_EQ(RValue_GetKind(Run(missing)), VALUE_UNDEFINED);
}

// The ids are asked for at run time and formatted into the source, so the test depends on no fixed
// numbers. With arguments 3 and 0, the program sets the second to 7, reads it back by index, drops
// the undefined sixth and adds the first: 7 + 3 = 10.
TEST_F(PushPopTest, ArgumentScopes) {
  const int32_t argument = Variable_BuiltIn_ArgumentId();
  const int32_t argument1 = Variable_BuiltIn_ArgumentNId(1);
  const int32_t argument5 = Variable_BuiltIn_ArgumentNId(5);
  const int32_t index = Game().AddCode("args", Format(R"(
    push.i.e 7
    conv.i.v
    pop.v.v arguments.#%d  ; argument1 = 7
    push.i.e 1
    push.v arguments.#%d[] ; argument[1]
    push.v arguments.#%d   ; argument5 of two: undefined
    popz.v
    push.v argslot.#0
    add.v.v
    ret.v
  )",
                                                      argument1, argument, argument5));
  Game().Commit();
  RValue args[2];
  RValue_SetReal(&args[0], 3);
  RValue_SetReal(&args[1], 0);
  ExpectReal(Run(index, nullptr, nullptr, 2, args), 10);
  // The store went into the caller's own array, not into a private copy.
  ExpectReal(args[1], 7);
}

// One argument is passed, so slot 5 does not exist. The store has to fail with a message and leave
// the one real argument at 1.
TEST_F(PushPopTest, ArgumentSlotsAreCheckedAgainstTheArgumentCount) {
  RValue arg;
  RValue_SetReal(&arg, 1);
  std::string errors =
      ErrorsOfSource("push.i.e 1\nconv.i.v\npop.v.v argslot.#5\nexit.i", nullptr, 1, &arg);
  EXPECT_TRUE(Contains(errors, "Pop :: Execution Error - Variable set failed")) << errors;
  ExpectReal(arg, 1);
}

// The operand packs two numbers: 0x100 is slot 0 one level out, which the message prints as '0 /
// 1'. With no enclosing call linked, the lookup finds nothing.
TEST_F(PushPopTest, EnclosingArgumentScopeWithoutLinks) {
  const std::string errors = ErrorsOfSource("push.i.e 1\nconv.i.v\npop.v.v argslot.#0x100\nexit.i");
  EXPECT_TRUE(Contains(errors, "Unable to find any instance for argument scope '0 / 1'")) << errors;
}

TEST_F(PushPopTest, NothingScopeIsNeverSet) {
  EXPECT_TRUE(Contains(ErrorsOfSource("push.v nothing.q\nexit.i"),
                       ".q(100000, -2147483648) not set before reading it."));
}

// The struct belongs to the code entry rather than to the run, so the stored member can still be
// read after the program has returned.
TEST_F(PushPopTest, StaticStructOfTheRunningCode) {
  const int32_t index = Game().AddCode("statics", R"(
    push.i.e 3
    conv.i.v
    pop.v.v static.k
    push.v static.k
    ret.v
  )");
  Game().Commit();
  ExpectReal(Run(index), 3);
  CScriptObject* statics = Game().Code(index)->m_staticStruct;
  ASSERT_NE(statics, nullptr);
  ExpectReal(Member(statics, "k"), 3);
}

// The scopes are written as raw numbers, and each message must repeat the number it was given.
// Every program gets its own entry, so that one refusal cannot mask another.
TEST_F(PushPopTest, StoresIntoScopesThatHoldNothingAreRefused) {
  const int32_t scopes[] = {-3, -4, -11, -12, -14};
  std::vector<std::string> sources;
  for (int32_t scope : scopes)
    sources.push_back(Format("push.i.e 1\nconv.i.v\npop.v.v %d.x\nexit.i", scope));
  const auto errors = ErrorsOfEach(sources);
  for (size_t i = 0; i < errors.size(); ++i) {
    EXPECT_TRUE(Contains(
        errors[i],
        Format("Pop :: Execution Error - Variable references invalid object (%d).x", scopes[i])))
        << errors[i];
  }
}

// The first type of a pop chooses the form of the store and the second is the type of the item on
// the stack. This matters for int64: "v" keeps the kind and the exact 64-bit value, while "i"
// turns 8 into a real. A pushed bool of 5 ends up as 1.0.
TEST_F(PushPopTest, PopFormsAndValueTypes) {
  CScriptObject* self = NewStruct();
  const int32_t index = Game().AddCode("forms", R"(
    push.l 7
    pop.v.l self.kept      ; type 1 v: int64 stays int64
    push.l 8
    pop.i.l self.number    ; type 1 i: int64 becomes a number
    push.b 5
    pop.v.b self.flag      ; bool: 1.0
    push.d 2.5
    pop.v.d self.real
    push.s "t"
    pop.v.s self.text
    exit.i
  )");
  Game().Commit();
  Run(index, self);
  RValue kept = Member(self, "kept");
  EXPECT_EQ(RValue_GetKind(kept), VALUE_INT64);
  EXPECT_EQ(kept.v64, 7);
  ExpectReal(Member(self, "number"), 8);
  RValue flag = Member(self, "flag");
  EXPECT_EQ(RValue_GetKind(flag), VALUE_BOOL);
  EXPECT_DOUBLE_EQ(flag.val, 1.0);
  ExpectReal(Member(self, "real"), 2.5);
  RValue text = Member(self, "text");
  ASSERT_EQ(RValue_GetKind(text), VALUE_STRING);
  EXPECT_STREQ(RValue_GetStringOrEmpty(&text), "t");
  // A count of 3 would mean that the pop stored the string without giving up the stack item's
  // reference.
  EXPECT_EQ(text.pRefString->count, 2);  // the member and this copy
  RValue_Free(&text);
}

// The first program has a first type that pop does not accept, the second a float item as the
// value. They fail at different checks and so give different texts.
TEST_F(PushPopTest, MalformedPops) {
  const auto errors = ErrorsOfEach(
      {"push.l 1\npop.l.v self.x\nexit.i", "push.f 1\npop.v.f self.x\nexit.i"}, NewStruct());
  EXPECT_TRUE(Contains(errors[0], "Pop :: Execution Error - Instruction malformed")) << errors[0];
  EXPECT_TRUE(Contains(errors[1], "Pop :: Execution Engine")) << errors[1];
}

// After the exchange the 1 is on top and is stored first, then the 2. The immediate counts units
// of four bytes, so 4 covers a whole value and 1 covers an int. In the int part 5 is stored and
// the 6 is left over, which popz.i removes to balance the stack.
TEST_F(PushPopTest, SwapFormExchangesTheTopTwoItems) {
  CScriptObject* self = NewStruct();
  const int32_t index = Game().AddCode("swap", R"(
    push.i.e 1
    conv.i.v
    push.i.e 2
    conv.i.v
    pop.e.v 0x0004         ; d = 16 bytes = one value: exchange
    pop.v.v self.first
    pop.v.v self.second
    push.i.e 5
    push.i.e 6
    pop.e.i 0x0001         ; ints: d = 4 bytes
    conv.i.v
    pop.v.v self.third     ; 5 is on top now
    popz.i
    exit.i
  )");
  Game().Commit();
  Run(index, self);
  ExpectReal(Member(self, "first"), 1);
  ExpectReal(Member(self, "second"), 2);
  ExpectReal(Member(self, "third"), 5);
}

// The count must be the same before and after the program: 0 would mean a popz released twice, 2
// that a push was never released.
TEST_F(PushPopTest, PopzReleasesExactlyOnce) {
  RValue text;
  RValue_SetUndefined(&text);
  RValue_SetString(&text, "shared");
  SetGlobal("g0", text);
  RValue_Free(&text);
  RValue held = Global("g0");
  ASSERT_EQ(RValue_GetKind(held), VALUE_STRING);
  // The raw pointer stays usable after the next free because the global still holds a reference,
  // the single one counted below.
  RefString* record = held.pRefString;
  RValue_Free(&held);
  EXPECT_EQ(record->count, 1);
  RunSource(R"(
    push.g.v g0
    popz.v                 ; the pushed copy's reference, once
    push.v global.g0
    popz.v
    push.s "own"
    popz.s                 ; a string item: freed, once
    exit.i
  )");
  EXPECT_EQ(record->count, 1);
  EXPECT_STREQ(record->text, "shared");
}

// The flags describe the member slot, not its value. If a push copied them along, they would
// travel with the value into wherever it is stored next.
TEST_F(PushPopTest, PushedValuesCarryNoFlags) {
  CScriptObject* self = NewStruct();
  SetMember(self, "x2", 3);
  RValue* slot = vm::Variable_OwnSlot(self, Id("x2"), false);
  ASSERT_NE(slot, nullptr);
  slot->flags = 0x78787878u;  // whatever a member's flags hold
  const int32_t index = Game().AddCode("flags", "push.v self.x2\nret.v");
  Game().Commit();
  RValue r = Run(index, self);
  ExpectReal(r, 3);
  EXPECT_EQ(r.flags, 0u);
}

// Calls the native lookup directly rather than through an instruction. The object exists but has
// no instances, so the call must return false and name the object in its report.
TEST_F(PushPopTest, NativeTargetReadsReportFailures) {
  Object_Create(3, "obj_empty");
  RValue result;
  RValue_SetUnset(&result);
  const std::string errors = ErrorsOf(
      [&] { EXPECT_FALSE(VM_GetTargetVariable(3, Id("hp"), VARIABLE_NO_INDEX, &result)); });
  EXPECT_TRUE(Contains(errors, "Unable to find any instance for object index '3' name 'obj_empty'"))
      << errors;
  // Clears object 3 from the world, as another test creates an object under the same index.
  World_Reset();
}

// ---- Arrays through the element forms -------------------------------------------

class ArrayElementTest : public PushPopTest {
 protected:
  // Returns null when the global holds no array. The read adds no share, as the count of 1 in
  // CopyOnWriteFollowsTheShareCount shows, so the pointer is borrowed and good only while
  // something still holds the array.
  RefArray* GlobalArray(const char* name) {
    RValue v = Global(name);
    return RValue_GetKind(v) == VALUE_ARRAY ? v.pRefArray : nullptr;
  }
};

// The index is pushed last, above the value. Storing at index 5 creates the array with length 6
// and fills elements 0 to 4 with the number 0.
TEST_F(ArrayElementTest, StoresGrowTheArrayAndReadsCheckTheRange) {
  const int32_t store = Game().AddCode("store", R"(
    push.i.e 4
    conv.i.v
    push.i.e 5
    pop.v.v global.arr[]   ; arr[5] = 4
    push.i.e 5
    push.v global.arr[]
    ret.v
  )");
  const int32_t past = Game().AddCode("past", "push.i.e 9\npush.v global.arr[]\nret.v");
  Game().Commit();
  ExpectReal(Run(store), 4);
  RefArray* array = GlobalArray("arr");
  ASSERT_NE(array, nullptr);
  ASSERT_EQ(array->length, 6);
  for (int i = 0; i < 5; ++i) ExpectReal(array->pElements[i], 0);
  const std::string errors = ErrorsOf([&] { Run(past); });
  // The text gives the index asked for, the current length, the global scope as -5, and then the
  // variable's id with the index again.
  EXPECT_TRUE(Contains(
      errors, Format("Push :: Execution Error - Variable Index [9] out of range [6] - -5.arr(%d,9)",
                     Id("arr"))))
      << errors;
}

TEST_F(ArrayElementTest, NegativeStoreIndexIsReported) {
  const std::string errors =
      ErrorsOfSource("push.i.e 1\nconv.i.v\npush.i.e -1\npop.v.v global.arr[]\nexit.i");
  EXPECT_TRUE(Contains(errors, "Pop :: Execution Error - Variable Index [-1] out of range"))
      << errors;
}

// Whether a write copies depends on the number of holders: with one share the array is changed in
// place whoever runs the code, and with two the writer gets a new array under its own name. The
// three programs differ only in the value they store, so each element read tells which write
// reached which array.
TEST_F(ArrayElementTest, CopyOnWriteFollowsTheShareCount) {
  CScriptObject* a = NewStruct();
  CScriptObject* b = NewStruct();
  const int32_t write1 =
      Game().AddCode("w1", "push.i.e 1\nconv.i.v\npush.i.e 0\npop.v.v global.arr[]\nexit.i");
  const int32_t write2 =
      Game().AddCode("w2", "push.i.e 2\nconv.i.v\npush.i.e 0\npop.v.v global.arr[]\nexit.i");
  const int32_t write3 =
      Game().AddCode("w3", "push.i.e 3\nconv.i.v\npush.i.e 0\npop.v.v global.arr[]\nexit.i");
  Game().Commit();
  Run(write1, a);  // made while a runs: a is its creator
  RefArray* first = GlobalArray("arr");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->pCreator, a);
  EXPECT_EQ(first->shareCount, 1);

  Run(write2, b);  // share count 1: written in place even by another owner
  EXPECT_EQ(GlobalArray("arr"), first);
  ExpectReal(first->pElements[0], 2);

  Array_IncShare(first);  // a second holder
  Run(write3, b);         // now b's write gets a copy of its own
  RefArray* copy = GlobalArray("arr");
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, first);
  EXPECT_EQ(copy->pCreator, b);
  ExpectReal(copy->pElements[0], 3);
  ExpectReal(first->pElements[0], 2);  // the other holder still sees the old contents
  // The global dropped its share when it took the copy, so 2 went back to 1, the share added by
  // Array_IncShare.
  EXPECT_EQ(first->shareCount, 1);
}

// The flag is set before the array goes into the global, so the program meets it on its first
// write.
TEST_F(ArrayElementTest, ImmutableArraysReportWrites) {
  RefArray* array = Array_Create();
  array->flags |= ARRAY_FLAG_IMMUTABLE;
  RValue a;
  RValue_SetArray(&a, array);
  SetGlobal("arr", a);
  const std::string errors =
      ErrorsOfSource("push.i.e 1\nconv.i.v\npush.i.e 0\npop.v.v global.arr[]\nexit.i");
  EXPECT_TRUE(Contains(errors, "Unable to write to immutable array")) << errors;
}

// The count of 2 is this function's reference plus the global's. An indexed store into a string
// does not edit characters: the variable becomes a new array, of length 4 for index 3, and the
// string's reference is released.
TEST_F(ArrayElementTest, AStringIsReplacedByAnArray) {
  RValue text;
  RValue_SetUndefined(&text);
  RValue_SetString(&text, "was a string");
  SetGlobal("s", text);
  RefString* record = text.pRefString;
  EXPECT_EQ(record->count, 2);
  RunSource("push.i.e 1\nconv.i.v\npush.i.e 3\npop.v.v global.s[]\nexit.i");
  EXPECT_EQ(record->count, 1);  // the global let go of it
  RValue_Free(&text);
  RefArray* array = GlobalArray("s");
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->length, 4);
  ExpectReal(array->pElements[3], 1);
}

// Asking for a writable reference is enough to turn an unset local into an array. The reference
// itself is popped at once, and m has to keep the array without it.
TEST_F(ArrayElementTest, LocalReferenceForWritingMakesAnArray) {
  const int32_t index = Game().AddCode("nested", R"(
    push.i.e 0
    push.v local.m[*ref]   ; a ptr to element 0 of a new array in m
    popz.v
    push.l.v m
    ret.v
  )");
  Game().Commit();
  RValue r = Run(index);
  EXPECT_EQ(RValue_GetKind(r), VALUE_ARRAY);
}

}  // namespace

// Stores at indices no array reaches: the longest array's end, and indices
// past the 32-bit range, whose conversion gives the no-index value. Each is
// reported with the index as given, and the array stays as it was (the
// no-index value once replaced the whole variable with the stored value).
TEST_F(ArrayElementTest, StoresNoArrayReachesAreReportedAndKeepTheArray) {
  // Gives arr the known state [1]. It runs before each case, so a case does not depend on what the
  // one before it left.
  const int32_t make = Game().AddCode("make", "push.i.e 1\nconv.i.v\npush.i.e 0\npop.v.v global.arr[]\nexit.i");
  struct Case {
    const char* name;
    const char* source;
    std::string error;
  };
  // The sources spell this length out as 134217727, so they have to change together with the
  // constant: the message repeats the index from the source.
  const std::string limit = std::to_string(kArrayMaxLength);
  // Large indices are pushed as doubles and converted to int. 1099511627776 is 2^40, outside the
  // int range, and turns into -2147483648, the same number that stands for "no index"; the indexed
  // forms must still treat it as an index and refuse it.
  const Case cases[] = {
      {"at the limit", "push.i.e 7\nconv.i.v\npush.d 134217727\nconv.d.i\npop.v.v global.arr[]\nexit.i",
       "Pop :: Execution Error - Variable Index [" + limit + "] out of range [1]"},
      {"past the range", "push.i.e 7\nconv.i.v\npush.d 1099511627776\nconv.d.i\npop.v.v global.arr[]\nexit.i",
       "Pop :: Execution Error - Variable Index [-2147483648] out of range [1]"},
      {"read past the range", "push.d 1099511627776\nconv.d.i\npush.v global.arr[]\npopz.v\nexit.i",
       "Push :: Execution Error - Variable Index [-2147483648] out of range [1]"},
      {"row at the limit", "push.v global.arr\npush.d 134217727\nconv.d.i\npushac\npopz.v\nexit.i",
       "Variable Index [" + limit + "] out of range [1]"},
      {"element read past the range", "push.v global.arr\npush.d 1099511627776\nconv.d.i\npushaf\npopz.v\nexit.i",
       "Variable Index [-2147483648] out of range [1]"},
  };
  std::vector<int32_t> codes;
  for (const Case& c : cases) codes.push_back(Game().AddCode(c.name, c.source));
  // Fetches the row arr[0] with pushac, then stores 7 into it with popaf at an index that does not
  // fit.
  const int32_t nested = Game().AddCode(
      "nested",
      "push.i.e 7\nconv.i.v\npush.v global.arr\npush.i.e 0\npushac\npush.d 1099511627776\nconv.d.i\npopaf\n"
      "exit.i");
  Game().Commit();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    Run(make);
    const std::string errors = ErrorsOf([&] { Run(codes[i]); });
    EXPECT_TRUE(Contains(errors, c.error)) << c.name << ": " << errors;
    RefArray* array = GlobalArray("arr");
    ASSERT_NE(array, nullptr) << c.name;
    EXPECT_EQ(array->length, 1) << c.name;
    // The old element must still be there: a length of 1 alone would not show that the 7 had
    // stayed out.
    ExpectReal(array->pElements[0], 1);
  }

  // a[0][2^40] = 7: the row a[0] (made an array) keeps its place.
  Run(make);
  const std::string errors = ErrorsOf([&] { Run(nested); });
  // The range is [0] here because the refusal concerns the row: arr[0] held the number 1 and was
  // replaced by an empty array before the store was tried.
  EXPECT_TRUE(Contains(errors, "Variable Index [-2147483648] out of range [0]")) << errors;
  RefArray* array = GlobalArray("arr");
  ASSERT_NE(array, nullptr);
  ASSERT_EQ(array->length, 1);
  ASSERT_EQ(RValue_GetKind(array->pElements[0]), VALUE_ARRAY);
  EXPECT_EQ(array->pElements[0].pRefArray->length, 0);
}

// The same for a local array, stored by the local pop's own path: its
// refused indices once went without a word.
TEST_F(ArrayElementTest, LocalStoresOutsideTheArrayAreReported) {
  struct Case {
    const char* index;  // the code that pushes the index
    const char* shown;
  };
  // One index below zero, one that converts to the no-index number and one at the maximum length,
  // so the lower bound, the conversion and the upper bound are all tried.
  const Case cases[] = {
      {"push.i.e -1", "[-1]"},
      {"push.d 1099511627776\nconv.d.i", "[-2147483648]"},
      {"push.d 134217727\nconv.d.i", "[134217727]"},
  };
  std::vector<int32_t> codes;
  for (const Case& c : cases) {
    // Locals do not outlive a run, so each program first makes its own one-element array, which is
    // where the "[1]" in the message comes from, and then tries to store 5 at the index under
    // test.
    codes.push_back(Game().AddCode(c.shown, std::string("push.i.e 1\nconv.i.v\npush.i.e 0\npop.v.v local.a[]\n"
                                                        "push.i.e 5\nconv.i.v\n") +
                                                c.index + "\npop.v.v local.a[]\nexit.i"));
  }
  Game().Commit();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string errors = ErrorsOf([&] { Run(codes[i]); });
    EXPECT_TRUE(Contains(errors, std::string("Pop :: Execution Error - Variable Index ") + cases[i].shown +
                                     " out of range [1]"))
        << cases[i].shown << ": " << errors;
  }
}
