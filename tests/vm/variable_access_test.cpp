// Object and global variables: the built-in rule for instances, prototype and
// static-struct lookup, property setters, the rollback write guard, global
// slots, unset globals and the global marks.
#include <gtest/gtest.h>

#include "value/ref_array.h"
#include "value/script_object.h"
#include "vm/code.h"
#include "vm/interpreter.h"
#include "variable_test_support.h"

namespace {

using variable_test::ErrorsOf;
using variable_test::Real;
using variable_test::Unset;
using variable_test::VariableTest;

// Exercises reads and writes of variables through the Variable_ calls, first on structs and
// instances, then on a global object. The accessors here play the part of engine built-ins and
// property setters, and the setters bump one shared counter, so a test can tell a setter call from
// a plain slot write. Each fixture runs the VariableTest set-up before its own. Tests then look
// past the call's return value to FindSlot, the reported errors or the counter, because a write
// can return true and still store nothing.
int g_setter_calls = 0;

// A null self answers -1, which differs from the values the tests store, so a read without an
// instance would show up.
bool GetX(CInstance* self, int32_t, RValue* result) {
  RValue_SetReal(result, self ? self->x : -1.0);
  return true;
}
// The counter moves before the value is stored, so even a write of an unchanged value is seen. The
// value is narrowed to float; the 5.0 used below survives that exactly and can be compared with
// EXPECT_EQ.
bool SetX(CInstance* self, int32_t, RValue* value) {
  ++g_setter_calls;
  self->x = static_cast<float>(value->val);
  return true;
}

// Drops the value it is given and stores nothing. The counter is therefore the sole sign that a
// write was routed to the property.
RValue* CountingPropertySetter(CScriptObject*, CScriptObject*, RValue* result, int32_t, RValue**) {
  ++g_setter_calls;
  return result;
}

class VariableAccessTest : public VariableTest {
 protected:
  void SetUp() override {
    VariableTest::SetUp();
    // The counter is a file-level variable that outlives each test, so it has to start from zero
    // here for the absolute counts below to hold.
    g_setter_calls = 0;
  }
  // A table with two instance rows (x settable, ro read-only) and one
  // engine-wide row.
  void UseSmallTable() {
    Variable_BuiltIn_Reset();
    Variable_BuiltIn_Add("x", GetX, SetX);
    Variable_BuiltIn_Add("ro", GetX, nullptr);
    // The position of this call matters: two rows exist at this point, so the instance count
    // becomes 2. Ids 0 (x) and 1 (ro) count as instance built-ins, and engine_wide gets id 2, just
    // past them. The tests use these ids as literals, so changing the order of the rows breaks
    // them.
    Variable_BuiltIn_MarkInstanceCount();
    Variable_BuiltIn_Add("engine_wide", GetX, SetX);
  }
  // Folds three checks into one comparison: a missing slot or one that holds no real gives
  // -12345.0, a number the tests never store, so a match proves presence, kind and value together.
  double SlotReal(CScriptObject* object, int32_t id) {
    const RValue* slot = object->FindSlot(id);
    return slot && RValue_GetKind(slot) == VALUE_REAL ? slot->val : -12345.0;
  }
};

// Id 0 is written to a struct and to an instance in turn. On the struct it becomes an ordinary
// slot and the counter stays 0; on the instance the setter takes it, so x changes and no slot
// appears.
TEST_F(VariableAccessTest, BuiltInSetterRunsOnlyForInstances) {
  UseSmallTable();
  CScriptObject* plain = NewStruct();
  CInstance* instance = NewInstance(100001, nullptr);
  RValue five = Real(5.0);

  EXPECT_TRUE(Variable_SetByIndex(plain, 0, VARIABLE_NO_INDEX, &five));
  EXPECT_EQ(g_setter_calls, 0);
  EXPECT_EQ(SlotReal(plain, 0), 5.0) << "a struct keeps x as a member";

  EXPECT_TRUE(Variable_SetByIndex(instance, 0, VARIABLE_NO_INDEX, &five));
  EXPECT_EQ(g_setter_calls, 1);
  EXPECT_EQ(instance->x, 5.0f);
  EXPECT_EQ(instance->FindSlot(0), nullptr);

  RValue result = Unset();
  EXPECT_TRUE(Variable_GetByIndex(instance, 0, VARIABLE_NO_INDEX, &result));
  EXPECT_EQ(result.val, 5.0);

  // Rows from the instance built-in count on are never reached through slots.
  EXPECT_TRUE(Variable_SetByIndex(instance, 2, VARIABLE_NO_INDEX, &five));
  // Id 2 equals the instance count, so although engine_wide has a setter, the write goes to a slot
  // and the counter stays at 1.
  EXPECT_EQ(g_setter_calls, 1);
  EXPECT_EQ(SlotReal(instance, 2), 5.0);
}

TEST_F(VariableAccessTest, ReadOnlyBuiltInOnAnInstanceRefusesTheWrite) {
  UseSmallTable();
  CInstance* instance = NewInstance(100001, nullptr);
  RValue five = Real(5.0);
  // Starts as true so that the false expected below can come from nothing but the call.
  bool ok = true;
  const std::string errors = ErrorsOf([&] { ok = Variable_SetByIndex(instance, 1, VARIABLE_NO_INDEX, &five); });
  EXPECT_FALSE(ok);
  EXPECT_NE(errors.find("unable to set built in variable ro"), std::string::npos) << errors;
}

TEST_F(VariableAccessTest, MissingMemberReadsUnsetOrBecomesAnArrayForWriting) {
  CScriptObject* plain = NewStruct();
  const int32_t id = Variable_SlotIdFromName("list");
  // Starts as a real so that the unset kind below proves a failed read overwrites the result and
  // doesn't just leave it alone.
  RValue result = Real(1.0);
  EXPECT_FALSE(Variable_GetByIndex(plain, id, VARIABLE_NO_INDEX, &result));
  EXPECT_EQ(RValue_GetKind(&result), VALUE_UNSET);
  EXPECT_EQ(plain->FindSlot(id), nullptr) << "a read creates nothing";

  // The same missing id, now with the flags of a read that prepares a write: it succeeds and
  // leaves a new array in the struct's own slot.
  EXPECT_TRUE(Variable_GetByIndex(plain, id, VARIABLE_NO_INDEX, &result, true, false));
  const RValue* slot = plain->FindSlot(id);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(RValue_GetKind(slot), VALUE_ARRAY);
  EXPECT_EQ(Variable_GetCurrentContainer(), nullptr) << "the container is restored";
}

// The value sits two prototypes up, in grand, and parent has no slot for it, so the lookup has to
// pass through an object that knows nothing of the name.
TEST_F(VariableAccessTest, ReadsFollowThePrototypeChain) {
  CScriptObject* grand = NewStruct();
  CScriptObject* parent = NewStruct();
  CScriptObject* child = NewStruct();
  child->m_prototype = parent;
  parent->m_prototype = grand;
  const int32_t id = Variable_SlotIdFromName("inherited");
  RValue seven = Real(7.0);
  ASSERT_TRUE(Variable_SetByIndex(grand, id, VARIABLE_NO_INDEX, &seven));

  RValue result = Unset();
  EXPECT_TRUE(Variable_GetByIndex(child, id, VARIABLE_NO_INDEX, &result));
  EXPECT_EQ(result.val, 7.0);

  // An own unset slot counts as absent.
  RValue* own = CScriptObject::GetSlotById(child, id);
  // GetSlotById gives child a slot of its own, which is then left unset. The lookup must judge by
  // the kind of the slot and not by its existence, and still reach the 7 in grand.
  RValue_SetUnset(own);
  result = Unset();
  EXPECT_TRUE(Variable_GetByIndex(child, id, VARIABLE_NO_INDEX, &result));
  EXPECT_EQ(result.val, 7.0);
}

TEST_F(VariableAccessTest, StructWithoutPrototypeFallsBackToTheRunningStaticStruct) {
  CScriptObject* statics = NewStruct();
  CScriptObject* plain = NewStruct();
  const int32_t id = Variable_SlotIdFromName("shared_count");
  RValue three = Real(3.0);
  ASSERT_TRUE(Variable_SetByIndex(statics, id, VARIABLE_NO_INDEX, &three));

  RValue result = Unset();
  EXPECT_FALSE(Variable_GetByIndex(plain, id, VARIABLE_NO_INDEX, &result)) << "no code runs";

  CCode code(0);
  code.m_staticStruct = statics;
  VMExecContext context;
  VM_SetCode(&context, &code);
  // The current context is interpreter-wide state, and the one installed here lives on this test's
  // stack. It is put back before the expectations run, so no later code can follow a pointer to a
  // dead context.
  VMExecContext* saved = vm::g_interp.current;
  vm::g_interp.current = &context;
  result = Unset();
  const bool found = Variable_GetByIndex(plain, id, VARIABLE_NO_INDEX, &result);
  vm::g_interp.current = saved;
  code.m_staticStruct = nullptr;
  EXPECT_TRUE(found);
  EXPECT_EQ(result.val, 3.0);
}

// Reads climb the whole prototype chain, but a write looks for a property one level up and no
// further. With the property in holder, direct reaches it and keeps no slot; two_up has middle in
// between, so it gets a slot of its own and the counter stays at 1.
TEST_F(VariableAccessTest, WriteReachesAPropertyOfTheDirectPrototypeOnly) {
  const int32_t id = Variable_SlotIdFromName("prop");
  CScriptObject* holder = NewStruct();
  RValue property;
  RValue_NewProperty(&property, nullptr, nullptr, CountingPropertySetter);
  *CScriptObject::GetSlotById(holder, id) = property;
  RValue one = Real(1.0);

  CScriptObject* direct = NewStruct();
  direct->m_prototype = holder;
  EXPECT_TRUE(Variable_SetByIndex(direct, id, VARIABLE_NO_INDEX, &one));
  EXPECT_EQ(g_setter_calls, 1);
  EXPECT_EQ(direct->FindSlot(id), nullptr) << "the property took the write";

  CScriptObject* middle = NewStruct();
  middle->m_prototype = holder;
  CScriptObject* two_up = NewStruct();
  two_up->m_prototype = middle;
  EXPECT_TRUE(Variable_SetByIndex(two_up, id, VARIABLE_NO_INDEX, &one));
  EXPECT_EQ(g_setter_calls, 1);
  EXPECT_EQ(SlotReal(two_up, id), 1.0) << "a property two prototypes up is not seen";
}

TEST_F(VariableAccessTest, RollbackGuardProtectsManagedInstances) {
  CObjectDef managed_def(-1);
  managed_def.SetName("obj_player");
  managed_def.m_index = 0;
  managed_def.m_flags = OBJECTDEF_FLAG_MANAGED;
  CObjectDef plain_def(-1);
  plain_def.SetName("obj_cloud");
  plain_def.m_index = 1;
  CInstance* managed = NewInstance(100001, &managed_def);
  CInstance* unmanaged = NewInstance(100002, &plain_def);
  const int32_t id = Variable_SlotIdFromName("target");
  Rollback_ManagedGame = true;

  // A depth above zero makes managed objects read-only, and the reason text set next is appended
  // to the reported error.
  Rollback_ReadOnlyDepth = 1;
  std::snprintf(Rollback_ReadOnlyReason, kRollbackReasonSize, "%s",
                "Managed object can't be changed during the draw event");
  RValue one = Real(1.0);
  bool ok = false;
  std::string errors = ErrorsOf([&] { ok = Variable_SetByIndex(managed, id, VARIABLE_NO_INDEX, &one); });
  // A refused write still returns true. The error text and the missing slot are what show that
  // nothing was stored.
  EXPECT_TRUE(ok);
  EXPECT_NE(errors.find("Writing to variable 'target' in managed object 'obj_player' which is read-only. "
                        "Managed object can't be changed during the draw event"),
            std::string::npos)
      << errors;
  EXPECT_EQ(managed->FindSlot(id), nullptr);

  // With the depth back at 0 the first rule is out of the way, and a second one remains: a managed
  // object may not hold a reference to an unmanaged instance.
  Rollback_ReadOnlyDepth = 0;
  RValue ref;
  RValue_SetRef(&ref, 0x04000001u, unmanaged->m_id);
  errors = ErrorsOf([&] { ok = Variable_SetByIndex(managed, id, VARIABLE_NO_INDEX, &ref); });
  EXPECT_TRUE(ok);
  EXPECT_NE(errors.find("Writing reference to unmanaged object 'obj_cloud' to variable 'target' in "
                        "managed object 'obj_player'."),
            std::string::npos)
      << errors;
  EXPECT_EQ(managed->FindSlot(id), nullptr);

  // A ref of another type with the same index is no instance.
  RValue sprite_ref;
  RValue_SetRef(&sprite_ref, 0x01000001u, unmanaged->m_id);
  EXPECT_TRUE(Variable_SetByIndex(managed, id, VARIABLE_NO_INDEX, &sprite_ref));
  ASSERT_NE(managed->FindSlot(id), nullptr);

  // The flag is set on the instance itself while its object definition stays unmanaged, and that
  // is enough for the same reference to be accepted.
  unmanaged->m_instanceFlags |= INSTANCE_FLAG_MANAGED;
  errors = ErrorsOf([&] { ok = Variable_SetByIndex(managed, id, VARIABLE_NO_INDEX, &ref); });
  EXPECT_EQ(errors.find("unmanaged"), std::string::npos);
  EXPECT_EQ(RValue_GetKind(managed->FindSlot(id)), VALUE_REF);
}

// Gives each test a global object made for four slots and a global count of 4, so ids 0 to 3 are
// the declared globals.
class GlobalVariablesTest : public VariableTest {
 protected:
  void SetUp() override {
    VariableTest::SetUp();
    global_ = NewStruct(4);
    Variable_SetGlobalObject(global_);
    Variable_SetGlobalCount(4);
  }
  CScriptObject* global_ = nullptr;
};

TEST_F(GlobalVariablesTest, NewGlobalGetsFlags7AndAnOverwriteKeepsFlags) {
  RValue one = Real(1.0);
  Variable_Global_Set(2, VARIABLE_NO_INDEX, &one);
  RValue* slot = global_->FindSlot(2);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->flags, 7u);
  // Changes the flags by hand to something other than the 7 a new slot gets. The second write must
  // then replace the value alone; if it treated the slot as new, the flags would return to 7.
  slot->flags = RVFLAG_ENUMERABLE;
  RValue two = Real(2.0);
  Variable_Global_Set(2, VARIABLE_NO_INDEX, &two);
  EXPECT_EQ(slot->flags, static_cast<uint32_t>(RVFLAG_ENUMERABLE));
  RValue result = Unset();
  EXPECT_TRUE(Variable_Global_Get(2, VARIABLE_NO_INDEX, &result));
  EXPECT_EQ(result.val, 2.0);
}

