// The fast loop's reads and writes of an instance's built-in variables
// (push.v self.x, pop.v.v other.y, ...) do what the handlers do.
//
// Every program runs twice on fresh instances with the same fields: in the
// fast loop, and in the debug loop, which sends every instruction through its
// handler. Result, error texts and the instances' fields afterwards must
// agree; each program also has its own expected result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "debug/debugger.h"
#include "interpreter_fixture.h"
#include "value/gc_write_target.h"
#include "value/ref_array.h"
#include "vm/builtin_variables.h"
#include "vm/interpreter.h"
#include "world/instance.h"
#include "world/object_def.h"
#include "world/room.h"

namespace builtin_members_test {

using interp_test::InterpreterTest;

// One row of the first test's table. RunOnce fills in a number only for a real result, so a row
// that expects another kind, such as undefined, has to give 0 as its expected number.
struct Program {
  const char* name;
  const char* source;
  double expected;     // the returned number; NaN: the run reports an error
  const char* fields;  // self's and other's fields afterwards (Fields)
  uint32_t kind = VALUE_REAL;  // the returned kind when no error
};

// The expected values start from what RunOnce sets: self has x 10, y 4 and hspeed 2, other has x
// 20, y 8 and hspeed 3. In the first program x becomes 10 + 2 = 12, then 12 > 12 is false, bf
// jumps to done and x stays 12. In the mover's step against room_width, 12 > -1 holds, so x is set
// to 0 and the result is 0 + -1 = -1. A changed starting value means reworking nearly the whole
// table.
std::vector<Program> Programs() {
  return {
      {"self.x += self.hspeed, then the comparison with a number",
       R"(
        push.v self.x
        push.v self.hspeed
        add.v.v
        pop.v.v self.x
        push.v self.x
        push.d 12
        conv.d.v
        set.v.v gt
        bf done
        push.i.e 0
        pop.v.i self.x
  done: push.v self.x
        ret.v)",
       12, "x 12 y 4 hs 2 a0 -1 | x 20 y 8 hs 3 a0 -1"},
      {"self.y = self.x + self.hspeed: the sum goes to the pop's own row",
       "push.v self.x\npush.v self.hspeed\nadd.v.v\npop.v.v self.y\npush.v self.y\nret.v", 12,
       "x 10 y 12 hs 2 a0 -1 | x 20 y 8 hs 3 a0 -1"},
      {"self.hspeed = self.y + self.x: the operands' own rows, the setter runs",
       "push.v self.y\npush.v self.x\nadd.v.v\npop.v.v self.hspeed\npush.v self.speed\nret.v",
       14, "x 10 y 4 hs 14 a0 -1 | x 20 y 8 hs 3 a0 -1"},
      {"self.x = self.x + a row that is no float field",
       "push.v self.x\npush.v self.alarm\nadd.v.v\npop.v.v self.x\npush.v self.x\nret.v", 9,
       "x 9 y 4 hs 2 a0 -1 | x 20 y 8 hs 3 a0 -1"},
      {"self.own = self.x + self.hspeed: the store into an instance member",
       "push.v self.x\npush.v self.hspeed\nadd.v.v\npop.v.v self.own\npush.v self.own\nret.v",
       12, "x 10 y 4 hs 2 a0 -1 | x 20 y 8 hs 3 a0 -1"},
      {"self.x = self.x + other.hspeed",
       "push.v self.x\npush.v other.hspeed\nadd.v.v\npop.v.v self.x\npush.v self.x\nret.v", 13,
       "x 13 y 4 hs 2 a0 -1 | x 20 y 8 hs 3 a0 -1"},
      {"a store into a row, then a read of an instance member",
       "push.v self.hspeed\npop.v.v self.own\npush.v self.hspeed\npop.v.v self.y\npush.v self.own\n"
       "ret.v",
       2, "x 10 y 2 hs 2 a0 -1 | x 20 y 8 hs 3 a0 -1"},
      {"a store into other's row, then a read of self's",
       "push.v self.hspeed\npop.v.v other.y\npush.v self.y\nret.v", 4,
       "x 10 y 4 hs 2 a0 -1 | x 20 y 2 hs 3 a0 -1"},
      {"other's fields read and written",
       R"(
        push.v other.x
        push.v other.hspeed
        add.v.v
        pop.v.v other.y
        push.v other.y
        ret.v)",
       23, "x 10 y 4 hs 2 a0 -1 | x 20 y 23 hs 3 a0 -1"},
      {"a number stored as a float (the row narrows it)",
       "push.d 0.1\nconv.d.v\npop.v.v self.x\npush.v self.x\nret.v", static_cast<float>(0.1),
       "x 0.1 y 4 hs 2 a0 -1 | x 20 y 8 hs 3 a0 -1"},
      {"an array row without an index (alarm 0)",
       "push.i.e 7\nconv.i.v\npop.v.v self.alarm\npush.v self.alarm\nret.v", 7,
       "x 10 y 4 hs 2 a0 7 | x 20 y 8 hs 3 a0 -1"},
      {"a read-only row refuses the store",
       "push.d 1\nconv.d.v\npop.v.v self.bbox_left\npush.d 5\nconv.d.v\nret.v", NAN,
       "x 10 y 4 hs 2 a0 -1 | x 20 y 8 hs 3 a0 -1"},
      {"a row whose setter raises an error",
       "push.d 1\nconv.d.v\npop.v.v self.phy_rotation\npush.d 5\nconv.d.v\nret.v", NAN,
       "x 10 y 4 hs 2 a0 -1 | x 20 y 8 hs 3 a0 -1"},
      {"a string into a row whose setter raises an error (the string is released)",
       "push.s \"a\"\nconv.s.v\npop.v.v self.phy_rotation\npush.d 5\nconv.d.v\nret.v", NAN,
       "x 10 y 4 hs 2 a0 -1 | x 20 y 8 hs 3 a0 -1"},
      {"a row whose getter gives undefined",
       "push.v self.phy_rotation\npop.v.v self.v\npush.v self.v\nret.v", 0,
       "x 10 y 4 hs 2 a0 -1 | x 20 y 8 hs 3 a0 -1", VALUE_UNDEFINED},
      {"a string into a number row (the row stores 0, then reports)",
       "push.s \"a\"\nconv.s.v\npop.v.v self.hspeed\npush.v self.hspeed\nret.v", NAN,
       "x 10 y 4 hs 0 a0 -1 | x 20 y 8 hs 3 a0 -1"},
      {"instance members beside the rows",
       R"(
        push.v self.x
        pop.v.v self.own
        push.v self.own
        push.v other.x
        add.v.v
        pop.v.v other.own
        push.v other.own
        ret.v)",
       30, "x 10 y 4 hs 2 a0 -1 | x 20 y 8 hs 3 a0 -1"},
      {"a mover's step against room_width (no room: -1)",
       R"(
        push.v self.x
        push.v self.hspeed
        add.v.v
        pop.v.v self.x
        push.v self.x
        push.b.v room_width
        set.v.v gt
        bf done
        push.i.e 0
        pop.v.i self.x
  done: push.v self.x
        push.b.v room_width
        add.v.v
        ret.v)",
       -1, "x 0 y 4 hs 2 a0 -1 | x 20 y 8 hs 3 a0 -1"},
      {"float rows of both instances read in place",
       R"(
        push.v self.y
        push.v other.hspeed
        add.v.v
        push.v self.image_alpha
        add.v.v
        push.v other.depth
        add.v.v
        push.v self.bbox_left
        pop.v.v self.own
        ret.v)",
       8, "x 10 y 4 hs 2 a0 -1 | x 20 y 8 hs 3 a0 -1"},
      {"NaN and -0 through the rows' stores of reals",
       "push.d nan\nconv.d.v\npop.v.v self.x\npush.d -0\nconv.d.v\npop.v.v self.y\npush.v self.y\n"
       "ret.v",
       0, "x nan y -0 hs 2 a0 -1 | x 20 y 8 hs 3 a0 -1"},
      {"a NaN sum stored through x's store of reals",
       R"(
        push.d nan
        conv.d.v
        pop.v.v self.hspeed
        push.v self.x
        push.v self.hspeed
        add.v.v
        pop.v.v self.x
        push.v self.y
        ret.v)",
       4, "x nan y 4 hs nan a0 -1 | x 20 y 8 hs 3 a0 -1"},
      {"an integer into x (no real: the setter's way)",
       "push.i.e 7\nconv.i.v\npop.v.v self.x\npush.v self.x\nret.v", 7,
       "x 7 y 4 hs 2 a0 -1 | x 20 y 8 hs 3 a0 -1"},
      {"a string into x (the row stores 0, then reports)",
       "push.s \"a\"\nconv.s.v\npop.v.v self.x\npush.v self.x\nret.v", NAN,
       "x 0 y 4 hs 2 a0 -1 | x 20 y 8 hs 3 a0 -1"},
      {"a real into a float row without a store of reals",
       "push.d 90\nconv.d.v\npop.v.v self.direction\npush.v self.direction\nret.v", 90,
       "x 10 y 4 hs -0 a0 -1 | x 20 y 8 hs 3 a0 -1"},
      {"reals into other's rows",
       R"(
        push.d 5.5
        conv.d.v
        pop.v.v other.x
        push.d 1e40
        conv.d.v
        pop.v.v other.hspeed
        push.d 0.1
        conv.d.v
        pop.v.v other.xstart
        push.v other.xstart
        ret.v)",
       static_cast<float>(0.1), "x 10 y 4 hs 2 a0 -1 | x 5.5 y 8 hs inf a0 -1"},
      {"self.direction = self.x + self.y: a float row without a store of reals (speed 0)",
       "push.v self.x\npush.v self.y\nadd.v.v\npop.v.v self.direction\npush.v self.direction\n"
       "ret.v",
       14, "x 10 y 4 hs 0 a0 -1 | x 20 y 8 hs 3 a0 -1"},
      {"self.x = self.own + self.y: the first read no row",
       R"(
        push.d 3
        conv.d.v
        pop.v.v self.own
        push.v self.own
        push.v self.y
        add.v.v
        pop.v.v self.x
        push.v self.x
        ret.v)",
       7, "x 7 y 4 hs 2 a0 -1 | x 20 y 8 hs 3 a0 -1"},
      {"self.x = self.x + self.hspeed into other.x: no run",
       "push.v self.x\npush.v self.hspeed\nadd.v.v\npop.v.v other.x\npush.v other.x\nret.v", 12,
       "x 10 y 4 hs 2 a0 -1 | x 12 y 8 hs 3 a0 -1"},
      {"push.b.v of an instance row reads self's",
       "push.b.v x\npush.b.v hspeed\nadd.v.v\nret.v", 12,
       "x 10 y 4 hs 2 a0 -1 | x 20 y 8 hs 3 a0 -1"},
      {"the built-in and global scopes",
       R"(
        push.v builtin.x
        pop.v.v global.gx
        push.v global.gx
        push.v builtin.hspeed
        add.v.v
        ret.v)",
       12, "x 10 y 4 hs 2 a0 -1 | x 20 y 8 hs 3 a0 -1"},
  };
}

