// Activation and deactivation: the queue and the stale snapshots, the notme
// rules, the region rules with touching boxes, activation by target, and
// dead instances that are never activated again.
#include "world/instance_activation.h"

#include <gtest/gtest.h>

#include "support/value_makers.h"
#include "world/instance_builtins.h"
#include "world/instance_command_support.h"
#include "world/instance_commands.h"
#include "world/instance_queries.h"
#include "world/pending_instance_work.h"

namespace {

using world_test::InstanceWorldTest;

// Looks at the flag alone, not at the list that holds the instance. The flag changes during the
// call, while the move between m_Active and m_Deactive waits for UpdateActiveLists, so in between
// a deactivated instance can still be on the active list. The tests check both sides of that gap:
// flags directly after a call, list counts after the update.
bool Deactivated(const CInstance* i) { return (i->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED) != 0; }

class ActivationTest : public InstanceWorldTest {
 protected:
  void SetUp() override {
    // The base must run first: it resets the world, sets Run_Room and makes sprite 0, which the
    // objects and Place rely on.
    InstanceWorldTest::SetUp();
    Object_Create(0, "obj_a")->m_spriteIndex = 0;
    Object_Create(1, "obj_b");  // no sprite
    // The order of these three calls is the order of the active list, which the snapshot tests
    // compare. a_ and b_ have 16 by 16 boxes, while c_ has no sprite and is tested as a point.
    a_ = Place(0, 0, 0);
    b_ = Place(0, 50, 0);
    c_ = Place(1, 200, 200);
  }
  void DeactivateAll(CScriptObject* self, bool not_me) {
    RValue arg = Real(not_me ? 1 : 0);
    F_InstanceDeactivateAll(nullptr, self, nullptr, 1, &arg);
  }
  // The region is left, top, width and height, so (0, 0, 50, 100) ends at x = 50. With inside true
  // the instances touching it are deactivated, with false the others. self matters when not_me is
  // set.
  void DeactivateRegion(float l, float t, float w, float h, bool inside, bool not_me, CScriptObject* self = nullptr) {
    RValue args[] = {Real(l), Real(t), Real(w), Real(h), Real(inside), Real(not_me)};
    F_InstanceDeactivateRegion(nullptr, self, nullptr, 6, args);
  }
  void ActivateRegion(float l, float t, float w, float h, bool inside) {
    RValue args[] = {Real(l), Real(t), Real(w), Real(h), Real(inside)};
    F_InstanceActivateRegion(nullptr, nullptr, nullptr, 5, args);
  }
  // The target may be an object index, an instance id or a negative keyword such as -3 for all.
  // self is null here, so the tests of -1 (self) call the built-in directly.
  void ActivateObject(double target) {
    RValue arg = Real(target);
    F_InstanceActivateObject(nullptr, nullptr, nullptr, 1, &arg);
  }
  CInstance* a_ = nullptr;
  CInstance* b_ = nullptr;
  CInstance* c_ = nullptr;
};

TEST_F(ActivationTest, DeactivateAllWithAndWithoutNotMe) {
  DeactivateAll(a_, true);
  EXPECT_FALSE(Deactivated(a_)) << "the caller stays active";
  EXPECT_TRUE(Deactivated(b_));
  EXPECT_TRUE(Deactivated(c_));
  UpdateActiveLists();
  // The counts follow the flags only now: a_ stays, b_ and c_ have moved over.
  EXPECT_EQ(room_.m_Active.m_count, 1);
  EXPECT_EQ(room_.m_Deactive.m_count, 2);
  EXPECT_TRUE(b_->m_instanceFlags & INSTANCE_FLAG_IN_DEACTIVATED_LIST);
  DeactivateAll(a_, false);
  EXPECT_TRUE(Deactivated(a_));
}

TEST_F(ActivationTest, DeactivatingAndActivatingInOnePhaseMovesNothing) {
  RValue target = Real(0);
  F_InstanceDeactivateObject(nullptr, nullptr, nullptr, 1, &target);
  EXPECT_TRUE(Deactivated(a_));
  EXPECT_TRUE(Deactivated(b_));
  EXPECT_FALSE(Deactivated(c_));
  EXPECT_EQ(Instance_GetDeactivatedList().size(), 2u) << "deactivated during the phase, still on the active list";
  // The flags are cleared before UpdateActiveLists has run, so the waiting moves must come to
  // nothing. An instance taken off and appended again would end up behind c_.
  ActivateObject(0);
  EXPECT_FALSE(Deactivated(a_));
  EXPECT_TRUE(Instance_GetDeactivatedList().empty());
  UpdateActiveLists();
  EXPECT_EQ(room_.m_Active.m_count, 3);
  EXPECT_EQ(room_.m_Deactive.m_count, 0);
  EXPECT_EQ(room_.m_Active.m_pFirst, a_) << "the order is kept";
}

TEST_F(ActivationTest, SnapshotsFollowTheQueueAndTheirStaleFlags) {
  EXPECT_EQ(Instance_GetActiveList(), (std::vector<CInstance*>{a_, b_, c_}));
  // Building the snapshot clears its stale flag; until something sets it again the same collection
  // can be handed out.
  EXPECT_FALSE(Instance_ActiveSnapshotStale);
  b_->Deactivate();
  // One deactivation makes both snapshots stale, since b_ leaves one and joins the other.
  EXPECT_TRUE(Instance_ActiveSnapshotStale);
  EXPECT_TRUE(Instance_DeactivatedSnapshotStale);
  // The snapshot goes by the flag: b_ is gone from it before UpdateActiveLists has moved it.
  EXPECT_EQ(Instance_GetActiveList(), (std::vector<CInstance*>{a_, c_}));
  UpdateActiveLists();
  EXPECT_EQ(Instance_GetDeactivatedList(), (std::vector<CInstance*>{b_}));
  // Activated during the phase: still on the deactivated list, found through the queue.
  b_->Activate();
  // b_ was made second but comes last: the instances already on the active list come first, then
  // those activated during the phase.
  EXPECT_EQ(Instance_GetActiveList(), (std::vector<CInstance*>{a_, c_, b_}));
  EXPECT_TRUE(Instance_GetDeactivatedList().empty());
  UpdateActiveLists();
  // A destruction makes the snapshot of its side stale.
  Instance_GetActiveList();
  Command_InstanceDestroy(a_);
  // Stale at once, although a destroyed instance stays on the room's active list until the room
  // removes it.
  EXPECT_TRUE(Instance_ActiveSnapshotStale);
  EXPECT_EQ(Instance_GetActiveList(), (std::vector<CInstance*>{c_, b_}));
  // A visitor gets the instances in place of the collection.
  std::vector<CInstance*> visited;
  // The lambda captures nothing, so that it converts to a plain function pointer; the vector
  // travels through the user argument.
  Instance_GetActiveList([](CInstance* i, void* user) { static_cast<std::vector<CInstance*>*>(user)->push_back(i); },
                         &visited);
  EXPECT_EQ(visited, (std::vector<CInstance*>{c_, b_}));
  // The collection built above had cleared the flag, so after a visit the flag does not promise a
  // usable snapshot.
  EXPECT_TRUE(Instance_ActiveSnapshotStale);
}

TEST_F(ActivationTest, DeactivateRegionCountsATouchingBoxAsInside) {
  // b covers 50 .. 66 (the stand-in box); the region 0 .. 50 touches it.
  DeactivateRegion(0, 0, 50, 100, false, false);
  EXPECT_FALSE(Deactivated(a_)) << "inside false: instances overlapping stay";
  EXPECT_FALSE(Deactivated(b_)) << "a touching box is inside";
  EXPECT_TRUE(Deactivated(c_));
  // Target -3 activates all, so the next region call starts from three active instances. No update
  // is needed in between, as the calls go by the flags.
  ActivateObject(-3);
  DeactivateRegion(0, 0, 50, 100, true, false);
  EXPECT_TRUE(Deactivated(a_));
  EXPECT_TRUE(Deactivated(b_));
  EXPECT_FALSE(Deactivated(c_));
  ActivateObject(-3);
  // a_ covers 0 .. 16 and lies in the region, so only notme keeps it active.
  DeactivateRegion(0, 0, 50, 100, true, true, a_);
  EXPECT_FALSE(Deactivated(a_)) << "notme activates the caller again";
  EXPECT_TRUE(Deactivated(b_));
}

TEST_F(ActivationTest, AfterARegionDeactivatesNothingDeactivateAllStillDeactivatesEveryone) {
  // The snapshot is built beforehand, and the region call then finds nobody, so nothing changes
  // that would make it stale. DeactivateAll must still reach all three afterwards.
  Instance_GetActiveList();
  DeactivateRegion(1000, 1000, 10, 10, true, false);
  EXPECT_FALSE(Deactivated(a_) || Deactivated(b_) || Deactivated(c_));
  DeactivateAll(nullptr, false);
  EXPECT_TRUE(Deactivated(a_) && Deactivated(b_) && Deactivated(c_));
}

TEST_F(ActivationTest, ActivateRegionTestsAnInstanceWithoutSpriteByItsPosition) {
  DeactivateAll(nullptr, false);
  UpdateActiveLists();
  // The region ends at 190 + 10 = 200, so the position of c_ is exactly on its corner and counts
  // as inside.
  ActivateRegion(190, 190, 10, 10, true);  // c sits at (200, 200), on the edge
  EXPECT_FALSE(Deactivated(c_));
  EXPECT_TRUE(Deactivated(a_));
  // a_ covers 0 .. 16 and overlaps the region, so it stays deactivated; b_ at 50 .. 66 lies
  // outside and is activated. c_ is active already from the call before.
  ActivateRegion(0, 0, 20, 20, false);  // everything outside 0 .. 20: b
  EXPECT_TRUE(Deactivated(a_));
  EXPECT_FALSE(Deactivated(b_));
}

TEST_F(ActivationTest, ActivateObjectTargets) {
  DeactivateAll(nullptr, false);
  UpdateActiveLists();
  ActivateObject(-5);
  ActivateObject(-4);
  EXPECT_TRUE(Deactivated(a_) && Deactivated(b_) && Deactivated(c_)) << "global and noone match nothing";
  // Ids start at 100001 in this fixture, well above the object indices 0 and 1, so a number cannot
  // mean both.
  ActivateObject(c_->m_id);
  EXPECT_FALSE(Deactivated(c_));
  ActivateObject(0);
  EXPECT_FALSE(Deactivated(a_) || Deactivated(b_));
  DeactivateAll(nullptr, false);
  UpdateActiveLists();
  F_InstanceActivateAll(nullptr, nullptr, nullptr, 0, nullptr);
  EXPECT_FALSE(Deactivated(a_) || Deactivated(b_) || Deactivated(c_));
  UpdateActiveLists();
  EXPECT_EQ(room_.m_Active.m_count, 3);
  RValue self_target = Real(-1);
  b_->Deactivate();
  // Target -1 needs the self argument, which the helper leaves null.
  F_InstanceActivateObject(nullptr, b_, nullptr, 1, &self_target);
  EXPECT_FALSE(Deactivated(b_));
}

TEST_F(ActivationTest, ADeadDeactivatedInstanceIsNeverActivated) {
  DeactivateAll(nullptr, false);
  UpdateActiveLists();
  // Set by hand, so no event runs and no dead instance is counted; only the flags can hold the two
  // back.
  a_->m_instanceFlags |= INSTANCE_FLAG_DEAD;
  b_->m_instanceFlags |= INSTANCE_FLAG_DESTROY_PENDING;
  // Writing the flags directly skips the marking that a real destruction does, so a snapshot built
  // earlier could still be taken as current.
  Instance_MarkSnapshotsStale();
  ActivateObject(-3);
  ActivateObject(a_->m_id);
  F_InstanceActivateAll(nullptr, nullptr, nullptr, 0, nullptr);
  // Covers -1000 .. 4000 both ways, so all three instances are inside and position cannot be what
  // keeps a_ and b_ out.
  ActivateRegion(-1000, -1000, 5000, 5000, true);
  RValue self_target = Real(-1);
  F_InstanceActivateObject(nullptr, a_, nullptr, 1, &self_target);
  EXPECT_TRUE(Deactivated(a_));
  EXPECT_TRUE(Deactivated(b_));
  // The control: c_ carries neither flag, so the same calls do activate it.
  EXPECT_FALSE(Deactivated(c_));
  // Takes back the flag set by hand before TearDown removes and deletes a_.
  a_->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_DEAD);
}

