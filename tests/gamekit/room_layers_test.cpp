// gamekit's room layer lists: every layer type's record and type data at the
// offsets the engine's layer loader reads, the effect property records, and
// the description text that describes them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/console.h"
#include "services/engine_globals.h"
#include "services/game_data.h"
#include "services/game_load_error.h"
#include "engine/vesker_startup.h"
#include "gamekit/chunk_room.h"
#include "gamekit/data_writer.h"
#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"
#include "world/layer_records.h"
#include "world/layer_storage.h"
#include "vm/code_load_state.h"
#include "world/room.h"
#include "world/room_table.h"

namespace {

using gamekit::GetU32;

// A reader over a built file: words, floats and texts at absolute offsets.
struct LayerBytes {
  // A reference, not a copy: the BuiltGame must outlive the reader, so each test keeps it in a
  // local.
  const std::vector<uint8_t>& f;
  uint32_t U(uint32_t at) const { return GetU32(f, at); }
  // For fields that can be negative: a depth of -50 is stored as 0xFFFFFFCE and turns back into
  // -50 here.
  int32_t I(uint32_t at) const { return static_cast<int32_t>(GetU32(f, at)); }
  float F(uint32_t at) const {
    // Goes through memcpy because the bytes hold the float's bit pattern, and a plain conversion
    // would change the value.
    const uint32_t bits = GetU32(f, at);
    float v = 0.0f;
    std::memcpy(&v, &bits, 4);
    return v;
  }
  // The text a text offset names ("<none>" for offset 0).
  std::string Text(uint32_t at) const {
    const uint32_t p = U(at);
    // The marker lets one string comparison tell a missing text from a present but empty one.
    if (p == 0) return "<none>";
    // EXPECT and not ASSERT, because gtest's fatal checks work only in functions that return void.
    // Entry has the same limit.
    EXPECT_LT(p, f.size());
    return std::string(reinterpret_cast<const char*>(f.data() + p));
  }
  // Record offset k of the list at `list` (after checking its count).
  uint32_t Entry(uint32_t list, uint32_t count, uint32_t k) const {
    // A wrong count is reported but the offset is still read, so later failures in the same list
    // may only be its consequence. Entry 1 of a list is the word at list + 8.
    EXPECT_EQ(U(list), count);
    return U(list + 4 + 4 * k);
  }
};

// The layer list of room 0 of a built game.
uint32_t LayerListOfFirstRoom(const gamekit::BuiltGame& game) {
  // Two steps: the first room's offset follows the count in the chunk, and the word at 88 in that
  // record is the layer list's offset. The result is 0 for a format 1 room.
  const uint32_t room = GetU32(game.bytes, game.Chunk("ROOM")->data_offset + 4);
  return GetU32(game.bytes, room + 88);
}

// The shared sample room for the byte checks, the property checks, the engine load and the
// comparison with the description text. The tables in those tests and kLayerDescription repeat its
// values, so a change here has to be made there too.
gamekit::RoomDesc RoomWithEveryLayerType() {
  gamekit::RoomDesc r;
  r.name = "rm_layers";
  r.format_version = 2;
  r.instances = {{10, 20, 0, 100001}, {30, 40, 0, 100002}};

  gamekit::RoomLayerDesc bg;
  bg.name = "Background";
  bg.id = 5;
  bg.type = gamekit::kLayerBackground;
  bg.depth = 200;
  bg.x_offset = 1.5f;
  bg.y_offset = -2.5f;
  bg.h_speed = 0.25f;
  bg.v_speed = -0.75f;
  // Hides the layer only. The background inside it has a visible flag of its own, which is the
  // first value below and stays true.
  bg.visible = false;
  // Filled by position: visible, foreground, sprite 3, tiled across, not tiled down, stretched,
  // colour, frame 2, speed 15, speed type 1.
  bg.background = {true, true, 3, true, false, true, 0x80FF0000u, 2.0f, 15.0f, 1};

  gamekit::RoomLayerDesc inst;
  inst.name = "Instances";
  inst.id = 12;
  inst.type = gamekit::kLayerInstances;
  inst.depth = 100;
  // The ids run against the order of the room's instances, and 100099 belongs to none of them, so
  // the checks can see that the list is written as given, neither sorted nor filtered.
  inst.instance_ids = {100002, 100001, 100099};

  gamekit::RoomLayerDesc assets;
  assets.name = "Assets";
  assets.id = 7;
  assets.type = gamekit::kLayerAssets;
  // The same depth as the instance layer, so that the load test can check how ties are ordered.
  assets.depth = 100;
  assets.effect_enabled = false;
  assets.tiles = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 0.5f, 2.0f, 0x40ABCDEFu},
                  {-1, -2, 4, 0, 0, 32, 32, 0, 0, 1.0f, 1.0f, 0xFFFFFFFFu}};
  // By position: name, index, x, y, two scales, colour, speed, speed type, frame, angle.
  assets.sprites = {{"spr_a", 6, 11, 12, 1.5f, 0.5f, 0x7F00FF00u, 0.5f, 1, 3.0f, 45.0f}};
  // The second sequence has an empty name, which the byte test expects to be written as offset 0.
  assets.sequences = {{"seq_a", 2, 21, 22, 2.0f, 3.0f, 0xFF0000FFu, 1.25f, 0, 7.5f, 90.0f},
                      {"", 1, 0, 0, 1.0f, 1.0f, 0xFFFFFFFFu, 1.0f, 0, 0.0f, 0.0f}};
  assets.particles = {{"ps_a", 4, 31, 32, 0.25f, 4.0f, 0x01020304u, 180.0f}};

  gamekit::RoomLayerDesc map;
  map.name = "Tiles";
  map.id = 9;
  map.type = gamekit::kLayerTilemap;
  map.depth = 300;
  // Tile set 2, then 3 cells by 2, then the six cell words in rows. Three of them have high bits
  // set, so a writer that cut the words short would be noticed.
  map.tilemap = {2, 3, 2, {1, 2, 0x10000003u, 0x20000004u, 0x40000005u, 0}};

  gamekit::RoomLayerDesc fx;
  fx.name = "Effect";
  fx.id = 20;
  fx.type = gamekit::kLayerEffect;
  fx.depth = -50;
  fx.effect_name = "_filter_tint";
  // Three records in a row with one name make a single parameter of three values once the engine
  // loads them. The last entry of this list sets no_value instead of giving a text.
  fx.properties = {{gamekit::kPropertyFloat, "g_Weights", "0.25"},
                   {gamekit::kPropertyFloat, "g_Weights", "0.5"},
                   {gamekit::kPropertyFloat, "g_Weights", "1"},
                   {gamekit::kPropertyColour, "g_Tint", "#FF000080"},
                   {gamekit::kPropertyTexture, "g_Noise", "noise.png"},
                   {gamekit::kPropertyFloat, "g_Blank", "", true}};

  gamekit::RoomLayerDesc odd;  // an unnamed layer of a type without data
  odd.id = 30;
  odd.type = 5;
  odd.depth = 0;
  // The depths in this order are 200, 100, 100, 300, -50 and 0. They are unsorted, so the file
  // order checked here and the depth order checked after loading can't be confused.
  r.layers = {bg, inst, assets, map, fx, odd};
  return r;
}

