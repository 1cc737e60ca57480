// The tilemap tests of the collision, placement and position queries: the
// tile source quads of every mirror/flip/rotate word, point, rectangle,
// ellipse and segment tests against a small map (masks, the animated-tile
// frame table, clamping into the edge cell, tile indices checked against
// the tile set, a tile set without frames), the precise mask mapping of a
// turned tile, and instance placement that leaves the instance as it was.
#include "world/tilemap_collision.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "world/layer_ops.h"
#include "world/layer_storage.h"
#include "world/room_layers_load.h"
#include "sprite/background.h"
#include "support/value_makers.h"
#include "world/event_lists.h"
#include "world/instance_command_support.h"
#include "world/placement.h"

namespace {

using world_test::Errors;
using world_test::InstanceWorldTest;

// Checks the tile map queries by filling a few cells of a small map, asking about points, shapes
// or an instance at known pixels, and comparing the answers with tables of cases. The fixture
// builds the tile set, its collision sprite, the layer and the map; a test then writes tile words
// with SetCell and passes Handle() to a query. Whether a filled cell counts as its whole box or
// pixel by pixel depends on the collision sprite's kind, which MakePrecise switches in mid-test.
// Tile sets and sprites are reached by index outside the fixture object, so they must be built
// before the map is queried.
struct Corner {
  float x, y;
};

std::vector<Corner> CornersOf(const TileQuad& q) {
  return {{q.x[kQuadTL], q.y[kQuadTL]}, {q.x[kQuadTR], q.y[kQuadTR]}, {q.x[kQuadBR], q.y[kQuadBR]},
          {q.x[kQuadBL], q.y[kQuadBL]}};
}

std::string CornerText(const std::vector<Corner>& corners) {
  std::string out;
  for (const Corner& c : corners) {
    // The cast drops fractions, so the texts compare whole source pixels, such as (16,0).
    out += "(" + std::to_string(static_cast<int>(c.x)) + "," + std::to_string(static_cast<int>(c.y)) + ")";
  }
  return out;
}

// The mirror and flip come first and the clockwise turns after them. Mirroring gives TL (16,0) and
// BL (16,16); one turn then moves BL's source to TL, so mirror and rotate starts with (16,16). Bit
// 31 adds two turns, but as the last case shows, not when it is the sole transform bit.
TEST(TilemapSourceQuad, MirrorFlipAndTurnsMoveTheCorners) {
  struct Case {
    const char* what;
    int32_t row, column;
    uint32_t word;
    const char* corners;  // TL TR BR BL
  } cases[] = {
      {"plain", 0, 0, 1, "(0,0)(16,0)(16,16)(0,16)"},
      {"plain at row 1, column 2", 1, 2, 1, "(32,16)(48,16)(48,32)(32,32)"},
      {"mirror", 0, 0, 1 | kTileMirrorBit, "(16,0)(0,0)(0,16)(16,16)"},
      {"flip", 0, 0, 1 | kTileFlipBit, "(0,16)(16,16)(16,0)(0,0)"},
      {"mirror and flip", 0, 0, 1 | kTileMirrorBit | kTileFlipBit, "(16,16)(0,16)(0,0)(16,0)"},
      {"rotate", 0, 0, 1 | kTileRotateBit, "(0,16)(0,0)(16,0)(16,16)"},
      {"mirror and rotate", 0, 0, 1 | kTileMirrorBit | kTileRotateBit, "(16,16)(16,0)(0,0)(0,16)"},
      {"two turns after a mirror", 0, 0, 1 | kTileMirrorBit | 0x80000000u, "(0,16)(16,16)(16,0)(0,0)"},
      {"three turns", 0, 0, 1 | kTileRotateBit | 0x80000000u, "(16,0)(16,16)(0,16)(0,0)"},
      {"bit 31 alone keeps the plain quad", 0, 0, 1 | 0x80000000u, "(0,0)(16,0)(16,16)(0,16)"},
  };
  for (const Case& c : cases) {
    TileQuad q;
    // Row comes before column: row 1, column 2 gives x from 2 * 16 = 32 and y from 1 * 16 = 16.
    Tilemap_TileSourceQuad(&q, c.row, c.column, 16, 16, c.word);
    EXPECT_EQ(CornerText(CornersOf(q)), c.corners) << c.what;
  }
}

// A room with layer 1 offset by (100, 50) and a 4 x 3 map at (10, 20) on it,
// so cell (c, r) covers x 110 + 16c .. 126 + 16c, y 70 + 16r .. 86 + 16r.
// Tile set 0: 16 x 16 tiles, 8 tiles, collision sprite 1 (64 x 32, four
// tiles a row). In its mask tile 1 has only its left half set, tile 2 is
// fully set, tile 3 is clear and tile 5 has its top half set.
class TilemapCollisionTest : public InstanceWorldTest {
 protected:
  void SetUp() override {
    InstanceWorldTest::SetUp();
    MakeTileSprite();
    CBackground* set = Background_Insert(0, "tiles");
    set->tile_width = 16;
    set->tile_height = 16;
    set->tile_count = 8;
    set->maskSprite = 1;
    layer_ = Layer_Create(&room_, 0, "ground");
    layer_->m_xOffset = 100;
    layer_->m_yOffset = 50;
    // The cells start at x 100 + 10 = 110 and y 50 + 20 = 70, the layer's offset plus the map's
    // own position. The element id is kept, and Map() looks the element up again on each use.
    map_ = AddMap(layer_, 10, 20, 4, 3, 0);
  }
  void TearDown() override {
    InstanceWorldTest::TearDown();
    Layer_FreeRoomLayers(&room_);
    // A test may have shut the tile sets down already, so this call has to work a second time.
    Background_Shutdown();
  }

