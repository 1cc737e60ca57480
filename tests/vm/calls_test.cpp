// Calls: built-ins (argument order, the running built-in, handlers that
// throw), scripts (padding to the declared count, the frame, function id
// 499999, recursion, scripts without bytecode), extension functions, calls of
// values (function indices, bound methods, "length", bad callees) and the
// native entries.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "script_fixture.h"
#include "ext/extension_binding.h"
#include "support/extension_packages.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/gc_write_target.h"
#include "value/method.h"
#include "value/ref_string.h"
#include "vm/try_builtins.h"
#include "vm/calls.h"
#include "vm/interpreter.h"
#include "vm/code_epoch.h"
#include "vm/interpreter_fast_ops.h"

namespace {

using interp_test::ExpectReal;
using interp_test::Format;
using interp_test::ScriptDef;

// What the recording built-in saw on its last call.
struct Seen {
  int32_t calls = 0;
  int32_t argc = -1;
  std::vector<std::string> args;  // kind name, or the number / text
  CScriptObject* self = nullptr;
  CScriptObject* other = nullptr;
  const char* running = nullptr;
  int32_t write_target_depth = -1;
  CScriptObject* write_target = nullptr;
  // The running function's frame sits right below its argument area.
  bool frame_below_args = false;
  int32_t vm_argc = -1;
  CScriptObject* self_prototype = nullptr;
};
Seen g_seen;
RValue g_callee;      // what test_callee returns
RValue g_self_value;  // what test_self_value returns

std::string Describe(const RValue& v) {
  switch (RValue_GetKind(v)) {
    case VALUE_REAL:
      return Format("%g", v.val);
    case VALUE_STRING:
      return RValue_GetStringOrEmpty(&v);
    default:
      return RValue_KindName(&v);
  }
}

// Records its arguments; returns the argument count.
void F_Record(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
              RValue* args) {
  ++g_seen.calls;
  g_seen.argc = argc;
  g_seen.args.clear();
  for (int32_t i = 0; i < argc; ++i) g_seen.args.push_back(Describe(args[i]));
  g_seen.self = self;
  g_seen.other = other;
  g_seen.running = Builtin_Running() != nullptr ? Builtin_Running()->name : nullptr;
  g_seen.write_target_depth = GC_WriteTargetDepth();
  g_seen.write_target = GC_TopWriteTarget();
  if (const VMExecContext* ctx = VM_CurrentContext()) {
    g_seen.frame_below_args =
        ctx->frame + kVMFrameSize == reinterpret_cast<const uint8_t*>(VM_Arguments(ctx));
    g_seen.vm_argc = VM_ArgumentCount();
  }
  g_seen.self_prototype = self != nullptr ? self->m_prototype : nullptr;
  RValue_SetReal(result, argc);
}

// Joins its arguments' texts; returns a string (a reference the caller owns).
void F_Join(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  std::string text;
  for (int32_t i = 0; i < argc; ++i) text += Describe(args[i]);
  RValue_SetString(result, text.c_str());
}

void F_Throw(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  Error_Raise("%s", "the built-in failed");
}

void F_ThrowNative(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  throw std::runtime_error("not a script exception");
}

void F_Callee(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_Copy(result, &g_callee);
}

void F_SelfValue(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  *result = g_self_value;
}

class CallsTest : public interp_test::ScriptGameTest {
 protected:
  void SetUp() override {
    ScriptGameTest::SetUp();
    g_seen = Seen{};
    RValue_SetUndefined(&g_callee);
    BuiltinFunction_Add("test_record", F_Record, -1);        // 0
    BuiltinFunction_Add("test_join", F_Join, -1);            // 1
    BuiltinFunction_Add("test_throw", F_Throw, 0);           // 2
    BuiltinFunction_Add("test_callee", F_Callee, 0);         // 3
    BuiltinFunction_Add("test_throw_native", F_ThrowNative, 0);  // 4
    BuiltinFunction_Add("test_self_value", F_SelfValue, 0);  // 5
  }
  void TearDown() override {
    RValue_SetUndefined(&g_callee);
    ScriptGameTest::TearDown();
  }
};

// ---- Built-ins ---------------------------------------------------------------------

TEST_F(CallsTest, BuiltInGetsItsArgumentsInOrderAndItsResultReplacesThem) {
  // Arguments are pushed last first: argument 0 is on top.
  const std::string join = R"(
    push.d 3
    conv.d.v
    push.s "two"
    conv.s.v
    push.d 1
    conv.d.v
    call.i test_join 3
  )";
  RValue result = RunGame({}, "push.d 99\nconv.d.v\n" + join + "popz.v\nret.v\n");
  ExpectReal(result, 99);  // the three arguments went, the result was popped

  Restart();
  result = RunGame({}, join + "ret.v\n");
  EXPECT_STREQ(RValue_GetStringOrEmpty(&result), "1two3");
  RValue_Free(&result);
}

TEST_F(CallsTest, TheRunningBuiltInAndANullWriteTargetSurroundTheCall) {
  CScriptObject* self = NewStruct();
  DeclareScripts({});
  const int32_t main = BuildGame("push.d 5\nconv.d.v\ncall.i test_record 1\nret.v");
  RValue result = Run(main, self);
  ExpectReal(result, 1);
  EXPECT_STREQ(g_seen.running, "test_record");
  EXPECT_EQ(g_seen.self, self);
  EXPECT_EQ(g_seen.write_target_depth, 1);
  EXPECT_EQ(g_seen.write_target, nullptr);
  EXPECT_EQ(Builtin_Running(), nullptr);
  EXPECT_EQ(GC_WriteTargetDepth(), 0);
}