// Comparing text instead of doubles lets NaN match NaN and keeps -0 apart from 0. %g gives six
// significant digits, so the float nearest to 0.1 still prints as 0.1, and differences beyond
// those digits don't show.
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", v);
  return text;
}

// The format must match the strings in the tables letter for letter. Only these four fields are
// covered, so a change to another one, such as speed, doesn't show here.
std::string Fields(const CInstance& i) {
  return "x " + Number(i.x) + " y " + Number(i.y) + " hs " + Number(i.hspeed) + " a0 " +
         std::to_string(i.alarm[0]);
}

// What is left of a run once its instances are gone. It holds only numbers and text, so two
// outcomes can be compared after both runs have ended.
struct Outcome {
  uint32_t kind = 0;
  // Stays 0 unless the result is a real.
  double number = 0;
  std::string errors;
  std::string fields;
  // Depth of the collector's write targets after the run. The tests expect 0, meaning that a run
  // leaves none behind, even when it ends in an error.
  int32_t write_targets = 0;
};

class BuiltInMembersTest : public InterpreterTest {
 protected:
  void TearDown() override {
    Debug_ResetState();
    InterpreterTest::TearDown();
  }

  // Runs one program on a fresh pair of instances, so nothing a run stores carries over into the
  // next one. The instances are local: their fields are turned into text, and a result that holds
  // a reference is released, before the function returns.
  Outcome RunOnce(int32_t index, bool handlers_only) {
    // Declared before the instances that point to it, so it is destroyed after them.
    CObjectDef object(1);
    object.SetName("obj_fields");
    CInstance self(100050, &object);
    CInstance other(100051, &object);
    self.x = 10;
    self.y = 4;
    self.hspeed = 2;
    other.x = 20;
    other.y = 8;
    other.hspeed = 3;
    // This flag chooses the loop: with a debugger attached each instruction goes through its
    // handler, without one the fast loop runs.
    Debug_State().attached = handlers_only;
    Outcome out;
    RValue result;
    // Gives the result a valid kind beforehand, so it can be read below even when an error ends
    // the run before ret.v.
    RValue_SetUndefined(&result);
    out.errors = ErrorsOf(
        [&] { VM_Execute(Game().Code(index), &self, &other, &result, nullptr, 0, nullptr); });
    // Cleared straight after the run, so that a debugger left attached can't turn a later fast run
    // into a second handler run.
    Debug_State().attached = false;
    out.kind = RValue_GetKind(result);
    if (out.kind == VALUE_REAL) out.number = result.val;
    // The number has been copied out by now. Only kinds that hold a reference have anything to
    // release.
    if (RValue_IsRefKind(result.kind)) RValue_Free(&result);
    out.fields = Fields(self) + " | " + Fields(other);
    out.write_targets = GC_WriteTargetDepth();
    // Checked after failing programs too: an error must unwind the context just as a normal return
    // does.
    EXPECT_EQ(VM_CurrentContext(), nullptr);
    return out;
  }
};

