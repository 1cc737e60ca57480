// Reads and writes addressed by a target: object indices with their child
// objects and queues, instance ids, all instances, and the reporting variants.
#include <gtest/gtest.h>

#include "support/room_support.h"
#include "variable_test_support.h"

namespace {

using variable_test::ErrorsOf;
using variable_test::Real;
using variable_test::Unset;
using variable_test::VariableTest;

// Checks which instances a target number or a target value selects for variable reads and writes,
// and what is returned or reported when none is found. The fixture defines object 5 with child
// object 6, makes its own room the running one and resolves the slot id of hp. Tests place
// instances with a known hp, call the access under test, then check the returned value, the
// no-instance flag, the stored hp or the text ErrorsOf gathers. Flags, queues and a null Run_Room
// take instances out of reach or offer another way to them.
class VariableTargetsTest : public VariableTest {
 protected:
  void SetUp() override {
    // Must run first: the base resets the world and the name tables, so objects or a slot id made
    // earlier would not belong to this test.
    VariableTest::SetUp();
    parent_ = Object_Create(5, "obj_parent");
    child_ = Object_Create(6, "obj_child", 5);
    Run_Room = &room_;
    id_ = Variable_SlotIdFromName("hp");
  }
  void TearDown() override {
    // Has to precede the base TearDown, which deletes the instances this list still points to.
    room_.m_Active.Forget();  // the instances are the fixture's
    VariableTest::TearDown();
  }

  // Registers the instance, puts it on the room's active list and stores hp through the instance
  // itself, not through a target. The fixture keeps ownership, so callers never delete the result.
  CInstance* Spawn(int32_t id, CObjectDef* def, double hp) {
    CInstance* instance = NewInstance(id, def);
    TestRoom_AddActive(&room_, instance);
    RValue value = Real(hp);
    CScriptObject::GetSlotById(instance, id_);
    Variable_SetByIndex(instance, id_, VARIABLE_NO_INDEX, &value);
    return instance;
  }
  // Looks in the object's own slot, bypassing target lookup, so a check doesn't rely on the code
  // under test. A missing or non-number slot gives -1.0, a value no test here stores in hp.
  double Hp(CScriptObject* object) {
    const RValue* slot = object->FindSlot(id_);
    return slot && RValue_GetKind(slot) == VALUE_REAL ? slot->val : -1.0;
  }