TEST_F(CallsTest, ABuiltInThatThrowsLeavesTheInterpreterCleanly) {
  DeclareScripts({});
  const int32_t main = BuildGame("push.s \"held\"\nconv.s.v\ncall.i test_throw 1\nret.v");
  const int32_t in_use = VMStackPool_InUse();
  const std::string errors = ErrorsOf([&] { Run(main); });
  EXPECT_NE(errors.find("the built-in failed"), std::string::npos) << errors;
  EXPECT_EQ(Builtin_Running(), nullptr);
  EXPECT_EQ(GC_WriteTargetDepth(), 0);
  EXPECT_EQ(VM_CurrentContext(), nullptr);
  EXPECT_EQ(VMStackPool_InUse(), in_use);
  EXPECT_FALSE(Exception_HandlerFound());
}

TEST_F(CallsTest, ANativeExceptionFromAHandlerLeavesTheInterpreterCleanly) {
  DeclareScripts({{"inner", "push.d 1\nconv.d.v\ncall.i test_throw_native 1\nret.v"}});
  const int32_t main = BuildGame("push.d 7\nconv.d.v\ncall.i inner 1\nret.v");
  const int32_t in_use = VMStackPool_InUse();
  EXPECT_THROW(Run(main), std::runtime_error);
  EXPECT_EQ(Builtin_Running(), nullptr);
  EXPECT_EQ(GC_WriteTargetDepth(), 0);
  EXPECT_EQ(VM_CurrentContext(), nullptr);
  EXPECT_EQ(VM_ArgumentPointer(), nullptr);
  EXPECT_EQ(VMStackPool_InUse(), in_use);
  // The interpreter runs again afterwards.
  BuiltinFunction_ReplaceHandler("test_throw_native", F_Record);
  ExpectReal(Run(main), 1);
}

// The two-pass source of a try block around a throwing built-in: the catch
// offset is a byte offset, known after a first assembly.
std::string TryAroundThrow(int32_t catch_offset) {
  return Format(R"(
    push.i -1
    conv.i.v
    push.i %d
    conv.i.v
    call.i @@try_hook@@ 2
    popz.v
    push.d 42
    conv.d.v
    push.s "arg"
    conv.s.v
    call.i test_throw 2
    popz.v
    push.d 0
    conv.d.v
    ret.v
  catch:
    call.i @@try_unhook@@ 0
    popz.v
    call.i test_record 0
    popz.v
    call.i @@finish_catch@@ 0
    popz.v
    push.d 1
    conv.d.v
    ret.v
  )", catch_offset);
}

TEST_F(CallsTest, ABuiltInThatThrowsInsideATryUnwindsToTheCatch) {
  TryBuiltins_Register();
  DeclareScripts({});
  const int32_t catch_offset = gamekit::Assemble(TryAroundThrow(0), Game()).Label("catch");
  const int32_t main = BuildGame(TryAroundThrow(catch_offset));
  RValue result = Run(main);
  ExpectReal(result, 1);
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_FALSE(Exception_Pending());
}

// The holders of test_callee's string record after each call of a run.
std::vector<int32_t> g_holders;
void F_Holders(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  g_holders.push_back(g_callee.pRefString->count);
  RValue_SetUndefined(result);
}

// The return releases a reference held by any one of its function's
// arguments, at every position of calls of one to six arguments (the
// return tests the usual counts without a loop, the rest with one), and
// leaves the arguments without references as they were: after each call
// the string's record is held by test_callee's value alone again.
TEST_F(CallsTest, AReturnReleasesAReferenceInEveryArgumentPosition) {
  BuiltinFunction_Add("test_holders", F_Holders, 0);
  RValue_SetString(&g_callee, "held");
  DeclareScripts({{"ignores", "push.i.e 7\nconv.i.v\nret.v", {.arg_flags = 4}}});
  std::string main;
  std::vector<std::string> cases;
  for (int32_t n = 1; n <= 6; ++n) {
    for (int32_t k = 0; k < n; ++k) {
      // Argument i is pushed n - 1 - i pushes before the call.
      for (int32_t i = n - 1; i >= 0; --i) {
        main += i == k ? "call.i test_callee 0\n" : Format("push.i.e %d\nconv.i.v\n", i);
      }
      main += Format("call.i ignores %d\npopz.v\ncall.i test_holders 0\npopz.v\n", n);
      cases.push_back(Format("%d arguments, the string at %d", n, k));
    }
  }
  const int32_t code = BuildGame(main + "push.i.e 7\nconv.i.v\nret.v");
  g_holders.clear();
  ExpectReal(Run(code), 7);
  ASSERT_EQ(g_holders.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(g_holders[i], 1) << cases[i];
  RValue_Free(&g_callee);
}

// A function called inline that returns with its try record still pushed
// (no unhook) has the record freed by its return (the leak check of the
// sanitizer build sees one that is not), and the caller goes on as before.
TEST_F(CallsTest, AReturnFreesTheTryRecordsItsFunctionLeftPushed) {
  TryBuiltins_Register();
  DeclareScripts({{"hooks", R"(
      push.i -1
      conv.i.v
      push.i -1
      conv.i.v
      call.i @@try_hook@@ 2
      popz.v
      push.v argslot.#0
      ret.v)",
                   {.args = 1, .arg_flags = 4}}});
  const int32_t main = BuildGame(R"(
      push.i.e 2
      conv.i.v
      call.i hooks 1
      push.i.e 3
      conv.i.v
      call.i hooks 1
      add.v.v
      ret.v)");
  ExpectReal(Run(main), 5);
  EXPECT_FALSE(Exception_Pending());
}

