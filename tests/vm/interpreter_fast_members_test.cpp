// The fast loop's inline method call (call.v), return without a value
// (exit), member reads and writes of self and of a struct on the stack,
// reads of locals holding references, dup.v and popz.v do exactly what their
// handlers do. Every program runs twice on a
// fresh self struct with the same members: in the fast loop, and in the
// debug loop, which sends every instruction through its handler. Result,
// error texts, the members afterwards, the return count and the stack pool
// must agree; each program also has its own expected result.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "debug/debugger.h"
#include "script_fixture.h"
#include "try_listing.h"
#include "value/builtin_table.h"
#include "value/class_binding.h"
#include "value/error.h"
#include "value/error_fixture.h"
#include "value/exception.h"
#include "value/method.h"
#include "value/property.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/value_links.h"
#include "vm/calls.h"
#include "vm/debug_link.h"
#include "vm/interpreter.h"
#include "vm/try_builtins.h"
#include "vm/variables.h"

namespace {

using interp_test::ScriptDef;
using interp_test::ScriptGameTest;

RValue g_handed;  // what test_handed returns (a copy)

void F_Handed(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_Copy(result, &g_handed);
}

RValue* GetSeven(CScriptObject*, CScriptObject*, RValue* result, int32_t, RValue**) {
  RValue_SetReal(result, 7);
  return result;
}

// A class whose properties the tests read and write through a bound self:
// level (a number, refusing anything else), fixed (read-only, 3), blank
// (whose getter gives nothing) and v (99, hidden by self's own v). The
// native state behind it can be dropped (test_drop_probe), as a native
// object freed under its struct; its properties then raise an error.
double g_level = 10;
bool g_probe_alive = true;
CScriptObject* g_probePrototype = nullptr;

void F_DropProbe(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetUndefined(result);
  g_probe_alive = false;
}

RValue* GetLevel(CScriptObject*, CScriptObject*, RValue* result, int32_t, RValue**) {
  if (!g_probe_alive) {
    Error_Raise("the probe is gone");
    return result;
  }
  RValue_SetReal(result, g_level);
  return result;
}

RValue* SetLevel(CScriptObject*, CScriptObject*, RValue* result, int32_t, RValue** args) {
  if (!g_probe_alive) {
    Error_Raise("the probe is gone");
  } else if (RValue_GetKind(args[0]) != VALUE_REAL) {
    Error_Raise("level takes a number");
  } else {
    g_level = args[0]->val;
  }
  return result;
}

RValue* GetThree(CScriptObject*, CScriptObject*, RValue* result, int32_t, RValue**) {
  RValue_SetReal(result, 3);
  return result;
}

RValue* GetNothing(CScriptObject*, CScriptObject*, RValue* result, int32_t, RValue**) { return result; }

RValue* GetNinetyNine(CScriptObject*, CScriptObject*, RValue* result, int32_t, RValue**) {
  RValue_SetReal(result, 99);
  return result;
}

const ClassPropertyRecord kProbeFields[] = {{"level", GetLevel, SetLevel},
                                            {"fixed", GetThree, nullptr},
                                            {"blank", GetNothing, nullptr},
                                            {"v", GetNinetyNine, nullptr}};

// The value of a member as text ("-" when the struct has none).
std::string MemberText(CScriptObject* object, const char* name) {
  const int32_t id = Value_FindByName(name);
  const RValue* cell = id >= 0 ? object->FindSlot(id) : nullptr;
  if (cell == nullptr) return "-";
  switch (RValue_GetKind(cell)) {
    case VALUE_REAL:
      return std::to_string(cell->val);
    case VALUE_STRING:
      return std::string("s:") + RValue_GetStringOrEmpty(cell);
    case VALUE_OBJECT:
      return "struct";
    case VALUE_UNSET:
      return "unset";
    default:
      return "kind " + std::to_string(RValue_GetKind(cell));
  }
}

struct Outcome {
  uint32_t kind = 0;
  double number = 0;
  std::string text;
  std::string errors;
  std::string members;
  uint64_t returns = 0;
  int32_t pool_in_use = 0;
};

// Scripts the methods run: 0 adds its argument to self.v (no locals, as a
// method without locals of its own), 1 returns its argument plus one
// through a local, 2 returns self.v plus its argument, without locals, 3 and
// 4 write self.v plus their argument to self.w (missing) and to self.s (a
// string), without locals; 5 returns its argument and 6 the first of its
// three, without locals (called by call.i); 7 and 8 add their argument to
// self.s (a string) and to self.p (a property), as 0 does to self.v; 9
// returns the first of its four, without locals; 10 returns its argument n
// by calling test_handed's struct's m with n - 1 (o.m(n - 1) + 1, 0 for 0),
// without locals.
std::vector<ScriptDef> MethodScripts() {
  return {
      {"zav_Script_add_to_v",
       "push.v self.v\npush.v argslot.#0\nadd.v.v\npop.v.v self.v\nexit.i",
       {.args = 1, .arg_flags = 4}},
      {"zav_Script_plus_one",
       "push.v argslot.#0\npop.v.v local.t\npush.l.v t\npush.i.e 1\nadd.i.v\nret.v",
       {.locals = 1, .args = 1}},
      {"zav_Script_v_plus",
       "push.v self.v\npush.v argslot.#0\nadd.v.v\nret.v",
       {.args = 1, .arg_flags = 4}},
      {"zav_Script_v_plus_to_w",
       "push.v self.v\npush.v argslot.#0\nadd.v.v\npop.v.v self.w\nexit.i",
       {.args = 1, .arg_flags = 4}},
      {"zav_Script_v_plus_to_s",
       "push.v self.v\npush.v argslot.#0\nadd.v.v\npop.v.v self.s\nexit.i",
       {.args = 1, .arg_flags = 4}},
      {"zav_Script_identity", "push.v argslot.#0\nret.v", {.args = 1, .arg_flags = 4}},
      {"zav_Script_first_of_three", "push.v argslot.#0\nret.v", {.args = 3, .arg_flags = 4}},
      {"zav_Script_add_to_s",
       "push.v self.s\npush.v argslot.#0\nadd.v.v\npop.v.v self.s\nexit.i",
       {.args = 1, .arg_flags = 4}},
      {"zav_Script_add_to_p",
       "push.v self.p\npush.v argslot.#0\nadd.v.v\npop.v.v self.p\nexit.i",
       {.args = 1, .arg_flags = 4}},
      {"zav_Script_first_of_four", "push.v argslot.#0\nret.v", {.args = 4, .arg_flags = 4}},
      {"zav_Script_depth", R"(
          push.v argslot.#0
          push.i.e 0
          set.i.v eq
          bf down
          push.d 0
          conv.d.v
          ret.v
  down:   push.v argslot.#0
          push.i.e 1
          sub.i.v
          call.i test_handed 0
          dup.v 0
          push.v stacktop.m
          call.v 1
          push.i.e 1
          add.i.v
          ret.v)",
       {.args = 1, .arg_flags = 4}},
  };
}