TEST_F(GlobalVariablesTest, UnsetGlobalReadsUnset) {
  const int32_t id = Variable_SlotIdFromName("never_assigned");
  RValue result = Real(9.0);
  Variable_Global_Get(id, VARIABLE_NO_INDEX, &result);
  EXPECT_EQ(RValue_GetKind(&result), VALUE_UNSET);
  EXPECT_EQ(Variable_GetCurrentContainer(), nullptr);
}

// Covers two ways of having nowhere to store a global: an object with no slots, and no object at
// all. Reads return false in both, and a write creates no slot.
TEST_F(GlobalVariablesTest, GlobalWithoutSlotsHoldsNothing) {
  CScriptObject* empty = NewStruct(0);
  Variable_SetGlobalObject(empty);
  RValue one = Real(1.0);
  Variable_Global_Set(0, VARIABLE_NO_INDEX, &one);
  EXPECT_EQ(empty->FindSlot(0), nullptr);
  RValue result = Unset();
  EXPECT_FALSE(Variable_Global_Get(0, VARIABLE_NO_INDEX, &result));
  Variable_SetGlobalObject(nullptr);
  EXPECT_FALSE(Variable_Global_Get(0, VARIABLE_NO_INDEX, &result));
  // Nothing can be inspected without a global object, so this write merely has to return.
  Variable_Global_Set(0, VARIABLE_NO_INDEX, &one);
}