// Compares the two loops with each other first and then the fast one with the table. An error in
// both loops alike is caught by the table, a difference between them by the first group of checks.
TEST_F(BuiltInMembersTest, RowReadsAndWritesDoWhatTheHandlersDo) {
  const std::vector<Program> programs = Programs();
  std::vector<int32_t> indices;
  // All programs are added before the single Commit, and their indices keep the order of the
  // table, so indices[i] belongs to programs[i].
  for (const Program& p : programs) indices.push_back(Game().AddCode(p.name, p.source));
  Game().Commit();
  for (size_t i = 0; i < indices.size(); ++i) {
    const Program& p = programs[i];
    const Outcome fast = RunOnce(indices[i], false);
    const Outcome handlers = RunOnce(indices[i], true);
    EXPECT_EQ(fast.kind, handlers.kind) << p.name;
    EXPECT_EQ(fast.number, handlers.number) << p.name;
    EXPECT_EQ(fast.errors, handlers.errors) << p.name;
    EXPECT_EQ(fast.fields, handlers.fields) << p.name;
    EXPECT_EQ(fast.fields, p.fields) << p.name;
    EXPECT_EQ(fast.write_targets, 0) << p.name;
    EXPECT_EQ(handlers.write_targets, 0) << p.name;
    // NaN equals nothing, itself included, so it can't serve as an expected number and marks an
    // error case instead. For these the table asks only that some error was reported; that the
    // texts agree is checked above.
    if (std::isnan(p.expected)) {
      EXPECT_FALSE(fast.errors.empty()) << p.name;
    } else {
      EXPECT_EQ(fast.errors, "") << p.name;
      EXPECT_EQ(fast.kind, p.kind) << p.name;
      EXPECT_EQ(fast.number, p.expected) << p.name;
    }
  }
}