// What test_handed returns in a program, made afresh for each run.
enum class Handed {
  kNothing,
  kMethodOnSelf,
  kMethodUnbound,
  kPlusOne,
  kStructWithM,
  kToW,  // script 3 bound to self
  kToS,  // script 4 bound to self
  // Self itself (a struct value), with a member m: script 0 unbound, script
  // 1 unbound, or script 10 unbound.
  kSelfWithAddToV,
  kSelfWithPlusOne,
  kSelfWithDepth,
  // Nothing; self.o gets m: script 0 bound to self, or unbound.
  kInnerWithBoundAddToV,
  kInnerWithAddToV,
  kSelf,  // self itself, as a struct value
};

struct Program {
  const char* name;
  std::string main;
  Handed handed;
  double expected;  // NaN: no number expected
  const char* members;  // self's members v, w and s afterwards (and the probe's level)
  bool reports = false;
  bool probe = false;  // self is bound to the probe class
};

std::vector<Program> Programs() {
  // The self value below the callee: 0 (a number: the running self).
  return {
      {"member read, add and write back",
       "push.v self.v\npush.i.e 2\nconv.i.v\nadd.v.v\npop.v.v self.v\npush.v self.v\nret.v",
       Handed::kNothing, 3.5, "3.500000 - s:text"},
      {"other's member read, add and write back (other is self)",
       "push.v other.v\npush.i.e 2\nconv.i.v\nadd.v.v\npop.v.v other.v\npush.v other.v\nret.v",
       Handed::kNothing, 3.5, "3.500000 - s:text"},
      {"a missing member read reports", "push.v self.w\nret.v", Handed::kNothing, NAN,
       "1.500000 - s:text", true},
      {"a write creates a missing member",
       "push.d 4\nconv.d.v\npop.v.v self.w\npush.v self.w\nret.v", Handed::kNothing, 4,
       "1.500000 4.000000 s:text"},
      {"a string written over a number",
       "push.s \"a\"\nconv.s.v\npop.v.v self.v\npush.v self.v\nret.v", Handed::kNothing, NAN,
       "s:a - s:text"},
      {"a number written over a string",
       "push.d 2\nconv.d.v\npop.v.v self.s\npush.v self.s\nret.v", Handed::kNothing, 2,
       "1.500000 - 2.000000"},
      {"a string member read", "push.v self.s\nret.v", Handed::kNothing, NAN,
       "1.500000 - s:text"},
      {"a property member calls its getter", "push.v self.p\nret.v", Handed::kNothing, 7,
       "1.500000 - s:text"},
      // The general store: the string it took off the stack is released
      // when the store raises (leak detection sees it otherwise).
      {"a string stored into a property without a setter",
       "push.s \"x\"\nconv.s.v\npop.v.v self.p\npush.d 1\nconv.d.v\nret.v", Handed::kNothing, NAN,
       "1.500000 - s:text", true},
      {"a struct member read and a member of the struct on the stack",
       "push.v self.o\npush.v stacktop.v\nret.v", Handed::kNothing, 1.5, "1.500000 - s:text"},
      {"a member of a struct handed on the stack",
       "call.i test_handed 0\npush.v stacktop.m\nret.v", Handed::kStructWithM, 5,
       "1.500000 - s:text"},
      {"a bound method without locals that exits",
       "push.d 2\nconv.d.v\npush.d 0\nconv.d.v\ncall.i test_handed 0\ncall.v 1\npopz.v\n"
       "push.v self.v\nret.v",
       Handed::kMethodOnSelf, 3.5, "3.500000 - s:text"},
      {"a bound method on a string self value, which is released",
       "push.d 2\nconv.d.v\npush.s \"x\"\nconv.s.v\ncall.i test_handed 0\ncall.v 1\npopz.v\n"
       "push.v self.v\nret.v",
       Handed::kMethodOnSelf, 3.5, "3.500000 - s:text"},
      {"the result of exit is undefined",
       "push.d 2\nconv.d.v\npush.d 0\nconv.d.v\ncall.i test_handed 0\ncall.v 1\nret.v",
       Handed::kMethodOnSelf, NAN, "3.500000 - s:text"},
      {"an unbound method on a number self value runs on self",
       "push.d 3\nconv.d.v\npush.d 0\nconv.d.v\ncall.i test_handed 0\ncall.v 1\nret.v",
       Handed::kMethodUnbound, 4.5, "1.500000 - s:text"},
      {"an unbound method on a struct self value runs on that struct",
       "push.d 3\nconv.d.v\npush.v self.o\ncall.i test_handed 0\ncall.v 1\nret.v",
       Handed::kMethodUnbound, 4.5, "1.500000 - s:text"},
      // The sum of a member and an argument stored into a member: a missing
      // one (made by the general store) and one holding a string.
      {"a member plus an argument written to a missing member",
       "push.d 2\nconv.d.v\npush.d 0\nconv.d.v\ncall.i test_handed 0\ncall.v 1\npopz.v\n"
       "push.v self.w\nret.v",
       Handed::kToW, 3.5, "1.500000 3.500000 s:text"},
      {"a member plus an argument written over a string member",
       "push.d 2\nconv.d.v\npush.d 0\nconv.d.v\ncall.i test_handed 0\ncall.v 1\npopz.v\n"
       "push.v self.s\nret.v",
       Handed::kToS, 3.5, "1.500000 - 3.500000"},
      {"a method with locals",
       "push.d 41\nconv.d.v\npush.d 0\nconv.d.v\ncall.i test_handed 0\ncall.v 1\nret.v",
       Handed::kPlusOne, 42, "1.500000 - s:text"},
      {"a method called in a loop",
       R"(
          push.i.e 0
          conv.i.v
          pop.v.v local.i
  top:    push.l.v i
          push.i 50
          set.i.v lt
          bf done
          push.i.e 1
          conv.i.v
          push.d 0
          conv.d.v
          call.i test_handed 0
          call.v 1
          popz.v
          push.l.v i
          push.i.e 1
          add.i.v
          pop.v.v local.i
          b top
  done:   push.v self.v
          ret.v)",
       Handed::kMethodOnSelf, 51.5, "51.500000 - s:text"},
      {"a struct local pushed, duplicated and read",
       "push.v self.o\npop.v.v local.o\npush.l.v o\ndup.v 0\npush.v stacktop.v\n"
       "pop.v.v local.t\npopz.v\npush.l.v t\nret.v",
       Handed::kNothing, 1.5, "1.500000 - s:text"},
      {"a string local pushed and duplicated",
       "push.v self.s\npop.v.v local.z\npush.l.v z\ndup.v 0\nadd.v.v\nret.v",
       Handed::kNothing, NAN, "1.500000 - s:text"},
      // o.m(a) as the compiler lays it out: the struct value, dup.v 0,
      // push.v stacktop.m, call.v; the member read and the call run as one
      // when m holds a method the inline call takes, and one by one
      // otherwise.
      {"a member method called on the struct that holds it",
       "push.d 2\nconv.d.v\ncall.i test_handed 0\ndup.v 0\npush.v stacktop.m\ncall.v 1\n"
       "popz.v\npush.v self.v\nret.v",
       Handed::kSelfWithAddToV, 3.5, "3.500000 - s:text"},
      {"a member method called in a loop",
       R"(
          push.i.e 0
          conv.i.v
          pop.v.v local.i
  top:    push.l.v i
          push.i 50
          set.i.v lt
          bf done
          push.i.e 1
          conv.i.v
          call.i test_handed 0
          pop.v.v local.o
          push.l.v o
          dup.v 0
          push.v stacktop.m
          call.v 1
          popz.v
          push.l.v i
          push.i.e 1
          add.i.v
          pop.v.v local.i
          b top
  done:   push.v self.v
          ret.v)",
       Handed::kSelfWithAddToV, 51.5, "51.500000 - s:text"},
      {"a member method with locals returns its value",
       "push.d 40\nconv.d.v\ncall.i test_handed 0\ndup.v 0\npush.v stacktop.m\ncall.v 1\n"
       "call.i test_handed 0\ndup.v 0\npush.v stacktop.m\ncall.v 1\nret.v",
       Handed::kSelfWithPlusOne, 42, "1.500000 - s:text"},
      // (Twice: the first call of a method prepares its code, which the
      // inline call needs.)
      {"a member method bound to self, called on another struct",
       "push.d 2\nconv.d.v\npush.v self.o\ndup.v 0\npush.v stacktop.m\ncall.v 1\npopz.v\n"
       "push.d 2\nconv.d.v\npush.v self.o\ndup.v 0\npush.v stacktop.m\ncall.v 1\npopz.v\n"
       "push.v self.v\nret.v",
       Handed::kInnerWithBoundAddToV, 5.5, "5.500000 - s:text"},
      {"a member method called on another struct runs on that struct",
       "push.d 2\nconv.d.v\npush.v self.o\ndup.v 0\npush.v stacktop.m\ncall.v 1\npopz.v\n"
       "push.d 2\nconv.d.v\npush.v self.o\ndup.v 0\npush.v stacktop.m\ncall.v 1\npopz.v\n"
       "push.v self.o\npush.v stacktop.v\nret.v",
       Handed::kInnerWithAddToV, 5.5, "1.500000 - s:text"},
      // Deep enough that the stack grows: the member calls near the end of
      // the block take the general call, which grows it.
      {"a member method calling itself 1500 deep",
       "push.d 1500\nconv.d.v\ncall.i test_handed 0\ndup.v 0\npush.v stacktop.m\ncall.v 1\n"
       "ret.v",
       Handed::kSelfWithDepth, 1500, "1.500000 - s:text"},
      {"a member holding a string called",
       "push.d 2\nconv.d.v\ncall.i test_handed 0\ndup.v 0\npush.v stacktop.s\ncall.v 1\n"
       "ret.v",
       Handed::kSelfWithAddToV, NAN, "1.500000 - s:text", true},
      {"a missing member called",
       "push.d 2\nconv.d.v\ncall.i test_handed 0\ndup.v 0\npush.v stacktop.q\ncall.v 1\n"
       "ret.v",
       Handed::kSelfWithAddToV, NAN, "1.500000 - s:text", true},
      {"a property member called",
       "push.d 2\nconv.d.v\ncall.i test_handed 0\ndup.v 0\npush.v stacktop.p\ncall.v 1\n"
       "ret.v",
       Handed::kSelfWithAddToV, NAN, "1.500000 - s:text", true},
      // The member is read afresh at every call: a method written over
      // between two calls is not called again.
      {"a member method written over between two calls",
       "push.d 2\nconv.d.v\ncall.i test_handed 0\ndup.v 0\npush.v stacktop.m\ncall.v 1\n"
       "popz.v\npush.d 2\nconv.d.v\ncall.i test_handed 0\ndup.v 0\npush.v stacktop.m\n"
       "call.v 1\npopz.v\npush.d 5\nconv.d.v\npop.v.v self.m\npush.d 2\nconv.d.v\n"
       "call.i test_handed 0\ndup.v 0\npush.v stacktop.m\ncall.v 1\nret.v",
       Handed::kSelfWithAddToV, NAN, "5.500000 - s:text", true},
      {"a member of a struct without one called",
       "push.d 2\nconv.d.v\npush.v self.o\ndup.v 0\npush.v stacktop.m\ncall.v 1\nret.v",
       Handed::kNothing, NAN, "1.500000 - s:text", true},
      // A call's result handed straight to a popz.v or an add.v.v after it,
      // and the arguments' release on return.
      {"a string result dropped",
       "push.s \"a\"\nconv.s.v\ncall.i zav_Script_identity 1\npopz.v\npush.d 8\nconv.d.v\n"
       "ret.v",
       Handed::kNothing, 8, "1.500000 - s:text"},
      {"a number result added to a number",
       "push.d 1\nconv.d.v\npush.d 2\nconv.d.v\ncall.i zav_Script_identity 1\nadd.v.v\nret.v",
       Handed::kNothing, 3, "1.500000 - s:text"},
      {"a number result added to a number and returned by a script",
       "push.d 1\nconv.d.v\npush.d 2\nconv.d.v\ncall.i zav_Script_identity 1\nadd.v.v\n"
       "push.d 4\nconv.d.v\nadd.v.v\nret.v",
       Handed::kNothing, 7, "1.500000 - s:text"},
      {"a number result added to a string",
       "push.s \"a\"\nconv.s.v\npush.d 2\nconv.d.v\ncall.i zav_Script_identity 1\nadd.v.v\n"
       "ret.v",
       Handed::kNothing, NAN, "1.500000 - s:text", true},
      {"a string result added to a string",
       "push.s \"a\"\nconv.s.v\npush.s \"b\"\nconv.s.v\ncall.i zav_Script_identity 1\n"
       "add.v.v\nret.v",
       Handed::kNothing, NAN, "1.500000 - s:text"},
      {"a string last of three arguments",
       "push.s \"z\"\nconv.s.v\npush.d 2\nconv.d.v\npush.d 1\nconv.d.v\n"
       "call.i zav_Script_first_of_three 3\nret.v",
       Handed::kNothing, 1, "1.500000 - s:text"},
      {"a string in the middle of three arguments",
       "push.d 3\nconv.d.v\npush.s \"z\"\nconv.s.v\npush.d 1\nconv.d.v\n"
       "call.i zav_Script_first_of_three 3\nret.v",
       Handed::kNothing, 1, "1.500000 - s:text"},
      {"a string first of three arguments, returned",
       "push.d 3\nconv.d.v\npush.d 2\nconv.d.v\npush.s \"z\"\nconv.s.v\n"
       "call.i zav_Script_first_of_three 3\nret.v",
       Handed::kNothing, NAN, "1.500000 - s:text"},
      {"a string last of four arguments",
       "push.s \"z\"\nconv.s.v\npush.d 3\nconv.d.v\npush.d 2\nconv.d.v\npush.d 1\nconv.d.v\n"
       "call.i zav_Script_first_of_four 4\nret.v",
       Handed::kNothing, 1, "1.500000 - s:text"},
      {"a string second of four arguments",
       "push.d 4\nconv.d.v\npush.d 3\nconv.d.v\npush.s \"z\"\nconv.s.v\npush.d 1\nconv.d.v\n"
       "call.i zav_Script_first_of_four 4\nret.v",
       Handed::kNothing, 1, "1.500000 - s:text"},
      // self.x = self.x + a, which runs on the one cell only when x holds a
      // number, the argument is a number and the store goes back into x.
      {"a member plus an argument written back",
       "push.d 2\nconv.d.v\ncall.i zav_Script_add_to_v 1\npush.d 3\nconv.d.v\n"
       "call.i zav_Script_add_to_v 1\npush.v self.v\nret.v",
       Handed::kNothing, 6.5, "6.500000 - s:text"},
      {"a string argument added to a number member",
       "push.s \"x\"\nconv.s.v\ncall.i zav_Script_add_to_v 1\npush.v self.v\nret.v",
       Handed::kNothing, NAN, "1.500000 - s:text", true},
      {"a string argument added to a string member",
       "push.s \"x\"\nconv.s.v\ncall.i zav_Script_add_to_s 1\npush.v self.s\nret.v",
       Handed::kNothing, NAN, "1.500000 - s:textx"},
      {"a number argument added to a string member",
       "push.d 2\nconv.d.v\ncall.i zav_Script_add_to_s 1\npush.v self.s\nret.v",
       Handed::kNothing, NAN, "1.500000 - s:text", true},
      {"a number added to a property member",
       "push.d 2\nconv.d.v\ncall.i zav_Script_add_to_p 1\npush.v self.v\nret.v",
       Handed::kNothing, NAN, "1.500000 - s:text", true},
      // A call between the read and the store: the store writes what was read.
      {"a method that changes the member between its read and its store",
       "push.v self.v\npush.d 2\nconv.d.v\npush.d 0\nconv.d.v\ncall.i test_handed 0\n"
       "call.v 1\npopz.v\npop.v.v self.v\npush.v self.v\nret.v",
       Handed::kMethodOnSelf, 1.5, "1.500000 - s:text"},
      {"popz of a struct, a string, a number and undefined",
       "push.v self.o\npopz.v\npush.v self.s\npopz.v\npush.v self.v\npopz.v\n"
       "call.i test_handed 0\npopz.v\npush.d 8\nconv.d.v\nret.v",
       Handed::kNothing, 8, "1.500000 - s:text"},
  };
}

