// The fast loop's inline forms (and its inline script call and return) do
// exactly what the handlers do. Every program of the table runs twice in the
// same game: in the fast loop, and in the debug loop, which sends every
// instruction through its handler. Result, error texts, branch and return
// counts, the argument globals and the stack pool must agree.
#include <gtest/gtest.h>

#include "gamekit/sample_listings.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "debug/debugger.h"
#include "gamekit/assembler.h"
#include "pal/message_pump.h"
#include "script_fixture.h"
#include "vm/debug_support.h"
#include "vm/interpreter.h"
#include "vm/calls_internal.h"
#include "vm/interpreter_fast_ops.h"
#include "vm/interpreter_internal.h"
#include "value/object_table.h"
#include "value/script_object.h"
#include "value/value_cell_pool.h"
#include "vm/push_pop_internal.h"
#include "vm/variable_access.h"
#include "vm/variable_names.h"

namespace interpreter_fast_test {
namespace {

using interp_test::ScriptDef;
using interp_test::ScriptGameTest;

// What one run leaves behind.
struct Outcome {
  uint32_t kind = 0;
  double number = 0;
  std::string text;
  std::string errors;
  uint64_t returns = 0;
  uint32_t branches = 0;
  int32_t pool_in_use = 0;
};

void ExpectSame(const Outcome& fast, const Outcome& handlers, const std::string& name) {
  EXPECT_EQ(fast.kind, handlers.kind) << name;
  if (std::isnan(handlers.number)) {
    EXPECT_TRUE(std::isnan(fast.number)) << name;
  } else {
    EXPECT_EQ(fast.number, handlers.number) << name;
  }
  EXPECT_EQ(fast.text, handlers.text) << name;
  EXPECT_EQ(fast.errors, handlers.errors) << name;
  EXPECT_EQ(fast.returns, handlers.returns) << name;
  EXPECT_EQ(fast.branches, handlers.branches) << name;
  EXPECT_EQ(fast.pool_in_use, handlers.pool_in_use) << name;
}

struct Program {
  const char* name;
  std::string main;
  double expected;       // NaN: no number expected (compared only between the loops)
  bool reports = false;  // the run reports an error
};

// Scripts the programs call: 0 a recursive fib with a local, 1 the same
// without locals reading argument0, 2 one that declares two arguments,
// 3 one that runs off its end, 4 a static script, 5 one that loops, 6 one
// that tests and counts with its argument, 7 one that sums its three, 8 the
// same as 6 reading argument0, 9 one without locals that calls 0, 10 one
// that returns the fourth of its four.
std::vector<ScriptDef> CalledScripts() {
  return {
      {"zav_Script_fibl",
       R"(
          push.v argslot.#0
          pop.v.v local.n
          push.l.v n
          push.i.e 2
          set.i.v lt
          bf rec
          push.l.v n
          ret.v
  rec:    push.l.v n
          push.i.e 2
          sub.i.v
          call.i zav_Script_fibl 1
          push.l.v n
          push.i.e 1
          sub.i.v
          call.i zav_Script_fibl 1
          add.v.v
          ret.v)",
       {.locals = 1, .args = 1}},
      {"zav_Script_fibb",
       R"(
          push.b.v argument0
          push.i.e 2
          set.i.v lt
          bf rec
          push.b.v argument0
          ret.v
  rec:    push.b.v argument0
          push.i.e 2
          sub.i.v
          call.i zav_Script_fibb 1
          push.v argslot.#0
          push.i 1
          sub.i.v
          call.i zav_Script_fibb 1
          add.v.v
          ret.v)",
       {.args = 1, .arg_flags = 4}},
      {"zav_Script_second", "push.v argslot.#1\nret.v", {.args = 2}},
      {"zav_Script_falls_off", "push.i.e 3\nconv.i.v\npopz.v", {}},
      {"zav_Script_static",
       "push.v argslot.#0\npush.i.e 1\nadd.i.v\nret.v",
       {.args = 1, .static_mark = true}},
      {"zav_Script_count",
       R"(
          push.i.e 0
          conv.i.v
          pop.v.v local.i
  top:    push.l.v i
          push.v argslot.#0
          set.v.v lt
          bf done
          push.l.v i
          push.i.e 1
          add.i.v
          pop.v.v local.i
          b top
  done:   push.l.v i
          ret.v)",
       {.locals = 1, .args = 1}},
      {"zav_Script_argrun",
       R"(
          push.v argslot.#0
          push.i.e 10
          set.i.v ge
          bt high
          push.v argslot.#0
          push.i 1000
          add.i.v
          ret.v
  high:   push.v argslot.#0
          push.i.e 10
          sub.i.v
          ret.v)",
       {.args = 1, .arg_flags = 4}},
      {"zav_Script_sum3",
       "push.v argslot.#0\npush.v argslot.#1\nadd.v.v\npush.v argslot.#2\nadd.v.v\nret.v",
       {.args = 3, .arg_flags = 4}},
      {"zav_Script_bltnrun",
       R"(
          push.b.v argument0
          push.i.e 10
          set.i.v ge
          bt high
          push.b.v argument0
          push.i 1000
          add.i.v
          ret.v
  high:   push.b.v argument0
          push.i.e 10
          sub.i.v
          pop.v.v local.r
          push.b.v argument0
          ret.v)",
       {.locals = 1, .args = 1}},
      {"zav_Script_via_fibl", "push.v argslot.#0\ncall.i zav_Script_fibl 1\nret.v",
       {.args = 1, .arg_flags = 4}},
      {"zav_Script_fourth", "push.v argslot.#3\nret.v", {.args = 4, .arg_flags = 4}},
  };
}

// The six comparison kinds through a bt or bf, each on every case: a
// case's listing stores its operands into locals, `compare` pushes them and
// is followed by the set's kind. The results are a bit string (a bit per
// kind and case, the first the highest) accumulated in local r.
std::string ComparisonBits(const char* branch, const std::vector<std::string>& cases,
                           const std::string& compare) {
  const char* kinds[] = {"lt", "le", "eq", "ne", "ge", "gt"};
  std::string s = "push.i.e 0\nconv.i.v\npop.v.v local.r\n";
  int label = 0;
  for (const char* kind : kinds) {
    for (const std::string& operands : cases) {
      s += operands;
      s += "push.l.v r\npush.l.v r\nadd.v.v\npop.v.v local.r\n";
      s += compare + kind + "\n";
      const std::string skip = "s" + std::to_string(label++);
      s += std::string(branch) + " " + skip + "\n";
      s += "push.l.v r\npush.i.e 1\nadd.i.v\npop.v.v local.r\n";
      s += skip + ":\n";
    }
  }
  return s + "push.l.v r\nret.v\n";
}

// A number into local `name`.
std::string StoreNumber(const char* value, const char* name) {
  return std::string("push.d ") + value + "\nconv.d.v\npop.v.v local." + name + "\n";
}

// Six comparison kinds against 2 for numbers around it (the epsilon is
// 0.00001), through the pushed-int-and-set form and a bt or bf, as a bit
// string (36 bits).
std::string Comparisons(const char* branch) {
  std::vector<std::string> cases;
  for (const char* value : {"1.9", "1.999995", "2", "2.000005", "2.1", "nan"}) {
    cases.push_back(StoreNumber(value, "x"));
  }
  return ComparisonBits(branch, cases, "push.l.v x\npush.i.e 2\nset.i.v ");
}

// set.v.v on two variables, for pairs of numbers around the epsilon and the
// pairs whose difference is NaN (a NaN; two infinities, equal by the
// infinity rule; two NaNs, apart by the both-NaN rule), as a bit string (48
// bits).
std::string VariableComparisons(const char* branch) {
  const char* pairs[][2] = {{"1.9", "2"}, {"1.999995", "2"}, {"2", "2"},   {"2.000005", "2"},
                            {"2.1", "2"}, {"nan", "2"},      {"inf", "inf"}, {"nan", "nan"}};
  std::vector<std::string> cases;
  for (const auto& pair : pairs) cases.push_back(StoreNumber(pair[0], "x") + StoreNumber(pair[1], "y"));
  return ComparisonBits(branch, cases, "push.l.v x\npush.l.v y\nset.v.v ");
}

