// The mark queue: what one push does to an object in every state the mark
// loops meet (queued, marked, above the mark limit, bare, a full stack), and
// which member values one object's marking queues. Each case is checked
// against the rules written out here step by step, so that a quicker path
// through the push or the member walk cannot drift from them. Also the
// sweep's clearing of weak referrers, which passes by the objects whose class
// has nothing to clear.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "value/array_owner.h"
#include "value/gc_internal.h"
#include "value/gc_mark.h"
#include "value/ref_array.h"
#include "value/weak_ref.h"
#include "gc_fixture.h"

namespace value_test {
namespace {

class GCMarkQueueTest : public GCTest {
 protected:
  // Marking as a collection of generations 0 to `limit` in cycle `cycle`
  // has it, over a bitmap of the test's own and an empty stack of the given
  // capacity (0: none yet). The collector's own bitmap and stack come back
  // in Finish.
  void BeginMarking(uint32_t cycle, int32_t limit, int32_t capacity) {
    gc::State& s = gc::S();
    savedBitmap_ = s.bitmap;
    savedWords_ = s.bitmapWords;
    bitmap_.assign(static_cast<size_t>((ObjectTable_Capacity() + 31) / 32), 0u);
    s.bitmap = bitmap_.data();
    s.bitmapWords = static_cast<int32_t>(bitmap_.size());
    s.cycle = cycle;
    s.marking = true;
    s.mark.markLimit = limit;
    s.mark.forceNext = false;
    s.mark.markedCount = 0;
    s.markedAtPush = 0;
    s.markCount = 0;
    if (capacity != s.markCapacity) {
      auto* stack = static_cast<gc::MarkEntry*>(
          MemoryManager::Realloc(s.markStack, sizeof(gc::MarkEntry) * static_cast<size_t>(capacity > 0 ? capacity : 1)));
      ASSERT_NE(stack, nullptr);
      s.markStack = stack;
      s.markCapacity = capacity;
    }
  }
  void Finish() {
    gc::State& s = gc::S();
    for (int32_t i = 0; i < s.markCount; ++i) {
      if (CScriptObject* obj = s.markStack[i].Object()) obj->m_flags &= ~OBJFLAG_ON_MARK_STACK;
    }
    s.markCount = 0;
    s.marking = false;
    s.mark.markLimit = 5;
    s.bitmap = savedBitmap_;
    s.bitmapWords = savedWords_;
  }
  bool BitOf(const CScriptObject* obj) const {
    const int32_t slot = obj->m_tableSlot;
    return slot >= 0 && (bitmap_[static_cast<size_t>(slot >> 5)] & (1u << (slot & 31))) != 0;
  }