  int32_t AddMap(CLayer* layer, float x, float y, int32_t w, int32_t h, int32_t set) {
    CLayerTilemapElement* m = Layer_NewTilemapElement();
    m->m_tileSetIndex = set;
    m->m_x = x;
    m->m_y = y;
    m->m_width = w;
    m->m_height = h;
    // One word per cell, 12 for the 4 x 3 map. Tests write just the cells they need and expect the
    // others to read as empty, so the block has to start out zeroed.
    m->m_tiles = static_cast<uint32_t*>(MemoryManager::Alloc(sizeof(uint32_t) * w * h, __FILE__, __LINE__, true));
    return Layer_AddNewElement(&room_, layer, m, true);
  }
  CLayerTilemapElement* Map() { return static_cast<CLayerTilemapElement*>(ElementMap_Find(&room_, map_)); }
  // Cells are stored row by row: (3, 1) in a map 4 wide is word 1 * 4 + 3 = 7. Nothing checks the
  // range, so c must stay below the width and r below the height.
  void SetCell(int32_t c, int32_t r, uint32_t word) { Map()->m_tiles[r * Map()->m_width + c] = word; }
  int64_t Handle() const { return Ref(kTilemapRefTag, map_).v64; }
  CBackground& TileSet() { return *Background_Get(0); }
  // Before this call a filled cell counts as its whole box whatever the mask holds: tile 7 has no
  // set pixel, yet TileIndicesAreCheckedAgainstTheTileSet hits it.
  void MakePrecise() { tiles_sprite_->collisionKind = SPRITE_COLLISION_PRECISE; }
  void MakeTileSprite() {
    tiles_sprite_ = TestSprite_At(1, 64, 32);
    // Tile 1 set at x 16..23, tile 2 at x 32..47, tile 5 in its top half.
    std::vector<std::string> rows(32, std::string(64, '.'));
    // These 16 rows hold tiles 0 to 3, left to right: 16 clear, 8 set and 8 clear, 16 set, 16
    // clear, which adds up to the sprite's width of 64.
    for (int y = 0; y < 16; ++y) rows[y] = std::string(16, '.') + std::string(8, '#') + std::string(8, '.') +
                                         std::string(16, '#') + std::string(16, '.');
    // Tile 5 is at column 5 % 4 = 1 and row 5 / 4 = 1 of the sprite, so its pixels start at (16,
    // 16); stopping at row 24 leaves its lower 8 rows clear.
    for (int y = 16; y < 24; ++y) rows[y] = std::string(16, '.') + std::string(16, '#') + std::string(32, '.');
    TestSprite_Paint(tiles_sprite_, {rows});
  }

