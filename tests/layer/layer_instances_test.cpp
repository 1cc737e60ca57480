// Instances on layers: placement by depth, depth following, the runs kept
// when instances are (de)activated, removal.
#include "layer/layer_instances.h"

#include <gtest/gtest.h>

#include "core/console.h"
#include "layer/layer_fixture.h"

namespace {

using layer_test::LayerRoomTest;

class LayerInstanceTest : public LayerRoomTest {};

TEST_F(LayerInstanceTest, AFractionalDepthLandsOnTheDynamicLayerOfItsTruncation) {
  CInstance* a = MakeInstance(1, 99.7f);
  a->m_layerID = 555;  // names no layer of the room
  Layer_AddInstanceAtDepth(&room_, a);
  CLayer* layer = Layer_FindById(&room_, a->m_layerID);
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->m_depth, 99);
  EXPECT_TRUE(layer->m_dynamic);
  EXPECT_EQ(a->depth, 99.0f) << "the instance takes the layer's depth";
  CInstance* b = MakeInstance(2, 99.2f);
  Layer_AddInstanceAtDepth(&room_, b);
  EXPECT_EQ(b->m_layerID, layer->m_id) << "the existing dynamic layer is used";
  CInstance* c = MakeInstance(3, -0.5f);
  Layer_AddInstanceAtDepth(&room_, c);
  EXPECT_EQ(Layer_FindById(&room_, c->m_layerID)->m_depth, 0) << "truncated towards zero";

  // A recorded layer that exists is the target, whatever the depth.
  CLayer* named = Layer_Create(&room_, 500, "Named");
  CInstance* d = MakeInstance(4, 3.0f);
  d->m_layerID = named->m_id;
  Layer_AddInstanceAtDepth(&room_, d);
  EXPECT_EQ(d->m_layerID, named->m_id);
  EXPECT_EQ(d->depth, 500.0f);
}

TEST_F(LayerInstanceTest, WithoutLayersInUseNothingIsPlaced) {
  Layer_SetLayersInUse(false);
  CInstance* a = MakeInstance(1, 5.0f);
  Layer_AddInstanceAtDepth(&room_, a);
  EXPECT_EQ(a->m_instanceFlags & INSTANCE_FLAG_ON_LAYER, 0u);
  EXPECT_EQ(Layer_GetCount(&room_), 0);
  Layer_SetLayersInUse(true);
}

TEST_F(LayerInstanceTest, DepthChangesMoveTheOwnLayerOrChangeLayers) {
  struct Case {
    const char* what;
    float to;
    bool same_layer;
  };
  const Case cases[] = {
      {"within 20: the layer follows", 110.0f, true},
      {"20 or more: another layer", 130.0f, false},
      {"down within 20", 85.5f, true},
  };
  int32_t id = 10;
  for (const Case& c : cases) {
    CInstance* a = MakeInstance(id++, 100.0f);
    Layer_AddInstanceAtDepth(&room_, a);
    const int32_t before = a->m_layerID;
    a->depth = c.to;
    Layer_UpdateInstanceDepth(a);
    CLayer* now = Layer_FindById(&room_, a->m_layerID);
    ASSERT_NE(now, nullptr) << c.what;
    EXPECT_EQ(now->m_depth, static_cast<int32_t>(c.to)) << c.what;
    EXPECT_EQ(a->m_layerID == before, c.same_layer) << c.what;
    if (!c.same_layer) {
      EXPECT_EQ(Layer_FindById(&room_, before), nullptr) << "the emptied layer goes: " << c.what;
    }
    Layer_RemoveInstanceFromItsLayer(&room_, a);
  }
  EXPECT_EQ(Layer_GetCount(&room_), 0);
}

TEST_F(LayerInstanceTest, DeactivationSendsTheElementToTheEndAndBack) {
  CLayer* layer = Layer_Create(&room_, 0, "L");
  CInstance* a = MakeInstance(1);
  CInstance* b = MakeInstance(2);
  Layer_AddInstance(&room_, layer, a);
  Layer_AddInstance(&room_, layer, b);
  Layer_AddNewElement(&room_, layer, Layer_NewSpriteElement(), false);
  ASSERT_EQ(Order(layer), "i2 i1 s");
  b->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
  Layer_RepositionInstance(&room_, b);
  EXPECT_EQ(Order(layer), "i1 s i2");
  b->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_DEACTIVATED);
  Layer_RepositionInstance(&room_, b);
  EXPECT_EQ(Order(layer), "i2 i1 s");

  // A new instance that lies in the deactivated list is appended.
  CInstance* c = MakeInstance(3, 0.0f, INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_IN_DEACTIVATED_LIST);
  Layer_AddInstance(&room_, layer, c);
  EXPECT_EQ(Order(layer), "i2 i1 s i3");

  // Marked deactivated while standing at the head: moved to the end.
  a->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
  Layer_MoveDeactivatedToEnd(layer);
  EXPECT_EQ(Order(layer), "i2 s i3 i1");
  EXPECT_TRUE(ListIsSound(layer));
}

TEST_F(LayerInstanceTest, AddingTwiceOrThroughTheWrongLayerOnlyWritesTheConsole) {
  static std::string console;
  console.clear();
  Console_SetOutputCallback([](const char* text) { console += text; });
  CLayer* layer = Layer_Create(&room_, 0, "L");
  CLayer* other = Layer_Create(&room_, 1, "M");
  CInstance* a = MakeInstance(21);
  Layer_AddInstance(&room_, layer, a);
  a->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_ON_LAYER);  // as if it had left
  Layer_AddInstance(&room_, other, a);
  EXPECT_NE(console.find("Attempting to add instance 21 multiple times to a layer\n"), std::string::npos);
  a->m_instanceFlags |= INSTANCE_FLAG_ON_LAYER;
  Layer_RemoveInstance(&room_, other, a);
  EXPECT_NE(console.find("Layer system integrity compromised, instance 21 not on layer " +
                         std::to_string(other->m_id) + "\n"),
            std::string::npos);
  Console_SetOutputCallback(nullptr);
  EXPECT_EQ(Order(layer), "i21");
  Layer_RemoveInstance(&room_, layer, a);
  EXPECT_EQ(Order(layer), "") << "a named layer stays when emptied";
  EXPECT_NE(Layer_FindById(&room_, layer->m_id), nullptr);
  EXPECT_EQ(a->m_instanceFlags & INSTANCE_FLAG_ON_LAYER, 0u);
  EXPECT_EQ(a->m_layerID, -1);
}

TEST_F(LayerInstanceTest, UnboundElementsAreDroppedWithTheirEmptyDynamicLayer) {
  CLayer* dyn = Layer_CreateDynamic(&room_, 3);
  CLayer* named = Layer_Create(&room_, 4, "N");
  auto* lost = Layer_NewInstanceElement();
  lost->m_instanceId = 900;
  Layer_AddNewElement(&room_, dyn, lost, false);
  auto* lost2 = Layer_NewInstanceElement();
  lost2->m_instanceId = 901;
  Layer_AddNewElement(&room_, named, lost2, false);
  const int32_t dyn_id = dyn->m_id;
  Layer_DropUnboundInstanceElements(&room_, dyn);
  Layer_DropUnboundInstanceElements(&room_, named);
  EXPECT_EQ(Layer_FindById(&room_, dyn_id), nullptr);
  EXPECT_EQ(named->m_elements.count, 0);
  EXPECT_EQ(Layer_GetCount(&room_), 1);
  EXPECT_EQ(InstanceElementMap_Find(&room_, 900), nullptr);
}

}  // namespace
