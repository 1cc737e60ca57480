// Dispose and resurrection, weak references, the enabled flag and headless
// mode, the worker failing to start, game change, statistics and the sweep's
// report of a table entry in the wrong slot.
#include <algorithm>
#include <thread>
#include <typeinfo>
#include <vector>

#include "core/thread.h"
#include "pal/thread.h"
#include "value/array_owner.h"
#include "value/gc_internal.h"
#include "value/method.h"
#include "value/weak_ref.h"
#include "gc_fixture.h"

namespace value_test {
namespace {

struct DisposeLog {
  int calls = 0;
  std::vector<CScriptObject*> selves;
  bool resurrect = false;  // the next call stores self in the global struct
};
DisposeLog g_dispose;

void DisposeRoutine(RValue* result, CScriptObject* self, CScriptObject*, int32_t, RValue*) {
  RValue_SetUndefined(result);
  ++g_dispose.calls;
  g_dispose.selves.push_back(self);
  if (g_dispose.resurrect) {
    g_dispose.resurrect = false;
    Value_GlobalObject()->SetMemberObject("saved", self, 0);
  }
}

class GCLifecycleTest : public GCTest {
 protected:
  void SetUp() override {
    GCTest::SetUp();
    g_dispose = DisposeLog{};
  }
  // A struct with a "@@Dispose@@" method member.
  static CScriptObject* Disposable() {
    CScriptObject* obj = NewObject();
    RValue method;
    RValue_NewBuiltinMethod(&method, DisposeRoutine, nullptr, "dispose");
    obj->SetMemberValue("@@Dispose@@", &method, 0);
    return obj;
  }
};

TEST_F(GCLifecycleTest, DisposeRunsOnceAndAbandonsTheCollection) {
  StartGame(false);
  Value_SetGameRunning(true);
  CScriptObject* obj = Disposable();
  CScriptObject* garbage = NewObject();
  GC_Update(0);
  EXPECT_EQ(g_dispose.calls, 1);
  ASSERT_EQ(g_dispose.selves.size(), 1u);
  EXPECT_EQ(g_dispose.selves[0], obj);
  EXPECT_GE(GC_DisposeId(), 0);
  // Abandoned: nothing was swept and the step did not count as completed.
  EXPECT_TRUE(Alive(obj));
  EXPECT_TRUE(Alive(garbage));
  EXPECT_FALSE(GC_CompletedThisFrame());
  EXPECT_FALSE(GC_InProgress());
  EXPECT_TRUE(obj->m_flags & OBJFLAG_DISPOSED);
  GC_Update(0);
  EXPECT_EQ(g_dispose.calls, 1);
  EXPECT_FALSE(Alive(obj));
  EXPECT_FALSE(Alive(garbage));
}

TEST_F(GCLifecycleTest, ResurrectedObjectIsDisposedAgainWhenUnreachableAgain) {
  StartGame(false);
  Value_SetGameRunning(true);
  CScriptObject* obj = Disposable();
  g_dispose.resurrect = true;
  GC_Update(0);
  EXPECT_EQ(g_dispose.calls, 1);
  GC_Update(0);
  // Reachable again: marking cleared its disposed flag.
  EXPECT_TRUE(Alive(obj));
  EXPECT_FALSE(obj->m_flags & OBJFLAG_DISPOSED);
  EXPECT_EQ(g_dispose.calls, 1);
  // Unreachable again. The remembered entry the store left in generation 0
  // still roots young collections; a full one sees through it.
  global_->SetMemberReal("saved", 0);
  GC_Update(4);
  EXPECT_EQ(g_dispose.calls, 2);
  EXPECT_TRUE(Alive(obj));
  GC_Update(4);
  EXPECT_EQ(g_dispose.calls, 2);
  EXPECT_FALSE(Alive(obj));
}

TEST_F(GCLifecycleTest, NoDisposeWhileNoGameRuns) {
  StartGame(false);
  CScriptObject* obj = Disposable();
  GC_Update(0);
  EXPECT_EQ(g_dispose.calls, 0);
  EXPECT_FALSE(Alive(obj));
}

TEST_F(GCLifecycleTest, DisposeMemberThatIsNotAMethodStillDelaysOnce) {
  StartGame(false);
  Value_SetGameRunning(true);
  CScriptObject* obj = NewObject();
  CScriptObject* notMethod = NewObject();
  obj->SetMemberObject("@@Dispose@@", notMethod, 0);
  GC_Update(0);
  EXPECT_TRUE(Alive(obj));
  EXPECT_TRUE(obj->m_flags & OBJFLAG_DISPOSED);
  GC_Update(0);
  EXPECT_FALSE(Alive(obj));
}

TEST_F(GCLifecycleTest, WeakReferenceLivesAsLongAsItsTarget) {
  StartGame(false);
  CScriptObject* target = NewObject();
  Link(global_, 0, target);
  CWeakRef* weak = WeakRef_Create(target);  // nothing refers to the weak reference
  CWeakRef* held = WeakRef_Create(NewObject());
  Link(global_, 1, held);  // the weak reference is held, its target is not
  for (int g : {0, 1, 2, 4}) {
    GC_Update(g);
    ASSERT_TRUE(Alive(target)) << g;
    ASSERT_TRUE(InTable(weak)) << g;
    EXPECT_EQ(weak->Target(), target);
  }
  EXPECT_TRUE(InTable(held));
  EXPECT_EQ(held->Target(), nullptr);
  Unlink(global_, 0);
  GC_Update(4);
  EXPECT_FALSE(Alive(target));
  EXPECT_FALSE(InTable(weak));
}

// An array owner with a weak referrer or a member of its own is marked the
// full way: what its elements, its members and its weak referrers hold
// lives while the array does.
TEST_F(GCLifecycleTest, AnArrayWithAWeakReferrerOrAMemberKeepsWhatItHolds) {
  for (const bool weak : {true, false}) {
    SCOPED_TRACE(weak ? "weak referrer" : "member");
    StartGame(false);
    RefArray* array = Array_Create();
    Array_Resize(array, 2);
    CScriptObject* owner = array->pOwner;
    CScriptObject* element = NewObject();
    RValue_SetObject(Array_ElementAt(array, 1), element);
    GC_WriteBarrier(owner, element);
    CScriptObject* extra = weak ? static_cast<CScriptObject*>(WeakRef_Create(owner)) : NewObject();
    if (!weak) Link(owner, 0, extra);
    RValue held;
    RValue_SetArray(&held, array);
    global_->SetMemberValue("list", &held, 0);
    for (int g : {0, 1, 2, 4}) {
      GC_Update(g);
      ASSERT_TRUE(InTable(owner)) << g;
      EXPECT_TRUE(Alive(element)) << g;
      EXPECT_TRUE(InTable(extra)) << g;
    }
    if (weak) {
      EXPECT_EQ(static_cast<CWeakRef*>(extra)->Target(), owner);
    }
    global_->SetMemberReal("list", 0);
    GC_Update(4);
    EXPECT_FALSE(InTable(owner));
    EXPECT_FALSE(InTable(extra));
    Restart();
  }
}

TEST_F(GCLifecycleTest, DisabledCollectorRunsOnlyOnRequest) {
  StartGame(false);
  Run_Headless = true;
  GC_SetEnabled(false);  // what "-headless" does
  CScriptObject* garbage = NewObject();
  const uint32_t cycle = GC_CurrentCycle();
  GC_Update(-1);
  GC_Update(0);
  GC_CollectAll();
  EXPECT_EQ(GC_CurrentCycle(), cycle);
  EXPECT_TRUE(Alive(garbage));
  EXPECT_FALSE(GC_IsEnabled());
  GC_RequestCollection();  // gc_collect runs one even while disabled
  GC_Update(-1);
  EXPECT_FALSE(Alive(garbage));
  CScriptObject* more = NewObject();
  GC_Update(-1);
  EXPECT_TRUE(Alive(more));
  GC_SetEnabled(true);  // gc_enable
  GC_Update(-1);
  EXPECT_FALSE(Alive(more));
}

TEST_F(GCLifecycleTest, CollectAllRunsWithTheCollectorDisabledOutsideHeadless) {
  StartGame(true);
  GC_SetEnabled(false);
  CScriptObject* garbage = NewInGeneration(4);
  GC_CollectAll();
  EXPECT_FALSE(Alive(garbage));
  EXPECT_FALSE(GC_IsEnabled());
  EXPECT_TRUE(GC_WorkerIdle());
}

// An engine object's struct that notes the thread its release runs on.
class ThreadNotingObject final : public CScriptObject {
 public:
  explicit ThreadNotingObject(std::thread::id* releasedOn)
      : CScriptObject(0, static_cast<int32_t>(VALUE_UNSET)), releasedOn_(releasedOn) {
    m_objectKind = 8;  // never recycled: the release deletes it
    const int32_t slot = GC_AllocObjectSlot(this);
    m_generation = GC_AllocGeneration();
    m_creationCycle = GC_CurrentCycle();
    GC_WidenGenerationBounds(m_generation, slot);
  }
  void ReleaseDeferred(bool keepMap, GCDeferredList* list) override {
    *releasedOn_ = std::this_thread::get_id();
    FreeVariables(keepMap, list);
    delete this;
  }