// A float row compared with a built-in that acts on no instance and the
// branch on the result (push.v self.x, push.b.v g, set.v.v, bt or bf), which
// the fast loop runs as one step. Each case stores x first, then returns 1
// when the branch falls through and 2 when it is taken (room_width is -1
// without a room; the comparisons allow the epsilon).
struct RowTest {
  const char* name;
  // Kept as text because it is pasted into the program's source, which also allows nan and inf.
  // The store always goes to self.x, even when the member read first is another one: in the case
  // of other's row, 20 from RunOnce is compared, not 10.
  const char* x;         // the number stored into self.x (push.d operand)
  const char* operand;   // the member read first
  const char* global;    // the built-in read second
  const char* kind;      // the set's comparison
  const char* branch;    // bt or bf
  double expected;       // 1 or 2
};

// Most comparisons come with an outcome on each side of the bound. With -1 for room_width, 10 > -1
// holds, so bf falls through (1) and bt is taken (2). For the epsilon, -1.000001 counts as equal
// to -1 and -1.001 doesn't. A NaN makes both gt and eq false, so bf is taken and bt falls through.
// The last rows read a second operand that is a string, an argument or an instance's own field,
// and must still give the handlers' answer.
std::vector<RowTest> RowTests() {
  return {
      {"gt, bf falls through", "10", "self.x", "room_width", "gt", "bf", 1},
      {"gt, bt taken", "10", "self.x", "room_width", "gt", "bt", 2},
      {"gt, bf taken", "-5", "self.x", "room_width", "gt", "bf", 2},
      {"lt, bt falls through", "10", "self.x", "room_width", "lt", "bt", 1},
      {"lt, bt taken", "-5", "self.x", "room_width", "lt", "bt", 2},
      {"le at the bound", "-1", "self.x", "room_width", "le", "bf", 1},
      {"eq within the epsilon", "-1.000001", "self.x", "room_width", "eq", "bt", 2},
      {"eq outside the epsilon", "-1.001", "self.x", "room_width", "eq", "bt", 1},
      {"ne within the epsilon", "-1.000001", "self.x", "room_width", "ne", "bt", 1},
      {"ge below the bound", "-2", "self.x", "room_width", "ge", "bf", 2},
      {"gt within the epsilon is not greater", "-0.999999", "self.x", "room_width", "gt", "bt", 1},
      {"a NaN row goes the handler's way", "nan", "self.x", "room_width", "gt", "bf", 2},
      {"a NaN row against eq", "nan", "self.x", "room_width", "eq", "bt", 1},
      {"an infinite row", "inf", "self.x", "room_width", "gt", "bf", 1},
      {"other's row", "10", "other.x", "room_width", "gt", "bf", 1},
      {"a row of another float field", "10", "self.hspeed", "room_height", "lt", "bt", 1},
      {"a built-in that gives a string", "10", "self.x", "game_display_name", "eq", "bt", 1},
      {"an argument row without arguments", "10", "self.x", "argument0", "gt", "bf", 2},
      {"a row that is no float field", "10", "self.alarm", "room_width", "gt", "bf", 2},
      {"an instance row read second", "10", "self.x", "hspeed", "gt", "bf", 1},
  };
}