TEST_F(CallsTest, AnUnknownBuiltInIdIsAnInterpreterError) {
  DeclareScripts({});
  const int32_t main = BuildGame("call.i 4000 0\nret.v");
  const std::string errors = ErrorsOf([&] { Run(main); });
  EXPECT_NE(errors.find("call to non-existent built-in function 4000"), std::string::npos)
      << errors;
}

TEST_F(CallsTest, CallWithAnotherTypeIsAnExecutionEngineTypeError) {
  DeclareScripts({});
  // call.v's opcode with type 1 double.
  const int32_t main = BuildGame(".word 0x99000000\nret.v");
  const std::string errors = ErrorsOf([&] { Run(main); });
  EXPECT_NE(errors.find("DoCall :: Execution Engine type error"), std::string::npos) << errors;
}

// ---- Scripts ------------------------------------------------------------------------

// A string the test holds; the built-in returns a copy holding a reference.
RValue g_held;
void F_HeldCopy(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_Copy(result, &g_held);
}

TEST_F(CallsTest, AnErrorInsideNestedCallsReleasesTheirArguments) {
  // outer(s) calls inner(s), which fails comparing the string with an int:
  // the error leaves the run with both calls open, and the references their
  // argument areas hold go with it.
  BuiltinFunction_Add("test_held_copy", F_HeldCopy, 0);
  RValue_SetString(&g_held, "held");
  DeclareScripts({{"inner", "push.v argslot.#0\npush.i.e 1\nset.i.v lt\npopz.i\nexit.i",
                   {.args = 1, .arg_flags = 4}},
                  {"outer", "push.v argslot.#0\ncall.i inner 1\nret.v", {.args = 1}}});
  const int32_t main = BuildGame("call.i test_held_copy 0\ncall.i outer 1\nret.v");
  const std::string errors = ErrorsOf([&] { Run(main); });
  EXPECT_NE(errors.find("unable to convert string \"held\""), std::string::npos) << errors;
  EXPECT_EQ(g_held.pRefString->count, 1);
  RValue_Free(&g_held);
}

