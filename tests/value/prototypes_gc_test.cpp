// The built-in and class prototypes under the collector: kept alive through
// full collections by the game's object container (also when made before
// the game load), and let go once the collector forgets the globals at game
// end.
#include <gtest/gtest.h>

#include "gc_fixture.h"
#include "value/class_binding.h"
#include "value/method.h"
#include "value/object_prototype.h"

namespace {

RValue* NoGetter(CScriptObject*, CScriptObject*, RValue* result, int32_t, RValue**) { return result; }

const ClassPropertyRecord kFields[] = {{"field", NoGetter, nullptr}};
CScriptObject* g_classPrototype = nullptr;

class PrototypesGCTest : public value_test::GCTest {
 protected:
  void TearDown() override {
    JS_ForgetPrototypes();
    GCTest::TearDown();
  }
};

TEST_F(PrototypesGCTest, PrototypesSurviveFullCollectionsUntilTheGameEnds) {
  // Made before the game load: entered in the container at its next use.
  CScriptObject* object_proto = JS_GetObjectPrototype();
  StartGame(false);
  JS_NewObject(nullptr);  // garbage, but it hands out the prototype again

  RValue plain;
  RValue_NewStruct(&plain);
  Struct_InitPlain(&plain);
  CScriptObject* struct_proto = plain.pObj->m_prototype;
  RValue method;
  RValue_NewMethod(&method);
  CScriptObject* function_proto = method.pObj->m_prototype;
  CScriptObject* wrapper = ScriptObject_New(0, VALUE_UNSET, 20);
  CScriptObject::BindClass(wrapper, &g_classPrototype, "Thing", "ThingPrototype", kFields, 1);
  CScriptObject* class_proto = g_classPrototype;
  CScriptObject* statics = Prototype_Create();
  CScriptObject* object_to_string = object_proto->FindSlot(value_test::FindByName("toString"))->pObj;
  CScriptObject* method_object = method.pObj;

  const CScriptObject* kept[] = {object_proto, struct_proto, function_proto, class_proto, statics,
                                 object_to_string};
  for (int round = 0; round < 2; ++round) {
    GC_Update(4);
    for (const CScriptObject* p : kept) EXPECT_TRUE(InTable(p)) << round;
  }
  // What only the test held is gone.
  EXPECT_FALSE(InTable(method_object));
  EXPECT_FALSE(InTable(wrapper));

  // Game end: the globals are forgotten, the next collection releases them.
  GC_ReleaseGlobals();
  EXPECT_EQ(JS_ObjectPrototype(), nullptr);
  EXPECT_EQ(JS_FunctionPrototype(), nullptr);
  EXPECT_EQ(JS_StructPrototype(), nullptr);
  EXPECT_EQ(g_classPrototype, nullptr);
  GC_Update(4);
  for (const CScriptObject* p : kept) EXPECT_FALSE(InTable(p));
}

// A prototype made while no game container exists is held by nothing: once
// freed (the collector's sweep, a reset) the next need builds a new one
// instead of handing out the freed object, which may already serve as
// another object.
TEST_F(PrototypesGCTest, AFreedPrototypeIsNotHandedOutAgain) {
  struct Case {
    const char* name;
    CScriptObject* (*get)();
    CScriptObject* (*peek)();
  } cases[] = {
      {"instance", JS_GetInstancePrototype, JS_InstancePrototype},
      {"object", JS_GetObjectPrototype, JS_ObjectPrototype},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CScriptObject* first = c.get();
    ASSERT_NE(first, nullptr);
    ScriptObject_Free(first, false);
    EXPECT_EQ(c.peek(), nullptr);
    CScriptObject* second = c.get();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(InTable(second));
    JS_ForgetPrototypes();
  }
}

// What the engine builds while no game container exists (headless worlds,
// tools, the state readers' fuzz world) is held by nothing: a full
// collection or a reset frees the class prototype, and the next binding must
// build a new one rather than hand out the freed object. Each case frees
// the first prototype its own way, then binds again and stores through the
// write barrier.
TEST_F(PrototypesGCTest, AClassPrototypeFreedWithoutAContainerIsBuiltAgain) {
  struct Case {
    const char* name;
    void (*free_all)();
  } cases[] = {
      {"full collection", [] { GC_Update(4); }},
      {"reset", [] { value_test::ResetValueSubsystem(); }},
      {"two resets", [] {
         value_test::ResetValueSubsystem();
         value_test::ResetValueSubsystem();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CScriptObject* first = ScriptObject_New(0, VALUE_UNSET, 20);
    CScriptObject::BindClass(first, &g_classPrototype, "Thing", "ThingPrototype", kFields, 1);
    ASSERT_NE(g_classPrototype, nullptr);
    c.free_all();
    EXPECT_EQ(g_classPrototype, nullptr) << "the cache let the freed prototype go";
    CScriptObject* second = ScriptObject_New(0, VALUE_UNSET, 20);
    CScriptObject::BindClass(second, &g_classPrototype, "Thing", "ThingPrototype", kFields, 1);
    ASSERT_NE(g_classPrototype, nullptr);
    EXPECT_TRUE(InTable(g_classPrototype));
    EXPECT_EQ(second->m_prototype, g_classPrototype);
    Restart();
  }
}

// An object its owner deletes directly (not through the collector or
// ScriptObject_Free) leaves the object table and the remembered sets with
// it: a later reset must not meet its address.
TEST_F(PrototypesGCTest, AnObjectDeletedByItsOwnerLeavesTheTable) {
  CScriptObject* old_holder = StartGame(false);  // generation 4
  CScriptObject* owned = new CScriptObject(0, VALUE_UNSET);
  const int32_t slot = GC_AllocObjectSlot(owned);
  owned->m_generation = GC_AllocGeneration();
  GC_WidenGenerationBounds(owned->m_generation, slot);
  GC_WriteBarrier(old_holder, owned);
  const int32_t before = ObjectTable_Count();
  delete owned;
  EXPECT_EQ(ObjectTable_At(slot), nullptr);
  EXPECT_EQ(ObjectTable_Count(), before - 1);
  for (int32_t g = 0; g < kGCGenerations; ++g) {
    EXPECT_FALSE(ObjectSet_Contains(GC_RememberedSet(g), owned)) << g;
  }
  // Two resets in a row: the first deletes what the table holds, the second
  // finds it empty.
  value_test::ResetValueSubsystem();
  value_test::ResetValueSubsystem();
  EXPECT_EQ(ObjectTable_Count(), 0);
}

}  // namespace
