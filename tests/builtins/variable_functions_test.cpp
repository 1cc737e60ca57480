// The variable built-ins called directly: globals, members of structs and
// instances by name over every kind of target, the name tests of the writing
// forms, set_pre/set_post, and access by variable id.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "builtins/struct_functions.h"
#include "builtins/variable_functions.h"
#include "support/struct_values.h"
#include "value/exception.h"
#include "variable_access_fixture.h"

namespace variable_functions_test {
namespace {

using varaccess_test::CallAndDrop;
using varaccess_test::Drop;
using varaccess_test::Obj;
using varaccess_test::Str;
using varaccess_test::Text;
using variable_test::ErrorsOf;

// Exercises the variable built-ins by calling their handlers directly and then checking the result
// as well as the stored state. Most tests write through one form, read back through another, and
// look at the member cell or member count to see that nothing else changed. Targets range from
// structs and instances to numbers that stand for instances, objects or the global object. The
// error paths matter as much: a refused name, a missing target, an out-of-range number or a
// conversion that throws must leave the members as they were. Tests that raise the exception flag
// clear it again before their next call.
constexpr uint32_t kInstanceRefTag = 0x04000001u;

class VariableFunctionsTest : public varaccess_test::VarAccessTest {};

// Strict about the kind: undefined, or a real 1, counts as not true. EXPECT_TRUE through this
// helper therefore also proves that the built-in returned a bool.
bool IsTrue(const RValue& v) { return RValue_GetKind(&v) == VALUE_BOOL && v.val != 0.0; }

// ---- Globals ---------------------------------------------------------------------

TEST_F(VariableFunctionsTest, GlobalSetGetExists) {
  EXPECT_FALSE(IsTrue(CallAndDrop(F_VariableGlobalExists, {Str("g_score")})));
  EXPECT_EQ(RValue_GetKind(CallAndDrop(F_VariableGlobalGet, {Str("g_score")})), VALUE_UNDEFINED);
  // Reading never creates an id.
  EXPECT_EQ(Variable_FindIdByName("g_score"), -1);

  CallAndDrop(F_VariableGlobalSet, {Str("g_score"), Real(42)});
  EXPECT_TRUE(IsTrue(CallAndDrop(F_VariableGlobalExists, {Str("g_score")})));
  RValue got = CallAndDrop(F_VariableGlobalGet, {Str("g_score")});
  ASSERT_EQ(RValue_GetKind(got), VALUE_REAL);
  EXPECT_EQ(got.val, 42.0);
  // A new global is enumerable, configurable and writable.
  const RValue* cell = Member(global_, "g_score");
  ASSERT_NE(cell, nullptr);
  // The comparison is exact, so an additional flag on the new cell fails as well as a lacking one.
  EXPECT_EQ(cell->flags, RVFLAG_ENUMERABLE | RVFLAG_CONFIGURABLE | RVFLAG_WRITABLE);

  // An existing global is overwritten in place.
  CallAndDrop(F_VariableGlobalSet, {Str("g_score"), Str("text")});
  // The result holds its own string reference, which is why it is kept in a variable and dropped
  // after the comparison.
  RValue text = CallAndDrop(F_VariableGlobalGet, {Str("g_score")});
  EXPECT_EQ(Text(text), "text");
  Drop(&text);
}

TEST_F(VariableFunctionsTest, BuiltInNamesAreNoGlobals) {
  for (const char* name : {"x", "score"}) {
    SCOPED_TRACE(name);
    // The slot map may not exist before the first member is stored, so a null map counts as zero
    // members.
    const int32_t members = global_->m_slotMap != nullptr ? static_cast<int32_t>(global_->m_slotMap->count) : 0;
    CallAndDrop(F_VariableGlobalSet, {Str(name), Real(9)});
    const int32_t after = global_->m_slotMap != nullptr ? static_cast<int32_t>(global_->m_slotMap->count) : 0;
    // The set must not create a member under a built-in name; an unchanged count shows this
    // without relying on the read forms checked next.
    EXPECT_EQ(after, members);
    EXPECT_EQ(RValue_GetKind(CallAndDrop(F_VariableGlobalGet, {Str(name)})), VALUE_UNDEFINED);
    EXPECT_FALSE(IsTrue(CallAndDrop(F_VariableGlobalExists, {Str(name)})));
  }
}

TEST_F(VariableFunctionsTest, DeclaredGlobalIsReachedByName) {
  // The declaration fixes a slot before any value exists. The set by name has to land in that very
  // slot, not in a second member of the same name, so the cell is looked up by slot number below.
  const int32_t slot = Variable_AddGlobalName("declared_lives");
  ASSERT_GE(slot, 0);
  CallAndDrop(F_VariableGlobalSet, {Str("declared_lives"), Real(3)});
  const RValue* cell = global_->FindSlot(slot);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->val, 3.0);
  EXPECT_EQ(CallAndDrop(F_VariableGlobalGet, {Str("declared_lives")}).val, 3.0);
  EXPECT_TRUE(IsTrue(CallAndDrop(F_VariableGlobalExists, {Str("declared_lives")})));
}

// ---- Targets -------------------------------------------------------------------------

struct TargetCase {
  const char* label;
  enum Kind { kStruct, kInstanceValue, kInstanceId, kInstanceRef, kObjectIndex, kMissingId, kGlobal } kind;
  // False when no object stands behind the target; the test then expects the "nothing there"
  // results instead of the stored value.
  bool designates;
};

class VariableTargetTest : public VariableFunctionsTest, public ::testing::WithParamInterface<TargetCase> {
 protected:
  // The target value and the object it should reach.
  RValue Target(TargetCase::Kind kind, CScriptObject** reached) {
    *reached = nullptr;
    // The pointer stays null unless a case sets it, and that null is how the test recognises a
    // target that designates nothing.
    switch (kind) {
      case TargetCase::kStruct: {
        CScriptObject* s = Plain();
        *reached = s;
        return Obj(s);
      }
      case TargetCase::kInstanceValue:
        *reached = Spawn(100010);
        return Obj(*reached);
      case TargetCase::kInstanceId:
        *reached = Spawn(100011);
        return Real(100011);
      case TargetCase::kInstanceRef: {
        *reached = Spawn(100012);
        // This value carries the instance id together with a tag, in contrast to the plain number
        // of the case above.
        RValue ref;
        RValue_SetRef(&ref, kInstanceRefTag, 100012);
        return ref;
      }
      case TargetCase::kObjectIndex:
        *reached = Spawn(100013);
        // The index names the object, not an instance. Only one instance of it has been spawned in
        // this test, so there is no doubt which one is reached.
        return Real(object_->m_index);
      case TargetCase::kMissingId:
        // An instance is present but has another id, so the lookup fails because 100099 matches
        // nothing and not because the room is empty.
        Spawn(100014);
        return Real(100099);
      case TargetCase::kGlobal:
        *reached = global_;
        return Real(-5);
    }
    // Each enumerator returns inside the switch, so only a value outside the enumeration gets
    // here.
    return Real(0);
  }
};

TEST_P(VariableTargetTest, SetGetExistsCountNames) {
  const TargetCase& c = GetParam();
  CScriptObject* reached = nullptr;
  const RValue target = Target(c.kind, &reached);
  // Checks the table against the helper before anything is called, since the branches below
  // dereference the pointer on the strength of that flag.
  ASSERT_EQ(reached != nullptr, c.designates);

  // Runs for the missing target too, where the write must have no effect; the reads that follow
  // show whether it had one.
  CallAndDrop(F_VariableStructSet, {target, Str("hp"), Real(7)});
  RValue got = CallAndDrop(F_VariableStructGet, {target, Str("hp")});
  RValue exists = CallAndDrop(F_VariableStructExists, {target, Str("hp")});
  RValue missing = CallAndDrop(F_VariableStructExists, {target, Str("mana")});
  RValue count = CallAndDrop(F_VariableStructNamesCount, {target});
  RValue names = CallAndDrop(F_VariableStructGetNames, {target});
  ASSERT_EQ(RValue_GetKind(names), VALUE_ARRAY);
  EXPECT_FALSE(IsTrue(missing));
  if (c.designates) {
    ASSERT_EQ(RValue_GetKind(got), VALUE_REAL);
    EXPECT_EQ(got.val, 7.0);
    EXPECT_EQ(RealOf(reached, "hp"), 7.0);
    EXPECT_TRUE(IsTrue(exists));
    // Compared with the live count, not with 1, because the object reached may hold other members
    // besides "hp".
    EXPECT_EQ(count.val, static_cast<double>(reached->m_slotMap->count));
    bool listed = false;
    // Searches the whole list, so the test does not depend on the order of the names.
    for (int32_t i = 0; i < names.pRefArray->length; ++i) listed |= Text(names.pRefArray->pElements[i]) == "hp";
    EXPECT_TRUE(listed);
  } else {
    EXPECT_EQ(RValue_GetKind(got), VALUE_UNDEFINED);
    EXPECT_FALSE(IsTrue(exists));
    // A missing target is told apart from an empty struct by its count, -1 against 0, while the
    // list of names is empty for both.
    EXPECT_EQ(count.val, -1.0);
    EXPECT_EQ(names.pRefArray->length, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, VariableTargetTest,
    ::testing::Values(TargetCase{"struct", TargetCase::kStruct, true},
                      TargetCase{"instance_value", TargetCase::kInstanceValue, true},
                      TargetCase{"instance_id", TargetCase::kInstanceId, true},
                      TargetCase{"instance_ref", TargetCase::kInstanceRef, true},
                      TargetCase{"object_index", TargetCase::kObjectIndex, true},
                      TargetCase{"missing_id", TargetCase::kMissingId, false},
                      TargetCase{"global", TargetCase::kGlobal, true}),
    [](const ::testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.label); });

TEST_F(VariableFunctionsTest, PlainStructHasItsPrototypesMembers) {
  CScriptObject* s = Plain();
  // The exists form looks through the prototype, where "toString" lives. The names and count forms
  // report own members only, which is why they give an empty list and 0 for the same struct.
  EXPECT_TRUE(IsTrue(CallAndDrop(F_VariableStructExists, {Obj(s), Str("toString")})));
  RValue names = CallAndDrop(F_VariableStructGetNames, {Obj(s)});
  ASSERT_EQ(RValue_GetKind(names), VALUE_ARRAY);
  EXPECT_EQ(names.pRefArray->length, 0);
  EXPECT_EQ(CallAndDrop(F_VariableStructNamesCount, {Obj(s)}).val, 0.0);
  // An unknown name is false, not an error, and creates no id.
  EXPECT_FALSE(IsTrue(CallAndDrop(F_VariableStructExists, {Obj(s), Str("never_named")})));
  EXPECT_EQ(RValue_GetKind(CallAndDrop(F_VariableStructGet, {Obj(s), Str("never_named")})), VALUE_UNDEFINED);
  EXPECT_EQ(Variable_FindIdByName("never_named"), -1);
}

TEST_F(VariableFunctionsTest, ExistsByObjectSkipsDeadAndDeactivated) {
  CInstance* dead = Spawn(100001);
  CInstance* asleep = Spawn(100002);
  CInstance* plain = Spawn(100003);
  SetReal(dead, "key", 1);
  SetReal(asleep, "key", 1);
  dead->m_instanceFlags |= INSTANCE_FLAG_DEAD;
  asleep->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
  // Two instances do have the key, but one is dead and the other deactivated; the only instance
  // that counts lacks it, so the answer is false.
  EXPECT_FALSE(IsTrue(CallAndDrop(F_VariableStructExists, {Real(object_->m_index), Str("key")})));
  SetReal(plain, "key", 1);
  EXPECT_TRUE(IsTrue(CallAndDrop(F_VariableStructExists, {Real(object_->m_index), Str("key")})));
  // All instances (-3) walks the room the same way.
  EXPECT_TRUE(IsTrue(CallAndDrop(F_VariableStructExists, {Real(-3), Str("key")})));
}

TEST_F(VariableFunctionsTest, InstanceBuiltInVariablesGoThroughTheirAccessors) {
  CInstance* inst = Spawn(100020);
  inst->x = 12.0f;
  // The value comes from the field of the instance: 12.0f is exact in binary, so it compares equal
  // to the double 12.0.
  EXPECT_EQ(CallAndDrop(F_VariableStructGet, {Obj(inst), Str("x")}).val, 12.0);
  EXPECT_TRUE(IsTrue(CallAndDrop(F_VariableStructExists, {Obj(inst), Str("x")})));
  CallAndDrop(F_VariableStructSet, {Obj(inst), Str("x"), Real(30)});
  EXPECT_EQ(inst->x, 30.0f);
  // No member was made for it.
  EXPECT_EQ(inst->m_slotMap == nullptr ? 0u : inst->m_slotMap->count, 0u);
}

// ---- Name tests -----------------------------------------------------------------------

struct NameCase {
  const char* name;
  // Matched as a substring of the collected error text, so the wording around it may vary.
  const char* error;  // null: accepted
};

TEST_F(VariableFunctionsTest, WritingFormsRefuseInternalAndEmptyNames) {
  const NameCase cases[] = {
      {"", "variable_struct_set: illegal to use empty names"},
      {"@@hidden", "illegal to use internal names (names that start with @@)"},
      {"@single", nullptr},
      {"a@@", nullptr},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    CScriptObject* s = Plain();
    const std::string errors =
        ErrorsOf([&] { CallAndDrop(F_VariableStructSet, {Obj(s), Str(c.name), Real(1)}); });
    // Works on the same struct as the call before. For an accepted name it stores 1 again, which
    // leaves the value checked below unchanged.
    const std::string post_errors =
        ErrorsOf([&] { CallAndDrop(F_VariableStructSetPost, {Obj(s), Str(c.name), Real(1)}); });
    if (c.error == nullptr) {
      EXPECT_EQ(errors, "");
      EXPECT_EQ(RealOf(s, c.name), 1.0);
    } else {
      EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
      // For the empty name the text searched for includes "variable_struct_set:", so the post form
      // has to report under that name and not under its own.
      EXPECT_NE(post_errors.find(c.error), std::string::npos) << post_errors;
      // A refused name must be turned down before anything is stored, by either form.
      EXPECT_EQ(s->m_slotMap == nullptr ? 0u : s->m_slotMap->count, 0u);
    }
  }
  // set_pre words its empty-name error without the built-in's name.
  CScriptObject* s = Plain();
  const std::string pre = ErrorsOf([&] { CallAndDrop(F_VariableStructSetPre, {Obj(s), Str(""), Real(1)}); });
  EXPECT_NE(pre.find("illegal to use empty names"), std::string::npos);
  EXPECT_EQ(pre.find("variable_struct_set:"), std::string::npos);
}

// A name's "toString" that throws to a handler outside the built-in (what a
// caught throw leaves: the handler found).
void ThrowingName(RValue* r, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  // Sets the flag directly and returns normally, so the built-in under test can learn of the throw
  // only by looking at the flag after the conversion.
  vm::g_exception_state.handler_found = true;
  // Hands back a usable name on purpose. Both the struct and the global object own an "hp" in the
  // test, so a built-in that carried on would read, overwrite or remove a real member.
  RValue_SetString(r, "hp");
}

// A struct that has never held a member may have no map; that counts as 0.
uint32_t MemberCount(const CScriptObject* obj) { return obj->m_slotMap != nullptr ? obj->m_slotMap->count : 0u; }

TEST_F(VariableFunctionsTest, ANameWhoseToStringThrowsEndsTheCall) {
  struct Case {
    const char* what;
    BuiltinHandler handler;
    bool global;  // the name is argument 0 (a global), else argument 1 of the struct
  };
  const Case cases[] = {
      {"variable_struct_set", F_VariableStructSet, false},
      {"variable_struct_set_pre", F_VariableStructSetPre, false},
      {"variable_struct_set_post", F_VariableStructSetPost, false},
      {"variable_struct_remove", F_VariableStructRemove, false},
      {"variable_struct_get", F_VariableStructGet, false},
      {"variable_struct_exists", F_VariableStructExists, false},
      {"variable_global_set", F_VariableGlobalSet, true},
      {"variable_global_get", F_VariableGlobalGet, true},
      {"variable_global_exists", F_VariableGlobalExists, true},
      {"variable_get_hash", F_VariableGetHash, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CScriptObject* s = Plain();
    SetReal(s, "hp", 7);
    SetReal(global_, "hp", 9);
    const uint32_t members = MemberCount(s);
    const uint32_t globals = MemberCount(global_);
    std::vector<RValue> args;
    // The struct goes first for the member forms. For the global forms and variable_get_hash the
    // name takes its place as argument 0.
    if (!c.global) args.push_back(Obj(s));
    args.push_back(StructWithToString(ThrowingName));
    // This is the value for the setting forms; the others are simply called with one argument
    // more.
    args.push_back(Real(1));
    RValue result;
    RValue_SetUndefined(&result);
    // No error after the throw, no result, and nothing read, written or
    // removed under whatever text the name gave.
    EXPECT_EQ(ErrorsOf([&] { result = CallAndDrop(c.handler, std::move(args)); }), "");
    // The built-in must leave the flag raised for whoever handles the exception, not swallow it.
    EXPECT_TRUE(Exception_HandlerFound());
    // Cleared by hand, or the next case would begin with a throw already pending and pass for the
    // wrong reason.
    vm::g_exception_state.handler_found = false;
    const uint32_t kind = RValue_GetKind(result);
    // The exists forms may answer with a false bool and the others with undefined; a true, a
    // number or a string means that the name was used after all.
    EXPECT_TRUE(kind == VALUE_UNDEFINED || (kind == VALUE_BOOL && result.val == 0.0)) << kind;
    Drop(&result);
    EXPECT_EQ(MemberCount(s), members);
    EXPECT_EQ(MemberCount(global_), globals);
    EXPECT_EQ(RealOf(s, "hp"), 7.0);
    EXPECT_EQ(RealOf(global_, "hp"), 9.0);
  }
}

// ---- set_pre / set_post ----------------------------------------------------------------

TEST_F(VariableFunctionsTest, SetPreReturnsNewSetPostReturnsOld) {
  CScriptObject* s = Plain();
  SetReal(s, "n", 2);
  // The member is 2 before the call and 5 after it, and the post form gives back the 2.
  EXPECT_EQ(CallAndDrop(F_VariableStructSetPost, {Obj(s), Str("n"), Real(5)}).val, 2.0);
  EXPECT_EQ(RealOf(s, "n"), 5.0);
  EXPECT_EQ(CallAndDrop(F_VariableStructSetPre, {Obj(s), Str("n"), Real(8)}).val, 8.0);
  EXPECT_EQ(RealOf(s, "n"), 8.0);
  // A new member: post gives undefined.
  EXPECT_EQ(RValue_GetKind(CallAndDrop(F_VariableStructSetPost, {Obj(s), Str("fresh"), Real(1)})),
            VALUE_UNDEFINED);
  // Strings keep their own references in the result.
  SetMember(s, "t", Str("old"));
  // The member has been overwritten by now, so "old" is still readable only because the result
  // holds a reference of its own, released by the Drop below.
  RValue old = CallAndDrop(F_VariableStructSetPost, {Obj(s), Str("t"), Str("new")});
  EXPECT_EQ(Text(old), "old");
  EXPECT_EQ(Text(*Member(s, "t")), "new");
  Drop(&old);

  // Built-in variables of instances go through their setters.
  CInstance* inst = Spawn(100030);
  inst->x = 3.0f;
  // The getter has to run before the setter: 3 is returned and 9 is left in the field.
  EXPECT_EQ(CallAndDrop(F_VariableStructSetPost, {Obj(inst), Str("x"), Real(9)}).val, 3.0);
  EXPECT_EQ(inst->x, 9.0f);
  // A missing target writes nothing and returns undefined.
  EXPECT_EQ(RValue_GetKind(CallAndDrop(F_VariableStructSetPre, {Real(100777), Str("n"), Real(1)})),
            VALUE_UNDEFINED);
}

// ---- Access by id ----------------------------------------------------------------------

// A valueOf that throws to a handler outside (the read then gives 0, not the
// id of "hp" returned here): nothing may be read or written under either.
void ThrowingHash(RValue* r, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  vm::g_exception_state.handler_found = true;
  // Looks the id up when the conversion runs, so "hp" must already have been registered; both uses
  // follow a SetReal that does this.
  RValue_SetReal(r, Variable_FindIdByName("hp"));
}

TEST_F(VariableFunctionsTest, AHashThatThrowsReadsAndWritesNothing) {
  CScriptObject* s = Plain();
  SetReal(s, "hp", 7);
  RValue got = CallAndDrop(F_StructGetFromHash, {Obj(s), StructWithValueOf(ThrowingHash)});
  EXPECT_TRUE(Exception_HandlerFound());
  // Reset between the two calls so that the flag seen after the second one was raised by that
  // call.
  vm::g_exception_state.handler_found = false;
  EXPECT_EQ(RValue_GetKind(got), VALUE_UNDEFINED);
  Drop(&got);
  const uint32_t members = MemberCount(s);
  CallAndDrop(F_StructSetFromHash, {Obj(s), StructWithValueOf(ThrowingHash), Real(1)});
  EXPECT_TRUE(Exception_HandlerFound());
  vm::g_exception_state.handler_found = false;
  EXPECT_EQ(RealOf(s, "hp"), 7.0);
  // The value of "hp" alone would not show a write under id 0, the number a failed read gives; an
  // additional member would.
  EXPECT_EQ(MemberCount(s), members);
}

TEST_F(VariableFunctionsTest, HashesReadAndWriteTheSameMembers) {
  // For this internal name no id is given out: the result is -1.
  EXPECT_EQ(CallAndDrop(F_VariableGetHash, {Str("@@Dispose@@")}).val, -1.0);
  CScriptObject* s = Plain();
  SetReal(s, "velocity", 4);
  const RValue hash = CallAndDrop(F_VariableGetHash, {Str("velocity")});
  // The hash is the variable id itself, passed as a real, so both ways of access lead to the same
  // cell.
  EXPECT_EQ(hash.val, static_cast<double>(Variable_FindIdByName("velocity")));
  EXPECT_EQ(CallAndDrop(F_StructGetFromHash, {Obj(s), hash}).val,
            CallAndDrop(F_VariableStructGet, {Obj(s), Str("velocity")}).val);
  CallAndDrop(F_StructSetFromHash, {Obj(s), hash, Real(11)});
  EXPECT_EQ(RealOf(s, "velocity"), 11.0);

  // A new name gets an id at once; reading it from a struct without it is undefined.
  const RValue fresh = CallAndDrop(F_VariableGetHash, {Str("brand_new")});
  // An id given to a new name lies at or above the base for named variables.
  EXPECT_GE(fresh.val, static_cast<double>(VARIABLE_ID_NAMED_BASE));
  EXPECT_EQ(RValue_GetKind(CallAndDrop(F_StructGetFromHash, {Obj(s), fresh})), VALUE_UNDEFINED);
  EXPECT_EQ(RValue_GetKind(CallAndDrop(F_StructGetFromHash, {Obj(s), Real(-4)})), VALUE_UNDEFINED);
  // Instances by id.
  CInstance* inst = Spawn(100040);
  // The target is the plain instance number here, so target lookup and access by id are used
  // together.
  CallAndDrop(F_StructSetFromHash, {Real(100040), hash, Real(6)});
  EXPECT_EQ(RealOf(inst, "velocity"), 6.0);
}

// A number past the 32-bit range designates nothing: not the instance, object
// or special target its low word spells, nor the variable id it spells.
TEST_F(VariableFunctionsTest, TargetsAndHashesPastTheIntegerRangeNameNothing) {
  CInstance* inst = Spawn(100050);
  SetReal(inst, "hp", 7);
  SetReal(global_, "hp", 9);
  // Adding 2^32 leaves the low 32 bits as they were. 2^32 + 100050 cut to 32 bits is 100050 again,
  // and 2^32 - 5 becomes -5, the global object, so a conversion that merely truncates would find a
  // target.
  const double two32 = 4294967296.0;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* what;
    RValue target;
    // Zero can serve as the mark because the "hp" of the instance is 7 and that of the global
    // object is 9.
    double want;  // the hp read; 0: nothing designated
  } cases[] = {
      {"the instance id", Real(100050), 7},
      {"the object index", Real(object_->m_index), 7},
      {"global", Real(-5), 9},
      {"2^32 + the instance id", Real(two32 + 100050), 0},
      {"int64 2^32 + the instance id", Int64(int64_t{1} << 32 | 100050), 0},
      {"-2^32 + the instance id", Real(-two32 + 100050), 0},
      {"2^32 + the object index", Real(two32 + object_->m_index), 0},
      {"2^32 - 5 (low word: global)", Real(two32 - 5), 0},
      {"2^32 - 3 (low word: all)", Real(two32 - 3), 0},
      {"int64 -2^32 - 3 (low word: all)", Int64(-(int64_t{1} << 32) - 3), 0},
      {"2^31", Real(2147483648.0), 0},
      {"1e300", Real(1e300), 0},
      {"-1e300", Real(-1e300), 0},
      {"inf", Real(inf), 0},
      {"-inf", Real(-inf), 0},
      {"NaN", Real(nan), 0},
  };
  const RValue hash = CallAndDrop(F_VariableGetHash, {Str("hp")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RValue got = CallAndDrop(F_VariableStructGet, {c.target, Str("hp")});
    RValue by_hash = CallAndDrop(F_StructGetFromHash, {c.target, hash});
    const bool exists = IsTrue(CallAndDrop(F_VariableStructExists, {c.target, Str("hp")}));
    // The in-range rows are the control: they show that the same calls do reach the object when
    // the number fits.
    if (c.want != 0) {
      EXPECT_EQ(got.val, c.want);
      EXPECT_EQ(by_hash.val, c.want);
      EXPECT_TRUE(exists);
      continue;
    }
    EXPECT_EQ(RValue_GetKind(got), VALUE_UNDEFINED);
    EXPECT_EQ(RValue_GetKind(by_hash), VALUE_UNDEFINED);
    EXPECT_FALSE(exists);
    // Each writing form uses a value of its own, 99, 98 or 97, so a stray write shows in the
    // failure message which form made it.
    CallAndDrop(F_VariableStructSet, {c.target, Str("hp"), Real(99)});
    CallAndDrop(F_StructSetFromHash, {c.target, hash, Real(98)});
    CallAndDrop(F_VariableStructSetPre, {c.target, Str("hp"), Real(97)});
    // Both possible victims are checked, since the low word may spell the instance, its object,
    // all instances or the global object.
    EXPECT_EQ(RealOf(inst, "hp"), 7.0);
    EXPECT_EQ(RealOf(global_, "hp"), 9.0);
  }

  // A variable id past the range names no small id.
  CScriptObject* s = Plain();
  SetReal(s, "hp", 3);
  const double id = hash.val;
  // Adding or subtracting 2^32 is exact in a double for an id of 32 bits, so these two differ from
  // the real id only above the low word.
  const double far[] = {two32 + id, -two32 + id, 1e300, nan};
  for (const double h : far) {
    EXPECT_EQ(RValue_GetKind(CallAndDrop(F_StructGetFromHash, {Obj(s), Real(h)})), VALUE_UNDEFINED) << h;
  }
  for (const double h : far) CallAndDrop(F_StructSetFromHash, {Obj(s), Real(h), Real(5)});
  EXPECT_EQ(RealOf(s, "hp"), 3.0);
  // The unshifted id still reads the member, so the refusals above are due to the range and not to
  // a bad id.
  EXPECT_EQ(CallAndDrop(F_StructGetFromHash, {Obj(s), Real(id)}).val, 3.0);
}

}  // namespace
}  // namespace variable_functions_test
