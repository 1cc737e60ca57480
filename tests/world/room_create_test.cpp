// Instances created in the running room: the next id, registration in the
// active list and the id map, the dynamic layer of their depth; the layer
// variant without a layer; the dump of the active list.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/console.h"
#include "world/layer_instances.h"
#include "support/layer_support.h"
#include "world/instance.h"
#include "world/object_def.h"
#include "world/room.h"
#include "world/room_table.h"

namespace {

// Makes instances through the room's creation calls and checks what each leaves behind: its id,
// its place in the active list, its layer and its depth. The fixture points Run_Room at its own
// room and registers object 0, so the calls have a room to fill and an object to make. Console
// text reaches the dump test through Collect, which appends to the string held here.
std::string& Collected() {
  static std::string text;
  return text;
}
void Collect(const char* text) { Collected() += text != nullptr ? text : ""; }

class RoomCreateTest : public ::testing::Test {
 protected:
  // The id counter starts at 100000, so the first instance a test makes gets 100001. Object 0 is
  // registered here because the tests create instances of index 0.
  void SetUp() override {
    World_Reset();
    layer_support::ResetLayerGlobals();
    Object_Create(0, "obj_made");
    InstanceID_SetLast(100000);
    Run_Room = &room_;
  }
  void TearDown() override {
    // The test stands in for the collector that frees released instances.
    for (CInstance* i = room_.m_Active.m_pFirst; i != nullptr;) {
      // The link is read first, because i is deleted before the loop moves on.
      CInstance* next = i->m_pNext;
      CRoom::RemoveInstance(&room_, i, true, true, false);
      delete i;
      i = next;
    }
    Run_Room = nullptr;
    layer_support::ResetLayerGlobals();
    World_Reset();
    Room_FreeAll();
  }
  CRoom room_;
};

TEST_F(RoomCreateTest, CreatedInstancesTakeTheNextIdAndTheDynamicLayerOfTheirDepth) {
  CInstance* a = Room_CreateInstanceDepth(4.0f, 5.0f, 100, 0);
  CInstance* b = Room_CreateInstanceDepth(6.0f, 7.0f, 100, 0);
  CInstance* c = Room_CreateInstanceDepth(0.0f, 0.0f, -3, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->m_id, 100001);
  EXPECT_EQ(b->m_id, 100002);
  // The counter holds the last id handed out, not the next free one: three creations from 100000
  // leave 100003.
  EXPECT_EQ(InstanceID_GetLast(), 100003);
  EXPECT_EQ(room_.m_Active.m_count, 3);
  EXPECT_EQ(room_.m_Active.m_pFirst, a);
  EXPECT_EQ(room_.m_Active.m_pLast, c);
  EXPECT_EQ(Instance_FindByID(100002), b);
  EXPECT_TRUE(Object_FindByIndex(0)->m_instances.Contains(b));
  EXPECT_TRUE(a->m_instanceFlags & INSTANCE_FLAG_ON_LAYER);
  EXPECT_EQ(a->m_layerID, b->m_layerID) << "one dynamic layer per depth";
  EXPECT_NE(a->m_layerID, c->m_layerID);
  EXPECT_FLOAT_EQ(c->depth, -3.0f);
}

TEST_F(RoomCreateTest, TheLayerVariantWithoutALayerMakesNothingAndUsesNoId) {
  EXPECT_EQ(Room_CreateInstanceLayer(1.0f, 1.0f, nullptr, 0), nullptr);
  // The refused call leaves the counter at 100000, which is why the next instance still gets
  // 100001.
  EXPECT_EQ(InstanceID_GetLast(), 100000);
  CLayer* layer = layer_support::MakeLayer(&room_, 7, 250, false);
  CInstance* on = Room_CreateInstanceLayer(1.0f, 1.0f, layer, 0);
  ASSERT_NE(on, nullptr);
  EXPECT_EQ(on->m_id, 100001);
  EXPECT_EQ(on->m_layerID, 7);
  EXPECT_FLOAT_EQ(on->depth, 250.0f);
  Run_Room = nullptr;
  EXPECT_EQ(Room_CreateInstance(0, 0, 0), nullptr) << "no running room";
  Run_Room = &room_;
}

TEST_F(RoomCreateTest, TheDumpListsTheActiveInstancesWithDepthAndObject) {
  Room_CreateInstanceDepth(0, 0, 12, 0);
  Collected().clear();
  Console_SetOutputCallback(Collect);
  Room_DumpActiveList(&room_);
  Console_SetOutputCallback(nullptr);
  // rfind with start position 0 can match only at the beginning, so this checks that the heading
  // comes first.
  EXPECT_EQ(Collected().rfind("Dump active list\n", 0), 0u) << Collected();
  EXPECT_NE(Collected().find("\t12.000000\tobj_made\n"), std::string::npos) << Collected();
}

TEST_F(RoomCreateTest, AssignCopiesTheLiveInstancesOfBothLists) {
  CInstance* a = Room_CreateInstanceDepth(1.0f, 2.0f, 5, 0);
  CInstance* asleep = Room_CreateInstanceDepth(3.0f, 4.0f, 5, 0);
  asleep->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
  // The flag alone moves nothing; this pass takes the instance from the active list to the
  // deactivated one, giving the copy one of each.
  Room_ApplyActivations();
  CRoom copy;
  copy.Assign(&room_, false);
  ASSERT_EQ(copy.m_Active.m_count, 1);
  ASSERT_EQ(copy.m_Deactive.m_count, 1);
  const CInstance* live = copy.m_Active.m_pFirst;
  EXPECT_NE(live, a);
  EXPECT_EQ(live->m_id, a->m_id);
  EXPECT_FLOAT_EQ(live->y, 2.0f);
  EXPECT_EQ(live->m_pObject, Object_FindByIndex(0));
  EXPECT_TRUE(copy.m_Deactive.m_pFirst->m_instanceFlags & INSTANCE_FLAG_IN_DEACTIVATED_LIST);
  EXPECT_FALSE(Object_FindByIndex(0)->m_instances.Contains(copy.m_Deactive.m_pFirst))
      << "a deactivated copy stays off its object's lists";
  // TearDown walks only the active list of room_, so the copies and the sleeping original are
  // removed here. Each leaves through the room whose list holds it, hence owner.
  for (CInstanceList* list : {&copy.m_Active, &copy.m_Deactive, &room_.m_Deactive}) {
    CRoom* owner = list == &room_.m_Deactive ? &room_ : &copy;
    for (CInstance* i = list->m_pFirst; i != nullptr;) {
      CInstance* next = i->m_pNext;
      CRoom::RemoveInstance(owner, i, true, true, false);
      delete i;
      i = next;
    }
  }
}

}  // namespace