  bool Point(float x, float y) { return Tilemap_PointPlace(x, y, Handle(), nullptr); }

  // Refers to sprite 1. A test that deletes the sprite must call MakeTileSprite again before using
  // this pointer.
  CSprite* tiles_sprite_ = nullptr;
  CLayer* layer_ = nullptr;
  int32_t map_ = -1;
};

TEST_F(TilemapCollisionTest, PointsAreClampedIntoTheEdgeCells) {
  SetCell(3, 1, 2);  // the last column of the middle row
  SetCell(0, 0, 2);
  // The cell is the offset from (110, 70) divided by 16 and then clamped. x 900 gives column 49,
  // clamped to 3, and y 90 gives row 1, so the filled cell (3, 1) is hit; y 75 gives row 0, where
  // column 3 is empty. x 158 is exactly column 3, while 157.9 still falls in column 2. The point
  // at -500 clamps to (0, 0).
  const struct {
    const char* what;
    float x, y;
    bool hit;
  } cases[] = {
      {"inside the cell", 170, 90, true},
      {"on its left edge", 158, 86, true},
      {"just before it", 157.9f, 90, false},
      {"right of the map in that row", 900, 90, true},
      {"right of the map in another row", 900, 75, false},
      {"far above and left of the map", -500, -500, true},
      {"an empty cell", 130, 90, false},
  };
  for (const auto& c : cases) EXPECT_EQ(Point(c.x, c.y), c.hit) << c.what;
  EXPECT_TRUE(Errors().empty());
}

TEST_F(TilemapCollisionTest, AHitAppendsTheHandleOnce) {
  SetCell(1, 1, 2);
  // The list starts with an unrelated value, so the checks also show that a query appends to it
  // and does not clear or overwrite it.
  std::vector<int64_t> hits = {7};
  EXPECT_FALSE(Tilemap_PointPlace(110, 70, Handle(), &hits));
  EXPECT_EQ(hits, (std::vector<int64_t>{7})) << "a miss appends nothing";
  // The rectangle spans all twelve cells, with the right side clamped to column 3, and finds the
  // one filled cell.
  EXPECT_TRUE(Tilemap_CollisionRect(110, 70, 200, 110, Handle(), &hits, false));
  EXPECT_EQ(hits, (std::vector<int64_t>{7, Handle()}));
}

TEST_F(TilemapCollisionTest, MasksEmptyTheTilesTheyClear) {
  SetCell(0, 0, 0x3);
  EXPECT_TRUE(Point(112, 72));
  // 0x3 & 0x7FFFFFFC is 0, and index 0 counts as an empty cell.
  Map()->m_mask = 0x7FFFFFFCu;
  EXPECT_FALSE(Point(112, 72)) << "the tilemap's mask clears the index";
  // The map's own mask goes back to the default first, so the following results come from the
  // global mask alone.
  Map()->m_mask = kTileDefaultMask;
  // This mask drops bit 0: 3 becomes 2, still a tile, while the 1 written below becomes 0 and the
  // cell is empty.
  Layer_SetTilemapGlobalMask(0x7FFFFFFEu);
  EXPECT_TRUE(Point(112, 72)) << "index 2 is left";
  SetCell(0, 0, 0x1);
  EXPECT_FALSE(Point(112, 72)) << "the global mask clears it";
  EXPECT_FALSE(Tilemap_CollisionRect(100, 60, 200, 200, Handle(), nullptr, false));
}

// With 8 tiles the valid indices run from 0 to 7. An index beyond them makes the cell miss and is
// not looked up in the collision sprite.
TEST_F(TilemapCollisionTest, TileIndicesAreCheckedAgainstTheTileSet) {
  SetCell(0, 0, 7);
  SetCell(1, 0, 8);
  SetCell(2, 0, 0x7FFFF);
  EXPECT_TRUE(Point(112, 72)) << "the last tile";
  EXPECT_FALSE(Point(130, 72)) << "one past the tile count";
  EXPECT_FALSE(Point(146, 72)) << "the largest index";
  TileSet().tile_count = 0;
  EXPECT_FALSE(Point(112, 72)) << "a tile set without tiles";
}

TEST_F(TilemapCollisionTest, AnimatedTilesShowTheFrameOfTheTable) {
  // Two frames per tile make the table index tile * 2 + frame: tile 2 reads entries 4 and 5, which
  // hold 2 and 3, and tile 4 reads entry 8, which holds 2.
  TileSet().frame_count = 2;
  // tile 1 shows 1 then nothing; tile 2 shows 2 then 3; tile 4 shows 2 then
  // nothing (the rest of the table is 0).
  Background_InsertFrames(0, {0, 0, 1, 0, 2, 3, 0, 0, 2});
  SetCell(0, 0, 1);
  SetCell(1, 0, 2);
  SetCell(2, 0, 4);
  MakePrecise();  // tile 3 is clear: the shown tile decides, not the cell's
  // The frame is cut to a whole number and wrapped over 2: 0.9 gives 0, 1.7 gives 1, 2.5 gives 0,
  // and -1 answers like frame 1. At frame 1 tiles 1 and 4 show nothing and tile 2 shows the clear
  // tile 3, so the three points miss for two different reasons.
  const struct {
    float frame;
    bool tile1, tile2_left, tile4;
  } cases[] = {
      {0.0f, true, true, true},
      {0.9f, true, true, true},
      {1.0f, false, false, false},
      {1.7f, false, false, false},
      {2.5f, true, true, true},  // wraps over the frames per tile
      {-1.0f, false, false, false},
  };
  for (const auto& c : cases) {
    Map()->m_frame = c.frame;
    EXPECT_EQ(Point(112, 72), c.tile1) << "frame " << c.frame;
    EXPECT_EQ(Point(128, 72), c.tile2_left) << "frame " << c.frame;
    EXPECT_EQ(Point(144, 72), c.tile4) << "frame " << c.frame;
  }
}

TEST_F(TilemapCollisionTest, ATileSetWithoutFramesShowsEveryTileItself) {
  // A table is there, but no frames per tile to index it by.
  TileSet().frame_count = 2;
  // The table goes in while the count is still 2. Once the count is 0, wrapping m_frame over it
  // would be a modulo by zero, so the table must be bypassed and tile 1 used as it stands.
  Background_InsertFrames(0, {0, 3});
  TileSet().frame_count = 0;
  SetCell(0, 0, 1);
  Map()->m_frame = 5.0f;
  EXPECT_TRUE(Point(112, 72));
  EXPECT_TRUE(Tilemap_CollisionEllipse(110, 70, 126, 86, Handle(), nullptr, false));
}

TEST_F(TilemapCollisionTest, MissingPiecesMissAndOnlyAMissingTileSetIsReported) {
  SetCell(0, 0, 2);
  EXPECT_FALSE(Tilemap_PointPlace(112, 72, Ref(kTilemapRefTag, 999).v64, nullptr)) << "no such element";
  Sprite_Delete(1);
  EXPECT_FALSE(Point(112, 72)) << "no collision sprite";
  // Deleting sprite 1 left tiles_sprite_ unusable, so the sprite is built again before its frame
  // count is changed.
  MakeTileSprite();
  tiles_sprite_->frameCount = 0;
  EXPECT_FALSE(Point(112, 72)) << "a collision sprite without frames";
  // With the sprite whole again, the tile set removed below is the one missing piece in the cases
  // that follow.
  tiles_sprite_->frameCount = 1;
  EXPECT_TRUE(Errors().empty());
  Background_Shutdown();
  const struct {
    const char* message;
    // A plain function pointer takes these lambdas because they capture nothing; the handle
    // therefore comes in as an argument.
    bool (*test)(int64_t);
  } cases[] = {
      {"Tilemap_PointPlace() - could not find tileset for this map",
       [](int64_t h) { return Tilemap_PointPlace(112, 72, h, nullptr); }},
      {"Tilemap_CollisionRect() - could not find tileset for this map",
       [](int64_t h) { return Tilemap_CollisionRect(110, 70, 120, 80, h, nullptr, true); }},
      {"Tilemap_CollisionRect() - could not find tileset for this map",
       [](int64_t h) { return Tilemap_CollisionEllipse(110, 70, 120, 80, h, nullptr, true); }},
      {"Tilemap_CollisionLine() - could not find tileset for this map",
       [](int64_t h) { return Tilemap_CollisionLine(110, 70, 120, 80, h, nullptr, true); }},
  };
  for (const auto& c : cases) {
    // Cleared for each case, since the check expects exactly one message in the list.
    Errors().clear();
    EXPECT_FALSE(c.test(Handle()));
    EXPECT_EQ(Errors(), (std::vector<std::string>{c.message}));
  }
}

TEST_F(TilemapCollisionTest, PrecisePointsReadTheTurnedTile) {
  MakePrecise();
  // Tile 1's left half is set. In the cell: x 112 is 2 pixels in, x 122 is
  // 12 in; y 72 is 2 pixels down, y 82 is 12 down.
  const struct {
    const char* what;
    uint32_t word;
    float x, y;
    bool hit;
  } cases[] = {
      {"plain, left half", 1, 112, 82, true},
      {"plain, right half", 1, 122, 72, false},
      {"mirrored, left half", 1 | kTileMirrorBit, 112, 72, false},
      {"mirrored, right half", 1 | kTileMirrorBit, 122, 72, true},
      {"flipped keeps the columns", 1 | kTileFlipBit, 112, 72, true},
      {"turned: the top rows read the left half", 1 | kTileRotateBit, 122, 72, true},
      {"turned: the bottom rows read the right half", 1 | kTileRotateBit, 112, 82, false},
      {"a clear tile", 3, 112, 72, false},
  };
  for (const auto& c : cases) {
    SetCell(0, 0, c.word);
    EXPECT_EQ(Point(c.x, c.y), c.hit) << c.what;
  }
  // The sprite stays precise but has no mask to read, so even tile 3, clear until now, is hit.
  tiles_sprite_->masks.clear();
  SetCell(0, 0, 3);
  EXPECT_TRUE(Point(112, 72)) << "without mask data every pixel counts";
}

TEST_F(TilemapCollisionTest, RectanglesTakeTheCellsTheyTouch) {
  SetCell(1, 0, 1);  // x 126 .. 142, y 70 .. 86
  // The first column's pixel centre lies at 126.5, which is why x2 = 126.5 meets the mask and x2 =
  // 126 does not. Starting at 136 is 10 pixels into the tile, past the 8 set columns. Swapped
  // corners must give the same answer as ordered ones.
  const struct {
    const char* what;
    float x1, y1, x2, y2;
    bool box, precise;  // without and with the mask (prec on)
  } cases[] = {
      // The cell is in the range, but the mask test finds no pixel centre
      // of the cell inside a rectangle that ends on the cell's left edge.
      {"touching the cell's left edge (its first pixel column is set)", 100, 70, 126, 80, true, false},
      {"reaching into the cell's first column", 100, 70, 126.5f, 80, true, true},
      {"over the set left half", 127, 71, 130, 75, true, true},
      {"over the clear right half", 136, 71, 141, 80, true, false},
      {"corners in the other order", 141, 80, 136, 71, true, false},
      {"left of the map", 0, 70, 100, 80, false, false},
      {"below the map", 126, 200, 140, 300, false, false},
      {"over the empty cell beside", 111, 71, 124, 80, false, false},
  };
  for (const auto& c : cases) {
    // Set again in each round because the previous case left the sprite precise. The mask decides
    // only when the sprite is precise and prec is on; either one alone gives the box answer.
    tiles_sprite_->collisionKind = SPRITE_COLLISION_RECTANGLE;
    EXPECT_EQ(Tilemap_CollisionRect(c.x1, c.y1, c.x2, c.y2, Handle(), nullptr, true), c.box) << c.what;
    MakePrecise();
    EXPECT_EQ(Tilemap_CollisionRect(c.x1, c.y1, c.x2, c.y2, Handle(), nullptr, false), c.box)
        << c.what << ": a precise tile set with prec off";
    EXPECT_EQ(Tilemap_CollisionRect(c.x1, c.y1, c.x2, c.y2, Handle(), nullptr, true), c.precise) << c.what;
  }
}

TEST_F(TilemapCollisionTest, EllipsesMeetOnlyThroughTheirCurve) {
  SetCell(1, 1, 2);  // x 126 .. 142, y 86 .. 102
  // In the second case the centre is (114.5, 74.5) and the radius 14.5. The cell's nearest corner
  // (126, 86) is 11.5 away on both axes, about 16.3 in a straight line, so the curve misses though
  // the boxes overlap.
  const struct {
    const char* what;
    float x1, y1, x2, y2;
    bool hit;
  } cases[] = {
      {"centred on the cell", 128, 88, 140, 100, true},
      {"box corner over the cell, curve outside", 100, 60, 129, 89, false},
      {"curve reaching into the cell", 100, 80, 134, 100, true},
      {"beside the map", 300, 88, 320, 100, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Tilemap_CollisionEllipse(c.x1, c.y1, c.x2, c.y2, Handle(), nullptr, false), c.hit) << c.what;
  }
  MakePrecise();
  // Tile 1 sets x 126 to 134 of this cell, so the ellipse from 126 to 134 meets set pixels and the
  // one from 135 to 142 meets none.
  SetCell(1, 1, 1);
  EXPECT_TRUE(Tilemap_CollisionEllipse(126, 86, 134, 102, Handle(), nullptr, true)) << "over the set half";
  EXPECT_FALSE(Tilemap_CollisionEllipse(135, 86, 142, 102, Handle(), nullptr, true)) << "over the clear half";
  EXPECT_TRUE(Tilemap_CollisionEllipse(135, 86, 142, 102, Handle(), nullptr, false)) << "prec off";
}

TEST_F(TilemapCollisionTest, SegmentsWalkTheCells) {
  SetCell(2, 2, 5);  // x 142 .. 158, y 102 .. 118; tile 5's top half set
  // The set rows cover y 102 to 110. The segment at y 110 runs 8 pixels down, along the first
  // clear row, so it hits the box but not the mask; y 105 is 3 down and hits both. A segment of
  // zero length has to work as a point, and reversing the ends must not change the answer.
  const struct {
    const char* what;
    float x1, y1, x2, y2;
    bool box, precise;
  } cases[] = {
      {"across the cell", 100, 110, 200, 110, true, false},
      {"across its top half", 100, 105, 200, 105, true, true},
      {"a diagonal through it", 140, 100, 160, 120, true, true},
      {"the diagonal reversed", 160, 120, 140, 100, true, true},
      {"vertical through the top half", 150, 90, 150, 106, true, true},
      {"a point inside", 150, 104, 150, 104, true, true},
      {"passing above the map", 100, 60, 200, 60, false, false},
      {"beside the cell's box", 100, 100, 141, 140, false, false},
  };
  for (const auto& c : cases) {
    tiles_sprite_->collisionKind = SPRITE_COLLISION_RECTANGLE;
    EXPECT_EQ(Tilemap_CollisionLine(c.x1, c.y1, c.x2, c.y2, Handle(), nullptr, true), c.box) << c.what;
    MakePrecise();
    EXPECT_EQ(Tilemap_CollisionLine(c.x1, c.y1, c.x2, c.y2, Handle(), nullptr, true), c.precise) << c.what;
  }
}

// The position leaves out the layer's offset: (10, 20), not the (110, 70) where the cells are hit.
TEST_F(TilemapCollisionTest, ElementPositionIsTheElementsOwn) {
  float x = 0, y = 0;
  ASSERT_TRUE(Tilemap_ElementPosition(Handle(), &x, &y));
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 20);
  EXPECT_FALSE(Tilemap_ElementPosition(Ref(kTilemapRefTag, 999).v64, &x, &y));
}

