/*
 * Calls the layer built-ins the way a script does, with arguments wrapped as values, and checks
 * the returned numbers and arrays, the console text and the room afterwards. The later tests pass
 * a struct as a number: its valueOf runs g_queryValueAction in the middle of the built-in and then
 * gives g_queryValue. Both globals therefore have to be set before the call. This shows how a
 * built-in behaves when reading an argument removes the layer or element it has already found.
 */
#include <functional>
#include <string>

#include "layer/element_builtins.h"
#include "layer/layer_builtins_fixture.h"
#include "support/struct_values.h"
#include "value/exception.h"
#include "value/value_links.h"
#include "vm/variable_names.h"
#include "world/instance.h"
#include "world/layer_ops.h"
#include "world/layer_storage.h"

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
  // Forced depths are limited to 16000 either way, so 20000 is stored as 16000; 42 lies inside the
  // range and is kept.
  for (const auto& c : cases) {
    Call(F_LayerForceDrawDepth, {Bool(c.force), Real(c.depth)});
    EXPECT_EQ(Num(F_LayerGetForcedDepth, {}), c.stored);
    EXPECT_EQ(Num(F_LayerIsDrawDepthForced, {}), c.force ? 1 : 0);
  }
}

TEST_F(LayerQueryBuiltinTest, ListsLeaveOutDynamicLayersAndGoneInstances) {
  Dynamic(2, 5);
  // With only a dynamic layer the list is empty, but it must still be an array and not some other
  // value.
  EXPECT_EQ(RValue_GetKind(Call(F_LayerGetAll, {})), static_cast<uint32_t>(VALUE_ARRAY));
  EXPECT_TRUE(Numbers(Call(F_LayerGetAll, {})).empty());
  CLayer* layer = Named(7, 9, "a");
  Named(6, -1, "b");
  // Layer 6 comes first because its depth -1 sorts before 9, although 7 was made earlier.
  EXPECT_EQ(Numbers(Call(F_LayerGetAll, {})), (std::vector<double>{6, 7}));

  const double sprite = AddSprite(layer);
  CInstance* doomed = MakeInstance(100001);
  Layer_AddInstance(&room_, layer, doomed);
  Layer_AddInstance(&room_, layer, MakeInstance(100002));
  const double e1 = Layer_GetInstanceElementId(&room_, 100001);
  const double e2 = Layer_GetInstanceElementId(&room_, 100002);
  // Each instance is added at the head, so the later one leads and the sprite, added first, comes
  // last.
  EXPECT_EQ(Numbers(Call(F_LayerGetAllElements, {Real(7)})), (std::vector<double>{e2, e1, sprite}));
  // Only the mark is set. The element still stands on the layer, and the list has to leave it out
  // by looking at the instance.
  doomed->m_instanceFlags |= INSTANCE_FLAG_DESTROY_PENDING;
  EXPECT_EQ(Numbers(Call(F_LayerGetAllElements, {Real(7)})), (std::vector<double>{e2, sprite}));
}

TEST_F(LayerQueryBuiltinTest, NamesOfDynamicLayersAreEmpty) {
  Dynamic(2, 5);
  Named(3, 0, "Walls");
  EXPECT_STREQ(RValue_GetStringOrEmpty(&Call(F_LayerGetName, {Real(2)})), "");
  EXPECT_STREQ(RValue_GetStringOrEmpty(&Call(F_LayerGetName, {Real(3)})), "Walls");
  // An unknown layer gives the number -1, which a script can tell from the empty text of a dynamic
  // layer.
  EXPECT_EQ(Num(F_LayerGetName, {Real(99)}), -1);
}

TEST_F(LayerQueryBuiltinTest, RedepthingMovesTheLayerAndQueuesItsInstancesOnce) {
  CLayer* layer = Named(3, 0, "a");
  Named(4, 10, "b");
  CInstance* inst = MakeInstance(100001);
  Layer_AddInstance(&room_, layer, inst);
  // The layer is already at 0, so nothing may be queued; the entry counted further down comes from
  // the second call alone.
  Call(F_LayerDepth, {Real(3), Real(0)});
  EXPECT_EQ(DepthChangeQueue.count, 0);
  // Moving from 0 to 20 passes layer b at 10, which turns the order around.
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
  // The sprite is already on layer 4, and the move leaves it there.
  Call(F_LayerElementMove, {Real(sprite), Real(4)});
  EXPECT_EQ(Order(dyn), "s");
  // A name does not name the target layer here: the layer id is read as a
  // number, so the text is a type error and no layer is found.
  Call(F_LayerElementMove, {Real(sprite), LayerName("a")});
  // The first message has no line break of its own, so the two run together in the expected text.
  EXPECT_EQ(ConsoleLines(),
            "Unknown Function argument 2 incorrect type (string) expecting a Number (ZZGI32)"
            "layer_element_move() - can't find target layer\n");
  Call(F_LayerElementMove, {Real(sprite), Real(3)});
  EXPECT_EQ(Order(a), "s");
  EXPECT_EQ(Layer_FindById(&room_, 4), dyn);  // left in place, empty
  EXPECT_EQ(dyn->m_elements.count, 0);
  EXPECT_EQ(Num(F_LayerGetElementLayer, {Real(sprite)}), 3);

  CInstance* inst = MakeInstance(100001);
  Layer_AddInstance(&room_, dyn, inst);
  Call(F_LayerElementMove, {Real(Layer_GetInstanceElementId(&room_, 100001)), Real(3)});
  // The moved instance goes before the sprite that is already there, which keeps the instances in
  // front.
  EXPECT_EQ(Order(a), "i100001 s");
  EXPECT_EQ(inst->m_layerID, 3);
  EXPECT_TRUE(ListIsSound(a));
  EXPECT_TRUE(ListIsSound(dyn));
}

