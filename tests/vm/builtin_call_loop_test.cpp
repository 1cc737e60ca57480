// Built-in calls by index (call.i) in the fast loop, which makes the call
// itself and goes on at the next instruction, against the same programs run
// through the handlers (the debug form): results, errors, the handler's
// view (argument count, the running built-in, the write target), what the
// calls leave behind (the running built-in, the write-target stack, the
// current context, the stack pool), exceptions out of a built-in caught by a
// try block, ending the run, or leaving as a native exception, under the
// usual errors, the main thread's error state and suppressed errors, with
// the profiler recording, and with a write-target stack that must grow.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "debug/debugger.h"
#include "script_fixture.h"
#include "try_listing.h"
#include "value/builtin_table.h"
#include "value/error.h"
#include "value/error_fixture.h"
#include "value/exception.h"
#include "value/gc_write_target.h"
#include "value/ref_string.h"
#include "vm/debug_link.h"
#include "vm/interpreter.h"
#include "vm/interpreter_fast_ops.h"
#include "vm/try_builtins.h"
#include "vm/vm_error.h"

namespace {

using interp_test::Format;

// What the built-ins saw: one line a call (argument count, the running
// built-in, the write-target depth and whether its top is null).
std::vector<std::string> g_calls;

void Note(int32_t argc) {
  const BuiltinFunction* const running = Builtin_Running();
  g_calls.push_back(Format("%d %s %d %d", argc, running != nullptr ? running->name : "-",
                           GC_WriteTargetDepth(), GC_TopWriteTarget() == nullptr ? 1 : 0));
}

// The number a value holds (0 for other kinds).
double Number(const RValue& v) {
  switch (RValue_GetKind(v)) {
    case VALUE_REAL: return v.val;
    case VALUE_INT32: return v.v32;
    default: return 0;
  }
}

// Its argument count plus the number of its first argument.
void F_Count(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Note(argc);
  RValue_SetReal(result, argc + (argc > 0 ? Number(args[0]) : 0));
}
// Its arguments' texts joined (a string the caller owns).
void F_Text(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Note(argc);
  std::string text;
  for (int32_t i = 0; i < argc; ++i) {
    text += RValue_GetKind(args[i]) == VALUE_STRING ? RValue_GetStringOrEmpty(&args[i])
                                                    : Format("%g", Number(args[i]));
  }
  RValue_SetString(result, text.c_str());
}
void F_Fail(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue*) {
  Note(argc);
  Error_Raise("%s", "the built-in failed");
}
// A report of the interpreter's own (as a bad call reports): with errors
// suppressed or an error hook, the running code ends at once.
void F_ReportEnd(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue*) {
  Note(argc);
  VM_Error(VM_CurrentContext(), "%s", "the built-in ends the code");
}
void F_FailNative(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue*) {
  Note(argc);
  throw std::runtime_error("not a script exception");
}

struct Program {
  const char* name;
  std::string main;
  bool native = false;  // leaves as a native exception
};

// Forty turns of s = s + count() + count(i) + count(i, "x", 1) and
// t = text(i, "a"); then text(s, t).
const char kLoop[] = R"(
        push.i.e 0
        conv.i.v
        pop.v.v local.s
        push.i.e 0
        conv.i.v
        pop.v.v local.i
  top:  push.l.v i
        push.i 40
        set.i.v lt
        bf done
        push.l.v s
        call.i test_count 0
        add.v.v
        push.l.v i
        call.i test_count 1
        add.v.v
        push.d 1
        conv.d.v
        push.s "x"
        conv.s.v
        push.l.v i
        call.i test_count 3
        add.v.v
        pop.v.v local.s
        push.s "a"
        conv.s.v
        push.l.v i
        call.i test_text 2
        pop.v.v local.t
        push.l.v i
        push.i.e 1
        add.i.v
        pop.v.v local.i
        b top
  done: push.l.v t
        push.l.v s
        call.i test_text 2
        ret.v
)";

