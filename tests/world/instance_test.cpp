// A new instance's defaults and its binding to an object, alarms, the
// activation queue, and the world's iterator over every phase of an object
// target.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "world/instance.h"

namespace {

// These tests build instances in a freshly reset world and check their defaults, alarm bounds,
// activation and relink queues, and the order in which the iterator visits an object target. The
// fixture owns each instance made through Make, while queues, object lists and rooms refer to them
// by plain pointer. Teardown therefore frees the instances before the final World_Reset.
class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { World_Reset(); }
  void TearDown() override {
    // A test may point Run_Room at a room on its own stack, which is gone by the time teardown
    // runs, so the pointer is cleared before any instance is freed.
    Run_Room = nullptr;
    instances_.clear();
    World_Reset();
  }
  // The returned pointer is borrowed and stays valid while the vector grows, because only the
  // unique_ptrs move. Passing false for join makes an instance whose list state a test sets up by
  // hand.
  CInstance* Make(int32_t id, int32_t object_index, bool join = true) {
    instances_.push_back(std::make_unique<CInstance>(1.0f, 2.0f, id, object_index, join));
    return instances_.back().get();
  }
  std::vector<std::unique_ptr<CInstance>> instances_;
};

TEST_F(InstanceTest, DefaultsComeFromTheObject) {
  CObjectDef* object = Object_Create(0, "obj_box");
  object->m_depth = -7;
  object->m_maskIndex = 3;
  object->SetSolid(true);
  object->SetPersistent(true);
  object->SetVisible(false);
  object->SetManaged(true);
  const CInstance* box = Make(100001, 0);
  EXPECT_EQ(box->m_pObject, object);
  EXPECT_EQ(box->depth, -7.0f);
  EXPECT_EQ(box->mask_index, 3);
  // SetVisible(false) adds nothing to this mask, while the last two flags are expected although no
  // setter on the object asked for them.
  const uint32_t expected = INSTANCE_FLAG_SOLID | INSTANCE_FLAG_PERSISTENT | INSTANCE_FLAG_MANAGED |
                            INSTANCE_FLAG_BBOX_DIRTY | INSTANCE_FLAG_SEQUENCE_DRAWN;
  EXPECT_EQ(box->m_instanceFlags, expected);
  EXPECT_EQ(box->image_index, 0.0f);
  EXPECT_EQ(box->image_alpha, 1.0f);
  EXPECT_EQ(box->image_blend, 0xFFFFFFu);
  EXPECT_EQ(box->gravity_direction, 270.0f);
  EXPECT_EQ(box->xstart, 1.0f);
  EXPECT_EQ(box->yprevious, 2.0f);
  for (int32_t a : box->alarm) EXPECT_EQ(a, -1);
  EXPECT_EQ(box->bbox_right, 0.0f);
  EXPECT_EQ(box->m_eventPassStamp, EventPass_Current());

  // Object 0 exists here, so the stored index 0 looks like a binding to obj_box; only the null
  // m_pObject tells the two apart.
  const CInstance* none = Make(100002, -1);
  EXPECT_EQ(none->m_objectIndex, 0) << "object index -1 is stored as 0";
  EXPECT_EQ(none->m_pObject, nullptr) << "and binds nothing";
}

TEST_F(InstanceTest, AlarmsOutsideTheTwelveReadMinusOne) {
  CInstance* instance = Make(100001, -1);
  // Slot 11 is the last valid one; 12 and -1 lie just past either end, where a write is dropped
  // and a read gives -1, the same as an unset alarm.
  instance->SetAlarm(11, 4);
  instance->SetAlarm(12, 5);
  instance->SetAlarm(-1, 5);
  EXPECT_EQ(instance->GetAlarm(11), 4);
  EXPECT_EQ(instance->GetAlarm(12), -1);
  EXPECT_EQ(instance->GetAlarm(-1), -1);
}

