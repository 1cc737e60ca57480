// The instance records' store: 64-byte aligned records handed out in
// creation order, the lowest free record first, records of a derived class
// from the heap, records set aside for a thread's next requests, and records
// given back from another thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "world/instance.h"
#include "world/instance_store.h"

namespace {

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(InstanceStoreTest, RecordsAreAlignedAndFollowOneAnotherInCreationOrder) {
  ASSERT_GE(InstanceStore_RecordSize(), sizeof(CInstance));
  ASSERT_EQ(InstanceStore_RecordSize() % 64, 0u);
  const int64_t live = InstanceStore_Live();
  // Holes left by earlier tests are filled first; after them every record
  // follows the one before it, but for the step into a new slab.
  constexpr int kRecords = 600;
  std::vector<void*> records;
  for (int i = 0; i < kRecords; ++i) records.push_back(InstanceStore_Take());
  EXPECT_EQ(InstanceStore_Live(), live + kRecords);
  int adjacent = 0;
  for (int i = 0; i < kRecords; ++i) {
    EXPECT_EQ(Address(records[i]) % 64, 0u);
    if (i > 0 && Address(records[i]) == Address(records[i - 1]) + InstanceStore_RecordSize()) ++adjacent;
  }
  EXPECT_GE(adjacent, kRecords - 20);
  for (void* record : records) InstanceStore_Give(record);
  EXPECT_EQ(InstanceStore_Live(), live);
}

// A big room's records: past the first few thousand, slabs are cut one
// after another from larger chunks, so a new slab mostly starts right after
// the one before it; every record stays inside a slab at a slab boundary,
// past the slab's header, and comes back to be taken again.
TEST(InstanceStoreTest, ABigRoomsSlabsFollowOneAnotherAndGiveTheirRecordsBack) {
  constexpr uintptr_t kSlab = uintptr_t{1} << 16;
  const int64_t live = InstanceStore_Live();
  constexpr int kRecords = 20000;
  std::vector<void*> records;
  records.reserve(kRecords);
  for (int i = 0; i < kRecords; ++i) records.push_back(InstanceStore_Take());
  EXPECT_EQ(InstanceStore_Live(), live + kRecords);
  int new_slabs = 0;
  int following = 0;
  for (int i = 0; i < kRecords; ++i) {
    const uintptr_t at = Address(records[i]);
    const uintptr_t slab = at & ~(kSlab - 1);
    ASSERT_EQ(at % 64, 0u) << i;
    ASSERT_GE(at, slab + 64) << "a record over its slab's header, " << i;
    ASSERT_LE(at + InstanceStore_RecordSize(), slab + kSlab) << "a record past its slab's end, " << i;
    if (i == 0) continue;
    const uintptr_t previous_slab = Address(records[i - 1]) & ~(kSlab - 1);
    if (slab == previous_slab) continue;
    ++new_slabs;
    if (slab == previous_slab + kSlab) ++following;
  }
  // 20,000 records take about 160 slabs; all but the first few dozen come
  // from chunks, where each follows its predecessor (a chunk's first slab
  // may lie anywhere).
  EXPECT_GE(new_slabs, 150);
  EXPECT_GE(following, new_slabs * 3 / 4);
  for (void* record : records) InstanceStore_Give(record);
  EXPECT_EQ(InstanceStore_Live(), live);
  void* again = InstanceStore_Take();
  EXPECT_EQ(again, records.front()) << "the lowest record given back is taken first";
  InstanceStore_Give(again);
}

TEST(InstanceStoreTest, TheLowestFreeRecordIsTakenFirst) {
  void* a = InstanceStore_Take();
  void* b = InstanceStore_Take();
  void* c = InstanceStore_Take();
  InstanceStore_Give(c);
  InstanceStore_Give(a);
  InstanceStore_Give(b);
  // Given back in another order, taken again in the order first taken.
  void* first = InstanceStore_Take();
  void* second = InstanceStore_Take();
  void* third = InstanceStore_Take();
  EXPECT_EQ(first, a);
  EXPECT_EQ(second, b);
  EXPECT_EQ(third, c);
  // Taken again zero-filled.
  const auto* bytes = static_cast<const unsigned char*>(second);
  for (size_t i = 0; i < InstanceStore_RecordSize(); ++i) ASSERT_EQ(bytes[i], 0) << i;
  for (void* record : {first, second, third}) InstanceStore_Give(record);
}

// Records set aside come in the order single takes give them, without
// changing what the store counts as live; those not handed out go back at
// the set-aside's end, and a set-aside inside another hands out its own
// first, then the outer one goes on.
TEST(InstanceStoreTest, RecordsSetAsideComeAsSingleTakesAndTheRestGoBack) {
  const int64_t live = InstanceStore_Live();
  // What single takes give from this state.
  std::vector<void*> singles;
  for (int i = 0; i < 5; ++i) singles.push_back(InstanceStore_TakeUnfilled());
  for (void* record : singles) InstanceStore_Give(record);
  {
    InstanceStoreSetAside outer(5);
    EXPECT_EQ(InstanceStore_Live(), live + 5);
    std::vector<void*> got;
    got.push_back(InstanceStore_TakeUnfilled());
    got.push_back(InstanceStore_Take());
    const auto* bytes = static_cast<const unsigned char*>(got.back());
    for (size_t i = 0; i < InstanceStore_RecordSize(); ++i) ASSERT_EQ(bytes[i], 0) << "a set-aside record zero-filled, " << i;
    void* inner_record = nullptr;
    {
      InstanceStoreSetAside inner(2);
      EXPECT_EQ(InstanceStore_Live(), live + 7);
      inner_record = InstanceStore_TakeUnfilled();
      EXPECT_NE(inner_record, singles[2]) << "the inner set-aside's own record";
    }
    EXPECT_EQ(InstanceStore_Live(), live + 6) << "the inner set-aside's other record went back";
    got.push_back(InstanceStore_TakeUnfilled());
    for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], singles[k]) << k;
    for (void* record : got) InstanceStore_Give(record);
    InstanceStore_Give(inner_record);
    EXPECT_EQ(InstanceStore_Live(), live + 2) << "two still set aside";
  }
  EXPECT_EQ(InstanceStore_Live(), live);
  // All five free again, taken in the same order as before.
  std::vector<void*> again;
  for (int i = 0; i < 5; ++i) again.push_back(InstanceStore_TakeUnfilled());
  EXPECT_EQ(again, singles);
  for (void* record : again) InstanceStore_Give(record);
  { InstanceStoreSetAside none(0); }
  EXPECT_EQ(InstanceStore_Live(), live);
}