// Loops whose latch (counter update, b, loop test) runs as one op, with the
// comparison `kind` and the test's `branch`: from starts around the limit 2
// (one within the epsilon of a turn's end), counting up and down. A body
// bounds every loop at 6 turns; local r gathers the turns of the twelve
// loops as the digits of a number in base 8.
std::string LatchLoops(const char* kind, const char* branch) {
  const char* starts[] = {"-1", "0.999995", "1", "1.000005", "2", "3"};
  std::string s = "push.i.e 0\nconv.i.v\npop.v.v local.r\n";
  int label = 0;
  for (const char* step : {"add.i.v", "sub.i.v"}) {
    for (const char* start : starts) {
      const std::string n = std::to_string(label++);
      s += std::string("push.d ") + start + "\nconv.d.v\npop.v.v local.i\n";
      s += "push.i.e 0\nconv.i.v\npop.v.v local.c\n";
      for (int doubling = 0; doubling < 3; ++doubling) {
        s += "push.l.v r\npush.l.v r\nadd.v.v\npop.v.v local.r\n";
      }
      s += "t" + n + ":\npush.l.v i\npush.i.e 2\nset.i.v " + kind + "\n";
      s += std::string(branch) + " d" + n + "\n";
      s += "push.l.v c\npush.i.e 1\nadd.i.v\npop.v.v local.c\n";
      s += "push.l.v c\npush.i.e 6\nset.i.v ge\nbt d" + n + "\n";
      s += "push.l.v i\npush.i.e 1\n" + std::string(step) + "\npop.v.v local.i\n";
      s += "b t" + n + "\n";
      s += "d" + n + ":\npush.l.v r\npush.l.v c\nadd.v.v\npop.v.v local.r\n";
    }
  }
  return s + "push.l.v r\nret.v\n";
}

// The counted loop of CountingLoopListing with its parts given: the start
// (pushing a number), the limit's int push, the comparison, the step's int
// push and its op; returns the local.
std::string CountedLoop(const std::string& start, const std::string& limit, const char* kind,
                        const std::string& step, const char* op) {
  return start + "\npop.v.v local.i\ntop: push.l.v i\n" + limit + "\nset.i.v " + kind +
         "\nbf done\npush.l.v i\n" + step + "\n" + op + "\npop.v.v local.i\nb top\n" +
         "done: push.l.v i\nret.v\n";
}

// `count` int pushes (push.i and push.i.e by turns), each converted, one
// after another (so the fast loop pushes them as constant runs of up to
// eight), then taken together by sub.v.v: the program and its result, the
// numbers' sum with every second one negated (x0 - x1 + x2 - ...), which
// shows any change of their order.
std::pair<std::string, double> ConstantPushes(int count) {
  std::string s;
  double result = 0;
  for (int j = 0; j < count; ++j) {
    const int value = j % 3 == 0 ? 100000 + j : j % 50 - 25;
    s += std::string(j % 3 == 0 ? "push.i " : "push.i.e ") + std::to_string(value) + "\nconv.i.v\n";
    result += j % 2 == 0 ? value : -value;
  }
  for (int j = 1; j < count; ++j) s += "sub.v.v\n";
  return {s + "ret.v\n", result};
}