TEST(GamekitRoomLayers, EveryLayerRecordHoldsItsFieldsAtTheirOffsets) {
  gamekit::GameDesc desc = gamekit::MinimalGameDesc();
  desc.rooms = {RoomWithEveryLayerType()};
  const gamekit::BuiltGame game = gamekit::BuildGame(desc);
  const LayerBytes b{game.bytes};
  const uint32_t list = LayerListOfFirstRoom(game);
  ASSERT_NE(list, 0u);
  // Fatal on failure, because the loop below reads exactly six offsets.
  ASSERT_EQ(b.U(list), 6u);

  // The common head of every layer, in list order.
  struct Head {
    const char* name;
    int32_t id, type, depth;
    float x, y, h, v;
    uint32_t visible, effect_enabled;
    const char* effect;
    uint32_t properties;
  };
  // One row per layer, in the same order as r.layers. The effect_enabled column is 0 only for
  // Assets and the property count is non-zero only for Effect.
  const Head heads[] = {
      {"Background", 5, 1, 200, 1.5f, -2.5f, 0.25f, -0.75f, 0, 1, "<none>", 0},
      {"Instances", 12, 2, 100, 0, 0, 0, 0, 1, 1, "<none>", 0},
      {"Assets", 7, 3, 100, 0, 0, 0, 0, 1, 0, "<none>", 0},
      {"Tiles", 9, 4, 300, 0, 0, 0, 0, 1, 1, "<none>", 0},
      {"Effect", 20, 6, -50, 0, 0, 0, 0, 1, 1, "_filter_tint", 6},
      {"<none>", 30, 5, 0, 0, 0, 0, 0, 1, 1, "<none>", 0},
  };
  // Kept after the loop, because the type data checks below start from these record offsets.
  uint32_t layer[6];
  for (uint32_t k = 0; k < 6; ++k) {
    SCOPED_TRACE(heads[k].name);
    layer[k] = b.U(list + 4 + 4 * k);
    ASSERT_NE(layer[k], 0u);
    EXPECT_EQ(b.Text(layer[k] + 0x00), heads[k].name);
    EXPECT_EQ(b.I(layer[k] + 0x04), heads[k].id);
    EXPECT_EQ(b.I(layer[k] + 0x08), heads[k].type);
    EXPECT_EQ(b.I(layer[k] + 0x0C), heads[k].depth);
    EXPECT_FLOAT_EQ(b.F(layer[k] + 0x10), heads[k].x);
    EXPECT_FLOAT_EQ(b.F(layer[k] + 0x14), heads[k].y);
    EXPECT_FLOAT_EQ(b.F(layer[k] + 0x18), heads[k].h);
    EXPECT_FLOAT_EQ(b.F(layer[k] + 0x1C), heads[k].v);
    EXPECT_EQ(b.U(layer[k] + 0x20), heads[k].visible);
    EXPECT_EQ(b.U(layer[k] + 0x24), heads[k].effect_enabled);
    EXPECT_EQ(b.Text(layer[k] + 0x28), heads[k].effect);
    // The head's last word. Twelve words of 4 bytes make 0x30, where the property records start,
    // or the type data at once when this count is 0, as it is for every layer but Effect.
    EXPECT_EQ(b.U(layer[k] + 0x2C), heads[k].properties);
  }

  // Background type data at 0x30.
  const uint32_t bg = layer[0] + 0x30;
  // The seven whole-number words; the two after them are floats and are checked apart.
  const uint32_t bg_words[] = {1, 1, 3, 1, 0, 1, 0x80FF0000u};
  for (uint32_t k = 0; k < 7; ++k) EXPECT_EQ(b.U(bg + 4 * k), bg_words[k]) << "word " << k;
  EXPECT_FLOAT_EQ(b.F(bg + 28), 2.0f);
  EXPECT_FLOAT_EQ(b.F(bg + 32), 15.0f);
  EXPECT_EQ(b.I(bg + 36), 1);
  // Seven words, two floats and the speed type make 28 + 8 + 4 = 40 bytes. The word at list + 8 is
  // the second layer's offset, so equality proves that nothing lies between the records.
  EXPECT_EQ(bg + 40, b.U(list + 8)) << "the next layer record follows the 40 bytes";

  // Instance ids in file order.
  const uint32_t in = layer[1] + 0x30;
  ASSERT_EQ(b.U(in), 3u);
  EXPECT_EQ(b.I(in + 4), 100002);
  EXPECT_EQ(b.I(in + 8), 100001);
  EXPECT_EQ(b.I(in + 12), 100099);

  // Assets: the four lists and their records.
  const uint32_t as = layer[2] + 0x30;
  // Assets data starts with four list offsets, for tiles, sprites, sequences and particles at + 0,
  // + 4, + 8 and + 12. Each list is again a count followed by record offsets.
  const uint32_t tile0 = b.Entry(b.U(as), 2, 0), tile1 = b.Entry(b.U(as), 2, 1);
  const int32_t tile_words[] = {1, 2, 3, 4, 5, 6, 7};
  for (uint32_t k = 0; k < 7; ++k) EXPECT_EQ(b.I(tile0 + 4 * k), tile_words[k]) << "tile word " << k;
  EXPECT_FLOAT_EQ(b.F(tile0 + 36), 0.5f);
  EXPECT_FLOAT_EQ(b.F(tile0 + 40), 2.0f);
  EXPECT_EQ(b.U(tile0 + 44), 0x40ABCDEFu);
  // The second tile shows that a negative position survives and that entry 1 leads to a record of
  // its own.
  EXPECT_EQ(b.I(tile1), -1);
  EXPECT_EQ(b.I(tile1 + 20), 32);

  const uint32_t spr = b.Entry(b.U(as + 4), 1, 0);
  EXPECT_EQ(b.Text(spr), "spr_a");
  EXPECT_EQ(b.I(spr + 4), 6);
  EXPECT_EQ(b.I(spr + 8), 11);
  EXPECT_EQ(b.I(spr + 12), 12);
  EXPECT_FLOAT_EQ(b.F(spr + 16), 1.5f);
  EXPECT_FLOAT_EQ(b.F(spr + 20), 0.5f);
  EXPECT_EQ(b.U(spr + 24), 0x7F00FF00u);
  EXPECT_FLOAT_EQ(b.F(spr + 28), 0.5f);
  EXPECT_EQ(b.I(spr + 32), 1);
  EXPECT_FLOAT_EQ(b.F(spr + 36), 3.0f);
  EXPECT_FLOAT_EQ(b.F(spr + 40), 45.0f);

  const uint32_t seq = b.Entry(b.U(as + 8), 2, 0);
  EXPECT_EQ(b.Text(seq), "seq_a");
  EXPECT_EQ(b.I(seq + 4), 2);
  EXPECT_EQ(b.I(seq + 8), 21);
  EXPECT_EQ(b.I(seq + 12), 22);
  EXPECT_FLOAT_EQ(b.F(seq + 16), 2.0f);
  EXPECT_FLOAT_EQ(b.F(seq + 20), 3.0f);
  EXPECT_EQ(b.U(seq + 24), 0xFF0000FFu);
  EXPECT_FLOAT_EQ(b.F(seq + 28), 1.25f);
  EXPECT_EQ(b.I(seq + 32), 0);
  EXPECT_FLOAT_EQ(b.F(seq + 36), 7.5f);
  EXPECT_FLOAT_EQ(b.F(seq + 40), 90.0f);
  // An empty name takes no text at all: its offset is 0, which Text turns into the marker.
  EXPECT_EQ(b.Text(b.Entry(b.U(as + 8), 2, 1)), "<none>");

  const uint32_t ps = b.Entry(b.U(as + 12), 1, 0);
  EXPECT_EQ(b.Text(ps), "ps_a");
  EXPECT_EQ(b.I(ps + 4), 4);
  EXPECT_EQ(b.I(ps + 8), 31);
  EXPECT_EQ(b.I(ps + 12), 32);
  EXPECT_FLOAT_EQ(b.F(ps + 16), 0.25f);
  EXPECT_FLOAT_EQ(b.F(ps + 20), 4.0f);
  EXPECT_EQ(b.U(ps + 24), 0x01020304u);
  EXPECT_FLOAT_EQ(b.F(ps + 28), 180.0f);

  // Tilemap: tile set, size, then the words row by row.
  const uint32_t tm = layer[3] + 0x30;
  EXPECT_EQ(b.I(tm), 2);
  EXPECT_EQ(b.I(tm + 4), 3);
  EXPECT_EQ(b.I(tm + 8), 2);
  const uint32_t cells[] = {1, 2, 0x10000003u, 0x20000004u, 0x40000005u, 0};
  // Three words come before the cells, so cell k is at tm + 12 + 4 * k. The second row starts at k
  // = 3, that is tm + 24, with 0x20000004.
  for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(b.U(tm + 12 + 4 * k), cells[k]) << "cell " << k;
}