TEST(InstanceStoreTest, InstancesComeFromTheStoreAndDerivedOnesFromTheHeap) {
  struct Bigger : CInstance {
    Bigger() : CInstance(0.0f, 0.0f, 0, -1, false) {}
    double extra[8] = {};
  };
  const int64_t live = InstanceStore_Live();
  auto plain = std::make_unique<CInstance>(1.0f, 2.0f, 0, -1, false);
  EXPECT_EQ(InstanceStore_Live(), live + 1);
  EXPECT_EQ(Address(plain.get()) % 64, 0u);
  EXPECT_EQ(plain->x, 1.0f);
  std::unique_ptr<CInstance> bigger = std::make_unique<Bigger>();
  EXPECT_EQ(InstanceStore_Live(), live + 1);
  bigger.reset();
  plain.reset();
  EXPECT_EQ(InstanceStore_Live(), live);
}

// An instance's record is not zero-filled before its constructor runs: one
// made in a record that still holds another's bytes has every field at its
// initial value all the same.
TEST(InstanceStoreTest, AnInstanceInAReusedRecordStartsFromItsInitialFields) {
  void* record = InstanceStore_TakeUnfilled();
  std::memset(record, 0xA5, InstanceStore_RecordSize());
  InstanceStore_Give(record);
  auto fresh = std::make_unique<CInstance>(3.0f, 4.0f, 0, -1, false);
  ASSERT_EQ(static_cast<void*>(fresh.get()), record);  // the lowest free record again
  auto reference = std::make_unique<CInstance>(3.0f, 4.0f, 0, -1, false);
  const CInstance& a = *fresh;
  const CInstance& b = *reference;
  EXPECT_EQ(a.m_slotMap, nullptr);
  EXPECT_EQ(a.m_directSlots, nullptr);
  EXPECT_EQ(a.m_weakRefs, nullptr);
  EXPECT_EQ(a.m_weakRefCount, 0u);
  EXPECT_EQ(a.m_next, nullptr);
  EXPECT_EQ(a.m_prev, nullptr);
  EXPECT_EQ(a.m_className, nullptr);
  EXPECT_EQ(a.m_markCycle, b.m_markCycle);
  EXPECT_EQ(a.m_flags, b.m_flags);
  EXPECT_EQ(a.m_pNext, nullptr);
  EXPECT_EQ(a.m_pPrev, nullptr);
  EXPECT_EQ(a.m_pObject, nullptr);
  EXPECT_EQ(a.GetPathTimelineState(), nullptr);
  EXPECT_EQ(a.m_instanceFlags, b.m_instanceFlags);
  EXPECT_EQ(a.m_treeLeaf, nullptr);
  EXPECT_EQ(a.m_treeGeneration, 0u);
  EXPECT_EQ(a.m_collisionNode.next, &a.m_collisionNode);
  EXPECT_EQ(a.m_collisionNode.list, nullptr);
  EXPECT_EQ(a.m_dirtyBoundsNode.prev, &a.m_dirtyBoundsNode);
  EXPECT_EQ(a.m_withLink.next, &a.m_withLink);
  EXPECT_EQ(a.m_withLink.owner, nullptr);
  for (int32_t i = 0; i < CInstance::kAlarmCount; ++i) EXPECT_EQ(a.alarm[i], -1) << i;
  EXPECT_EQ(a.m_pPhysicsObject, nullptr);
  EXPECT_EQ(a.m_pSequenceInstance, nullptr);
  EXPECT_EQ(a.m_pCreationCode, nullptr);
  EXPECT_EQ(a.m_pPreviousObject, nullptr);
  EXPECT_EQ(a.m_destroyRequestFrame, -1);
  EXPECT_EQ(a.m_layerID, -1);
  EXPECT_EQ(a.m_mouseOver, b.m_mouseOver);
  EXPECT_EQ(a.m_collisionPassStamp, -1);
  EXPECT_FALSE(a.AttachmentsReleased());
  EXPECT_FALSE(a.CollectorOwned());
  EXPECT_EQ(a.speed, 0.0f);
  EXPECT_EQ(a.gravity_direction, 270.0f);
  EXPECT_EQ(a.image_alpha, 1.0f);
  EXPECT_EQ(a.bbox_left, b.bbox_left);
}

TEST(InstanceStoreTest, RecordsGivenBackOnOtherThreadsAreAllCounted) {
  const int64_t live = InstanceStore_Live();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      std::vector<void*> mine;
      for (int i = 0; i < kPerThread; ++i) {
        mine.push_back(InstanceStore_Take());
        // Each record is this thread's alone while it holds it.
        *static_cast<int*>(mine.back()) = i;
        if (i % 3 == 2) {
          InstanceStore_Give(mine.back());
          mine.pop_back();
        }
      }
      for (size_t i = 0; i < mine.size(); ++i) EXPECT_NE(*static_cast<int*>(mine[i]) % 3, 2);
      for (void* record : mine) InstanceStore_Give(record);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(InstanceStore_Live(), live);
}

}  // namespace
