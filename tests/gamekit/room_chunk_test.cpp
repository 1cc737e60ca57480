// gamekit's ROOM records in both room formats: the bytes where the engine
// reads them, and a round trip through the engine's ROOM reader.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/console.h"
#include "services/engine_globals.h"
#include "services/game_data.h"
#include "services/game_load_error.h"
#include "engine/vesker_startup.h"
#include "gamekit/chunk_room.h"
#include "gamekit/data_writer.h"
#include "gamekit/game_builder.h"
#include "vm/code_load_state.h"
#include "world/room.h"
#include "world/room_table.h"

namespace {

void IgnoreOutput(const char*) {}

float FloatAt(const std::vector<uint8_t>& file, uint32_t at) {
  const uint32_t bits = gamekit::GetU32(file, at);
  float v = 0.0f;
  std::memcpy(&v, &bits, 4);
  return v;
}

// One entry in every list, with mostly different numbers, so a field written to or read from the
// wrong place shows up as a wrong value. Both tests pass only the format, so whatever differs
// between their two passes comes from it.
gamekit::RoomDesc FullRoom(int16_t format) {
  gamekit::RoomDesc r;
  r.name = "rm_full";
  r.format_version = format;
  r.flags = 0x2;
  gamekit::RoomBackgroundDesc b;
  b.visible = true;
  b.index = 4;
  b.x = -8;
  b.hspeed = 3;
  r.backgrounds = {b};
  gamekit::RoomViewDesc v;
  v.enabled = true;
  v.xview = 5;
  v.yview = 6;
  v.wview = 100;
  v.hview = 50;
  v.xport = 1;
  v.yport = 2;
  v.wport = 200;
  v.hport = 100;
  v.hborder = 7;
  v.vborder = 8;
  v.hspeed = 9;
  v.vspeed = 10;
  v.object = 11;
  r.views = {v};
  gamekit::RoomInstanceDesc in;
  in.x = 12;
  in.y = 34;
  in.instance_id = 100007;
  in.xscale = -1.5f;
  in.angle = 90.0f;
  in.colour = 0x80112233u;
  r.instances = {in};
  // Filled by position, so the order of RoomTileDesc's members matters here: 8 is the depth,
  // 10000009 the id, then the two scales and the colour.
  r.tiles = {{1, 2, 3, 4, 5, 6, 7, 8, 10000009, 0.5f, 2.0f, 0x40ABCDEFu}};
  return r;
}

TEST(GamekitRoom, TheRecordPlacesEveryListAndTheLayerDataByFormat) {
  for (int16_t format : {1, 2}) {
    SCOPED_TRACE(format);
    gamekit::GameDesc desc = gamekit::MinimalGameDesc();
    desc.rooms = {FullRoom(format)};
    const gamekit::BuiltGame game = gamekit::BuildGame(desc);
    const std::vector<uint8_t>& f = game.bytes;
    // The chunk starts with the room count, so the first record's offset is the word at + 4.
    const uint32_t r = gamekit::GetU32(f, game.Chunk("ROOM")->data_offset + 4);
    // Format and flags share one word, the format in the upper 16 bits: format 2 with flags 0x2 is
    // 0x00020002.
    EXPECT_EQ(gamekit::GetU32(f, r + 36) >> 16, static_cast<uint32_t>(format));
    EXPECT_EQ(gamekit::GetU32(f, r + 36) & 0xFFFF, 0x2u);
    // Two steps: the word at r + 40 is the offset of the background list, and the word 4 bytes
    // into that list is the offset of its first record. Views, instances and tiles are reached the
    // same way from r + 44, r + 48 and r + 52.
    const uint32_t bg = gamekit::GetU32(f, gamekit::GetU32(f, r + 40) + 4);
    EXPECT_EQ(gamekit::GetU32(f, bg + 8), 4u);
    EXPECT_EQ(static_cast<int32_t>(gamekit::GetU32(f, bg + 12)), -8);
    const uint32_t view = gamekit::GetU32(f, gamekit::GetU32(f, r + 44) + 4);
    EXPECT_EQ(gamekit::GetU32(f, view + 52), 11u);
    const uint32_t inst = gamekit::GetU32(f, gamekit::GetU32(f, r + 48) + 4);
    EXPECT_FLOAT_EQ(FloatAt(f, inst + 20), -1.5f);
    EXPECT_EQ(gamekit::GetU32(f, inst + 36), 0x80112233u);
    const uint32_t tile = gamekit::GetU32(f, gamekit::GetU32(f, r + 52) + 4);
    EXPECT_EQ(gamekit::GetU32(f, tile + 32), 10000009u);
    EXPECT_FLOAT_EQ(FloatAt(f, tile + 40), 2.0f);
    // Format 1 keeps a 0 here, while format 2 names a list even when the room has no layers.
    const uint32_t layers = gamekit::GetU32(f, r + 88);
    if (format == 1) {
      EXPECT_EQ(layers, 0u);
    } else {
      // Must stop the test on failure, since following a 0 would read the count from the start of
      // the file.
      ASSERT_NE(layers, 0u);
      EXPECT_EQ(gamekit::GetU32(f, layers), 0u) << "an empty layer list";
    }
  }
}

// The loaded game lives in engine-wide state, so the engine is reset on both sides of each test
// and nothing carries over to the next one.
class GamekitRoomLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    Vesker_ResetEngine();
    Run_Headless = true;
    Console_SetOutputCallback(IgnoreOutput);
  }
  void TearDown() override {
    Console_SetOutputCallback(nullptr);
    Vesker_ResetEngine();
  }
};