std::vector<Program> Programs() {
  const auto [nine, nine_sum] = ConstantPushes(9);
  // 2,400 items: more than the pool's stack holds, so the stack grows while
  // the pushes run (where a whole run would not fit, its pairs run alone).
  const auto [many, many_sum] = ConstantPushes(2400);
  std::vector<Program> programs = {
      {"counted loop past a message pump", gamekit::CountingLoopListing(5000),
       5000},
      {"comparisons with bf", Comparisons("bf"), NAN},
      {"comparisons with bt", Comparisons("bt"), NAN},
      {"variable comparisons with bf", VariableComparisons("bf"), NAN},
      {"variable comparisons with bt", VariableComparisons("bt"), NAN},
      {"a variable comparison of a string and a number", R"(
          push.s "2"
          conv.s.v
          push.d 2
          conv.d.v
          set.v.v eq
          bf no
          push.i.e 1
          conv.i.v
          ret.v
  no:     push.i.e 0
          conv.i.v
          ret.v)",
       NAN},
      {"a variable comparison left on the stack", R"(
          push.d 3.5
          conv.d.v
          push.d 3
          conv.d.v
          set.v.v gt
          conv.b.v
          ret.v)",
       NAN},
      {"set left on the stack, then bt", R"(
          push.d 3.5
          conv.d.v
          push.i 3
          set.i.v gt
          push.i.e 1
          popz.i
          bt yes
          push.i.e 0
          conv.i.v
          ret.v
  yes:    push.i.e 1
          conv.i.v
          ret.v)",
       1},
      {"arithmetic", R"(
          push.d 2.25
          conv.d.v
          push.i 100000
          add.i.v
          push.i.e -3
          sub.i.v
          push.d 0.5
          conv.d.v
          add.v.v
          ret.v)",
       100005.75},
      {"a string below the int", R"(
          push.s "text"
          conv.s.v
          pop.v.v local.s
          push.l.v s
          push.i.e 1
          add.i.v
          ret.v)",
       NAN, true},
      {"a string compared", R"(
          push.s "text"
          conv.s.v
          push.i.e 1
          set.i.v eq
          bf no
          push.i.e 1
          conv.i.v
          ret.v
  no:     push.i.e 2
          conv.i.v
          ret.v)",
       NAN},
      {"a local never set", "push.l.v never\npush.i.e 1\nadd.i.v\nret.v", NAN, true},
      {"a string local pushed", R"(
          push.s "abc"
          conv.s.v
          pop.v.v local.s
          push.l.v s
          ret.v)",
       NAN},
      {"recursion with locals", "push.i.e 15\nconv.i.v\ncall.i zav_Script_fibl 1\nret.v", 610},
      {"recursion without locals", "push.i.e 15\nconv.i.v\ncall.i zav_Script_fibb 1\nret.v", 610},
      {"a call padded to the declared count",
       "push.i.e 1\nconv.i.v\ncall.i zav_Script_second 1\nret.v", NAN},
      {"a script that runs off its end",
       "call.i zav_Script_falls_off 0\npush.i.e 1\nadd.i.v\nret.v", 1},
      {"a static script", "push.i.e 4\nconv.i.v\ncall.i zav_Script_static 1\nret.v", 5},
      {"a loop in a callee bounded by its argument",
       "push.i 300\nconv.i.v\ncall.i zav_Script_count 1\nret.v", 300},
      {"an underflow after a branch", R"(
          push.i.e 1
          bf a
  a:      bf b
  b:      push.i.e 0
          conv.i.v
          ret.v)",
       NAN, true},
      {"the code ends on an inline push", R"(
          push.i.e 1
          conv.i.v
          pop.v.v local.a
          push.l.v a)",
       NAN},
      {"a branch to the end", "push.i.e 0\nbf end\npush.i.e 1\nconv.i.v\nret.v\nend:", NAN},
      // Constant runs: the numbers of int pushes pushed at once.
      {"constant arguments of a call", R"(
          push.i.e 1
          conv.i.v
          push.i 100000
          conv.i.v
          push.i.e -3
          conv.i.v
          call.i zav_Script_sum3 3
          ret.v)",
       99998},
      {"constant arguments of a call that returns one", R"(
          push.i.e 1
          conv.i.v
          push.i 100000
          conv.i.v
          call.i zav_Script_second 2
          ret.v)",
       NAN},
      {"nine constants: a run of eight and one alone", nine, nine_sum},
      {"constants while the stack grows", many, many_sum},
      {"a branch into a constant run", R"(
          push.i.e 1
          conv.i.v
          push.i.e 0
          bf mid
          push.i.e 10
          conv.i.v
  mid:    push.i 200
          conv.i.v
          push.i.e 30
          conv.i.v
          add.v.v
          add.v.v
          ret.v)",
       231},
      {"a loop test of a comparison the loop does not run", R"(
          push.i.e 3
          conv.i.v
          pop.v.v local.a
          push.l.v a
          push.i.e 2
          set.i.v 7
          bf no
          push.i.e 1
          conv.i.v
          ret.v
  no:     push.i.e 2
          conv.i.v
          ret.v)",
       NAN},
      {"a constant run cut short by the code's end", R"(
          push.i.e 5
          conv.i.v
          pop.v.v local.a
          push.i.e 1
          conv.i.v
          push.i.e 3
          conv.i.v
          push.i.e 2)",
       NAN},
      // The runs of a counter and a loop test (one op each in the fast loop).
      {"counter runs on numbers", R"(
          push.d 2.5
          conv.d.v
          pop.v.v local.a
          push.i.e 0
          conv.i.v
          pop.v.v local.b
          push.l.v a
          push.i 100000
          add.i.v
          pop.v.v local.b
          push.l.v b
          push.i.e 3
          sub.i.v
          pop.v.v local.b
          push.l.v b
          push.i 99999
          set.i.v gt
          bt big
          push.i.e 0
          conv.i.v
          ret.v
  big:    push.l.v b
          push.i.e 7
          sub.i.v
          push.l.v a
          push.i.e 1
          add.i.v
          add.v.v
          ret.v)",
       99996},
      {"a counter run into a local holding a string", R"(
          push.s "x"
          conv.s.v
          pop.v.v local.s
          push.i.e 4
          conv.i.v
          pop.v.v local.a
          push.l.v a
          push.i.e 1
          add.i.v
          pop.v.v local.s
          push.l.v s
          ret.v)",
       5},
      {"a counter run on a string", R"(
          push.s "x"
          conv.s.v
          pop.v.v local.s
          push.l.v s
          push.i.e 1
          add.i.v
          pop.v.v local.s
          push.l.v s
          ret.v)",
       NAN, true},
      {"a branch into a run", R"(
          push.i.e 0
          conv.i.v
          pop.v.v local.a
          push.i.e 3
          conv.i.v
          push.i.e 1
          bt mid
          push.l.v a
  mid:    push.i.e 2
          add.i.v
          pop.v.v local.a
          push.l.v a
          ret.v)",
       5},
      {"a loop test run on a string", R"(
          push.s "abc"
          conv.s.v
          pop.v.v local.s
          push.l.v s
          push.i.e 2
          set.i.v lt
          bf no
          push.i.e 1
          conv.i.v
          ret.v
  no:     push.i.e 2
          conv.i.v
          ret.v)",
       NAN, true},
      {"argument runs", R"(
          push.i.e 3
          conv.i.v
          call.i zav_Script_argrun 1
          push.i.e 12
          conv.i.v
          call.i zav_Script_argrun 1
          add.v.v
          ret.v)",
       1005},
      {"argument sums", R"(
          push.i.e 4
          conv.i.v
          push.i.e 2
          conv.i.v
          push.d 1.5
          conv.d.v
          call.i zav_Script_sum3 3
          ret.v)",
       7.5},
      {"argument sums with a string", R"(
          push.i.e 4
          conv.i.v
          push.s "b"
          conv.s.v
          push.s "a"
          conv.s.v
          call.i zav_Script_sum3 3
          ret.v)",
       NAN, true},
      {"argument sums with a string last", R"(
          push.s "c"
          conv.s.v
          push.i.e 2
          conv.i.v
          push.d 1.5
          conv.d.v
          call.i zav_Script_sum3 3
          ret.v)",
       NAN, true},
      {"an argument returned", R"(
          push.i.e 7
          conv.i.v
          push.i.e 1
          conv.i.v
          call.i zav_Script_second 2
          ret.v)",
       7},
      {"a string argument returned", R"(
          push.s "two"
          conv.s.v
          push.s "one"
          conv.s.v
          call.i zav_Script_second 2
          ret.v)",
       NAN},
      {"a missing argument returned at the top", "push.v argslot.#0\nret.v", NAN, true},
      {"argument0 runs", R"(
          push.i.e 3
          conv.i.v
          call.i zav_Script_bltnrun 1
          push.i.e 12
          conv.i.v
          call.i zav_Script_bltnrun 1
          add.v.v
          ret.v)",
       1015},
      {"argument0 runs on a string", R"(
          push.s "s"
          conv.s.v
          call.i zav_Script_bltnrun 1
          ret.v)",
       NAN, true},
      {"argument runs on a string", R"(
          push.s "s"
          conv.s.v
          call.i zav_Script_argrun 1
          ret.v)",
       NAN, true},
      // The caller's locals, read and written inline between calls.
      {"a loop's locals across calls of code without locals", R"(
          push.i.e 0
          conv.i.v
          pop.v.v local.s
          push.i.e 0
          conv.i.v
          pop.v.v local.i
  top:    push.l.v i
          push.i.e 50
          set.i.v lt
          bf done
          push.l.v s
          push.i.e 2
          conv.i.v
          push.i.e 1
          conv.i.v
          push.l.v i
          call.i zav_Script_sum3 3
          add.v.v
          pop.v.v local.s
          push.l.v i
          push.i.e 1
          add.i.v
          pop.v.v local.i
          b top
  done:   push.l.v s
          ret.v)",
       1375},
      {"a local across a call that reaches code with a local of its name", R"(
          push.i.e 9
          conv.i.v
          pop.v.v local.n
          push.l.v n
          push.i.e 1
          add.i.v
          pop.v.v local.n
          push.i.e 7
          conv.i.v
          call.i zav_Script_via_fibl 1
          push.l.v n
          add.v.v
          pop.v.v local.n
          push.i.e 6
          conv.i.v
          call.i zav_Script_fibl 1
          push.l.v n
          add.v.v
          ret.v)",
       31},
      // Loop latches (the counter update, its b and the loop test as one op).
      {"latches on lt with bt", LatchLoops("lt", "bt"), NAN},
      {"latches on lt with bf", LatchLoops("lt", "bf"), NAN},
      {"latches on le with bt", LatchLoops("le", "bt"), NAN},
      {"latches on le with bf", LatchLoops("le", "bf"), NAN},
      {"latches on eq with bt", LatchLoops("eq", "bt"), NAN},
      {"latches on eq with bf", LatchLoops("eq", "bf"), NAN},
      {"latches on ne with bt", LatchLoops("ne", "bt"), NAN},
      {"latches on ne with bf", LatchLoops("ne", "bf"), NAN},
      {"latches on ge with bt", LatchLoops("ge", "bt"), NAN},
      {"latches on ge with bf", LatchLoops("ge", "bf"), NAN},
      {"latches on gt with bt", LatchLoops("gt", "bt"), NAN},
      {"latches on gt with bf", LatchLoops("gt", "bf"), NAN},
      {"a latch counting down", CountedLoop("push.i.e 10\nconv.i.v", "push.i.e 0", "gt",
                                            "push.i.e 3", "sub.i.v"),
       -2},
      {"a latch stepping by minus the lowest int",
       CountedLoop("push.i.e 0\nconv.i.v", "push.i 2147483647", "lt", "push.i -2147483648",
                   "sub.i.v"),
       2147483648.0},
      {"a latch stepping by the highest int up to the lowest",
       CountedLoop("push.d -4294967296\nconv.d.v", "push.i -2147483648", "le", "push.i 2147483647",
                   "add.i.v"),
       -2},
      {"a latch testing another local, exiting by bt", R"(
          push.i.e 0
          conv.i.v
          pop.v.v local.i
          push.i.e 0
          conv.i.v
          pop.v.v local.n
  top:    push.l.v n
          push.i.e 3
          set.i.v ge
          bt done
          push.l.v n
          push.i.e 1
          add.i.v
          pop.v.v local.n
          push.l.v i
          push.i.e 2
          add.i.v
          pop.v.v local.i
          b top
  done:   push.l.v i
          ret.v)",
       6},
      {"a latch whose test exits at the code's end", R"(
          push.i.e 0
          conv.i.v
          pop.v.v local.i
  top:    push.l.v i
          push.i.e 4
          set.i.v lt
          bf end
          push.l.v i
          push.i.e 1
          add.i.v
          pop.v.v local.i
          b top
  end:)",
       NAN},
      {"a latch on a counter the body makes a string", R"(
          push.i.e 0
          conv.i.v
          pop.v.v local.i
  top:    push.l.v i
          push.i.e 4
          set.i.v lt
          bf done
          push.s "x"
          conv.s.v
          pop.v.v local.i
          push.l.v i
          push.i.e 1
          add.i.v
          pop.v.v local.i
          b top
  done:   push.l.v i
          ret.v)",
       NAN, true},
      {"a latch whose tested local the body makes a string", R"(
          push.i.e 0
          conv.i.v
          pop.v.v local.i
          push.i.e 0
          conv.i.v
          pop.v.v local.s
  top:    push.l.v s
          push.i.e 1
          set.i.v lt
          bf done
          push.s "x"
          conv.s.v
          pop.v.v local.s
          push.l.v i
          push.i.e 1
          add.i.v
          pop.v.v local.i
          b top
  done:   push.l.v i
          ret.v)",
       NAN, true},
      {"a latch whose tested local the body makes NaN", R"(
          push.i.e 0
          conv.i.v
          pop.v.v local.i
          push.i.e 0
          conv.i.v
          pop.v.v local.n
  top:    push.l.v n
          push.i.e 5
          set.i.v lt
          bf done
          push.d nan
          conv.d.v
          pop.v.v local.n
          push.l.v i
          push.i.e 1
          add.i.v
          pop.v.v local.i
          b top
  done:   push.l.v i
          ret.v)",
       1},
  };
  // Four arguments, a string in each place in turn (the return releases it,
  // and the ones after it: the four-argument test of their kinds first
  // takes four numbers at once), and four numbers.
  for (int32_t string_at = 0; string_at <= 4; ++string_at) {
    std::string main;
    for (int32_t i = 0; i < 4; ++i) {
      main += i == string_at ? "push.s \"s\"\nconv.s.v\n"
                             : "push.i.e " + std::to_string(i + 1) + "\nconv.i.v\n";
    }
    programs.push_back({string_at == 4 ? "four numbers" : "four arguments, a string among them",
                        main + "call.i zav_Script_fourth 4\nret.v",
                        string_at == 4 ? 1.0 : NAN});
  }
  return programs;
}