// The global already holds 1.0, so this shows that a read for writing replaces an existing real
// with an array, and does not act on missing values alone.
TEST_F(GlobalVariablesTest, ReadingForWriteMakesTheGlobalAnArray) {
  RValue one = Real(1.0);
  Variable_Global_Set(1, VARIABLE_NO_INDEX, &one);
  RValue result = Unset();
  EXPECT_TRUE(Variable_Global_Get(1, VARIABLE_NO_INDEX, &result, true, false));
  EXPECT_EQ(RValue_GetKind(global_->FindSlot(1)), VALUE_ARRAY);
}

TEST_F(GlobalVariablesTest, ArrayElementsOfGlobals) {
  RValue value = Real(4.0);
  // Writing element 2 of an unset global makes the array and sizes it to index + 1, hence the
  // length of 3. Reading element 7 later fails and raises the index error flag instead of growing
  // it.
  Variable_Global_Set(3, 2, &value);
  RValue* slot = global_->FindSlot(3);
  ASSERT_NE(slot, nullptr);
  ASSERT_EQ(RValue_GetKind(slot), VALUE_ARRAY);
  EXPECT_EQ(Array_Length(slot->pRefArray), 3);
  RValue result = Unset();
  EXPECT_TRUE(Variable_Global_Get(3, 2, &result));
  EXPECT_EQ(result.val, 4.0);
  EXPECT_FALSE(Variable_Global_Get(3, 7, &result));
  EXPECT_TRUE(Array_State().indexError);
}

