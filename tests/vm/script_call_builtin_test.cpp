// A built-in that calls the script its first argument names (the shape of
// script_execute): the loop enters the script itself, by its own op for a
// number and through the handler's request (VM_EnterScriptFromBuiltin) for
// anything else, and both give what the handler's own call of the script
// gives: the return value (undefined for a script that ends without one),
// the arguments and their padding, self and other, exceptions caught by the
// caller, errors that end the run, released arguments; a trace keeps the
// script's own run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtins/method_functions.h"
#include "script_fixture.h"
#include "try_listing.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/method.h"
#include "value/ref_string.h"
#include "vm/calls.h"
#include "vm/interpreter.h"
#include "vm/script.h"
#include "vm/try_builtins.h"

namespace {

using interp_test::Format;
using interp_test::ScriptDef;

// How test_execute's calls are made.
enum class Mode {
  kLoopOp,     // the loop's own op (the built-in named to the interpreter)
  kRequest,    // the handler asks the loop to enter the script
  kOwnCall,    // the handler runs the script itself (Script_Perform)
};
const char* Name(Mode m) {
  return m == Mode::kLoopOp ? "loop op" : m == Mode::kRequest ? "request" : "own call";
}

Mode g_mode = Mode::kLoopOp;
int32_t g_handler_runs = 0;
CScriptObject* g_seen_self = nullptr;
CScriptObject* g_seen_other = nullptr;

// test_execute(f, ...): f a script's function id or a method over one.
void F_TestExecute(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  ++g_handler_runs;
  const int32_t id = Method_FromValue(&args[0]) != nullptr ? Method_GetFunctionIndex(&args[0])
                                                            : static_cast<int32_t>(args[0].val);
  if (g_mode != Mode::kOwnCall && VM_EnterScriptFromBuiltin(F_TestExecute, args, id - 100000, 1)) return;
  // Copies of the arguments, released on every way out (an error too).
  struct Copies {
    std::vector<RValue> values;
    ~Copies() {
      for (RValue& v : values) RValue_Free(&v);
    }
  } copies{std::vector<RValue>(static_cast<size_t>(argc - 1))};
  for (int32_t i = 1; i < argc; ++i) {
    RValue_SetUndefined(&copies.values[static_cast<size_t>(i - 1)]);
    RValue_Copy(&copies.values[static_cast<size_t>(i - 1)], &args[i]);
  }
  ScriptArgumentList list{argc - 1, copies.values.data()};
  RValue answer;
  RValue_SetUndefined(&answer);
  Script_Perform(id - 100000, self, other, argc - 1, &answer, &list);
  RValue_Free(result);
  *result = answer;
}
void F_ScriptFails(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) { Error_Raise("%s", "the script failed"); }
void F_ScriptArgCount(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, VM_ArgumentCount());
}
void F_Who(RValue* result, CScriptObject* self, CScriptObject* other, int32_t, RValue*) {
  g_seen_self = self;
  g_seen_other = other;
  RValue_SetReal(result, 1);
}

std::string Describe(const RValue& v) {
  switch (RValue_GetKind(v)) {
    case VALUE_REAL:
      return Format("%g", v.val);
    case VALUE_STRING:
      return std::string("\"") + RValue_GetStringOrEmpty(&v) + "\"";
    default:
      return RValue_KindName(&v);
  }
}

class ScriptCallBuiltinTest : public interp_test::ScriptGameTest {
 protected:
  void SetUp() override {
    saved_ = VM_ScriptCallBuiltin();
    ScriptGameTest::SetUp();
    Exception_ResetState();
    TryBuiltins_Register();
    BuiltinFunction_Add("test_execute", F_TestExecute, -1);
    BuiltinFunction_Add("test_argc", F_ScriptArgCount, 0);
    BuiltinFunction_Add("test_who", F_Who, 0);
    BuiltinFunction_Add("test_fail", F_ScriptFails, 0);
    g_handler_runs = 0;
    g_seen_self = g_seen_other = nullptr;
  }
  void TearDown() override {
    Exception_ResetState();
    ScriptGameTest::TearDown();
    VM_SetTrace(false);
    VM_SetScriptCallBuiltin(saved_);
    g_mode = Mode::kLoopOp;
  }
  void SetMode(Mode m) {
    g_mode = m;
    VM_SetScriptCallBuiltin(m == Mode::kLoopOp ? F_TestExecute : nullptr);
  }
  // The game afresh in mode m: the scripts and the main code, run; the
  // result described.
  std::string RunIn(Mode m, const std::vector<ScriptDef>& scripts, const std::string& main) {
    Restart();
    SetMode(m);
    DeclareScripts(scripts);
    const int32_t index = BuildGame(Resolve(main));
    loop_runs_before_ = vm::g_interp.loop_runs;
    RValue result = Run(index);
    std::string text = Describe(result);
    if (RValue_IsRefKind(result.kind)) RValue_Free(&result);
    return text;
  }
  // Loop entries of RunIn's last run.
  uint64_t LoopRuns() const { return vm::g_interp.loop_runs - loop_runs_before_; }

