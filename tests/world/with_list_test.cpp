// The with-iteration list: moving to the end, membership through the link's
// owner, clearing, and gathering an object's instances once each.
#include "support/room_support.h"
#include "world/with_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "world/instance.h"

namespace {

class WithListTest : public ::testing::Test {
 protected:
  void SetUp() override { World_Reset(); }
  void TearDown() override {
    World_Reset();
    instances_.clear();
  }

  CInstance* Make(int32_t id, CObjectDef* object = nullptr, uint32_t flags = 0) {
    instances_.push_back(std::make_unique<CInstance>(id, object));
    instances_.back()->m_instanceFlags = flags;
    return instances_.back().get();
  }

  static std::vector<int32_t> Ids() {
    std::vector<int32_t> ids;
    for (CInstance* i = WithList_First(); i != nullptr; i = WithList_Next(i)) ids.push_back(i->m_id);
    return ids;
  }
  using Ids_t = std::vector<int32_t>;

  std::vector<std::unique_ptr<CInstance>> instances_;
};

TEST_F(WithListTest, AppendMovesToTheEnd) {
  CInstance* a = Make(1);
  CInstance* b = Make(2);
  CInstance* c = Make(3);
  EXPECT_FALSE(WithList_Contains(a));
  EXPECT_EQ(a->m_withLink.next, &a->m_withLink);  // a fresh link points to itself
  EXPECT_FALSE(WithList_AppendTest(a));
  WithList_Append(b);
  WithList_Append(c);
  EXPECT_EQ(Ids(), (Ids_t{1, 2, 3}));
  // Already last: unchanged.
  EXPECT_TRUE(WithList_AppendTest(c));
  EXPECT_EQ(Ids(), (Ids_t{1, 2, 3}));
  // First and middle members move to the end.
  EXPECT_TRUE(WithList_AppendTest(a));
  EXPECT_EQ(Ids(), (Ids_t{2, 3, 1}));
  WithList_Append(c);
  EXPECT_EQ(Ids(), (Ids_t{2, 1, 3}));
  EXPECT_EQ(WithList_Count(), 3);
}

TEST_F(WithListTest, ClearResetsEveryLink) {
  CInstance* a = Make(1);
  CInstance* b = Make(2);
  WithList_Append(a);
  WithList_Append(b);
  WithList_Clear();
  EXPECT_EQ(WithList_First(), nullptr);
  EXPECT_EQ(WithList_Count(), 0);
  for (CInstance* i : {a, b}) {
    EXPECT_FALSE(WithList_Contains(i));
    EXPECT_EQ(i->m_withLink.next, &i->m_withLink);
    EXPECT_EQ(i->m_withLink.prev, &i->m_withLink);
    EXPECT_EQ(i->m_withLink.owner, nullptr);
  }
  // The list works again after a clear.
  WithList_Append(b);
  EXPECT_EQ(Ids(), (Ids_t{2}));
}

TEST_F(WithListTest, PopAndRemove) {
  CInstance* a = Make(1);
  CInstance* b = Make(2);
  CInstance* c = Make(3);
  for (CInstance* i : {a, b, c}) WithList_Append(i);
  WithList_Remove(b);
  EXPECT_FALSE(WithList_Contains(b));
  EXPECT_EQ(Ids(), (Ids_t{1, 3}));
  EXPECT_EQ(WithList_PopFirst(), a);
  EXPECT_FALSE(WithList_Contains(a));
  EXPECT_EQ(WithList_PopFirst(), c);
  EXPECT_EQ(WithList_PopFirst(), nullptr);
  WithList_Remove(b);  // not in the list: nothing
  EXPECT_EQ(WithList_Next(b), nullptr);
}

TEST_F(WithListTest, DeletedMemberLeavesTheList) {
  CInstance* a = Make(1);
  WithList_Append(a);
  {
    CInstance doomed(2, nullptr);
    WithList_Append(&doomed);
  }
  CInstance* c = Make(3);
  WithList_Append(c);
  EXPECT_EQ(Ids(), (Ids_t{1, 3}));
}

// The object's list (its own and its children's instances), then the two
// queues; each instance once, flagged ones left out.
TEST_F(WithListTest, CollectObjectCountsEachInstanceOnce) {
  CObjectDef& parent = *Object_Create(1, nullptr);
  CObjectDef& child = *Object_Create(2, nullptr, parent.m_index);
  CObjectDef& unrelated = *Object_Create(3, nullptr);
  CRoom room;
  CInstance* p1 = Make(101, &parent);
  CInstance* c1 = Make(102, &child);
  CInstance* dead = Make(103, &parent, INSTANCE_FLAG_DEAD);
  CInstance* p2 = Make(104, &parent);
  for (CInstance* i : {p1, c1, dead, p2}) TestRoom_AddActive(&room, i);
  CInstance* queued_child = Make(105, &child);
  CInstance* queued_other = Make(106, &unrelated);
  Instance_RelinkQueue.items = {c1, queued_other, nullptr};
  Instance_QueueActivation(queued_child);
  Instance_QueueActivation(p1);

  EXPECT_EQ(WithList_CollectObject(1, INSTANCE_FLAGS_SKIP), 4);
  // c1 met again in the relink queue moves to the end; p1 in the activation
  // queue too.
  EXPECT_EQ(Ids(), (Ids_t{104, 102, 105, 101}));
  EXPECT_EQ(WithList_CollectObject(2, INSTANCE_FLAGS_SKIP), 2);
  EXPECT_EQ(Ids(), (Ids_t{102, 105}));
  // With no flags to skip the dead one is in.
  EXPECT_EQ(WithList_CollectObject(1, 0), 5);
  EXPECT_EQ(WithList_CollectObject(99, INSTANCE_FLAGS_SKIP), 0);
  EXPECT_EQ(WithList_Count(), 0);
  World_Reset();
}

// The target iterator visits the same instances once each.
TEST_F(WithListTest, InstanceIteratorUsesTheSameRules) {
  CObjectDef& object = *Object_Create(4, nullptr);
  CRoom room;
  CInstance* a = Make(201, &object);
  CInstance* b = Make(202, &object, INSTANCE_FLAG_DEACTIVATED);
  TestRoom_AddActive(&room, a);
  TestRoom_AddActive(&room, b);
  Instance_RelinkQueue.items = {a};
  const auto visit = [](bool include_deactivated) {
    InstanceIterator it;
    InstanceIterator_Init(&it, 4, nullptr, nullptr, include_deactivated);
    Ids_t ids;
    for (CScriptObject* o = InstanceIterator_Current(&it); o != nullptr;
         InstanceIterator_Next(&it), o = InstanceIterator_Current(&it)) {
      ids.push_back(static_cast<CInstance*>(o)->m_id);
    }
    return ids;
  };
  EXPECT_EQ(visit(false), (Ids_t{201}));
  EXPECT_EQ(visit(true), (Ids_t{202, 201}));
  EXPECT_EQ(WithList_Count(), 0);
  World_Reset();
}

}  // namespace
