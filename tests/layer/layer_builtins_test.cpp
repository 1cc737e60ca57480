/*
 * Calls the layer built-ins directly, without a running script, and checks the returned value, the
 * raised error text, the console output and the state of the room afterwards. Two tables sweep
 * many handlers at once, one with argument counts that are refused and one with a layer that is
 * not there; the tests after them build small rooms for lookup, creation, field access, moving and
 * destroying. Results stay in the fixture until TearDown, while console text gathers until
 * ConsoleLines takes it, so text left by one step turns up in the next check. The last test works
 * on the table of built-ins and clears it before and after.
 */
#include <cstring>

#include "layer/layer_builtins_fixture.h"
#include "value/builtin_table.h"
#include "world/instance.h"

// The last test calls this to fill the table of built-ins. The declaration must keep the name and
// parameters of the definition, or the test program does not link.
void Layer_InitFunctions();

namespace layer_builtin_test {
namespace {

using convert_test::Contains;
using convert_test::RaisedBy;

// One refused call. The message is searched for inside the raised text, so whatever surrounds it
// there does not matter.
struct CountCase {
  BuiltinHandler handler;
  int32_t wrongCount;
  const char* message;
};

// Every handler with a count it refuses; the argument array holds exactly
// that many values, so a handler that reads past its count is caught.
const CountCase kCountCases[] = {
    {F_LayerGetId, 0, "layer_get_id() - wrong number of arguments"},
    {F_LayerGetId, 2, "layer_get_id() - wrong number of arguments"},
    {F_LayerGetIdAtDepth, 0, "layer_get_id_at_depth() - takes a single argument"},
    {F_LayerGetDepth, 0, "layer_get_depth() - wrong number of arguments"},
    {F_LayerCreate, 0, "layer_create() - must have at least 1 argument"},
    {F_LayerDestroy, 2, "layer_destroy() - wrong number of arguments"},
    {F_LayerDestroyInstances, 0, "layer_destroy_instances() - takes one argument"},
    {F_LayerAddInstance, 1, "layer_add_instance() - wrong number of arguments"},
    {F_LayerHasInstance, 1, "layer_has_instance() - wrong number of arguments"},
    {F_LayerSetVisible, 1, "layer_set_visible() - wrong number of arguments"},
    {F_LayerGetVisible, 0, "layer_get_visible() - wrong number of arguments"},
    {F_LayerExists, 0, "layer_exists() - wrong number of arguments"},
    {F_LayerX, 1, "layer_x() - wrong number of arguments"},
    {F_LayerY, 1, "layer_y() - wrong number of arguments"},
    {F_LayerGetX, 0, "layer_get_x() - wrong number of arguments"},
    {F_LayerGetY, 0, "layer_get_y() - wrong number of arguments"},
    {F_LayerHSpeed, 1, "layer_hspeed() - wrong number of arguments"},
    {F_LayerVSpeed, 1, "layer_vspeed() - wrong number of arguments"},
    {F_LayerGetHSpeed, 0, "layer_get_hspeed() - wrong number of arguments"},
    {F_LayerGetVSpeed, 0, "layer_get_vspeed() - wrong number of arguments"},
    {F_LayerScriptBegin, 1, "layer_script_begin() - wrong number of arguments"},
    {F_LayerScriptEnd, 1, "layer_script_end() - wrong number of arguments"},
    {F_LayerShader, 1, "layer_shader() - wrong number of arguments"},
    {F_LayerGetScriptBegin, 0, "layer_get_script_begin() - wrong number of arguments"},
    {F_LayerGetScriptEnd, 0, "layer_get_script_end() - wrong number of arguments"},
    {F_LayerGetShader, 0, "layer_get_shader() - wrong number of arguments"},
    {F_LayerSetTargetRoom, 0, "layer_set_target_room() - wrong number of arguments"},
    {F_LayerGetAll, 1, "layer_get_all() - doesn't take any arguments"},
    {F_LayerGetAllElements, 0, "layer_get_all_elements() - takes one argument"},
    {F_LayerGetName, 0, "layer_get_name() - takes a layer name or ID"},
    {F_LayerDepth, 1, "layer_depth() - wrong number of parameters"},
    {F_LayerGetElementLayer, 0, "layer_get_element_layer() - takes a single parameter"},
    {F_LayerGetElementType, 2, "layer_get_element_type() - takes a single parameter"},
    {F_LayerElementMove, 1, "layer_element_move() - takes two parameters"},
    {F_LayerForceDrawDepth, 1, "layer_force_draw_depth() - takes two parameters"},
    {F_LayerTileExists, 0, "layer_tile_exists() - takes one or two parameters"},
    {F_LayerTileExists, 3, "layer_tile_exists() - takes one or two parameters"},
    {F_LayerTileCreate, 7, "layer_tile_create() - wrong number of arguments"},
    {F_LayerTileDestroy, 0, "layer_tile_destroy() - wrong number of arguments"},
    {F_LayerTileChange, 1, "\"layer_tile_change\"() - wrong number of arguments"},
    {F_LayerTileXScale, 1, "\"layer_tile_xscale\"() - wrong number of arguments"},
    {F_LayerTileYScale, 1, "\"layer_tile_yscale\"() - wrong number of arguments"},
    {F_LayerTileBlend, 1, "\"layer_tile_blend\"() - wrong number of arguments"},
    {F_LayerTileAlpha, 1, "\"layer_tile_alpha\"() - wrong number of arguments"},
    {F_LayerTileX, 1, "\"layer_tile_x\"() - wrong number of arguments"},
    {F_LayerTileY, 1, "\"layer_tile_y\"() - wrong number of arguments"},
    {F_LayerTileRegion, 4, "layer_tile_region() - wrong number of arguments"},
    {F_LayerTileVisible, 1, "\"layer_tile_visible\"() - wrong number of arguments"},
    {F_LayerTileGetSprite, 0, "\"layer_tile_get_sprite\"() - wrong number of arguments"},
    {F_LayerTileGetXScale, 0, "\"layer_tile_get_xscale\"() - wrong number of arguments"},
    {F_LayerTileGetYScale, 0, "\"layer_tile_get_yscale\"() - wrong number of arguments"},
    {F_LayerTileGetBlend, 0, "\"layer_tile_get_blend\"() - wrong number of arguments"},
    {F_LayerTileGetAlpha, 0, "\"layer_tile_get_alpha\"() - wrong number of arguments"},
    {F_LayerTileGetX, 0, "\"layer_tile_get_x\"() - wrong number of arguments"},
    {F_LayerTileGetY, 0, "\"layer_tile_get_y\"() - wrong number of arguments"},
    {F_LayerTileGetRegion, 0, "layer_tile_get_region() - wrong number of arguments"},
    {F_LayerTileGetVisible, 0, "\"layer_tile_get_visible\"() - wrong number of arguments"},
};

// The arguments are copies of the number 5, which is also the id of the layer made here. A handler
// that carried on after its count check would therefore find a real layer to act on, and the order
// check at the end would show it.
TEST_F(LayerBuiltinTest, EveryWrongCountRaisesItsMessageAndReadsNoArgument) {
  CLayer* layer = Named(5, 0, "a");
  AddTile(layer);
  for (const CountCase& c : kCountCases) {
    std::vector<RValue> args(static_cast<size_t>(c.wrongCount), Real(5));
    const std::string raised = RaisedBy([&] { Call(c.handler, args); });
    EXPECT_TRUE(Contains(raised, c.message)) << c.message << " got: " << raised;
  }
  // After all the refused calls the layer still holds its one tile and nothing else.
  EXPECT_EQ(Order(layer), "t");
}

// A call naming an absent layer or element is an ordinary result, not an error. The visibility,
// existence, position and speed getters expect 0 and the other rows -1. The two instance functions
// behave differently and are checked after the table.
TEST_F(LayerBuiltinTest, AMissingLayerGivesTheDefaultAndAtMostAConsoleLine) {
  struct Case {
    BuiltinHandler handler;
    int32_t argc;
    double result;
    const char* console;  // "" none
  };
  const Case cases[] = {
      {F_LayerGetId, 1, -1, ""},
      {F_LayerGetDepth, 1, -1, "layer_get_depth() - layer not found in current room\n"},
      {F_LayerDestroy, 1, -1, "layer_destroy() - layer not found in current room\n"},
      {F_LayerDestroyInstances, 1, -1, "layer_destroy_instances() - can't find specified layer\n"},
      {F_LayerSetVisible, 2, -1, "layer_set_visible() - could not find specified layer in current room\n"},
      {F_LayerGetVisible, 1, 0, "layer_get_visible() - could not find specified layer in current room\n"},
      {F_LayerExists, 1, 0, ""},
      {F_LayerX, 2, -1, ""},
      {F_LayerY, 2, -1, ""},
      {F_LayerGetX, 1, 0, ""},
      {F_LayerGetY, 1, 0, ""},
      {F_LayerHSpeed, 2, -1, ""},
      {F_LayerVSpeed, 2, -1, ""},
      {F_LayerGetHSpeed, 1, 0, ""},
      {F_LayerGetVSpeed, 1, 0, ""},
      {F_LayerScriptBegin, 2, -1, ""},
      {F_LayerScriptEnd, 2, -1, ""},
      {F_LayerShader, 2, -1, ""},
      {F_LayerGetScriptBegin, 1, -1, ""},
      {F_LayerGetScriptEnd, 1, -1, ""},
      {F_LayerGetShader, 1, -1, ""},
      {F_LayerGetAllElements, 1, -1, "layer_get_all_elements() - can't find specified layer\n"},
      {F_LayerGetName, 1, -1, ""},
      {F_LayerDepth, 2, -1, "layer_depth() - can't find specified layer\n"},
      {F_LayerGetElementLayer, 1, -1, "layer_get_element_layer() - can't find specified element\n"},
      {F_LayerGetElementType, 1, -1, "layer_get_element_type() - can't find specified element\n"},
      {F_LayerElementMove, 2, -1, "layer_element_move() - can't find specified element\n"},
      {F_LayerTileCreate, 8, -1, "layer_tile_create() - could not find specified layer in current room\n"},
      {F_LayerTileExists, 2, 0, ""},
  };
  // The room is not empty, so the defaults come from a failed search. The argument 77 is neither
  // the id 5 nor, taken as text, the name "a".
  Named(5, 0, "a");
  for (const Case& c : cases) {
    std::vector<RValue> args(static_cast<size_t>(c.argc), Real(77));
    // Num also requires the result to be a real, so a handler that left its result undefined would
    // fail here too.
    EXPECT_EQ(Num(c.handler, args), c.result) << c.console;
    // Taking the lines empties the store, so a row sees its own text alone, and a row with ""
    // proves that the handler stayed silent.
    EXPECT_EQ(ConsoleLines(), c.console);
  }
  // layer_has_instance keeps false; layer_add_instance raises.
  const RValue& has = Call(F_LayerHasInstance, {Real(77), Real(100001)});
  // This result is a bool, which Num would refuse. The reference points into results_, so it is
  // read before the next Call, whose push_back may move the vector's contents.
  EXPECT_EQ(RValue_GetKind(has), static_cast<uint32_t>(VALUE_BOOL));
  EXPECT_EQ(has.val, 0.0);
  EXPECT_EQ(ConsoleLines(), "layer_has_instance() - could not find specified layer in current room\n");
  EXPECT_TRUE(Contains(RaisedBy([&] { Call(F_LayerAddInstance, {Real(77), Real(100001)}); }),
                       "layer_add_instance() - could not find specified layer in current room"));
}

TEST_F(LayerBuiltinTest, WithoutATargetRoomTheElementQueriesSayTheRoomIsInvalid) {
  // No target room was set, so the queries fall back on the running room, and that is now null.
  Run_Room = nullptr;
  EXPECT_EQ(Num(F_LayerGetAll, {}), -1);
  // The depth query wraps its -1 in an array, while layer_get_all gives the bare number.
  EXPECT_EQ(Numbers(Call(F_LayerGetIdAtDepth, {Real(0)})), std::vector<double>{-1});
  EXPECT_EQ(Num(F_LayerGetElementType, {Real(1)}), -1);
  // The text covers all calls since the test began, so it also shows that the two before this one
  // printed nothing.
  EXPECT_EQ(ConsoleLines(), "layer_get_element_type() - room is invalid\n");
  EXPECT_EQ(Num(F_LayerDestroyInstances, {Real(1)}), -1);
  // Without a room this handler is silent, although it does print a line when there is a room but
  // no such layer.
  EXPECT_EQ(ConsoleLines(), "");
  Run_Room = &room_;
}

TEST_F(LayerBuiltinTest, NamesMatchIgnoringCaseLowestDepthFirstAndNumbersAreNames) {
  Named(10, 50, "Back");
  Named(11, -5, "BACK");
  Named(12, 0, "5");
  Dynamic(5, 3);
  // Layers 10 and 11 both match "back". Layer 11 at depth -5 comes before layer 10 at depth 50, so
  // it wins although it was made later.
  EXPECT_EQ(Num(F_LayerGetId, {LayerName("back")}), 11);
  EXPECT_EQ(Num(F_LayerGetId, {Real(5)}), 12);  // the text "5", not the id 5
  EXPECT_EQ(Num(F_LayerGetDepth, {LayerName("bAcK")}), -5);
  // The number 5 leads to two different layers: layer_get_id took it as the name of layer 12,
  // while this handler takes it as the id of the dynamic layer at depth 3.
  EXPECT_EQ(Num(F_LayerGetDepth, {Real(5)}), 3);  // any other value is an id
  EXPECT_EQ(Num(F_LayerExists, {LayerName("nothing")}), 0);
}

TEST_F(LayerBuiltinTest, IdsAtADepthAreAnArrayOfTheNamedLayersInListOrder) {
  // With nothing at the depth the answer is an array holding -1, not an empty array and not a
  // plain -1.
  EXPECT_EQ(Numbers(Call(F_LayerGetIdAtDepth, {Real(7)})), std::vector<double>{-1});
  Named(21, 7, "a");
  Dynamic(22, 7);
  Named(23, 7, "b");
  Named(24, 8, "c");
  // Layer 22 has the same depth but is dynamic, so it is left out. The extra parentheses keep the
  // macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(Numbers(Call(F_LayerGetIdAtDepth, {Real(7)})), (std::vector<double>{21, 23}));
  EXPECT_EQ(Numbers(Call(F_LayerGetIdAtDepth, {Real(9)})), std::vector<double>{-1});
}

TEST_F(LayerBuiltinTest, CreatedLayersAreNamedFromTheirIdInHexadecimalOrGivenACopy) {
  // New ids continue from this number: 25 gives 26, and 26 in hexadecimal is 1a, hence the name
  // "_layer_1a" below.
  Layer_SetMaxDataLayerId(25);
  const double id = Num(F_LayerCreate, {Real(100)});
  EXPECT_EQ(id, 26);
  const CLayer* made = Layer_FindById(&room_, 26);
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->m_name, "_layer_1a");
  // A layer made by a script counts as a named layer. Were it dynamic, it would vanish once its
  // last instance left.
  EXPECT_EQ(made->m_dynamic, 0);
  EXPECT_EQ(made->m_depth, 100);
  RValue name = LayerName("Front");
  const double named = Num(F_LayerCreate, {Real(-3), name});
  const CLayer* second = Layer_FindById(&room_, static_cast<int32_t>(named));
  ASSERT_NE(second, nullptr);
  // Call releases its arguments before it returns, so the name read here has to belong to the
  // layer and not to the argument.
  EXPECT_STREQ(second->m_name, "Front");
  // The list runs from the lowest depth up, so the second layer stands in front of the first.
  EXPECT_EQ(Depths(), "-3 100");
  EXPECT_EQ(Num(F_LayerGetId, {LayerName("_LAYER_1A")}), 26);
}

TEST_F(LayerBuiltinTest, LayerFieldsAreSetAndReadBack) {
  Named(3, 0, "a");
  struct Case {
    BuiltinHandler set;
    BuiltinHandler get;
    double value;
  };
  const Case cases[] = {
      {F_LayerX, F_LayerGetX, 12.5},          {F_LayerY, F_LayerGetY, -4.25},
      {F_LayerHSpeed, F_LayerGetHSpeed, 2},   {F_LayerVSpeed, F_LayerGetVSpeed, -0.5},
      {F_LayerShader, F_LayerGetShader, 4},
  };
  for (const Case& c : cases) {
    // The setter reaches the layer by name in the other case and the getter by id, so both ways
    // must end at the same layer. Setters give -1 on success as well as for a missing layer, so
    // reading the value back is the real check.
    EXPECT_EQ(Num(c.set, {LayerName("A"), Real(c.value)}), -1);
    EXPECT_EQ(Num(c.get, {Real(3)}), c.value);
  }
  EXPECT_EQ(Num(F_LayerGetVisible, {Real(3)}), 1);
  Call(F_LayerSetVisible, {Real(3), Real(0)});
  EXPECT_EQ(Num(F_LayerGetVisible, {Real(3)}), 0);
  // A layer without a begin script gives -1, the same number as a layer that is not there.
  EXPECT_EQ(Num(F_LayerGetScriptBegin, {Real(3)}), -1);
  EXPECT_EQ(ConsoleLines(), "");
}

TEST_F(LayerBuiltinTest, DestroyingInstancesLeavesTheOtherElements) {
  CLayer* layer = Named(3, 0, "a");
  AddSprite(layer);
  Layer_AddInstance(&room_, layer, MakeInstance(100001));
  AddTile(layer);
  Layer_AddInstance(&room_, layer, MakeInstance(100002));
  // Instances go in at the front, newest first, and the sprite and tile at the back, so the list
  // does not follow the order of the calls above.
  EXPECT_EQ(Order(layer), "i100002 i100001 s t");
  Call(F_LayerDestroyInstances, {Real(3)});
  EXPECT_EQ(Order(layer), "s t");
  // The two elements removed were the first two, so the head of the list had to move on to the
  // sprite.
  EXPECT_TRUE(ListIsSound(layer));
  // The room finds an instance's element by id through a separate map. An entry left there would
  // lead to an element that is no longer on any layer.
  EXPECT_EQ(InstanceElementMap_Find(&room_, 100001), nullptr);
}

TEST_F(LayerBuiltinTest, AddingAnInstanceMovesItAndAnEmptiedDynamicLayerGoes) {
  CLayer* target = Named(3, 10, "a");
  CLayer* old = Dynamic(4, 20);
  CInstance* inst = MakeInstance(100001, 20);
  Layer_AddInstance(&room_, old, inst);
  // The instance leaves layer 4 before it joins layer 3. That empties layer 4, and an emptied
  // dynamic layer is destroyed, so old must not be used after this call.
  Call(F_LayerAddInstance, {Real(3), Real(100001)});
  EXPECT_EQ(Layer_FindById(&room_, 4), nullptr);
  EXPECT_EQ(inst->m_layerID, 3);
  EXPECT_EQ(Order(target), "i100001");
  EXPECT_TRUE(Call(F_LayerHasInstance, {Real(3), Real(100001)}).val != 0);
  // The layer exists here, so the error is about the instance; the missing layer has a message of
  // its own.
  EXPECT_TRUE(Contains(RaisedBy([&] { Call(F_LayerAddInstance, {Real(3), Real(100099)}); }),
                       "layer_add_instance() - could not find specified instance"));
}

TEST_F(LayerBuiltinTest, AddingAnInstanceToTheDynamicLayerItAloneHoldsNeverUsesTheFreedLayer) {
  CLayer* only = Dynamic(4, 20);
  CInstance* inst = MakeInstance(100001, 20);
  Layer_AddInstance(&room_, only, inst);
  // Leaving the old layer comes first, and here the old layer is also the target: it becomes empty
  // and is destroyed, so there is nothing left to join. The instance ends on no layer, with its
  // flag and its map entry both gone.
  Call(F_LayerAddInstance, {Real(4), Real(100001)});
  EXPECT_EQ(Layer_FindById(&room_, 4), nullptr);
  EXPECT_EQ(inst->m_instanceFlags & INSTANCE_FLAG_ON_LAYER, 0u);
  EXPECT_EQ(InstanceElementMap_Find(&room_, 100001), nullptr);
}

TEST_F(LayerBuiltinTest, TheLayerRowsStandAtTheirPlacesWithTheirHandlers) {
  BuiltinFunction_Clear();
  Layer_InitFunctions();
  struct Row {
    int32_t index;
    const char* name;
    BuiltinHandler handler;
    // The count written in the table, which is not the handler's own limit: layer_create is listed
    // with 2, yet a test above calls it with 1.
    int32_t argc;
  };
  const Row rows[] = {
      {0, "layer_get_id", F_LayerGetId, 1},           {3, "layer_create", F_LayerCreate, 2},
      {24, "layer_get_shader", F_LayerGetShader, 1},  {25, "layer_set_target_room", F_LayerSetTargetRoom, 1},
      {37, "layer_get_forced_depth", F_LayerGetForcedDepth, 0},
      {135, "layer_tile_exists", F_LayerTileExists, 2}, {136, "layer_tile_create", F_LayerTileCreate, 8},
      {155, "layer_tile_get_visible", F_LayerTileGetVisible, 1},
  };
  // The rows above are samples. The total catches a row added or dropped somewhere between them.
  EXPECT_EQ(BuiltinFunction_Count(), 184);
  for (const Row& r : rows) {
    const char* name = nullptr;
    BuiltinHandler handler = nullptr;
    // Starts at a count that no row has, so an output left unwritten would show.
    int32_t argc = -9;
    ASSERT_TRUE(BuiltinFunction_Get(r.index, &name, &handler, &argc)) << r.name;
    EXPECT_STREQ(name, r.name);
    EXPECT_EQ(handler, r.handler) << r.name;
    EXPECT_EQ(argc, r.argc) << r.name;
  }
  // The table is global, so the rows are taken out again for the tests that follow.
  BuiltinFunction_Clear();
}

}  // namespace
}  // namespace layer_builtin_test