TEST_F(BuiltInMembersTest, RowAgainstBuiltInAndBranchDoesWhatTheHandlersDo) {
  const std::vector<RowTest> tests = RowTests();
  std::vector<int32_t> indices;
  for (const RowTest& t : tests) {
    // The five texts go in by position: the number, the first member, the built-in, the comparison
    // and the branch. Each program executes exactly one branch, which the pass starting at 4095
    // depends on.
    const std::string source = interp_test::Format(
        R"(
        push.d %s
        conv.d.v
        pop.v.v self.x
        push.v %s
        push.b.v %s
        set.v.v %s
        %s yes
        push.d 1
        conv.d.v
        ret.v
   yes: push.d 2
        conv.d.v
        ret.v)",
        t.x, t.operand, t.global, t.kind, t.branch);
    indices.push_back(Game().AddCode(t.name, source.c_str()));
  }
  Game().Commit();
  // Each case also runs with its branch the one that pumps the messages
  // (the 4096th), which the handler counts and runs.
  for (const uint32_t start : {0u, 4095u}) {
    for (size_t i = 0; i < indices.size(); ++i) {
      const RowTest& t = tests[i];
      const std::string name = std::string(t.name) + (start != 0 ? " (pumping)" : "");
      // Both runs advance this counter, so it is set again before each of them. From 4095 the
      // program's only branch is number 4096.
      vm::g_interp.branches = start;
      const Outcome fast = RunOnce(indices[i], false);
      // Saved now, because the counter is reset for the handlers' run. A fused step that forgot to
      // count its branch would show in the comparison below.
      const uint32_t fast_branches = vm::g_interp.branches;
      vm::g_interp.branches = start;
      const Outcome handlers = RunOnce(indices[i], true);
      EXPECT_EQ(fast_branches, vm::g_interp.branches) << name;
      EXPECT_EQ(fast.kind, handlers.kind) << name;
      EXPECT_EQ(fast.number, handlers.number) << name;
      EXPECT_EQ(fast.errors, handlers.errors) << name;
      EXPECT_EQ(fast.fields, handlers.fields) << name;
      EXPECT_EQ(fast.errors, "") << name;
      EXPECT_EQ(fast.number, t.expected) << name;
    }
  }
}

