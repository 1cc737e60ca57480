// The room's instance lists: appends and head inserts keep both links and
// the count; unlinking an instance twice, or one no list holds, changes
// nothing; a room's removal of an instance unlinks it once.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "world/instance.h"
#include "world/instance_list.h"
#include "world/room.h"

namespace {

// Keeps the room's linked list honest by comparing both walking directions, the count and the
// returned flags after each change. The list links instances through their own m_pNext and
// m_pPrev, while instances_ owns them. TearDown therefore makes the list let go first, and the
// instances are destroyed later with the fixture's members.
class InstanceListTest : public ::testing::Test {
 protected:
  void TearDown() override {
    list_.Forget();  // the instances are the test's
    World_Reset();
  }
  CInstance* Make(int32_t id) {
    instances_.push_back(std::make_unique<CInstance>(id, nullptr));
    return instances_.back().get();
  }
  // Follows only m_pNext, as Backward follows only m_pPrev. Comparing both shows a change that
  // updated one link and missed the other.
  std::vector<int32_t> Forward() const {
    std::vector<int32_t> ids;
    for (const CInstance* i = list_.m_pFirst; i != nullptr; i = i->m_pNext) ids.push_back(i->m_id);
    return ids;
  }
  std::vector<int32_t> Backward() const {
    std::vector<int32_t> ids;
    for (const CInstance* i = list_.m_pLast; i != nullptr; i = i->m_pPrev) ids.push_back(i->m_id);
    return ids;
  }

  std::vector<std::unique_ptr<CInstance>> instances_;
  CInstanceList list_;
};

TEST_F(InstanceListTest, AppendAndInsertHeadKeepBothDirections) {
  CInstance* a = Make(1);
  CInstance* b = Make(2);
  CInstance* c = Make(3);
  list_.Append(a);
  list_.Append(b);
  // Appending 1 and 2, then putting 3 in front, reads 3, 1, 2 forwards and 2, 1, 3 backwards.
  list_.InsertHead(c);
  EXPECT_EQ(Forward(), (std::vector<int32_t>{3, 1, 2}));
  EXPECT_EQ(Backward(), (std::vector<int32_t>{2, 1, 3}));
  EXPECT_EQ(list_.m_count, 3);
  EXPECT_TRUE(list_.Contains(a));
  EXPECT_FALSE(list_.Contains(Make(4)));
}

TEST_F(InstanceListTest, UnlinkingTwiceOrAStrangerChangesNothing) {
  CInstance* a = Make(1);
  CInstance* b = Make(2);
  CInstance* c = Make(3);
  for (CInstance* i : {a, b, c}) list_.Append(i);
  // This order removes a middle node, then the first of two, then the only one left, so each round
  // changes a different set of links.
  for (CInstance* removed : {b, a, c}) {
    SCOPED_TRACE(removed->m_id);
    const int32_t before = list_.m_count;
    EXPECT_TRUE(list_.Unlink(removed));
    EXPECT_EQ(list_.m_count, before - 1);
    EXPECT_FALSE(list_.Unlink(removed)) << "a second unlink";
    EXPECT_EQ(list_.m_count, before - 1);
    EXPECT_EQ(removed->m_pNext, nullptr);
    EXPECT_EQ(removed->m_pPrev, nullptr);
  }
  EXPECT_EQ(list_.m_pFirst, nullptr);
  EXPECT_EQ(list_.m_pLast, nullptr);
  EXPECT_FALSE(list_.Unlink(Make(9)));
  EXPECT_FALSE(list_.Unlink(nullptr));
  EXPECT_EQ(list_.m_count, 0);
}

TEST_F(InstanceListTest, AWalkThatUnlinksTheCurrentInstanceReadsNextFirst) {
  for (int32_t id = 1; id <= 5; ++id) list_.Append(Make(id));
  std::vector<int32_t> seen;
  for (CInstance* i = list_.m_pFirst; i != nullptr;) {
    // Unlink sets m_pNext to null, so reading it after the removal would end this walk at id 1.
    CInstance* next = i->m_pNext;
    seen.push_back(i->m_id);
    // Ids 1, 3 and 5 go, which covers the head, an inner node and the tail during one walk.
    if (i->m_id % 2 == 1) list_.Unlink(i);
    i = next;
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Forward(), (std::vector<int32_t>{2, 4}));
  EXPECT_EQ(list_.m_count, 2);
}

TEST_F(InstanceListTest, RemoveInstanceTwiceUnlinksOnceAndKeepsTheCount) {
  CRoom room;
  CInstance* a = Make(100001);
  CInstance* b = Make(100002);
  CInstance* d = Make(100003);
  // The flags are set by hand to agree with m_Deactive, where d is put below.
  d->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_IN_DEACTIVATED_LIST;
  room.m_Active.Append(a);
  room.m_Active.Append(b);
  room.m_Deactive.Append(d);
  Instance_Register(a);
  // The first call takes the count from 2 to 1. The repeats, one with another last argument, must
  // leave it at 1 with b still first.
  CRoom::RemoveInstance(&room, a, false, true, false);
  CRoom::RemoveInstance(&room, a, false, true, false);
  CRoom::RemoveInstance(&room, a, false, true, true);
  EXPECT_EQ(room.m_Active.m_count, 1);
  EXPECT_EQ(room.m_Active.m_pFirst, b);
  EXPECT_EQ(Instance_FindByID(100001), nullptr) << "out of the id map";
  // The held-in-deactivated-list flag picks the list.
  CRoom::RemoveInstance(&room, d, false, true, false);
  EXPECT_EQ(room.m_Deactive.m_count, 0);
  EXPECT_EQ(room.m_Active.m_count, 1);
  // An instance of another room is not unlinked from this one.
  CRoom other;
  CInstance* e = Make(100004);
  other.m_Active.Append(e);
  CRoom::RemoveInstance(&room, e, false, true, true);
  EXPECT_EQ(other.m_Active.m_count, 1);
  EXPECT_EQ(room.m_Active.m_count, 1);
  // The rooms are locals whose lists still point at the fixture's instances, so both lists let go
  // before the rooms are destroyed.
  other.m_Active.Forget();
  room.m_Active.Forget();
}

}  // namespace