class FastLoopTest : public ScriptGameTest {
 protected:
  void TearDown() override {
    Debug_ResetState();
    ScriptGameTest::TearDown();
  }

  Outcome RunOnce(int32_t main, bool handlers_only) {
    Debug_State().attached = handlers_only;
    Outcome out;
    const uint64_t returns = vm::g_interp.returns;
    const uint32_t branches = vm::g_interp.branches;
    RValue result;
    RValue_SetUndefined(&result);
    out.errors = ErrorsOf(
        [&] { VM_Execute(Game().Code(main), nullptr, nullptr, &result, nullptr, 0, nullptr); });
    Debug_State().attached = false;
    out.kind = RValue_GetKind(result);
    if (out.kind == VALUE_REAL || out.kind == VALUE_BOOL) out.number = result.val;
    if (out.kind == VALUE_STRING) out.text = RValue_GetStringOrEmpty(&result);
    if (RValue_IsRefKind(result.kind)) RValue_Free(&result);
    out.returns = vm::g_interp.returns - returns;
    out.branches = vm::g_interp.branches - branches;
    out.pool_in_use = VMStackPool_InUse();
    EXPECT_EQ(VM_CurrentContext(), nullptr);
    EXPECT_EQ(VM_ArgumentCount(), 0);
    return out;
  }

  // Prepares the code's op table with a breakpoint on each of the labels,
  // then takes the breakpoints away: what the table holds must come from
  // the real instructions, not from the breakpoint words.
  static void PrepareUnderBreakpoints(VMBuffer* buffer, const gamekit::AsmResult& labels,
                                      const std::vector<std::string>& at) {
    for (const std::string& label : at) {
      ASSERT_GE(Breakpoint_Set(buffer->m_bytecode + labels.Label(label), 0, nullptr), 0) << label;
    }
    VM_InstallBreakpoints();
    buffer->PrepareInstructions();
    VM_RemoveBreakpoints();
    Breakpoint_ClearAll();
  }
};

TEST_F(FastLoopTest, InlineFormsDoWhatTheHandlersDo) {
  for (const Program& p : Programs()) {
    Restart();
    DeclareScripts(CalledScripts());
    const int32_t main = BuildGame(p.main, {.locals = 3});
    const Outcome fast = RunOnce(main, false);
    const Outcome handlers = RunOnce(main, true);
    ExpectSame(fast, handlers, p.name);
    EXPECT_EQ(!fast.errors.empty(), p.reports) << p.name << ": " << fast.errors;
    // The loop jumps through its label table by each entry of the op table
    // (the last one the code's end): every entry must be an op it has a
    // label for.
    const VMBuffer* const buffer = Game().Code(main)->m_buffer;
    if (const uint8_t* const ops = buffer->m_fastOps) {
      for (int32_t i = 0; i <= buffer->GetInstructionCount(); ++i) {
        EXPECT_LT(ops[i], vm::FOP_COUNT) << p.name << ", entry " << i;
      }
      EXPECT_EQ(ops[buffer->GetInstructionCount()], vm::FOP_END) << p.name;
    }
    if (!std::isnan(p.expected)) {
      EXPECT_EQ(fast.kind, VALUE_REAL) << p.name;
      EXPECT_EQ(fast.number, p.expected) << p.name;
    }
  }
}

// A built-in that gives the running function's local "i" a new cell holding
// 100, the way a removal and a new write through the slot map would: the
// old cell leaves the map first and is poisoned (7) before it goes back to
// the pool, so a read through a stale cell shows.
void F_RenewLocal(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetUndefined(result);
  CScriptObject* const locals = VM_Locals(VM_CurrentContext());
  const int32_t id = Variable_FindOrAddName("i");
  const int32_t index = locals->m_slotMap->FindIndex(id);
  ASSERT_GE(index, 0);
  RValue* const old = locals->m_slotMap->ValueAt(static_cast<uint32_t>(index));
  locals->m_slotMap->DeleteAt(index);
  RValue_SetReal(CScriptObject::GetSlotById(locals, id), 100);
  RValue_SetReal(old, 7);
  ValueCell_Release(old, nullptr);
}

// The inline forms keep the cells of the locals they found only until the
// loop runs anything else: a local given a new cell by a built-in (a
// handler) is read from its new cell by the next inline counter update.
TEST_F(FastLoopTest, InlineLocalReadsFollowACellReplacedByAHandler) {
  BuiltinFunction_Add("test_renew_local", F_RenewLocal, 0);
  DeclareScripts({});
  const int32_t main = BuildGame(R"(
          push.i.e 1
          conv.i.v
          pop.v.v local.i
          push.l.v i
          push.i.e 1
          add.i.v
          pop.v.v local.i
          push.l.v i
          push.i.e 2
          set.i.v eq
          bf bad
          call.i test_renew_local 0
          popz.v
          push.l.v i
          push.i.e 1
          add.i.v
          pop.v.v local.i
          push.l.v i
          ret.v
  bad:    push.i.e -1
          conv.i.v
          ret.v)",
                                 {.locals = 3});
  const Outcome fast = RunOnce(main, false);
  const Outcome handlers = RunOnce(main, true);
  ExpectSame(fast, handlers, "a renewed local");
  EXPECT_TRUE(fast.errors.empty()) << fast.errors;
  EXPECT_EQ(fast.number, 101);
}

// A pump that notes, at each call, the instruction running (the branch that
// pumps) and the running function's local "i".
class NotingPump final : public pal::MessagePump {
 public:
  void PumpPending() override {
    VMExecContext* const ctx = VM_CurrentContext();
    const RValue* const i =
        vm::Variable_OwnSlot(VM_Locals(ctx), Variable_FindOrAddName("i"), false);
    noted += std::to_string(ctx->current_offset) + ":" +
             (i != nullptr ? std::to_string(i->val) : std::string("-")) + " ";
  }
  std::string noted;
};

// A loop's latch runs the b and the loop test's branch as the handlers would
// when one of them is the branch that pumps the window messages: the pump
// comes at the same instruction, with the counter already stored, whichever
// of the two it falls on.
TEST_F(FastLoopTest, ALatchPumpsAtTheBranchTheHandlersPumpAt) {
  DeclareScripts({});
  const int32_t main = BuildGame(gamekit::CountingLoopListing(6), {.locals = 3});
  NotingPump pump;
  pal::InstallMessagePump(&pump);
  for (const uint32_t before : {4083u, 4084u, 4089u, 4090u, 4094u, 4095u}) {
    std::string noted[2];
    for (const bool handlers_only : {false, true}) {
      vm::g_interp.branches = before;
      pump.noted.clear();
      const Outcome out = RunOnce(main, handlers_only);
      EXPECT_EQ(out.number, 6) << before;
      EXPECT_EQ(out.branches, 13u) << before;
      noted[handlers_only] = pump.noted;
    }
    EXPECT_EQ(noted[0], noted[1]) << "branch count " << before;
    EXPECT_FALSE(noted[1].empty()) << before;
  }
  pal::InstallMessagePump(nullptr);
}

// A built-in that adds 10 to the running function's local "i" in its cell
// (making the cell if the locals struct has none).
void F_BumpLocal(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetUndefined(result);
  RValue* const i = CScriptObject::GetSlotById(VM_Locals(VM_CurrentContext()),
                                               Variable_FindOrAddName("i"));
  RValue_SetReal(i, RValue_GetKind(i) == VALUE_REAL ? i->val + 10 : 0);
}

// A locals struct made without slots takes no store into a local, not even
// into a cell a built-in gave it: the latch leaves the counter as the
// handlers leave it.
TEST_F(FastLoopTest, ALatchStoresNothingIntoLocalsWithoutSlots) {
  BuiltinFunction_Add("test_bump_local", F_BumpLocal, 0);
  DeclareScripts({});
  const int32_t main = BuildGame(R"(
          call.i test_bump_local 0
          popz.v
  top:    push.l.v i
          push.i.e 3
          set.i.v lt
          bf done
          call.i test_bump_local 0
          popz.v
          push.l.v i
          push.i.e 1
          add.i.v
          pop.v.v local.i
          b top
  done:   push.l.v i
          ret.v)",
                                 {.locals = 3});
  for (const bool handlers_only : {false, true}) {
    CScriptObject* const locals = Locals_Create(0);
    ASSERT_FALSE(vm::HasSlots(locals));
    Debug_State().attached = handlers_only;
    RValue result;
    RValue_SetUndefined(&result);
    const std::string errors = ErrorsOf(
        [&] { VM_Execute(Game().Code(main), nullptr, nullptr, &result, locals, 0, nullptr); });
    Debug_State().attached = false;
    EXPECT_TRUE(errors.empty()) << errors;
    EXPECT_EQ(RValue_GetKind(result), VALUE_REAL) << handlers_only;
    EXPECT_EQ(result.val, 10) << handlers_only;
    vm::ReleaseLocals(locals, true);
  }
}