 private:
  std::thread::id* releasedOn_;
};

// A collection that returns before the release (a step) leaves it to the
// worker; the full collection, whose caller waits for the release, does it on
// the calling thread, so the blocks it frees are still in that core's cache
// for the allocations that follow.
TEST_F(GCLifecycleTest, OnlyACollectionThatIsWaitedForReleasesOnTheCallingThread) {
  struct Case {
    const char* name;
    bool collectAll;
    bool onCaller;
  };
  const Case cases[] = {{"a step", false, false}, {"the full collection", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    StartGame(true);
    ASSERT_TRUE(GC_WorkerRunning());
    std::thread::id releasedOn;
    CScriptObject* garbage = new ThreadNotingObject(&releasedOn);
    if (c.collectAll) {
      GC_CollectAll();
    } else {
      GC_Update(4);
      GC_WaitForWorker();
      GC_ProcessDecRefList();
    }
    EXPECT_FALSE(InTable(garbage));
    EXPECT_NE(releasedOn, std::thread::id());
    EXPECT_EQ(releasedOn == std::this_thread::get_id(), c.onCaller);
    EXPECT_TRUE(GC_WorkerIdle());
    // The next step hands its garbage to the worker again.
    releasedOn = std::thread::id();
    garbage = new ThreadNotingObject(&releasedOn);
    GC_Update(4);
    GC_WaitForWorker();
    GC_ProcessDecRefList();
    EXPECT_FALSE(InTable(garbage));
    EXPECT_NE(releasedOn, std::this_thread::get_id());
  }
}

// The game's load starts no worker: the first step whose sweep hands garbage
// over starts it. A full collection (released on its caller) and a step with
// nothing swept do not; a stop before the first hand-off cancels the start.
TEST_F(GCLifecycleTest, TheFirstHandOffStartsTheWorker) {
  StartGame(true, /*lazyWorker=*/true);
  EXPECT_FALSE(GC_WorkerRunning());
  GC_Update(4);
  EXPECT_FALSE(GC_WorkerRunning());
  std::thread::id releasedOn;
  CScriptObject* garbage = new ThreadNotingObject(&releasedOn);
  GC_CollectAll();
  EXPECT_FALSE(InTable(garbage));
  EXPECT_EQ(releasedOn, std::this_thread::get_id());
  EXPECT_FALSE(GC_WorkerRunning());

  releasedOn = std::thread::id();
  garbage = new ThreadNotingObject(&releasedOn);
  GC_Update(4);
  EXPECT_TRUE(GC_WorkerRunning());
  GC_WaitForWorker();
  GC_ProcessDecRefList();
  EXPECT_FALSE(InTable(garbage));
  EXPECT_NE(releasedOn, std::thread::id());
  EXPECT_NE(releasedOn, std::this_thread::get_id());

  Restart();
  StartGame(true, /*lazyWorker=*/true);
  GC_StopWorker();
  releasedOn = std::thread::id();
  garbage = new ThreadNotingObject(&releasedOn);
  GC_Update(4);
  EXPECT_FALSE(GC_WorkerRunning());
  EXPECT_FALSE(InTable(garbage));
  EXPECT_EQ(releasedOn, std::this_thread::get_id());
}

TEST_F(GCLifecycleTest, WorkerThatCannotStartLeavesTheMainThreadAlone) {
  pal::InjectThreadCreateFailure(11, 1);
  StartGame(true);
  pal::InjectThreadCreateFailure(0, 0);
  EXPECT_FALSE(GC_WorkerRunning());
  ASSERT_NE(GC_WorkerThreadRecord(), nullptr);
  EXPECT_EQ(GC_WorkerThreadRecord()->last_error, 11u);
  EXPECT_TRUE(GC_WorkerInUse());  // still governed by the setting
  CScriptObject* kept = NewObject();
  Link(global_, 0, kept);
  kept->SetMemberString("text", "released on the main thread");
  std::vector<CScriptObject*> garbage;
  for (int i = 0; i < 50; ++i) {
    garbage.push_back(NewObject());
    garbage.back()->SetMemberString("text", "garbage");
    if (i > 0) Link(garbage[i - 1], 0, garbage[i]);
  }
  // Complete collections return without a worker to wait for.
  GC_Update(4);
  GC_CollectAll();
  GC_ResetGenerations();
  for (CScriptObject* obj : garbage) EXPECT_FALSE(Alive(obj));
  EXPECT_TRUE(Alive(kept));
  // Freed at once: the structs are back on their free list.
  EXPECT_GE(ScriptObject_FreeListLength(OBJECT_KIND_STRUCT), 50);
}

TEST_F(GCLifecycleTest, WorkerReleasesSweptObjectsAndRecyclesThem) {
  StartGame(true);
  ASSERT_TRUE(GC_WorkerRunning());
  std::vector<CScriptObject*> garbage;
  for (int i = 0; i < 100; ++i) {
    garbage.push_back(NewObject());
    garbage.back()->SetMemberString("text", "handed to the worker");
  }
  RValue array = ArrayOf({1, 2, 3});
  garbage[0]->SetMemberValue("list", &array, 0);
  Drop(&array);
  GC_Update(0);
  for (CScriptObject* obj : garbage) EXPECT_FALSE(Alive(obj));
  GC_WaitForWorker();
  GC_ProcessDecRefList();
  EXPECT_GE(ScriptObject_FreeListLength(OBJECT_KIND_STRUCT), 100);
  // A recycled object comes back without its old members.
  CScriptObject* again = NewObject();
  EXPECT_EQ(again->FindSlot(SlotIdFromName("text")), nullptr);
}

// A class of its own that keeps the kind every object starts with (a plain
// struct's, which is recycled) and deletes itself in its release, as the
// engine's classes do; its ClearWeakRefs is where it lets go of what it owns
// (the audio structs drop their engine buses there).
class OwnClassOfStructKind final : public CScriptObject {
 public:
  struct Log {
    int cleared = 0;
    int deleted = 0;
  };
  explicit OwnClassOfStructKind(Log* log) : CScriptObject(0, static_cast<int32_t>(VALUE_UNSET)), log_(log) {
    const int32_t slot = GC_AllocObjectSlot(this);
    m_generation = GC_AllocGeneration();
    GC_WidenGenerationBounds(m_generation, slot);
  }
  ~OwnClassOfStructKind() override { ++log_->deleted; }
  void ClearWeakRefs() override {
    CScriptObject::ClearWeakRefs();
    ++log_->cleared;
  }
  void Release(bool keepMap) override {
    ClearWeakRefs();
    FreeVariables(keepMap, nullptr);
    delete this;
  }
  void ReleaseDeferred(bool keepMap, GCDeferredList* list) override {
    FreeVariables(keepMap, list);
    delete this;
  }

 private:
  Log* log_;
};

// Such objects are deleted once, let go of what they own once, and never
// wait on a free list to be handed out as plain structs: swept and released
// on the worker or on the main thread, or freed by their owner.
TEST_F(GCLifecycleTest, AClassOfItsOwnWithAPlainStructsKindIsDeletedNotRecycled) {
  enum class Way { kSweptOnTheWorker, kSweptOnTheMainThread, kFreed };
  for (const Way way : {Way::kSweptOnTheWorker, Way::kSweptOnTheMainThread, Way::kFreed}) {
    SCOPED_TRACE(way == Way::kSweptOnTheWorker ? "worker" : way == Way::kFreed ? "freed" : "main thread");
    StartGame(way == Way::kSweptOnTheWorker);
    OwnClassOfStructKind::Log log;
    std::vector<const CScriptObject*> own;
    for (int i = 0; i < 3; ++i) {
      auto* obj = new OwnClassOfStructKind(&log);
      ASSERT_EQ(obj->m_objectKind, OBJECT_KIND_STRUCT);
      obj->SetMemberString("text", "owned");
      own.push_back(obj);
      if (way == Way::kFreed) ScriptObject_Free(obj, false);
    }
    if (way != Way::kFreed) {
      GC_Update(0);
      GC_WaitForWorker();
      GC_ProcessDecRefList();
    }
    EXPECT_EQ(log.deleted, 3);
    EXPECT_EQ(log.cleared, 3);
    for (CScriptObject* p = ScriptObject_FreeListHead(OBJECT_KIND_STRUCT); p != nullptr; p = p->m_next) {
      EXPECT_EQ(std::count(own.begin(), own.end(), p), 0);
    }
    for (int i = 0; i < 3; ++i) {
      CScriptObject* fresh = NewObject();
      EXPECT_TRUE(typeid(*fresh) == typeid(CScriptObject));
    }
    Restart();
  }
}

// An array freed by a collection gives up every element: the strings it and
// an array inside it share with values outside go back to one holder once
// the deferred list is processed, and the inner array and a struct only it
// held are freed in the same collection. The same with the release on the
// worker and on the main thread.
TEST_F(GCLifecycleTest, AFreedArrayReleasesEveryKindOfElement) {
  for (const bool worker : {true, false}) {
    SCOPED_TRACE(worker ? "worker" : "main thread");
    StartGame(worker);
    RValue shared = Str("shared with the array");
    RValue nested_shared = Str("shared with the inner array");
    RValue inner_value;
    RefArray* inner = Array_Create();
    RValue_SetArray(&inner_value, inner);
    Array_Resize(inner, 2);
    RValue_Copy(Array_ElementAt(inner, 0), &nested_shared);
    *Array_ElementAt(inner, 1) = Real(7);
    CScriptObject* member = NewObject();
    member->SetMemberString("text", "the struct's own");
    RValue outer_value;
    RefArray* outer = Array_Create();
    RValue_SetArray(&outer_value, outer);
    Array_Resize(outer, 6);
    *Array_ElementAt(outer, 0) = Real(1.5);
    RValue_Copy(Array_ElementAt(outer, 1), &shared);
    RValue_Copy(Array_ElementAt(outer, 2), &inner_value);
    RValue_SetObject(Array_ElementAt(outer, 3), member);
    RValue_SetUndefined(Array_ElementAt(outer, 4));
    *Array_ElementAt(outer, 5) = Str("the array's own");
    GC_WriteBarrier(outer->pOwner, inner->pOwner);
    GC_WriteBarrier(outer->pOwner, member);
    ASSERT_EQ(shared.pRefString->count, 2);
    ASSERT_EQ(nested_shared.pRefString->count, 2);

    // Held: marking goes through the elements.
    global_->SetMemberValue("held", &outer_value, 0);
    GC_Update(4);
    GC_WaitForWorker();
    GC_ProcessDecRefList();
    ASSERT_TRUE(InTable(outer->pOwner));
    ASSERT_TRUE(InTable(inner->pOwner));
    ASSERT_TRUE(Alive(member));

    const CScriptObject* outer_owner = outer->pOwner;
    const CScriptObject* inner_owner = inner->pOwner;
    global_->SetMemberReal("held", 0);
    GC_Update(4);
    EXPECT_FALSE(InTable(outer_owner));
    EXPECT_FALSE(InTable(inner_owner));
    EXPECT_FALSE(Alive(member));
    GC_WaitForWorker();
    GC_ProcessDecRefList();
    EXPECT_EQ(shared.pRefString->count, 1);
    EXPECT_EQ(nested_shared.pRefString->count, 1);
    EXPECT_FALSE(Reported("malformed"));
    Drop(&shared);
    Drop(&nested_shared);
    Restart();
  }
}

// The array owners a release leaves for later are deleted with a report for
// every entry that is no sound owner: a null entry, an object of another
// class (also one that claims the owner's kind) and an owner without its
// record. Each is deleted all the same and leaves the object table.
TEST_F(GCLifecycleTest, UnsoundEntriesOfTheDeferredOwnerListAreReported) {
  StartGame(false);
  GCDeferredList& list = gc::S().deferred;
  CArrayOwner* sound = CArrayOwner::Make(3);
  CScriptObject* plain = NewObject();
  CScriptObject* claims_the_kind = ScriptObject_New(0, VALUE_UNSET, OBJECT_KIND_ARRAY_OWNER);
  CArrayOwner* without_record = CArrayOwner::Make(0);
  ASSERT_NE(sound, nullptr);
  ASSERT_NE(without_record, nullptr);
  without_record->m_array = nullptr;
  const CScriptObject* entered[] = {sound, plain, claims_the_kind, without_record};
  DeferredList_AddArrayOwner(&list, sound);
  DeferredList_AddArrayOwner(&list, nullptr);
  DeferredList_AddArrayOwner(&list, plain);
  DeferredList_AddArrayOwner(&list, claims_the_kind);
  DeferredList_AddArrayOwner(&list, without_record);
  const size_t lines = LineCount();
  gc::DeleteDeferredArrayOwners();
  EXPECT_EQ(list.ownerCount, 0);
  EXPECT_EQ(LineCount(), lines + 4);
  EXPECT_TRUE(Reported("NULL array found in free list"));
  EXPECT_TRUE(Reported("Array in free list is malformed"));
  for (const CScriptObject* obj : entered) EXPECT_FALSE(InTable(obj));
}

TEST_F(GCLifecycleTest, GameChangeReleasesEverything) {
  StartGame(true);
  for (int i = 0; i < 10; ++i) {
    CScriptObject* obj = NewObject();
    Link(global_, i, obj);
    ObjectContainer_Add(NewObject());
  }
  GC_Update(0);
  GC_ReleaseGlobals();
  EXPECT_EQ(GC_GlobalStruct(), nullptr);
  EXPECT_EQ(ObjectContainer_Global(), nullptr);
  EXPECT_FALSE(ObjectSet_Contains(GC_RememberedSet(4), global_));
  GC_CollectAll();
  EXPECT_EQ(ObjectTable_Count(), 0);
  GC_ResetGenerations();
  for (int g = 0; g < kGCGenerations; ++g) {
    const GCGenerationRecord* r = GC_Record(g);
    EXPECT_EQ(r->lastCollection, -1);
    EXPECT_EQ(r->lowestSlot, 0x7FFFFFFF);
    EXPECT_EQ(r->highestSlot, -1);
    EXPECT_EQ(r->baselineRatio, 4096.0f);
    EXPECT_EQ(r->rememberedSet->count, 0);
  }
  EXPECT_EQ(GC_CollectionsCounter(), 0);
  global_ = nullptr;
}

TEST_F(GCLifecycleTest, StatisticsOfTheLastCompletedCollection) {
  StartGame(false);
  for (int i = 0; i < 5; ++i) Link(global_, i, NewObject());
  for (int i = 0; i < 7; ++i) NewObject();
  GC_Update(0);
  GCStats stats = GC_GetStats();
  EXPECT_EQ(stats.objectsTouched, 5);
  EXPECT_EQ(stats.objectsCollected, 7);
  EXPECT_EQ(stats.generationCollected, 0);
  EXPECT_EQ(stats.gcFrame, 1);
  EXPECT_EQ(stats.numGenerations, 5);
  EXPECT_EQ(stats.numObjectsInGeneration[0], 5);
  EXPECT_EQ(stats.numObjectsInGeneration[4], 2);  // global struct and container
  GC_SetEnabled(false);
  GC_Update(-1);  // a step that completes nothing clears the per-frame figures
  stats = GC_GetStats();
  EXPECT_EQ(stats.objectsTouched, 0);
  EXPECT_EQ(stats.objectsCollected, 0);
  GC_SetTimeBudget(-5);
  EXPECT_EQ(GC_GetTimeBudget(), 0);
}

TEST_F(GCLifecycleTest, EntryInTheWrongSlotIsReportedAndSwept) {
  StartGame(false);
  CScriptObject* obj = NewObject();
  const int32_t slot = obj->m_tableSlot;
  obj->m_tableSlot = slot + 1000;
  GC_Update(0);
  EXPECT_TRUE(Reported("Entry in wrong slot - entry = " + std::to_string(slot + 1000) +
                       ", actual = " + std::to_string(slot)));
  EXPECT_EQ(ObjectTable_At(slot), nullptr);
  EXPECT_EQ(obj->m_tableSlot, -1);
}

CScriptObject* g_extraRoot = nullptr;
int32_t ExtraRoots(CScriptObject** out, int32_t capacity) {
  if (capacity < 1 || g_extraRoot == nullptr) return 0;
  out[0] = g_extraRoot;
  return 1;
}

TEST_F(GCLifecycleTest, ExtraRootsAreQueuedEveryStep) {
  StartGame(false);
  CScriptObject* root = NewInGeneration(4);  // as old as the engine's instances
  CScriptObject* child = NewObject();
  root->SetMemberObject("child", child, 0);
  g_extraRoot = root;
  GC_SetExtraRootsSource(ExtraRoots);
  GC_Update(4);
  GC_Update(0);
  EXPECT_TRUE(Alive(root));
  EXPECT_TRUE(Alive(child));
  EXPECT_EQ(GC_Record(0)->rootCount, 1);
  GC_SetExtraRootsSource(nullptr);
  g_extraRoot = nullptr;
  GC_Update(4);
  EXPECT_FALSE(Alive(root));
  EXPECT_FALSE(Alive(child));
}

TEST_F(GCLifecycleTest, FirstSlotsFromTheStartValuesAreZeroOneTwo) {
  GC_InitStatic();
  for (int32_t expected = 0; expected < 3; ++expected) EXPECT_EQ(NewObject()->m_tableSlot, expected);
  EXPECT_EQ(ObjectTable_Capacity(), 128);
  for (int g = 0; g < kGCGenerations; ++g) {
    ASSERT_NE(GC_Record(g)->rememberedSet, nullptr);
    EXPECT_EQ(GC_Record(g)->rememberedSet->capacity, 16);
    EXPECT_EQ(GC_Record(g)->lastCollection, -1);
  }
}

}  // namespace
}  // namespace value_test