  std::vector<uint32_t> bitmap_;
  uint32_t* savedBitmap_ = nullptr;
  int32_t savedWords_ = 0;
};

// The object states a push meets, each with what the push must do.
TEST_F(GCMarkQueueTest, APushQueuesMarksOrSkipsByTheObjectsState) {
  enum class Shape { kBare, kWithMember, kArrayOwner, kNull };
  enum class Outcome { kNothing, kQueued, kMarkedAtPush };
  struct Case {
    const char* what;
    Shape shape;
    int32_t generation;
    bool forced;
    bool onStack;     // flag 0x10 already set
    bool markedNow;   // mark cycle = the current one
    bool marking;     // a collection is marking
    int32_t capacity; // of the stack before the push (1 entry already in it when > 0)
    Outcome outcome;
  };
  constexpr int32_t kLimit = 1;
  const Case cases[] = {
      {"null", Shape::kNull, 0, false, false, false, true, 8, Outcome::kNothing},
      {"marking over", Shape::kWithMember, 0, false, false, false, false, 8, Outcome::kNothing},
      {"marking over, forced", Shape::kWithMember, 3, true, false, false, false, 8, Outcome::kNothing},
      {"member object", Shape::kWithMember, 0, false, false, false, true, 8, Outcome::kQueued},
      {"member object at the limit", Shape::kWithMember, kLimit, false, false, false, true, 8, Outcome::kQueued},
      {"member object above the limit", Shape::kWithMember, kLimit + 1, false, false, false, true, 8,
       Outcome::kNothing},
      {"above the limit, forced", Shape::kWithMember, kLimit + 2, true, false, false, true, 8, Outcome::kQueued},
      {"already queued", Shape::kWithMember, 0, false, true, false, true, 8, Outcome::kNothing},
      {"already queued, forced", Shape::kWithMember, 0, true, true, false, true, 8, Outcome::kNothing},
      {"marked in this cycle", Shape::kWithMember, 0, false, false, true, true, 8, Outcome::kNothing},
      {"marked in this cycle, forced", Shape::kWithMember, 4, true, false, true, true, 8, Outcome::kNothing},
      {"array owner", Shape::kArrayOwner, 0, false, false, false, true, 8, Outcome::kQueued},
      {"array owner above the limit", Shape::kArrayOwner, kLimit + 1, false, false, false, true, 8,
       Outcome::kNothing},
      {"bare", Shape::kBare, 0, false, false, false, true, 8, Outcome::kMarkedAtPush},
      {"bare above the limit", Shape::kBare, kLimit + 1, false, false, false, true, 8, Outcome::kNothing},
      {"bare, forced", Shape::kBare, 0, true, false, false, true, 8, Outcome::kQueued},
      {"bare, forced, above the limit", Shape::kBare, 3, true, false, false, true, 8, Outcome::kQueued},
      {"bare, marked in this cycle", Shape::kBare, 0, false, false, true, true, 8, Outcome::kNothing},
      {"full stack", Shape::kWithMember, 0, false, false, false, true, 1, Outcome::kQueued},
      {"full stack, forced", Shape::kWithMember, 3, true, false, false, true, 1, Outcome::kQueued},
      {"no stack yet", Shape::kWithMember, 0, false, false, false, true, 0, Outcome::kQueued},
      {"full stack, bare", Shape::kBare, 0, false, false, false, true, 1, Outcome::kMarkedAtPush},
  };
  constexpr uint32_t kCycle = 9;
  for (const bool inlinePath : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (inlinePath ? " (inline push)" : " (GC_PushMark)"));
      Restart();
      StartGame(false);
      CScriptObject* obj = nullptr;
      CScriptObject* member = NewObject();
      switch (c.shape) {
        case Shape::kBare:
          obj = NewInGeneration(c.generation);
          break;
        case Shape::kWithMember:
          obj = NewInGeneration(c.generation);
          Link(obj, 0, member);
          break;
        case Shape::kArrayOwner: {
          const int32_t previous = GC_AllocGeneration();
          GC_SetAllocGeneration(c.generation);
          RefArray* array = Array_Create();
          GC_SetAllocGeneration(previous);
          Array_Resize(array, 2);
          RValue_SetObject(Array_ElementAt(array, 0), member);
          obj = array->pOwner;
          RValue_SetArray(CScriptObject::GetSlotById(global_, 100000), array);
          break;
        }
        case Shape::kNull:
          break;
      }
      if (obj != nullptr) {
        ASSERT_EQ(ScriptObject_IsBare(obj), c.shape == Shape::kBare);
      }
      // The stack holds one entry already when it has room for one.
      CScriptObject* earlier = NewObject();
      BeginMarking(kCycle, kLimit, c.capacity);
      gc::State& s = gc::S();
      if (c.capacity > 0) {
        earlier->m_flags |= OBJFLAG_ON_MARK_STACK;
        s.markStack[s.markCount++] = gc::MarkEntry{earlier, true};
      }
      if (obj != nullptr) {
        if (c.onStack) obj->m_flags |= OBJFLAG_ON_MARK_STACK;
        obj->m_markCycle = c.markedNow ? kCycle : kCycle - 1;
        obj->m_flags |= OBJFLAG_DISPOSED;
      }
      s.marking = c.marking;
      const int32_t countBefore = s.markCount;
      if (inlinePath) {
        gc::PushMark(obj, c.forced);
      } else {
        GC_PushMark(obj, c.forced);
      }
      s.marking = true;

      if (c.capacity > 0) {
        ASSERT_GE(s.markCount, 1);
        EXPECT_EQ(s.markStack[0].Object(), earlier);
        EXPECT_TRUE(s.markStack[0].Forced());
      }
      const bool queued = c.outcome == Outcome::kQueued;
      EXPECT_EQ(s.markCount, countBefore + (queued ? 1 : 0));
      EXPECT_GE(s.markCapacity, s.markCount);
      if (queued) {
        EXPECT_EQ(s.markStack[s.markCount - 1].Object(), obj);
        EXPECT_EQ(s.markStack[s.markCount - 1].Forced(), c.forced);
      }
      if (obj != nullptr) {
        EXPECT_EQ((obj->m_flags & OBJFLAG_ON_MARK_STACK) != 0, queued || c.onStack);
        const bool marked = c.outcome == Outcome::kMarkedAtPush;
        EXPECT_EQ(obj->m_markCycle, marked || c.markedNow ? kCycle : kCycle - 1);
        EXPECT_EQ(BitOf(obj), marked);
        // A marking clears the flag of a dispose that has run; nothing else does.
        EXPECT_EQ((obj->m_flags & OBJFLAG_DISPOSED) != 0, !marked);
        EXPECT_EQ(s.mark.markedCount, marked ? 1 : 0);
        EXPECT_EQ(s.markedAtPush, marked ? 1 : 0);
      }
      // A push marks nothing else and queues nothing of the object's.
      EXPECT_NE(member->m_markCycle, kCycle);
      EXPECT_EQ(member->m_flags & OBJFLAG_ON_MARK_STACK, 0u);
      Finish();
    }
  }
}