// The comparisons themselves, with the epsilon and NaN: the pushed-int form,
// and set.v.v of two numbers with the same rules plus the infinity and
// both-NaN rules of two variables. A set bit: the comparison held (bf fell
// through to the increment); each of the six kinds has `width` bits.
TEST_F(FastLoopTest, ComparisonsKeepTheEpsilonInfinityAndNaNRules) {
  struct Case {
    const char* name;
    std::string program;
    int width;
    uint64_t expected[6];
  };
  const Case cases[] = {
      // Six bits for 1.9, 1.999995, 2, 2.000005, 2.1 and NaN.
      {"pushed int", Comparisons("bf"), 6,
       {0b100000, 0b111100, 0b011100, 0b100010, 0b011110, 0b000010}},
      // Eight bits for 1.9, 1.999995, 2 and 2.000005 and 2.1 against 2, NaN
      // against 2, inf against inf and NaN against NaN.
      {"two variables", VariableComparisons("bf"), 8,
       {0b10000000, 0b11110010, 0b01110010, 0b10001001, 0b01111011, 0b00001001}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    DeclareScripts(CalledScripts());
    const int32_t main = BuildGame(c.program, {.locals = 3});
    const Outcome fast = RunOnce(main, false);
    ASSERT_EQ(fast.kind, VALUE_REAL);
    EXPECT_TRUE(fast.errors.empty()) << fast.errors;
    const uint64_t bits = static_cast<uint64_t>(fast.number);
    const uint64_t mask = (uint64_t{1} << c.width) - 1;
    for (int kind = 0; kind < 6; ++kind) {
      EXPECT_EQ((bits >> (c.width * (5 - kind))) & mask, c.expected[kind]) << "kind " << kind + 1;
    }
  }
}

// With the profiler recording, script calls and returns take the handlers
// (which open and close the samples) and still agree.
TEST_F(FastLoopTest, RecursionWhileProfiling) {
  DeclareScripts(CalledScripts());
  const int32_t main =
      BuildGame("push.i.e 12\nconv.i.v\ncall.i zav_Script_fibl 1\nret.v", {.locals = 3});
  Debug_State().profiling = true;
  const Outcome fast = RunOnce(main, false);
  const Outcome handlers = RunOnce(main, true);
  Debug_State().profiling = false;
  ExpectSame(fast, handlers, "profiling");
  EXPECT_EQ(fast.number, 144);
}

// The way back of every frame below the running one, as each reader of a
// frame finds it: the return offset and instruction number (by the frame
// and by a copy of it), whether the call was a call.i of a script, and
// whether the frame links to its call site.
std::string g_way_back;
void F_WayBack(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, 1);
  VMExecContext* const ctx = VM_CurrentContext();
  uint8_t* at = ctx->frame;
  for (int32_t i = 0; i < ctx->call_depth && at != nullptr; ++i) {
    const VMCallFrame frame = VM_ReadFrame(at);
    g_way_back += std::to_string(VM_FrameReturnPc(at)) + "/" +
                  std::to_string(VM_FrameReturnPc(frame)) + "/" +
                  std::to_string(VM_FrameReturnIndex(at)) + "/" +
                  std::to_string(vm::EnteredForBuiltin(at)) + "/" +
                  std::to_string((frame.return_state & kFrameSiteReturn) != 0) + " ";
    at = VM_CallerFrame(at, frame);
  }
  g_way_back += "| ";
}

// A frame entered by the loop's inline call.i links to its call site for the
// way back rather than holding it: every reader of a frame (the return, the
// call stack, the built-in call check, a throw's unwinding) finds there the
// offset and instruction after the call. Read from inside the innermost
// callee, in the fast loop and in the debug loop.
TEST_F(FastLoopTest, FramesLinkedToTheirCallSiteGiveTheWayBackAfterTheCall) {
  BuiltinFunction_Add("test_way_back", F_WayBack, 0);
  const std::vector<ScriptDef> scripts = {
      {"zav_way_inner", "call.i test_way_back 0\npopz.v\npush.v argslot.#0\nret.v",
       {.args = 1}},
      // Calls at different offsets and entries, one from a loop.
      {"zav_way_middle", R"(
          push.i.e 0
          conv.i.v
          pop.v.v local.k
  top:    push.l.v k
          push.i.e 3
          set.i.v lt
          bf out
          push.l.v k
          call.i zav_way_inner 1
          popz.v
          push.l.v k
          push.i.e 1
          add.i.v
          pop.v.v local.k
          b top
  out:    push.v argslot.#0
          call.i zav_way_inner 1
          ret.v)",
       {.locals = 1, .args = 1}},
  };
  DeclareScripts(scripts);
  const int32_t main =
      BuildGame("push.i.e 7\nconv.i.v\ncall.i zav_way_middle 1\nret.v", {.locals = 3});
  g_way_back.clear();
  // Middle owns its locals: its site-linked frame's return releases them.
  const int32_t objects = ObjectTable_Count();
  const Outcome fast = RunOnce(main, false);
  EXPECT_EQ(ObjectTable_Count(), objects);
  const std::string fast_way = g_way_back;
  g_way_back.clear();
  const Outcome handlers = RunOnce(main, true);
  const std::string handlers_way = g_way_back;
  ExpectSame(fast, handlers, "way back");
  EXPECT_TRUE(fast.errors.empty()) << fast.errors;
  EXPECT_EQ(fast.kind, VALUE_REAL);
  EXPECT_EQ(fast.number, 7);
  // Four calls of the inner script, each seen through its two frames: the
  // inner one comes back after middle's call in the loop (offset 52,
  // instruction 9) or after its last (100, 17), middle after main's (16, 3);
  // both loops' call.i link their frames to the site.
  const std::string loop_call = "52/52/9/0/1 16/16/3/0/1 | ";
  EXPECT_EQ(fast_way, loop_call + loop_call + loop_call + "100/100/17/0/1 16/16/3/0/1 | ");
  EXPECT_EQ(handlers_way, fast_way);
}

// An int-op run of an argument (push.v argslot or push.b.v argument0, int
// push, add.i.v or sub.i.v) holds its int, negated for a sub, and its push's
// length in its entry's word; an int the word cannot hold, and a sub of 0
// (x - 0 keeps the sign of a zero x, x + 0 does not), leave the run to its
// push. Each runs in both loops, read from the slot and from argument0.
TEST_F(FastLoopTest, IntOpRunsOfAnArgumentAddTheIntTheirWordHolds) {
  struct Case {
    const char* arg;
    const char* push;
    const char* op;
    bool run;        // the table makes the run
    double expected;
  };
  const Case cases[] = {
      {"10", "push.i.e 2", "sub.i.v", true, 8},
      {"10", "push.i.e -3", "add.i.v", true, 7},
      {"10", "push.i 70000", "sub.i.v", true, -69990},
      {"0.5", "push.i 1073741823", "add.i.v", true, 1073741823.5},
      {"0.5", "push.i -1073741824", "add.i.v", true, -1073741823.5},
      {"0.5", "push.i 1073741824", "sub.i.v", true, -1073741823.5},
      {"0.5", "push.i 1073741824", "add.i.v", false, 1073741824.5},
      {"0.5", "push.i -1073741824", "sub.i.v", false, 1073741824.5},
      {"0.5", "push.i -2147483648", "sub.i.v", false, 2147483648.5},
      {"-0", "push.i.e 0", "sub.i.v", false, -0.0},
      {"-0", "push.i.e 0", "add.i.v", true, 0.0},
  };
  for (const Case& c : cases) {
    for (const char* read : {"push.v argslot.#0", "push.b.v argument0"}) {
      const std::string name = std::string(read) + " " + c.push + " " + c.op + " of " + c.arg;
      Restart();
      DeclareScripts({{"zav_int_op", std::string(read) + "\n" + c.push + "\n" + c.op + "\nret.v",
                       {.args = 1}}});
      const int32_t main = BuildGame(
          std::string("push.d ") + c.arg + "\nconv.d.v\ncall.i zav_int_op 1\nret.v");
      const Outcome fast = RunOnce(main, false);
      const Outcome handlers = RunOnce(main, true);
      ExpectSame(fast, handlers, name);
      EXPECT_TRUE(fast.errors.empty()) << name << ": " << fast.errors;
      EXPECT_EQ(fast.kind, VALUE_REAL) << name;
      EXPECT_EQ(fast.number, c.expected) << name;
      EXPECT_EQ(std::signbit(fast.number), std::signbit(c.expected)) << name;
      VMBuffer* const buffer = Script_Get(0)->m_code->m_buffer;
      buffer->PrepareInstructions();
      const uint8_t* const ops = buffer->m_fastOps;
      ASSERT_NE(ops, nullptr) << name;
      const bool slot = read[5] == 'v';
      EXPECT_EQ(ops[0], c.run ? (slot ? vm::FOP_ARGSLOT_INT_OP : vm::FOP_BUILTIN_INT_OP)
                              : (slot ? vm::FOP_PUSH_ARGSLOT : vm::FOP_PUSH_BUILTIN))
          << name;
    }
  }
}