 private:
  uint64_t loop_runs_before_ = 0;
  BuiltinHandler saved_ = nullptr;
};

constexpr Mode kModes[] = {Mode::kLoopOp, Mode::kRequest, Mode::kOwnCall};

// The scripts of the value cases, scripts 0 to 5 (function ids 100000 on).
std::vector<ScriptDef> ValueScripts() {
  return {
      {"scr_sum", "push.v argslot.#0\npush.v argslot.#1\nadd.v.v\nret.v", {.args = 2, .arg_flags = 4}},
      {"scr_count", "call.i test_argc 0\nret.v"},
      {"scr_third", "push.v argslot.#2\nret.v", {.args = 3, .arg_flags = 4}},
      {"scr_no_return", "push.d 5\nconv.d.v\npopz.v\n"},
      {"scr_exit", "exit.i\n"},
      {"scr_first", "push.v argslot.#0\nret.v", {.args = 1, .arg_flags = 4}},
  };
}

// The call of script `n` through test_execute with the pushes before it (the
// last pushed is argument 0), and its direct call.
std::string Through(int32_t n, const std::string& pushes, int32_t argc) {
  return pushes + Format("push.i %d\nconv.i.v\ncall.i test_execute %d\nret.v\n", 100000 + n, argc + 1);
}
std::string Direct(const char* name, const std::string& pushes, int32_t argc) {
  return pushes + Format("call.i %s %d\nret.v\n", name, argc);
}

TEST_F(ScriptCallBuiltinTest, EveryWayGivesTheScriptsOwnRunsResult) {
  const std::string two = "push.d 2\nconv.d.v\npush.d 1\nconv.d.v\n";  // argument 0 is 1
  const std::string text = "push.s \"kept\"\nconv.s.v\n";
  struct Case {
    int32_t script;
    std::string pushes;
    int32_t argc;
    const char* expected;
    int32_t loop_op_handler_runs;  // the loop's op leaves padding to the handler
  } cases[] = {
      {0, two, 2, "3", 0},
      {1, two, 2, "2", 0},
      {1, "", 0, "0", 0},
      {2, "push.d 7\nconv.d.v\n", 1, "undefined", 1},  // padded up to three
      {3, "", 0, "undefined", 0},                      // ran off its end
      {4, "", 0, "undefined", 0},
      {5, text, 1, "\"kept\"", 0},                     // a reference in and out
  };
  for (const Case& c : cases) {
    for (Mode m : kModes) {
      EXPECT_EQ(RunIn(m, ValueScripts(), Through(c.script, c.pushes, c.argc)), c.expected)
          << "script " << c.script << ", " << Name(m);
      EXPECT_EQ(g_handler_runs, m == Mode::kLoopOp ? c.loop_op_handler_runs : 1)
          << "script " << c.script << ", " << Name(m);
    }
  }
  // A direct call of a script that runs off its end still gives 0.
  EXPECT_EQ(RunIn(Mode::kLoopOp, ValueScripts(), Direct("scr_no_return", "", 0)), "0");
  EXPECT_EQ(RunIn(Mode::kLoopOp, ValueScripts(), Direct("scr_sum", two, 2)), "3");
}

TEST_F(ScriptCallBuiltinTest, TheScriptRunsWithTheCallersSelfAndOther) {
  const std::vector<ScriptDef> scripts = {{"scr_who", "call.i test_who 0\nret.v"}};
  for (Mode m : kModes) {
    Restart();
    SetMode(m);
    DeclareScripts(scripts);
    const int32_t main = BuildGame(Through(0, "", 0));
    CScriptObject* self = NewPlainStruct();
    CScriptObject* other = NewPlainStruct();
    EXPECT_EQ(Describe(Run(main, self, other)), "1") << Name(m);
    EXPECT_EQ(g_seen_self, self) << Name(m);
    EXPECT_EQ(g_seen_other, other) << Name(m);
  }
}

