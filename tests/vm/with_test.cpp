// With-blocks: the order of the instances, every target form, the frames
// pushenv leaves and the ways a block is left.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/room_support.h"
#include "interpreter_fixture.h"
#include "value/error.h"
#include "value/ref_array.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include "vm/with_block.h"
#include "world/instance.h"
#include "world/with_list.h"
#include "support/value_makers.h"

namespace {

using interp_test::Format;
using interp_test::InterpreterTest;

// order = order * 10 + self.n; inner_other = other.n
constexpr const char* kRecord = R"(
    push.v global.order
    push.i.e 10
    conv.i.v
    mul.v.v
    push.v self.n
    add.v.v
    pop.v.v global.order
    push.v other.n
    pop.v.v global.inner_other
)";

// Starts the order at 0 and, after the block, keeps self.n and other.n.
std::string Program(const std::string& target, const std::string& pushenv = "pushenv done") {
  return Format(R"(
    push.i.e 0
    conv.i.v
    pop.v.v global.order
    %s
    %s
  body:
    %s
  done:
    popenv body
    push.v self.n
    pop.v.v global.after_self
    push.v other.n
    pop.v.v global.after_other
    exit.i
  )",
                target.c_str(), pushenv.c_str(), kRecord);
}

class WithTest : public InterpreterTest {
 protected:
  void SetUp() override {
    InterpreterTest::SetUp();
    obj_a_ = Object_Create(3, "obj_a");
    obj_b_ = Object_Create(4, "obj_b");
    Run_Room = &room_;
    self_ = NewStruct();
    SetMember(self_, "n", 9);
    other_ = NewStruct();
    SetMember(other_, "n", 8);
  }
  void TearDown() override {
    World_Reset();
    VM_WithResetState();
    room_.m_Active.Forget();  // the instances are the fixture's
    instances_.clear();
    InterpreterTest::TearDown();
  }

  static int32_t Id(const char* name) { return Variable_FindOrAddName(name); }
  static void SetMember(CScriptObject* object, const char* name, double value) {
    RValue v;
    RValue_SetReal(&v, value);
    Variable_SetByIndex(object, Id(name), VARIABLE_NO_INDEX, &v);
  }
  static void SetGlobal(const char* name, const RValue& value) {
    RValue copy = value;
    Variable_Global_Set(Id(name), VARIABLE_NO_INDEX, &copy);
  }
  static double Global(const char* name) {
    RValue out;
    RValue_SetUnset(&out);
    Variable_Global_Get(Id(name), VARIABLE_NO_INDEX, &out);
    return RValue_GetKind(out) == VALUE_REAL ? out.val : -1.0;
  }


  // An object definition that lives as long as the test.
  CObjectDef* NewObject(int32_t index) { return Object_Create(index, "obj_case"); }

  // An instance in the room, in its object's lists and in the id table.
  CInstance* Add(CObjectDef* object, int32_t id, double n, uint32_t flags = 0) {
    instances_.push_back(std::make_unique<CInstance>(id, object));
    CInstance* instance = instances_.back().get();
    instance->m_instanceFlags = flags;
    Instance_Register(instance);
    TestRoom_AddActive(&room_, instance);
    SetMember(instance, "n", n);
    return instance;
  }

  // Runs with the fixture's self (n = 9) and other (n = 8).
  void RunProgram(const std::string& source) {
    RValue r = RunSource(source, self_, other_);
    if (RValue_IsRefKind(r.kind)) RValue_Free(&r);
  }
  std::string ErrorsOfProgram(const std::string& source) {
    const int32_t index = Game().AddCode("with_code", source);
    Game().Commit();
    return ErrorsOf([&] { Run(index, self_, other_); });
  }

  void ExpectRestored() {
    EXPECT_EQ(Global("after_self"), 9);
    EXPECT_EQ(Global("after_other"), 8);
    EXPECT_EQ(VM_WithLiveArrayCount(), 0);
    EXPECT_EQ(WithList_Count(), 0);
  }

  CObjectDef* obj_a_ = nullptr;  // the world's table owns them
  CObjectDef* obj_b_ = nullptr;
  CRoom room_;
  CScriptObject* self_ = nullptr;
  CScriptObject* other_ = nullptr;
  std::vector<std::unique_ptr<CInstance>> instances_;
};

// One instance runs alone, two run first then second, three and more run
// from the last to the first.
TEST_F(WithTest, OrderOverAnObjectsInstances) {
  const struct {
    int count;
    double order;
  } cases[] = {{1, 1}, {2, 12}, {3, 321}, {4, 4321}, {5, 54321}};
  std::vector<int32_t> codes;
  for (const auto& c : cases) {
    CObjectDef* object = NewObject(10 + c.count);
    for (int i = 1; i <= c.count; ++i) Add(object, 100000 + 10 * c.count + i, i);
    codes.push_back(Game().AddCode("order", Program(Format("push.i.e %d", 10 + c.count))));
  }
  Game().Commit();
  for (size_t i = 0; i < codes.size(); ++i) {
    Run(codes[i], self_, other_);
    EXPECT_EQ(Global("order"), cases[i].order) << cases[i].count << " instances";
    EXPECT_EQ(Global("inner_other"), 9) << "other is the code's self inside the block";
    ExpectRestored();
  }
}