// A deleted global keeps its slot, which turns unset. The flags of a new global permit this; with
// the writable flag alone the delete is refused and the value stays. Deleting a global that was
// never set counts as success.
TEST_F(GlobalVariablesTest, DeleteHonoursTheConfigurableFlag) {
  RValue one = Real(1.0);
  Variable_Global_Set(0, VARIABLE_NO_INDEX, &one);
  EXPECT_TRUE(Variable_Global_Delete(0, VARIABLE_NO_INDEX));
  EXPECT_EQ(RValue_GetKind(global_->FindSlot(0)), VALUE_UNSET);
  Variable_Global_Set(1, VARIABLE_NO_INDEX, &one);
  global_->FindSlot(1)->flags = RVFLAG_WRITABLE;
  EXPECT_FALSE(Variable_Global_Delete(1, VARIABLE_NO_INDEX));
  EXPECT_EQ(RValue_GetKind(global_->FindSlot(1)), VALUE_REAL);
  EXPECT_TRUE(Variable_Global_Delete(3, VARIABLE_NO_INDEX)) << "nothing to delete";
}

TEST_F(GlobalVariablesTest, MarksStartEmptyAndGrowInSteps) {
  EXPECT_EQ(Variable_Global_MarkCount(), 10000);
  EXPECT_EQ(Variable_Global_IsMarked(100000), 0);
  // A mark is kept at id - 100000, here index 5, which lies within the first 10000 entries.
  Variable_Global_Mark(100005);
  EXPECT_EQ(Variable_Global_IsMarked(100005), 1);
  EXPECT_EQ(Variable_Global_IsMarked(100004), 0);
  // An id below 100000 would give index -1, so it is ignored and changes neither the marks nor
  // their length.
  Variable_Global_Mark(99999);
  EXPECT_EQ(Variable_Global_IsMarked(99999), 0);
  EXPECT_EQ(Variable_Global_MarkCount(), 10000);
  // Index 10000 is one past the end, and the length grows to the next multiple of 1000 that holds
  // it: 11000. In the same way index 13500 gives 14000. Asking about an index past the end answers
  // 0.
  Variable_Global_Mark(100000 + 10000);
  EXPECT_EQ(Variable_Global_MarkCount(), 11000);
  Variable_Global_Mark(100000 + 13500);
  EXPECT_EQ(Variable_Global_MarkCount(), 14000);
  EXPECT_EQ(Variable_Global_IsMarked(100000 + 13500), 1);
  EXPECT_EQ(Variable_Global_IsMarked(100000 + 20000), 0);
  EXPECT_EQ(Variable_Global_IsMarked(INT32_MAX), 0);
}

