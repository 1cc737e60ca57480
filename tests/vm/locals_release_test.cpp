// A run's own locals struct given back at the run's end: whatever the
// collector entered it in (a remembered set as the older holder of a younger
// object, or as the younger object an older one holds) must not keep it, and
// a struct never entered anywhere goes back without the sets being searched.
#include <gtest/gtest.h>

#include "value/gc_fixture.h"
#include "value/rvalue.h"
#include "vm/interpreter_internal.h"

namespace {

class LocalsReleaseTest : public value_test::GCTest {
 protected:
  static CScriptObject* LocalsInGeneration(int32_t generation) {
    const int32_t previous = GC_AllocGeneration();
    GC_SetAllocGeneration(generation);
    CScriptObject* locals = Locals_Create(4);
    GC_SetAllocGeneration(previous);
    return locals;
  }
  static bool InAnySet(const CScriptObject* obj) {
    for (int32_t g = 0; g < kGCGenerations; ++g) {
      if (ObjectSet_Contains(GC_RememberedSet(g), obj)) return true;
    }
    return false;
  }
};

TEST_F(LocalsReleaseTest, ReleasedLocalsLeaveEveryRememberedSet) {
  struct Case {
    const char* name;
    int32_t locals_generation;
    bool as_holder;  // locals holds a younger struct
    bool as_target;  // an older struct holds locals
  };
  const Case cases[] = {
      {"never entered", 0, false, false},
      {"older holder", 3, true, false},
      {"younger target", 0, false, true},
      {"both", 2, true, true},
  };
  StartGame(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CScriptObject* locals = LocalsInGeneration(c.locals_generation);
    ASSERT_NE(locals, nullptr);
    CScriptObject* young = NewInGeneration(0);
    CScriptObject* old = NewInGeneration(4);
    if (c.as_holder) Link(locals, 0, young);
    if (c.as_target) {
      Link(old, 0, locals);
      Unlink(old, 0);  // the set entry stays; the reference does not
    }
    const bool entered = c.as_holder || c.as_target;
    EXPECT_EQ(InAnySet(locals), entered);
    EXPECT_EQ((locals->m_flags & OBJFLAG_REMEMBERED) != 0, entered);
    vm::ReleaseLocals(locals, true);
    EXPECT_FALSE(InAnySet(locals));
    for (CScriptObject* other : {young, old}) {
      GC_RemoveFromRememberedSets(other);
      ScriptObject_Free(other, false);
    }
  }
}

}  // namespace
