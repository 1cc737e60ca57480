// Weak references: "ref" reads the target while it lives and undefined once
// it has been released; referrer lists on both sides stay consistent through
// re-targeting, releases and deletion in any order.
#include <gtest/gtest.h>

#include "value/method.h"
#include "value/property_call.h"
#include "value/weak_ref.h"
#include "value_fixture.h"

namespace {

using value_test::ValueTest;

class WeakRefTest : public ValueTest {
 protected:
  // What "ref" reads, the way member access reads it (a property object's
  // getter through the slot lookup).
  static RValue ReadRef(CWeakRef* ref) {
    const RValue* v = ref->GetSlot(SlotIdFromName("ref"));
    return v != nullptr ? *v : RValue{};
  }
  static bool IsReferrer(const CScriptObject* target, const CScriptObject* ref) {
    for (uint32_t i = 0; i < target->m_weakRefCount; ++i) {
      if (target->m_weakRefs[i] == ref) return true;
    }
    return false;
  }
  static int32_t SlotIdFromName(const char* name) { return value_test::SlotIdFromName(name); }
};

TEST_F(WeakRefTest, NewWeakReferenceIsAPlainStructWithARefMember) {
  CScriptObject* target = Plain();
  const int64_t barriers = GC_WriteBarrierCount();
  CWeakRef* ref = WeakRef_Create(target);
  EXPECT_GT(GC_WriteBarrierCount(), barriers);
  EXPECT_EQ(ref->m_objectKind, OBJECT_KIND_WEAKREF);
  EXPECT_STREQ(ref->m_className, "WeakRef");
  EXPECT_EQ(ref->m_prototype, Struct_SharedPrototype());
  EXPECT_EQ(ObjectTable_At(ref->m_tableSlot), ref);
  EXPECT_EQ(ref->m_getOwnProperty, JS_GetOwnProperty);
  const RValue* member = ref->FindSlot(SlotIdFromName("ref"));
  ASSERT_NE(member, nullptr);
  EXPECT_TRUE(RValue_IsProperty(member));
  EXPECT_EQ(member->flags, 0u);
  EXPECT_EQ(target->m_weakRefCount, 1u);
  EXPECT_TRUE(IsReferrer(target, ref));
  EXPECT_TRUE(WeakRef_IsAlive(ref));
}

TEST_F(WeakRefTest, RefReadsTheTargetUntilItIsReleased) {
  struct Case {
    const char* label;
    CScriptObject* (*make)();
  };
  const Case cases[] = {
      {"plain struct (recycled)", [] { return Plain(); }},
      {"method (deleted)",
       []() -> CScriptObject* {
         RValue v;
         return RValue_NewMethod(&v);
       }},
      {"weak reference (deleted through its release)", []() -> CScriptObject* { return WeakRef_Create(nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CScriptObject* target = c.make();
    CWeakRef* ref = WeakRef_Create(target);
    RValue read = ReadRef(ref);
    ASSERT_EQ(RValue_GetKind(read), VALUE_OBJECT);
    EXPECT_EQ(read.pObj, target);
    EXPECT_EQ(read.flags, 0u);

    ScriptObject_Free(target, false);
    EXPECT_FALSE(WeakRef_IsAlive(ref));
    EXPECT_EQ(ref->Target(), nullptr);
    EXPECT_EQ(RValue_GetKind(ReadRef(ref)), VALUE_UNDEFINED);
  }
  EXPECT_EQ(LineCount(), 0u);
}

TEST_F(WeakRefTest, IndexingRefIsAnError) {
  CWeakRef* ref = WeakRef_Create(Plain());
  const RValue* member = ref->FindSlot(SlotIdFromName("ref"));
  ASSERT_NE(member, nullptr);
  RValue result;
  RValue_SetUndefined(&result);
  Property_CallGetter(member, &result, ref, 3);
  EXPECT_TRUE(Reported("trying to index a property which is not an array"));
  EXPECT_EQ(RValue_GetKind(result), VALUE_UNDEFINED);
}

TEST_F(WeakRefTest, RetargetingLeavesOnlyThePreviousTarget) {
  CScriptObject* first = Plain();
  CScriptObject* second = Plain();
  CWeakRef* moving = WeakRef_Create(first);
  CWeakRef* staying = WeakRef_Create(first);
  moving->SetTarget(second);
  EXPECT_EQ(first->m_weakRefCount, 1u);
  EXPECT_EQ(first->m_weakRefs[0], staying);  // the last entry took its place
  EXPECT_EQ(second->m_weakRefCount, 0u);     // the caller adds it
  EXPECT_EQ(moving->Target(), second);
  second->AddWeakRef(moving);
  EXPECT_TRUE(IsReferrer(second, moving));
  moving->SetTarget(second);  // the same target again changes nothing
  EXPECT_EQ(second->m_weakRefCount, 1u);
}

TEST_F(WeakRefTest, ReleasedWeakReferenceLeavesItsTarget) {
  CScriptObject* target = Plain();
  CWeakRef* a = WeakRef_Create(target);
  CWeakRef* b = WeakRef_Create(target);
  CWeakRef* onA = WeakRef_Create(a);  // a weak reference to a weak reference
  ScriptObject_Free(a, false);
  EXPECT_EQ(target->m_weakRefCount, 1u);
  EXPECT_EQ(target->m_weakRefs[0], b);
  EXPECT_FALSE(WeakRef_IsAlive(onA));
  ScriptObject_Free(target, false);  // must not reach the released weak reference
  EXPECT_FALSE(WeakRef_IsAlive(b));
}

TEST_F(WeakRefTest, DeletingEverythingInEitherOrderIsSafe) {
  // Table order target-first, and (after re-targeting) weak-reference-first.
  CScriptObject* early = Plain();
  CWeakRef* toEarly = WeakRef_Create(early);
  CWeakRef* toLate = WeakRef_Create(nullptr);
  CScriptObject* late = Plain();
  toLate->SetTarget(late);
  late->AddWeakRef(toLate);
  ASSERT_LT(early->m_tableSlot, toEarly->m_tableSlot);
  ASSERT_LT(toLate->m_tableSlot, late->m_tableSlot);
  ScriptObject_DeleteAll();  // the sanitizer reports any use of a deleted side
  SUCCEED();
}

TEST_F(WeakRefTest, NonWeakReferrersAreLeftAlone) {
  CScriptObject* target = Plain();
  CScriptObject* notARef = Plain();
  target->AddWeakRef(notARef);
  ScriptObject_Free(target, false);
  EXPECT_FALSE(WeakRef_IsAlive(notARef));
  EXPECT_EQ(WeakRef_From(notARef), nullptr);
}

}  // namespace