// Programs on a self bound to the probe class: members that the class gives
// through its prototype's property objects, which the loop reads and
// stores by the getter and setter in line where the handlers run them.
std::vector<Program> ProbePrograms() {
  return {
      {"a class property read, add and write back",
       "push.v self.level\npush.i.e 2\nconv.i.v\nadd.v.v\npop.v.v self.level\n"
       "push.v self.level\nret.v",
       Handed::kNothing, 12, "1.500000 - s:text 12", false, true},
      {"other's class property read, add and write back (other is self)",
       "push.v other.level\npush.i.e 2\nconv.i.v\nadd.v.v\npop.v.v other.level\n"
       "push.v other.level\nret.v",
       Handed::kNothing, 12, "1.500000 - s:text 12", false, true},
      {"a class property of a struct on the stack",
       "call.i test_handed 0\npush.v stacktop.level\nret.v", Handed::kSelf, 10,
       "1.500000 - s:text 10", false, true},
      {"a class property written in a loop",
       R"(
          push.i.e 0
          conv.i.v
          pop.v.v local.i
  top:    push.l.v i
          push.i 50
          set.i.v lt
          bf done
          push.v self.level
          push.i.e 1
          add.i.v
          pop.v.v self.level
          push.l.v i
          push.i.e 1
          add.i.v
          pop.v.v local.i
          b top
  done:   push.v self.level
          ret.v)",
       Handed::kNothing, 60, "1.500000 - s:text 60", false, true},
      {"a read-only class property refuses a store",
       "push.i.e 5\nconv.i.v\npop.v.v self.fixed\npush.v self.fixed\nret.v", Handed::kNothing,
       NAN, "1.500000 - s:text 10", true, true},
      {"a string stored into a number class property",
       "push.s \"x\"\nconv.s.v\npop.v.v self.level\npush.v self.level\nret.v",
       Handed::kNothing, NAN, "1.500000 - s:text 10", true, true},
      {"a class property whose getter gives nothing", "push.v self.blank\nret.v",
       Handed::kNothing, NAN, "1.500000 - s:text 10", true, true},
      {"a class property read that reports, then a store",
       "push.v self.blank\npop.v.v local.t\npush.d 5\nconv.d.v\npop.v.v self.level\n"
       "push.v self.level\nret.v",
       Handed::kNothing, NAN, "1.500000 - s:text 10", true, true},
      {"an own member hides the class's property",
       "push.v self.v\npush.i.e 1\nconv.i.v\nadd.v.v\npop.v.v self.v\npush.v self.v\nret.v",
       Handed::kNothing, 2.5, "2.500000 - s:text 10", false, true},
      {"a class property read after its native object is gone",
       "call.i test_drop_probe 0\npopz.v\npush.v self.level\nret.v", Handed::kNothing, NAN,
       "1.500000 - s:text 10", true, true},
      {"a class property stored after its native object is gone",
       "call.i test_drop_probe 0\npopz.v\npush.d 4\nconv.d.v\npop.v.v self.level\n"
       "push.d 1\nconv.d.v\nret.v",
       Handed::kNothing, NAN, "1.500000 - s:text 10", true, true},
      {"a class property error caught by a try block",
       try_listing::Hook("caught", "") +
           "call.i test_drop_probe 0\npopz.v\npush.v self.level\npop.v.v local.t\n" +
           try_listing::kUnhook + "push.d 1\nconv.d.v\nret.v\ncaught:\npopz.v\n" +
           try_listing::kFinishCatch + "push.d 77\nconv.d.v\nret.v\n",
       Handed::kNothing, 77, "1.500000 - s:text 10", false, true},
  };
}

