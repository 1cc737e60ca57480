// VM_Execute: constants of every type, the results of ret and exit, the
// argument area, stack growth, the stack pool and the ways out of a run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/memory_manager.h"
#include "interpreter_fixture.h"
#include "vm/builtin_variables.h"
#include "vm/code_load_state.h"
#include "vm/vm_error.h"

namespace {

using interp_test::ExpectReal;
using interp_test::Format;
using interp_test::InterpreterTest;

// Runs short assembled listings through VM_Execute and checks what the caller gets back: the
// result value, the argument array and the process-wide state that a run must restore. A test adds
// listings to a loader state, commits it, then starts an entry by its index, either directly or
// through Run. Error texts are read through ErrorsOf or an installed hook. The error hook and the
// trace flag outlive a test, so the tests that set them put them back, and pool use is compared
// with a count taken beforehand.
class RunTest : public InterpreterTest {};

struct ConstantCase {
  // The listing ends in its own ret, whose type decides the kind: push.l with ret.l gives a real,
  // while conv.l.v with ret.v keeps the int64.
  const char* source;
  uint32_t kind;
  double real;  // the payload as a double (number, bool), or the int64
  // Read for VALUE_STRING rows alone; the other rows leave it null.
  const char* text = nullptr;
};

TEST(Run, ConstantsOfEveryTypeReachTheResult) {
  const ConstantCase cases[] = {
      {"push.d 2.5\nret.d", VALUE_REAL, 2.5},
      {"push.f 1.5\nret.f", VALUE_REAL, 1.5},
      {"push.i -4\nret.i", VALUE_REAL, -4},
      {"push.l 5000000000\nret.l", VALUE_REAL, 5e9},
      {"push.b true\nret.b", VALUE_BOOL, 1.0},
      {"push.e -3\nret.i", VALUE_REAL, -3},
      {"push.i.e 9\nret.i", VALUE_REAL, 9},
      {"push.i.e 9\nconv.i.v\nret.v", VALUE_REAL, 9},
      {"push.l 7\nconv.l.v\nret.v", VALUE_INT64, 7},
      {"push.b 0\nconv.b.v\nret.v", VALUE_BOOL, 0.0},
      {"ret.e", VALUE_UNDEFINED, 0},
      {"push.s \"hello\"\nret.s", VALUE_STRING, 0, "hello"},
      {"push.s \"\"\nconv.s.v\nret.v", VALUE_STRING, 0, ""},
      {"push.ds #1\nret.s", VALUE_STRING, 0, "debugger text"},
  };
  for (const ConstantCase& c : cases) {
    SCOPED_TRACE(c.source);
    gamekit::LoaderState game;
    const int32_t index = game.AddCode("constant", c.source);
    game.Commit();
    // push.ds #1 must pick the second entry; the first holds a different text so that an ignored
    // index would show. The state is given a pointer to this local array, so the array has to
    // outlive the run.
    const char* debug_strings[] = {"unused", "debugger text"};
    CodeLoad_State().debug_strings = debug_strings;
    CodeLoad_State().debug_string_count = 2;
    RValue result;
    // A return releases what the result held before, so the result needs a valid value before the
    // run starts.
    RValue_SetUndefined(&result);
    VM_Execute(game.Code(index), nullptr, nullptr, &result, nullptr, 0, nullptr);
    EXPECT_EQ(RValue_GetKind(result), c.kind);
    EXPECT_EQ(result.flags, 0u);  // no junk from the stack's fill pattern
    if (c.kind == VALUE_INT64) {
      // The cast is exact for the small whole number used here; an int64 beyond 2^53 could lose
      // digits on its way through the double.
      EXPECT_EQ(result.v64, static_cast<int64_t>(c.real));
    } else if (c.kind == VALUE_STRING) {
      ASSERT_NE(result.pRefString, nullptr);
      EXPECT_STREQ(RefString_Text(result.pRefString), c.text);
      // A count of 1 means the result is the sole holder, so the free below gives the string back.
      EXPECT_EQ(result.pRefString->count, 1);
      RValue_Free(&result);
    } else if (c.kind != VALUE_UNDEFINED) {
      EXPECT_DOUBLE_EQ(result.val, c.real);
    }
  }
}

// The result starts at 42, so a run that cleared it on entry or copied the top of the stack into
// it would be noticed.
TEST(Run, ExitAndRunningOffTheEndLeaveTheResultAlone) {
  const char* sources[] = {
      "exit.i",
      "push.i.e 1\nconv.i.v\nexit.i",  // a value on the stack is no result
      "push.i.e 1\nconv.i.v",          // neither is one left at the end
  };
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    gamekit::LoaderState game;
    const int32_t index = game.AddCode("exit", source);
    game.Commit();
    RValue result;
    RValue_SetReal(&result, 42.0);
    VM_Execute(game.Code(index), nullptr, nullptr, &result, nullptr, 0, nullptr);
    ExpectReal(result, 42.0);
  }
}

