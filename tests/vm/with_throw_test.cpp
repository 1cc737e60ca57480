// A throw out of a with-block: the catch (or finally) that takes it runs for
// the instance the try began with, and so does the code after it; the with
// frames between the try and the throw are gone (an instance array with
// them) and their iteration does not go on. A throw caught inside the block
// leaves the block running for its instance. Every program runs in the fast
// loop and in the debug loop, which sends every instruction through its
// handler.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "script_fixture.h"
#include "try_listing.h"
#include "support/room_support.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/error_fixture.h"
#include "value/exception.h"
#include "value/gc_write_target.h"
#include "vm/calls.h"
#include "vm/debug_link.h"
#include "vm/exception_dispatch.h"
#include "vm/interpreter.h"
#include "vm/try_builtins.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include "vm/with_block.h"
#include "world/instance.h"
#include "world/with_list.h"

namespace {

using interp_test::Format;
using interp_test::ScriptDef;

void F_Fail(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Error_Raise("%s", argc >= 1 ? ZZGetString(args, 0) : "");
}
void F_LiveArrays(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, VM_WithLiveArrayCount());
}
// Calls its argument (a function index) from native code: a run of its own.
void F_Callback(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  RValue callee;
  RValue_SetUndefined(&callee);
  if (argc < 1 || !VM_MakeFunctionMethod(ZZGetInt32(args, 0), &callee)) return;
  VM_CallMethod(self, other, result, 0, &callee, nullptr);
}

using try_listing::Hook;
using try_listing::kFinishCatch;
using try_listing::kUnhook;

// global.name = global.name * 10 + self.n
std::string Chain(const char* name) {
  return Format(R"(
    push.v global.%s
    push.i.e 10
    conv.i.v
    mul.v.v
    push.v self.n
    add.v.v
    pop.v.v global.%s
  )", name, name);
}

// A with-block over `target` (the instructions that push it) whose body adds
// self.n to global.order and then runs `body`; `tag` keeps nested blocks'
// labels apart.
std::string With(const std::string& tag, const std::string& target, const std::string& body) {
  return target + "\npushenv " + tag + "_done\n" + tag + "_body:\n" + Chain("order") + body +
         tag + "_done:\npopenv " + tag + "_body\n";
}

// The ways a with body throws.
const char kThrow[] = "push.s \"x\"\nconv.s.v\ncall.i @@throw@@ 1\npopz.v\n";
const char kThrowFromScript[] = "call.i scr_throw 0\npopz.v\n";     // a script call throws
const char kRuntimeError[] = "push.s \"bad\"\nconv.s.v\ncall.i test_fail 1\npopz.v\n";
const char kThrowFromCallback[] = "push.d 100000\nconv.d.v\ncall.i test_callback 1\npopz.v\n";
// After a throw nothing more of the body may run.
const char kNeverHere[] = "push.d 7\nconv.d.v\npop.v.v global.ran_on\n";

// Where the program keeps self and other: in the catch (before the record
// is unhooked) and after the try statement.
const char* const kKept[] = {"catch_self", "catch_other", "catch_arrays", "after_self", "after_other"};

// try { protected } catch (e) { keep catch_* } keep after_*. With
// `catch_unhooks` false the catch never unhooks its record (the record
// stays on the frame until the run ends).
std::string TryCatch(const std::string& protected_code, bool catch_unhooks) {
  return "push.d 0\nconv.d.v\npop.v.v global.order\n" + Hook("catch", "") + protected_code + kUnhook +
         R"(
    b after
  catch:
    pop.v.v local.e
    push.v self.n
    pop.v.v global.catch_self
    push.v other.n
    pop.v.v global.catch_other
    call.i test_live_arrays 0
    pop.v.v global.catch_arrays
  )" + (catch_unhooks ? kUnhook : "") + kFinishCatch + R"(
  after:
    push.v self.n
    pop.v.v global.after_self
    push.v other.n
    pop.v.v global.after_other
    exit.i
  )";
}