std::vector<Program> Programs() {
  std::vector<Program> p;
  p.push_back({"a loop of calls of none, one, two and three arguments", kLoop});
  // A built-in that raises inside a try block, three turns of a loop: the
  // catch counts each.
  p.push_back({"a throw caught in each turn",
               std::string(R"(
        push.i.e 0
        conv.i.v
        pop.v.v local.i
  top:  push.l.v i
        push.i.e 3
        set.i.v lt
        bf done
)") + try_listing::Hook("catch", "") + R"(
        push.s "held"
        conv.s.v
        push.d 2
        conv.d.v
        call.i test_fail 2
        popz.v
)" + try_listing::kUnhook + R"(
        b next
  catch:
        pop.v.v local.e
)" + try_listing::kUnhook + try_listing::kFinishCatch + R"(
  next: push.l.v i
        call.i test_count 1
        popz.v
        push.l.v i
        push.i.e 1
        add.i.v
        pop.v.v local.i
        b top
  done: push.l.v i
        ret.v
)"});
  p.push_back({"an error that ends the run", R"(
        push.d 4
        conv.d.v
        call.i test_count 1
        push.s "held"
        conv.s.v
        call.i test_fail 1
        add.v.v
        ret.v
)"});
  p.push_back({"a native exception", R"(
        push.d 4
        conv.d.v
        call.i test_count 1
        push.s "held"
        conv.s.v
        call.i test_fail_native 1
        add.v.v
        ret.v
)",
               true});
  return p;
}

struct Outcome {
  std::string result;
  std::string errors;
  std::vector<std::string> calls;
  bool threw = false;
};

class BuiltinCallLoopTest : public interp_test::ScriptGameTest {
 protected:
  void TearDown() override {
    Debug_ResetState();
    Error_SetSuppressed(false);
    ScriptGameTest::TearDown();
  }

  void Register() {
    Exception_ResetState();
    TryBuiltins_Register();
    BuiltinFunction_Add("test_count", F_Count, -1);
    BuiltinFunction_Add("test_text", F_Text, -1);
    BuiltinFunction_Add("test_fail", F_Fail, -1);
    BuiltinFunction_Add("test_fail_native", F_FailNative, -1);
    BuiltinFunction_Add("test_report_end", F_ReportEnd, -1);
  }

  Outcome RunOnce(int32_t main, bool handlers, bool profiling, bool empty_targets) {
    if (empty_targets) GC_ResetWriteTargets();
    Debug_State().attached = handlers;
    Debug_State().profiling = profiling;
    g_calls.clear();
    const int32_t in_use = VMStackPool_InUse();
    Outcome out;
    RValue result;
    RValue_SetUndefined(&result);
    out.errors = ErrorsOf([&] {
      try {
        VM_Execute(Game().Code(main), nullptr, nullptr, &result, nullptr, 0, nullptr);
      } catch (const std::runtime_error&) {
        out.threw = true;
      }
    });
    Debug_State().attached = false;
    Debug_State().profiling = false;
    out.calls = g_calls;
    switch (RValue_GetKind(result)) {
      case VALUE_REAL: out.result = Format("%g", result.val); break;
      case VALUE_INT32: out.result = Format("%d", result.v32); break;
      case VALUE_STRING: out.result = RValue_GetStringOrEmpty(&result); break;
      default: out.result = RValue_KindName(&result); break;
    }
    if (RValue_IsRefKind(result.kind)) RValue_Free(&result);
    EXPECT_EQ(Builtin_Running(), nullptr);
    EXPECT_EQ(GC_WriteTargetDepth(), 0);
    EXPECT_EQ(VM_CurrentContext(), nullptr);
    EXPECT_EQ(VMStackPool_InUse(), in_use);
    EXPECT_FALSE(Exception_HandlerFound());
    return out;
  }

  // Fast against the handlers, in each of the ways the calls can be made.
  void Check(const Program& p, const char* setting, bool suppressed) {
    Restart();
    Register();
    if (suppressed) Error_SetSuppressed(true);
    DeclareScripts({});
    const int32_t main = BuildGame(Resolve(p.main), {.locals = 3});
    const Outcome handlers = RunOnce(main, true, false, false);
    struct Way {
      const char* name;
      bool profiling;
      bool empty_targets;
    };
    for (const Way& w : {Way{"fast", false, false}, Way{"profiling", true, false},
                         Way{"a write-target stack to grow", false, true}}) {
      const std::string name = std::string(p.name) + ", " + setting + ", " + w.name;
      const Outcome fast = RunOnce(main, false, w.profiling, w.empty_targets);
      EXPECT_EQ(fast.result, handlers.result) << name;
      EXPECT_EQ(fast.errors, handlers.errors) << name;
      EXPECT_EQ(fast.calls, handlers.calls) << name;
      EXPECT_EQ(fast.threw, handlers.threw) << name;
      EXPECT_EQ(fast.threw, p.native) << name;
      EXPECT_FALSE(fast.calls.empty()) << name;
      for (const std::string& c : fast.calls) {
        // Each call saw its own record running and one null write target.
        EXPECT_NE(c.find(" test_"), std::string::npos) << name << ": " << c;
        EXPECT_EQ(c.substr(c.size() - 4), " 1 1") << name << ": " << c;
      }
    }
  }
};

// The op table gives the built-in calls the loop's own op.
TEST_F(BuiltinCallLoopTest, CallsOfBuiltInsTakeTheLoopsOp) {
  Register();
  DeclareScripts({});
  const int32_t main = BuildGame("push.d 2\nconv.d.v\ncall.i test_count 1\nret.v");
  VMBuffer* const buffer = Game().Code(main)->m_buffer;
  buffer->PrepareInstructions();
  ASSERT_NE(buffer->m_fastOps, nullptr);
  EXPECT_EQ(buffer->m_fastOps[2], vm::FOP_CALL_BUILTIN);
  RValue result = Run(main);
  EXPECT_EQ(RValue_GetKind(result), VALUE_REAL);
  EXPECT_EQ(result.val, 3);
}

TEST_F(BuiltinCallLoopTest, TheLoopsCallsDoWhatTheHandlersDo) {
  for (const Program& p : Programs()) Check(p, "the usual errors", false);
  {
    const error_test::ErrorEnvironment errors;
    for (const Program& p : Programs()) Check(p, "the main thread's errors", false);
  }
  for (const Program& p : Programs()) Check(p, "suppressed errors", true);
  // A report that ends the running code (suppressed errors): no call after
  // it runs, in a loop either.
  const Program end = {"a report that ends the code", std::string(kLoop).replace(
                                                          std::string(kLoop).find("call.i test_count 0"),
                                                          19, "call.i test_report_end 0")};
  Check(end, "suppressed errors", true);
}

// The loop's own figures, so that agreement is not agreement in a fault.
TEST_F(BuiltinCallLoopTest, TheLoopAddsWhatEachCallGives) {
  Register();
  DeclareScripts({});
  const int32_t main = BuildGame(kLoop, {.locals = 3});
  const Outcome fast = RunOnce(main, false, false, false);
  // The sum over i of 0 + (1 + i) + (3 + i), 40 * 4 + 2 * 780, and the
  // last text, i then "a".
  EXPECT_EQ(fast.result, "172039a");
  EXPECT_EQ(fast.calls.size(), 40u * 4 + 1);
  EXPECT_EQ(fast.calls[0], "0 test_count 1 1");
  EXPECT_EQ(fast.calls[2], "3 test_count 1 1");
}

}  // namespace
