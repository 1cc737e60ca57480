// The call path allocates nothing once warm: built-in calls, calls of code
// without locals, script calls with a locals struct and method calls, each
// counted through the memory manager (the global operator new is the
// manager's in this binary, so every object the engine makes is counted).
//
// Each case runs the same loop twice over, once with a few calls and once
// with many more; both are warmed up first. The two runs make the same
// requests outside the loop, so any difference is made by the calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/memory_manager.h"
#include "value/builtin_table.h"
#include "value/method.h"
#include "vm/calls.h"
#include "script_fixture.h"

namespace {

using interp_test::Format;

RValue g_method;  // the callee value test_callee hands out

void F_Echo(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, argc > 0 ? args[0].val : 0);
}

void F_Callee(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_Copy(result, &g_method);
}

// A loop of `count` calls; CALL leaves one value, which the loop drops.
std::string Loop(const char* call, int count) {
  return Format(R"(
        push.i.e 0
        conv.i.v
        pop.v.v local.i
  top:  push.l.v i
        push.i %d
        set.i.v lt
        bf done
        %s
        popz.v
        push.l.v i
        push.i.e 1
        add.i.v
        pop.v.v local.i
        b top
  done: push.i.e 0
        conv.i.v
        ret.v
)",
                count, call);
}

// Requests the memory manager serves while f runs.
template <typename F>
int64_t RequestsOf(F&& f) {
  constexpr int64_t kStart = int64_t{1} << 60;
  MemoryManager::SetFailCountdown(kStart);
  f();
  const int64_t made = kStart - MemoryManager::FailCountdown();
  MemoryManager::SetFailCountdown(0);
  return made;
}

struct CallCase {
  const char* name;
  const char* call;  // the call, its argument pushed first
  // The call makes no request at all: the loop of many calls asks for no more
  // than the same loop with a plain value in place of the call.
  bool nothing;
};

class CallAllocationTest : public interp_test::ScriptGameTest,
                           public ::testing::WithParamInterface<CallCase> {
 protected:
  void SetUp() override {
    ScriptGameTest::SetUp();
    BuiltinFunction_Add("test_echo", F_Echo, 1);      // 0
    BuiltinFunction_Add("test_callee", F_Callee, 0);  // 1
  }
  void TearDown() override {
    RValue_Free(&g_method);
    RValue_SetUndefined(&g_method);
    ScriptGameTest::TearDown();
  }
};

TEST_P(CallAllocationTest, ManyCallsRequestNoMoreThanAFew) {
  const CallCase& c = GetParam();
  DeclareScripts({
      // No locals struct (flag 4): the argument back.
      {"echo_plain", "push.v argslot.#0\nret.v", {.args = 1, .arg_flags = 4}},
      // A locals struct per call, with a local written and read.
      {"echo_local", "push.v argslot.#0\npop.v.v local.x\npush.l.v x\nret.v", {.args = 1}},
  });
  Game().AddCode("echo_plain", "push.v argslot.#0\nret.v", {.args = 1, .arg_flags = 4});
  Game().AddCode("echo_local", "push.v argslot.#0\npop.v.v local.x\npush.l.v x\nret.v",
                 {.args = 1});
  const int32_t few = Game().AddCode("few", Loop(c.call, 3));
  const int32_t many = Game().AddCode("many", Loop(c.call, 2003));
  const int32_t bare = Game().AddCode("bare", Loop("push.i.e 0\nconv.i.v", 2003));
  Game().Commit();
  ASSERT_TRUE(Script_Prepare());
  // The method: echo_local as a method of a struct.
  ASSERT_TRUE(VM_MakeFunctionMethod(100000 + 1, &g_method));
  Method_FromValue(&g_method)->SetBoundSelf(NewStruct());

  Run(few);
  Run(many);
  Run(bare);
  const int64_t with_few = RequestsOf([&] { Run(few); });
  const int64_t with_many = RequestsOf([&] { Run(many); });
  const int64_t without_calls = RequestsOf([&] { Run(bare); });
  EXPECT_EQ(with_many, with_few) << "2,000 more calls made " << (with_many - with_few)
                                 << " more memory requests";
  if (c.nothing) {
    EXPECT_EQ(with_many, without_calls) << "2,003 calls made " << (with_many - without_calls)
                                        << " memory requests";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, CallAllocationTest,
    ::testing::Values(
        CallCase{"builtin", "push.d 2\nconv.d.v\ncall.i test_echo 1", true},
        CallCase{"script_without_locals", "push.d 2\nconv.d.v\ncall.i echo_plain 1", true},
        CallCase{"script_with_locals", "push.d 2\nconv.d.v\ncall.i echo_local 1", false},
        CallCase{"method", "push.d 2\nconv.d.v\npush.d 0\nconv.d.v\ncall.i test_callee 0\ncall.v 1", false}),
    [](const ::testing::TestParamInfo<CallCase>& info) { return std::string(info.param.name); });

}  // namespace