// A bare object pushed unforced is marked at once and its prototype taken
// next: a chain of bare ones is marked to its end, and the chain stops at an
// object that is queued instead, at one already marked or queued, or at one
// above the mark limit.
TEST_F(GCMarkQueueTest, ABarePushFollowsThePrototypeChainUntilItsRulesStopIt) {
  enum class End { kNone, kNotBare, kMarked, kQueued, kAboveLimit };
  struct Case {
    const char* what;
    int bareLinks;  // bare objects before the end
    End end;
    int32_t capacity;
  };
  const Case cases[] = {
      {"one bare, no prototype", 1, End::kNone, 4},   {"chain of bare ones", 40, End::kNone, 4},
      {"ends at a struct with members", 5, End::kNotBare, 4},
      {"ends there on a full stack", 5, End::kNotBare, 1}, {"ends at a marked one", 5, End::kMarked, 4},
      {"ends at a queued one", 5, End::kQueued, 4},    {"ends above the limit", 5, End::kAboveLimit, 4},
  };
  constexpr uint32_t kCycle = 5;
  for (const bool inlinePath : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (inlinePath ? " (inline push)" : " (GC_PushMark)"));
      Restart();
      StartGame(false);
      std::vector<CScriptObject*> chain;
      for (int i = 0; i < c.bareLinks; ++i) chain.push_back(NewObject());
      CScriptObject* last = nullptr;
      switch (c.end) {
        case End::kNone:
          break;
        case End::kNotBare:
        case End::kMarked:
        case End::kQueued:
          last = NewObject();
          Link(last, 0, NewObject());
          break;
        case End::kAboveLimit:
          last = NewInGeneration(3);
          break;
      }
      for (size_t i = 0; i + 1 < chain.size(); ++i) chain[i]->m_prototype = chain[i + 1];
      chain.back()->m_prototype = last;
      BeginMarking(kCycle, 1, c.capacity);
      gc::State& s = gc::S();
      if (c.capacity == 1) {
        CScriptObject* filler = NewObject();
        filler->m_flags |= OBJFLAG_ON_MARK_STACK;
        s.markStack[s.markCount++] = gc::MarkEntry{filler, false};
      }
      if (c.end == End::kMarked) last->m_markCycle = kCycle;
      if (c.end == End::kQueued) last->m_flags |= OBJFLAG_ON_MARK_STACK;
      const int32_t countBefore = s.markCount;
      if (inlinePath) {
        gc::PushMark(chain[0], false);
      } else {
        GC_PushMark(chain[0], false);
      }
      for (CScriptObject* obj : chain) {
        EXPECT_EQ(obj->m_markCycle, kCycle);
        EXPECT_TRUE(BitOf(obj));
        EXPECT_EQ(obj->m_flags & OBJFLAG_ON_MARK_STACK, 0u);
      }
      EXPECT_EQ(s.markedAtPush, c.bareLinks);
      EXPECT_EQ(s.mark.markedCount, c.bareLinks);
      const bool endQueued = c.end == End::kNotBare;
      EXPECT_EQ(s.markCount, countBefore + (endQueued ? 1 : 0));
      if (endQueued) {
        EXPECT_EQ(s.markStack[s.markCount - 1].Object(), last);
        EXPECT_FALSE(s.markStack[s.markCount - 1].Forced());
      }
      if (last != nullptr && c.end != End::kMarked) {
        EXPECT_NE(last->m_markCycle, kCycle);
        EXPECT_FALSE(BitOf(last));
      }
      Finish();
    }
  }
}