  CObjectDef* parent_ = nullptr;  // the world's table owns them
  CObjectDef* child_ = nullptr;
  CRoom room_;
  int32_t id_ = -1;
};

TEST_F(VariableTargetsTest, ObjectReadSkipsInactiveAndFindsQueuedChildren) {
  CInstance* dead = Spawn(100001, parent_, 1.0);
  dead->m_instanceFlags |= INSTANCE_FLAG_DEAD;
  CInstance* asleep = Spawn(100002, parent_, 2.0);
  asleep->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
  // Made with NewInstance rather than Spawn, so it is registered but not on the room's active
  // list.
  CInstance* queued = NewInstance(100003, child_);
  RValue three = Real(3.0);
  Variable_SetByIndex(queued, id_, VARIABLE_NO_INDEX, &three);
  Instance_QueueActivation(queued);

  RValue result = Unset();
  EXPECT_TRUE(Variable_GetFromTarget(5, id_, VARIABLE_NO_INDEX, &result));
  EXPECT_EQ(result.val, 3.0);
  EXPECT_FALSE(Variable_GetNoInstance());

  // The child instance stays registered, yet with the queue empty the read of object 5 no longer
  // reaches it: the result turns false and the no-instance flag true.
  Instance_ClearActivationQueue();
  result = Unset();
  EXPECT_FALSE(Variable_GetFromTarget(5, id_, VARIABLE_NO_INDEX, &result));
  EXPECT_TRUE(Variable_GetNoInstance());
}

TEST_F(VariableTargetsTest, ReadsByIdAllAndOtherTargets) {
  Spawn(100001, parent_, 1.0);
  CInstance* second = Spawn(100002, child_, 2.0);
  // Target -3 reads the first instance spawned, hence 1.0 and not 2.0, and 6 reaches only the
  // child's instance. An unused id, an undefined object, -1 and -7 all fail; hp is compared only
  // where ok is true.
  struct Case {
    int32_t target;
    bool ok;
    double hp;
  } cases[] = {
      {-3, true, 1.0}, {100002, true, 2.0}, {6, true, 2.0},   {100050, false, 0},
      {7, false, 0},   {-1, false, 0},      {-7, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    RValue result = Unset();
    EXPECT_EQ(Variable_GetFromTarget(c.target, id_, VARIABLE_NO_INDEX, &result), c.ok);
    EXPECT_EQ(Variable_GetNoInstance(), !c.ok);
    if (c.ok) {
      EXPECT_EQ(result.val, c.hp);
    }
  }
  // A pending destroy hides an instance even from a read by its own id.
  second->m_instanceFlags |= INSTANCE_FLAG_DESTROY_PENDING;
  RValue result = Unset();
  EXPECT_FALSE(Variable_GetFromTarget(100002, id_, VARIABLE_NO_INDEX, &result));
  // Instance 100001 is still live on room_, but -3 goes through the running room, so without one
  // the read fails.
  Run_Room = nullptr;
  EXPECT_FALSE(Variable_GetFromTarget(-3, id_, VARIABLE_NO_INDEX, &result));
}

TEST_F(VariableTargetsTest, WriteToAnObjectReachesChildrenAndTheRelinkQueue) {
  CInstance* a = Spawn(100001, parent_, 1.0);
  CInstance* b = Spawn(100002, child_, 1.0);
  CInstance* asleep = Spawn(100003, child_, 1.0);
  asleep->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
  // Gets no hp before the write, so Hp would give -1.0 if the write missed it.
  CInstance* relinked = NewInstance(100004, child_);
  Instance_RelinkQueue.items.push_back(relinked);
  RValue nine = Real(9.0);
  EXPECT_TRUE(Variable_SetOnTarget(5, id_, VARIABLE_NO_INDEX, &nine));
  EXPECT_EQ(Hp(a), 9.0);
  EXPECT_EQ(Hp(b), 9.0);
  EXPECT_EQ(Hp(asleep), 1.0);
  EXPECT_EQ(Hp(relinked), 9.0);
}

TEST_F(VariableTargetsTest, WritesThatFindNoInstance) {
  RValue one = Real(1.0);
  // ErrorsOf swallows exceptions, so ok starts true: the check for false passes only if the call
  // returned false instead of throwing.
  bool ok = true;
  std::string errors = ErrorsOf([&] { ok = Variable_SetOnTarget(-3, id_, VARIABLE_NO_INDEX, &one); });
  EXPECT_FALSE(ok);
  EXPECT_NE(errors.find("Unable to find any instance for object index '-3'"), std::string::npos) << errors;

  errors = ErrorsOf([&] { Variable_SetOnTarget(5, id_, VARIABLE_NO_INDEX, &one); });
  EXPECT_NE(errors.find("Unable to find any instance for object index '5' name 'obj_parent'"),
            std::string::npos)
      << errors;
  // No object 42 is defined, so the message prints (null) where object 5 had its name.
  errors = ErrorsOf([&] { Variable_SetOnTarget(42, id_, VARIABLE_NO_INDEX, &one); });
  EXPECT_NE(errors.find("Unable to find any instance for object index '42' name '(null)'"),
            std::string::npos)
      << errors;
  errors = ErrorsOf([&] { Variable_SetOnTarget(100077, id_, VARIABLE_NO_INDEX, &one); });
  EXPECT_NE(errors.find("Unable to find any instance for object index '100077'"), std::string::npos)
      << errors;

  // The id now belongs to a registered instance, which separates this silent failure from the
  // reported one for the unknown id 100077.
  CInstance* dead = Spawn(100001, parent_, 1.0);
  dead->m_instanceFlags |= INSTANCE_FLAG_DEAD;
  errors = ErrorsOf([&] { ok = Variable_SetOnTarget(100001, id_, VARIABLE_NO_INDEX, &one); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(errors, "") << "a dead instance is skipped silently";

  // A queued instance of the object that is skipped for its flags still
  // counts as belonging to it: no message.
  CInstance* queued = NewInstance(100009, child_);
  queued->m_instanceFlags |= INSTANCE_FLAG_DEAD;
  Instance_QueueActivation(queued);
  errors = ErrorsOf([&] { Variable_SetOnTarget(6, id_, VARIABLE_NO_INDEX, &one); });
  EXPECT_EQ(errors, "");

  // The same target was reported above while the room was merely empty; with no running room it
  // fails without a message.
  Run_Room = nullptr;
  errors = ErrorsOf([&] { ok = Variable_SetOnTarget(-3, id_, VARIABLE_NO_INDEX, &one); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(errors, "") << "no room: nothing to report";
  // Called outside ErrorsOf, so an exception would fail the test: -7 has to be refused by a plain
  // false.
  EXPECT_FALSE(Variable_SetOnTarget(-7, id_, VARIABLE_NO_INDEX, &one));
}

// A write to -3 changes both instances whatever their object, whereas a read of -3 takes its value
// from a single one.
TEST_F(VariableTargetsTest, WriteToAllInstances) {
  CInstance* a = Spawn(100001, parent_, 1.0);
  CInstance* b = Spawn(100002, child_, 1.0);
  RValue four = Real(4.0);
  EXPECT_TRUE(Variable_SetOnTarget(-3, id_, VARIABLE_NO_INDEX, &four));
  EXPECT_EQ(Hp(a), 4.0);
  EXPECT_EQ(Hp(b), 4.0);
}

TEST_F(VariableTargetsTest, GetValueReportsFailedReads) {
  RValue result = Unset();
  EXPECT_TRUE(Variable_GetValue(-4, id_, VARIABLE_NO_INDEX, &result));
  EXPECT_EQ(RValue_GetKind(&result), VALUE_UNDEFINED);
  // Unlike Variable_GetFromTarget, which returns false when object 5 has no instance, this variant
  // returns true.
  EXPECT_TRUE(Variable_GetValue(5, id_, VARIABLE_NO_INDEX, &result)) << "no instance: true";

  Spawn(100001, parent_, 1.0);
  bool ok = true;
  // An instance exists now but lacks the variable, and that is the case that returns false and is
  // reported.
  std::string errors = ErrorsOf([&] { ok = Variable_GetValue(-3, Variable_SlotIdFromName("absent"),
                                                             VARIABLE_NO_INDEX, &result); });
  EXPECT_FALSE(ok);
  EXPECT_NE(errors.find("Variable Get -3 ("), std::string::npos) << errors;

  RValue hp_array = Real(1.0);
  CInstance* holder = Spawn(100002, parent_, 0.0);
  // Writing index 0 replaces the number 0.0 from Spawn with an array of length 1, so reading index
  // 4 below reports range [1].
  Variable_SetByIndex(holder, id_, 0, &hp_array);
  Array_ClearIndexError();
  errors = ErrorsOf([&] { Variable_GetValue(100002, id_, 4, &result); });
  EXPECT_NE(errors.find("Variable Index [4] out of range [1]"), std::string::npos) << errors;
}

TEST_F(VariableTargetsTest, ValueTargets) {
  CInstance* a = Spawn(100001, parent_, 1.0);
  CScriptObject* plain = NewStruct();
  RValue struct_target;
  struct_target.pObj = plain;
  struct_target.flags = 0;
  struct_target.kind = VALUE_OBJECT;
  // The fraction is dropped, not rounded: 100001.7 reaches instance 100001, while rounding would
  // give 100002, which no instance has.
  RValue id_target = Real(100001.7);
  RValue two = Real(2.0);

  EXPECT_TRUE(Variable_SetFromValue(&id_target, id_, VARIABLE_NO_INDEX, &two));
  EXPECT_EQ(Hp(a), 2.0);
  EXPECT_TRUE(Variable_SetFromValue(&struct_target, id_, VARIABLE_NO_INDEX, &two));
  EXPECT_EQ(Hp(plain), 2.0);
  RValue undefined;
  RValue_SetUndefined(&undefined);
  EXPECT_FALSE(Variable_SetFromValue(&undefined, id_, VARIABLE_NO_INDEX, &two));

  RValue result = Unset();
  EXPECT_TRUE(Variable_GetFromValue(&struct_target, id_, VARIABLE_NO_INDEX, &result));
  EXPECT_EQ(result.val, 2.0);
  // The message must name the variable, although the call passes only its slot id.
  std::string errors = ErrorsOf([&] {
    Variable_GetFromValue(&struct_target, Variable_SlotIdFromName("nope"), VARIABLE_NO_INDEX, &result);
  });
  EXPECT_NE(errors.find("Unable to get variable nope from object"), std::string::npos) << errors;

  // Here -1 resolves to the self argument, so the read yields the 2.0 stored in a above;
  // Variable_GetFromTarget, which takes no self, fails for -1.
  RValue self_target = Real(-1.0);
  result = Unset();
  Variable_ReadFromValue(&self_target, id_, VARIABLE_NO_INDEX, &result, a, nullptr);
  EXPECT_EQ(result.val, 2.0) << "-1 stands for self";

  RValue direct = Real(8.0);
  EXPECT_TRUE(Variable_SetDirectFromValue(&id_target, id_, VARIABLE_NO_INDEX, &direct));
  EXPECT_EQ(Hp(a), 8.0);
  EXPECT_FALSE(Variable_SetDirect(-7, id_, VARIABLE_NO_INDEX, &direct));
}

TEST_F(VariableTargetsTest, FindInstance) {
  CInstance* a = Spawn(100001, child_, 1.0);
  // The only instance is of child object 6, so finding it through 5 shows that the search includes
  // children.
  EXPECT_EQ(Variable_FindInstance(5), a);
  EXPECT_EQ(Variable_FindInstance(100001), a);
  // Starts non-null so that the null check proves the call returned null and did not throw inside
  // ErrorsOf.
  CInstance* found = a;
  const std::string errors = ErrorsOf([&] { found = Variable_FindInstance(42); });
  EXPECT_EQ(found, nullptr);
  EXPECT_NE(errors.find("Unable to find any instance for object index '42' name '(null)'"),
            std::string::npos);
}

}  // namespace
