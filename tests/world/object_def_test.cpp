// Object definitions read from gamekit-made OBJT chunks: the record fields,
// inheritance resolved at load (the nearest definition wins, the owner is the
// defining ancestor), collision events propagated to the target's
// descendants, the internal object, the per-event object lists, and corrupt
// records refused at load with the loader's message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "world/event_dispatch.h"
#include "world/event_lists.h"
#include "world/instance.h"
#include "world/object_def.h"
#include "world/room.h"
#include "world_load_fixture.h"

namespace {

using world_test::WorldLoadTest;

gamekit::ObjectDesc Object(const char* name, int32_t parent = -1) {
  gamekit::ObjectDesc o;
  o.name = name;
  o.parent = parent;
  return o;
}
gamekit::ObjectEventDesc Ev(uint32_t type, uint32_t subtype, int32_t code) {
  gamekit::ObjectEventDesc e;
  e.type = type;
  e.subtype = subtype;
  e.code_index = code;
  return e;
}

class ObjectLoadTest : public WorldLoadTest {
 protected:
  // Code 0 is the minimal game's global init; codes 1 and 2 are event code.
  gamekit::GameDesc Desc() { return GameWithCode({"exit.i\n", "exit.i\n"}); }
};

TEST_F(ObjectLoadTest, RecordFieldsHolesAndTheInternalObject) {
  gamekit::GameDesc desc = Desc();
  gamekit::ObjectDesc a = Object("obj_a");
  a.sprite = 5;
  a.solid = true;
  a.visible = false;
  a.persistent = true;
  a.depth = -40;
  a.mask = 2;
  a.managed = true;
  desc.objects.push_back(a);
  gamekit::ObjectDesc hole;
  hole.empty_slot = true;
  desc.objects.push_back(hole);
  desc.objects.push_back(Object("obj_c"));
  ASSERT_TRUE(Load(desc)) << GameLoad_LastError();

  const CObjectDef* obj = Object_FindByIndex(0);
  ASSERT_NE(obj, nullptr);
  EXPECT_STREQ(obj->m_pName, "obj_a");
  EXPECT_EQ(obj->m_spriteIndex, 5);
  EXPECT_EQ(obj->m_depth, -40);
  EXPECT_EQ(obj->m_maskIndex, 2);
  EXPECT_EQ(obj->m_flags & 0xFFu,
            OBJECTDEF_FLAG_SOLID | OBJECTDEF_FLAG_PERSISTENT | OBJECTDEF_FLAG_MANAGED | OBJECTDEF_FLAG_ALWAYS |
                OBJECTDEF_FLAG_COLLISIONS_RESOLVED);
  EXPECT_TRUE(Object_AnyManaged());
  EXPECT_FLOAT_EQ(obj->m_friction, 0.2f);
  EXPECT_TRUE(obj->m_awake);

  EXPECT_FALSE(Object_Exists(1));
  EXPECT_STREQ(Object_GetName(1), "<undefined>");
  EXPECT_EQ(Object_FindByName("obj_c"), 2);
  EXPECT_EQ(Object_FindByName("OBJ_C"), -1) << "names match case-sensitively";

  // Three slots, then the internal object at index 3.
  EXPECT_EQ(Object_GetCount(), 4);
  EXPECT_STREQ(Object_GetName(3), "__ZZInternalObject__3");
  std::vector<int32_t> listed;
  Object_ListIndices(&listed);
  EXPECT_EQ(listed, (std::vector<int32_t>{0, 2}));
  EXPECT_TRUE(AnyLineContains("Collision Event time(microsecs)="));
}

TEST_F(ObjectLoadTest, InheritedEventsKeepTheirOwnerAndTheNearestDefinitionWins) {
  gamekit::GameDesc desc = Desc();
  gamekit::ObjectDesc grand = Object("obj_grand");
  grand.events = {Ev(3, 0, 1), Ev(7, 10, 1)};
  gamekit::ObjectDesc parent = Object("obj_parent", 0);
  parent.events = {Ev(7, 10, 2)};
  desc.objects = {grand, parent, Object("obj_child", 1)};
  ASSERT_TRUE(Load(desc)) << GameLoad_LastError();

  const CObjectDef* child = Object_FindByIndex(2);
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(child->m_pParent, Object_FindByIndex(1));
  EXPECT_TRUE(child->IsChildOf(0));
  EXPECT_FALSE(child->IsChildOf(2)) << "an object is not its own child";
  int32_t owner = -1;
  const CEvent* step = Object_FindEvent(2, 3, 0, &owner);
  ASSERT_NE(step, nullptr);
  EXPECT_EQ(owner, 0) << "the grandparent's step event runs as the grandparent's";
  EXPECT_EQ(step, Object_FindByIndex(0)->GetEvent(3, 0)) << "the same record, not a copy";
  EXPECT_EQ(child->GetOwnEvent(3, 0), nullptr);
  EXPECT_EQ(child->GetEvent(7, 10)->owner, 1) << "the parent's user event hides the grandparent's";
  EXPECT_EQ(Object_FindByIndex(1)->GetEvent(7, 10)->owner, 1);
}

TEST_F(ObjectLoadTest, CollisionEventsReachTheTargetsDescendantsUnlessOverridden) {
  // A (0) collides with P (1) and with C1 (2); P's children C1 (2) and C2 (3);
  // C1's child D (4); B (5) is A's child.
  gamekit::GameDesc desc = Desc();
  gamekit::ObjectDesc a = Object("obj_a");
  a.events = {Ev(4, 1, 1), Ev(4, 2, 2)};
  desc.objects = {a, Object("obj_p"), Object("obj_c1", 1), Object("obj_c2", 1), Object("obj_d", 2),
                  Object("obj_b", 0)};
  ASSERT_TRUE(Load(desc)) << GameLoad_LastError();

  const CObjectDef* obj_a = Object_FindByIndex(0);
  const CEvent* with_p = obj_a->GetEvent(4, 1);
  const CEvent* with_c1 = obj_a->GetEvent(4, 2);
  ASSERT_NE(with_p, nullptr);
  ASSERT_NE(with_c1, nullptr);
  EXPECT_NE(with_p, with_c1);
  EXPECT_EQ(obj_a->GetEvent(4, 3), with_p) << "C2 gets the event with its parent P";
  EXPECT_EQ(obj_a->GetEvent(4, 4), with_c1) << "D gets A's own event with C1, not the one with P";
  // A's child inherits every collision entry, propagated ones included.
  const CObjectDef* obj_b = Object_FindByIndex(5);
  for (int32_t target = 1; target <= 4; ++target) {
    EXPECT_EQ(obj_b->GetEvent(4, target), obj_a->GetEvent(4, target)) << target;
  }

  ObjectLists_Build();
  for (int32_t i = 0; i <= 5; ++i) {
    EXPECT_TRUE(Object_FindByIndex(i)->m_flags & OBJECTDEF_FLAG_COLLISION_OBJECT) << i;
  }
  EXPECT_TRUE(CollisionPairs().empty()) << "no managed or physics object: no pairs";
  EXPECT_TRUE(AnyLineContains("CreateColPairs took"));
}

TEST_F(ObjectLoadTest, EventListsHoldObjectsWithCodeAndEveryAlarm) {
  gamekit::GameDesc desc = Desc();
  gamekit::ObjectDesc a = Object("obj_a");
  a.events = {Ev(3, 0, -1), Ev(2, 3, -1), Ev(3, 1, 1), Ev(4, 1, 2)};
  gamekit::ObjectDesc b = Object("obj_b");
  b.managed = true;
  b.events = {Ev(4, 0, 2)};
  desc.objects = {a, b, Object("obj_child", 0)};
  ASSERT_TRUE(Load(desc)) << GameLoad_LastError();
  ObjectLists_Build();

  EXPECT_EQ(EventList_Count(3, 0), 0) << "a step event without code is in no list";
  ASSERT_EQ(EventList_Count(2, 3), 2) << "alarms without code are listed, inherited ones too";
  EXPECT_EQ(EventList_Items(2, 3)[0], 0);
  EXPECT_EQ(EventList_Items(2, 3)[1], 2);
  ASSERT_EQ(EventList_Count(3, 1), 2);
  EXPECT_EQ(EventList_Items(3, 1)[1], 2);
  EXPECT_EQ(EventList_Count(4, 1), 0) << "the collision row is not built";
  // A managed object asks for pairs: A-B and B-A are one pair; the child's
  // inherited collision event with B is another.
  EXPECT_EQ(CollisionPairs(), (std::vector<uint64_t>{(1ull << 32) | 0, (2ull << 32) | 1}));
}

// Each subtype's list holds the objects in index order, whatever the order
// their events were given in (and however their event tables hold them).
TEST_F(ObjectLoadTest, EventListsKeepObjectOrderWithinEachSubtype) {
  gamekit::GameDesc desc = Desc();
  const int32_t subtypes[][5] = {{9, 0, 4, 2, 7}, {2, 9, 7}, {7, 4}, {0, 2, 4, 7, 9}, {4}, {9, 7, 2, 0}};
  for (int32_t i = 0; i < 6; ++i) {
    gamekit::ObjectDesc o = Object(("obj_" + std::to_string(i)).c_str());
    for (int32_t s : subtypes[i]) {
      if (s == 0 && i != 0) continue;  // the array's zero padding
      // Object 3's subtype 4 has no code: listed nowhere.
      o.events.push_back(Ev(3, s, i == 3 && s == 4 ? -1 : 1));
    }
    desc.objects.push_back(o);
  }
  ASSERT_TRUE(Load(desc)) << GameLoad_LastError();
  Object_BuildEventObjectList(3, 9);
  const std::vector<int32_t> expected[10] = {{0}, {}, {0, 1, 3, 5}, {}, {0, 2, 4}, {}, {}, {0, 1, 2, 3, 5}, {}, {0, 1, 3, 5}};
  for (int32_t s = 0; s < 10; ++s) {
    SCOPED_TRACE(s);
    ASSERT_EQ(EventList_Count(3, s), static_cast<int32_t>(expected[s].size()));
    const int32_t* items = EventList_Items(3, s);
    EXPECT_EQ(std::vector<int32_t>(items, items + expected[s].size()), expected[s]);
  }
}

TEST_F(ObjectLoadTest, EventListsOfOneTypeAreRebuiltAloneAndEmptiedByTheReset) {
  gamekit::GameDesc desc = Desc();
  gamekit::ObjectDesc a = Object("obj_a");
  a.events = {Ev(3, 0, 1), Ev(3, 2, 1), Ev(5, 200, 1), Ev(8, 77, 1)};
  gamekit::ObjectDesc b = Object("obj_b");
  b.events = {Ev(3, 2, 1), Ev(5, 255, 1)};
  desc.objects = {a, b};
  ASSERT_TRUE(Load(desc)) << GameLoad_LastError();
  ObjectLists_Build();
  struct Row {
    int32_t type, subtype, count;
  };
  auto expect = [](std::initializer_list<Row> rows) {
    for (const Row& r : rows) {
      SCOPED_TRACE(::testing::Message() << "type " << r.type << " subtype " << r.subtype);
      EXPECT_EQ(EventList_Count(r.type, r.subtype), r.count);
      EXPECT_EQ(EventList_Items(r.type, r.subtype) == nullptr, r.count == 0);
    }
  };
  // The built rows stop at each type's highest subtype (128 for type 5).
  expect({{3, 0, 1}, {3, 1, 0}, {3, 2, 2}, {3, 3, 0}, {8, 77, 1}, {5, 200, 0}, {5, 255, 0},
          {-1, 0, 0}, {15, 0, 0}, {3, -1, 0}, {3, 256, 0}, {0, 0, 0}});
  EXPECT_EQ(EventList_Items(3, 2)[0], 0);
  EXPECT_EQ(EventList_Items(3, 2)[1], 1);
  // A type built again up to another subtype: its lists only.
  Object_BuildEventObjectList(5, 1000);
  Object_BuildEventObjectList(3, 1);
  expect({{3, 0, 1}, {3, 2, 0}, {5, 200, 1}, {5, 255, 1}, {8, 77, 1}});
  EXPECT_EQ(EventList_Items(5, 255)[0], 1);
  Object_BuildEventObjectList(3, -1);
  Object_BuildEventObjectList(99, 3);
  expect({{3, 0, 0}, {5, 200, 1}});
  EventLists_Reset();
  expect({{5, 200, 0}, {5, 255, 0}, {8, 77, 0}});
}

TEST_F(ObjectLoadTest, CorruptRecordsAreRefusedAtLoad) {
  struct Case {
    const char* label;
    int32_t code_index;
    const char* message;
  } cases[] = {
      {"code entry beyond the code chunk", 40, "OBJT: code entry 40 does not exist (3 entries)"},
      {"negative code entry", -7, "OBJT: code entry -7 does not exist (3 entries)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Vesker_ResetEngine();
    gamekit::GameDesc desc = Desc();
    gamekit::ObjectDesc a = Object("obj_a");
    a.events = {Ev(0, 0, c.code_index)};
    desc.objects = {a};
    EXPECT_FALSE(Load(desc));
    EXPECT_STREQ(GameLoad_LastError(), c.message);
    EXPECT_EQ(Object_GetCount(), 0) << "nothing of the chunk is kept";
  }
}

}  // namespace

namespace {

// Events run their code through the interpreter: a grandchild's instance
// runs its grandparent's Create code on itself.
TEST_F(ObjectLoadTest, InheritedEventCodeRunsOnTheOwnersInstance) {
  gamekit::GameDesc desc = GameWithCode({"push.s \"created by the grandparent\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\nexit.i\n"});
  gamekit::ObjectDesc grand = Object("obj_grand");
  grand.events = {Ev(0, 0, 1)};
  desc.objects = {grand, Object("obj_parent", 0), Object("obj_child", 1)};
  ASSERT_TRUE(Load(desc)) << GameLoad_LastError();
  ASSERT_TRUE(PrepareGame());
  CInstance instance(10.0f, 20.0f, 100001, 2, true);
  EXPECT_EQ(Object_FindByIndex(2)->m_instances.count, 1);
  EXPECT_EQ(Object_FindByIndex(0)->m_allInstances.count, 1) << "every ancestor lists it";
  EXPECT_EQ(Object_FindByIndex(0)->m_instances.count, 0);
  PerformEvent(&instance, &instance, 2, EVENT_CREATE, 0);
  EXPECT_TRUE(AnyLineContains("created by the grandparent"));
  EXPECT_EQ(Event_Depth(), 0);
}

}  // namespace

namespace {

// The instances in a list, in order.
std::vector<const CInstance*> InList(const CObjectInstanceList& list) {
  std::vector<const CInstance*> out;
  for (const CInstanceNode* n = list.first; n != nullptr; n = n->next) out.push_back(n->instance);
  return out;
}

// The object lists' nodes come from a store that starts over when clearing
// every object's lists empties it; a list of an object outside the table
// keeps the store from starting over, so its nodes stay its own while the
// table's lists fill again (past one slab of the store). The list entries
// are addresses in a local array; the lists never read them.
TEST_F(ObjectLoadTest, ClearedListsFillAgainAndAListOutsideTheTableKeepsItsNodes) {
  gamekit::GameDesc desc = Desc();
  desc.objects = {Object("obj_parent"), Object("obj_child", 0)};
  ASSERT_TRUE(Load(desc)) << GameLoad_LastError();
  CObjectDef* parent = Object_FindByIndex(0);
  CObjectDef* child = Object_FindByIndex(1);
  ASSERT_EQ(child->m_pParent, parent);
  std::vector<char> storage(6000);
  auto fake = [&storage](size_t i) { return reinterpret_cast<CInstance*>(&storage[i]); };

  for (const bool outside : {false, true}) {
    SCOPED_TRACE(outside ? "an outside object holds nodes" : "the table's lists hold every node");
    CObjectDef stray(99);
    if (outside) {
      for (size_t i = 0; i < 3; ++i) stray.AddInstance(fake(5000 + i));
    }
    for (size_t i = 0; i < 10; ++i) child->AddInstance(fake(i));
    parent->AddInstance(fake(100));
    Object_ClearInstanceLists();
    EXPECT_EQ(0, child->m_instances.count);
    EXPECT_EQ(nullptr, parent->m_allInstances.first);

    // Again, past the 2048 nodes of one slab, with removals in between.
    std::vector<const CInstance*> direct;
    std::vector<const CInstance*> all;
    for (size_t i = 0; i < 1500; ++i) {
      child->AddInstance(fake(i));
      direct.push_back(fake(i));
      all.push_back(fake(i));
      if (i % 7 == 3) {
        child->RemoveInstance(fake(i - 2));
        direct.erase(std::find(direct.begin(), direct.end(), fake(i - 2)));
        all.erase(std::find(all.begin(), all.end(), fake(i - 2)));
      }
    }
    parent->AddInstance(fake(2000));
    EXPECT_EQ(direct, InList(child->m_instances));
    EXPECT_EQ(all, InList(child->m_allInstances));
    all.push_back(fake(2000));
    EXPECT_EQ(all, InList(parent->m_allInstances));
    EXPECT_EQ(static_cast<int32_t>(all.size()), parent->m_allInstances.count);
    if (outside) {
      const std::vector<const CInstance*> mine = {fake(5000), fake(5001), fake(5002)};
      EXPECT_EQ(mine, InList(stray.m_instances)) << "the outside object's nodes were handed out again";
      EXPECT_EQ(mine, InList(stray.m_allInstances));
    }
    // Nodes given back just before the clear must not come back as well as
    // the ones the clear frees.
    for (size_t i = 4; i < 1500; i += 9) child->RemoveInstance(fake(i));
    stray.m_instances.Clear();
    stray.m_allInstances.Clear();
    Object_ClearInstanceLists();
  }
}

// Parent chains that come back to an object (an object its own parent, two
// objects each other's, a loop of three) are cut at load where they close:
// that object has no parent, with a warning. Every chain then ends, events
// are inherited along what is left, and an instance of any of them is made
// and listed once by each ancestor.
TEST_F(ObjectLoadTest, ParentChainsThatLoopAreCutWhereTheyClose) {
  gamekit::GameDesc desc = Desc();
  gamekit::ObjectDesc a = Object("obj_a", 1);
  a.events = {Ev(3, 0, 1)};
  gamekit::ObjectDesc b = Object("obj_b", 0);
  b.events = {Ev(7, 10, 2)};
  gamekit::ObjectDesc hit = Object("obj_hit");
  hit.events = {Ev(4, 1, 1)};
  desc.objects = {a, b, Object("obj_c", 1), Object("obj_self", 3), Object("obj_d", 5), Object("obj_e", 6),
                  Object("obj_f", 4), hit};
  ASSERT_TRUE(Load(desc)) << GameLoad_LastError();

  struct Case {
    int32_t index;
    int32_t parent;  // after the load
  };
  const Case cases[] = {{0, 1}, {1, -1}, {2, 1}, {3, -1}, {4, 5}, {5, 6}, {6, -1}, {7, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Object_GetName(c.index));
    const CObjectDef* object = Object_FindByIndex(c.index);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->m_parentIndex, c.parent);
    EXPECT_EQ(object->m_pParent, Object_FindByIndex(c.parent));
    EXPECT_FALSE(object->IsChildOf(c.index)) << "an object is not its own ancestor";
    int32_t hops = 0;
    for (const CObjectDef* up = object; up != nullptr && hops <= Object_GetCount(); up = up->m_pParent) ++hops;
    ASSERT_LE(hops, 3) << "the chain ends";
  }
  int32_t warnings = 0;
  for (const std::string& line : world_test::Lines()) warnings += line.find("parent chain leads back") != std::string::npos;
  EXPECT_EQ(warnings, 3);
  EXPECT_EQ(Object_FindByIndex(0)->GetEvent(7, 10)->owner, 1) << "obj_a inherits from obj_b";
  EXPECT_EQ(Object_FindByIndex(2)->GetEvent(7, 10)->owner, 1);
  EXPECT_EQ(Object_FindByIndex(1)->GetEvent(3, 0), nullptr) << "obj_b inherits nothing from its child";
  EXPECT_EQ(Object_FindByIndex(2)->GetEvent(3, 0), nullptr);
  EXPECT_EQ(Object_FindByIndex(7)->GetEvent(4, 0), Object_FindByIndex(7)->GetEvent(4, 1))
      << "the collision with obj_b reaches its child obj_a";
  EXPECT_EQ(Object_FindByIndex(7)->GetEvent(4, 2), Object_FindByIndex(7)->GetEvent(4, 1));

