// The ROOM reader on gamekit-made games: a format-2 room's layer list becomes
// the room asset's template layers, and a room start puts the room's
// instances on their own layers.
#include <gtest/gtest.h>

#include <string>

#include "gamekit/chunk_room.h"
#include "layer/layer_fixture.h"
#include "world/room_table.h"
#include "world/world_load_fixture.h"

namespace {

// Sets the four header fields only; the test then fills in the part that belongs to the layer's
// type, and the rest stays as RoomLayerDesc starts out.
gamekit::RoomLayerDesc KitLayer(const char* name, int32_t id, int32_t type, int32_t depth) {
  gamekit::RoomLayerDesc l;
  l.name = name;
  l.id = id;
  l.type = type;
  l.depth = depth;
  return l;
}

class RoomLayersKitTest : public world_test::WorldLoadTest {
 protected:
  // Follows m_next from the first layer, so the text shows list order. A layer without a name
  // still takes its place, as "-".
  static std::string Names(const CRoom* room) {
    std::string out;
    for (const CLayer* l = Room_Layers(room)->layers.first; l != nullptr; l = l->m_next) {
      if (!out.empty()) out += ' ';
      out += l->m_name != nullptr ? l->m_name : "-";
    }
    return out;
  }
};

TEST_F(RoomLayersKitTest, AFormatTwoRoomReadsEveryLayerType) {
  gamekit::GameDesc desc = gamekit::MinimalGameDesc("exit.i\n");
  gamekit::RoomDesc& room = desc.rooms.at(0);
  room.format_version = 2;
  gamekit::RoomLayerDesc bg = KitLayer("Background", 5, gamekit::kLayerBackground, 400);
  bg.background.sprite = 2;
  bg.background.colour = 0x80112233u;
  gamekit::RoomLayerDesc inst = KitLayer("Instances", 12, gamekit::kLayerInstances, 0);
  inst.instance_ids = {100001, 100002};
  gamekit::RoomLayerDesc assets = KitLayer("Assets", 7, gamekit::kLayerAssets, 0);
  assets.tiles.resize(2);
  assets.tiles[1].x = 32;
  assets.sprites.resize(1);
  assets.sprites[0].name = "spr_a";
  assets.sprites[0].frame = 2.0f;
  assets.sequences.resize(1);
  assets.particles.resize(1);
  gamekit::RoomLayerDesc map = KitLayer("Tiles", 130, gamekit::kLayerTilemap, 100);
  map.tilemap.width = 2;
  map.tilemap.height = 2;
  // A 2 x 2 map needs four words. The second has only bit 0x40000000 set, which is the cell later
  // expected to be empty.
  map.tilemap.tiles = {1, 0x40000000u, 3, 4};
  gamekit::RoomLayerDesc fx = KitLayer("Glow", 3, gamekit::kLayerEffect, -20);
  fx.effect_name = "_filter_glow";
  // Four records give two parameters: the two g_Size records merge into one with two values, the
  // .png record is dropped, and the colour expands to four floats.
  fx.properties = {{gamekit::kPropertyFloat, "g_Size", "1"},
                   {gamekit::kPropertyFloat, "g_Size", "2"},
                   {gamekit::kPropertyTexture, "g_Tex", "noise.png"},
                   {gamekit::kPropertyColour, "g_Tint", "#FF000080"}};
  // List order differs from depth order on purpose: 400, 0, 0, 100, -20 must be sorted to -20, 0,
  // 0, 100, 400, with Instances staying ahead of Assets on equal depth.
  room.layers = {bg, inst, assets, map, fx};
  ASSERT_TRUE(Load(desc)) << GameLoad_LastError();

  const CRoom* t = Room_Get(0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Names(t), "Glow Instances Assets Tiles Background");
  EXPECT_EQ(Layer_GetMaxDataLayerId(), 130);
  // Template elements stand in reverse, so 100001, first in the description, comes last here.
  EXPECT_EQ(layer_test::ElementOrder(Layer_FindById(t, 12)), "i100002* i100001*");
  EXPECT_EQ(layer_test::ElementOrder(Layer_FindById(t, 7)), "p q s t t");
  const LayerEffectInfo* info = Layer_FindById(t, 3)->m_effectInfo;
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->affectsSingleLayerOnly, 0);
  ASSERT_EQ(info->paramCount, 2) << "the .png texture is skipped";
  EXPECT_EQ(info->params[0].count, 2);
  EXPECT_EQ(info->params[1].count, 4);
  // The floats run from the last hex pair to the first: 80 gives 128/255 in slot 0, and the
  // leading FF gives 1.0 in slot 3.
  EXPECT_FLOAT_EQ(static_cast<const float*>(info->params[1].values)[0], 128.0f / 255.0f);
  EXPECT_EQ(static_cast<const float*>(info->params[1].values)[3], 1.0f);
  const auto* tm = static_cast<const CLayerTilemapElement*>(Layer_FindById(t, 130)->m_elements.first);
  EXPECT_TRUE(TileData_IsEmpty(tm->m_tiles[1])) << "a rotate bit alone is an empty cell";
  const auto* bge = static_cast<const CLayerBackgroundElement*>(Layer_FindById(t, 5)->m_elements.first);
  EXPECT_EQ(bge->m_background->blend, 0x112233u);

  // The live copy stands in file order and keeps the ids.
  CRoom live;
  Layer_InstantiateRoomLayers(&live, t);
  EXPECT_EQ(Names(&live), Names(t));
  EXPECT_EQ(layer_test::ElementOrder(Layer_FindById(&live, 7)), "t t s q p");
  // The live order is "t t s q p", so two steps from the first element reach the sprite.
  const auto* sprite = static_cast<const CLayerSpriteElement*>(Layer_FindById(&live, 7)->m_elements.first->m_next->m_next);
  EXPECT_EQ(sprite->m_headPosition, 2.0f);
  EXPECT_EQ(sprite->m_headDirection, 1.0f);
  // The next id follows the largest loaded one, 130, so a layer made at run time cannot clash with
  // a layer from the data.
  EXPECT_EQ(Layer_NewLayerId(), 131);
}

}  // namespace