TEST_F(RunTest, RetReplacesTheOldResult) {
  const int32_t index = Game().AddCode("ret", "push.s \"new\"\nconv.s.v\nret.v");
  Game().Commit();
  RValue result;
  RValue_SetUndefined(&result);
  RValue_SetString(&result, "old");  // released by the return (no leak)
  VM_Execute(Game().Code(index), nullptr, nullptr, &result, nullptr, 0, nullptr);
  EXPECT_STREQ(RValue_GetStringOrEmpty(&result), "new");
  RValue_Free(&result);
  // A caller may pass no result at all; ret.v must then return without writing through the null
  // pointer.
  VM_Execute(Game().Code(index), nullptr, nullptr, nullptr, nullptr, 0,
             nullptr);  // no result asked
}

// The argument area has as many slots as the larger of the declared and the passed count. With
// three declared, one passed gives three slots and four passed gives four.
TEST_F(RunTest, MissingArgumentsAreUndefinedAndExtraOnesKept) {
  const int32_t third = Game().AddCode("third", "push.v argslot.#2\nret.v", {.args = 3});
  const int32_t fourth = Game().AddCode("fourth", "push.v argslot.#3\nret.v", {.args = 3});
  Game().Commit();
  RValue args[4];
  // Slot i holds 10 + i, so the 13 expected below can only have come from slot 3.
  for (int i = 0; i < 4; ++i) RValue_SetReal(&args[i], 10 + i);
  // Called with one: the declared three are there, the missing ones undefined.
  EXPECT_EQ(RValue_GetKind(Run(third, nullptr, nullptr, 1, args)), VALUE_UNDEFINED);
  // Called with four: all four are kept.
  ExpectReal(Run(fourth, nullptr, nullptr, 4, args), 13);
  // With three slots, slot 3 lies outside the argument area: no read there.
  const std::string errors = ErrorsOf([&] { Run(fourth, nullptr, nullptr, 1, args); });
  EXPECT_NE(errors.find("not set before reading it."), std::string::npos) << errors;
}

// Arguments are written back when the run ends: slot 1 goes from 2 to 5 and slot 0 from a number
// to a string.
TEST_F(RunTest, TheCallerSeesTheArgumentsAsTheCodeLeftThem) {
  const int32_t index = Game().AddCode("assign", R"(
    push.i.e 5
    conv.i.v
    pop.v.v argslot.#1
    push.s "text"
    conv.s.v
    pop.v.v argslot.#0
    exit.i
  )");
  Game().Commit();
  RValue args[2];
  RValue_SetReal(&args[0], 1);
  RValue_SetReal(&args[1], 2);
  Run(index, nullptr, nullptr, 2, args);
  EXPECT_STREQ(RValue_GetStringOrEmpty(&args[0]), "text");
  ExpectReal(args[1], 5);
  // The string written back now belongs to the caller's array; slot 1 holds a plain number and
  // needs no release.
  RValue_Free(&args[0]);
}