// Every row's store of a real does to an instance what the row's setter does
// with that real: the same fields and flags afterwards, for reals the
// narrowing to a float treats each its own way.
TEST_F(BuiltInMembersTest, RealStoresDoWhatTheSettersDo) {
  CObjectDef object(1);
  object.SetName("obj_fields");
  // 1e40 is beyond the range of a float and becomes infinity, 1e-50 is too small and becomes 0,
  // and 0.1 is rounded. The two zeros check that the sign survives, and NaN that it passes
  // through.
  const double reals[] = {0.0, -0.0, 1.5, -3.25, 0.1, 1e40, -1e40, INFINITY, NAN, 1e-50};
  // Covers more than Fields does, since storing one motion field can change others: hspeed, for
  // example, also moves speed. The flags are included so that a store that skips marking the
  // instance is noticed.
  auto state = [](const CInstance& i) {
    return Fields(i) + " vs " + Number(i.vspeed) + " sp " + Number(i.speed) + " dir " +
           Number(i.direction) + " xp " + Number(i.xprevious) + " yp " + Number(i.yprevious) +
           " xs " + Number(i.xstart) + " ys " + Number(i.ystart) + " fr " + Number(i.friction) +
           " gr " + Number(i.gravity) + " gd " + Number(i.gravity_direction) + " flags " +
           std::to_string(i.m_instanceFlags);
  };
  int32_t stores = 0;
  for (int32_t id = 0; id < Variable_BuiltIn_Count(); ++id) {
    const BuiltInVariable* const row = Variable_BuiltIn_Row(id);
    // A row without a store of reals is served by its setter, so there is nothing to compare.
    if (row->real_setter == nullptr) continue;
    ++stores;
    // The rows that act on an instance come first in the table, so an id below this count means
    // that the store has an instance to write to.
    EXPECT_LT(id, Variable_BuiltIn_InstanceCount()) << row->name;
    EXPECT_TRUE(row->settable) << row->name;
    for (const double real : reals) {
      // A new pair for every real, so that an earlier store can't hide a difference. The ids
      // differ, but state leaves the id out.
      CInstance by_setter(100053, &object);
      CInstance by_store(100054, &object);
      // Both start from the same values, written straight into the fields. A vspeed other than 0
      // means that a new hspeed alone doesn't decide speed and direction, so a store that skips
      // working them out again gives a different text.
      for (CInstance* i : {&by_setter, &by_store}) {
        i->x = 3;
        i->y = 4;
        i->hspeed = 2;
        i->vspeed = -1;
      }
      RValue value;
      RValue_SetReal(&value, real);
      // The index error is state that outlives a call. Clearing it first makes the check below
      // speak for these two calls only.
      Array_ClearIndexError();
      const std::string errors = ErrorsOf([&] {
        EXPECT_TRUE(row->setter(&by_setter, VARIABLE_NO_INDEX, &value)) << row->name;
        row->real_setter(&by_store, real);
      });
      EXPECT_EQ(errors, "") << row->name << " " << real;
      EXPECT_FALSE(Array_State().indexError) << row->name << " " << real;
      EXPECT_EQ(state(by_store), state(by_setter)) << row->name << " " << real;
    }
  }
  // Pins the number of rows, so the loop can't pass by finding none. Giving a row a store of
  // reals, or taking one away, means changing this number.
  EXPECT_EQ(stores, 11);
  EXPECT_NE(Variable_BuiltIn_Row(Variable_BuiltIn_Find("x"))->real_setter, nullptr);
  // Direction can be set and is a float field, yet it has no store of reals. The programs that
  // write self.direction rely on this to reach the setter's way.
  EXPECT_EQ(Variable_BuiltIn_Row(Variable_BuiltIn_Find("direction"))->real_setter, nullptr);
  EXPECT_EQ(Variable_BuiltIn_Row(Variable_BuiltIn_Find("bbox_left"))->real_setter, nullptr);
}

// Every row's read of a real gives what its getter gives, and so does its
// spelled-out form where it has one (without a room and in one); only rows
// that act on no instance have them.
TEST_F(BuiltInMembersTest, RealReadsGiveWhatTheGettersGive) {
  CRoom room;
  // Width and height differ, so a row that reads the wrong one of the two is noticed.
  room.m_width = 1234;
  room.m_height = 77;
  int32_t reads = 0;
  int32_t fields = 0;
  for (int32_t id = 0; id < Variable_BuiltIn_Count(); ++id) {
    const BuiltInVariable* const row = Variable_BuiltIn_Row(id);
    if (row->real_getter == nullptr) {
      // The spelled-out form is only allowed beside a real getter, so a row without the getter
      // must have neither.
      EXPECT_EQ(row->int_field.pointer_at, nullptr) << row->name;
      continue;
    }
    ++reads;
    if (row->int_field.pointer_at != nullptr) ++fields;
    // These rows sit after the instance rows, which is why their getter can be called with a null
    // instance below.
    EXPECT_GE(id, Variable_BuiltIn_InstanceCount()) << row->name;
    // The cast gives both list entries the same type; a bare nullptr next to &room would not
    // compile here.
    for (CRoom* const running : {static_cast<CRoom*>(nullptr), &room}) {
      Run_Room = running;
      RValue result;
      RValue_SetUnset(&result);
      const bool ok = row->getter(nullptr, VARIABLE_NO_INDEX, &result);
      const double read = row->real_getter();
      // Starts as the plain read, so a row without a spelled-out form passes the last comparison
      // unchanged.
      double spelled = read;
      if (const BuiltInIntFieldRead& f = row->int_field; f.pointer_at != nullptr) {
        const uint8_t* object;
        // pointer_at is the address of a pointer, not of the object. The pointer is loaded first,
        // then the integer at the offset within the object. With the room running, room_width
        // gives 1234 this way; with none the pointer is null and the row's absent value has to
        // equal what the getter gives.
        std::memcpy(&object, f.pointer_at, sizeof(object));
        int32_t number = 0;
        if (object != nullptr) std::memcpy(&number, object + f.offset, sizeof(number));
        spelled = object != nullptr ? number : f.absent;
      }
      // Reset before the ASSERT, which leaves the test when it fails. The global would otherwise
      // go on pointing at a local room that no longer exists.
      Run_Room = nullptr;
      ASSERT_TRUE(ok) << row->name;
      EXPECT_EQ(RValue_GetKind(result), VALUE_REAL) << row->name;
      EXPECT_EQ(result.val, read) << row->name;
      EXPECT_EQ(result.val, spelled) << row->name;
    }
  }
  // Both rows with a real getter have the spelled-out form as well. A new one has to be counted
  // here.
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(fields, 2);
  EXPECT_NE(Variable_BuiltIn_Row(Variable_BuiltIn_Find("room_width"))->real_getter, nullptr);
  EXPECT_EQ(Variable_BuiltIn_Row(Variable_BuiltIn_Find("room_speed"))->real_getter, nullptr);
}