class FastMembersTest : public ScriptGameTest {
 protected:
  void SetUp() override {
    ScriptGameTest::SetUp();
    RValue_SetUndefined(&g_handed);
    BuiltinFunction_Add("test_handed", F_Handed, 0);
  }
  void TearDown() override {
    g_probePrototype = nullptr;
    if (RValue_IsRefKind(g_handed.kind)) RValue_Free(&g_handed);
    RValue_SetUndefined(&g_handed);
    Debug_ResetState();
    ScriptGameTest::TearDown();
  }

  // A self with v = 1.5, s = "text", o = a struct with v = 1.5, p = a
  // property whose getter gives 7.
  // With `probe`, a script struct bound to the probe class (a fresh probe
  // of level 10), with the same members.
  CScriptObject* MakeSelf(bool probe) {
    CScriptObject* self = probe ? NewPlainStruct() : NewStruct();
    self->SetMemberReal("v", 1.5);
    self->SetMemberString("s", "text");
    CScriptObject* inner = NewStruct();
    inner->SetMemberReal("v", 1.5);
    self->SetMemberObject("o", inner, 0);
    RValue* p = self->GetMemberSlot("p");
    if (p != nullptr) RValue_NewProperty(p, nullptr, GetSeven, nullptr);
    if (probe) {
      CScriptObject::BindClass(self, &g_probePrototype, "Probe", "ProbePrototype", kProbeFields,
                               static_cast<int32_t>(std::size(kProbeFields)));
      g_level = 10;
      g_probe_alive = true;
    }
    return self;
  }