// instance_place against the map: the 16 x 16 box of sprite 0 at the
// instance's position.
class TilemapPlacementTest : public TilemapCollisionTest {
 protected:
  void SetUp() override {
    // The map and tile set come first. The object is then created, resolved and entered in the
    // lists before an instance of it is placed.
    TilemapCollisionTest::SetUp();
    Object_Create(0, "mover")->m_spriteIndex = 0;
    Object_ResolveInheritance();
    ObjectLists_Build();
    mover_ = Place(0, 0, 0);
  }
  CInstance* mover_ = nullptr;
};

TEST_F(TilemapPlacementTest, PlacementLeavesTheInstanceAsItWas) {
  SetCell(1, 0, 2);  // x 126 .. 142, y 70 .. 86
  const InstanceBBox before = mover_->GetBoundingBox();
  const struct {
    const char* what;
    float x, y;
    bool hit;
  } cases[] = {
      {"on the cell", 128, 72, true},
      {"overlapping its left edge by a pixel", 111, 72, true},
      {"touching its left edge", 110, 72, false},
      {"below it, over empty cells", 110, 88, false},
      {"left of the map", 50, 72, false},
      {"far away", 1000, 1000, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Command_PlaceTarget(mover_, c.x, c.y, Ref(kTilemapRefTag, map_)) == Handle(), c.hit) << c.what;
    // The query tries another position, so both the position and the box that follows from it are
    // compared after each hit and each miss.
    EXPECT_EQ(mover_->x, 0) << c.what;
    EXPECT_EQ(mover_->y, 0) << c.what;
    EXPECT_EQ(mover_->bbox_left, before.left) << c.what;
    EXPECT_EQ(mover_->bbox_top, before.top) << c.what;
    EXPECT_EQ(mover_->bbox_right, before.right) << c.what;
    EXPECT_EQ(mover_->bbox_bottom, before.bottom) << c.what;
  }
  // Without a tile set the query leaves early through its error path, which must put the instance
  // back as well.
  Background_Shutdown();
  EXPECT_FALSE(Tilemap_InstancePlace(mover_, 128, 72, Handle(), nullptr));
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Tilemap_InstancePlace() - could not find tileset for this map"}));
  EXPECT_EQ(mover_->x, 0) << "back after the error too";
  EXPECT_EQ(mover_->bbox_right, before.right);
}