TEST(GamekitRoomLayers, EffectPropertiesShareTheNameOffsetOfTheirParameter) {
  gamekit::GameDesc desc = gamekit::MinimalGameDesc();
  desc.rooms = {RoomWithEveryLayerType()};
  const gamekit::BuiltGame game = gamekit::BuildGame(desc);
  const LayerBytes b{game.bytes};
  // The effect layer is number 4 in the list, so its offset is the word at list + 4 + 16.
  const uint32_t fx = b.U(LayerListOfFirstRoom(game) + 4 + 4 * 4);
  ASSERT_EQ(b.U(fx + 0x2C), 6u);
  struct Prop {
    uint32_t kind;
    const char* name;
    const char* value;
  };
  const Prop props[] = {{0, "g_Weights", "0.25"}, {0, "g_Weights", "0.5"}, {0, "g_Weights", "1"},
                        {1, "g_Tint", "#FF000080"}, {2, "g_Noise", "noise.png"},
                        {0, "g_Blank", "<none>"}};
  for (uint32_t k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    // A property record is three words: the kind, the offset of the name and the offset of the
    // value. Record 3 therefore starts 36 bytes after the first.
    const uint32_t rec = fx + 0x30 + 12 * k;
    EXPECT_EQ(b.U(rec), props[k].kind);
    EXPECT_EQ(b.Text(rec + 4), props[k].name);
    EXPECT_EQ(b.Text(rec + 8), props[k].value);
  }
  // An array's records name the parameter through one offset.
  EXPECT_EQ(b.U(fx + 0x30 + 4), b.U(fx + 0x30 + 12 + 4));
  EXPECT_EQ(b.U(fx + 0x30 + 4), b.U(fx + 0x30 + 24 + 4));
  // Record 3 is g_Tint. Its different offset shows that the sharing goes by name and isn't one
  // offset used for all the records.
  EXPECT_NE(b.U(fx + 0x30 + 4), b.U(fx + 0x30 + 36 + 4));
  // The effect layer has no type data: the next layer record follows.
  EXPECT_EQ(fx + 0x30 + 12 * 6, b.U(LayerListOfFirstRoom(game) + 4 + 4 * 5));
}