  void Hand(Handed handed, CScriptObject* self) {
    if (RValue_IsRefKind(g_handed.kind)) RValue_Free(&g_handed);
    RValue_SetUndefined(&g_handed);
    switch (handed) {
      case Handed::kNothing:
        break;
      case Handed::kMethodOnSelf:
        ASSERT_TRUE(VM_MakeFunctionMethod(100000 + 0, &g_handed));
        Method_FromValue(&g_handed)->SetBoundSelf(self);
        break;
      case Handed::kMethodUnbound:
        ASSERT_TRUE(VM_MakeFunctionMethod(100000 + 2, &g_handed));
        break;
      case Handed::kPlusOne:
        ASSERT_TRUE(VM_MakeFunctionMethod(100000 + 1, &g_handed));
        break;
      case Handed::kToW:
      case Handed::kToS:
        ASSERT_TRUE(VM_MakeFunctionMethod(100000 + (handed == Handed::kToW ? 3 : 4), &g_handed));
        Method_FromValue(&g_handed)->SetBoundSelf(self);
        break;
      case Handed::kSelfWithAddToV:
      case Handed::kSelfWithPlusOne:
      case Handed::kSelfWithDepth: {
        RValue method;
        ASSERT_TRUE(VM_MakeFunctionMethod(
            100000 + (handed == Handed::kSelfWithAddToV    ? 0
                      : handed == Handed::kSelfWithPlusOne ? 1
                                                           : 10),
            &method));
        self->SetMemberReal("m", 0);  // names m where the program does not
        RValue* m = self->GetMemberSlot("m");
        ASSERT_NE(m, nullptr);
        RValue_Copy(m, &method);
        RValue_SetObject(&g_handed, self);
        break;
      }
      case Handed::kInnerWithBoundAddToV:
      case Handed::kInnerWithAddToV: {
        RValue method;
        ASSERT_TRUE(VM_MakeFunctionMethod(100000 + 0, &method));
        if (handed == Handed::kInnerWithBoundAddToV) Method_FromValue(&method)->SetBoundSelf(self);
        const RValue* o = self->FindSlot(Value_FindByName("o"));
        ASSERT_NE(o, nullptr);
        o->pObj->SetMemberReal("m", 0);
        RValue* m = o->pObj->GetMemberSlot("m");
        ASSERT_NE(m, nullptr);
        RValue_Copy(m, &method);
        break;
      }
      case Handed::kSelf:
        RValue_SetObject(&g_handed, self);
        break;
      case Handed::kStructWithM: {
        CScriptObject* s = NewStruct();
        s->SetMemberReal("m", 5);
        RValue_SetObject(&g_handed, s);
        break;
      }
    }
  }