TEST_F(WithTest, EveryIntegerTarget) {
  Add(obj_a_, 100001, 1);
  Add(obj_a_, 100002, 2);
  Add(obj_b_, 100003, 5);
  const struct {
    const char* target;
    double order;
    double inner_other;  // -1: the block never ran
  } cases[] = {
      {"push.i.e 3", 12, 9},       // an object index
      {"push.i.e 4", 5, 9},        //
      {"push.i.e 7", 0, -1},       // no such object
      {"push.i.e -3", 521, 9},     // all: the room's active list, last first
      {"push.i 100002", 2, 9},     // an instance id
      {"push.i 100099", 0, -1},    // an id no instance has
      {"push.i.e -1", 9, 9},       // self, other = self
      {"push.i.e -6", 9, 9},       //
      {"push.i.e -2", 8, 9},       // self and other exchanged
      {"push.i.e -4", 0, -1},      // noone
      {"push.i.e -8", 0, -1},      //
      {"push.i.e -12", 0, -1},     // any other negative target
  };
  std::vector<int32_t> codes;
  for (const auto& c : cases) codes.push_back(Game().AddCode(c.target, Program(c.target)));
  Game().Commit();
  for (size_t i = 0; i < codes.size(); ++i) {
    SetGlobal("inner_other", Real(-1));
    Run(codes[i], self_, other_);
    EXPECT_EQ(Global("order"), cases[i].order) << cases[i].target;
    EXPECT_EQ(Global("inner_other"), cases[i].inner_other) << cases[i].target;
    ExpectRestored();
  }
}

TEST_F(WithTest, FlaggedInstancesAreLeftOut) {
  Add(obj_a_, 100001, 1, INSTANCE_FLAG_DEAD);
  Add(obj_a_, 100002, 2);
  Add(obj_a_, 100003, 3, INSTANCE_FLAG_DEACTIVATED);
  Add(obj_a_, 100004, 4, INSTANCE_FLAG_DESTROY_PENDING);
  Add(obj_a_, 100005, 5, INSTANCE_FLAG_MANAGED);
  const int32_t object = Game().AddCode("object", Program("push.i.e 3"));
  const int32_t all = Game().AddCode("all", Program("push.i.e -3"));
  const int32_t dead = Game().AddCode("dead", Program("push.i 100001"));
  Game().Commit();
  Run(object, self_, other_);
  EXPECT_EQ(Global("order"), 25);
  Run(all, self_, other_);
  EXPECT_EQ(Global("order"), 25);
  Run(dead, self_, other_);
  EXPECT_EQ(Global("order"), 0);
  ExpectRestored();
}

TEST_F(WithTest, QueuedInstancesCountOnce) {
  CObjectDef& child = *Object_Create(5, "obj_child", obj_a_->m_index);
  CInstance* listed = Add(obj_a_, 100001, 1);
  // Relinked: already in the object's list, so it is not counted again.
  Instance_RelinkQueue.items.push_back(listed);
  // Activated this frame: only in the queue, an instance of a child object.
  CInstance queued(100002, &child);
  SetMember(&queued, "n", 2);
  Instance_QueueActivation(&queued);
  RunProgram(Program("push.i.e 3"));
  EXPECT_EQ(Global("order"), 12);
  ExpectRestored();
  World_Reset();
}

TEST_F(WithTest, ValueTargets) {
  CInstance* instance = Add(obj_a_, 100001, 1);
  Add(obj_a_, 100002, 2);
  CScriptObject* s = NewStruct();
  SetMember(s, "n", 6);
  RValue text;
  RValue_SetUndefined(&text);
  RValue_SetString(&text, "3");
  RValue int64;
  RValue_SetInt64(&int64, 100002);
  RValue undefined;
  RValue_SetUndefined(&undefined);
  RValue strukt;
  RValue_SetObject(&strukt, s);
  RValue inst;
  RValue_SetObject(&inst, instance);
  const struct {
    const char* what;
    RValue value;
    double order;
  } cases[] = {
      {"object index as a number", Real(3), 12}, {"instance id as a number", Real(100002), 2},
      {"object index as text", text, 12},        {"instance id as int64", int64, 2},
      {"undefined", undefined, 0},               {"a struct", strukt, 6},
      {"an instance value", inst, 1},
  };
  const int32_t stack_form = Game().AddCode("stack", Program("push.v global.t\npush.i.e -9"));
  const int32_t struct_form =
      Game().AddCode("struct", Program("push.v global.t", "pushenv.struct done"));
  Game().Commit();
  for (const auto& c : cases) {
    SetGlobal("t", c.value);
    Run(stack_form, self_, other_);
    EXPECT_EQ(Global("order"), c.order) << c.what << " (below target -9)";
    ExpectRestored();
    if (RValue_GetKind(c.value) != VALUE_OBJECT) continue;
    Run(struct_form, self_, other_);
    EXPECT_EQ(Global("order"), c.order) << c.what << " (struct form)";
    ExpectRestored();
  }
  SetGlobal("t", Real(0));
  RValue_Free(&text);
}