TEST(GamekitRoomLayers, RoomsWithoutLayersKeepTheirFormatsLayout) {
  struct Case {
    int16_t format;
    bool with_layers;
    bool throws;
  };
  // Columns are format, layers present, and whether building throws. Layers in a format 1 room are
  // refused, since its layer word has to be 0.
  const Case cases[] = {{1, false, false}, {1, true, true}, {2, false, false}, {3, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    gamekit::GameDesc desc = gamekit::MinimalGameDesc();
    gamekit::RoomDesc r;
    r.format_version = c.format;
    // Two layers left at their defaults, which the format 3 case then finds written as instance
    // layers without ids.
    if (c.with_layers) r.layers.resize(2);
    desc.rooms = {r};
    if (c.throws) {
      EXPECT_THROW(gamekit::BuildGame(desc), gamekit::WriterError);
      continue;
    }
    const gamekit::BuiltGame game = gamekit::BuildGame(desc);
    const uint32_t list = LayerListOfFirstRoom(game);
    if (c.format == 1) {
      EXPECT_EQ(list, 0u);
      continue;
    }
    ASSERT_NE(list, 0u);
    EXPECT_EQ(GetU32(game.bytes, list), c.with_layers ? 2u : 0u);
    const uint32_t room = GetU32(game.bytes, game.Chunk("ROOM")->data_offset + 4);
    if (c.format == 3) {
      // Two empty instance layers: 0x30 bytes of head and a zero count each.
      const uint32_t second = GetU32(game.bytes, list + 8);
      // 0x30 bytes of head and one 4-byte count make 0x34, the distance between the two records.
      EXPECT_EQ(second, GetU32(game.bytes, list + 4) + 0x34);
      EXPECT_EQ(GetU32(game.bytes, second + 0x30), 0u);
      // The word at room + 92 is itself an offset, so it takes a second read to reach the list's
      // count.
      EXPECT_EQ(GetU32(game.bytes, GetU32(game.bytes, room + 92)), 0u) << "an empty sequence list";
    }
  }
}

void QuietLayerLoad(const char*) {}

// Resets the engine before and after each test, since the loaded rooms and layers live in
// engine-wide state.
class GamekitRoomLayersLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    Vesker_ResetEngine();
    Run_Headless = true;
    Console_SetOutputCallback(QuietLayerLoad);
  }
  void TearDown() override {
    Console_SetOutputCallback(nullptr);
    Vesker_ResetEngine();
  }
};