  CRoom room;
  Run_Room = &room;
  InstanceID_SetLast(100000);
  for (const Case& c : cases) {
    SCOPED_TRACE(Object_GetName(c.index));
    ASSERT_NE(Room_CreateInstance(0.0f, 0.0f, c.index), nullptr);
  }
  const int32_t all[] = {1, 3, 1, 1, 1, 2, 3, 1};  // this object's and its descendants' instances
  for (const Case& c : cases) {
    SCOPED_TRACE(Object_GetName(c.index));
    const CObjectDef* object = Object_FindByIndex(c.index);
    EXPECT_EQ(object->m_instances.count, 1);
    EXPECT_EQ(object->m_allInstances.count, all[c.index]);
    EXPECT_EQ(static_cast<int32_t>(InList(object->m_allInstances).size()), all[c.index]);
  }
  for (CInstance* i = room.m_Active.m_pFirst; i != nullptr;) {
    CInstance* next = i->m_pNext;
    CRoom::RemoveInstance(&room, i, true, true, false);
    delete i;
    i = next;
  }
  Run_Room = nullptr;
  for (const Case& c : cases) EXPECT_EQ(Object_FindByIndex(c.index)->m_allInstances.count, 0);
}

// A parent chain as long as a data file can make it (each object the child
// of the next) loads, and an instance of its first object is listed by every
// ancestor: the collision-event resolution went up the chain by recursion,
// one stack frame an object, and overflowed the stack.
TEST_F(ObjectLoadTest, AVeryLongParentChainLoads) {
  constexpr int32_t kObjects = 40000;
  gamekit::GameDesc desc = Desc();
  desc.objects.reserve(kObjects);
  for (int32_t i = 0; i < kObjects; ++i) {
    desc.objects.push_back(Object("o", i + 1 < kObjects ? i + 1 : -1));
  }
  ASSERT_TRUE(Load(desc)) << GameLoad_LastError();
  EXPECT_TRUE(Object_FindByIndex(0)->IsChildOf(kObjects - 1));
}

}  // namespace