  Outcome RunOnce(int32_t main, Handed handed, bool handlers_only, bool probe = false) {
    CScriptObject* self = MakeSelf(probe);
    Hand(handed, self);
    Debug_State().attached = handlers_only;
    Outcome out;
    const uint64_t returns = vm::g_interp.returns;
    RValue result;
    RValue_SetUndefined(&result);
    CScriptObject* const container = Variable_GetCurrentContainer();
    out.errors = ErrorsOf(
        [&] { VM_Execute(Game().Code(main), self, self, &result, nullptr, 0, nullptr); });
    Debug_State().attached = false;
    // Element accesses name their container only for their own scope: an
    // error thrown out of a getter leaves the one from before.
    EXPECT_EQ(Variable_GetCurrentContainer(), container);
    out.kind = RValue_GetKind(result);
    if (out.kind == VALUE_REAL) out.number = result.val;
    if (out.kind == VALUE_STRING) out.text = RValue_GetStringOrEmpty(&result);
    if (RValue_IsRefKind(result.kind)) RValue_Free(&result);
    out.members =
        MemberText(self, "v") + " " + MemberText(self, "w") + " " + MemberText(self, "s");
    if (probe) out.members += " " + std::to_string(static_cast<int>(g_level));
    out.returns = vm::g_interp.returns - returns;
    out.pool_in_use = VMStackPool_InUse();
    EXPECT_EQ(VM_CurrentContext(), nullptr);
    EXPECT_EQ(VM_ArgumentCount(), 0);
    return out;
  }