// The engine's layer loader reads what gamekit wrote.
TEST_F(GamekitRoomLayersLoad, TheEngineReadsEveryLayerType) {
  gamekit::GameDesc desc = gamekit::MinimalGameDesc();
  desc.rooms = {RoomWithEveryLayerType()};
  const gamekit::BuiltGame game = gamekit::BuildGame(desc);
  // The bytes stay owned by game, a local that lives until the test body ends. Code_Load then has
  // to run before LoadGameData, which takes the base and size from the code loader's state.
  GameData_SetBlock(game.bytes.data(), game.bytes.size());
  ASSERT_TRUE(Code_Load());
  ASSERT_TRUE(LoadGameData(CodeLoad_State().base, CodeLoad_State().size)) << GameLoad_LastError();
  const CRoom* room = Room_Get(0);
  ASSERT_NE(room, nullptr);
  const CRoomLayers* r = Room_Layers(room);
  ASSERT_EQ(r->layers.count, 6);
  std::string order;
  // Writes each layer as id:element count in the engine's own order, so one string checks both.
  // Layer 7 has 6 elements: two tiles, one sprite, two sequences and one particle system. The
  // effect layer and the one of type 5 have none.
  for (const CLayer* l = r->layers.first; l != nullptr; l = l->m_next) {
    order += std::to_string(l->m_id) + ":" + std::to_string(l->m_elements.count) + " ";
  }
  // By depth (-50, 0, 100, 100, 200, 300); equal depths keep file order.
  EXPECT_EQ(order, "20:0 30:0 12:3 7:6 5:1 9:1 ");
  // The effect layer comes first because -50 is the lowest depth, and the tilemap is last with
  // 300.
  const CLayer* fx = r->layers.first;
  ASSERT_NE(fx->m_effectInfo, nullptr);
  EXPECT_STREQ(fx->m_effectInfo->effectName, "_filter_tint");
  ASSERT_EQ(fx->m_effectInfo->paramCount, 2) << "the texture and the blank value are skipped";
  // The six records shrink to two parameters: the three g_Weights records become one with 3
  // values, and g_Tint becomes one with 4.
  EXPECT_EQ(fx->m_effectInfo->params[0].count, 3);
  EXPECT_EQ(fx->m_effectInfo->params[1].count, 4);
  // The first colour value comes from the last pair of digits in #FF000080: 0x80 = 128, divided by
  // 255.
  EXPECT_FLOAT_EQ(static_cast<const float*>(fx->m_effectInfo->params[1].values)[0], 128.0f / 255.0f);
  const CLayer* map = r->layers.last;
  const auto* tm = static_cast<const CLayerTilemapElement*>(map->m_elements.first);
  // The cast above checks nothing at run time, so the element's type is asserted before the
  // tilemap fields are read.
  ASSERT_EQ(tm->m_type, eLayerElementType_Tilemap);
  EXPECT_EQ(tm->m_width, 3);
  EXPECT_EQ(tm->m_height, 2);
  EXPECT_EQ(tm->m_tiles[2], 0x10000003u);
}