// What the valueOf of a struct argument does while the built-in runs, and
// the number it gives.
std::function<void()> g_queryValueAction;
double g_queryValue = 0;

void QueryActingValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  std::function<void()> action;
  // The swap empties the global before the action runs, so the action happens once even if valueOf
  // is called again. The test also uses the empty global as proof that the number was read.
  action.swap(g_queryValueAction);
  if (action) action();
  RValue_SetReal(result, g_queryValue);
}

// Struct members resolve their names through the game's tables, as in a game.
class LayerQueryValueOfTest : public LayerQueryBuiltinTest {
 protected:
  void SetUp() override {
    LayerQueryBuiltinTest::SetUp();
    Variable_InitTables(0, 0);
    Variable_FindOrAddName("valueOf");
  }
  void TearDown() override {
    // The action may hold a pointer to this test object, so it is dropped before the object goes.
    g_queryValueAction = nullptr;
    Exception_ResetState();
    LayerQueryBuiltinTest::TearDown();
    Value_ResetLinks();
    // Freed last, because struct members resolve their names through these tables.
    Variable_FreeTables();
  }
};

// layer_depth finds its layer and layer_element_move its element before
// reading the depth or the target layer: that number's valueOf destroys the
// layer or the element, or throws to a handler outside. The call then
// touches nothing that went, and one that threw changes nothing.
TEST_F(LayerQueryValueOfTest, ANumberThatTakesTheLayerOrElementAwayEndsTheCall) {
  enum class Action { kNone, kDestroy, kThrow };
  for (const bool move : {false, true}) {
    for (const Action action : {Action::kNone, Action::kDestroy, Action::kThrow}) {
      SCOPED_TRACE(std::string(move ? "layer_element_move" : "layer_depth") + " / " +
                   std::to_string(static_cast<int>(action)));
      // The target layer is layer 0: the number a struct's valueOf that threw gives.
      CLayer* from = Named(3, 5, "from");
      Named(0, 10, "to");
      const int32_t sprite = AddSprite(from);
      // The same number is a layer id for the move and a depth for layer_depth: 0 names the target
      // layer, 20 is the new depth.
      g_queryValue = move ? 0 : 20;
      switch (action) {
        case Action::kNone:
          break;
        case Action::kDestroy:
          g_queryValueAction = [this, move, sprite] {
            if (move) {
              Call(F_LayerSpriteDestroy, {Real(sprite)});
            } else {
              Call(F_LayerDestroy, {Real(3)});
            }
          };
          break;
        case Action::kThrow:
          // A throw is a mark in the exception state and not a C++ exception, so the built-in gets
          // control back after reading the number and has to check the mark.
          g_queryValueAction = [] { vm::g_exception_state.handler_found = true; };
          break;
      }
      Call(move ? F_LayerElementMove : F_LayerDepth, {Real(move ? sprite : 3), StructWithValueOf(QueryActingValueOf)});
      EXPECT_FALSE(g_queryValueAction) << "the struct's number was read";
      EXPECT_EQ(Exception_HandlerFound(), action == Action::kThrow);
      // Cleared before the cleanup calls below, which must not run with an exception still marked.
      Exception_ResetState();
      CLayer* to = Layer_FindById(&room_, 0);
      ASSERT_NE(to, nullptr);
      if (action == Action::kDestroy) {
        if (move) {
          EXPECT_EQ(Layer_FindElementById(&room_, sprite), nullptr);
        } else {
          EXPECT_EQ(Layer_FindById(&room_, 3), nullptr);
        }
        EXPECT_EQ(to->m_elements.count, 0);
        EXPECT_EQ(to->m_depth, 10);
      } else {
        const bool done = action == Action::kNone;
        ASSERT_NE(Layer_FindById(&room_, 3), nullptr);
        if (move) {
          // After a throw the number reads as 0, which is a real layer here. A built-in that
          // ignored the throw would move the sprite and show a count of 1.
          EXPECT_EQ(to->m_elements.count, done ? 1 : 0);
        } else {
          EXPECT_EQ(Layer_FindById(&room_, 3)->m_depth, done ? 20 : 5);
        }
      }
      ConsoleLines();
      // Layer 3 is already gone when layer_depth's argument destroyed it. Both layers have to be
      // removed so that the next round can use the ids 3 and 0 again.
      if (Layer_FindById(&room_, 3) != nullptr) Call(F_LayerDestroy, {Real(3)});
      Call(F_LayerDestroy, {Real(0)});
    }
  }
}

}  // namespace
}  // namespace layer_builtin_test
