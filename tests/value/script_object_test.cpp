#include <cstring>
#include <set>
#include <vector>

#include "core/memory_manager.h"
#include "value/gc_deferred_list.h"
#include "value/value_cell_pool.h"
#include "value_fixture.h"

namespace value_test {
namespace {

class ScriptObjectTest : public ValueTest {
 protected:
  static CScriptObject* NewPlain(int32_t slots = 0, int32_t newKind = VALUE_UNSET) {
    return ScriptObject_New(slots, newKind, OBJECT_KIND_STRUCT);
  }
};

TEST_F(ScriptObjectTest, NewObjectState) {
  GC_SetAllocGeneration(4);
  CScriptObject* obj = ScriptObject_New(6, VALUE_UNDEFINED, OBJECT_KIND_STRUCT);
  EXPECT_EQ(obj->m_slotCount, 6);
  EXPECT_EQ(obj->m_slotCapacity, 6);
  EXPECT_EQ(obj->m_flags, OBJFLAG_EXTENSIBLE);
  EXPECT_EQ(obj->m_generation, 4);
  EXPECT_EQ(obj->m_creationCycle, GC_CurrentCycle());
  EXPECT_EQ(ObjectTable_At(obj->m_tableSlot), obj);
  int32_t lowest, highest;
  GC_GenerationBounds(4, &lowest, &highest);
  EXPECT_EQ(lowest, obj->m_tableSlot);
  EXPECT_EQ(highest, obj->m_tableSlot);
}

TEST_F(ScriptObjectTest, SlotLookupAlongPrototypes) {
  CScriptObject* root = NewPlain();
  CScriptObject* middle = NewPlain();
  CScriptObject* obj = NewPlain();
  middle->m_prototype = root;
  obj->m_prototype = middle;
  RValue* rootCell = root->GetOwnSlot(100);
  RValue_SetReal(rootCell, 1);
  RValue* middleCell = middle->GetOwnSlot(101);
  RValue_SetReal(middleCell, 2);
  RValue* shadow = root->GetOwnSlot(101);
  RValue_SetReal(shadow, 3);

  EXPECT_EQ(obj->GetSlot(100), rootCell);
  EXPECT_EQ(obj->GetSlot(101), middleCell);  // the nearest object wins
  EXPECT_EQ(obj->FindSlot(100), nullptr);    // found, not created

  // Missing everywhere: created in the object itself with its new-variable kind.
  RValue* created = obj->GetSlot(102);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(obj->FindSlot(102), created);
  EXPECT_EQ(created->kind, VALUE_UNSET);
  EXPECT_EQ(created->flags, 0u);
  EXPECT_EQ(root->FindSlot(102), nullptr);

  CScriptObject* undef = NewPlain(0, VALUE_UNDEFINED);
  EXPECT_EQ(undef->GetSlot(5)->kind, VALUE_UNDEFINED);
}

RValue* Getter(CScriptObject* self, CScriptObject*, RValue* result, int32_t, RValue**) {
  RValue_SetReal(result, static_cast<double>(self->m_tableSlot) + 0.5);
  return result;
}

TEST_F(ScriptObjectTest, GetSlotOfPropertyMemberRunsGetter) {
  CScriptObject* proto = NewPlain();
  CScriptObject* obj = NewPlain();
  obj->m_prototype = proto;
  RValue* cell = proto->GetOwnSlot(200);
  RValue_NewProperty(cell, nullptr, Getter, nullptr);
  RValue* got = obj->GetSlot(200);
  ASSERT_NE(got, nullptr);
  EXPECT_NE(got, cell);
  EXPECT_EQ(got->kind, VALUE_REAL);
  EXPECT_EQ(got->val, obj->m_tableSlot + 0.5);  // this object is self
  EXPECT_TRUE(RValue_IsProperty(cell));
}

TEST_F(ScriptObjectTest, ManyMembersAllFound) {
  CScriptObject* obj = NewPlain();
  std::vector<RValue*> cells;
  for (int id = 0; id < 200; ++id) {
    cells.push_back(obj->GetOwnSlot(100000 + id));
    RValue_SetReal(cells.back(), id);
  }
  std::set<RValue*> distinct(cells.begin(), cells.end());
  EXPECT_EQ(distinct.size(), cells.size());
  for (int id = 0; id < 200; ++id) {
    ASSERT_EQ(obj->FindSlot(100000 + id), cells[id]);
    EXPECT_EQ(cells[id]->val, id);
  }
}

TEST_F(ScriptObjectTest, NewCellsNeverCarryPoolFill) {
  // A fresh block's cells hold the fill pattern; members made from them start
  // with cleared flags. (Cells released earlier sit on the quick list: use
  // them up so that block cells are handed out.)
  while (ValueCellPool_Stats().quickFree > 0) ValueCell_Alloc();
  CScriptObject* obj = NewPlain();
  for (int id = 0; id < 50; ++id) {
    RValue* cell = obj->GetOwnSlot(id);
    EXPECT_EQ(cell->flags, 0u);
    EXPECT_EQ(cell->v64, 0);
  }
  RValue* raw = ValueCell_Alloc();
  EXPECT_EQ(raw->flags, 0x78787878u);  // what the pool itself leaves
  ValueCell_Release(raw, nullptr);
}

TEST_F(ScriptObjectTest, ValueCellPool) {
  const ValueCellPoolStats start = ValueCellPool_Stats();
  RValue* a = ValueCell_Alloc();
  RValue* b = ValueCell_Alloc();
  ASSERT_NE(a, b);
  ValueCellPoolStats s = ValueCellPool_Stats();
  EXPECT_GE(s.blocks, 1);
  EXPECT_EQ(s.quickFree, std::max<int64_t>(0, start.quickFree - 2));

  // The quick list is last-in, first-out and counted at once.
  ValueCell_Release(a, nullptr);
  ValueCell_Release(b, nullptr);
  EXPECT_EQ(ValueCellPool_Stats().quickFree, s.quickFree + 2);
  EXPECT_EQ(ValueCell_Alloc(), b);
  EXPECT_EQ(ValueCell_Alloc(), a);

  // A chain counts when it is spliced.
  ValueCellChain chain;
  ValueCell_Release(a, &chain);
  ValueCell_Release(b, &chain);
  EXPECT_EQ(chain.head, b);
  EXPECT_EQ(chain.tail, a);
  EXPECT_EQ(ValueCellPool_Stats().quickFree, s.quickFree);
  ValueCell_SpliceChain(&chain);
  EXPECT_EQ(chain.head, nullptr);
  s = ValueCellPool_Stats();
  EXPECT_EQ(ValueCellPool_FreeBytes(), (s.blockFree + s.quickFree) * 16);
  EXPECT_EQ(ValueCell_Alloc(), b);
  EXPECT_EQ(ValueCell_Alloc(), a);

  // Block cells are handed out one by one under the lock.
  const int64_t handed = ValueCellPool_Stats().handedOut;
  while (ValueCellPool_Stats().quickFree > 0) ValueCell_Alloc();
  RValue* fromBlock = ValueCell_Alloc();
  EXPECT_NE(fromBlock, nullptr);
  EXPECT_EQ(ValueCellPool_Stats().handedOut, handed + 1);
}

TEST_F(ScriptObjectTest, SlotsHandedOutInOrder) {
  std::vector<CScriptObject*> objs;
  for (int i = 0; i < 5; ++i) objs.push_back(NewPlain());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(objs[i]->m_tableSlot, i);
  EXPECT_EQ(ObjectTable_Count(), 5);
  ScriptObject_Free(objs[1], false);
  ScriptObject_Free(objs[3], false);
  EXPECT_EQ(objs[1]->m_tableSlot, -1);
  EXPECT_EQ(ObjectTable_At(1), nullptr);
  EXPECT_EQ(NewPlain()->m_tableSlot, 3);  // last freed is on top of the stack
  EXPECT_EQ(NewPlain()->m_tableSlot, 1);
  EXPECT_EQ(NewPlain()->m_tableSlot, 5);
}

TEST_F(ScriptObjectTest, TableGrowsPastStartCapacity) {
  EXPECT_EQ(ObjectTable_Capacity(), 128);
  for (int i = 0; i < 128; ++i) NewPlain();
  EXPECT_EQ(ObjectTable_Capacity(), 128);
  CScriptObject* extra = NewPlain();
  EXPECT_EQ(ObjectTable_Capacity(), 192);
  EXPECT_EQ(extra->m_tableSlot, 128);
}

TEST_F(ScriptObjectTest, NewSlotsAvoidCollectedRange) {
  std::vector<CScriptObject*> objs;
  for (int i = 0; i < 8; ++i) objs.push_back(NewPlain());
  for (int i = 0; i < 8; ++i) ScriptObject_Free(objs[i], false);
  GC_SetCollectedRange(0, 6);
  for (int i = 0; i < 130; ++i) {
    CScriptObject* obj = NewPlain();
    ASSERT_GE(obj->m_tableSlot, 6) << i;
  }
  // 130 objects outside a reserved range of 6 do not fit in 128.
  EXPECT_GT(ObjectTable_Capacity(), 128);
}

// With the free-index stack empty, a new slot is searched from the lowest
// free hint up to the collected range, then from past the range (or the
// hint) to the table's end, round from slot 0 up to the range, and last
// from the range's end up to the hint. The holes are made by moves, which
// leave the hint where it is.
TEST_F(ScriptObjectTest, NewSlotsFollowTheSearchOrder) {
  std::vector<CScriptObject*> objs;
  for (int i = 0; i < 192; ++i) objs.push_back(NewPlain());
  ASSERT_EQ(ObjectTable_Capacity(), 192);
  for (int32_t slot = 150; slot < 160; ++slot) ScriptObject_Free(ObjectTable_At(slot), false);  // hint 150
  ObjectTable_ClearFreeStack();
  const int32_t holes[] = {5, 6, 30, 31, 50, 51, 80, 81, 170, 171};
  for (int32_t k = 0; k < 10; ++k) ObjectTable_Move(holes[k], 150 + k);
  struct Step {
    int32_t low, high;  // the collected range
    int32_t slot;       // the slot the next object takes
  };
  const Step steps[] = {
      {29, 32, 170},  // past the range from the hint, to the end
      {29, 32, 171},
      {29, 32, 5},    // round from slot 0
      {29, 32, 6},    // from the hint, below the range
      {29, 32, 50},   // past the range
      {0, 1, 51},     // the range moved below the hint
      {0, 1, 80},
      {0, 1, 81},
      {0, 1, 30},     // from the range's end up to the hint
  };
  for (const Step& step : steps) {
    GC_SetCollectedRange(step.low, step.high);
    EXPECT_EQ(NewPlain()->m_tableSlot, step.slot) << "range " << step.low << "-" << step.high;
  }
  EXPECT_EQ(ObjectTable_Capacity(), 192);
}

TEST_F(ScriptObjectTest, RecycledObjectsKeepCapacity) {
  CScriptObject* big = ScriptObject_New(10, VALUE_UNSET, OBJECT_KIND_STRUCT);
  RValue_SetReal(big->GetOwnSlot(100), 1);
  ScriptObject_Free(big, false);
  EXPECT_EQ(ScriptObject_FreeListHead(OBJECT_KIND_STRUCT), big);
  EXPECT_EQ(big->m_tableSlot, -1);
  EXPECT_EQ(big->m_slotMap, nullptr);

  CScriptObject* again = ScriptObject_New(3, VALUE_UNDEFINED, OBJECT_KIND_STRUCT);
  EXPECT_EQ(again, big);
  EXPECT_EQ(again->m_slotCapacity, 10);
  EXPECT_EQ(again->m_slotCount, 3);
  EXPECT_EQ(again->m_newVariableKind, static_cast<int32_t>(VALUE_UNDEFINED));
  EXPECT_EQ(again->FindSlot(100), nullptr);
  EXPECT_EQ(ScriptObject_FreeListHead(OBJECT_KIND_STRUCT), nullptr);

  ScriptObject_Free(again, false);
  CScriptObject* bigger = ScriptObject_New(20, VALUE_UNSET, OBJECT_KIND_STRUCT);
  EXPECT_EQ(bigger, big);
  EXPECT_EQ(bigger->m_slotCapacity, 20);

  // Another kind never takes it.
  ScriptObject_Free(bigger, false);
  EXPECT_NE(ScriptObject_New(1, VALUE_UNSET, OBJECT_KIND_ACCESSOR), big);
}

TEST_F(ScriptObjectTest, OnlyKinds024AreRecycled) {
  for (int32_t kind : {int32_t{OBJECT_KIND_STRUCT}, int32_t{OBJECT_KIND_ACCESSOR}, int32_t{OBJECT_KIND_PROPERTY}}) {
    CScriptObject* obj = ScriptObject_New(0, VALUE_UNSET, kind);
    ScriptObject_Free(obj, false);
    EXPECT_EQ(ScriptObject_FreeListLength(kind), 1) << kind;
  }
  for (int32_t kind : {int32_t{OBJECT_KIND_INSTANCE}, int32_t{OBJECT_KIND_METHOD}, int32_t{OBJECT_KIND_CONTAINER}, int32_t{20}, int32_t{OBJECT_KIND_PROTOTYPE}}) {
    CScriptObject* obj = ScriptObject_New(0, VALUE_UNSET, kind);
    ScriptObject_Free(obj, false);  // deleted (the sanitizer sees no leak)
    EXPECT_EQ(ScriptObject_FreeListLength(kind), 0) << kind;
  }
  // The array owner deletes itself with its record.
  RefArray* a = Array_Create();
  RValue s = Str("in array");
  Array_Push(a, &s);
  ScriptObject_Free(a->pOwner, false);
  EXPECT_EQ(s.pRefString->count, 1);
  Drop(&s);
}

// A member map's block is not cleared when it is made: a block left full of
// junk by its last user must still give an empty map, whose walk sees only
// the members entered, before and after it outgrows its own entries.
TEST_F(ScriptObjectTest, MemberMapFromDirtyBlockStartsEmpty) {
  for (int round = 0; round < 4; ++round) {
    void* junk = MemoryManager::AllocRaw(sizeof(CSlotMap), false);
    ASSERT_NE(junk, nullptr);
    std::memset(junk, 0xA5, sizeof(CSlotMap));
    MemoryManager::Free(junk);
    CScriptObject* obj = NewPlain();
    const int members = round == 3 ? 12 : round * 3;
    for (int id = 0; id < members; ++id) RValue_SetReal(obj->GetOwnSlot(id * 7), id);
    ASSERT_NE(obj->GetOwnSlot(1000), nullptr);
    const CSlotMap* map = obj->m_slotMap;
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->count, static_cast<uint32_t>(members + 1));
    std::set<int32_t> seen;
    for (uint32_t i = 0; i < map->SlotCount(); ++i) {
      if (map->IsUsedAt(i)) seen.insert(map->KeyAt(i));
    }
    std::set<int32_t> expected{1000};
    for (int id = 0; id < members; ++id) expected.insert(id * 7);
    EXPECT_EQ(seen, expected) << "round " << round;
    for (int id = 0; id < 100; ++id) {
      if (expected.count(id) == 0) {
        EXPECT_EQ(obj->FindSlot(id), nullptr) << id;
      }
    }
    for (int id = 0; id < members; ++id) EXPECT_EQ(obj->FindSlot(id * 7)->val, id);
  }
}

TEST_F(ScriptObjectTest, KeepMapReusesSmallMaps) {
  CScriptObject* obj = NewPlain();
  RValue_SetReal(obj->GetOwnSlot(1), 1);
  CSlotMap* map = obj->m_slotMap;
  obj->FreeVariables(true, nullptr);
  EXPECT_EQ(obj->m_slotMap, map);
  EXPECT_EQ(map->count, 0u);
  EXPECT_EQ(obj->FindSlot(1), nullptr);

  for (int i = 0; i < 20; ++i) obj->GetOwnSlot(i);
  obj->FreeVariables(true, nullptr);
  EXPECT_EQ(obj->m_slotMap, nullptr);  // grown beyond 8: freed
}

TEST_F(ScriptObjectTest, FreeVariablesReleasesMembers) {
  CScriptObject* proto = NewPlain();
  CScriptObject* obj = NewPlain();
  obj->m_prototype = proto;
  RValue s = Str("member");
  RValue_Copy(obj->GetOwnSlot(1), &s);
  EXPECT_EQ(s.pRefString->count, 2);
  obj->FreeVariables(false, nullptr);
  EXPECT_EQ(s.pRefString->count, 1);
  EXPECT_EQ(obj->m_prototype, nullptr);
  Drop(&s);
}

TEST_F(ScriptObjectTest, DeferredReleaseQueuesStringsAndArrays) {
  CScriptObject* obj = NewPlain();
  RValue s = Str("deferred");
  RValue_Copy(obj->GetOwnSlot(1), &s);
  RValue arr = ArrayOf({1});
  RValue_Copy(obj->GetOwnSlot(2), &arr);
  RValue_SetReal(obj->GetOwnSlot(3), 3);

  GCDeferredList list;
  obj->ReleaseDeferred(false, &list);
  EXPECT_EQ(list.count, 2);
  EXPECT_EQ(list.recycle[0], 1);
  EXPECT_EQ(list.recycle[1], 1);
  EXPECT_EQ(list.cells.count, 1);          // the number's cell
  EXPECT_EQ(s.pRefString->count, 2);       // not released by the worker
  // What the main thread does with the list afterwards.
  for (int32_t i = 0; i < list.count; ++i) {
    RValue* v = list.values[i];
    if (RValue_GetKind(v) == VALUE_STRING) RValue_Free(v);
    RValue_SetUnset(v);
    ValueCell_Release(v, &list.cells);
  }
  ValueCell_SpliceChain(&list.cells);
  EXPECT_EQ(s.pRefString->count, 1);
  DeferredList_Free(&list);
  Drop(&s);
}

TEST_F(ScriptObjectTest, ArrayOwnerDeferredRelease) {
  RefArray* a = Array_Create();
  RValue s = Str("e");
  RValue n = Real(1);
  Array_Push(a, &s);
  Array_Push(a, &n);
  CScriptObject* owner = a->pOwner;
  GC_FreeObjectSlot(owner->m_tableSlot);
  GCDeferredList list;
  owner->ReleaseDeferred(false, &list);
  EXPECT_EQ(list.count, 1);
  EXPECT_EQ(list.recycle[0], 0);  // lives in element storage
  EXPECT_EQ(list.ownerCount, 1);
  EXPECT_EQ(a->length, 0);
  RValue_Free(list.values[0]);
  delete list.arrayOwners[0];
  EXPECT_EQ(s.pRefString->count, 1);
  DeferredList_Free(&list);
  Drop(&s);
}

TEST_F(ScriptObjectTest, TypedSetters) {
  CScriptObject* obj = NewPlain();
  CScriptObject* other = NewPlain();
  obj->SetMemberReal("r", 1.5);
  obj->SetMemberInt("i", 7, 5);
  obj->SetMemberInt64("l", 1ll << 40);
  obj->SetMemberBool("b", true);
  obj->SetMemberString("s", "text");
  obj->SetMemberPointer("p", other);
  obj->SetMemberNull("n", 2);
  obj->SetMemberObject("o", other, 7);
  RValue value = Str("copied");
  obj->SetMemberValue("v", &value, 4);

  struct Case {
    const char* name;
    uint32_t kind;
    uint32_t flags;
  };
  const Case cases[] = {{"r", VALUE_REAL, 0},   {"i", VALUE_REAL, 5},   {"l", VALUE_INT64, 0},
                        {"b", VALUE_BOOL, 0},   {"s", VALUE_STRING, 0}, {"p", VALUE_PTR, 0},
                        {"n", VALUE_NULL, 2},   {"o", VALUE_OBJECT, 7}, {"v", VALUE_STRING, 4}};
  for (const Case& c : cases) {
    RValue* cell = obj->GetMemberSlot(c.name);
    ASSERT_NE(cell, nullptr) << c.name;
    EXPECT_EQ(cell->kind, c.kind) << c.name;
    EXPECT_EQ(cell->flags, c.flags) << c.name;
    EXPECT_TRUE(obj->HasMember(c.name)) << c.name;
  }
  EXPECT_EQ(obj->GetMemberSlot("i")->val, 7.0);
  EXPECT_EQ(obj->GetMemberSlot("b")->val, 1.0);
  EXPECT_STREQ(RValue_GetStringOrEmpty(obj->GetMemberSlot("s")), "text");
  EXPECT_EQ(value.pRefString->count, 2);

  // Replacing releases the old string.
  obj->SetMemberReal("v", 2);
  EXPECT_EQ(value.pRefString->count, 1);
  // A member stored from itself keeps its text.
  obj->SetMemberValue("s", obj->GetMemberSlot("s"), 0);
  EXPECT_STREQ(RValue_GetStringOrEmpty(obj->GetMemberSlot("s")), "text");
  EXPECT_EQ(obj->GetMemberSlot("s")->pRefString->count, 1);

  EXPECT_EQ(obj->GetMemberSlot("never seen"), nullptr);
  EXPECT_FALSE(obj->HasMember("never seen"));
  Drop(&value);
}

TEST_F(ScriptObjectTest, TypedSettersNeedExtensibleFlag) {
  CScriptObject* obj = NewPlain();
  obj->m_flags &= ~OBJFLAG_EXTENSIBLE;
  obj->SetMemberReal("r", 1);
  obj->SetMemberString("s", "x");
  RValue v = Real(1);
  obj->SetMemberValue("v", &v, 0);
  EXPECT_FALSE(obj->HasMember("r"));
  EXPECT_FALSE(obj->HasMember("s"));
  EXPECT_FALSE(obj->HasMember("v"));
  // The property setter does not look at the flag.
  obj->SetMemberProperty("prop", Getter, nullptr);
  EXPECT_TRUE(RValue_IsProperty(obj->GetMemberSlot("prop")));
}

TEST_F(ScriptObjectTest, HasMemberIgnoresUnsetMembers) {
  CScriptObject* obj = NewPlain();
  const int32_t id = SlotIdFromName("unsetmember");
  obj->GetOwnSlot(id);  // created with the unset kind
  EXPECT_FALSE(obj->HasMember("unsetmember"));
}

TEST_F(ScriptObjectTest, CopyVariables) {
  CScriptObject* src = NewPlain();
  CScriptObject* dest = NewPlain();
  RValue s = Str("shared");
  RValue_Copy(src->GetOwnSlot(1), &s);
  RValue_SetReal(src->GetOwnSlot(2), 2);
  RValue_SetReal(dest->GetOwnSlot(3), 3);
  CScriptObject::CopyVariables(dest, src);
  ASSERT_NE(dest->FindSlot(1), nullptr);
  EXPECT_NE(dest->FindSlot(1), src->FindSlot(1));
  EXPECT_EQ(dest->FindSlot(2)->val, 2);
  EXPECT_EQ(dest->FindSlot(3), nullptr);
  EXPECT_EQ(s.pRefString->count, 3);
  Drop(&s);
}

TEST_F(ScriptObjectTest, WeakReferrers) {
  CScriptObject* target = NewPlain();
  CScriptObject* r1 = NewPlain();
  CScriptObject* r2 = NewPlain();
  CScriptObject* r3 = NewPlain();
  target->AddWeakRef(r1);
  target->AddWeakRef(r2);
  target->AddWeakRef(r3);
  EXPECT_EQ(target->m_weakRefCount, 3u);
  target->RemoveWeakRef(r1);
  ASSERT_EQ(target->m_weakRefCount, 2u);
  EXPECT_EQ(target->m_weakRefs[0], r3);  // the last entry moved into its place
  EXPECT_EQ(target->m_weakRefs[1], r2);
  target->ClearWeakRefs();
  EXPECT_EQ(target->m_weakRefCount, 0u);
  EXPECT_EQ(target->m_weakRefs, nullptr);
}

TEST_F(ScriptObjectTest, DisposeMethodNeedsRunningGameAndKnownId) {
  CScriptObject* obj = NewPlain();
  CScriptObject* method = ScriptObject_New(0, VALUE_UNSET, OBJECT_KIND_METHOD);
  const int32_t id = SlotIdFromName("@@Dispose@@");
  RValue_SetObject(obj->GetOwnSlot(id), method);
  EXPECT_EQ(obj->GetDisposeMethod(), nullptr);
  Value_SetGameRunning(true);
  EXPECT_EQ(obj->GetDisposeMethod(), nullptr);  // id not known yet
  GC_SetDisposeId(id);
  EXPECT_EQ(obj->GetDisposeMethod(), obj->FindSlot(id));
  RValue_SetReal(obj->FindSlot(id), 1);
  EXPECT_EQ(obj->GetDisposeMethod(), nullptr);
}

TEST_F(ScriptObjectTest, MarkSetsCycleAndBitmap) {
  CScriptObject* obj = NewPlain();
  CScriptObject* old = NewPlain();
  old->m_generation = 3;
  uint32_t bitmap[1] = {0};
  GC_MarkContext().markLimit = 2;
  EXPECT_TRUE(obj->Mark(bitmap, 1));
  EXPECT_EQ(obj->m_markCycle, GC_CurrentCycle());
  EXPECT_EQ(bitmap[0], 1u << obj->m_tableSlot);
  EXPECT_FALSE(obj->Mark(bitmap, 1));  // already marked this cycle
  EXPECT_FALSE(old->Mark(bitmap, 1));  // above the mark limit
  GC_MarkContext().forceNext = true;
  EXPECT_TRUE(old->Mark(bitmap, 1));
  EXPECT_FALSE(GC_MarkContext().forceNext);
  EXPECT_EQ(GC_MarkContext().markedCount, 2);
}

TEST_F(ScriptObjectTest, StructInitPlain) {
  RValue v = Undefined();
  RValue_NewStruct(&v);
  Struct_InitPlain(&v);
  CScriptObject* obj = v.pObj;
  EXPECT_STREQ(obj->m_className, "Object");
  ASSERT_NE(obj->m_prototype, nullptr);
  EXPECT_EQ(obj->m_prototype, Struct_SharedPrototype());
  EXPECT_STREQ(obj->m_prototype->m_className, "___struct___");
  EXPECT_EQ(obj->m_prototype->m_objectKind, OBJECT_KIND_PROTOTYPE);
  EXPECT_NE(obj->m_getOwnProperty, nullptr);

  RValue w = Undefined();
  RValue_NewStruct(&w);
  Struct_InitPlain(&w);
  EXPECT_EQ(w.pObj->m_prototype, obj->m_prototype);  // one shared prototype

  // The get-own-property hook reads members by name.
  obj->SetMemberReal("x", 4);
  RValue out;
  JS_GetProperty(obj, &out, "x");
  EXPECT_EQ(out.kind, VALUE_REAL);
  EXPECT_EQ(out.val, 4);
  JS_GetProperty(obj, &out, "missing");
  EXPECT_EQ(out.kind, VALUE_UNSET);
}

}  // namespace
}  // namespace value_test