// RoomWithEveryLayerType as text, with some differences that the test evens out: one tile and one
// sequence in place of two, two weights in place of three, and the instance ids in another order.
// The tilemap line also gives only five of its six cells.
constexpr const char* kLayerDescription = R"(name layers
room rm_layers format 2
layer Background 5 background 200 offset 1.5 -2.5 speed 0.25 -0.75 hidden
layer_background 3 foreground htiled stretch colour 0x80FF0000 frame 2 speed 15 speed_type 1
layer Instances 12 instances 100
instance 10 20 0 100001
instance 30 40 0 100002
layer_instance 100099
layer Assets 7 assets 100 effect_off
layer_tile 1 2 3 4 5 6 7 scale 0.5 2 colour 0x40ABCDEF
layer_sprite spr_a 6 11 12 scale 1.5 0.5 colour 0x7F00FF00 speed 0.5 speed_type 1 frame 3 angle 45
layer_sequence seq_a 2 21 22 scale 2 3 colour 0xFF0000FF speed 1.25 head 7.5 angle 90
layer_particles ps_a 4 31 32 scale 0.25 4 colour 0x01020304 angle 180
layer Tiles 9 tilemap 300
tilemap 2 3 2 1 2 0x10000003 0x20000004 0x40000005
layer Effect 20 effect -50 effect _filter_tint
property float g_Weights 0.25
property float g_Weights 0.5
property colour g_Tint "#FF000080"
property texture g_Noise noise.png
property float g_Blank
layer "" 30 5 0
)";

