// The instance-id table: buckets by id AND 511, first node wins, removal of
// the instance's own node, id changes, and the deleting clears.
#include "world/instance_id_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "value/object_table.h"
#include "value/script_object.h"
#include "world/instance.h"

namespace {

// Counts its deletions.
class CountedInstance : public CInstance {
 public:
  CountedInstance(int32_t id, int* deleted) : CInstance(id, nullptr), deleted_(deleted) {}
  ~CountedInstance() override { ++*deleted_; }

 private:
  int* deleted_;
};

class InstanceIdTableTest : public ::testing::Test {
 protected:
  void SetUp() override { InstanceIdTable_Forget(); }
  void TearDown() override { InstanceIdTable_Forget(); }

  CInstance* Make(int32_t id) {
    instances_.push_back(std::make_unique<CInstance>(id, nullptr));
    return instances_.back().get();
  }
  std::vector<std::unique_ptr<CInstance>> instances_;
};

TEST_F(InstanceIdTableTest, IdsThatShareABucketAreBothFound) {
  CInstance* a = Make(100001);
  CInstance* b = Make(100001 + 512);
  CInstance* c = Make(100002);
  for (CInstance* i : {a, b, c}) Instance_Register(i);
  EXPECT_EQ(InstanceIdTable_Count(), 3);
  EXPECT_EQ(Instance_FindByID(100001), a);
  EXPECT_EQ(Instance_FindByID(100001 + 512), b);
  EXPECT_EQ(Instance_FindByID(100002), c);
  EXPECT_EQ(Instance_FindByID(100003), nullptr);
  EXPECT_EQ(Instance_FindByID(-5), nullptr);
  // Both live in bucket id AND 511, in insertion order.
  const InstanceIdBucket* bucket = InstanceIdTable_Bucket(100001 & 511);
  ASSERT_NE(bucket->first, nullptr);
  EXPECT_EQ(bucket->first->value, a);
  EXPECT_EQ(bucket->last->value, b);
  EXPECT_EQ(bucket->first->next, bucket->last);
  EXPECT_EQ(bucket->last->prev, bucket->first);
  EXPECT_EQ(InstanceIdTable_Bucket(512), nullptr);
  EXPECT_EQ(InstanceIdTable_Bucket(-1), nullptr);
}

TEST_F(InstanceIdTableTest, RemovalTakesOnlyTheInstancesOwnNode) {
  CInstance* first = Make(100007);
  CInstance* second = Make(100007);  // the same id: no duplicate check
  Instance_Register(first);
  Instance_Register(second);
  EXPECT_EQ(Instance_FindByID(100007), first);  // the first node wins
  EXPECT_TRUE(InstanceIdTable_Remove(second));
  EXPECT_EQ(Instance_FindByID(100007), first);
  EXPECT_FALSE(InstanceIdTable_Remove(second));
  EXPECT_TRUE(InstanceIdTable_Remove(first));
  EXPECT_EQ(Instance_FindByID(100007), nullptr);
  EXPECT_EQ(InstanceIdTable_Count(), 0);
  const InstanceIdBucket* bucket = InstanceIdTable_Bucket(100007 & 511);
  EXPECT_EQ(bucket->first, nullptr);
  EXPECT_EQ(bucket->last, nullptr);
}

TEST_F(InstanceIdTableTest, MiddleNodeUnlinks) {
  CInstance* a = Make(100000);
  CInstance* b = Make(100512);
  CInstance* c = Make(101024);
  for (CInstance* i : {a, b, c}) Instance_Register(i);
  Instance_Unregister(b);
  const InstanceIdBucket* bucket = InstanceIdTable_Bucket(100000 & 511);
  EXPECT_EQ(bucket->first->value, a);
  EXPECT_EQ(bucket->first->next->value, c);
  EXPECT_EQ(bucket->last->prev->value, a);
  EXPECT_EQ(Instance_FindByID(101024), c);
  EXPECT_EQ(Instance_FindByID(100512), nullptr);
}

TEST_F(InstanceIdTableTest, ChangeIdMovesTheNode) {
  CInstance* a = Make(100010);
  Instance_Register(a);
  InstanceIdTable_ChangeId(a, 100600);
  EXPECT_EQ(a->m_id, 100600);
  EXPECT_EQ(Instance_FindByID(100010), nullptr);
  EXPECT_EQ(Instance_FindByID(100600), a);
  EXPECT_EQ(InstanceIdTable_Count(), 1);
  // An instance outside the table only gets the id.
  CInstance* b = Make(100011);
  InstanceIdTable_ChangeId(b, 100012);
  EXPECT_EQ(Instance_FindByID(100012), nullptr);
}

// An instance deleted while listed (twice, even) leaves no node behind.
TEST_F(InstanceIdTableTest, DeletedInstanceLeavesTheTable) {
  auto* a = new CInstance(100020, nullptr);
  Instance_Register(a);
  Instance_Register(a);
  EXPECT_EQ(InstanceIdTable_Count(), 2);
  delete a;
  EXPECT_EQ(InstanceIdTable_Count(), 0);
  EXPECT_EQ(Instance_FindByID(100020), nullptr);
}

TEST_F(InstanceIdTableTest, ClearDeletesEachInstanceOnce) {
  int deleted = 0;
  auto* a = new CountedInstance(100030, &deleted);
  auto* b = new CountedInstance(100030 + 512, &deleted);
  Instance_Register(a);
  Instance_Register(a);  // two nodes, one instance
  Instance_Register(b);
  InstanceIdTable_Clear();
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(InstanceIdTable_Count(), 0);
  EXPECT_EQ(Instance_FindByID(100030), nullptr);
}

// Shutdown: an instance entered in the object table leaves it before it is
// deleted, so nothing else meets the deleted instance again.
TEST_F(InstanceIdTableTest, DeleteAllTakesInstancesOutOfTheObjectTable) {
  // Every script object goes (an instance enters the table itself and makes
  // the shared instance prototype), not only the table's entries.
  ScriptObject_DeleteAll();
  int deleted = 0;
  auto* a = new CountedInstance(100040, &deleted);
  const int32_t slot = a->m_tableSlot;  // the constructor entered it
  ASSERT_GE(slot, 0);
  Instance_Register(a);
  ASSERT_EQ(ObjectTable_At(slot), a);
  InstanceIdTable_DeleteAll();
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(ObjectTable_At(slot), nullptr);
  EXPECT_EQ(InstanceIdTable_Count(), 0);
  ScriptObject_DeleteAll();
}

TEST_F(InstanceIdTableTest, ForgetLeavesInstancesAlone) {
  int deleted = 0;
  CountedInstance a(100050, &deleted);
  Instance_Register(&a);
  InstanceIdTable_Forget();
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(Instance_FindByID(100050), nullptr);
}

}  // namespace
