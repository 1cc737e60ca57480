// Exceptions in running code: try/catch/finally through the hidden built-ins,
// throws several script calls deep, runtime and interpreter errors caught in
// script, the text of a runtime error (headline, location, stack lines), the
// uncaught exception with and without the game's handler, and throws that
// find no handler.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "script_fixture.h"
#include "support/struct_values.h"
#include "try_listing.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/error_fixture.h"
#include "value/exception.h"
#include "value/method.h"
#include "value/value_links.h"
#include "value/gc_write_target.h"
#include "value/object_prototype.h"
#include "value/object_table.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "vm/exception_dispatch.h"
#include "vm/try_builtins.h"
#include "vm/calls.h"
#include "vm/interpreter.h"
#include "vm/script.h"
#include "vm/variable_names.h"
#include "world/event_current.h"
#include "world/instance.h"

namespace {

using interp_test::ExpectReal;
using interp_test::ScriptDef;

int32_t g_count_calls = 0;

void F_Fail(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Error_Raise("%s", argc >= 1 ? ZZGetString(args, 0) : "");
}
void F_RefError(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  JS_ThrowReferenceError("x is not set");
}
void F_Count(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, ++g_count_calls);
}
void F_ArgCount(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, VM_ArgumentCount());
}
// Calls its argument (a function index) from native code, then goes on.
bool g_callback_returned = false;
void F_Callback(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  RValue callee;
  RValue_SetUndefined(&callee);
  if (argc < 1 || !VM_MakeFunctionMethod(ZZGetInt32(args, 0), &callee)) return;
  VM_CallMethod(self, other, result, 0, &callee, nullptr);
  g_callback_returned = true;
}

using try_listing::Hook;
using try_listing::kFinishCatch;
using try_listing::kUnhook;

// A main code that runs `body` (ending in a call whose result is dropped) in a
// try block with a catch: without a throw it gives 0; a thrown value is kept
// in local.e, the block is unhooked and the catch finished, then `handler`
// runs.
std::string CatchingMain(const std::string& body, const std::string& handler) {
  return Hook("catch", "") + body + R"(
    popz.v
    push.d 0
    conv.d.v
    ret.v
  catch:
    pop.v.v local.e
  )" + kUnhook + kFinishCatch + handler;
}

class ExceptionRunTest : public interp_test::ScriptGameTest {
 protected:
  void SetUp() override {
    ScriptGameTest::SetUp();
    env_ = std::make_unique<error_test::ErrorEnvironment>();
    Exception_ResetState();
    g_count_calls = 0;
    TryBuiltins_Register();
    BuiltinFunction_Add("test_fail", F_Fail, 1);
    BuiltinFunction_Add("test_ref_error", F_RefError, 0);
    BuiltinFunction_Add("test_count", F_Count, 0);
    BuiltinFunction_Add("test_argc", F_ArgCount, 0);
    BuiltinFunction_Add("test_callback", F_Callback, 1);
    g_callback_returned = false;
  }
  void TearDown() override {
    Exception_ResetState();
    env_.reset();
    World_Reset();
    ScriptGameTest::TearDown();
  }
  pal::ScriptedDialog& Dialog() { return env_->Dialog(); }


  // Script sources carry no labels: they are assembled after the SCPT chunk
  // is loaded, so their calls of other scripts resolve.
  void Declare(const std::vector<ScriptDef>& defs) { DeclareScripts(defs); }
  int32_t Build(const std::string& main) { return BuildGame(Resolve(main)); }

  RValue* Global(const char* name) {
    const int32_t id = Variable_FindIdByName(name);
    return id >= 0 ? Game().GlobalObject()->FindSlot(id) : nullptr;
  }
  static const RValue* Member(const RValue& v, const char* name) {
    const int32_t id = Variable_FindIdByName(name);
    return id >= 0 && v.pObj != nullptr ? v.pObj->FindSlot(id) : nullptr;
  }
  static std::string Text(const RValue* v) { return v != nullptr ? RValue_GetStringOrEmpty(v) : "<none>"; }
  static void Drop(RValue* v) {
    if (RValue_IsRefKind(v->kind)) RValue_Free(v);
    RValue_SetUndefined(v);
  }
  // The interpreter is back at rest.
  static void ExpectClean() {
    EXPECT_FALSE(Exception_HandlerFound());
    EXPECT_EQ(VM_CurrentContext(), nullptr);
    EXPECT_EQ(GC_WriteTargetDepth(), 0);
    EXPECT_EQ(VM_ArgumentPointer(), nullptr);
  }