TEST(GamekitRoomLayers, TheDescriptionTextDescribesEveryLayerStatement) {
  const gamekit::GameDesc parsed = gamekit::ParseGameDescription(kLayerDescription, "");
  ASSERT_EQ(parsed.rooms.size(), 1u);
  const gamekit::RoomDesc& r = parsed.rooms[0];
  ASSERT_EQ(r.layers.size(), 6u);
  ASSERT_EQ(r.instances.size(), 2u);
  EXPECT_EQ(r.layers[1].instance_ids, (std::vector<int32_t>{100001, 100002, 100099}))
      << "instances after an instance layer stand on it, then the named id";
  EXPECT_FALSE(r.layers[0].visible);
  EXPECT_TRUE(r.layers[0].background.visible) << "hidden names the layer, not its background";
  EXPECT_TRUE(r.layers[0].background.foreground);
  EXPECT_FALSE(r.layers[0].background.vtiled);
  EXPECT_FALSE(r.layers[2].effect_enabled);
  EXPECT_EQ(r.layers[3].tilemap.tiles.size(), 6u) << "missing cells are 0";
  EXPECT_EQ(r.layers[3].tilemap.tiles[4], 0x40000005u);
  // Five and not six, because the text leaves out the third g_Weights record. That puts g_Tint at
  // index 2 and g_Blank at index 4.
  ASSERT_EQ(r.layers[4].properties.size(), 5u);
  EXPECT_EQ(r.layers[4].properties[2].kind, gamekit::kPropertyColour);
  EXPECT_EQ(r.layers[4].properties[2].value, "#FF000080");
  // A property statement that ends after the name sets no_value.
  EXPECT_TRUE(r.layers[4].properties[4].no_value);
  EXPECT_EQ(r.layers[5].name, "");
  EXPECT_EQ(r.layers[5].type, 5);

  // The same bytes as the description built through the API, once the
  // API room says what the text leaves out.
  gamekit::RoomDesc api = RoomWithEveryLayerType();
  // The text puts its two instance statements in ascending order and names 100099 after them.
  api.layers[1].instance_ids = {100001, 100002, 100099};
  api.layers[2].tiles.resize(1);
  // The layer_tile line gives neither depth nor id, so the API tile's 8 and 9 are cleared to
  // match.
  api.layers[2].tiles[0].depth = 0;
  api.layers[2].tiles[0].id = 0;
  api.layers[2].sequences.resize(1);
  // Drops the weight "1" at index 2 and leaves 0.25 and 0.5, as in the text.
  api.layers[4].properties.erase(api.layers[4].properties.begin() + 2);
  gamekit::GameDesc from_text = gamekit::MinimalGameDesc();
  // Copied before either room is set, so the two games can differ only in their rooms.
  gamekit::GameDesc from_api = from_text;
  from_text.rooms = {r};
  from_api.rooms = {api};
  // Compares whole files, so a difference in any field, offset or text of the two rooms fails
  // here, including fields that the checks above don't name.
  EXPECT_EQ(gamekit::BuildGame(from_text).bytes, gamekit::BuildGame(from_api).bytes);
}

TEST(GamekitRoomLayers, TilemapRowsFillTheCellsRowByRow) {
  // Map a has 9 by 9 cells and no words. Map b has 3 by 3 and starts with 7 7 7, which its first
  // tilemap_row has to replace.
  const gamekit::GameDesc parsed = gamekit::ParseGameDescription(
      "room r format 2\nlayer a 1 tilemap 0\ntilemap 0 9 9\nlayer b 2 tilemap 0\ntilemap 4 3 3 7 7 7\n"
      "tilemap_row 1 2 3\ntilemap_row 4\ntilemap_row\n",
      "");
  const gamekit::RoomLayerTilemapDesc& map = parsed.rooms[0].layers[1].tilemap;
  // Row 0 takes 1 2 3 over the sevens, row 1 takes 4 and is filled up with two zeros, and the
  // empty third statement leaves row 2 as zeros.
  EXPECT_EQ(map.tiles, (std::vector<uint32_t>{1, 2, 3, 4, 0, 0, 0, 0, 0}))
      << "rows start at the top after the tilemap statement and missing words are 0";
  EXPECT_EQ(parsed.rooms[0].layers[0].tilemap.tiles, std::vector<uint32_t>(81, 0u)) << "the other map is untouched";
}