class WithThrowTest : public interp_test::ScriptGameTest {
 protected:
  void SetUp() override {
    ScriptGameTest::SetUp();
    env_ = std::make_unique<error_test::ErrorEnvironment>();
    Exception_ResetState();
    TryBuiltins_Register();
    BuiltinFunction_Add("test_fail", F_Fail, 1);
    BuiltinFunction_Add("test_live_arrays", F_LiveArrays, 0);
    BuiltinFunction_Add("test_callback", F_Callback, 1);
    room_ = std::make_unique<CRoom>();
    Run_Room = room_.get();
    CObjectDef* three = Object_Create(3, "obj_three");
    CObjectDef* two = Object_Create(4, "obj_two");
    for (int i = 1; i <= 3; ++i) Add(three, 100000 + i, i);
    Add(two, 100004, 4);
    Add(two, 100005, 5);
    self_ = NewStruct();
    SetMember(self_, "n", 9);
    other_ = NewStruct();
    SetMember(other_, "n", 8);
  }
  void TearDown() override {
    Debug_State().attached = false;
    Exception_ResetState();
    World_Reset();  // the running room is null again
    VM_WithResetState();
    room_->m_Active.Forget();  // the instances are the fixture's
    room_.reset();
    instances_.clear();
    env_.reset();
    ScriptGameTest::TearDown();
  }

  static int32_t Id(const char* name) { return Variable_FindOrAddName(name); }
  static void SetMember(CScriptObject* object, const char* name, double value) {
    RValue v;
    RValue_SetReal(&v, value);
    Variable_SetByIndex(object, Id(name), VARIABLE_NO_INDEX, &v);
  }
  static void SetGlobal(const char* name, double value) {
    RValue v;
    RValue_SetReal(&v, value);
    Variable_Global_Set(Id(name), VARIABLE_NO_INDEX, &v);
  }
  static double Global(const char* name) {
    RValue out;
    RValue_SetUnset(&out);
    Variable_Global_Get(Id(name), VARIABLE_NO_INDEX, &out);
    const double value = RValue_GetKind(out) == VALUE_REAL ? out.val : -1.0;
    if (RValue_IsRefKind(out.kind)) RValue_Free(&out);
    return value;
  }

  void Add(CObjectDef* object, int32_t id, double n) {
    instances_.push_back(std::make_unique<CInstance>(id, object));
    CInstance* instance = instances_.back().get();
    Instance_Register(instance);
    TestRoom_AddActive(room_.get(), instance);
    SetMember(instance, "n", n);
  }

  // Declares the throwing script (script 0, function index 100000) and
  // builds the main code.
  int32_t Build(const std::string& main) {
    DeclareScripts({{"scr_throw", kThrow}});
    return BuildGame(Resolve(main));
  }

  // Runs the code for the fixture's self (n 9) and other (n 8), in the fast
  // loop or through the handlers alone; the kept globals start at -2 and
  // ran_on at 0.
  void RunFor(int32_t main, bool handlers_only) {
    for (const char* name : kKept) SetGlobal(name, -2);
    SetGlobal("ran_on", 0);
    SetGlobal("inner", 0);
    SetGlobal("finally_self", -2);
    Debug_State().attached = handlers_only;
    RValue result;
    RValue_SetUndefined(&result);
    VM_Execute(Game().Code(main), self_, other_, &result, nullptr, 0, nullptr);
    Debug_State().attached = false;
    if (RValue_IsRefKind(result.kind)) RValue_Free(&result);
  }

  // The interpreter is at rest and the with-blocks left nothing behind.
  static void ExpectClean() {
    EXPECT_FALSE(Exception_HandlerFound());
    EXPECT_FALSE(Exception_Pending());
    EXPECT_EQ(VM_CurrentContext(), nullptr);
    EXPECT_EQ(GC_WriteTargetDepth(), 0);
    EXPECT_EQ(VM_WithLiveArrayCount(), 0);
    EXPECT_EQ(WithList_Count(), 0);
  }

  std::unique_ptr<CRoom> room_;
  CScriptObject* self_ = nullptr;
  CScriptObject* other_ = nullptr;
  std::vector<std::unique_ptr<CInstance>> instances_;
  std::unique_ptr<error_test::ErrorEnvironment> env_;
};

const bool kLoops[] = {false, true};
const char* LoopName(bool handlers_only) { return handlers_only ? "handlers" : "fast loop"; }

