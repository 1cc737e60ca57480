/*
 * Runs the layer_tile_* script handlers against a test room and checks the numbers, arrays and
 * element counts that result. The tests make a layer with id 3, put a tile or sprite on it and
 * hand the new element's id to the getters, setters and destroy handler. Creation therefore has to
 * come first, and the element must stay alive while its values are read. Failed lookups are
 * covered too: they give fixed defaults and print nothing to the console.
 */
#include "layer/layer_builtins_fixture.h"

namespace layer_builtin_test {
namespace {

class LegacyTileBuiltinTest : public LayerBuiltinTest {
 protected:
  // layer_tile_create(layer, x, y, sprite, left, top, width, height).
  double CreateTile(double layer) {
    // The eight arguments all differ (with layer 3), so a handler that mixed up two of them, such
    // as left and width, would fail the read-back.
    return Num(F_LayerTileCreate,
               {Real(layer), Real(10.5), Real(-2), Real(7), Real(1), Real(2), Real(16), Real(8)});
  }
};

TEST_F(LegacyTileBuiltinTest, ACreatedTileCarriesItsArgumentsAndFreshDefaults) {
  CLayer* layer = Named(3, 0, "tiles");
  const double id = CreateTile(3);
  ASSERT_GE(id, 0);
  EXPECT_EQ(Order(layer), "t");
  // The blend 4294967295 is 0xFFFFFFFF: the getter must return it as an unsigned 32-bit number, as
  // a signed read would give -1.
  const struct {
    BuiltinHandler get;
    double value;
  } reads[] = {
      {F_LayerTileGetSprite, 7}, {F_LayerTileGetX, 10.5},   {F_LayerTileGetY, -2},
      {F_LayerTileGetXScale, 1}, {F_LayerTileGetYScale, 1}, {F_LayerTileGetAlpha, 1},
      {F_LayerTileGetVisible, 1}, {F_LayerTileGetBlend, 4294967295.0},
  };
  for (const auto& r : reads) EXPECT_EQ(Num(r.get, {Real(id)}), r.value);
  EXPECT_EQ(Numbers(Call(F_LayerTileGetRegion, {Real(id)})), (std::vector<double>{1, 2, 16, 8}));
  EXPECT_EQ(Num(F_LayerTileExists, {Real(id)}), 1);
  // The layer was made as "tiles", so finding it as "TILES" needs a lookup that ignores case.
  EXPECT_EQ(Num(F_LayerTileExists, {LayerName("TILES"), Real(id)}), 1);
}

TEST_F(LegacyTileBuiltinTest, SettersStoreTheirValues) {
  Named(3, 0, "tiles");
  const double id = CreateTile(3);
  const struct {
    BuiltinHandler set;
    BuiltinHandler get;
    double value;
    double read;
  } cases[] = {
      {F_LayerTileChange, F_LayerTileGetSprite, 9, 9},
      {F_LayerTileXScale, F_LayerTileGetXScale, 2.5, 2.5},
      {F_LayerTileYScale, F_LayerTileGetYScale, -1, -1},
      {F_LayerTileAlpha, F_LayerTileGetAlpha, 0.5, 0.5},
      {F_LayerTileX, F_LayerTileGetX, 100, 100},
      {F_LayerTileY, F_LayerTileGetY, 3.25, 3.25},
      {F_LayerTileBlend, F_LayerTileGetBlend, 0x00FF00, 0x00FF00},
      {F_LayerTileVisible, F_LayerTileGetVisible, 0, 0},
      {F_LayerTileVisible, F_LayerTileGetVisible, 0.25, 1},  // any nonzero value
  };
  // The rows run in turn on one tile. Visibility is set to 0 before the 0.25 row, so the 1 read
  // there comes from that setter and not from the default.
  for (const auto& c : cases) {
    EXPECT_EQ(Num(c.set, {Real(id), Real(c.value)}), -1);
    EXPECT_EQ(Num(c.get, {Real(id)}), c.read) << c.value;
  }
  Call(F_LayerTileRegion, {Real(id), Real(4), Real(5), Real(6), Real(7)});
  EXPECT_EQ(Numbers(Call(F_LayerTileGetRegion, {Real(id)})), (std::vector<double>{4, 5, 6, 7}));
}

TEST_F(LegacyTileBuiltinTest, IdsOfNoTileGiveTheGetterDefaults) {
  CLayer* layer = Named(3, 0, "tiles");
  const int32_t sprite = AddSprite(layer);
  // Id 999 belongs to no element, while the sprite's id belongs to an element of another type;
  // both must fail alike. The defaults differ from a fresh tile's: alpha reads 0 instead of 1, and
  // blend 0 instead of 4294967295.
  for (const double id : {999.0, static_cast<double>(sprite)}) {
    EXPECT_EQ(Num(F_LayerTileGetXScale, {Real(id)}), 1);
    EXPECT_EQ(Num(F_LayerTileGetYScale, {Real(id)}), 1);
    EXPECT_EQ(Num(F_LayerTileGetAlpha, {Real(id)}), 0);
    EXPECT_EQ(Num(F_LayerTileGetSprite, {Real(id)}), -1);
    EXPECT_EQ(Num(F_LayerTileGetBlend, {Real(id)}), 0);
    EXPECT_EQ(Num(F_LayerTileGetRegion, {Real(id)}), -1);  // a number, not an array
    EXPECT_EQ(Num(F_LayerTileX, {Real(id), Real(5)}), -1);
  }
  // One argument: any element; two: only a tile of that layer.
  EXPECT_EQ(Num(F_LayerTileExists, {Real(sprite)}), 1);
  EXPECT_EQ(Num(F_LayerTileExists, {Real(3), Real(sprite)}), 0);
  EXPECT_EQ(Num(F_LayerTileExists, {Real(999)}), 0);
  EXPECT_EQ(ConsoleLines(), "");
}

TEST_F(LegacyTileBuiltinTest, DestroyingTheLastElementOfADynamicLayerDestroysTheLayer) {
  CLayer* named = Named(3, 0, "tiles");
  Dynamic(4, 10);
  const double on_dynamic = CreateTile(4);
  const double on_named = CreateTile(3);
  Call(F_LayerTileDestroy, {Real(on_named)});
  EXPECT_EQ(Layer_FindById(&room_, 3), named);
  // An emptied layer made by Named stays in the room; the dynamic one goes with its only tile.
  EXPECT_EQ(named->m_elements.count, 0);
  Call(F_LayerTileDestroy, {Real(on_dynamic)});
  EXPECT_EQ(Layer_FindById(&room_, 4), nullptr);
  Call(F_LayerTileDestroy, {Real(on_dynamic)});  // gone: nothing
  EXPECT_EQ(Num(F_LayerTileExists, {Real(on_dynamic)}), 0);
}

}  // namespace
}  // namespace layer_builtin_test