  // Runs the program fast and through the handlers and compares the two
  // and (with `expectations`) what the program expects; `registers` adds
  // what a restarted game needs beyond the scripts and test_handed.
  void CheckProgram(const Program& p, const std::function<void()>& registers = [] {},
                    bool expectations = true) {
    Restart();
    BuiltinFunction_Add("test_handed", F_Handed, 0);
    BuiltinFunction_Add("test_drop_probe", F_DropProbe, 0);
    registers();
    g_probePrototype = nullptr;  // the last game's, gone with it
    DeclareScripts(MethodScripts());
    // A listing naming a label's offset ({label}, a try block's) has it resolved.
    const bool labels = p.main.find('{') != std::string::npos;
    const int32_t main = BuildGame(labels ? Resolve(p.main) : p.main, {.locals = 3});
    const Outcome fast = RunOnce(main, p.handed, false, p.probe);
    const Outcome handlers = RunOnce(main, p.handed, true, p.probe);
    EXPECT_EQ(fast.kind, handlers.kind) << p.name;
    EXPECT_EQ(fast.text, handlers.text) << p.name;
    EXPECT_EQ(fast.errors, handlers.errors) << p.name;
    EXPECT_EQ(fast.members, handlers.members) << p.name;
    EXPECT_EQ(fast.returns, handlers.returns) << p.name;
    EXPECT_EQ(fast.pool_in_use, handlers.pool_in_use) << p.name;
    EXPECT_EQ(fast.number, handlers.number) << p.name;
    if (!expectations) return;
    EXPECT_EQ(fast.members, p.members) << p.name;
    EXPECT_EQ(!fast.errors.empty(), p.reports) << p.name << ": " << fast.errors;
    if (!std::isnan(p.expected)) {
      EXPECT_EQ(fast.kind, VALUE_REAL) << p.name;
      EXPECT_EQ(fast.number, p.expected) << p.name;
      EXPECT_EQ(handlers.number, p.expected) << p.name;
    }
  }
};

