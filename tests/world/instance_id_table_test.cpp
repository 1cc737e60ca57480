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

// Removals skip instances the table holds no node of; one that is held
// stays removable however its removals went: registered twice it needs two,
// a removal under an id it was filed under no longer finds nothing yet
// keeps it removable, and after the table was emptied it registers again.
TEST_F(InstanceIdTableTest, EveryNodeOfAnInstanceStaysRemovable) {
  CInstance* twice = Make(100010);
  CInstance* renamed = Make(100011);
  CInstance* other = Make(100010 + 512);
  Instance_Register(twice);
  Instance_Register(other);
  Instance_Register(twice);
  Instance_Register(renamed);
  EXPECT_EQ(InstanceIdTable_Count(), 4);
  EXPECT_TRUE(InstanceIdTable_Remove(twice));
  EXPECT_EQ(Instance_FindByID(100010), twice);
  EXPECT_TRUE(InstanceIdTable_Remove(twice));
  EXPECT_FALSE(InstanceIdTable_Remove(twice));
  EXPECT_EQ(Instance_FindByID(100010), nullptr);
  EXPECT_EQ(Instance_FindByID(100010 + 512), other);

  // The id written without the table (the same bucket, another key).
  renamed->m_id = 100011 + 512;
  EXPECT_FALSE(InstanceIdTable_Remove(renamed));
  renamed->m_id = 100011;
  EXPECT_TRUE(InstanceIdTable_Remove(renamed));
  EXPECT_EQ(Instance_FindByID(100011), nullptr);
  EXPECT_EQ(InstanceIdTable_Count(), 1);

  InstanceIdTable_Forget();
  EXPECT_FALSE(InstanceIdTable_Remove(other));
  Instance_Register(other);
  Instance_Unregister(other);
  EXPECT_EQ(Instance_FindByID(100010 + 512), nullptr);
  EXPECT_EQ(InstanceIdTable_Count(), 0);

  // Let go of before an emptying: registered again afterwards, it is
  // removable as before.
  Instance_Register(twice);
  Instance_Register(other);
  InstanceIdTable_LetGoBeforeForget(twice);
  InstanceIdTable_Forget();
  Instance_Register(twice);
  EXPECT_EQ(Instance_FindByID(100010), twice);
  EXPECT_TRUE(InstanceIdTable_Remove(twice));
  EXPECT_EQ(Instance_FindByID(100010), nullptr);
  EXPECT_EQ(InstanceIdTable_Count(), 0);
}

// The table's nodes are reused after it is emptied whole: refilled past one
// slab of nodes (2048), with removals between the insertions and before the
// emptying, every id still finds its own instance and the chains hold
// exactly the table's count.
TEST_F(InstanceIdTableTest, AnEmptiedTableFillsAgainWithItsOwnNodes) {
  constexpr int32_t kCount = 3000;
  for (int32_t i = 0; i < kCount; ++i) Make(100000 + i);
  for (const int32_t skip : {5, 7, 3}) {
    SCOPED_TRACE(skip);
    InstanceIdTable_Forget();
    for (int32_t i = 0; i < kCount; ++i) {
      Instance_Register(instances_[static_cast<size_t>(i)].get());
      if (i % skip == 1) Instance_Unregister(instances_[static_cast<size_t>(i - 1)].get());
    }
    int32_t expected = 0;
    for (int32_t i = 0; i < kCount; ++i) {
      const bool removed = i % skip == 0 && i + 1 < kCount;
      EXPECT_EQ(removed ? nullptr : instances_[static_cast<size_t>(i)].get(), Instance_FindByID(100000 + i)) << i;
      expected += removed ? 0 : 1;
    }
    EXPECT_EQ(expected, InstanceIdTable_Count());
    int32_t chained = 0;
    for (int32_t b = 0; b < kInstanceIdBuckets; ++b) {
      const InstanceIdNode* prev = nullptr;
      for (const InstanceIdNode* n = InstanceIdTable_Bucket(b)->first; n != nullptr; prev = n, n = n->next) {
        EXPECT_EQ(prev, n->prev);
        EXPECT_EQ(b, InstanceId_Bucket(n->key));
        EXPECT_EQ(n->key, n->value->m_id);
        ++chained;
      }
      EXPECT_EQ(prev, InstanceIdTable_Bucket(b)->last);
    }
    EXPECT_EQ(expected, chained);
    // Nodes given back just before the table is emptied must not come back
    // as well as the ones the emptying frees.
    for (int32_t i = 2; i < kCount; i += 4) Instance_Unregister(instances_[static_cast<size_t>(i)].get());
  }
}

}  // namespace