TEST_F(InstanceTest, DeactivatingTwiceQueuesOnce) {
  CInstance* instance = Make(100001, -1);
  instance->Deactivate();
  instance->Deactivate();
  EXPECT_EQ(Instance_ActivationQueue.items.size(), 1u);
  EXPECT_TRUE(instance->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED);
  // This destroys the instance, so the local pointer must not be used afterwards.
  instances_.clear();
  EXPECT_TRUE(Instance_ActivationQueue.items.empty()) << "a freed instance leaves the queues";
}

TEST_F(InstanceTest, ObjectChangeWaitsInTheRelinkQueue) {
  Object_Create(0, "obj_a");
  Object_Create(1, "obj_b");
  CInstance* instance = Make(100001, 0);
  // Queueing switches m_pObject at once, but the objects' instance lists change only when
  // RelinkObject runs; the repeated request adds no second entry.
  Instance_QueueObjectRelink(instance, 1);
  Instance_QueueObjectRelink(instance, 1);
  EXPECT_EQ(Instance_RelinkQueue.items.size(), 1u);
  EXPECT_EQ(instance->m_pObject, Object_FindByIndex(1));
  EXPECT_EQ(Object_FindByIndex(0)->m_instances.count, 1) << "still listed under the old object";
  instance->RelinkObject();
  EXPECT_EQ(Object_FindByIndex(0)->m_instances.count, 0);
  EXPECT_EQ(Object_FindByIndex(1)->m_instances.count, 1);
}

TEST_F(InstanceTest, ObjectTargetsVisitEveryPhaseInOrder) {
  Object_Create(0, "obj_parent");
  Object_Create(1, "obj_child", 0);
  Object_Create(2, "obj_other");
  CRoom room;
  Run_Room = &room;
  CInstance* parent = Make(100001, 0);
  CInstance* child = Make(100002, 1);
  Make(100003, 2);
  // Changed into the child object this phase: not on its lists yet.
  CInstance* changed = Make(100004, 2);
  Instance_QueueObjectRelink(changed, 1);
  // Activated this phase from the deactivated list.
  CInstance* woken = Make(100005, 1, false);
  // Set by hand so that Activate meets an instance that counts as being on the deactivated list.
  woken->m_instanceFlags |= INSTANCE_FLAG_IN_DEACTIVATED_LIST;
  woken->Activate();
  // Asleep on the deactivated list.
  CInstance* asleep = Make(100006, 0, false);
  asleep->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_IN_DEACTIVATED_LIST;
  room.m_Deactive.Append(asleep);

  for (bool include_deactivated : {false, true}) {
    WorldInstanceIterator it;
    std::vector<CScriptObject*> seen;
    InstanceIterator_Init(&it, 0, nullptr, nullptr, include_deactivated);
    while (CScriptObject* i = InstanceIterator_Current(&it)) {
      seen.push_back(i);
      InstanceIterator_Next(&it);
    }
    // Target 0 also covers its child object 1: listed instances come first, then the one awaiting
    // relinking, then the one awaiting activation, and sleeping ones last if asked for.
    std::vector<CScriptObject*> expected = {parent, child, changed, woken};
    if (include_deactivated) expected.push_back(asleep);
    EXPECT_EQ(seen, expected) << include_deactivated;
  }
  // No object has index 7, and the two negative targets also yield nothing, even with deactivated
  // instances included.
  for (int32_t target : {-4, -6, 7}) {
    WorldInstanceIterator it;
    InstanceIterator_Init(&it, target, parent, child, true);
    EXPECT_EQ(InstanceIterator_Current(&it), nullptr) << target;
  }
  WorldInstanceIterator it;
  // Target -2 yields the fourth argument, here child, exactly once.
  InstanceIterator_Init(&it, -2, parent, child, false);
  EXPECT_EQ(InstanceIterator_Current(&it), child);
  InstanceIterator_Next(&it);
  EXPECT_EQ(InstanceIterator_Current(&it), nullptr);
  room.m_Deactive.Forget();  // the instances are the fixture's
  Run_Room = nullptr;
}

}  // namespace
