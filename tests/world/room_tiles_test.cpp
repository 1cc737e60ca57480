// A room's legacy tiles: growth of the array, lookups by id with the cache,
// the depth operations and the point search; and the background scroll.
#include <gtest/gtest.h>

#include <vector>

#include "world/room.h"
#include "world/room_table.h"

namespace {

// Drives a CRoom held by value in the fixture: each tile test adds tiles through Add, runs a room
// operation and checks what is left, often read back by Ids or Depths. The room hands out array
// indexes, while tile ids come from a counter kept outside it, so the expectations keep the two
// apart. The last two tests use a room of their own, and the scroll finds its room through the
// global Run_Room.
class RoomTilesTest : public ::testing::Test {
 protected:
  // The id counter is not part of the room, so it is set back before each test: the first tile is
  // then 501, whatever ran before.
  void SetUp() override { TileID_SetLast(500); }
  void TearDown() override { Room_FreeAll(); }

  // Returns the index AddTile gives, not the tile's id; the id is left for the room to assign.
  int32_t Add(float depth, float x = 0, float y = 0, int32_t w = 10, int32_t h = 10,
              float xscale = 1.0f, float yscale = 1.0f) {
    CTile t;
    t.depth = depth;
    t.x = x;
    t.y = y;
    t.w = w;
    t.h = h;
    t.xscale = xscale;
    t.yscale = yscale;
    return room_.AddTile(t);
  }
  std::vector<float> Depths() const {
    std::vector<float> out;
    for (int32_t i = 0; i < room_.m_tileCount; ++i) out.push_back(room_.m_tiles[i].depth);
    return out;
  }
  std::vector<int32_t> Ids() const {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < room_.m_tileCount; ++i) out.push_back(room_.m_tiles[i].id);
    return out;
  }

  CRoom room_;
};

TEST_F(RoomTilesTest, TheArrayGrowsByTenAndTilesTakeNewIds) {
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(Add(1), i);
  EXPECT_EQ(room_.m_tiles.size(), 10u);
  EXPECT_EQ(Add(1), 10);
  EXPECT_EQ(room_.m_tiles.size(), 20u) << "the eleventh tile";
  EXPECT_EQ(room_.m_tileCount, 11);
  EXPECT_EQ(room_.m_tiles[0].id, 501);
  EXPECT_EQ(room_.m_tiles[10].id, 511);
  EXPECT_EQ(TileID_GetLast(), 511);
  EXPECT_EQ(room_.m_lastTile, 10);
  room_.ClearTiles();
  EXPECT_EQ(room_.m_tileCount, 0);
  EXPECT_TRUE(room_.m_tiles.empty());
  EXPECT_EQ(room_.m_lastTile, -1);
}

TEST_F(RoomTilesTest, FindTileFallsBackToTheScanWhenTheCacheIsStale) {
  Add(1);
  Add(2);
  Add(3);  // ids 501..503
  EXPECT_EQ(room_.FindTile(503), 2) << "the cache";
  // Index 7 lies past the three tiles but inside the ten-slot array, so the cache has to be
  // checked against the count, not the array size.
  room_.m_lastTile = 7;  // past the count
  EXPECT_EQ(room_.FindTile(502), 1);
  EXPECT_EQ(room_.m_lastTile, 1);
  // Index 0 is in range but holds 501, so the cached tile's id has to be compared as well.
  room_.m_lastTile = 0;  // a tile of another id
  EXPECT_EQ(room_.FindTile(503), 2);
  EXPECT_EQ(room_.FindTile(999), -1);
}

TEST_F(RoomTilesTest, DeleteTileShiftsTheRestAndEmptiesTheArray) {
  Add(1);
  Add(2);
  Add(3);
  room_.DeleteTile(-1);
  // 3 equals the count, the first index out of range; like -1 it leaves the tiles alone.
  room_.DeleteTile(3);
  EXPECT_EQ(room_.m_tileCount, 3);
  room_.DeleteTile(1);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{501, 503}));
  room_.DeleteTile(0);
  // Index 0 again, because the call before moved 503 down into it.
  room_.DeleteTile(0);
  EXPECT_EQ(room_.m_tileCount, 0);
  EXPECT_TRUE(room_.m_tiles.empty());
}

TEST_F(RoomTilesTest, SortTilesPutsTheDeepestFirstAndKeepsEqualDepthsInOrder) {
  Add(10);
  Add(20);
  Add(10);
  room_.SortTiles();
  EXPECT_EQ(Depths(), (std::vector<float>{20, 10, 10}));
  // Depths alone cannot tell the two tiles of depth 10 apart; the ids show that 501, added first,
  // stays before 503.
  EXPECT_EQ(Ids(), (std::vector<int32_t>{502, 501, 503}));
  room_.SortTiles();  // already in order
  EXPECT_EQ(Ids(), (std::vector<int32_t>{502, 501, 503}));
}