// A built-in variable that reports the running stack's size.
bool GetStackSize(CInstance*, int32_t, RValue* result) {
  RValue_SetReal(result, VM_CurrentContext() != nullptr ? VM_CurrentContext()->stack_size : -1);
  return true;
}

// A 32,768-byte stack cannot hold the 40,000 bytes pushed, but one growth step gives 49,152, so
// exactly one step is expected.
TEST_F(RunTest, TheStackGrowsBy16KBAndKeepsFramesAndArguments) {
  Variable_BuiltIn_Add("test_stack_size", GetStackSize, nullptr);
  const int32_t size_id = Variable_BuiltIn_Find("test_stack_size");
  // 2,500 values of 16 bytes: 40,000 bytes, more than one 32 KB stack.
  std::string source;
  // conv.i.v turns each int into a 16-byte variable, and nothing pops them, so they are still
  // there when the size is read.
  for (int i = 0; i < 2500; ++i) source += "push.i.e 1\nconv.i.v\n";
  // This store comes after the growth. Through a stale pointer into the old stack it would be
  // lost, and the caller would still see 0.
  source += "push.i.e 77\nconv.i.v\npop.v.v argslot.#0\n";  // the argument area moved
  // The getter runs in the middle of the listing, so it sees the size of the grown stack, and
  // ret.v hands that number out.
  source += Format("push.b.v #%d\nret.v\n", size_id);
  const int32_t index = Game().AddCode("deep", source);
  Game().Commit();

  const int32_t in_use = VMStackPool_InUse();
  RValue arg;
  RValue_SetReal(&arg, 0);
  RValue size = Run(index, nullptr, nullptr, 1, &arg);
  ExpectReal(size, 32768 + 16384);
  ExpectReal(arg, 77);
  EXPECT_EQ(VMStackPool_InUse(), in_use);  // the pool stack went back when it grew
}

// Freeing a and then b makes b the next stack handed out. The test uses no fixture, so it creates
// the pool itself before asking for stacks.
TEST(StackPool, KnowsItsOwnStacks) {
  VMStackPool_Create();
  const int32_t in_use = VMStackPool_InUse();
  uint8_t* a = VMStackPool_Alloc();
  uint8_t* b = VMStackPool_Alloc();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % kVMStackSize, 0u);  // 32 KB aligned
  EXPECT_EQ(VMStackPool_InUse(), in_use + 2);
  EXPECT_TRUE(VMStackPool_Free(a));
  EXPECT_TRUE(VMStackPool_Free(b));
  EXPECT_EQ(VMStackPool_InUse(), in_use);
  // A block of the size a stack has after one growth step, taken from the memory manager and so
  // not one of the pool's own.
  auto* grown = static_cast<uint8_t*>(MemoryManager::Alloc(kVMStackSize + kVMStackGrowth));
  EXPECT_FALSE(VMStackPool_Free(grown));  // the caller frees it
  MemoryManager::Free(grown);
  // The most recently freed stack is handed out first.
  EXPECT_EQ(VMStackPool_Alloc(), b);
  // Brings the number of stacks in use back to where the test found it.
  VMStackPool_Free(b);
}

// The run fails with an int still on its stack. The current context, argument pointer, argument
// count and pool stack must be given up on this path as on a normal return.
TEST_F(RunTest, AnErrorLeavesNoContextBehind) {
  const int32_t index = Game().AddCode("fails", "push.i.e 1\npush.l.v never_set\nexit.i");
  Game().Commit();
  const int32_t in_use = VMStackPool_InUse();
  RValue outer_args[1];
  RValue_SetReal(&outer_args[0], 3);
  const std::string errors = ErrorsOf([&] { Run(index, nullptr, nullptr, 1, outer_args); });
  EXPECT_NE(errors.find("local variable never_set(100000) not set before reading it."),
            std::string::npos)
      << errors;
  EXPECT_EQ(VM_CurrentContext(), nullptr);
  EXPECT_EQ(VM_ArgumentPointer(), nullptr);
  EXPECT_EQ(VM_ArgumentCount(), 0);
  EXPECT_EQ(VMStackPool_InUse(), in_use);
  ExpectReal(outer_args[0], 3);
}