// The op table makes a loop's latch of a counter update only when the
// whole loop is there (the update writes the local it reads, the b after it
// goes to a loop test of a local against an int), and its site holds what
// the instructions say. Each listing has the update at entry 7 and the
// labels top (the test), br (its branch), body, back (the b) and out (the
// branch's target).
TEST_F(FastLoopTest, LatchesAreMadeOfWholeLoopsOnly) {
  struct Case {
    const char* name;
    const char* update;  // entries 7 to 9: push.l.v, int push, int op
    const char* store;   // entry 10
    const char* back;    // entry 11
    const char* test;    // entries 3 to 6 after "top:"
    const char* end;     // after "out:"
    bool latch;
    double step, limit;
    bool same, taken_on, out_is_end;
  };
  const Case cases[] = {
      {"the counting loop", "push.l.v i\npush.i.e 1\nadd.i.v", "pop.v.v local.i", "b top",
       "push.l.v i\npush.i 1000\nset.i.v lt\nbr: bf out", "push.l.v i\nret.v", true, 1, 1000,
       true, false, false},
      {"a count down by push.i", "push.l.v i\npush.i 70000\nsub.i.v", "pop.v.v local.i", "b top",
       "push.l.v i\npush.i.e -5\nset.i.v gt\nbr: bf out", "push.l.v i\nret.v", true, -70000,
       -5, true, false, false},
      {"another local tested, bt to the end", "push.l.v i\npush.i.e 2\nadd.i.v",
       "pop.v.v local.i", "b top", "push.l.v n\npush.i.e 9\nset.i.v ge\nbr: bt out", "", true, 2,
       9, false, true, true},
      {"the update stored into another local", "push.l.v i\npush.i.e 1\nadd.i.v",
       "pop.v.v local.j", "b top", "push.l.v i\npush.i 1000\nset.i.v lt\nbr: bf out",
       "push.l.v i\nret.v",
       false, 0, 0, false, false, false},
      {"a b to something else", "push.l.v i\npush.i.e 1\nadd.i.v", "pop.v.v local.i", "b out",
       "push.l.v i\npush.i 1000\nset.i.v lt\nbr: bf out", "push.l.v i\nret.v",
       false, 0, 0, false, false, false},
      {"a test against a variable", "push.l.v i\npush.i.e 1\nadd.i.v", "pop.v.v local.i", "b top",
       "push.l.v i\npush.l.v n\nset.v.v lt\nbr: bf out", "push.l.v i\nret.v",
       false, 0, 0, false, false, false},
      {"a test of an argument", "push.l.v i\npush.i.e 1\nadd.i.v", "pop.v.v local.i", "b top",
       "push.v argslot.#0\npush.i.e 3\nset.i.v lt\nbr: bf out", "push.l.v i\nret.v",
       false, 0, 0, false, false, false},
  };
  for (const Case& c : cases) {
    Restart();
    DeclareScripts({});
    const std::string source = std::string("push.i.e 0\nconv.i.v\npop.v.v local.i\ntop:\n") +
                               c.test + "\nbody:\n" + c.update + "\n" + c.store +
                               "\nback: " + c.back + "\nout:\n" + c.end + "\n";
    const int32_t main = BuildGame(source, {.locals = 3});
    VMBuffer* const buffer = Game().Code(main)->m_buffer;
    buffer->PrepareInstructions();
    const uint8_t* const ops = buffer->m_fastOps;
    ASSERT_NE(ops, nullptr) << c.name;
    if (!c.latch) {
      EXPECT_EQ(ops[7], vm::FOP_LOCAL_INT_OP_POP) << c.name;
      continue;
    }
    ASSERT_EQ(ops[7], vm::FOP_LOOP_LATCH) << c.name;
    const gamekit::AsmResult labels = gamekit::Assemble(source, Game());
    const uint8_t* const code = buffer->m_bytecode;
    const int32_t count = buffer->GetInstructionCount();
    const vm::LatchSite* const site = vm::FastOps_Latch(ops, ops + 7);
    EXPECT_EQ(site->step, c.step) << c.name;
    EXPECT_EQ(site->limit, c.limit) << c.name;
    EXPECT_EQ(site->same, c.same) << c.name;
    EXPECT_EQ(site->taken_on, c.taken_on) << c.name;
    EXPECT_EQ(site->kind, c.taken_on ? 5u : c.step > 0 ? 1u : 6u) << c.name;
    EXPECT_EQ(site->counter, static_cast<uint32_t>(Variable_FindOrAddName("i"))) << c.name;
    EXPECT_EQ(site->tested, static_cast<uint32_t>(Variable_FindOrAddName(c.same ? "i" : "n")))
        << c.name;
    EXPECT_EQ(site->b, code + labels.Label("back")) << c.name;
    EXPECT_EQ(site->test, code + labels.Label("top")) << c.name;
    EXPECT_EQ(site->test_op, ops + 3) << c.name;
    EXPECT_EQ(site->branch, code + labels.Label("br")) << c.name;
    EXPECT_EQ(site->body, code + labels.Label("body")) << c.name;
    EXPECT_EQ(site->body_op, ops + 7) << c.name;
    EXPECT_EQ(site->exit, code + labels.Label("out")) << c.name;
    EXPECT_EQ(site->exit_op, ops + 12) << c.name;
    EXPECT_EQ(site->exit_op == ops + count, c.out_is_end) << c.name;
  }
}

// Code first prepared while breakpoints sit on every instruction a latch
// decodes (the int pushes, the set, the test's branch and the b) gets the
// latch of its real instructions, and runs it once they are gone.
TEST_F(FastLoopTest, ALatchPreparedUnderBreakpointsDecodesTheRealInstructions) {
  DeclareScripts({});
  const std::string loop = R"(
          push.i.e 0
          conv.i.v
          pop.v.v local.i
  top:    push.l.v i
  limit:  push.i -20
  set:    set.i.v gt
  br:     bf done
          push.l.v i
  step:   push.i.e 3
          sub.i.v
          pop.v.v local.i
  back:   b top
  done:   push.l.v i
          ret.v)";
  const int32_t main = BuildGame(loop, {.locals = 3});
  VMBuffer* const buffer = Game().Code(main)->m_buffer;
  ASSERT_EQ(buffer->m_fastOps, nullptr);
  const gamekit::AsmResult labels = gamekit::Assemble(loop, Game());
  ASSERT_NO_FATAL_FAILURE(PrepareUnderBreakpoints(buffer, labels, {"limit", "set", "br", "step", "back"}));
  const uint8_t* const ops = buffer->m_fastOps;
  ASSERT_NE(ops, nullptr);
  ASSERT_EQ(ops[7], vm::FOP_LOOP_LATCH);
  const vm::LatchSite* const site = vm::FastOps_Latch(ops, ops + 7);
  EXPECT_EQ(site->step, -3);
  EXPECT_EQ(site->limit, -20);
  EXPECT_EQ(site->kind, 6u);
  EXPECT_EQ(site->test_op, ops + 3);
  EXPECT_EQ(site->exit_op, ops + 12);
  const Outcome fast = RunOnce(main, false);
  EXPECT_TRUE(fast.errors.empty()) << fast.errors;
  EXPECT_EQ(fast.number, -21);
}