TEST_F(ScriptCallBuiltinTest, AMethodValueGoesThroughTheHandlersRequest) {
  for (Mode m : {Mode::kLoopOp, Mode::kOwnCall}) {
    Restart();
    SetMode(m);
    DeclareScripts(ValueScripts());
    // The method comes in as the main code's argument.
    const int32_t main = BuildGame(
        "push.d 4\nconv.d.v\npush.d 5\nconv.d.v\npush.v argslot.#0\ncall.i test_execute 3\nret.v",
        {.args = 1});
    RValue method;
    RValue_SetUndefined(&method);
    ASSERT_TRUE(VM_MakeFunctionMethod(100000, &method));
    RValue result = Run(main, nullptr, nullptr, 1, &method);
    EXPECT_EQ(Describe(result), "9") << Name(m);
    EXPECT_EQ(g_handler_runs, 1) << Name(m);
    RValue_Free(&method);
  }
}

TEST_F(ScriptCallBuiltinTest, AThrowInTheScriptReachesTheCallersCatch) {
  using try_listing::Hook;
  const std::vector<ScriptDef> scripts = {
      {"scr_throw", "push.v argslot.#0\ncall.i @@throw@@ 1\npopz.v\npush.d 1\nconv.d.v\nret.v",
       {.args = 1, .arg_flags = 4}},
  };
  const std::string main = Hook("catch", "") + Through(0, "push.s \"thrown\"\nconv.s.v\n", 1) + R"(
  catch:
    pop.v.v local.e
  )" + try_listing::kUnhook + try_listing::kFinishCatch + "push.l.v e\nret.v\n";
  for (Mode m : kModes) {
    EXPECT_EQ(RunIn(m, scripts, main), "\"thrown\"") << Name(m);
    EXPECT_FALSE(Exception_HandlerFound()) << Name(m);
    EXPECT_EQ(VM_CurrentContext(), nullptr) << Name(m);
  }
}

TEST_F(ScriptCallBuiltinTest, AnUncaughtErrorInTheScriptEndsTheRunAndLeavesTheInterpreterClean) {
  const std::vector<ScriptDef> scripts = {
      {"scr_fail", "call.i test_fail 0\npopz.v\npush.d 1\nconv.d.v\nret.v", {.args = 1, .arg_flags = 4}},
  };
  for (Mode m : kModes) {
    Restart();
    SetMode(m);
    DeclareScripts(scripts);
    const int32_t main = BuildGame(Through(0, "push.s \"held\"\nconv.s.v\n", 1));
    const std::string errors = ErrorsOf([&] {
      RValue r = Run(main);
      if (RValue_IsRefKind(r.kind)) RValue_Free(&r);
    });
    EXPECT_NE(errors.find("the script failed"), std::string::npos) << Name(m) << ": " << errors;
    EXPECT_EQ(VM_CurrentContext(), nullptr) << Name(m);
    EXPECT_EQ(VM_ArgumentPointer(), nullptr) << Name(m);
    EXPECT_EQ(vm::g_interp.builtin_record, nullptr) << Name(m);
    EXPECT_EQ(vm::g_interp.entry_script, nullptr) << Name(m);
  }
}

TEST_F(ScriptCallBuiltinTest, DeepRecursionThroughTheBuiltInStaysInOneLoop) {
  // depth(n) = n < 1 ? 0 : test_execute(depth, n - 1) + 1
  const std::vector<ScriptDef> scripts = {{"scr_depth", R"(
      push.v argslot.#0
      push.i.e 1
      set.i.v lt
      bf deeper
      push.d 0
      conv.d.v
      ret.v
    deeper:
      push.v argslot.#0
      push.i.e 1
      sub.i.v
      push.i 100000
      conv.i.v
      call.i test_execute 2
      push.i.e 1
      add.i.v
      ret.v
    )", {.args = 1, .arg_flags = 4}}};
  for (Mode m : {Mode::kLoopOp, Mode::kRequest}) {
    EXPECT_EQ(RunIn(m, scripts, Through(0, "push.d 3000\nconv.d.v\n", 1)), "3000") << Name(m);
    // One loop for the whole run: no interpreter entry per call.
    EXPECT_EQ(LoopRuns(), 1u) << Name(m);
  }
}

TEST_F(ScriptCallBuiltinTest, ATraceKeepsTheScriptsOwnRun) {
  for (Mode m : {Mode::kLoopOp, Mode::kRequest}) {
    Restart();
    SetMode(m);
    DeclareScripts(ValueScripts());
    const int32_t main = BuildGame(Through(0, "push.d 2\nconv.d.v\npush.d 1\nconv.d.v\n", 2));
    VM_SetTrace(true);
    std::string result;
    const std::string lines = ErrorsOf([&] {
      RValue r = Run(main);
      result = Describe(r);
    });
    VM_SetTrace(false);
    EXPECT_EQ(result, "3") << Name(m);
    EXPECT_NE(lines.find("script = scr_sum"), std::string::npos) << lines;
    EXPECT_EQ(g_handler_runs, 1) << Name(m);
  }
}

}  // namespace