std::string g_recorded;
// Appends instead of assigning, so a second report in the same run would make the text differ from
// the single message expected.
void RecordError(VMExecContext*, const char* message) { g_recorded += message; }

// This hook returns normally, yet the run must end at the failing push: the result keeps its -1
// instead of becoming 5.
TEST_F(RunTest, ARecordingHookEndsTheCodeAtOnce) {
  const int32_t index = Game().AddCode("recorded", R"(
    push.l.v never_set
    push.i.e 5
    conv.i.v
    ret.v
  )");
  Game().Commit();
  g_recorded.clear();
  VMErrorHook previous = VM_SetErrorHook(RecordError);
  RValue result;
  RValue_SetReal(&result, -1);
  VM_Execute(Game().Code(index), nullptr, nullptr, &result, nullptr, 0, nullptr);
  // The hook is shared by later runs, so the previous one goes back before the checks.
  VM_SetErrorHook(previous);
  EXPECT_EQ(g_recorded, "local variable never_set(100000) not set before reading it.");
  ExpectReal(result, -1);  // the ret never ran
}

TEST_F(RunTest, CodeThatPopsMoreThanItPushedIsStopped) {
  const std::string errors = ErrorsOfSource("popz.v\npopz.v\npopz.v\npopz.v\nexit.i");
  EXPECT_NE(errors.find("VM stack underflow"), std::string::npos) << errors;
  EXPECT_EQ(VM_CurrentContext(), nullptr);
}

// A built-in variable whose getter runs other code: a nested VM_Execute.
CCode* g_nested_code = nullptr;
// Tested against null after the run and not dereferenced: the context it points to belongs to a
// run that has ended by then.
VMExecContext* g_seen_outer = nullptr;
bool GetNested(CInstance*, int32_t, RValue* result) {
  g_seen_outer = VM_CurrentContext();
  // The getter's own result slot is passed on, so what the inner code returns becomes the value of
  // the built-in variable.
  VM_Execute(g_nested_code, nullptr, nullptr, result, nullptr, 0, nullptr);
  return true;
}

// The outer listing reads the built-in, which runs the inner one and leaves 8 on the outer stack.
// The store to argslot.#0 comes after that, so it reaches the caller's array only if the inner run
// restored the argument pointer.
TEST_F(RunTest, NestedRunsLinkAndUnlinkTheirContexts) {
  Variable_BuiltIn_Add("test_nested", GetNested, nullptr);
  const int32_t nested_id = Variable_BuiltIn_Find("test_nested");
  const int32_t inner = Game().AddCode("inner", "push.i.e 8\nconv.i.v\nret.v");
  const int32_t outer = Game().AddCode("outer", Format(R"(
    push.b.v #%d
    push.i.e 1
    conv.i.v
    pop.v.v argslot.#0
    ret.v
  )",
                                                       nested_id));
  Game().Commit();
  // The getter reads this global, so it must be set before the outer run starts.
  g_nested_code = Game().Code(inner);
  RValue arg;
  RValue_SetReal(&arg, 0);
  RValue r = Run(outer, nullptr, nullptr, 1, &arg);
  ExpectReal(r, 8);
  ExpectReal(arg, 1);  // the outer run's arguments survived the inner run
  ASSERT_NE(g_seen_outer, nullptr);
  EXPECT_EQ(VM_CurrentContext(), nullptr);
}

TEST_F(RunTest, TraceNamesEveryRun) {
  const int32_t index = Game().AddCode("traced_script", "exit.i");
  Game().Commit();
  // The flag is global and is cleared again right after the run, so that other tests do not print
  // traces. The trace lines arrive through the same capture as error texts.
  VM_SetTrace(true);
  const std::string lines = ErrorsOf([&] { Run(index); });
  VM_SetTrace(false);
  EXPECT_NE(lines.find("script = traced_script\n"), std::string::npos) << lines;
}

}  // namespace