// One object's marking queues exactly the objects its member values refer
// to: a struct's or accessor's object, an array's owner; no other kind, nor
// a kind number beyond the known ones whatever its payload, while the bits
// above the kind do not change it. Checked through the member map and
// through the inline mark of the object itself.
TEST_F(GCMarkQueueTest, MarkingQueuesExactlyTheMembersThatReferToObjects) {
  StartGame(false);
  CScriptObject* holder = NewObject();
  struct Member {
    const char* what;
    uint32_t kind;  // the whole kind word
    bool withObject;
    bool refers;
  };
  const Member members[] = {
      {"struct", VALUE_OBJECT, true, true},
      {"accessor", VALUE_ACCESSOR, true, true},
      {"struct, bits above the kind", VALUE_OBJECT | 0x01000000u, true, true},
      {"array", VALUE_ARRAY, false, true},
      {"array, bits above the kind", VALUE_ARRAY | 0x80000000u, false, true},
      {"number", VALUE_REAL, false, false},
      {"int64 whose payload is an object's address", VALUE_INT64, true, false},
      {"pointer to an object", VALUE_PTR, true, false},
      {"undefined", VALUE_UNDEFINED, false, false},
      {"kind 31 with an object's address", 31u, true, false},
      {"kind 32 with an object's address", 32u, true, false},
      {"kind 38 (32 + the struct's kind) with an object's address", 32u + VALUE_OBJECT, true, false},
      {"kind 43 (32 + the accessor's kind) with an object's address", 32u + VALUE_ACCESSOR, true, false},
      {"kind 0x400002 with an array's record", 0x400000u + VALUE_ARRAY, false, false},
  };
  std::vector<CScriptObject*> targets;
  std::vector<RefArray*> arrays;
  for (size_t i = 0; i < std::size(members); ++i) {
    const Member& m = members[i];
    RValue* cell = CScriptObject::GetSlotById(holder, 200000 + static_cast<int32_t>(i));
    ASSERT_NE(cell, nullptr);
    CScriptObject* target = nullptr;
    if (m.withObject) {
      target = NewObject();
      Link(target, 0, NewObject());  // not bare: a push queues it
      cell->pObj = target;
    } else if ((m.kind & KIND_MASK) == VALUE_ARRAY || (m.kind & 0xFF) == VALUE_ARRAY) {
      RefArray* array = Array_Create();
      // Kept alive by the global struct; the holder's cell only borrows it.
      RValue_SetArray(CScriptObject::GetSlotById(global_, 300000 + static_cast<int32_t>(i)), array);
      cell->pRefArray = array;
      target = array->pOwner;
      arrays.push_back(array);
    } else {
      cell->pObj = nullptr;
      cell->v64 = 0;
    }
    cell->kind = m.kind;
    targets.push_back(target);
  }
  for (const bool throughInlineMark : {false, true}) {
    SCOPED_TRACE(throughInlineMark ? "inline mark of the object" : "CScriptObject::Mark");
    BeginMarking(11, 0, 64);
    gc::State& s = gc::S();
    if (throughInlineMark) {
      ASSERT_TRUE(gc::MarkOnly(holder, s.bitmap, s.bitmapWords));
      // The member walk is Mark's; with the object marked already it stops.
      EXPECT_FALSE(holder->Mark(s.bitmap, s.bitmapWords));
      EXPECT_EQ(s.markCount, 0);
      holder->m_markCycle = 0;
    }
    ASSERT_TRUE(holder->Mark(s.bitmap, s.bitmapWords));
    EXPECT_TRUE(BitOf(holder));
    EXPECT_EQ(holder->m_markCycle, 11u);
    std::vector<const CScriptObject*> queued;
    for (int32_t k = 0; k < s.markCount; ++k) queued.push_back(s.markStack[k].Object());
    for (size_t i = 0; i < std::size(members); ++i) {
      SCOPED_TRACE(members[i].what);
      if (targets[i] == nullptr) continue;
      const bool found = std::count(queued.begin(), queued.end(), targets[i]) == 1;
      EXPECT_EQ(found, members[i].refers);
    }
    // Nothing else: the holder's own prototype (marked at push or queued
    // once) and the referring members.
    int referring = 0;
    for (const Member& m : members) referring += m.refers ? 1 : 0;
    int others = 0;
    for (const CScriptObject* q : queued) {
      if (std::find(targets.begin(), targets.end(), q) == targets.end()) ++others;
    }
    EXPECT_EQ(static_cast<int>(queued.size()) - others, referring);
    EXPECT_LE(others, 1);
    Finish();
    holder->m_markCycle = 0;
    for (CScriptObject* t : targets) {
      if (t != nullptr) t->m_markCycle = 0;
    }
  }
  // The cells that only borrowed or faked their values are cleared before
  // the game goes: the real holders release them.
  for (size_t i = 0; i < std::size(members); ++i) {
    RValue* cell = CScriptObject::GetSlotById(holder, 200000 + static_cast<int32_t>(i));
    cell->kind = VALUE_REAL;
    cell->v64 = 0;
  }
}