// Every row marked as a float field's read gives, through its getter, the
// float at the row's offset in the instance.
TEST_F(BuiltInMembersTest, FloatFieldRowsNameTheFieldsTheirGettersRead) {
  CObjectDef object(1);
  object.SetName("obj_fields");
  CInstance instance(100052, &object);
  int32_t marked = 0;
  for (int32_t id = 0; id < Variable_BuiltIn_Count(); ++id) {
    const BuiltInVariable* const row = Variable_BuiltIn_Row(id);
    // A negative offset marks a row that is no plain float field.
    if (row->float_field < 0) continue;
    ++marked;
    EXPECT_LT(id, Variable_BuiltIn_InstanceCount()) << row->name;
    // An ASSERT, because the write below goes to this offset unchecked: an offset too large would
    // write past the end of the instance.
    ASSERT_LE(static_cast<size_t>(row->float_field) + sizeof(float), sizeof(CInstance)) << row->name;
    // Each row gets a value of its own, such as 1003.5 for id 3, so a getter that reads a
    // neighbouring field gives the wrong number. The .5 is exact in a float, so the comparison
    // needs no tolerance.
    const float value = 1000.5f + static_cast<float>(id);
    // Written as raw bytes at the offset and not through the setter, so the offset itself is what
    // the getter confirms.
    std::memcpy(reinterpret_cast<uint8_t*>(&instance) + row->float_field, &value, sizeof(value));
    RValue result;
    RValue_SetUnset(&result);
    ASSERT_TRUE(row->getter(&instance, -1, &result)) << row->name;
    EXPECT_EQ(RValue_GetKind(result), VALUE_REAL) << row->name;
    EXPECT_EQ(result.val, static_cast<double>(value)) << row->name;
  }
  // Pinned for the same reason as the count of stores: a row that gains or loses its mark must be
  // noticed.
  EXPECT_EQ(marked, 19);
  EXPECT_GE(Variable_BuiltIn_Row(Variable_BuiltIn_Find("x"))->float_field, 0);
  EXPECT_GE(Variable_BuiltIn_Row(Variable_BuiltIn_Find("image_speed"))->float_field, 0);
  EXPECT_LT(Variable_BuiltIn_Row(Variable_BuiltIn_Find("bbox_left"))->float_field, 0);
}

// The mover's step in a running room whose width the same run changes
// between two turns of the test (room_width -= 100 after each): the fused
// comparison reads the room's width as it stands at each turn, as the
// handlers do (x 12, 14 .. 26 against 640, 540 .. -60).
TEST_F(BuiltInMembersTest, BoundTestsReadTheRoomAsTheRunChangesIt) {
  // The loop takes eight turns. On turn 7 x is 24 and the width 40, so it goes on and the width
  // drops to -60. On turn 8 x is 26, 26 > -60 holds and the branch leaves with -60. A comparison
  // that kept the first width of 640 would not stop there.
  const int32_t index = Game().AddCode("mover against a shrinking room", R"(
   top: push.v self.x
        push.v self.hspeed
        add.v.v
        pop.v.v self.x
        push.v self.x
        push.b.v room_width
        set.v.v gt
        bt out
        push.b.v room_width
        push.i.e 100
        sub.i.v
        pop.v.v builtin.room_width
        b top
   out: push.b.v room_width
        ret.v)");
  Game().Commit();
  CRoom room;
  Outcome runs[2];
  for (const bool handlers_only : {false, true}) {
    // Set again for each run, because the run before has brought the width down to -60.
    room.m_width = 640;
    Run_Room = &room;
    // The bool serves as the index: 0 is the fast loop, 1 the handlers.
    runs[handlers_only] = RunOnce(index, handlers_only);
    // The room is local to this test, so the global must not keep pointing at it.
    Run_Room = nullptr;
    EXPECT_EQ(room.m_width, -60) << handlers_only;
  }
  EXPECT_EQ(runs[0].errors, "");
  EXPECT_EQ(runs[0].number, -60);
  EXPECT_EQ(runs[0].fields, "x 26 y 4 hs 2 a0 -1 | x 20 y 8 hs 3 a0 -1");
  EXPECT_EQ(runs[0].fields, runs[1].fields);
  EXPECT_EQ(runs[0].number, runs[1].number);
}