TEST_F(TilemapPlacementTest, APreciseTileSetIsTestedThroughItsMask) {
  MakePrecise();
  // At x 120 the box spans 120 to 136 and covers the set half. At 135 it starts past 134 and
  // reaches just clear pixels and the empty next cell, until mirroring moves the set half to 134
  // to 142.
  SetCell(1, 0, 1);  // only the left half (x 126 .. 134) is set
  EXPECT_TRUE(Tilemap_InstancePlace(mover_, 120, 72, Handle(), nullptr)) << "over the set half";
  EXPECT_FALSE(Tilemap_InstancePlace(mover_, 135, 72, Handle(), nullptr)) << "over the clear half only";
  SetCell(1, 0, 1 | kTileMirrorBit);
  EXPECT_TRUE(Tilemap_InstancePlace(mover_, 135, 72, Handle(), nullptr)) << "mirrored: the right half is set";
  // A precise instance with a mask of its top-left pixel only.
  sprite_->collisionKind = SPRITE_COLLISION_PRECISE;
  TestSprite_Paint(sprite_, {{"#"}});
  // The sprite changed under a placed instance, so its box must be marked for recalculation before
  // the next query.
  mover_->MarkBBoxDirty();
  SetCell(1, 0, 2);
  EXPECT_TRUE(Tilemap_InstancePlace(mover_, 140, 72, Handle(), nullptr)) << "its pixel on the tile";
  // The instance's 16 pixel box would still reach the tile from x 120; its single set pixel at 120
  // does not.
  EXPECT_FALSE(Tilemap_InstancePlace(mover_, 120, 72, Handle(), nullptr)) << "its pixel left of the tile";
  sprite_->masks.clear();
  sprite_->collisionKind = SPRITE_COLLISION_RECTANGLE;
}

}  // namespace