// Int pushes each followed by conv.i.v, two or more one after another, make
// constant runs of at most eight at the first pair of each (the pairs after
// it keep their own op), holding the numbers, the lengths and the last
// instruction of the run; prepared while breakpoints sit on every push, the
// runs hold the real numbers.
TEST_F(FastLoopTest, ConstantRunsHoldTheNumbersOfTheirPushes) {
  struct Case {
    int pairs;
    std::vector<int> runs;  // the pairs in each run, from the first
    bool breakpoints;
  };
  const Case cases[] = {
      {1, {}, false}, {2, {2}, false}, {8, {8}, false},
      {9, {8}, false}, {10, {8, 2}, true}, {19, {8, 8, 3}, false},
  };
  for (const Case& c : cases) {
    Restart();
    DeclareScripts({});
    std::string source;
    std::vector<double> values;
    for (int j = 0; j < c.pairs; ++j) {
      const int value = j % 2 == 0 ? 70000 + j : -j;
      source += "p" + std::to_string(j) + ": " + (j % 2 == 0 ? "push.i " : "push.i.e ") +
                std::to_string(value) + "\nconv.i.v\n";
      values.push_back(value);
    }
    source += "end: ret.v\n";
    const std::string name = std::to_string(c.pairs) + " pairs";
    const int32_t main = BuildGame(source, {.locals = 3});
    VMBuffer* const buffer = Game().Code(main)->m_buffer;
    const gamekit::AsmResult labels = gamekit::Assemble(source, Game());
    if (c.breakpoints) {
      std::vector<std::string> at;
      for (int j = 0; j < c.pairs; ++j) at.push_back("p" + std::to_string(j));
      ASSERT_NO_FATAL_FAILURE(PrepareUnderBreakpoints(buffer, labels, at)) << name;
    } else {
      buffer->PrepareInstructions();
    }
    const uint8_t* const ops = buffer->m_fastOps;
    ASSERT_NE(ops, nullptr) << name;
    int pair = 0;
    for (const int run_pairs : c.runs) {
      ASSERT_EQ(ops[2 * pair], vm::FOP_CONSTANT_RUN) << name << ", pair " << pair;
      const vm::ConstantRun* const run = vm::FastOps_ConstantRun(ops, ops + 2 * pair);
      EXPECT_EQ(run->count, static_cast<uint32_t>(run_pairs)) << name;
      const int32_t start = labels.Label("p" + std::to_string(pair));
      const int32_t end = labels.Label(pair + run_pairs < c.pairs
                                           ? "p" + std::to_string(pair + run_pairs)
                                           : std::string("end"));
      EXPECT_EQ(run->bytes, static_cast<uint32_t>(end - start)) << name;
      EXPECT_EQ(run->last, static_cast<uint32_t>(end - 4 - start)) << name;
      for (int j = 0; j < run_pairs; ++j) {
        EXPECT_EQ(run->values[j], values[pair + j]) << name << ", pair " << pair + j;
        if (j > 0) {
          EXPECT_EQ(ops[2 * (pair + j)], vm::FOP_INT_REAL) << name;
        }
      }
      pair += run_pairs;
    }
    for (; pair < c.pairs; ++pair) EXPECT_EQ(ops[2 * pair], vm::FOP_INT_REAL) << name;
  }
}

// A set-and-branch run (a push of a local, an argument slot or argument0,
// an int push, set.i.v, bt or bf) has a test site holding the int, the
// comparison, the branch and both ways on; a run whose comparison is none
// of the six keeps its push's op. Each listing has the run at entry 3.
TEST_F(FastLoopTest, TestSitesHoldWhatTheRunsInstructionsSay) {
  struct Case {
    const char* push;
    const char* limit;
    const char* kind;
    const char* branch;
    const char* end;  // after "out:"
    vm::FastOp op;
    double value;
    uint32_t kind_number;
  };
  const Case cases[] = {
      {"push.l.v i", "push.i 70000", "lt", "bf", "push.i.e 2\nconv.i.v\nret.v",
       vm::FOP_LOCAL_SET_BRANCH, 70000, 1},
      {"push.l.v i", "push.i.e -3", "ge", "bt", "", vm::FOP_LOCAL_SET_BRANCH, -3, 5},
      {"push.v argslot.#0", "push.i.e 2", "le", "bf", "ret.v", vm::FOP_ARGSLOT_SET_BRANCH, 2, 2},
      {"push.b.v argument0", "push.i -70000", "ne", "bt", "ret.v", vm::FOP_BUILTIN_SET_BRANCH,
       -70000, 4},
      {"push.l.v i", "push.i.e 2", "7", "bf", "ret.v", vm::FOP_PUSH_LOCAL, 0, 0},
      {"push.v argslot.#0", "push.i.e 2", "0", "bt", "ret.v", vm::FOP_PUSH_ARGSLOT, 0, 0},
      {"push.b.v argument0", "push.i.e 2", "15", "bt", "ret.v", vm::FOP_PUSH_BUILTIN, 0, 0},
  };
  for (const Case& c : cases) {
    Restart();
    DeclareScripts({});
    const std::string source = std::string("push.i.e 0\nconv.i.v\npop.v.v local.i\n") + c.push +
                               "\n" + c.limit + "\nset.i.v " + c.kind + "\nbr: " + c.branch +
                               " out\nnext: push.i.e 1\nconv.i.v\nret.v\nout:\n" + c.end + "\n";
    const std::string name = std::string(c.push) + " " + c.kind + " " + c.branch;
    const int32_t main = BuildGame(source, {.locals = 3, .args = 1});
    VMBuffer* const buffer = Game().Code(main)->m_buffer;
    buffer->PrepareInstructions();
    const uint8_t* const ops = buffer->m_fastOps;
    ASSERT_NE(ops, nullptr) << name;
    ASSERT_EQ(ops[3], c.op) << name;
    if (c.kind_number == 0) continue;
    const gamekit::AsmResult labels = gamekit::Assemble(source, Game());
    const uint8_t* const code = buffer->m_bytecode;
    const vm::TestSite* const site = vm::FastOps_Test(ops, ops + 3);
    EXPECT_EQ(site->limit, c.value) << name;
    EXPECT_EQ(site->kind, c.kind_number) << name;
    EXPECT_EQ(site->taken_on, std::string(c.branch) == "bt") << name;
    EXPECT_EQ(site->branch, code + labels.Label("br")) << name;
    EXPECT_EQ(site->next, code + labels.Label("next")) << name;
    EXPECT_EQ(site->next_op, ops + 7) << name;
    EXPECT_EQ(site->target, code + labels.Label("out")) << name;
    EXPECT_EQ(site->target_op, ops + 10) << name;
  }
}

// A member of self against a built-in and the branch on it (push.v self.x,
// push.b.v, set.v.v, bt or bf) is one op whose site holds the comparison and
// whether the branch is a bt, with its target (and is not filled from the
// rows before the run's first turn); a comparison that is none of the six keeps the push's op. Prepared
// with breakpoints on the set and the branch, the site holds the real
// instructions' kinds.
TEST_F(FastLoopTest, SelfBoundRunsHoldTheirComparison) {
  struct Case {
    const char* kind;
    const char* branch;
    bool breakpoints;
    vm::FastOp op;
    uint32_t kind_number;  // the site's comparison (FOP_SELF_BOUND_BRANCH)
  };
  const Case cases[] = {
      {"gt", "bf", false, vm::FOP_SELF_BOUND_BRANCH, 6},
      {"lt", "bt", false, vm::FOP_SELF_BOUND_BRANCH, 1},
      {"eq", "bt", true, vm::FOP_SELF_BOUND_BRANCH, 3},
      {"ge", "bf", true, vm::FOP_SELF_BOUND_BRANCH, 5},
      {"7", "bf", false, vm::FOP_PUSH_SELF_MEMBER, 0},
      {"0", "bt", true, vm::FOP_PUSH_SELF_MEMBER, 0},
  };
  for (const Case& c : cases) {
    Restart();
    DeclareScripts({});
    const std::string source = std::string("push.v self.x\npush.b.v room_width\nset: set.v.v ") +
                               c.kind + "\nbr: " + c.branch +
                               " out\npush.i.e 1\nconv.i.v\nret.v\nout: exit.i\n";
    const std::string name = std::string(c.kind) + " " + c.branch +
                             (c.breakpoints ? " (breakpoints)" : "");
    const int32_t main = BuildGame(source, {.locals = 3});
    VMBuffer* const buffer = Game().Code(main)->m_buffer;
    if (c.breakpoints) {
      ASSERT_NO_FATAL_FAILURE(
          PrepareUnderBreakpoints(buffer, gamekit::Assemble(source, Game()), {"set", "br"}))
          << name;
    } else {
      buffer->PrepareInstructions();
    }
    const uint8_t* const ops = buffer->m_fastOps;
    ASSERT_NE(ops, nullptr) << name;
    EXPECT_EQ(ops[0], c.op) << name;
    EXPECT_EQ(ops[1], vm::FOP_PUSH_BUILTIN) << name;
    if (c.op != vm::FOP_SELF_BOUND_BRANCH) {
      EXPECT_EQ(vm::FastOps_Word(ops, ops), 0) << name;
      continue;
    }
    const vm::SelfRowSite* const site = vm::FastOps_SelfRow(ops, ops);
    EXPECT_EQ(site->epoch, 0u) << name;
    EXPECT_EQ(site->kind, c.kind_number) << name;
    EXPECT_EQ(site->taken_on, std::string(c.branch) == "bt") << name;
    const gamekit::AsmResult labels = gamekit::Assemble(source, Game());
    EXPECT_EQ(site->target, buffer->m_bytecode + labels.Label("out")) << name;
    EXPECT_EQ(site->target_op, ops + 7) << name;
  }
}