// The member runs of self take what they need from the rows at their first
// turn, and again after the rows change: a run made before hspeed's row was
// pointed at another field (and x's store taken away, and room_width's read)
// reads and stores as the rows say after the change.
TEST_F(BuiltInMembersTest, MemberRunsTakeTheRowsAgainAfterAChange) {
  const int32_t index = Game().AddCode("mover", R"(
        push.v self.x
        push.v self.hspeed
        add.v.v
        pop.v.v self.x
        push.v self.x
        push.b.v room_width
        set.v.v lt
        bt low
        push.i.e 1
        conv.i.v
        ret.v
   low: push.i.e 2
        conv.i.v
        ret.v)");
  Game().Commit();
  const int32_t hspeed = Variable_BuiltIn_Find("hspeed");
  const int32_t x = Variable_BuiltIn_Find("x");
  const int32_t room_width = Variable_BuiltIn_Find("room_width");
  // Whole copies, taken before the first change, since the calls below alter the table's rows in
  // place.
  const BuiltInVariable saved_hspeed = *Variable_BuiltIn_Row(hspeed);
  const BuiltInVariable saved_x = *Variable_BuiltIn_Row(x);
  const BuiltInVariable saved_width = *Variable_BuiltIn_Row(room_width);
  // Before: x 10 + hspeed 2, then 12 < -1 fails.
  Outcome before = RunOnce(index, false);
  EXPECT_EQ(before.number, 1);
  EXPECT_EQ(before.fields, "x 12 y 4 hs 2 a0 -1 | x 20 y 8 hs 3 a0 -1");
  // hspeed's row reads y's field: x 10 + 4. The read of room_width gives 100.
  Variable_BuiltIn_SetFloatField(hspeed, Variable_BuiltIn_Row(Variable_BuiltIn_Find("y"))->float_field);
  // With this read 14 < 100 holds and the branch goes to low, so the result changes from 1 to 2.
  // It shows that the comparison took the new read, as the fields show it for hspeed.
  Variable_BuiltIn_SetRealGetter(room_width, [] { return 100.0; });
  // The getter of hspeed is untouched and would still give 2, hence x 12. Only a read through the
  // new offset gives 14.
  Outcome after = RunOnce(index, false);
  EXPECT_EQ(after.number, 2);
  EXPECT_EQ(after.fields, "x 14 y 4 hs 2 a0 -1 | x 20 y 8 hs 3 a0 -1");
  // x's row without a store of reals: its setter stores the sum.
  Variable_BuiltIn_SetRealSetter(x, nullptr);
  // The instances are new, so x starts from 10 again and the fields must equal those of the run
  // before. Losing the store may change the way taken, but not the result.
  Outcome no_store = RunOnce(index, false);
  EXPECT_EQ(no_store.number, 2);
  EXPECT_EQ(no_store.fields, after.fields);
  // The table is shared with the other tests, which count its rows' stores and reads, so every
  // change is undone. The checks above are EXPECTs, which carry on after a failure, so these lines
  // are still reached.
  Variable_BuiltIn_SetFloatField(hspeed, saved_hspeed.float_field);
  Variable_BuiltIn_SetRealSetter(x, saved_x.real_setter);
  Variable_BuiltIn_SetRealGetter(room_width, saved_width.real_getter);
  // The spelled-out read is put back as well, and after the getter, so that the row ends up with
  // both parts it started with.
  Variable_BuiltIn_SetIntFieldRead(room_width, saved_width.int_field);
  // Putting the rows back is a change too: the fast loop has to drop what it took for the altered
  // rows and give the first result again.
  Outcome restored = RunOnce(index, false);
  EXPECT_EQ(restored.number, before.number);
  EXPECT_EQ(restored.fields, before.fields);
  for (const Outcome* o : {&before, &after, &no_store, &restored}) EXPECT_EQ(o->errors, "");
}

}  // namespace builtin_members_test