// try { with (...) { ...; throw } } catch (e) { } and the code after it: the
// catch and what follows run for the code's self, with its other; the
// iteration stopped at the instance that threw.
TEST_F(WithThrowTest, ACatchOutsideTheBlockRunsForTheTrysInstance) {
  const struct {
    const char* name;
    std::string protected_code;
    double order;  // the instances the with bodies ran for
  } cases[] = {
      {"throw in the body of a with over one instance", With("w", "push.i 100002", kThrow + std::string(kNeverHere)), 2},
      {"throw in a script the body calls", With("w", "push.i 100002", kThrowFromScript + std::string(kNeverHere)), 2},
      {"runtime error of a built-in", With("w", "push.i 100002", kRuntimeError + std::string(kNeverHere)), 2},
      {"throw in a run a built-in starts", With("w", "push.i 100002", kThrowFromCallback + std::string(kNeverHere)), 2},
      {"two instances: the first throws", With("w", "push.i.e 4", kThrow), 4},
      {"three instances: the last throws", With("w", "push.i.e 3", kThrow), 3},
      {"three instances, thrown from a script", With("w", "push.i.e 3", kThrowFromScript), 3},
      {"nested blocks", With("outer", "push.i.e 3", With("inner", "push.i.e 4", kThrow)), 34},
      {"nested blocks over single instances",
       With("outer", "push.i 100001", With("inner", "push.i 100005", kThrowFromScript + std::string(kNeverHere))), 15},
      {"self and other exchanged", With("w", "push.i.e -2", kThrow), 8},
  };
  for (const auto& c : cases) {
    for (bool unhooks : {true, false}) {
      for (bool handlers_only : kLoops) {
        SCOPED_TRACE(std::string(c.name) + (unhooks ? "" : ", the catch never unhooks") + ", " +
                     LoopName(handlers_only));
        Restart();
        const int32_t main = Build(TryCatch(c.protected_code, unhooks));
        RunFor(main, handlers_only);
        EXPECT_EQ(Global("order"), c.order);
        EXPECT_EQ(Global("ran_on"), 0);
        EXPECT_EQ(Global("catch_self"), 9);
        EXPECT_EQ(Global("catch_other"), 8);
        EXPECT_EQ(Global("catch_arrays"), 0) << "the thrown-out frames' arrays are freed at the catch";
        EXPECT_EQ(Global("after_self"), 9);
        EXPECT_EQ(Global("after_other"), 8);
        ExpectClean();
      }
    }
  }
}

// The unhook puts back the self and other its try began with, whatever the
// code made them since (here: inside a with block, before its popenv).
TEST_F(WithThrowTest, AnUnhookPutsBackTheSelfAndOtherOfItsTry) {
  for (const char* target : {"push.i 100002", "push.i.e -2"}) {
    for (bool handlers_only : kLoops) {
      SCOPED_TRACE(std::string(target) + ", " + LoopName(handlers_only));
      Restart();
      const int32_t main = Build("push.d 0\nconv.d.v\npop.v.v global.order\n" + Hook("", "") +
                                 With("w", target, std::string(kUnhook) + R"(
        push.v self.n
        pop.v.v global.catch_self
        push.v other.n
        pop.v.v global.catch_other
      )") + "push.v self.n\npop.v.v global.after_self\nexit.i\n");
      RunFor(main, handlers_only);
      EXPECT_EQ(Global("catch_self"), 9);
      EXPECT_EQ(Global("catch_other"), 8);
      EXPECT_EQ(Global("after_self"), 9);
      ExpectClean();
    }
  }
}

// The same when the try is in a script that the with body of its caller
// runs: the catch runs for the with instance, the script's self.
TEST_F(WithThrowTest, ACatchInAScriptCalledFromABlockRunsForThatInstance) {
  for (bool handlers_only : kLoops) {
    SCOPED_TRACE(LoopName(handlers_only));
    Restart();
    // Its labels are resolved before the scripts are declared: it calls no
    // script.
    const std::string script = Resolve(Hook("catch", "") + With("w", "push.i.e 4", kThrow) + kUnhook + R"(
            b after
          catch:
            popz.v
            push.v self.n
            pop.v.v global.catch_self
            push.v other.n
            pop.v.v global.catch_other
          )" + kUnhook + kFinishCatch + R"(
          after:
            push.d 0
            conv.d.v
            ret.v
          )");
    DeclareScripts({{"scr_try", script}});
    const int32_t main = BuildGame(Resolve("push.d 0\nconv.d.v\npop.v.v global.order\n" +
                                           With("caller", "push.i 100002", "call.i scr_try 0\npopz.v\n") +
                                           "push.v self.n\npop.v.v global.after_self\n"
                                           "push.v other.n\npop.v.v global.after_other\nexit.i\n"));
    RunFor(main, handlers_only);
    EXPECT_EQ(Global("order"), 24);      // the caller's block, then the first of two
    EXPECT_EQ(Global("catch_self"), 2);  // the caller's with instance
    EXPECT_EQ(Global("catch_other"), 9);
    EXPECT_EQ(Global("after_self"), 9);
    EXPECT_EQ(Global("after_other"), 8);
    ExpectClean();
  }
}

// try { with (three) { throw } } finally { ... } inside an outer try/catch:
// the finally runs for the code's self, then its finish takes the value on
// to the outer catch, which does too.
TEST_F(WithThrowTest, AFinallyOutsideTheBlockRunsForTheTrysInstance) {
  for (const char* target : {"push.i 100002", "push.i.e 4", "push.i.e 3"}) {
    for (bool handlers_only : kLoops) {
      SCOPED_TRACE(std::string(target) + ", " + LoopName(handlers_only));
      Restart();
      const std::string protected_code = Hook("", "fin") + With("w", target, kThrowFromScript) + kUnhook + R"(
      fin:
        popz.v
        push.v self.n
        pop.v.v global.finally_self
      )" + kUnhook + R"(
        call.i @@finish_finally@@ 0
        popz.v
      )";
      const int32_t main = Build(TryCatch(protected_code, true));
      RunFor(main, handlers_only);
      EXPECT_EQ(Global("finally_self"), 9);
      EXPECT_EQ(Global("catch_self"), 9);
      EXPECT_EQ(Global("catch_other"), 8);
      EXPECT_EQ(Global("after_self"), 9);
      EXPECT_EQ(Global("after_other"), 8);
      ExpectClean();
    }
  }
}