TEST_F(CallsTest, AScriptIsPaddedToItsDeclaredArgumentCount) {
  RValue result = RunGame(
      {{"three", R"(
          push.v argslot.#2
          push.v argslot.#1
          push.v argslot.#0
          call.i test_record 3
          popz.v
          push.d 5
          conv.d.v
          ret.v
        )", {.args = 3}}},
      "push.d 8\nconv.d.v\ncall.i three 1\nret.v");
  ExpectReal(result, 5);
  EXPECT_EQ(g_seen.args, (std::vector<std::string>{"8", "undefined", "undefined"}));
  // test_record is a built-in: the context is the script's.
  EXPECT_TRUE(g_seen.frame_below_args);
  EXPECT_EQ(g_seen.vm_argc, 3);
}

TEST_F(CallsTest, ExtraArgumentsAreKeptAndTheCallerSeesItsOwnAfterTheReturn) {
  DeclareScripts({{"one", "push.v argslot.#1\nret.v", {.args = 1}}});
  const int32_t main = BuildGame(R"(
    push.d 30
    conv.d.v
    push.d 20
    conv.d.v
    push.d 10
    conv.d.v
    call.i one 3
    push.v argslot.#0
    call.i test_join 2
    ret.v
  )");
  RValue mine;
  RValue_SetUndefined(&mine);
  RValue_SetString(&mine, "mine");
  // "one" returned its second argument; the caller's argument 0 is its own
  // again after the return.
  RValue result = Run(main, nullptr, nullptr, 1, &mine);
  EXPECT_STREQ(RValue_GetStringOrEmpty(&result), "mine20");
  RValue_Free(&result);
  RValue_Free(&mine);
}

TEST_F(CallsTest, FunctionId499999TakesTheScriptIdFromTheTopArgument) {
  RValue result = RunGame(
      {{"first", "push.d -1\nconv.d.v\nret.v"},
       {"second", R"(
          push.v argslot.#1
          push.v argslot.#0
          call.i test_record 2
          popz.v
          push.b.v argument_count
          ret.v
        )"}},
      R"(
        push.d 7
        conv.d.v
        push.s "six"
        conv.s.v
        push.i 100001
        conv.i.v
        call.i 499999 3
        ret.v
      )");
  ExpectReal(result, 2);  // one argument fewer than the call had
  EXPECT_EQ(g_seen.args, (std::vector<std::string>{"six", "7"}));
}

TEST_F(CallsTest, RecursionComputesFibonacci) {
  const ScriptDef fib{"fib", R"(
      push.v argslot.#0
      push.i.e 2
      set.i.v lt
      bf recurse
      push.v argslot.#0
      ret.v
    recurse:
      push.v argslot.#0
      push.i.e 2
      sub.i.v
      call.i fib 1
      push.v argslot.#0
      push.i.e 1
      sub.i.v
      call.i fib 1
      add.v.v
      ret.v
    )", {.args = 1, .arg_flags = 4}};
  ExpectReal(RunGame({fib}, "push.d 15\nconv.d.v\ncall.i fib 1\nret.v"), 610);
}

TEST_F(CallsTest, DeepRecursionGrowsTheStackAndUnwinds) {
  // depth(n) = n == 0 ? 0 : depth(n - 1) + 1, with a locals struct per call.
  const ScriptDef depth{"depth", R"(
      push.v argslot.#0
      push.i.e 0
      set.i.v eq
      bf down
      push.d 0
      conv.d.v
      ret.v
    down:
      push.v argslot.#0
      push.i.e 1
      sub.i.v
      call.i depth 1
      push.i.e 1
      add.i.v
      ret.v
    )", {.args = 1}};
  const int32_t in_use = VMStackPool_InUse();
  ExpectReal(RunGame({depth}, "push.d 1500\nconv.d.v\ncall.i depth 1\nret.v"), 1500);
  EXPECT_EQ(VMStackPool_InUse(), in_use);
}

TEST_F(CallsTest, AScriptWithoutBytecodeLeavesExactlyOneUndefined) {
  DeclareScripts({});
  Scripts().Add("no_code", 50);  // script 0: a code index the data does not have
  ASSERT_TRUE(Scripts().Load());
  const int32_t main = BuildGame(R"(
    push.d 42
    conv.d.v
    push.s "released"
    conv.s.v
    push.d 1
    conv.d.v
    call.i no_code 2
    call.i test_record 1
    popz.v
    ret.v
  )");
  ExpectReal(Run(main), 42);
  EXPECT_EQ(g_seen.args, (std::vector<std::string>{"undefined"}));
}

TEST_F(CallsTest, CallingAMissingScriptIsAnInterpreterError) {
  DeclareScripts({{"only", "push.d 1\nconv.d.v\nret.v"}});
  const int32_t main = BuildGame("call.i 100005 0\nret.v");
  const std::string errors = ErrorsOf([&] { Run(main); });
  EXPECT_NE(errors.find("call to non-existent script"), std::string::npos) << errors;
}

// A call.i keeps what its last call found about the callee at its call
// site; the same caller, run again after the scripts' code was made anew,
// after the table was loaded with another code under the script's number
// (one with a locals struct),
// after the script was removed and after it came back, calls what the table
// holds each time. (Under the sanitizer a site that kept a deleted code
// would be a use after free.)
TEST_F(CallsTest, ACallSiteFollowsTheScriptTable) {
  DeclareScripts({{"pick", "push.d 1\nconv.d.v\nret.v", {.args = 1, .arg_flags = 4}},
                  {"other", R"(
      push.v argslot.#0
      pop.v.v local.x
      push.d 2
      conv.d.v
      pop.v.v local.y
      push.l.v x
      push.l.v y
      add.v.v
      ret.v
    )", {.locals = 2, .args = 1}}});
  const int32_t main = BuildGame(R"(
      push.d 0
      conv.d.v
      pop.v.v local.sum
      push.i.e 0
      conv.i.v
      pop.v.v local.i
    top:
      push.l.v i
      push.i.e 3
      set.i.v lt
      bf done
      push.l.v sum
      push.d 7
      conv.d.v
      call.i pick 1
      add.v.v
      pop.v.v local.sum
      push.l.v i
      push.i.e 1
      add.i.v
      pop.v.v local.i
      b top
    done:
      push.l.v sum
      ret.v
    )");
  ExpectReal(Run(main), 3);
  ExpectReal(Run(main), 3);
  ASSERT_TRUE(Script_Prepare());  // every script's code object made again
  ExpectReal(Run(main), 3);

  gamekit::ScptBuilder redefined;
  redefined.Add("pick", 1);
  redefined.Add("other", 1);
  ASSERT_TRUE(redefined.Load());
  ASSERT_TRUE(Script_Prepare());
  ExpectReal(Run(main), 27);

  gamekit::ScptBuilder removed;
  removed.AddEmpty();
  ASSERT_TRUE(removed.Load());
  ASSERT_TRUE(Script_Prepare());
  const std::string errors = ErrorsOf([&] { Run(main); });
  EXPECT_NE(errors.find("call to non-existent script"), std::string::npos) << errors;

  gamekit::ScptBuilder back;
  back.Add("pick", 0);
  ASSERT_TRUE(back.Load());
  ASSERT_TRUE(Script_Prepare());
  ExpectReal(Run(main), 3);
}

// The words beside the op table: each inline branch's word leads to its
// target's entry (forward, backward, to the code's end); a call.i's word
// leads to its call site, empty until the first call and then holding the
// callee, found again once the code epoch moved.
TEST_F(CallsTest, TheOpTableWordsLeadToBranchTargetsAndCallSites) {
  DeclareScripts({{"one", "push.d 1\nconv.d.v\nret.v", {.arg_flags = 4}}});
  const int32_t main = BuildGame(R"(
      push.i.e 0
      bt end
    top:
      push.i.e 0
      bt top
      call.i one 0
      popz.v
      b end
    end:
    )");
  VMBuffer* const buffer = Game().Code(main)->m_buffer;
  buffer->PrepareInstructions();
  const uint8_t* const ops = buffer->m_fastOps;
  ASSERT_NE(ops, nullptr);
  struct Branch {
    int32_t index;
    int32_t target;
  };
  for (const Branch& b : {Branch{1, 7}, Branch{3, 2}, Branch{6, 7}}) {
    EXPECT_EQ(b.index + vm::FastOps_Word(ops, ops + b.index), b.target) << "branch " << b.index;
  }
  EXPECT_EQ(ops[7], vm::FOP_END);
  ASSERT_EQ(ops[4], vm::FOP_CALL_SCRIPT);
  const vm::CallSite* const site = vm::FastOps_CallSite(ops, ops + 4);
  EXPECT_EQ(site->epoch, 0u);
  Run(main);
  EXPECT_EQ(site->epoch, Code_Epoch());
  EXPECT_EQ(site->code, Script_Get(0)->m_code);
  ASSERT_TRUE(Script_Prepare());
  EXPECT_NE(site->epoch, Code_Epoch());
  Run(main);
  EXPECT_EQ(site->code, Script_Get(0)->m_code);
  EXPECT_EQ(site->filled, Code_Epoch());

  // A callee the inline call cannot enter (more declared arguments than
  // the call passes): the site is filled without one, its epoch is not the
  // current, and the call takes the general path at every run.
  Restart();
  DeclareScripts({{"two", "push.v argslot.#1\nret.v", {.args = 2}}});
  const int32_t general = BuildGame("push.d 5\nconv.d.v\ncall.i two 1\nret.v");
  VMBuffer* const general_buffer = Game().Code(general)->m_buffer;
  general_buffer->PrepareInstructions();
  const uint8_t* const general_ops = general_buffer->m_fastOps;
  ASSERT_NE(general_ops, nullptr);
  ASSERT_EQ(general_ops[2], vm::FOP_CALL_SCRIPT);
  const vm::CallSite* const general_site = vm::FastOps_CallSite(general_ops, general_ops + 2);
  for (int run = 0; run < 2; ++run) {
    const RValue result = Run(general);
    EXPECT_EQ(RValue_GetKind(result), static_cast<uint32_t>(VALUE_UNDEFINED)) << run;
    EXPECT_EQ(general_site->code, nullptr) << run;
    EXPECT_EQ(general_site->filled, Code_Epoch()) << run;
    EXPECT_NE(general_site->epoch, Code_Epoch()) << run;
  }
}

TEST_F(CallsTest, AStaticScriptLinksItsStaticStructToSelfDuringTheCall) {
  CScriptObject* self = NewStruct();
  CScriptObject* own_prototype = NewStruct();
  self->m_prototype = own_prototype;
  DeclareScripts({{"ctor", "push.d 1\nconv.d.v\ncall.i test_record 1\nret.v", {.static_mark = true}}});
  const int32_t main = BuildGame("call.i ctor 0\nret.v");
  ExpectReal(Run(main, self), 1);
  CScriptObject* statics = Script_Get(0)->m_code->m_staticStruct;
  ASSERT_NE(statics, nullptr);
  EXPECT_EQ(g_seen.self_prototype, statics);
  EXPECT_STREQ(statics->m_className, "ctor");
  EXPECT_EQ(self->m_prototype, own_prototype);  // put back by the return
}

TEST_F(CallsTest, TraceWritesTheScriptCallLine) {
  DeclareScripts({{"traced", "push.d 3\nconv.d.v\nret.v"}});
  const int32_t main = BuildGame("call.i traced 0\nret.v");
  // Once untraced first, so that the call's site holds the callee when the
  // trace is switched on; and again after the trace is off.
  EXPECT_EQ(ErrorsOf([&] { ExpectReal(Run(main), 3); }), "");
  VM_SetTrace(true);
  const std::string lines = ErrorsOf([&] { ExpectReal(Run(main), 3); });
  VM_SetTrace(false);
  EXPECT_NE(lines.find("script call = traced\n"), std::string::npos) << lines;
  EXPECT_EQ(ErrorsOf([&] { ExpectReal(Run(main), 3); }), "");
}

// ---- Extension functions -------------------------------------------------------------

TEST_F(CallsTest, AnExtensionFunctionIsCalledByItsNumber) {
  // Bound from the system's maths library: ext_cbrt is its cbrt.
  CExtensionFunction cube_root = ext_test::Function("ext_cbrt", 3, 1);
  cube_root.externalName = "cbrt";
  CExtensionPackage package;
  package.files.push_back(ext_test::File("libm.so.6", {cube_root, ext_test::Function("ext_none", 4, 0)}));
  Extension_AddPackage(&package);
  Extension_DefineNative();
  ExpectReal(RunGame({}, "push.d 1000\nconv.d.v\ncall.i ext_cbrt 1\nret.v"), 10);
  // A declared function the library lacks gives 0.
  Restart();
  Extension_AddPackage(&package);
  Extension_DefineNative();
  ExpectReal(RunGame({}, "call.i ext_none 0\nret.v"), 0);

  // Declared but never bound: no function to call.
  Restart();
  Extension_AddPackage(&package);
  const std::string errors = ErrorsOf([&] {
    RunGame({}, "call.i ext_none 0\nret.v");
  });
  EXPECT_NE(errors.find("call to non-existent extension function 4"), std::string::npos) << errors;
}

// ---- Calls of values --------------------------------------------------------------------

// call.v: arguments, then the self value, then the callee on top.
TEST_F(CallsTest, CallingANumberCallsTheBuiltInItNames) {
  RValue result = RunGame({}, R"(
    push.d 4
    conv.d.v
    push.d 0
    conv.d.v
    push.d 0.5
    conv.d.v
    call.v 1
    ret.v
  )");
  // 0.5 converts to 0: test_record, with the current self.
  ExpectReal(result, 1);
  EXPECT_EQ(g_seen.args, (std::vector<std::string>{"4"}));

  Restart();
  result = RunGame({}, "push.d 2\nconv.d.v\npush.d 0\nconv.d.v\npush.d 1.5\nconv.d.v\ncall.v 1\nret.v");
  EXPECT_STREQ(RValue_GetStringOrEmpty(&result), "2");  // 1.5 names test_join
  RValue_Free(&result);
}

// The number of the 16 cells past its count that a built-in found undefined
// (it reads the arguments it takes whatever the count).
void F_UndefinedPastCount(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  int32_t undefined = 0;
  for (int32_t i = argc; i < 16; ++i) undefined += RValue_GetKind(&args[i]) == VALUE_UNDEFINED ? 1 : 0;
  RValue_SetReal(result, undefined);
}

TEST_F(CallsTest, ABuiltInCalledAsAValueReadsUndefinedPastItsArguments) {
  for (int32_t n : {0, 1, 2}) {
    SCOPED_TRACE(n);
    Restart();
    BuiltinFunction_Add("test_undefined_past_count", F_UndefinedPastCount, -1);  // 6
    std::string main;
    for (int32_t i = 0; i < n; ++i) main += "push.s \"text\"\nconv.s.v\n";
    main += Format("push.d 0\nconv.d.v\npush.d 6\nconv.d.v\ncall.v %d\nret.v", n);
    RValue result = RunGame({}, main.c_str());
    ExpectReal(result, 16 - n);
  }
}

TEST_F(CallsTest, ABuiltInCalledByItsIndexWithFewerArgumentsThanItTakesReadsUndefinedPastThem) {
  // Compiled code passes a built-in its count; a game file's code may pass
  // fewer, as a call through a value may.
  for (int32_t n : {0, 1, 2}) {
    SCOPED_TRACE(n);
    Restart();
    BuiltinFunction_Add("test_undefined_past_count", F_UndefinedPastCount, 16);  // 6
    std::string main;
    for (int32_t i = 0; i < n; ++i) main += "push.s \"text\"\nconv.s.v\n";
    main += Format("call.i test_undefined_past_count %d\nret.v", n);
    RValue result = RunGame({}, main.c_str());
    ExpectReal(result, 16 - n);
    // The same through the call by index native code makes.
    RValue text{};
    RValue_SetString(&text, "text");
    RValue* args[2] = {&text, &text};
    RValue by_index;
    RValue_SetUndefined(&by_index);
    ASSERT_TRUE(VM_CallBuiltinByIndex(6, nullptr, nullptr, &by_index, n, args));
    ExpectReal(by_index, 16 - n);
    RValue_Free(&text);
  }
}

// The number of arguments that a built-in found at an RValue's alignment
// and holding the text "text".
void F_AlignedTexts(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  int32_t good = 0;
  for (int32_t i = 0; i < argc; ++i) {
    const bool aligned = reinterpret_cast<uintptr_t>(&args[i]) % alignof(RValue) == 0;
    if (aligned && RValue_GetKind(&args[i]) == VALUE_STRING && std::string(ZZGetString(args, i)) == "text") ++good;
  }
  RValue_SetReal(result, good);
}

TEST_F(CallsTest, ABuiltInCalledOverAFourByteItemReadsItsArgumentsAligned) {
  // A game file's code may leave a 4-byte int below a call's arguments (the
  // code check follows items, not their alignment): the handler is given
  // them at an RValue's alignment, for a few arguments and for many.
  for (int32_t n : {1, 3, 17}) {
    SCOPED_TRACE(n);
    Restart();
    BuiltinFunction_Add("test_aligned_texts", F_AlignedTexts, -1);  // 6
    std::string main = "push.i.e 7\n";
    for (int32_t i = 0; i < n; ++i) main += "push.s \"text\"\nconv.s.v\n";
    main += Format("call.i test_aligned_texts %d\npop.v.v local.got\npopz.i\npush.v local.got\nret.v", n);
    RValue result = RunGame({}, main.c_str());
    ExpectReal(result, n);
  }
}

TEST_F(CallsTest, CallingAScriptReferenceCallsTheScript) {
  RValue_SetRef(&g_callee, vm::kScriptRefTag, 100001);
  RValue result = RunGame({{"six", "push.d 6\nconv.d.v\nret.v"}, {"seven", "push.d 7\nconv.d.v\nret.v"}},
                          "push.d 0\nconv.d.v\ncall.i test_callee 0\ncall.v 0\nret.v");
  ExpectReal(result, 7);
}

TEST_F(CallsTest, CallingAGlobalThatNamesAFunctionCallsIt) {
  // An unset global whose name is a function's reads as a method for it.
  RValue result = RunGame({{"seven", "push.d 7\nconv.d.v\nret.v"}}, R"(
    push.d 0
    conv.d.v
    push.v global.seven
    call.v 0
    push.d 0
    conv.d.v
    push.v global.test_record
    call.v 1
    ret.v
  )");
  ExpectReal(result, 1);
  EXPECT_EQ(g_seen.args, (std::vector<std::string>{"7"}));
}

TEST_F(CallsTest, BadCalleesReportAndKeepTheStackBalanced) {
  struct Case {
    const char* callee;
    const char* message;
  } cases[] = {
      {"push.d 77\nconv.d.v", "attempting to call invalid function with script index 77"},
      {"push.s \"text\"\nconv.s.v", "Invalid callv target #2"},
      {"push.d 100009\nconv.d.v", "attempting to call invalid function with script index 100009"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.callee);
    Restart();
    DeclareScripts({});
    const int32_t main =
        BuildGame(Format("push.d 1\nconv.d.v\npush.d 0\nconv.d.v\n%s\ncall.v 1\nret.v", c.callee));
    const std::string errors = ErrorsOf([&] { Run(main); });
    EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
  }
}

TEST_F(CallsTest, TheTolerantSwitchSilencesABadCallee) {
  DeclareScripts({});
  const int32_t main = BuildGame(R"(
    push.d 42
    conv.d.v
    push.d 1
    conv.d.v
    push.d 0
    conv.d.v
    push.s "text"
    conv.s.v
    call.v 1
    call.i test_record 1
    popz.v
    ret.v
  )");
  VM_SetTolerantReferences(true);
  std::string errors;
  RValue result;
  errors = ErrorsOf([&] { result = Run(main); });
  VM_SetTolerantReferences(false);
  EXPECT_EQ(errors, "");
  ExpectReal(result, 42);
  EXPECT_EQ(g_seen.args, (std::vector<std::string>{"undefined"}));
}

TEST_F(CallsTest, CallingAnUnsetValueThrowsAReferenceErrorAndGoesOn) {
  // With no try block the error object is dropped and the call yields
  // undefined in place of its self value and arguments.
  RValue_SetUnset(&g_callee);
  RValue result = RunGame({}, R"(
    push.d 42
    conv.d.v
    push.d 5
    conv.d.v
    push.d 0
    conv.d.v
    call.i test_callee 0
    call.v 1
    call.i test_record 1
    popz.v
    ret.v
  )");
  ExpectReal(result, 42);
  EXPECT_EQ(g_seen.args, (std::vector<std::string>{"undefined"}));
}

class CallValueTest : public CallsTest {
 protected:
  // A method over script `number` in g_callee, bound to `self` when given.
  CMethod* ScriptMethod(int32_t number, CScriptObject* self = nullptr) {
    EXPECT_TRUE(VM_MakeFunctionMethod(100000 + number, &g_callee));
    CMethod* method = Method_FromValue(&g_callee);
    if (self != nullptr) method->SetBoundSelf(self);
    return method;
  }
  // Gives the method "[[BoundArgs]]": a struct whose slot 1 holds an object
  // whose slots are the values.
  void BindArgs(CMethod* method, const std::vector<double>& values) {
    CScriptObject* holder = NewStruct();
    CScriptObject* args = NewStruct();
    for (size_t i = 0; i < values.size(); ++i) {
      RValue_SetReal(CScriptObject::GetSlotById(args, static_cast<int32_t>(i)), values[i]);
    }
    RValue_SetObject(CScriptObject::GetSlotById(holder, 1), args);
    RValue bound;
    RValue_SetObject(&bound, holder);
    method->SetMemberValue("[[BoundArgs]]", &bound, 0);
  }
};

const char kRecordThree[] = R"(
    push.v argslot.#2
    push.v argslot.#1
    push.v argslot.#0
    call.i test_record 3
    ret.v
  )";

TEST_F(CallValueTest, BoundArgumentsComeFirstInTheirOrderAndTheBoundSelfRuns) {
  CScriptObject* bound = NewStruct();
  DeclareScripts({{"collect", kRecordThree, {.args = 3}}});
  const int32_t main = BuildGame(R"(
    push.d 5
    conv.d.v
    push.d 0
    conv.d.v
    call.i test_callee 0
    call.v 1
    ret.v
  )");
  BindArgs(ScriptMethod(0, bound), {10, 20});
  ExpectReal(Run(main, NewStruct()), 3);
  EXPECT_EQ(g_seen.args, (std::vector<std::string>{"10", "20", "5"}));
  EXPECT_EQ(g_seen.self, bound);
}

TEST_F(CallValueTest, AMethodIsPaddedToItsLength) {
  DeclareScripts({{"four", R"(
      push.b.v argument_count
      call.i test_record 1
      popz.v
      push.v argslot.#3
      push.v argslot.#2
      push.v argslot.#1
      push.v argslot.#0
      call.i test_join 4
      ret.v
    )"}});
  const int32_t main = BuildGame(R"(
    push.d 2
    conv.d.v
    push.d 1
    conv.d.v
    push.d 0
    conv.d.v
    call.i test_callee 0
    call.v 2
    ret.v
  )");
  CMethod* method = ScriptMethod(0);
  method->SetMemberReal("length", 4);
  RValue result = Run(main);
  EXPECT_STREQ(RValue_GetStringOrEmpty(&result), "12undefinedundefined");
  RValue_Free(&result);
  EXPECT_EQ(g_seen.args, (std::vector<std::string>{"4"}));
}

TEST_F(CallValueTest, TheSelfValueChoosesSelf) {
  CScriptObject* runner = NewStruct();
  CScriptObject* target = NewStruct();
  DeclareScripts({{"who", "push.d 0\nconv.d.v\ncall.i test_record 1\nret.v"}});
  const int32_t main =
      BuildGame("call.i test_self_value 0\ncall.i test_callee 0\ncall.v 0\nret.v");
  const struct {
    RValue self_value;
    CScriptObject* self;
  } cases[] = {
      {{.pObj = target, .flags = 0, .kind = VALUE_OBJECT}, target},
      {{.ptr = target, .flags = 0, .kind = VALUE_PTR}, target},
      {{.val = 3, .flags = 0, .kind = VALUE_REAL}, runner},
      {{.v64 = 3, .flags = 0, .kind = VALUE_INT64}, runner},
      {{.val = 1, .flags = 0, .kind = VALUE_BOOL}, nullptr},
      {{.v64 = 0, .flags = 0, .kind = VALUE_UNDEFINED}, nullptr},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    g_self_value = cases[i].self_value;
    ScriptMethod(0);
    g_seen.self = reinterpret_cast<CScriptObject*>(1);
    ExpectReal(Run(main, runner), 1);
    EXPECT_EQ(g_seen.self, cases[i].self) << i;
  }
}

TEST_F(CallValueTest, ANativeMethodRunsWithTheChosenSelfAndItsResult) {
  DeclareScripts({});
  const int32_t main = BuildGame(R"(
    push.d 9
    conv.d.v
    push.d 0
    conv.d.v
    call.i test_callee 0
    call.v 1
    ret.v
  )");
  CScriptObject* bound = NewStruct();
  RValue_NewBuiltinMethod(&g_callee, F_Record, bound, "bound_record");
  CScriptObject* self = NewStruct();
  ExpectReal(Run(main, self), 1);
  EXPECT_EQ(g_seen.self, bound);
  EXPECT_EQ(g_seen.args, (std::vector<std::string>{"9"}));

  RValue_NewBuiltinMethod(&g_callee, F_Record, nullptr, "record");
  ExpectReal(Run(main, self), 1);
  EXPECT_EQ(g_seen.self, self);  // a number self value: the current self

  CMethod* empty = RValue_NewMethod(&g_callee);
  (void)empty;
  const std::string errors = ErrorsOf([&] { Run(main, self); });
  EXPECT_NE(errors.find("Invalid callv target #1"), std::string::npos) << errors;
}

// ---- Native entries -----------------------------------------------------------------

TEST_F(CallsTest, VMCallMethodCallsFunctionIndicesAndMethods) {
  DeclareScripts({{"echo", "push.v argslot.#0\nret.v", {.args = 1}}});
  BuildGame("exit.i");
  RValue arg;
  RValue_SetUndefined(&arg);
  RValue_SetString(&arg, "hello");
  RValue* args[] = {&arg};
  RValue result;
  RValue_SetUndefined(&result);
  RValue_SetString(&result, "released first");

  RValue callee;
  RValue_SetReal(&callee, 1);  // test_join
  VM_CallMethod(nullptr, nullptr, &result, 1, &callee, args);
  EXPECT_STREQ(RValue_GetStringOrEmpty(&result), "hello");

  RValue_SetReal(&callee, 100000);  // echo, through its method
  VM_CallMethod(nullptr, nullptr, &result, 1, &callee, args);
  EXPECT_STREQ(RValue_GetStringOrEmpty(&result), "hello");
  EXPECT_STREQ(RValue_GetStringOrEmpty(&arg), "hello");  // the caller's value is untouched
  RValue_Free(&result);

  const struct {
    RValue value;
    const char* message;
  } bad[] = {
      {{.val = 55, .flags = 0, .kind = VALUE_REAL}, "attempting to call invalid function with script index 55"},
      {{.v64 = 0, .flags = 0, .kind = VALUE_UNDEFINED}, "argument is not a method, unable to call"},
  };
  for (const auto& b : bad) {
    const std::string errors =
        ErrorsOf([&] { VM_CallMethod(nullptr, nullptr, &result, 1, &b.value, args); });
    EXPECT_NE(errors.find(b.message), std::string::npos) << errors;
  }
  RValue_Free(&arg);
}

TEST_F(CallsTest, IsCallable) {
  DeclareScripts({{"s0", "exit.i"}});
  BuildGame("exit.i");
  RValue method;
  ASSERT_TRUE(VM_MakeFunctionMethod(0, &method));
  RValue text;
  RValue_SetUndefined(&text);
  RValue_SetString(&text, "x");
  const struct {
    RValue value;
    bool callable;
  } cases[] = {
      {method, true},
      {{.val = 0, .flags = 0, .kind = VALUE_REAL}, true},
      {{.val = 4.9, .flags = 0, .kind = VALUE_REAL}, true},
      {{.val = 6, .flags = 0, .kind = VALUE_REAL}, false},  // six built-ins
      {{.v64 = 100000, .flags = 0, .kind = VALUE_INT64}, true},
      {{.v64 = 100001, .flags = 0, .kind = VALUE_INT64}, false},
      {{.v64 = (int64_t{0x01000006} << 32) | 100000, .flags = 0, .kind = VALUE_REF}, true},
      {{.v64 = (int64_t{0x02000006} << 32) | 0, .flags = 0, .kind = VALUE_REF}, false},
      {text, false},
      {{.v64 = 0, .flags = 0, .kind = VALUE_UNDEFINED}, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(VM_IsCallable(&cases[i].value), cases[i].callable) << i;
  }
  RValue_Free(&text);
}

TEST_F(CallsTest, NativeEntriesByNumber) {
  DeclareScripts({{"echo", "push.v argslot.#0\nret.v", {.args = 1}}});
  BuildGame("exit.i");
  RValue arg;
  RValue_SetReal(&arg, 6);
  RValue* args[] = {&arg};
  RValue result;
  RValue_SetUndefined(&result);
  EXPECT_TRUE(VM_CallBuiltinByIndex(0, nullptr, nullptr, &result, 1, args));
  ExpectReal(result, 1);
  EXPECT_FALSE(VM_CallBuiltinByIndex(99, nullptr, nullptr, &result, 1, args));
  EXPECT_TRUE(VM_CallScriptById(100000, nullptr, nullptr, &result, 1, args));
  ExpectReal(result, 6);
  EXPECT_FALSE(VM_CallScriptById(100001, nullptr, nullptr, &result, 1, args));
  ExpectReal(arg, 6);
}

}  // namespace
