// Instances as collected objects: the object table entry and the shared
// "[[Instance]]" prototype, the room keeping its instances and letting them
// go to the collector (a bound method keeps a removed instance alive), the
// world reset deleting what the engine made, and CopyFrom's variables.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "value/gc_fixture.h"
#include "value/method.h"
#include "value/object_prototype.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "world/instance.h"
#include "world/instance_id_table.h"
#include "world/room.h"

namespace instance_gc_test {
namespace {

using value_test::GCTest;

void Nothing(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {}

class InstanceGcTest : public GCTest {
 protected:
  void SetUp() override {
    GCTest::SetUp();
    World_Reset();
    room_ = std::make_unique<CRoom>();
    Run_Room = room_.get();
  }
  void TearDown() override {
    World_Reset();
    room_.reset();
    Run_Room = nullptr;
    GCTest::TearDown();
  }

  // A collection of every generation, the worker's pass finished.
  static void CollectAll() {
    GC_Update(4);
    GC_WaitForWorker();
    GC_ProcessDecRefList();
  }

  static RValue* Member(CScriptObject* obj, const char* name) {
    const int32_t id = Value_FindByName(name);
    return id >= 0 ? obj->FindSlot(id) : nullptr;
  }

  std::unique_ptr<CRoom> room_;
};

TEST_F(InstanceGcTest, EveryInstanceSharesTheInstancePrototypeAndIsInTheTable) {
  StartGame(false);
  CInstance* loose = nullptr;
  {
    CInstance a(100001, nullptr);
    CInstance b(2.0f, 3.0f, 100002, -1, false);
    loose = &a;
    ASSERT_NE(a.m_prototype, nullptr);
    EXPECT_EQ(a.m_prototype, b.m_prototype);
    EXPECT_EQ(a.m_prototype, JS_InstancePrototype());
    EXPECT_STREQ(a.m_prototype->m_className, "[[Instance]]");
    EXPECT_EQ(a.m_prototype->m_prototype, JS_ObjectPrototype());
    EXPECT_EQ(a.m_className, nullptr);
    EXPECT_EQ(a.m_objectKind, OBJECT_KIND_INSTANCE);
    EXPECT_TRUE(ObjectContainer_Contains(a.m_prototype));
    EXPECT_TRUE(Alive(&a));
    EXPECT_TRUE(Alive(&b));
    EXPECT_EQ(a.m_generation, 0);
    EXPECT_EQ(a.m_creationCycle, GC_CurrentCycle());
    int32_t lowest = 0;
    int32_t highest = 0;
    GC_GenerationBounds(0, &lowest, &highest);
    EXPECT_LE(lowest, a.m_tableSlot);
    EXPECT_GE(highest, b.m_tableSlot);
    // Made by this code, not by a room: no collection frees it.
    EXPECT_FALSE(a.CollectorOwned());
    CollectAll();
    EXPECT_TRUE(Alive(&a));
    EXPECT_TRUE(Alive(&b));
  }
  // Destroyed: out of the table.
  EXPECT_FALSE(InTable(loose));
}

// A removed instance with a method bound to it lives until the method goes;
// then a collection releases it, with its variables (worker on and off).
TEST_F(InstanceGcTest, BoundMethodKeepsARemovedInstanceAlive) {
  for (const bool worker : {false, true}) {
    SCOPED_TRACE(worker ? "worker" : "main thread");
    Restart();  // a new room too
    CScriptObject* global = StartGame(worker);
    CInstance* instance = Room_CreateInstance(4.0f, 5.0f, -1);
    ASSERT_NE(instance, nullptr);
    const int32_t id = instance->m_id;
    EXPECT_TRUE(instance->CollectorOwned());
    EXPECT_TRUE(ObjectContainer_Contains(instance));
    instance->SetMemberString("name", "kept");
    CScriptObject* held = NewObject();
    instance->SetMemberObject("held", held, 0);
    CollectAll();
    ASSERT_TRUE(InTable(instance));  // the room keeps it

    RValue method;
    RValue_NewBuiltinMethod(&method, Nothing, instance, "bound");
    global->SetMemberValue("bound", &method, 0);

    instance->m_instanceFlags |= INSTANCE_FLAG_DEAD;
    ++Room_DeadInstanceCount;
    Room_RemoveDeadInstances(true);
    EXPECT_EQ(room_->m_Active.m_count, 0);
    EXPECT_EQ(Instance_FindByID(id), nullptr);
    EXPECT_FALSE(ObjectContainer_Contains(instance));

    CollectAll();
    ASSERT_TRUE(InTable(instance));
    EXPECT_TRUE(Alive(held));
    RValue* name = Member(instance, "name");
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(RefString_Text(name->pRefString), "kept");

    global->SetMemberReal("bound", 0.0);
    CollectAll();
    EXPECT_FALSE(InTable(instance));
    EXPECT_FALSE(InTable(held));
  }
}

// A room's instances survive collections while it keeps them; a removal
// that keeps the instance for another room (carried) keeps it alive too.
TEST_F(InstanceGcTest, KeptInstancesSurviveCollections) {
  StartGame(false);
  CInstance* kept = Room_CreateInstance(0.0f, 0.0f, -1);
  CInstance* carried = Room_CreateInstance(0.0f, 0.0f, -1);
  Room_RemoveInstanceKeepObject(carried, true);
  for (int g : {0, 2, 4}) {
    GC_Update(g);
    EXPECT_TRUE(InTable(kept)) << g;
    EXPECT_TRUE(InTable(carried)) << g;
  }
  // The carried one belongs to no room list now: it goes with its release.
  Instance_LetGo(carried);
  CollectAll();
  EXPECT_FALSE(InTable(carried));
  EXPECT_TRUE(InTable(kept));
}

// Without a game (no container) the room's instances are still never swept,
// and an instance this code made never is.
TEST_F(InstanceGcTest, NoSweepOfHeldInstancesWithoutAGame) {
  CInstance* kept = Room_CreateInstance(0.0f, 0.0f, -1);
  auto own = std::make_unique<CInstance>(100077, nullptr);
  Instance_Register(own.get());
  CollectAll();
  EXPECT_TRUE(InTable(kept));
  EXPECT_TRUE(Alive(own.get()));
  // The reset deletes what the engine made and leaves this code's instance.
  World_Reset();
  EXPECT_FALSE(InTable(kept));
  EXPECT_TRUE(Alive(own.get()));
  EXPECT_EQ(InstanceIdTable_Count(), 0);
}

TEST_F(InstanceGcTest, WorldResetDeletesTheInstancesTheEngineMade) {
  StartGame(false);
  CInstance* a = Room_CreateInstance(0.0f, 0.0f, -1);
  CInstance* b = Room_CreateInstance(0.0f, 0.0f, -1);
  b->Deactivate();
  Room_ApplyActivations();
  ASSERT_EQ(room_->m_Deactive.m_count, 1);
  World_Reset();
  EXPECT_FALSE(InTable(a));
  EXPECT_FALSE(InTable(b));
  EXPECT_EQ(room_->m_Active.m_count, 0);
  EXPECT_EQ(room_->m_Deactive.m_count, 0);
  EXPECT_EQ(InstanceIdTable_Count(), 0);
}

// CopyFrom: a new variable map; strings, arrays and structs take a new
// reference; the original's variables stay as they were.
TEST_F(InstanceGcTest, CopyFromCopiesTheVariables) {
  StartGame(false);
  CInstance original(100001, nullptr);
  original.SetMemberString("text", "hello");
  original.SetMemberReal("number", 7.0);
  RValue array;
  RValue_SetArray(&array, Array_Create());
  original.SetMemberValue("list", &array, 0);
  CScriptObject* child = NewObject();
  original.SetMemberObject("child", child, 0);
  RefString* text = Member(&original, "text")->pRefString;
  const int32_t count = text->count;

  {
    CInstance copy(100002, nullptr);
    copy.SetMemberReal("own", 1.0);
    copy.CopyFrom(original, false);
    EXPECT_EQ(Member(&copy, "own"), nullptr);  // the old map is gone
    EXPECT_NE(copy.m_slotMap, original.m_slotMap);
    EXPECT_EQ(Member(&copy, "text")->pRefString, text);
    EXPECT_EQ(text->count, count + 1);
    EXPECT_EQ(Member(&copy, "number")->val, 7.0);
    EXPECT_EQ(Member(&copy, "list")->pRefArray, array.pRefArray);
    EXPECT_EQ(Member(&copy, "child")->pObj, child);
    EXPECT_NE(Member(&copy, "text"), Member(&original, "text"));

    copy.SetMemberReal("number", 8.0);
    copy.SetMemberString("text", "changed");
    EXPECT_EQ(Member(&original, "number")->val, 7.0);
    EXPECT_STREQ(RefString_Text(Member(&original, "text")->pRefString), "hello");
    EXPECT_EQ(text->count, count);

    // A source without variables leaves the copy's own.
    CInstance empty(100003, nullptr);
    copy.CopyFrom(empty, false);
    EXPECT_EQ(Member(&copy, "number")->val, 8.0);
  }
  EXPECT_EQ(text->count, count);
  EXPECT_STREQ(RefString_Text(text), "hello");
}

}  // namespace
}  // namespace instance_gc_test