// with (...) { try { throw } catch (e) { } ... }: the catch runs for the
// block's instance, the block goes on with it and the iteration goes on to
// the next instance; the block's own frame (and array) stays.
TEST_F(WithThrowTest, ACatchInsideTheBlockKeepsTheBlocksInstance) {
  const std::string body = Hook("in_catch", "") + kThrowFromScript + kUnhook + R"(
      b in_after
    in_catch:
      popz.v
  )" + Chain("inner") + R"(
      push.v other.n
      pop.v.v global.catch_other
      call.i test_live_arrays 0
      pop.v.v global.catch_arrays
  )" + kUnhook + kFinishCatch + "in_after:\n" + Chain("after_block");
  const struct {
    const char* target;
    double order;
    double arrays;  // the instance arrays alive in the catch
  } cases[] = {{"push.i 100002", 2, 0}, {"push.i.e 4", 45, 0}, {"push.i.e 3", 321, 1}};
  for (const auto& c : cases) {
    for (bool handlers_only : kLoops) {
      SCOPED_TRACE(std::string(c.target) + ", " + LoopName(handlers_only));
      Restart();
      const int32_t main = Build("push.d 0\nconv.d.v\npop.v.v global.order\n"
                                 "push.d 0\nconv.d.v\npop.v.v global.after_block\n" +
                                 With("w", c.target, body) +
                                 "push.v self.n\npop.v.v global.after_self\n"
                                 "push.v other.n\npop.v.v global.after_other\nexit.i\n");
      RunFor(main, handlers_only);
      EXPECT_EQ(Global("order"), c.order);
      EXPECT_EQ(Global("inner"), c.order);  // the catch ran for each instance
      EXPECT_EQ(Global("after_block"), c.order);
      EXPECT_EQ(Global("catch_other"), 9);
      EXPECT_EQ(Global("catch_arrays"), c.arrays);
      EXPECT_EQ(Global("after_self"), 9);
      EXPECT_EQ(Global("after_other"), 8);
      ExpectClean();
    }
  }
}

// A run that leaves a catch for the instance the try began with over and
// over allocates nothing that stays: every thrown-out array is freed.
TEST_F(WithThrowTest, RepeatedThrowsOutOfArrayBlocksKeepNoArrays) {
  for (bool handlers_only : kLoops) {
    SCOPED_TRACE(LoopName(handlers_only));
    Restart();
    std::string program = "push.d 0\nconv.d.v\npop.v.v global.order\n";
    for (int i = 0; i < 4; ++i) {
      const std::string n = std::to_string(i);
      program += Hook("catch" + n, "") + With("w" + n, "push.i.e 3", kThrow) + kUnhook + "b after" + n +
                 "\ncatch" + n + ":\npopz.v\n" + kUnhook + kFinishCatch + "after" + n + ":\n" +
                 "call.i test_live_arrays 0\npop.v.v global.catch_arrays\n";
    }
    program += "push.v self.n\npop.v.v global.after_self\nexit.i\n";
    const int32_t main = Build(program);
    RunFor(main, handlers_only);
    EXPECT_EQ(Global("order"), 3333);
    EXPECT_EQ(Global("catch_arrays"), 0);
    EXPECT_EQ(Global("after_self"), 9);
    ExpectClean();
  }
}

}  // namespace
