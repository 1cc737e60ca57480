#include "layer/layer_builtins_fixture.h"
#include "world/instance.h"

namespace layer_builtin_test {
namespace {

class LayerQueryBuiltinTest : public LayerBuiltinTest {};

TEST_F(LayerQueryBuiltinTest, TargetRoomAndForcedDepthAreStoredAsGiven) {
  Call(F_LayerSetTargetRoom, {Real(12)});
  EXPECT_EQ(Num(F_LayerGetTargetRoom, {}), 12);
  Call(F_LayerResetTargetRoom, {});
  EXPECT_EQ(Num(F_LayerGetTargetRoom, {}), -1);
  const struct {
    bool force;
    double depth;
    double stored;
  } cases[] = {{true, 20000, 16000}, {true, -20000, -16000}, {false, 42, 42}};
  for (const auto& c : cases) {
    Call(F_LayerForceDrawDepth, {Bool(c.force), Real(c.depth)});
    EXPECT_EQ(Num(F_LayerGetForcedDepth, {}), c.stored);
    EXPECT_EQ(Num(F_LayerIsDrawDepthForced, {}), c.force ? 1 : 0);
  }
}

TEST_F(LayerQueryBuiltinTest, ListsLeaveOutDynamicLayersAndGoneInstances) {
  Dynamic(2, 5);
  EXPECT_EQ(RValue_GetKind(Call(F_LayerGetAll, {})), static_cast<uint32_t>(VALUE_ARRAY));
  EXPECT_TRUE(Numbers(Call(F_LayerGetAll, {})).empty());
  CLayer* layer = Named(7, 9, "a");
  Named(6, -1, "b");
  EXPECT_EQ(Numbers(Call(F_LayerGetAll, {})), (std::vector<double>{6, 7}));

  const double sprite = AddSprite(layer);
  CInstance* doomed = MakeInstance(100001);
  Layer_AddInstance(&room_, layer, doomed);
  Layer_AddInstance(&room_, layer, MakeInstance(100002));
  const double e1 = Layer_GetInstanceElementId(&room_, 100001);
  const double e2 = Layer_GetInstanceElementId(&room_, 100002);
  EXPECT_EQ(Numbers(Call(F_LayerGetAllElements, {Real(7)})), (std::vector<double>{e2, e1, sprite}));
  doomed->m_instanceFlags |= INSTANCE_FLAG_DESTROY_PENDING;
  EXPECT_EQ(Numbers(Call(F_LayerGetAllElements, {Real(7)})), (std::vector<double>{e2, sprite}));
}

TEST_F(LayerQueryBuiltinTest, NamesOfDynamicLayersAreEmpty) {
  Dynamic(2, 5);
  Named(3, 0, "Walls");
  EXPECT_STREQ(RValue_GetStringOrEmpty(&Call(F_LayerGetName, {Real(2)})), "");
  EXPECT_STREQ(RValue_GetStringOrEmpty(&Call(F_LayerGetName, {Real(3)})), "Walls");
  EXPECT_EQ(Num(F_LayerGetName, {Real(99)}), -1);
}

TEST_F(LayerQueryBuiltinTest, RedepthingMovesTheLayerAndQueuesItsInstancesOnce) {
  CLayer* layer = Named(3, 0, "a");
  Named(4, 10, "b");
  CInstance* inst = MakeInstance(100001);
  Layer_AddInstance(&room_, layer, inst);
  Call(F_LayerDepth, {Real(3), Real(0)});
  EXPECT_EQ(DepthChangeQueue.count, 0);
  Call(F_LayerDepth, {Real(3), Real(20)});
  EXPECT_EQ(Depths(), "10 20");
  EXPECT_EQ(inst->depth, 20.0f);
  ASSERT_EQ(DepthChangeQueue.count, 1);
  EXPECT_EQ(DepthChangeQueue.items[0], inst);
}

TEST_F(LayerQueryBuiltinTest, ElementQueriesAndMoves) {
  CLayer* a = Named(3, 0, "a");
  CLayer* dyn = Dynamic(4, 10);
  const int32_t sprite = AddSprite(dyn);
  EXPECT_EQ(Num(F_LayerGetElementType, {Real(sprite)}), eLayerElementType_Sprite);
  EXPECT_EQ(Num(F_LayerGetElementLayer, {Real(sprite)}), 4);
  Call(F_LayerElementMove, {Real(sprite), Real(4)});
  EXPECT_EQ(Order(dyn), "s");
  // A name does not name the target layer here.
  Call(F_LayerElementMove, {Real(sprite), LayerName("a")});
  EXPECT_EQ(ConsoleLines(), "layer_element_move() - can't find target layer\n");
  Call(F_LayerElementMove, {Real(sprite), Real(3)});
  EXPECT_EQ(Order(a), "s");
  EXPECT_EQ(Layer_FindById(&room_, 4), dyn);  // left in place, empty
  EXPECT_EQ(dyn->m_elements.count, 0);
  EXPECT_EQ(Num(F_LayerGetElementLayer, {Real(sprite)}), 3);

  CInstance* inst = MakeInstance(100001);
  Layer_AddInstance(&room_, dyn, inst);
  Call(F_LayerElementMove, {Real(Layer_GetInstanceElementId(&room_, 100001)), Real(3)});
  EXPECT_EQ(Order(a), "i100001 s");
  EXPECT_EQ(inst->m_layerID, 3);
  EXPECT_TRUE(ListIsSound(a));
  EXPECT_TRUE(ListIsSound(dyn));
}

}  // namespace
}  // namespace layer_builtin_test