TEST_F(WithTest, BadTargets) {
  RValue array;
  RValue_SetArray(&array, Array_Create());
  SetGlobal("t", array);
  SetGlobal("x", Real(1));
  const struct {
    const char* target;
    const char* pushenv;
    const char* error;
  } cases[] = {
      {"push.i.e -5", "pushenv done", "Cannot use global in with statement"},
      {"push.i.e -7", "pushenv done", "Cannot use local in with statement"},
      {"push.v global.x", "pushenv.struct done", "FOo"},
      {"push.v global.t\npush.i.e -9", "pushenv done", "invalid with reference"},
  };
  std::vector<int32_t> codes;
  for (const auto& c : cases) codes.push_back(Game().AddCode("bad", Program(c.target, c.pushenv)));
  Game().Commit();
  for (size_t i = 0; i < codes.size(); ++i) {
    const std::string errors = ErrorsOf([&] { Run(codes[i], self_, other_); });
    EXPECT_NE(errors.find(cases[i].error), std::string::npos) << errors;
  }
  // When the reporter returns, the block is skipped and the code goes on.
  {
    ErrorSuppressScope quiet;
    Run(codes.back(), self_, other_);
  }
  EXPECT_EQ(Global("order"), 0);
  ExpectRestored();
}

// A popenv with bits 16-23 = 0xF0 drops the frame whatever its form: after
// the first iteration of each count, self and other are back and the array
// (three or more) is freed.
TEST_F(WithTest, EarlyLeavePopenv) {
  const struct {
    int count;
    double order;  // the one instance that ran
  } cases[] = {{1, 1}, {2, 1}, {3, 3}, {4, 4}};
  std::vector<int32_t> codes;
  for (const auto& c : cases) {
    CObjectDef* object = NewObject(10 + c.count);
    for (int i = 1; i <= c.count; ++i) Add(object, 100000 + 10 * c.count + i, i);
    codes.push_back(Game().AddCode("leave", Format(R"(
      push.i.e 0
      conv.i.v
      pop.v.v global.order
      push.i.e %d
      pushenv done
    body:
      %s
      popenv.f0
      b after
    done:
      popenv body
    after:
      push.v self.n
      pop.v.v global.after_self
      push.v other.n
      pop.v.v global.after_other
      exit.i
    )",
                                                   10 + c.count, kRecord)));
  }
  Game().Commit();
  for (size_t i = 0; i < codes.size(); ++i) {
    Run(codes[i], self_, other_);
    EXPECT_EQ(Global("order"), cases[i].order) << cases[i].count;
    ExpectRestored();
  }
}

TEST_F(WithTest, NestedBlocks) {
  for (int i = 1; i <= 3; ++i) Add(obj_a_, 100000 + i, i);
  for (int i = 5; i <= 7; ++i) Add(obj_b_, 100000 + i, i);
  RunProgram(R"(
    push.i.e 0
    conv.i.v
    pop.v.v global.order
    push.i.e 0
    conv.i.v
    pop.v.v global.others
    push.i.e 3
    pushenv outer_done
  outer:
    push.i.e 4
    pushenv inner_done
  inner:
    push.v global.order
    push.i.e 10
    conv.i.v
    mul.v.v
    push.v self.n
    add.v.v
    pop.v.v global.order
    push.v global.others
    push.i.e 10
    conv.i.v
    mul.v.v
    push.v other.n
    add.v.v
    pop.v.v global.others
  inner_done:
    popenv inner
  outer_done:
    popenv outer
    push.v self.n
    pop.v.v global.after_self
    push.v other.n
    pop.v.v global.after_other
    exit.i
  )");
  EXPECT_EQ(Global("order"), 765765765);
  EXPECT_EQ(Global("others"), 333222111);  // the inner block's other: the outer's self
  ExpectRestored();
}

// An error inside the block leaves its frame behind; the next array a
// with-block allocates frees the abandoned one.
TEST_F(WithTest, AbandonedArrayIsFreedLater) {
  for (int i = 1; i <= 3; ++i) Add(obj_a_, 100000 + i, i);
  const int32_t failing = Game().AddCode("failing", R"(
    push.i.e 3
    pushenv done
  body:
    push.i.e -1
    chkindex
    popz.i
  done:
    popenv body
    exit.i
  )");
  const int32_t complete = Game().AddCode("complete", Program("push.i.e 3"));
  Game().Commit();
  const std::string errors = ErrorsOf([&] { Run(failing, self_, other_); });
  EXPECT_NE(errors.find("Array index must be positive"), std::string::npos) << errors;
  EXPECT_EQ(VM_WithLiveArrayCount(), 1);
  Run(complete, self_, other_);
  EXPECT_EQ(Global("order"), 321);
  ExpectRestored();
}

TEST_F(WithTest, PopenvWithoutFrameIsAnError) {
  const std::string errors = ErrorsOfProgram("popenv.f0\nexit.i");
  EXPECT_NE(errors.find("no with frame"), std::string::npos) << errors;
}

}  // namespace