TEST_F(GamekitRoomLoad, BothFormatsRoundTripThroughTheEngine) {
  for (int16_t format : {1, 2}) {
    SCOPED_TRACE(format);
    // SetUp runs once per test, not once per pass, so the second format needs its own reset to
    // start without the first one's rooms.
    Vesker_ResetEngine();
    Console_SetOutputCallback(IgnoreOutput);
    gamekit::GameDesc desc = gamekit::MinimalGameDesc();
    desc.rooms = {FullRoom(format)};
    const gamekit::BuiltGame game = gamekit::BuildGame(desc);
    // The engine gets a pointer to these bytes. They belong to game, which lives to the end of the
    // pass and so covers the load and the checks.
    GameData_SetBlock(game.bytes.data(), game.bytes.size());
    // Has to come before LoadGameData, which is given the base and size found in the code loader's
    // state.
    ASSERT_TRUE(Code_Load());
    ASSERT_TRUE(LoadGameData(CodeLoad_State().base, CodeLoad_State().size)) << GameLoad_LastError();
    const CRoom* room = Room_Get(0);
    ASSERT_NE(room, nullptr);
    EXPECT_STREQ(Room_GetName(0), "rm_full");
    EXPECT_TRUE(room->m_clearViewportBackground);
    EXPECT_TRUE(room->m_clearDisplayBuffer);
    EXPECT_TRUE(room->m_backgrounds[0].visible);
    EXPECT_EQ(room->m_backgrounds[0].index, 4);
    EXPECT_FLOAT_EQ(room->m_backgrounds[0].x, -8.0f);
    EXPECT_FLOAT_EQ(room->m_backgrounds[0].hspeed, 3.0f);
    const CView& v = room->m_views[0];
    EXPECT_TRUE(v.visible);
    EXPECT_FLOAT_EQ(v.xview, 5);
    EXPECT_FLOAT_EQ(v.yview, 6);
    EXPECT_FLOAT_EQ(v.wview, 100);
    EXPECT_FLOAT_EQ(v.hview, 50);
    EXPECT_EQ(v.xport, 1);
    EXPECT_EQ(v.yport, 2);
    EXPECT_EQ(v.wport, 200);
    EXPECT_EQ(v.hport, 100);
    EXPECT_EQ(v.hborder, 7);
    EXPECT_EQ(v.vborder, 8);
    EXPECT_EQ(v.hspeed, 9);
    EXPECT_EQ(v.vspeed, 10);
    EXPECT_EQ(v.object_index, 11);
    // The size is asserted before element 0 is read; the tile count below is treated the same way.
    ASSERT_EQ(room->m_instanceRecords.size(), 1u);
    EXPECT_EQ(room->m_instanceRecords[0].x, 12);
    EXPECT_EQ(room->m_instanceRecords[0].y, 34);
    EXPECT_EQ(room->m_instanceRecords[0].id, 100007);
    EXPECT_FLOAT_EQ(room->m_instanceRecords[0].angle, 90.0f);
    ASSERT_EQ(room->m_tileCount, 1);
    const CTile& t = room->m_tiles[0];
    EXPECT_FLOAT_EQ(t.x, 1);
    EXPECT_FLOAT_EQ(t.y, 2);
    EXPECT_EQ(t.index, 3);
    EXPECT_EQ(t.xo, 4);
    EXPECT_EQ(t.yo, 5);
    EXPECT_EQ(t.w, 6);
    EXPECT_EQ(t.h, 7);
    EXPECT_FLOAT_EQ(t.depth, 8);
    EXPECT_EQ(t.id, 10000009);
    // The file's one colour word 0x40ABCDEF is split on load: the low 24 bits become the blend,
    // and the top byte 0x40 = 64 becomes the alpha, 64 / 255 or about 0.251.
    EXPECT_EQ(t.blend, 0xABCDEFu);
    EXPECT_NEAR(t.alpha, 64.0f / 255.0f, 1e-6);
  }
}

}  // namespace