TEST_F(VariableAccessTest, TargetNamesByObjectKind) {
  CObjectDef& def = *Object_Create(3, "obj_enemy");
  CInstance* enemy = NewInstance(100007, &def);
  CInstance* nameless = NewInstance(100008, nullptr);
  CScriptObject* script_struct = NewStruct();
  script_struct->m_className = "zav_Script_Vector2";
  CScriptObject* anonymous = NewStruct();
  anonymous->m_className = "zav_Script____struct___12";
  CScriptObject* accessor = NewStruct();
  accessor->m_objectKind = OBJECT_KIND_ACCESSOR;
  CScriptObject* method = NewStruct();
  method->m_objectKind = OBJECT_KIND_METHOD;
  CScriptObject* classless = NewStruct();

  // The name comes from self when there is one; with a null self, the instance is looked up by the
  // target id. An instance without an object definition, a struct without a class name and an id
  // nobody has share one placeholder.
  struct Case {
    CScriptObject* self;
    int32_t target;
    const char* name;
    bool no_instance;
  } cases[] = {
      {enemy, -1, "obj_enemy", false},
      {nullptr, 100007, "obj_enemy", false},
      {nameless, -1, "<unknown_object>", true},
      {script_struct, -1, "Vector2", false},
      {anonymous, -1, "struct", false},
      {accessor, -1, "accessor", false},
      {method, -1, "function", false},
      {classless, -1, "<unknown_object>", true},
      {nullptr, 100099, "<unknown_object>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag is cleared before each case, so a true seen afterwards was set by this lookup and
    // not left behind by the row before.
    Variable_SetNoInstance(false);
    EXPECT_STREQ(Variable_GetTargetName(c.self, nullptr, c.target), c.name);
    EXPECT_EQ(Variable_GetNoInstance(), c.no_instance);
  }
}

}  // namespace