TEST_F(FastMembersTest, MethodCallsAndMemberAccessDoWhatTheHandlersDo) {
  for (const Program& p : Programs()) CheckProgram(p);
}

// Each program three times: with the errors the fixture's game gives; with
// the errors raised as the game's main thread raises them (its error
// state), where a try block catches them; and with errors suppressed, where
// a report ends the running code instead (only the two loops compared).
TEST_F(FastMembersTest, ClassPropertiesDoWhatTheHandlersDo) {
  const auto registers = [] {
    Exception_ResetState();
    TryBuiltins_Register();
  };
  for (const Program& p : ProbePrograms()) CheckProgram(p, registers);
  const error_test::ErrorEnvironment errors;
  for (const Program& p : ProbePrograms()) CheckProgram(p, registers);
  // (Suppressed after the game's restart, which resets the error state.)
  for (const Program& p : ProbePrograms()) {
    CheckProgram(p, [&] {
      registers();
      Error_SetSuppressed(true);
    }, false);
  }
  Error_SetSuppressed(false);
}

// With the profiler recording, the method calls take the handler (which
// opens and closes the samples) and still agree.
TEST_F(FastMembersTest, MethodCallsWhileProfiling) {
  DeclareScripts(MethodScripts());
  const int32_t main = BuildGame(
      "push.d 2\nconv.d.v\npush.d 0\nconv.d.v\ncall.i test_handed 0\ncall.v 1\npopz.v\n"
      "push.v self.v\nret.v",
      {.locals = 3});
  Debug_State().profiling = true;
  const Outcome fast = RunOnce(main, Handed::kMethodOnSelf, false);
  const Outcome handlers = RunOnce(main, Handed::kMethodOnSelf, true);
  Debug_State().profiling = false;
  EXPECT_EQ(fast.number, 3.5);
  EXPECT_EQ(handlers.number, 3.5);
  EXPECT_EQ(fast.returns, handlers.returns);
}

}  // namespace