// An object of a class of its own that counts the calls of its weak-referrer
// clearing (a class whose clearing does more, as an instance's does). Of a
// kind that is not recycled: it deletes itself when released.
class ClearCounting final : public CScriptObject {
 public:
  ClearCounting(int32_t kind, int* calls) : CScriptObject(0, static_cast<int32_t>(VALUE_UNSET)), calls_(calls) {
    const int32_t slot = GC_AllocObjectSlot(this);
    m_objectKind = kind;
    m_generation = GC_AllocGeneration();
    GC_WidenGenerationBounds(m_generation, slot);
  }
  void ClearWeakRefs() override {
    ++*calls_;
    CScriptObject::ClearWeakRefs();
  }
  void Release(bool keepMap) override {
    CScriptObject::Release(keepMap);
    delete this;
  }
  void ReleaseDeferred(bool keepMap, GCDeferredList* list) override {
    FreeVariables(keepMap, list);
    delete this;
  }

 private:
  int* calls_;
};

// Every swept object's weak references lose their target, whatever the
// object's class and kind, with the worker on and off, in a young and a
// full collection; an object whose class clears more than its weak
// referrers has its clearing run even when it has none, also when it claims
// the array owners' kind.
TEST_F(GCMarkQueueTest, TheSweepClearsTheWeakReferrersOfEveryClass) {
  enum class Made { kStruct, kArray, kPlainArrayKind, kCountingArrayKind };
  struct Case {
    const char* what;
    Made made;
    bool weak;      // a held weak reference points at it
    int32_t generation;  // of the collection
  };
  const Case cases[] = {
      {"struct", Made::kStruct, true, 0},
      {"array owner", Made::kArray, true, 0},
      {"array owner without weak references", Made::kArray, false, 0},
      {"array owner, full collection", Made::kArray, true, 4},
      {"plain object of the array owners' kind", Made::kPlainArrayKind, true, 0},
      {"own class of the array owners' kind", Made::kCountingArrayKind, true, 0},
      {"own class of the array owners' kind, no weak references", Made::kCountingArrayKind, false, 0},
      {"own class of the array owners' kind, full collection", Made::kCountingArrayKind, false, 4},
  };
  for (const bool worker : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (worker ? ", worker" : ", no worker"));
      Restart();
      StartGame(worker);
      int clears = 0;
      CScriptObject* target = nullptr;
      switch (c.made) {
        case Made::kStruct:
          target = NewObject();
          break;
        case Made::kArray: {
          RefArray* array = Array_Create();
          Array_Resize(array, 3);
          target = array->pOwner;
          break;
        }
        case Made::kPlainArrayKind:
          target = ScriptObject_New(0, VALUE_UNSET, OBJECT_KIND_ARRAY_OWNER);
          break;
        case Made::kCountingArrayKind:
          target = new ClearCounting(OBJECT_KIND_ARRAY_OWNER, &clears);
          break;
      }
      ASSERT_NE(target, nullptr);
      CWeakRef* weak = nullptr;
      if (c.weak) {
        weak = WeakRef_Create(target);
        Link(global_, 1, weak);
      }
      const int32_t before = ObjectTable_Count();
      GC_Update(c.generation);
      if (worker) {
        GC_WaitForWorker();
        GC_ProcessDecRefList();
      }
      EXPECT_EQ(ObjectTable_Count(), before - 1);
      if (weak != nullptr) {
        EXPECT_TRUE(InTable(weak));
        EXPECT_EQ(weak->Target(), nullptr);
      }
      EXPECT_EQ(clears, c.made == Made::kCountingArrayKind ? 1 : 0);
    }
  }
}

}  // namespace
}  // namespace value_test