TEST(GamekitRoomLayers, LayerStatementsReportTheirMistakes) {
  struct Case {
    const char* text;
    // Only a part of the expected message: it is searched for inside the error text, so the words
    // around it are free to change.
    const char* message;
  };
  // Some cases turn on a detail. A layer type may be a plain number, so the unknown word
  // 'sideways' is reported as a bad number. 65536 by 65536 is 2^32 cells, which would wrap to 0 in
  // 32-bit arithmetic. In the last case no tilemap statement has given a size, so even the first
  // row is one too many.
  const Case cases[] = {
      {"layer a 1 instances 0\n", "layer before any room"},
      {"room r\nlayer a 1 instances 0\n", "room of format 1"},
      {"room r format 2\nlayer a 1 instances\n", "layer NAME ID TYPE DEPTH"},
      {"room r format 2\nlayer a 1 sideways 0\n", "bad number 'sideways'"},
      {"room r format 2\nlayer a 1 assets 0 offset 1\n", "'offset' needs two values"},
      {"room r format 2\nlayer a 1 assets 0 glowing\n", "unknown layer option 'glowing'"},
      {"room r format 2\nproperty float p 1\n", "property before any layer"},
      {"room r format 2\nlayer a 1 effect 0\nproperty float p 1 2\n", "wrong number of values"},
      {"room r format 2\nlayer a 1 assets 0\nlayer_background 3\n", "on a layer of another type"},
      {"room r format 2\nlayer a 1 background 0\nlayer_background 3 wavy\n",
       "unknown layer_background option 'wavy'"},
      {"room r format 2\nlayer a 1 assets 0\nlayer_instance 5\n", "on a layer of another type"},
      {"room r format 2\nlayer a 1 instances 0\nlayer_sprite s 1 2 3\n", "on a layer of another type"},
      {"room r format 2\nlayer a 1 assets 0\nlayer_sprite s 1 2\n", "NAME INDEX X Y"},
      {"room r format 2\nlayer a 1 assets 0\nlayer_particles s 1 2 3 head 4\n",
       "unknown layer_particles option 'head'"},
      {"room r format 2\nlayer a 1 assets 0\nlayer_sprite s 1 2 3 scale 1\n", "'scale' needs two values"},
      {"room r format 2\nlayer a 1 assets 0\nlayer_tile 1 2 3 4 5 6\n", "layer_tile X Y SPRITE"},
      {"room r format 2\nlayer a 1 tilemap 0\ntilemap 0 1 1 5 6\n", "more tile words than cells"},
      {"room r format 2\nlayer a 1 tilemap 0\ntilemap 0 65536 65536\n", "more than 4194304 cells"},
      {"room r format 2\nlayer a 1 tilemap 0\ntilemap 0 -1 1\n", "out of range"},
      {"room r format 2\nlayer a 1 assets 0\ntilemap_row 1\n", "on a layer of another type"},
      {"room r format 2\nlayer a 1 tilemap 0\ntilemap 0 2 1\ntilemap_row 1 2 3\n", "more tile words than the row"},
      {"room r format 2\nlayer a 1 tilemap 0\ntilemap 0 2 1\ntilemap_row 1\ntilemap_row 2\n",
       "more tile rows than the tilemap"},
      {"room r format 2\nlayer a 1 tilemap 0\ntilemap_row 1\n", "more tile rows than the tilemap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      gamekit::ParseGameDescription(c.text, "");
      // Reached only if parsing succeeds. The failure isn't fatal, so the remaining cases still
      // run, and the trace names the text that was accepted.
      ADD_FAILURE() << "no error";
    } catch (const gamekit::DescriptionError& e) {
      // An exception of another type isn't caught here, so the test fails on that too.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
