// The struct built-ins called directly: member names in the map's order,
// counts, removal (the map stays searchable after backward-shift deletes),
// struct_foreach with callbacks that change the walked struct, and static
// structs.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "builtins/struct_functions.h"
#include "builtins/variable_clone.h"
#include "builtins/variable_functions.h"
#include "value/exception.h"
#include "variable_access_fixture.h"

namespace struct_functions_test {
namespace {

using varaccess_test::CallAndDrop;
using varaccess_test::Drop;
using varaccess_test::Obj;
using varaccess_test::Str;
using varaccess_test::Text;
using variable_test::ErrorsOf;

// Adds nothing to the shared fixture itself, but StructForeachTest extends it, so setup placed
// here would run for both groups of tests.
class StructFunctionsTest : public varaccess_test::VarAccessTest {};

// A value that is not an array, or an array without a record, gives an empty list. A wrong result
// kind then fails the comparison with the expected names instead of reading a bad pointer.
std::vector<std::string> Names(const RValue& array) {
  std::vector<std::string> out;
  if (RValue_GetKind(&array) != VALUE_ARRAY || array.pRefArray == nullptr) return out;
  for (int32_t i = 0; i < array.pRefArray->length; ++i) out.push_back(Text(array.pRefArray->pElements[i]));
  return out;
}

// The member names in the slot map's cell order.
std::vector<std::string> MapOrder(const CScriptObject* obj) {
  std::vector<std::string> out;
  if (obj->m_slotMap == nullptr) return out;
  // The walk goes over cells, not members: unused cells lie between the used ones, so each is
  // checked before its key is read. A struct without a map gives an empty list.
  for (uint32_t i = 0; i < obj->m_slotMap->SlotCount(); ++i) {
    if (obj->m_slotMap->IsUsedAt(i)) out.push_back(Variable_GetName(obj->m_slotMap->KeyAt(i)));
  }
  return out;
}

TEST_F(StructFunctionsTest, NamesFollowTheMapOrderAndSkipUnnamedIds) {
  CScriptObject* s = Plain();
  // Members m0 to m19 give twenty names, all starting with "m", so the "<u" filter below cannot
  // drop one of them.
  for (int i = 0; i < 20; ++i) SetReal(s, ("m" + std::to_string(i)).c_str(), i);
  // An id that names nothing counts as a member but is not listed.
  CallAndDrop(F_StructSetFromHash, {Obj(s), Real(VARIABLE_ID_NAMED_BASE + 50000), Real(1)});
  RValue names = CallAndDrop(F_VariableStructGetNames, {Obj(s)});
  std::vector<std::string> expected = MapOrder(s);
  // rfind with position 0 can match only at the start of the string, so this is a prefix test. It
  // takes out the id set above, which MapOrder lists but the built-in must leave out.
  std::erase_if(expected, [](const std::string& n) { return n.rfind("<u", 0) == 0; });
  EXPECT_EQ(Names(names), expected);
  // Without this check an empty map, or a filter that drops too much, could still compare equal
  // above.
  EXPECT_EQ(expected.size(), 20u);
  // The count includes the unnamed id: 20 named members plus 1.
  EXPECT_EQ(CallAndDrop(F_VariableStructNamesCount, {Obj(s)}).val, 21.0);
  // Dropping the elements comes last, because Names has to read their text first.
  for (int32_t i = 0; i < names.pRefArray->length; ++i) Drop(&names.pRefArray->pElements[i]);
}

TEST_F(StructFunctionsTest, RemoveKeepsTheOtherMembersReachable) {
  CScriptObject* s = Plain();
  constexpr int kCount = 40;
  // Name and value share a number, so k7 must hold "v7". A lookup that lands on the wrong cell
  // after a shift shows up as a wrong text, not just as a missing member.
  for (int i = 0; i < kCount; ++i) SetMember(s, ("k" + std::to_string(i)).c_str(), Str(("v" + std::to_string(i)).c_str()));
  // Every third member goes; the cells after each removed one shift back.
  for (int i = 0; i < kCount; i += 3) CallAndDrop(F_VariableStructRemove, {Obj(s), Str(("k" + std::to_string(i)).c_str())});
  int kept = 0;
  for (int i = 0; i < kCount; ++i) {
    const std::string name = "k" + std::to_string(i);
    const RValue* v = Member(s, name.c_str());
    // The removed members are 0, 3, 6 up to 39, which is 14 of the 40, so kept ends at 26.
    if (i % 3 == 0) {
      EXPECT_EQ(v, nullptr) << name;
      EXPECT_FALSE(CallAndDrop(F_VariableStructExists, {Obj(s), Str(name.c_str())}).val != 0) << name;
    } else {
      // This has to be an ASSERT: the next line dereferences v.
      ASSERT_NE(v, nullptr) << name;
      EXPECT_EQ(Text(*v), "v" + std::to_string(i));
      ++kept;
    }
  }
  // The count must agree with what the lookups found, 26, so a removal that hides a member without
  // lowering the count fails here.
  EXPECT_EQ(CallAndDrop(F_VariableStructNamesCount, {Obj(s)}).val, static_cast<double>(kept));
}

TEST_F(StructFunctionsTest, RemoveOfNothingDoesNothing) {
  CScriptObject* s = Plain();
  SetReal(s, "a", 1);
  // Each row is a removal with nothing to remove. All rows work on the same struct, so it must
  // still hold exactly "a" with the value 1 after every one of them.
  const struct {
    const char* label;
    RValue target;
    const char* name;
  } cases[] = {
      {"unknown name", Obj(s), "never_named"},
      {"known name, not a member", Obj(s), "x"},
      {"prototype member", Obj(s), "toString"},
      {"missing instance", Real(100900), "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Comparing with the empty string requires silence: a removal that finds nothing must not
    // report an error either.
    EXPECT_EQ(ErrorsOf([&] { CallAndDrop(F_VariableStructRemove, {c.target, Str(c.name)}); }), "");
    EXPECT_EQ(RealOf(s, "a"), 1.0);
    EXPECT_EQ(s->m_slotMap->count, 1u);
  }
  // The prototype's member is still there for everyone.
  EXPECT_NE(Struct_SharedPrototype()->FindSlot(Variable_FindId("toString")), nullptr);
}

// ---- struct_foreach -------------------------------------------------------------------

struct ForeachLog {
  std::vector<std::pair<std::string, std::string>> calls;  // name, value text or number
  // Optional step that runs inside the callback with the walk's own arguments. Tests use it to
  // change the struct, or the exception state, in the middle of a walk.
  std::function<void(RValue* args)> action;
};
// The callback is a plain function and cannot capture the test object, so it reaches the log
// through this pointer. It is set only between SetUp and TearDown of a StructForeachTest.
ForeachLog* g_log = nullptr;

// Reals are cut to whole numbers so that 3.0 reads "3"; std::to_string on the double would give
// "3.000000". Other kinds become a marker that shows up in a failed comparison.
std::string Describe(const RValue& v) {
  if (RValue_GetKind(&v) == VALUE_STRING) return Text(v);
  if (RValue_GetKind(&v) == VALUE_REAL) return std::to_string(static_cast<int>(v.val));
  return "<kind " + std::to_string(RValue_GetKind(&v)) + ">";
}

void RecordingCallback(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // args[0] is the member name and args[1] its value. With another count the ASSERT returns before
  // either is read, and nothing is logged.
  ASSERT_EQ(argc, 2);
  if (g_log->action) g_log->action(args);
  // Read after the action: the arguments must still hold their values.
  g_log->calls.emplace_back(Text(args[0]), Describe(args[1]));
}

class StructForeachTest : public StructFunctionsTest {
 protected:
  void SetUp() override {
    StructFunctionsTest::SetUp();
    g_log = &log_;
    RValue_NewBuiltinMethod(&callback_, RecordingCallback, nullptr, "recorder");
  }
  void TearDown() override {
    // g_log points into this test object, so it must not outlive the test.
    g_log = nullptr;
    StructFunctionsTest::TearDown();
  }
  void Foreach(CScriptObject* s) { CallAndDrop(F_StructForeach, {Obj(s), callback_}); }

  ForeachLog log_;
  RValue callback_{};
};

TEST_F(StructForeachTest, VisitsEveryMemberInMapOrder) {
  CScriptObject* s = Plain();
  SetReal(s, "a", 1);
  SetMember(s, "b", Str("bee"));
  SetReal(s, "c", 3);
  Foreach(s);
  std::vector<std::string> visited;
  // Values are compared by name and the visiting order separately, so the expected values do not
  // depend on where the hash places a, b and c.
  std::map<std::string, std::string> values;
  for (const auto& [name, value] : log_.calls) {
    visited.push_back(name);
    values[name] = value;
  }
  // Reading the order after the walk is fine here because this callback leaves the struct alone.
  EXPECT_EQ(visited, MapOrder(s));
  EXPECT_EQ(values, (std::map<std::string, std::string>{{"a", "1"}, {"b", "bee"}, {"c", "3"}}));
}

TEST_F(StructForeachTest, CallbackRemovingMembersLeavesNoDanglingArgument) {
  CScriptObject* s = Plain();
  for (int i = 0; i < 12; ++i) SetMember(s, ("s" + std::to_string(i)).c_str(), Str(("text" + std::to_string(i)).c_str()));
  // Taken before the walk, since the callback empties the map. It also gives the removal loop a
  // list that does not change while members disappear.
  const std::vector<std::string> order = MapOrder(s);
  // The first call removes its own member and every other member: the value
  // it was handed must stay readable, and nobody else is visited.
  log_.action = [&](RValue*) {
    for (const std::string& name : order) CallAndDrop(F_VariableStructRemove, {Obj(s), Str(name.c_str())});
  };
  Foreach(s);
  // An ASSERT, because the lines below index the first entry.
  ASSERT_EQ(log_.calls.size(), 1u);
  EXPECT_EQ(log_.calls[0].first, order[0]);
  // substr(1) strips the "s" from the name: if the first member is s4, the recorded value must be
  // "text4".
  EXPECT_EQ(log_.calls[0].second, "text" + order[0].substr(1));
  EXPECT_EQ(s->m_slotMap->count, 0u);
}

TEST_F(StructForeachTest, CallbackAddingMembersKeepsTheWalkBounded) {
  CScriptObject* s = Plain();
  SetReal(s, "p", 1);
  SetReal(s, "q", 2);
  // Counts across calls so that every new name is distinct: the first call adds new0 to new9, the
  // second new10 to new19.
  int added = 0;
  // Every call adds members (growing and rehashing the map) and overwrites
  // the member it was given.
  log_.action = [&](RValue* args) {
    for (int i = 0; i < 10; ++i, ++added) SetReal(s, ("new" + std::to_string(added)).c_str(), added);
    RValue name;
    // The set call gets its own copy of the name, while args[0] stays as the walk passed it;
    // RecordingCallback still reads it after this action.
    RValue_Copy(&name, &args[0]);
    CallAndDrop(F_VariableStructSet, {Obj(s), name, Str("replaced")});
  };
  Foreach(s);
  // Only p and q are visited. If added members were walked too, each visit would add ten more and
  // the walk would not end.
  ASSERT_EQ(log_.calls.size(), 2u);
  std::map<std::string, std::string> seen(log_.calls.begin(), log_.calls.end());
  // The log holds the old values "1" and "2" although the members were already overwritten when it
  // was written: an argument is a value of its own, not a view of the slot.
  EXPECT_EQ(seen, (std::map<std::string, std::string>{{"p", "1"}, {"q", "2"}}));
  // 2 original members plus 2 calls with 10 additions each; overwriting p and q adds none.
  EXPECT_EQ(s->m_slotMap->count, 22u);
  EXPECT_EQ(Text(*Member(s, "p")), "replaced");
}

TEST_F(StructForeachTest, CallbackThatThrowsEndsTheWalk) {
  CScriptObject* s = Plain();
  for (int i = 0; i < 6; ++i) SetReal(s, ("t" + std::to_string(i)).c_str(), i);
  // The first call throws to a handler outside the walk (what a caught throw
  // leaves: the handler found); nothing more may be called.
  log_.action = [](RValue*) { vm::g_exception_state.handler_found = true; };
  Foreach(s);
  // The walk must leave the flag set, so that the code outside it still sees the throw.
  EXPECT_TRUE(Exception_HandlerFound());
  // The exception state is global. It is reset before the ASSERT below, which could leave the test
  // early and carry the flag into later tests.
  Exception_ResetState();
  ASSERT_EQ(log_.calls.size(), 1u);
  EXPECT_EQ(log_.calls[0].first, MapOrder(s)[0]);
  EXPECT_EQ(s->m_slotMap->count, 6u);
}

TEST_F(StructForeachTest, ArgumentErrors) {
  CScriptObject* s = Plain();
  SetReal(s, "a", 1);
  const std::string not_struct = ErrorsOf([&] { CallAndDrop(F_StructForeach, {Real(3), callback_}); });
  EXPECT_NE(not_struct.find("struct_foreach :: argument 0 should be of type struct"), std::string::npos);
  const std::string not_method = ErrorsOf([&] { CallAndDrop(F_StructForeach, {Obj(s), Str("nope")}); });
  EXPECT_NE(not_method.find("argument 1 is neither a method or a function"), std::string::npos) << not_method;
  // Both bad calls are refused before the callback runs even once.
  EXPECT_TRUE(log_.calls.empty());
}

// ---- Static structs ------------------------------------------------------------------

TEST_F(StructFunctionsTest, StaticGetAndSet) {
  CScriptObject* a = Plain();
  CScriptObject* b = Plain();
  RValue statics = CallAndDrop(F_StaticGet, {Obj(a)});
  ASSERT_EQ(RValue_GetKind(statics), VALUE_OBJECT);
  // The pointers are compared: static_get hands out the shared prototype object itself, not a copy
  // of it.
  EXPECT_EQ(statics.pObj, Struct_SharedPrototype());
  // Function indices below the scripts have no statics.
  EXPECT_EQ(RValue_GetKind(CallAndDrop(F_StaticGet, {Real(5)})), VALUE_UNDEFINED);

  CallAndDrop(F_StaticSet, {Obj(a), Obj(b)});
  // static_set replaces the prototype link of its first argument, and static_get reads the same
  // link back.
  EXPECT_EQ(a->m_prototype, b);
  EXPECT_EQ(CallAndDrop(F_StaticGet, {Obj(a)}).pObj, b);
  // a now sees b's members (and, through b, the shared prototype's).
  SetReal(b, "shared", 4);
  // The member was added to b after the link was made, so the lookup has to follow the prototype
  // at the time of the call.
  EXPECT_EQ(CallAndDrop(F_VariableStructGet, {Obj(a), Str("shared")}).val, 4.0);
  // This takes two steps, from a to b and from b to the shared prototype. It works because
  // static_set on a left b's own link alone.
  EXPECT_TRUE(CallAndDrop(F_VariableStructExists, {Obj(a), Str("toString")}).val != 0);
}

TEST_F(StructFunctionsTest, StaticSetRefusesLoops) {
  CScriptObject* a = Plain();
  CScriptObject* b = Plain();
  CScriptObject* c = Plain();
  CallAndDrop(F_StaticSet, {Obj(b), Obj(a)});  // b -> a
  CallAndDrop(F_StaticSet, {Obj(c), Obj(b)});  // c -> b -> a
  CScriptObject* const before = a->m_prototype;
  // Each choice would lead a's chain back to a: directly with a itself, after one step through b,
  // and after two through c and b. Checking only the immediate prototype would miss the last.
  for (CScriptObject* statics : {a, c, b}) {
    const std::string errors = ErrorsOf([&] { CallAndDrop(F_StaticSet, {Obj(a), Obj(statics)}); });
    EXPECT_NE(errors.find("static_set :: infinite loop detected, unable to set"), std::string::npos);
    // A refused call must leave the old link in place, not a cleared or half-changed one.
    EXPECT_EQ(a->m_prototype, before);
  }
}

TEST_F(StructFunctionsTest, CloningAStaticStructIsRefused) {
  CScriptObject* s = Plain();
  // For a plain struct this is the shared prototype, as StaticGetAndSet checks.
  RValue statics = CallAndDrop(F_StaticGet, {Obj(s)});
  const std::string errors = ErrorsOf([&] { CallAndDrop(F_VariableClone, {statics}); });
  EXPECT_NE(errors.find("Unable to clone a static structure"), std::string::npos);
}

}  // namespace
}  // namespace struct_functions_test