// The op table gives a run's op to its first instruction only when the
// whole run is there; a run cut short by the code's end keeps the single op.
// The inline reads of an argument slot take its number from the operand's
// low byte: the table gives the slot ops only to slots 0 to 255, and a
// larger number (an enclosing function's argument, or one whose low byte
// names another slot) goes through the handler.
TEST_F(FastLoopTest, ArgumentSlotOpsOnlyForSlotsTheirLowByteNames) {
  struct Case {
    const char* slot;
    vm::FastOp op;
  };
  const Case cases[] = {
      {"#0", vm::FOP_ARGSLOT_RET},
      {"#255", vm::FOP_ARGSLOT_RET},
      {"#256", vm::FOP_HANDLER},
      {"#65536", vm::FOP_HANDLER},
  };
  for (const Case& c : cases) {
    Restart();
    DeclareScripts({});
    const int32_t main =
        BuildGame(std::string("push.v argslot.") + c.slot + "\nret.v", {.args = 1});
    VMBuffer* const buffer = Game().Code(main)->m_buffer;
    buffer->PrepareInstructions();
    const uint8_t* const ops = buffer->m_fastOps;
    ASSERT_NE(ops, nullptr) << c.slot;
    EXPECT_EQ(ops[0], c.op) << c.slot;
  }
}

TEST(FastOpRunTest, RunsAreChosenOnlyWhole) {
  using namespace vm;
  struct Case {
    std::vector<uint8_t> ops;  // FOP_END is appended
    FastOp run;
  };
  const Case cases[] = {
      {{FOP_PUSH_IMM, FOP_CONV_INT_VAR}, FOP_INT_REAL},
      {{FOP_PUSH_INT, FOP_CONV_INT_VAR}, FOP_INT_REAL},
      {{FOP_PUSH_IMM, FOP_ADD_INT_VAR}, FOP_PUSH_IMM},
      {{FOP_PUSH_IMM}, FOP_PUSH_IMM},
      {{FOP_PUSH_LOCAL, FOP_PUSH_IMM, FOP_ADD_INT_VAR}, FOP_LOCAL_INT_OP},
      {{FOP_PUSH_LOCAL, FOP_PUSH_INT, FOP_SUB_INT_VAR, FOP_POPZ_VAR}, FOP_LOCAL_INT_OP},
      {{FOP_PUSH_LOCAL, FOP_PUSH_IMM, FOP_ADD_INT_VAR, FOP_POP_LOCAL}, FOP_LOCAL_INT_OP_POP},
      {{FOP_PUSH_ARGSLOT, FOP_PUSH_IMM, FOP_SUB_INT_VAR}, FOP_ARGSLOT_INT_OP},
      {{FOP_PUSH_ARGSLOT, FOP_PUSH_IMM, FOP_ADD_INT_VAR, FOP_POP_LOCAL}, FOP_ARGSLOT_INT_OP},
      {{FOP_PUSH_LOCAL, FOP_PUSH_INT, FOP_SET_INT_VAR, FOP_BF}, FOP_LOCAL_SET_BRANCH},
      {{FOP_PUSH_LOCAL, FOP_PUSH_IMM, FOP_SET_INT_VAR, FOP_BT}, FOP_LOCAL_SET_BRANCH},
      {{FOP_PUSH_ARGSLOT, FOP_PUSH_IMM, FOP_SET_INT_VAR, FOP_BF}, FOP_ARGSLOT_SET_BRANCH},
      {{FOP_PUSH_LOCAL, FOP_PUSH_IMM, FOP_SET_INT_VAR}, FOP_PUSH_LOCAL},
      {{FOP_PUSH_LOCAL, FOP_PUSH_IMM, FOP_SET_INT_VAR, FOP_B}, FOP_PUSH_LOCAL},
      {{FOP_PUSH_LOCAL, FOP_PUSH_IMM}, FOP_PUSH_LOCAL},
      {{FOP_PUSH_LOCAL, FOP_HANDLER, FOP_ADD_INT_VAR}, FOP_PUSH_LOCAL},
      {{FOP_PUSH_ARGUMENT, FOP_PUSH_IMM, FOP_ADD_INT_VAR}, FOP_PUSH_ARGUMENT},
      {{FOP_HANDLER, FOP_PUSH_IMM, FOP_CONV_INT_VAR}, FOP_HANDLER},
      {{FOP_PUSH_ARGSLOT, FOP_ADD_VAR_VAR}, FOP_ARGSLOT_ADD},
      {{FOP_DUP_VAR, FOP_PUSH_TOP_MEMBER, FOP_CALL_VALUE}, FOP_MEMBER_CALL},
      {{FOP_DUP_VAR, FOP_PUSH_TOP_MEMBER, FOP_HANDLER}, FOP_DUP_VAR},
      {{FOP_DUP_VAR, FOP_PUSH_SELF_MEMBER, FOP_CALL_VALUE}, FOP_DUP_VAR},
      {{FOP_DUP_VAR, FOP_PUSH_TOP_MEMBER}, FOP_DUP_VAR},
      {{FOP_PUSH_LOCAL, FOP_ADD_VAR_VAR}, FOP_PUSH_LOCAL},
      {{FOP_PUSH_ARGSLOT}, FOP_PUSH_ARGSLOT},
      {{FOP_PUSH_ARGSLOT, FOP_RET_VAR}, FOP_ARGSLOT_RET},
      {{FOP_PUSH_ARGUMENT, FOP_RET_VAR}, FOP_PUSH_ARGUMENT},
      {{FOP_PUSH_BUILTIN, FOP_RET_VAR}, FOP_BUILTIN_RET},
      {{FOP_PUSH_BUILTIN, FOP_PUSH_IMM, FOP_SUB_INT_VAR}, FOP_BUILTIN_INT_OP},
      {{FOP_PUSH_BUILTIN, FOP_PUSH_INT, FOP_SET_INT_VAR, FOP_BT}, FOP_BUILTIN_SET_BRANCH},
      {{FOP_PUSH_BUILTIN, FOP_PUSH_IMM, FOP_SET_INT_VAR}, FOP_PUSH_BUILTIN},
      {{FOP_PUSH_BUILTIN, FOP_ADD_VAR_VAR}, FOP_PUSH_BUILTIN},
      {{FOP_PUSH_SELF_MEMBER, FOP_PUSH_SELF_MEMBER, FOP_ADD_VAR_VAR, FOP_POP_SELF_MEMBER},
       FOP_SELF_SUM_POP},
      {{FOP_PUSH_SELF_MEMBER, FOP_PUSH_SELF_MEMBER, FOP_ADD_VAR_VAR, FOP_POP_OTHER_MEMBER},
       FOP_PUSH_SELF_MEMBER},
      {{FOP_PUSH_SELF_MEMBER, FOP_PUSH_OTHER_MEMBER, FOP_ADD_VAR_VAR, FOP_POP_SELF_MEMBER},
       FOP_PUSH_SELF_MEMBER},
      {{FOP_PUSH_SELF_MEMBER, FOP_PUSH_SELF_MEMBER, FOP_ADD_VAR_VAR}, FOP_PUSH_SELF_MEMBER},
      {{FOP_PUSH_OTHER_MEMBER, FOP_PUSH_OTHER_MEMBER, FOP_ADD_VAR_VAR, FOP_POP_OTHER_MEMBER},
       FOP_PUSH_OTHER_MEMBER},
      {{FOP_PUSH_SELF_MEMBER, FOP_PUSH_BUILTIN, FOP_SET_VAR_VAR, FOP_BF}, FOP_SELF_BOUND_BRANCH},
      {{FOP_PUSH_SELF_MEMBER, FOP_PUSH_BUILTIN, FOP_SET_VAR_VAR, FOP_BT}, FOP_SELF_BOUND_BRANCH},
      {{FOP_PUSH_SELF_MEMBER, FOP_PUSH_BUILTIN, FOP_SET_VAR_VAR, FOP_B}, FOP_PUSH_SELF_MEMBER},
      {{FOP_PUSH_SELF_MEMBER, FOP_PUSH_BUILTIN, FOP_SET_VAR_VAR}, FOP_PUSH_SELF_MEMBER},
      {{FOP_PUSH_SELF_MEMBER, FOP_PUSH_LOCAL, FOP_SET_VAR_VAR, FOP_BF}, FOP_PUSH_SELF_MEMBER},
      {{FOP_PUSH_OTHER_MEMBER, FOP_PUSH_BUILTIN, FOP_SET_VAR_VAR, FOP_BF}, FOP_PUSH_OTHER_MEMBER},
      {{FOP_PUSH_SELF_MEMBER}, FOP_PUSH_SELF_MEMBER},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> ops = c.ops;
    ops.push_back(FOP_END);
    EXPECT_EQ(FastOp_ForRun(ops.data()), c.run) << "first op " << int{c.ops[0]} << ", "
                                                  << c.ops.size() << " ops";
  }
}

}  // namespace
}  // namespace interpreter_fast_test
