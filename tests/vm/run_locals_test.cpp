// A run gets a locals struct exactly when some instruction of its code may
// use one (or its entry declares locals, or the caller gives one): a code
// whose instructions reach only self, other, globals, built-ins and its own
// arguments runs without.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interpreter_fixture.h"
#include "value/builtin_table.h"
#include "vm/interpreter.h"

namespace run_locals_test {

using interp_test::InterpreterTest;

bool g_had_locals = false;  // what test_locals saw

void F_SeeLocals(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  const VMExecContext* ctx = VM_CurrentContext();
  g_had_locals = ctx != nullptr && VM_Locals(ctx) != nullptr;
  RValue_SetReal(result, 0);
}

struct LocalsCase {
  const char* name;
  const char* source;  // runs test_locals, then returns a number
  uint16_t declared;   // the entry's locals count (read by the newer layout only)
  bool locals;         // the run has a locals struct (newer layout)
  bool older_locals;   // the same in the older layout, which declares no count
  double expected;
};

std::vector<LocalsCase> LocalsCases() {
  return {
      {"self and global members only",
       "call.i test_locals 0\npopz.v\npush.d 3\nconv.d.v\npop.v.v self.a\n"
       "push.v self.a\npop.v.v global.b\npush.v global.b\nret.v",
       0, false, false, 3},
      {"a local stored and read",
       "call.i test_locals 0\npopz.v\npush.d 4\nconv.d.v\npop.v.v local.t\npush.l.v t\nret.v", 0,
       true, true, 4},
      {"a local read by push.v",
       "push.d 5\nconv.d.v\npop.v.v local.t\ncall.i test_locals 0\npopz.v\npush.v local.t\nret.v",
       0, true, true, 5},
      {"a local-or-self read", "call.i test_locals 0\npopz.v\npush.v localself.k\nret.v", 0, true,
       true, 6},
      {"an enclosing function's argument",
       "call.i test_locals 0\npopz.v\npush.d 7\nconv.d.v\nret.v\npush.v argslot.#256\npopz.v", 0,
       true, true, 7},
      {"the running function's own argument",
       "call.i test_locals 0\npopz.v\npush.d 8\nconv.d.v\nret.v\npush.v argslot.#0\npopz.v", 0,
       false, false, 8},
      {"a scope taken from the stack",
       "call.i test_locals 0\npopz.v\npush.d 9\nconv.d.v\nret.v\npush.i.e -1\npush.v stack.a\n"
       "popz.v",
       0, true, true, 9},
      {"declared locals that no instruction uses",
       "call.i test_locals 0\npopz.v\npush.d 10\nconv.d.v\nret.v", 2, true, false, 10},
  };
}

class RunLocalsTest : public InterpreterTest {
 protected:
  void SetUp() override {
    InterpreterTest::SetUp();
    BuiltinFunction_Add("test_locals", F_SeeLocals, 0);
  }

  void RunCases(bool older) {
    const std::vector<LocalsCase> cases = LocalsCases();
    std::vector<int32_t> indices;
    for (const LocalsCase& c : cases) {
      gamekit::EntryOptions entry;
      entry.locals = c.declared;
      indices.push_back(Game().AddCode(c.name, c.source, entry));
    }
    Game().Commit();
    CScriptObject* self = NewStruct();
    self->SetMemberReal("k", 6);
    for (size_t i = 0; i < indices.size(); ++i) {
      const LocalsCase& c = cases[i];
      const bool expected = older ? c.older_locals : c.locals;
      g_had_locals = !expected;
      RValue result;
      RValue_SetUndefined(&result);
      const std::string errors = ErrorsOf([&] {
        VM_Execute(Game().Code(indices[i]), self, self, &result, nullptr, 0, nullptr);
      });
      EXPECT_EQ(errors, "") << c.name;
      EXPECT_EQ(g_had_locals, expected) << c.name;
      EXPECT_EQ(RValue_GetKind(result), VALUE_REAL) << c.name;
      EXPECT_EQ(result.val, c.expected) << c.name;
    }
    // A struct the caller gives is the run's, whatever the code.
    CScriptObject* given = NewStruct();
    g_had_locals = false;
    VM_Execute(Game().Code(indices[0]), self, self, nullptr, given, 0, nullptr);
    EXPECT_TRUE(g_had_locals);
  }
};

class RunLocalsOlderLayoutTest : public RunLocalsTest {
 protected:
  gamekit::LoaderOptions Options() const override { return {.newer_layout = false}; }
};

TEST_F(RunLocalsTest, ALocalsStructOnlyWhenAnInstructionMayUseIt) { RunCases(false); }

// The older layout declares no locals count: the instructions alone decide.
TEST_F(RunLocalsOlderLayoutTest, ALocalsStructOnlyWhenAnInstructionMayUseIt) { RunCases(true); }

}  // namespace builtin_members_test