 private:
  std::unique_ptr<error_test::ErrorEnvironment> env_;
};

// ---- try / catch / finally ----------------------------------------------------------

TEST_F(ExceptionRunTest, CatchReceivesTheThrownValue) {
  DeclareScripts({});
  const int32_t main = Build(CatchingMain(R"(
    push.s "oops"
    conv.s.v
    call.i @@throw@@ 1
  )", R"(
    push.v local.e
    ret.v
  )"));
  const int32_t in_use = VMStackPool_InUse();
  RValue result = Run(main);
  EXPECT_EQ(Text(&result), "oops");
  Drop(&result);
  EXPECT_FALSE(Exception_Pending());
  EXPECT_EQ(VMStackPool_InUse(), in_use);
  ExpectClean();
}

// Blocks the memory manager holds (large blocks and pool blocks in use).
int64_t BlocksInUse() {
  MemoryStats stats;
  MemoryManager::GetStats(&stats);
  int64_t n = stats.large_blocks;
  for (const auto& c : stats.classes) n += c.in_use;
  return n;
}

TEST_F(ExceptionRunTest, ATryLeftHookedOnTheFirstFrameIsFreedWhenTheRunEnds) {
  // The catch path never unhooks: the record stays on the run's first frame,
  // which no return pops.
  DeclareScripts({});
  const int32_t main = Build(Hook("catch", "") + R"(
    push.d 1
    conv.d.v
    call.i @@throw@@ 1
    popz.v
    push.d 0
    conv.d.v
    ret.v
  catch:
    popz.v
  )" + kFinishCatch + "push.d 3\nconv.d.v\nret.v\n");
  ExpectReal(Run(main), 3);  // a first run makes whatever is made once
  const int64_t before = BlocksInUse();
  ExpectReal(Run(main), 3);
  EXPECT_EQ(BlocksInUse(), before);
  ExpectClean();
}

TEST_F(ExceptionRunTest, ProtectedCodeThatDoesNotThrowSkipsTheCatch) {
  DeclareScripts({});
  const int32_t main = Build(Hook("catch", "") + "call.i test_count 0\npopz.v\n" + kUnhook + R"(
    push.d 5
    conv.d.v
    ret.v
  catch:
    popz.v
  )" + kUnhook + kFinishCatch + "push.d 6\nconv.d.v\nret.v\n");
  ExpectReal(Run(main), 5);
  EXPECT_EQ(g_count_calls, 1);
  ExpectClean();
}

TEST_F(ExceptionRunTest, FinallyRunsAndItsFinishDispatchesTheValueToTheOuterCatch) {
  DeclareScripts({});
  const int32_t main = Build(Hook("outer_catch", "") + Hook("", "inner_finally") + R"(
    push.s "boom"
    conv.s.v
    call.i @@throw@@ 1
    popz.v
  )" + kUnhook + R"(
  inner_finally:
    popz.v
  )" + kUnhook + R"(
    push.d 1
    conv.d.v
    pop.v.v global.finally_ran
    call.i @@finish_finally@@ 0
    popz.v
    push.d 0
    conv.d.v
    ret.v
  outer_catch:
    pop.v.v local.e
  )" + kUnhook + kFinishCatch + "push.v local.e\nret.v\n");
  RValue result = Run(main);
  EXPECT_EQ(Text(&result), "boom");
  Drop(&result);
  ASSERT_NE(Global("finally_ran"), nullptr);
  ExpectReal(*Global("finally_ran"), 1);
  EXPECT_FALSE(Exception_Pending());
  ExpectClean();
}

TEST_F(ExceptionRunTest, FinallyWithoutAnyCatchReportsTheValueAfterRunning) {
  DeclareScripts({});
  const int32_t main = Build(Hook("", "fin") + R"(
    push.s "lost"
    conv.s.v
    call.i @@throw@@ 1
    popz.v
  fin:
    popz.v
  )" + kUnhook + R"(
    push.d 1
    conv.d.v
    pop.v.v global.finally_ran
    call.i @@finish_finally@@ 0
    ret.v
  )");
  try {
    Run(main);
    FAIL() << "the report did not unwind";
  } catch (const ZZKZLException& e) {
    EXPECT_STREQ(e.what(), "Unable to find a handler for exception lost\n");
  }
  ExpectReal(*Global("finally_ran"), 1);
  EXPECT_FALSE(Exception_Pending());
  ExpectClean();
}

TEST_F(ExceptionRunTest, AThrowThreeCallsDeepPopsTheInnerFramesBeforeTheCatch) {
  Declare({
      {"scr_a", "push.d 1\nconv.d.v\npush.d 2\nconv.d.v\ncall.i scr_b 2\nret.v", {.locals = 1, .args = 1}},
      {"scr_b", "push.d 1\nconv.d.v\npop.v.v local.t\ncall.i scr_c 0\nret.v", {.locals = 1, .args = 2}},
      {"scr_c", R"(
        push.s "deep"
        conv.s.v
        call.i @@throw@@ 1
        popz.v
        push.d 3
        conv.d.v
        ret.v
      )"},
      {"scr_ok", "push.d 5\nconv.d.v\nret.v"},
  });
  const int32_t main = Build(CatchingMain(R"(
    push.d 9
    conv.d.v
    call.i scr_a 1
  )", R"(
    call.i test_argc 0
    pop.v.v global.argc_in_catch
    call.i scr_ok 0
    pop.v.v global.after
    push.v local.e
    ret.v
  )"));
  const int32_t objects = ObjectTable_Count();
  RValue arg;
  RValue_SetReal(&arg, 4);
  RValue result = Run(main, nullptr, nullptr, 1, &arg);
  EXPECT_EQ(Text(&result), "deep");
  Drop(&result);
  ExpectReal(*Global("after"), 5);             // later calls still work
  ExpectReal(*Global("argc_in_catch"), 1);     // main's arguments are back
  EXPECT_EQ(ObjectTable_Count(), objects);     // the popped frames' locals are released
  ExpectClean();
}

// A try record hooked in a function and freed by its return leaves nothing
// that the next call's frame, written in the same place, could be taken to
// hold: a throw from that call reaches the caller's catch.
TEST_F(ExceptionRunTest, ATryFreedByAReturnIsNotSeenByTheNextCallInItsPlace) {
  Declare({
      {"scr_guard", Hook("", "") + "push.d 1\nconv.d.v\nret.v"},
      {"scr_throw", "push.s \"after\"\nconv.s.v\ncall.i @@throw@@ 1\npopz.v\npush.d 3\nconv.d.v\nret.v"},
  });
  const int32_t main = Build(CatchingMain(R"(
    call.i scr_guard 0
    popz.v
    call.i scr_guard 0
    popz.v
    call.i scr_throw 0
  )", R"(
    push.v local.e
    ret.v
  )"));
  RValue result = Run(main);
  EXPECT_EQ(Text(&result), "after");
  Drop(&result);
  ExpectClean();
}

// ---- Runtime and interpreter errors caught in script ------------------------------------

TEST_F(ExceptionRunTest, ARuntimeErrorOfABuiltInReachesTheCatchAsAnExceptionStruct) {
  Declare({
      {"scr_a", "call.i scr_b 0\nret.v"},
      {"scr_b", "push.s \"native failure\"\nconv.s.v\ncall.i test_fail 1\nret.v"},
  });
  const int32_t main = Build(CatchingMain(R"(
    call.i scr_a 0
  )", "push.v local.e\nret.v\n"));
  RValue e = Run(main);
  ASSERT_TRUE(Exception_IsExceptionStruct(&e));
  EXPECT_EQ(Text(Member(e, "message")), "native failure");
  EXPECT_EQ(Text(Member(e, "script")), "scr_b");
  const std::string long_message = Text(Member(e, "longMessage"));
  EXPECT_EQ(long_message,
            "ERROR in\naction number 1\nof Create Event\nfor object <undefined>:\n\n\nnative failure\nat scr_b\n");
  for (const char* name : {"message", "longMessage", "script", "line", "stacktrace"}) {
    ASSERT_NE(Member(e, name), nullptr) << name;
    EXPECT_EQ(Member(e, name)->flags, 0u) << name;
  }
  ExpectReal(*Member(e, "line"), -1);
  const RValue* trace = Member(e, "stacktrace");
  ASSERT_EQ(RValue_GetKind(trace), VALUE_ARRAY);
  std::vector<std::string> lines;
  for (int32_t i = 0; i < trace->pRefArray->length; ++i) lines.push_back(Text(&trace->pRefArray->pElements[i]));
  EXPECT_EQ(lines, (std::vector<std::string>{"scr_b (line -1)", "scr_a", "main"}));
  EXPECT_FALSE(Exception_Pending());
  ExpectClean();
}

TEST_F(ExceptionRunTest, AnInterpreterErrorIsCatchable) {
  DeclareScripts({});
  const int32_t main = Build(CatchingMain(R"(
    call.i 4000 0
  )", "push.v local.e\nret.v\n"));
  RValue e = Run(main);
  ASSERT_TRUE(Exception_IsExceptionStruct(&e));
  EXPECT_EQ(Text(Member(e, "message")), "DoCall :: call to non-existent built-in function 4000");
  ExpectClean();
}

TEST_F(ExceptionRunTest, AReferenceErrorIsCaughtAsAnErrorObject) {
  DeclareScripts({});
  const int32_t main = Build(CatchingMain(R"(
    call.i test_ref_error 0
  )", "push.v local.e\nret.v\n"));
  RValue e = Run(main);
  ASSERT_EQ(RValue_GetKind(e), VALUE_OBJECT);
  EXPECT_STREQ(e.pObj->m_className, "Error");
  EXPECT_EQ(Text(Member(e, "name")), "ReferenceError");
  EXPECT_EQ(Text(Member(e, "message")), "x is not set");
  ExpectClean();
}

TEST_F(ExceptionRunTest, ThrowsInsideANativeCallbackReachTheTryOfTheOuterRun) {
  const struct {
    const char* name;
    const char* inner;
    bool exception_struct;
  } cases[] = {
      {"throw", "push.s \"from inside\"\nconv.s.v\ncall.i @@throw@@ 1\npopz.v\npush.d 1\nconv.d.v\nret.v",
       false},
      {"runtime error", "push.s \"from inside\"\nconv.s.v\ncall.i test_fail 1\nret.v", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    g_callback_returned = false;
    DeclareScripts({{"scr_inner", c.inner}});
    const int32_t main = Build(CatchingMain(R"(
      push.d 100000
      conv.d.v
      call.i test_callback 1
    )", "push.v local.e\nret.v\n"));
    RValue e = Run(main);
    if (c.exception_struct) {
      ASSERT_TRUE(Exception_IsExceptionStruct(&e));
      EXPECT_EQ(Text(Member(e, "message")), "from inside");
    } else {
      EXPECT_EQ(Text(&e), "from inside");
    }
    // The inner run's loop turned the error into a script throw and ended;
    // the native code in between returned normally.
    EXPECT_TRUE(g_callback_returned);
    Drop(&e);
    EXPECT_FALSE(Exception_Pending());
    ExpectClean();
  }
}

// ---- The text of a runtime error ------------------------------------------------------

TEST_F(ExceptionRunTest, ErrorTextNamesTheEventTheLineAndTheStack) {
  Object_Create(3, "obj_player");
  Event_Current().type = 3;  // a step event
  Event_Current().object_index = 3;

  const std::string main_source = "// main\nx = scr_a();\n";
  const std::string a_source = "// scr_a\n#line zav_Object_obj_player_Step_3 10\ntest_fail(\"bad\");\n";
  Declare({{"scr_a", "push.s \"bad\"\nconv.s.v\nfails: call.i test_fail 1\nret.v"}});
  const int32_t main = Build("calls: call.i scr_a 0\nret.v");

  // Line tables: {bytecode offset, source position} pairs.
  auto pairs = [](int32_t offset, int32_t pos) {
    std::vector<int32_t> v = {0, 0, offset, pos};
    return v;
  };
  std::vector<int32_t> main_pairs = pairs(Game().Block(1).Label("calls"), 8);
  std::vector<int32_t> a_pairs =
      pairs(Game().Block(0).Label("fails"), static_cast<int32_t>(a_source.find("test_fail")));
  CodeLineTable main_table{16, reinterpret_cast<const uint8_t*>(main_pairs.data())};
  CodeLineTable a_table{16, reinterpret_cast<const uint8_t*>(a_pairs.data())};
  CCode* main_code = Game().Code(main);
  CCode* a_code = Script_Get(0)->m_code;
  main_code->m_lineTable = &main_table;
  main_code->m_source = main_source.c_str();
  a_code->m_lineTable = &a_table;
  a_code->m_source = a_source.c_str();

  try {
    Run(main);
    FAIL() << "no exception";
  } catch (const ZZKZLException& e) {
    EXPECT_EQ(Text(Member(e.value, "longMessage")),
              "ERROR in\naction number 3\nof  Step Event0\nfor object obj_player:\n\n\nbad\n"
              " at zav_Object_obj_player_Step_3 (line 11) - test_fail(\"bad\");\n");
    EXPECT_EQ(Text(Member(e.value, "script")), "zav_Object_obj_player_Step_3");
    ExpectReal(*Member(e.value, "line"), 11);
    const RValue* trace = Member(e.value, "stacktrace");
    ASSERT_EQ(RValue_GetKind(trace), VALUE_ARRAY);
    ASSERT_EQ(trace->pRefArray->length, 2);
    EXPECT_EQ(Text(&trace->pRefArray->pElements[0]), "zav_Object_obj_player_Step_3 (line 11)");
    EXPECT_EQ(Text(&trace->pRefArray->pElements[1]), "main (line 2) - x = scr_a();");
  }
  main_code->m_lineTable = nullptr;
  a_code->m_lineTable = nullptr;
  ExpectClean();
}

// ---- The uncaught exception ----------------------------------------------------------

TEST_F(ExceptionRunTest, UncaughtRuntimeErrorWithoutHandlerEndsWithStatusOne) {
  DeclareScripts({});
  const int32_t main = Build("push.s \"uncaught\"\nconv.s.v\ncall.i test_fail 1\nret.v");
  try {
    Run(main);
    FAIL() << "no exception";
  } catch (const ZZKZLException& e) {
    ExpectClean();
    // What the outermost handler of the engine does with it.
    EXPECT_EQ(Exception_Unhandled(&e.value), 1);
  }
  EXPECT_EQ(error_test::EndedWith(), std::vector<int32_t>{1});
  EXPECT_EQ(Run_ExitCode, 1);
  ASSERT_EQ(Dialog().ShownDialogs().size(), 1u);
  const std::string frame = std::string(92, '#');
  const std::string last = Error_LastText();
  EXPECT_EQ(last.rfind(frame + "\nERROR in\n", 0), 0u) << last;
  EXPECT_NE(last.find("uncaught\nat main\n" + frame + "\nmain (line -1)\n"), std::string::npos) << last;
}

TEST_F(ExceptionRunTest, UncaughtRuntimeErrorWithHandlerEndsWithTheHandlersResult) {
  Declare({{"scr_handler", "push.v argslot.#0\npop.v.v global.seen\npush.d 3.7\nconv.d.v\nret.v",
            {.args = 1}}});
  const int32_t main = Build(R"(
    push.d 100000
    conv.d.v
    call.i exception_unhandled_handler 1
    popz.v
    push.s "uncaught"
    conv.s.v
    call.i test_fail 1
    ret.v
  )");
  try {
    Run(main);
    FAIL() << "no exception";
  } catch (const ZZKZLException& e) {
    EXPECT_EQ(Exception_Unhandled(&e.value), 3);
    ASSERT_NE(Global("seen"), nullptr);
    EXPECT_EQ(Global("seen")->pObj, e.value.pObj);
  }
  EXPECT_EQ(error_test::EndedWith(), std::vector<int32_t>{3});
  EXPECT_EQ(Run_ExitCode, 3);
  EXPECT_TRUE(Dialog().ShownDialogs().empty());
  ExpectClean();
}

// ---- No handler anywhere (the two dispatcher faults) -------------------------------------

TEST_F(ExceptionRunTest, ANoHandlerThrowDeepInsideCallsLeavesEveryFrameAlone) {
  // Every function reads its own (string) argument after the throw: a
  // dispatcher that popped the frames while searching would have released
  // them, and restoring the context afterwards would release them twice.
  Declare({
      {"scr_a", R"(
        push.s "b"
        conv.s.v
        call.i scr_b 1
        push.v argslot.#0
        pop.v.v global.a_arg
        ret.v
      )", {.locals = 1, .args = 1}},
      {"scr_b", R"(
        push.s "c"
        conv.s.v
        call.i scr_c 1
        push.v argslot.#0
        pop.v.v global.b_arg
        ret.v
      )", {.locals = 1, .args = 1}},
      {"scr_c", R"(
        call.i test_ref_error 0
        popz.v
        push.v argslot.#0
        ret.v
      )", {.locals = 1, .args = 1}},
  });
  const int32_t main = Build("push.s \"a\"\nconv.s.v\ncall.i scr_a 1\nret.v");
  // The Object prototype (made on first need) is no leftover of the throw.
  JS_GetObjectPrototype();
  const int32_t objects = ObjectTable_Count();
  // The error object has no text form: it is dropped and scr_c goes on.
  RValue result = Run(main);
  EXPECT_EQ(Text(&result), "c");
  Drop(&result);
  EXPECT_EQ(Text(Global("a_arg")), "a");
  EXPECT_EQ(Text(Global("b_arg")), "b");
  EXPECT_FALSE(Exception_Pending());
  EXPECT_FALSE(Error_Occurred());
  // Only the dropped error object and its parts are left for the collector.
  EXPECT_LE(ObjectTable_Count(), objects + 2);
  ExpectClean();
}

// Structs whose toString throws a struct again when an unhandled throw of
// theirs is turned into text for its report.
RValue g_thrower_a;
RValue g_thrower_b;
int32_t g_to_string_calls = 0;

TEST_F(ExceptionRunTest, AToStringThatThrowsAgainWithoutAHandlerEndsInsteadOfRecursing) {
  DeclareScripts({});
  Build("push.d 1\nconv.d.v\nret.v");
  struct Case {
    const char* name;
    void (*to_string)(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*);
  };
  const Case cases[] = {
      {"throws itself",
       [](RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {
         ++g_to_string_calls;
         JS_Throw(&g_thrower_a);
       }},
      {"throws a struct that throws it back",
       [](RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {
         ++g_to_string_calls;
         JS_Throw(&g_thrower_b);
       }},
  };
  g_thrower_b = StructWithToString([](RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {
    ++g_to_string_calls;
    JS_Throw(&g_thrower_a);
  });
  Value_GlobalObject()->SetMemberValue("thrower_b", &g_thrower_b, 0);
  for (const Case& c : cases) {
    g_to_string_calls = 0;
    g_thrower_a = StructWithToString(c.to_string);
    Value_GlobalObject()->SetMemberValue("thrower_a", &g_thrower_a, 0);
    // Past the depth limit the innermost value is dropped; the one outside
    // it then has the text of what its toString gave back.
    std::string raised;
    try {
      JS_Throw(&g_thrower_a);
    } catch (const ZZKZLException& e) {
      raised = e.what();
    }
    EXPECT_EQ(raised, "Unable to find a handler for exception undefined\n") << c.name;
    EXPECT_GT(g_to_string_calls, 0) << c.name;
    EXPECT_LE(g_to_string_calls, 64) << c.name;
    EXPECT_FALSE(Exception_Pending()) << c.name;
    ExpectClean();
  }
}

TEST_F(ExceptionRunTest, ADroppedThrowLeavesNothingPendingForLaterFinallyBlocksAndCalls) {
  DeclareScripts({});
  const int32_t main = Build("call.i test_ref_error 0\npopz.v\n" + Hook("", "fin") + R"(
    push.d 7
    conv.d.v
    pop.v.v argslot.#0
  )" + kUnhook + R"(
  fin:
    call.i test_count 0
    popz.v
    call.i @@finish_finally@@ 0
    ret.v
  )");
  RValue arg;
  RValue_SetReal(&arg, 1);
  RValue result = Run(main, nullptr, nullptr, 1, &arg);
  // Nothing was pending: the finally's finish gives undefined and dispatches nothing.
  EXPECT_EQ(RValue_GetKind(result), VALUE_UNDEFINED);
  EXPECT_EQ(g_count_calls, 1);
  ExpectReal(arg, 7);  // the arguments are copied back: no exception is pending
  ExpectClean();
}

}  // namespace