// An object change and an activation or deactivation of the same instance in
// one phase leave it listed once by its new object, and by no object while it
// is held deactivated: it was listed twice after its next activation (every
// event of the object's passes ran twice for it) or listed while deactivated.
TEST_F(ActivationTest, AnObjectChangeWithAnActivationInOnePhaseListsTheInstanceOnce) {
  struct Case {
    const char* what;
    void (*phase)(CInstance* a);  // the phase that changes obj_a's a_ into obj_b
    bool held;                    // deactivated after it
  };
  const Case cases[] = {
      {"changed, then deactivated",
       [](CInstance* a) {
         Command_InstanceChange(a, 1, false);
         a->Deactivate();
       },
       true},
      {"deactivated, then changed",
       [](CInstance* a) {
         a->Deactivate();
         Command_InstanceChange(a, 1, false);
       },
       true},
      {"held deactivated, activated and changed",
       [](CInstance* a) {
         a->Deactivate();
         // Moves a to the deactivated list first, so the activation and the object change both
         // wait for one instance that is on that list.
         UpdateActiveLists();
         a->Activate();
         Command_InstanceChange(a, 1, false);
       },
       false},
  };
  // Counts the entries instead of asking whether there is one, because a double entry is what the
  // test must notice.
  auto listed = [](const CObjectInstanceList& list, const CInstance* instance) {
    int32_t n = 0;
    for (const CInstanceNode* node = list.first; node != nullptr; node = node->next) n += node->instance == instance;
    return n;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.phase(a_);
    UpdateActiveLists();
    const CObjectDef* obj_a = Object_FindByIndex(0);
    const CObjectDef* obj_b = Object_FindByIndex(1);
    EXPECT_EQ(listed(obj_a->m_instances, a_) + listed(obj_a->m_allInstances, a_), 0);
    EXPECT_EQ(listed(obj_b->m_instances, a_), c.held ? 0 : 1);
    EXPECT_EQ(listed(obj_b->m_allInstances, a_), c.held ? 0 : 1);
    // Where a_ was held this lists it for the first time; in the last case it is active already
    // and the call must not add a second entry.
    a_->Activate();
    UpdateActiveLists();
    EXPECT_EQ(listed(obj_b->m_instances, a_), 1);
    EXPECT_EQ(listed(obj_b->m_allInstances, a_), 1);
    EXPECT_EQ(obj_b->m_instances.count, 2) << "c_ and a_";
    EXPECT_EQ(Command_InstanceNumber(1), 2);
    // Back to obj_a for the next case.
    Command_InstanceChange(a_, 0, false);
    UpdateActiveLists();
    // Asserted, not expected: the next case starts from a_ listed by obj_a, and its results would
    // mean nothing otherwise.
    ASSERT_EQ(listed(obj_a->m_instances, a_), 1);
    ASSERT_EQ(listed(obj_b->m_instances, a_), 0);
  }
}

}  // namespace