TEST_F(RoomTilesTest, DepthOperationsTouchOnlyTheirDepth) {
  Add(5, 0, 0);
  Add(7, 1, 1);
  Add(5, 2, 2);
  room_.HideTilesAtDepth(5);
  EXPECT_FALSE(room_.m_tiles[0].visible);
  EXPECT_TRUE(room_.m_tiles[1].visible);
  room_.ShowTilesAtDepth(5);
  EXPECT_TRUE(room_.m_tiles[2].visible);
  room_.ShiftTilesAtDepth(5, 10, -1);
  EXPECT_FLOAT_EQ(room_.m_tiles[2].x, 12);
  EXPECT_FLOAT_EQ(room_.m_tiles[2].y, 1);
  EXPECT_FLOAT_EQ(room_.m_tiles[1].x, 1);
  // Depths are compared as floats: cut to a whole number, 5.5 would match 5 and the next delete
  // would take all three tiles.
  room_.ChangeTileDepth(7, 5.5f);
  EXPECT_EQ(Depths(), (std::vector<float>{5, 5.5f, 5}));
  room_.DeleteTilesAtDepth(5);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{502}));
  room_.DeleteTilesAtDepth(5.5f);
  EXPECT_TRUE(room_.m_tiles.empty());
}

TEST_F(RoomTilesTest, FindTileAtUsesHalfOpenBoxesAndTheNearestCentre) {
  Add(1, 0, 0, 10, 10);               // [0, 10) x [0, 10)
  Add(1, 20, 0, 10, 10, -1.0f, 1.0f);  // negative xscale: [10, 20)
  Add(1, 2, 2, 4, 4);                 // centre (4, 4), inside the first
  Add(2, 0, 0, 100, 100);             // another depth
  // Tile 0 has its centre at (5, 5), about 1.4 from the point; tile 2 has its centre exactly
  // there.
  EXPECT_EQ(room_.FindTileAt(1, 4, 4), 2) << "the nearer centre wins";
  EXPECT_EQ(room_.m_lastTile, 2);
  EXPECT_EQ(room_.FindTileAt(1, 15, 5), 1);
  EXPECT_EQ(room_.FindTileAt(1, 10, 5), 1) << "10 is the first tile's right edge";
  EXPECT_EQ(room_.FindTileAt(1, 20, 5), -1) << "right edge of the mirrored tile";
  EXPECT_EQ(room_.FindTileAt(1, 5, 10), -1) << "bottom edge";
  EXPECT_EQ(room_.FindTileAt(3, 5, 5), -1);
  // Unlike the search, this removes each match at the depth: 501 and 503 go, while 504 contains
  // the point too but lies at depth 2.
  room_.DeleteTilesAt(1, 4, 4);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{502, 504})) << "both tiles containing the point";
}

TEST_F(RoomTilesTest, SetAndGetAreBoundedByTheCount) {
  Add(1);
  CTile t;
  t.depth = 42;
  room_.SetTile(0, t);
  EXPECT_FLOAT_EQ(room_.GetTile(0)->depth, 42);
  // Index 1 equals the count: the write is dropped and adds no tile.
  room_.SetTile(1, t);
  EXPECT_EQ(room_.GetTile(1), nullptr);
  EXPECT_EQ(room_.GetTile(-1), nullptr);
}

TEST(RoomBackgrounds, ScrollMovesEverySlotOfTheRunningRoomBySpeed) {
  CRoom room;
  room.m_backgrounds[0].hspeed = 2;
  room.m_backgrounds[7].vspeed = -1.5f;
  Room_ScrollBackgrounds();  // no running room: nothing
  Run_Room = &room;
  Room_ScrollBackgrounds();
  Room_ScrollBackgrounds();
  // The room is a local, so the global pointer must be cleared before it goes out of scope.
  Run_Room = nullptr;
  EXPECT_FLOAT_EQ(room.m_backgrounds[0].x, 4);
  EXPECT_FLOAT_EQ(room.m_backgrounds[7].y, -3);
  EXPECT_FLOAT_EQ(room.m_backgrounds[3].x, 0);
}

TEST(RoomDefaults, ANewRoomHasTheResetValues) {
  CRoom room;
  EXPECT_EQ(room.m_width, 640);
  EXPECT_EQ(room.m_height, 480);
  EXPECT_EQ(room.m_speed, 30);
  EXPECT_EQ(room.m_colour, 0xC0C0C0u);
  EXPECT_TRUE(room.m_showColour);
  EXPECT_EQ(room.m_lastTile, -1);
  for (const CBackGround& b : room.m_backgrounds) {
    EXPECT_EQ(b.index, -1);
    EXPECT_TRUE(b.htiled);
    EXPECT_FLOAT_EQ(b.xscale, 1.0f);
  }
  for (const CView& v : room.m_views) {
    EXPECT_FLOAT_EQ(v.wview, 640.0f);
    EXPECT_EQ(v.hport, 480);
    EXPECT_EQ(v.hborder, 32);
    EXPECT_EQ(v.hspeed, -1);
    EXPECT_EQ(v.object_index, -1);
    EXPECT_EQ(v.camera_id, -1);
  }
}

}  // namespace
