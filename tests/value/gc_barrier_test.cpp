// The write barrier, the remembered sets, incremental marking and its time
// budget, young and full collections.
#include <algorithm>
#include <vector>

#include "value/ref_array.h"
#include "gc_fixture.h"

namespace value_test {
namespace {

class GCBarrierTest : public GCTest {
 protected:
  // A chain of n young objects hanging off the global struct: global.e0 =
  // c[0], c[i].e0 = c[i + 1].
  std::vector<CScriptObject*> Chain(int n) {
    std::vector<CScriptObject*> chain;
    for (int i = 0; i < n; ++i) chain.push_back(NewObject());
    Link(global_, 0, chain[0]);
    for (int i = 0; i + 1 < n; ++i) Link(chain[i], 0, chain[i + 1]);
    return chain;
  }
};

TEST_F(GCBarrierTest, OlderToYoungerStoreEntersTheRememberedSets) {
  struct Case {
    int holder;
    int target;
  };
  const Case cases[] = {{4, 0}, {3, 1}, {2, 1}, {1, 1}, {0, 3}, {4, 3}};
  StartGame(false);
  for (const Case& c : cases) {
    CScriptObject* holder = NewInGeneration(c.holder);
    CScriptObject* target = NewInGeneration(c.target);
    Link(holder, 0, target);
    const bool older = c.holder > c.target;
    EXPECT_EQ((target->m_flags & OBJFLAG_REMEMBERED) != 0, older) << c.holder << "->" << c.target;
    for (int g = 0; g < kGCGenerations; ++g) {
      EXPECT_EQ(ObjectSet_Contains(GC_RememberedSet(g), target), older && g == c.target)
          << c.holder << "->" << c.target << " set " << g;
      EXPECT_EQ(ObjectSet_Contains(GC_RememberedSet(g), holder), older && g > c.target && g < c.holder)
          << c.holder << "->" << c.target << " set " << g;
    }
  }
  GC_WriteBarrier(nullptr, global_);
  GC_WriteBarrier(global_, nullptr);
}

TEST_F(GCBarrierTest, YoungObjectHeldByAnOlderOneSurvivesYoungCollections) {
  StartGame(false);
  CScriptObject* old = NewInGeneration(3);
  Link(global_, 0, old);
  CScriptObject* young = NewObject();
  CScriptObject* grandchild = NewObject();
  Link(old, 0, young);
  Link(young, 0, grandchild);
  CScriptObject* garbage = NewObject();
  for (int g : {0, 1, 0, 1}) {
    GC_Update(g);
    EXPECT_TRUE(Alive(young)) << g;
    EXPECT_TRUE(Alive(grandchild)) << g;
  }
  EXPECT_FALSE(Alive(garbage));
  EXPECT_EQ(young->m_generation, 0);  // collections of 0 or 0-1 promote nothing
  Unlink(old, 0);
  GC_Update(4);
  EXPECT_FALSE(Alive(young));
  EXPECT_FALSE(Alive(grandchild));
  EXPECT_TRUE(Alive(old));
}

TEST_F(GCBarrierTest, YoungCollectionsFreeOnlyTheirGenerations) {
  StartGame(false);
  for (int collected = 0; collected < kGCGenerations; ++collected) {
    std::vector<CScriptObject*> garbage;
    for (int g = 0; g < kGCGenerations; ++g) garbage.push_back(NewInGeneration(g));
    GC_Update(collected);
    for (int g = 0; g < kGCGenerations; ++g) {
      EXPECT_EQ(Alive(garbage[g]), g > collected) << "collection of 0-" << collected << ", generation " << g;
    }
    GC_Update(4);
  }
  EXPECT_TRUE(Alive(global_));
  EXPECT_TRUE(Alive(ObjectContainer_Global()));
}

TEST_F(GCBarrierTest, PromotionMovesSurvivorsOfGenerationsUpToLMinus2) {
  for (int collected = 0; collected < kGCGenerations; ++collected) {
    SCOPED_TRACE(collected);
    StartGame(false);
    std::vector<CScriptObject*> kept;
    for (int g = 0; g < kGCGenerations; ++g) {
      kept.push_back(NewInGeneration(g));
      Link(global_, g, kept.back());
    }
    GC_Update(collected);
    for (int g = 0; g < kGCGenerations; ++g) {
      ASSERT_TRUE(Alive(kept[g])) << g;
      EXPECT_EQ(kept[g]->m_generation, g < collected - 1 ? g + 1 : g) << g;
    }
    Restart();
  }
}

TEST_F(GCBarrierTest, PromotionCompactsTheCollectedRange) {
  StartGame(false);
  std::vector<CScriptObject*> all;
  std::vector<CScriptObject*> kept;
  for (int i = 0; i < 61; ++i) {
    // Every fifth object is older (generation 3); of the rest every other one
    // survives.
    CScriptObject* obj = i % 5 == 4 ? NewInGeneration(3) : NewObject();
    all.push_back(obj);
    if (i % 2 == 0 || i % 5 == 4) {
      kept.push_back(obj);
      Link(global_, i, obj);
    }
  }
  int32_t low, high;
  GC_GenerationBounds(0, &low, &high);
  GC_Update(2);
  // The survivors, in their previous order, fill the slots from the lowest
  // one without a gap; nothing is left above them.
  for (size_t i = 0; i < kept.size(); ++i) {
    ASSERT_TRUE(Alive(kept[i]));
    EXPECT_EQ(kept[i]->m_tableSlot, low + static_cast<int32_t>(i)) << i;
  }
  for (int32_t slot = low + static_cast<int32_t>(kept.size()); slot <= high; ++slot) {
    EXPECT_EQ(ObjectTable_At(slot), nullptr) << slot;
  }
  // Each generation's bounds cover exactly its objects.
  int32_t lowest, highest;
  GC_GenerationBounds(1, &lowest, &highest);
  EXPECT_EQ(lowest, kept.front()->m_tableSlot);
  GC_GenerationBounds(0, &lowest, &highest);
  EXPECT_EQ(highest, -1);
  // The next object takes the first slot after the dense run.
  CScriptObject* next = NewObject();
  EXPECT_EQ(next->m_tableSlot, low + static_cast<int32_t>(kept.size()));
  // Remembered entries of generation 0 moved to generation 1 with their
  // objects.
  EXPECT_EQ(GC_RememberedSet(0)->count, 0);
  EXPECT_TRUE(ObjectSet_Contains(GC_RememberedSet(1), kept.front()));
}

TEST_F(GCBarrierTest, StoreIntoMarkedObjectDuringIncrementalMarkingKeepsTarget) {
  struct Case {
    const char* name;
    bool olderHolder;  // the holder is an older object outside the collected range
  };
  for (const Case& c : {Case{"marked holder", false}, Case{"older holder", true}}) {
    SCOPED_TRACE(c.name);
    StartGame(false);
    CScriptObject* older = NewInGeneration(3);
    Link(global_, 1, older);
    std::vector<CScriptObject*> chain = Chain(2000);
    CScriptObject* moved = chain.back();
    clock_.SetTick(1);
    GC_SetTimeBudget(1);
    GC_Update(-1);
    ASSERT_TRUE(GC_InProgress());
    ASSERT_EQ(chain[0]->m_markCycle, GC_CurrentCycle());
    ASSERT_NE(moved->m_markCycle, GC_CurrentCycle());
    // The only reference now lives in an object marking will not visit
    // again.
    Link(c.olderHolder ? older : chain[0], 1, moved);
    Unlink(chain[chain.size() - 2], 0);
    const int steps = FinishCollection();
    EXPECT_GT(steps, 1);
    EXPECT_TRUE(Alive(moved));
    for (CScriptObject* obj : chain) EXPECT_TRUE(Alive(obj));
    clock_.SetTick(0);
    Restart();
  }
}

TEST_F(GCBarrierTest, NewObjectsDuringACollectionStayOutsideItsRange) {
  StartGame(false);
  std::vector<CScriptObject*> chain = Chain(3000);
  for (int i = 0; i < 200; ++i) NewObject();  // garbage inside the range
  clock_.SetTick(1);
  GC_SetTimeBudget(1);
  GC_Update(-1);
  ASSERT_TRUE(GC_InProgress());
  int32_t low, high;
  GC_CollectedRange(&low, &high);
  std::vector<CScriptObject*> fresh;
  for (int i = 0; i < 300; ++i) {
    fresh.push_back(NewObject());
    EXPECT_TRUE(fresh.back()->m_tableSlot < low || fresh.back()->m_tableSlot >= high);
  }
  FinishCollection();
  // Unmarked, but created after the marking began: not swept.
  for (CScriptObject* obj : fresh) EXPECT_TRUE(Alive(obj));
  GC_Update(0);
  for (CScriptObject* obj : fresh) EXPECT_FALSE(Alive(obj));
}

TEST_F(GCBarrierTest, MarkingStepStopsAtTheFirstBatchPastTheDeadline) {
  // Each clock reading advances one microsecond, so a step with a budget of
  // B reads the clock B + 1 times before it is past its deadline: it stops
  // after (B + 1) batches of 32 entries.
  for (int64_t budget : {0, 1, 5, 20}) {
    SCOPED_TRACE(budget);
    StartGame(false);
    Chain(5000);
    clock_.SetTick(1);
    GC_SetTimeBudget(budget);
    GC_Update(-1);
    ASSERT_TRUE(GC_InProgress());
    EXPECT_EQ(GC_MarkedCount(), kGCMarkBatch * (budget + 1));
    clock_.SetTick(0);
    Restart();
  }
}

// The entries a step marks after its last reading of the clock (fewer than a
// batch, before the mark stack ran empty) are a batch of their own: each
// reading advances one microsecond, so a step of fewer entries than a batch
// reports a batch of one.
TEST_F(GCBarrierTest, EntriesAfterTheLastReadingAreTheStepsLastBatch) {
  for (const int length : {10, kGCMarkBatch + 10}) {
    SCOPED_TRACE(length);
    StartGame(false);
    Chain(length);
    clock_.SetTick(1);
    GC_SetTimeBudget(1000);
    GC_Update(-1);
    EXPECT_FALSE(GC_InProgress());
    EXPECT_EQ(GC_LastStepLongestBatch(), 1);
    clock_.SetTick(0);
    Restart();
  }
}

// A step that stopped at its deadline reads the clock once more on its way
// out, and that time is its last batch's: with each reading one microsecond
// on, the batch from the reading before the deadline's to the step's end is
// two.
TEST_F(GCBarrierTest, TheWayOutOfAStepThatRanOutOfTimeBelongsToItsLastBatch) {
  for (int64_t budget : {0, 5, 20}) {
    SCOPED_TRACE(budget);
    StartGame(false);
    Chain(5000);
    clock_.SetTick(1);
    GC_SetTimeBudget(budget);
    GC_Update(-1);
    ASSERT_TRUE(GC_InProgress());
    EXPECT_EQ(GC_LastStepLongestBatch(), 2);
    clock_.SetTick(0);
    Restart();
  }
}

// Structs with nothing but a prototype are marked as they are pushed, not
// queued; a step still counts them, so an array of hundreds of them is a
// batch of its own and the clock is read after it.
TEST_F(GCBarrierTest, ArraysOfBareStructsEndTheirBatch) {
  StartGame(false);
  constexpr int kArrays = 8;
  constexpr int kPerArray = kGCMarkWideBatch + 44;
  for (int a = 0; a < kArrays; ++a) {
    RefArray* array = Array_Create();
    Array_Resize(array, kPerArray);
    for (int i = 0; i < kPerArray; ++i) {
      CScriptObject* obj = NewObject();
      RValue_SetObject(Array_ElementAt(array, i), obj);
      GC_WriteBarrier(array->pOwner, obj);
    }
    RValue_SetArray(CScriptObject::GetSlotById(global_, 100000 + a), array);
    GC_WriteBarrier(global_, array->pOwner);
  }
  clock_.SetTick(1);
  GC_SetTimeBudget(0);
  GC_Update(-1);
  // The first reading comes after the first array: past the deadline.
  ASSERT_TRUE(GC_InProgress());
  EXPECT_LT(GC_MarkedCount(), 2 * kPerArray);
  EXPECT_GE(GC_MarkedCount(), kPerArray);
  clock_.SetTick(0);
  FinishCollection();
  EXPECT_EQ(ObjectTable_Count(), kArrays * (kPerArray + 1) + 2);
}

// A long prototype chain of bare structs is marked without recursion and,
// once dropped, goes straight back to the free list with its sweep (before
// the worker's pass), its links cleared.
TEST_F(GCBarrierTest, LongPrototypeChainOfBareStructsIsMarkedAndFreedInItsSweep) {
  StartGame(true);
  ASSERT_TRUE(GC_WorkerRunning());
  constexpr int kLength = 200000;
  std::vector<CScriptObject*> chain;
  chain.reserve(kLength);
  for (int i = 0; i < kLength; ++i) chain.push_back(NewObject());
  for (int i = 0; i + 1 < kLength; ++i) {
    chain[i]->m_prototype = chain[i + 1];
    GC_WriteBarrier(chain[i], chain[i + 1]);
  }
  Link(global_, 0, chain[0]);
  GC_Update(4);
  EXPECT_EQ(GC_Record(4)->lastMarked, ObjectTable_Count());  // every live object
  EXPECT_EQ(ObjectTable_Count(), kLength + 2);
  for (int i = 0; i < kLength; i += 9973) EXPECT_EQ(chain[i]->m_prototype, i + 1 < kLength ? chain[i + 1] : nullptr);

  Unlink(global_, 0);
  const int32_t freeBefore = ScriptObject_FreeListLength(OBJECT_KIND_STRUCT);
  GC_Update(4);
  EXPECT_EQ(ObjectTable_Count(), 2);
  EXPECT_EQ(ScriptObject_FreeListLength(OBJECT_KIND_STRUCT), freeBefore + kLength);
  for (int i = 0; i < kLength; i += 9973) {
    EXPECT_EQ(chain[i]->m_tableSlot, -1);
    EXPECT_EQ(chain[i]->m_prototype, nullptr);
  }
  GC_WaitForWorker();
  GC_ProcessDecRefList();
}

TEST_F(GCBarrierTest, MinimumWorkGrowsWithObjectsCreatedBetweenSteps) {
  struct Case {
    int created;
    int expected;  // entries the second step marks with a budget of 0
  };
  // Work estimate = created x 3.0 x 0.02; the clock is read at the first
  // multiple of 32 at or above it.
  const Case cases[] = {{0, 32}, {500, 32}, {600, 64}, {1000, 64}, {2000, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.created);
    StartGame(false);
    Chain(8000);
    clock_.SetTick(1);
    GC_SetTimeBudget(0);
    GC_Update(-1);
    ASSERT_TRUE(GC_InProgress());
    const int32_t before = GC_MarkedCount();
    for (int i = 0; i < c.created; ++i) NewObject();
    GC_Update(-1);
    EXPECT_EQ(GC_MarkedCount() - before, c.expected);
    clock_.SetTick(0);
    Restart();
  }
}

TEST_F(GCBarrierTest, ExplicitGenerationRunsACompleteCollection) {
  StartGame(false);
  std::vector<CScriptObject*> chain = Chain(3000);
  CScriptObject* garbage = NewObject();
  clock_.SetTick(1);
  GC_SetTimeBudget(0);
  GC_Update(-1);
  ASSERT_TRUE(GC_InProgress());
  const uint32_t cycle = GC_CurrentCycle();
  GC_Update(0);  // abandons the one under way
  EXPECT_FALSE(GC_InProgress());
  EXPECT_EQ(GC_CurrentCycle(), cycle + 1);
  EXPECT_TRUE(GC_CompletedThisFrame());
  EXPECT_FALSE(Alive(garbage));
  for (CScriptObject* obj : chain) ASSERT_TRUE(Alive(obj));
  for (CScriptObject* obj : chain) EXPECT_EQ(obj->m_flags & OBJFLAG_ON_MARK_STACK, 0u);
}

TEST_F(GCBarrierTest, RequestCollectsUpToGenerationThreeInOneStep) {
  StartGame(false);
  Chain(3000);
  std::vector<CScriptObject*> garbage;
  for (int g = 0; g < kGCGenerations; ++g) garbage.push_back(NewInGeneration(g));
  clock_.SetTick(1);
  GC_SetTimeBudget(0);
  GC_RequestCollection();
  EXPECT_EQ(GC_NextGeneration(), 3);
  GC_Update(-1);
  EXPECT_FALSE(GC_InProgress());
  EXPECT_EQ(GC_LastCompletedGeneration(), 3);
  for (int g = 0; g <= 3; ++g) EXPECT_FALSE(Alive(garbage[g])) << g;
  // Everything created during the game load waits for an explicit 4.
  for (int i = 0; i < 5; ++i) FinishCollection();
  EXPECT_TRUE(Alive(garbage[4]));
  GC_Update(4);
  EXPECT_FALSE(Alive(garbage[4]));
}

TEST_F(GCBarrierTest, RememberedSetsShrinkBeforeACollection) {
  StartGame(false);
  std::vector<CScriptObject*> young;
  for (int i = 0; i < 100; ++i) {
    young.push_back(NewObject());
    Link(global_, i, young.back());
  }
  ObjectSet* set = GC_RememberedSet(0);
  EXPECT_EQ(set->capacity, 256);
  for (int i = 3; i < 100; ++i) {
    Unlink(global_, i);
    GC_RemoveFromRememberedSets(young[i]);
  }
  GC_Update(0);
  EXPECT_EQ(set->capacity, 256);  // only sets below the collected generation
  GC_Update(1);
  EXPECT_EQ(set->capacity, 16);
  EXPECT_EQ(set->count, 3);
}

// A swept holder and its target leave every remembered set they were in,
// also after a collection promoted them with their sets first.
TEST_F(GCBarrierTest, SweptObjectsLeaveEveryRememberedSet) {
  struct Case {
    int holder;
    int target;
    int promoted_by;  // a collection while the pair is still held (-1: none)
    int collected;
  };
  const Case cases[] = {{1, 0, -1, 1}, {2, 0, -1, 2}, {3, 0, -1, 3}, {3, 1, -1, 3}, {4, 0, -1, 4},
                        {4, 2, -1, 4}, {2, 0, -1, 3}, {3, 1, -1, 4}, {2, 0, 2, 3}, {3, 0, 3, 4},
                        {4, 1, 3, 4}, {3, 0, 2, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.holder << "->" << c.target << " promoted by " << c.promoted_by
                                    << ", collected " << c.collected);
    StartGame(false);
    CScriptObject* holder = NewInGeneration(c.holder);
    CScriptObject* target = NewInGeneration(c.target);
    Link(holder, 0, target);
    if (c.promoted_by >= 0) {
      Link(global_, 0, holder);
      GC_Update(c.promoted_by);
      ASSERT_TRUE(Alive(holder));
      ASSERT_TRUE(Alive(target));
      Unlink(global_, 0);
    }
    GC_Update(c.collected);
    EXPECT_FALSE(InTable(holder));
    EXPECT_FALSE(InTable(target));
    for (int g = 0; g < kGCGenerations; ++g) {
      EXPECT_FALSE(ObjectSet_Contains(GC_RememberedSet(g), holder)) << "set " << g;
      EXPECT_FALSE(ObjectSet_Contains(GC_RememberedSet(g), target)) << "set " << g;
    }
    Restart();
  }
}

// An object its owner frees through ScriptObject_Free leaves every
// remembered set and the mark stack: a struct goes back to its free list and
// the next struct of that kind is the same memory, which a stale entry would
// keep alive (never swept) as a root of every collection of its generation.
TEST_F(GCBarrierTest, FreedObjectsLeaveTheRememberedSetsAndTheMarkStack) {
  struct Case {
    int holder;
    int target;
    bool freeHolder;  // free the holder too (it sits in the sets between the two)
    bool queued;      // stored, and so queued, while a collection marks
  };
  const Case cases[] = {{4, 0, false, false}, {3, 1, false, false}, {4, 1, true, false},
                        {3, 0, true, false},  {4, 0, false, true},  {2, 0, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.holder << "->" << c.target << (c.freeHolder ? ", holder freed" : "")
                                    << (c.queued ? ", queued" : ""));
    StartGame(false);
    CScriptObject* holder = NewInGeneration(c.holder);
    CScriptObject* target = NewInGeneration(c.target);
    // A member: the barrier queues the target rather than marking it at once.
    target->SetMemberReal("x", 1);
    Link(global_, 2, holder);
    if (c.queued) {
      // A young collection that takes more than one step.
      Chain(2000);
      clock_.SetTick(1);
      GC_SetTimeBudget(1);
      GC_Update(-1);
      ASSERT_TRUE(GC_InProgress());
    }
    Link(holder, 0, target);
    ASSERT_TRUE(ObjectSet_Contains(GC_RememberedSet(c.target), target));
    if (c.queued) {
      ASSERT_NE(target->m_flags & OBJFLAG_ON_MARK_STACK, 0u);
    }
    Unlink(holder, 0);
    ScriptObject_Free(target, false);
    if (c.freeHolder) {
      Unlink(global_, 2);
      ScriptObject_Free(holder, false);
    }
    for (int g = 0; g < kGCGenerations; ++g) {
      EXPECT_FALSE(ObjectSet_Contains(GC_RememberedSet(g), target)) << "set " << g;
      if (c.freeHolder) {
        EXPECT_FALSE(ObjectSet_Contains(GC_RememberedSet(g), holder)) << "set " << g;
      }
    }
    if (c.queued) {
      FinishCollection();
      clock_.SetTick(0);
    }
    // The same memory made again, in generation 0, referenced by nothing,
    // then a collection of the generations whose roots held the entry.
    CScriptObject* reused = NewObject();
    ASSERT_EQ(reused, c.freeHolder ? holder : target);
    GC_Update(c.freeHolder ? c.target + 1 : c.target);
    EXPECT_FALSE(Alive(reused)) << "unreferenced, it is swept";
    Restart();
  }
}

// The barrier's memory of the target and the holder it last found in their
// sets does not outlive their entries: once the object left the sets (freed
// by its owner, or swept), the same memory made again and stored into (or
// storing) is entered anew, and so survives the young collection that its
// entry roots.
TEST_F(GCBarrierTest, ObjectsMadeAgainInTheMemoryOfOnesThatLeftTheSetsAreEnteredAgain) {
  struct Case {
    const char* what;
    bool holder;  // the object that leaves is the holder (else the target)
    bool swept;   // it leaves by a sweep (else its owner frees it)
  };
  const Case cases[] = {{"target freed by its owner", false, false},
                        {"target swept", false, true},
                        {"holder freed by its owner", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartGame(false);
    CScriptObject* older[3];
    for (int i = 0; i < 3; ++i) {
      older[i] = NewInGeneration(2);
      Link(global_, i, older[i]);
    }
    CScriptObject* leaving = nullptr;
    CScriptObject* reused = nullptr;
    if (!c.holder) {
      // Stored twice: the second barrier finds it in set 0.
      leaving = NewObject();
      Link(older[0], 0, leaving);
      Link(older[1], 0, leaving);
      Unlink(older[0], 0);
      Unlink(older[1], 0);
      if (c.swept) {
        GC_Update(1);
        ASSERT_FALSE(Alive(leaving));
      } else {
        ScriptObject_Free(leaving, false);
      }
      reused = NewObject();
      ASSERT_EQ(reused, leaving);
      Link(older[2], 0, reused);
      EXPECT_TRUE(ObjectSet_Contains(GC_RememberedSet(0), reused));
    } else {
      // Two young targets: the second barrier finds the holder in set 1.
      leaving = NewInGeneration(2);
      Link(leaving, 0, NewObject());
      Link(leaving, 1, NewObject());
      ScriptObject_Free(leaving, false);
      reused = NewInGeneration(2);
      ASSERT_EQ(reused, leaving);
      CScriptObject* young = NewObject();
      Link(reused, 0, young);
      EXPECT_TRUE(ObjectSet_Contains(GC_RememberedSet(1), reused));
      Link(global_, 3, reused);
      reused = young;
    }
    GC_Update(0);
    GC_Update(1);
    EXPECT_TRUE(Alive(reused));
    Restart();
  }
}

// An older object whose member is replaced by a new young object every frame:
// each replaced one stays in the young generation's remembered set, which only
// a collection of older generations prunes. The first young collection may
// find generation 0 empty (a game's first room without instances); the young
// objects the frames then leave behind must still be freed.
TEST_F(GCBarrierTest, ReplacedYoungMembersOfAnOlderObjectDoNotPileUp) {
  for (const bool empty_first : {true, false}) {
    SCOPED_TRACE(empty_first ? "first young collection finds nothing" : "first young collection marks");
    StartGame(false);
    CScriptObject* holder = NewInGeneration(3);
    Link(global_, 0, holder);
    if (!empty_first) Link(holder, 0, NewObject());
    GC_Update(-1);
    EXPECT_EQ(GC_LastCompletedGeneration(), 0);
    const int32_t start = ObjectTable_Count();
    int32_t most = 0;
    for (int frame = 0; frame < 3000; ++frame) {
      Link(holder, 0, NewObject());
      GC_Update(-1);
      most = std::max(most, ObjectTable_Count() - start);
    }
    EXPECT_LT(most, 600);
    EXPECT_LT(GC_RememberedSet(0)->count, 600);
    Restart();
  }
}

}  // namespace
}  // namespace value_test
