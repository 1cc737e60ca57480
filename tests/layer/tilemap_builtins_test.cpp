// Tilemap and tile-word built-ins: cells and pixels at the edges, the tile
// set checks, masks, resizing and the size cap, what draw_tilemap and
// draw_tile put in the vertex batch.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "layer/element_builtin_fixture.h"
#include "layer/recording_page.h"
#include "support/struct_values.h"
#include "value/exception.h"
#include "value/value_links.h"
#include "vm/variable_names.h"

namespace layer_test {
namespace {

// Calls the tilemap and tile-word built-ins as a script would, with boxed arguments, and checks
// the result, the console and error text, the cell array and the recorded vertices. SetUp starts
// the back end, then makes the tile set, the layer and the map in that order, and each tilemap
// test begins from that state. Map and Cell read the element directly, so a test can tell what was
// stored from what a getter reports. The tile-word tests need no map. The last fixture adds the
// variable name tables, so that converting an argument can run code in the middle of a call.
class TilemapBuiltinTest : public ElementBuiltinTest {
 protected:
  // Tile set 0: 16 x 8 pixel tiles, `tiles` tiles; a layer "Ground" (id 1)
  // offset by (100, 50); a 5 x 4 map on it at (10, 20). The back end runs on
  // a recording device with a 64 x 64 page the tile sets draw from.
  void SetUp() override {
    ElementBuiltinTest::SetUp();
    back_end_.Start(1000, 1000);
    // Ten tiles make 9 the last index a cell accepts and 10 the first one refused; the index
    // checks below rely on that.
    SetTileSet(0, 10);
    ground_ = NamedLayer(1, 0, "Ground");
    // The offset adds to the element's own position: cell (0, 0) starts at pixel (100 + 10, 50 +
    // 20) = (110, 70).
    ground_->m_xOffset = 100;
    ground_->m_yOffset = 50;
    map_id_ = MakeMap(5, 4);
  }
  void TearDown() override {
    // The base fixture is torn down while the back end is still running; the back end stops last.
    ElementBuiltinTest::TearDown();
    back_end_.Stop();
  }
  // Tile sets draw from the recording page (see RecordingPage::TileSet).
  void SetTileSet(int32_t index, int32_t tiles, int32_t frames = 1) { back_end_.TileSet(index, tiles, frames); }
  std::vector<RecordedBatch> Batches() { return back_end_.Batches(); }
  // The tile image a drawn quad shows (its smallest u and v on the page).
  static uint32_t ImageOf(const std::vector<Vertex24>& quad) {
    // Taking the minimum over all corners gives the same image for a mirrored or flipped quad,
    // whose corners only swap their u and v.
    float u = 1e9f, v = 1e9f;
    for (const Vertex24& q : quad) {
      u = std::min(u, q.u);
      v = std::min(v, q.v);
    }
    // A 16 x 8 tile is 0.25 by 0.125 of the 64 x 64 page, so the page holds 4 images per row. For
    // u = 0.25 and v = 0.25 this gives 1 + 4 * 2 = 9. Rounding keeps a small float error from
    // naming the neighbouring image.
    return static_cast<uint32_t>(std::lround(u / 0.25f) + 4 * std::lround(v / 0.125f));
  }
  int32_t MakeMap(int32_t w, int32_t h, int32_t tile_set = 0) {
    RValue r = Call(F_LayerTilemapCreate, {N(1), N(10), N(20), N(tile_set), N(w), N(h)});
    // A result that is no reference at all becomes -2, which keeps it apart from the reference
    // with index -1 that a refused creation returns.
    return RValue_GetKind(r) == VALUE_REF ? RValue_RefIndex(&r) : -2;
  }
  CLayerTilemapElement* Map(int32_t id) {
    // The cast does not check the element's type, so pass only ids of tilemaps. An id that is not
    // found gives null, which several tests compare against.
    return static_cast<CLayerTilemapElement*>(ElementMap_Find(&room_, id));
  }
  // Cells lie row by row. The width is read from the map on each call, so this stays right after a
  // resize; neither the id nor the cell is checked.
  uint32_t Cell(int32_t id, int32_t c, int32_t r) { return Map(id)->m_tiles[r * Map(id)->m_width + c]; }

  CLayer* ground_ = nullptr;
  int32_t map_id_ = -1;
  RecordingPage back_end_;
};

TEST_F(TilemapBuiltinTest, CreateGivesARefToAZeroedMap) {
  // The layer was named "Ground", so this also shows that the name lookup ignores case.
  RValue r = Call(F_LayerTilemapGetId, {Str("ground")});
  ASSERT_EQ(RValue_GetKind(r), VALUE_REF);
  EXPECT_EQ(RValue_RefTag(&r), 0x01000004u);
  EXPECT_EQ(RValue_RefIndex(&r), map_id_);
  EXPECT_EQ(Num(F_TilemapGetWidth, {N(map_id_)}), 5);
  EXPECT_EQ(Num(F_TilemapGetHeight, {N(map_id_)}), 4);
  EXPECT_EQ(Num(F_TilemapGetX, {N(map_id_)}), 10);
  EXPECT_EQ(Num(F_TilemapGetTileWidth, {N(map_id_)}), 16);
  EXPECT_EQ(Num(F_TilemapGetTileHeight, {N(map_id_)}), 8);
  EXPECT_EQ(Num(F_LayerTilemapExists, {N(1), N(map_id_)}), 1);
  for (int32_t i = 0; i < 20; ++i) EXPECT_EQ(Map(map_id_)->m_tiles[i], 0u);
  // With two maps on one layer the lookup has to pick one, and it must be the same one that
  // Layer_FindFirstTilemap picks.
  const int32_t second = MakeMap(2, 2);
  r = Call(F_LayerTilemapGetId, {N(1)});
  EXPECT_EQ(RValue_RefIndex(&r), Layer_FindFirstTilemap(ground_)->m_id) << "the one nearer the end";
  (void)second;
  r = Call(F_LayerTilemapGetId, {Str("none")});
  // A failed lookup still gives a reference, with index -1, besides the console message.
  EXPECT_EQ(RValue_RefIndex(&r), -1);
  EXPECT_EQ(Console(), "layer_tilemap_get_id() - specified tilemap not found\n");
}

TEST_F(TilemapBuiltinTest, CellAccessAtTheEdges) {
  const struct {
    // Each outside case is one step past an edge. Column 5 of row 0 would be index 0 * 5 + 5 = 5,
    // which is cell (0, 1), so a test of the index alone would miss it; row 4 would be index 20,
    // one past the array.
    int32_t column, row;
    bool inside;
  } cases[] = {{0, 0, true}, {4, 3, true}, {5, 0, false}, {0, 4, false}, {-1, 0, false}, {0, -1, false}};
  for (const auto& c : cases) {
    RValue set = Call(F_TilemapSet, {N(map_id_), N(3), N(c.column), N(c.row)});
    EXPECT_EQ(set.val != 0, c.inside) << c.column << "," << c.row;
    EXPECT_EQ(Num(F_TilemapGet, {N(map_id_), N(c.column), N(c.row)}), c.inside ? 3 : -1);
    EXPECT_EQ(Console(), "") << "outside is silent";
  }
  // The last cell, index 3 * 5 + 4 = 19, is read from the array itself to show that the setter
  // wrote there.
  EXPECT_EQ(Cell(map_id_, 4, 3), 3u);
}

TEST_F(TilemapBuiltinTest, TileIndicesAreCheckedAgainstTheTileSet) {
  RValue r = Call(F_TilemapSet, {N(map_id_), N(10), N(1), N(1)});
  EXPECT_EQ(r.val, 0);
  EXPECT_EQ(Console(), "tilemap_set() - tile index outside tile set size\n");
  // Index 9 with the flip bit set: the bit must not count towards the index in the range test, yet
  // must be stored and come back with the word.
  r = Call(F_TilemapSet, {N(map_id_), N(9 | 0x20000000), N(1), N(1)});
  EXPECT_NE(r.val, 0);
  EXPECT_EQ(Num(F_TilemapGet, {N(map_id_), N(1), N(1)}), double(9 | 0x20000000));

  // The effective mask takes part in the test; the stored word is whole.
  Layer_SetTilemapGlobalMask(0x7FFFF000u);
  Call(F_TilemapSetMask, {N(map_id_), N(4294967295.0)});
  // The mask turns 0x1234 into 0x1000 = 4096, the last index of a set of 4097 tiles. Unmasked, the
  // word would be index 4660 and be refused.
  SetTileSet(0, 4097);
  r = Call(F_TilemapSet, {N(map_id_), N(0x1234), N(2), N(2)});
  EXPECT_NE(r.val, 0);
  EXPECT_EQ(Cell(map_id_, 2, 2), 0x1234u);
  // One tile fewer makes 4096 the first index outside, so the same word is now refused.
  SetTileSet(0, 4096);
  EXPECT_EQ(Call(F_TilemapSet, {N(map_id_), N(0x1234), N(2), N(2)}).val, 0);

  // A tile set without tiles takes no tile at all, also by pixel or clear.
  Layer_SetTilemapGlobalMask(kTileDefaultMask);
  SetTileSet(0, 0, 0);
  EXPECT_EQ(Call(F_TilemapSet, {N(map_id_), N(1), N(0), N(0)}).val, 0);
  // Pixel (110, 70) is the top left corner of cell (0, 0), the same cell the call before tried.
  EXPECT_EQ(Call(F_TilemapSetAtPixel, {N(map_id_), N(1), N(110), N(70)}).val, 0);
  EXPECT_EQ(Console(), "tilemap_set_at_pixel() - tile index outside tile set count\n");
  Call(F_TilemapClear, {N(map_id_), N(1)});
  EXPECT_EQ(Console(), "tilemap_clear() - tile index outside tile set count\n");
  // Neither the two refused sets nor the refused clear may have written the cell.
  EXPECT_EQ(Cell(map_id_, 0, 0), 0u);

  // A tile set index outside the table stores without a test.
  Call(F_TilemapTileset, {N(map_id_), N(30)});
  // Index 77 would be far outside tile set 0; here there is no tile count to test it against.
  EXPECT_NE(Call(F_TilemapSet, {N(map_id_), N(77), N(0), N(0)}).val, 0);
  EXPECT_EQ(Num(F_TilemapGetTileWidth, {N(map_id_)}), -1);
  EXPECT_NE(ErrorText().find("tilemap_get_tile_width() - could not find tileset for this map"), std::string::npos);
}

TEST_F(TilemapBuiltinTest, PixelAccessAtTheEdges) {
  // The map covers x [110, 190) and y [70, 102).
  const struct {
    // The ranges include their lower edge and exclude their upper one. x = 189.9 gives (189.9 -
    // 110) / 16 = 4.99, column 4, while 190 gives exactly 5 and is outside. At 109.9 the quotient
    // is slightly negative and must not be truncated to column 0.
    float x, y;
    // Both are -1 as soon as either coordinate is outside: at (190, 70) the row alone would be 0,
    // but -1 is expected for it too.
    double column, row;
  } cases[] = {
      {110, 70, 0, 0}, {189.9f, 101.9f, 4, 3}, {190, 70, -1, -1}, {110, 102, -1, -1},
      {109.9f, 80, -1, -1}, {150, 69.9f, -1, -1}, {126, 78, 1, 1},
  };
  Map(map_id_)->m_tiles[1 * 5 + 1] = 7;
  for (const auto& c : cases) {
    const bool inside = c.column >= 0;
    EXPECT_EQ(Num(F_TilemapGetCellXAtPixel, {N(map_id_), N(c.x), N(c.y)}), c.column) << c.x << "," << c.y;
    EXPECT_EQ(Num(F_TilemapGetCellYAtPixel, {N(map_id_), N(c.x), N(c.y)}), c.row) << c.x << "," << c.y;
    const double word = Num(F_TilemapGetAtPixel, {N(map_id_), N(c.x), N(c.y)});
    if (!inside) {
      EXPECT_EQ(word, -1);
    }
    EXPECT_EQ(Call(F_TilemapSetAtPixel, {N(map_id_), N(2), N(c.x), N(c.y)}).val != 0, inside);
    if (inside) {
      EXPECT_EQ(Cell(map_id_, int32_t(c.column), int32_t(c.row)), 2u);
    }
  }
  EXPECT_EQ(Console(), "");
}

TEST_F(TilemapBuiltinTest, AMapWithoutCells) {
  // Creation succeeds and gives an element with a usable id; only the cell array is missing, which
  // is why the built-ins below have to test for it.
  const int32_t empty = MakeMap(0, 3);
  ASSERT_GE(empty, 0);
  EXPECT_EQ(Map(empty)->m_tiles, nullptr);
  EXPECT_EQ(Call(F_TilemapSet, {N(empty), N(1), N(0), N(0)}).val, 0);
  // tilemap_set reports this case on the console, while the built-ins in the table raise an error
  // text.
  EXPECT_EQ(Console(), "tilemap_set() - tilemap is 0 by 0, not setting anything\n");
  const struct {
    ElementHandler handler;
    // Counts the map id as well; the remaining arguments are filled with zeros, as only the
    // missing cells matter here.
    int32_t argc;
    const char* error;
  } cases[] = {
      {F_TilemapGet, 3, "tilemap_get() - tilemap element corrupted"},
      {F_TilemapGetAtPixel, 3, "tilemap_get_at_pixel() - tilemap element corrupted"},
      {F_TilemapGetCellXAtPixel, 3, "tilemap_get_cell_x_at_pixel() - tilemap element corrupted"},
      {F_TilemapGetCellYAtPixel, 3, "tilemap_get_cell_y_at_pixel() - tilemap element corrupted"},
      {F_TilemapSetAtPixel, 4, "tilemap_set_at_pixel() - tilemap element corrupted\n"},
      {F_TilemapClear, 2, "tilemap_clear() - tilemap element corrupted"},
      {F_DrawTilemap, 3, "draw_tilemap() - tilemap element corrupted"},
  };
  for (const auto& c : cases) {
    std::vector<RValue> args{N(empty)};
    while (static_cast<int32_t>(args.size()) < c.argc) args.push_back(N(0));
    Call(c.handler, std::move(args));
    EXPECT_NE(ErrorText().find(c.error), std::string::npos) << c.error << " / " << ErrorText();
  }
  EXPECT_TRUE(Batches().empty());
  // The height of 3 was kept although there were no cells, so setting the width alone gives a 2 x
  // 3 map.
  Call(F_TilemapSetWidth, {N(empty), N(2)});
  ASSERT_NE(Map(empty)->m_tiles, nullptr) << "resizing gives it cells";
  EXPECT_EQ(Num(F_TilemapGetWidth, {N(empty)}), 2);
  EXPECT_EQ(Num(F_TilemapGetHeight, {N(empty)}), 3);
}

TEST_F(TilemapBuiltinTest, ResizeKeepsTheCommonCells) {
  // Each word spells its own place: 23 is row 2, column 3. A resize that copied cells with the
  // wrong row length would show up as a word from another cell.
  for (int32_t r = 0; r < 4; ++r)
    for (int32_t c = 0; c < 5; ++c) Map(map_id_)->m_tiles[r * 5 + c] = uint32_t(r * 10 + c);
  Call(F_TilemapSetWidth, {N(map_id_), N(3)});
  ASSERT_EQ(Map(map_id_)->m_width, 3);
  for (int32_t r = 0; r < 4; ++r)
    for (int32_t c = 0; c < 3; ++c) EXPECT_EQ(Cell(map_id_, c, r), uint32_t(r * 10 + c));
  Call(F_TilemapSetHeight, {N(map_id_), N(6)});
  // Cell (2, 3) moved from index 17 at width 5 to index 11 at width 3, and growing the height must
  // leave it there.
  EXPECT_EQ(Cell(map_id_, 2, 3), 32u);
  EXPECT_EQ(Cell(map_id_, 2, 5), 0u) << "new rows are empty";
  // A negative width is raised to 1 instead of emptying the map, so column 0 survives in every
  // row.
  Call(F_TilemapSetWidth, {N(map_id_), N(-2)});
  EXPECT_EQ(Map(map_id_)->m_width, 1);
  EXPECT_EQ(Cell(map_id_, 0, 3), 30u);
}

TEST_F(TilemapBuiltinTest, SizesAreComputedIn64BitsAndCapped) {
  const int32_t before = Room_Layers(&room_)->elementMap.Count();
  // 65536 x 65536 wraps to 0 in 32 bits; 100000 x 1000 lies above the cap.
  for (auto size : {std::pair<int32_t, int32_t>{65536, 65536}, {100000, 1000}, {2147483647, 2}}) {
    // Exactly -1 is expected: the call still returns a reference, but one that names no element.
    // The last pair has 4294967294 cells, which would be -2 in 32 bits.
    EXPECT_EQ(MakeMap(size.first, size.second), -1) << size.first << " x " << size.second;
    EXPECT_NE(Console().find("too large"), std::string::npos);
  }
  // A refused creation must not leave a half-made element behind in the room.
  EXPECT_EQ(Room_Layers(&room_)->elementMap.Count(), before);
  Call(F_TilemapSetWidth, {N(map_id_), N(2147483647)});
  EXPECT_EQ(Map(map_id_)->m_width, 5) << "a refused resize changes nothing";
  EXPECT_NE(Map(map_id_)->m_tiles, nullptr);
  // 5 columns by 33554432 rows are 167772160 cells, more than the 100000000 refused above.
  Call(F_TilemapSetHeight, {N(map_id_), N(1 << 25)});
  EXPECT_EQ(Map(map_id_)->m_height, 4);
  // Negative sizes make no cells, and no product of two negatives.
  const int32_t negative = MakeMap(-2, -3);
  ASSERT_GE(negative, 0);
  EXPECT_EQ(Map(negative)->m_tiles, nullptr);
}

// Cells, sizes and element ids past the 32-bit range are no small ones:
// column 2^32 + 1 is outside the map, never column 1.
TEST_F(TilemapBuiltinTest, NumbersPastTheIntegerRangeNameNoSmallCellSizeOrId) {
  // Cell (1, 0) is the one the far numbers below would reach if they wrapped, so its 3 shows
  // whether any of them did.
  ASSERT_TRUE(Call(F_TilemapSet, {N(map_id_), N(3), N(1), N(0)}).val != 0);
  const double two32 = 4294967296.0;
  const double nan = std::nan("");
  // The first three are 1 when cut to 32 bits, and 0 after the subtraction used for the row. 1e300
  // and NaN fit no integer type, so the range has to be tested on the double before any
  // conversion.
  for (const double far : {two32 + 1, -two32 + 1, two32 * 5 + 1, 1e300, nan}) {
    SCOPED_TRACE(far);
    EXPECT_EQ(Num(F_TilemapGet, {N(map_id_), N(far), N(0)}), -1);
    EXPECT_EQ(Num(F_TilemapGet, {N(map_id_), N(1), N(far - 1)}), -1);
    EXPECT_EQ(Call(F_TilemapSet, {N(map_id_), N(7), N(far), N(0)}).val, 0);
    EXPECT_EQ(Call(F_TilemapSet, {N(map_id_), N(7), N(1), N(far - 1)}).val, 0);
    EXPECT_EQ(Cell(map_id_, 1, 0), 3u);
    EXPECT_EQ(Console(), "") << "outside is silent";
  }
  const int32_t before = Room_Layers(&room_)->elementMap.Count();
  for (const double far : {two32 + 4, two32 * 2 + 4, 1e300}) {
    SCOPED_TRACE(far);
    // Cut to 32 bits, 2^32 + 4 would be 4 and make a harmless looking 4 x 2 map.
    RValue made = Call(F_LayerTilemapCreate, {N(1), N(10), N(20), N(0), N(far), N(2)});
    EXPECT_EQ(RValue_RefIndex(&made), -1);
    EXPECT_NE(Console().find("too large"), std::string::npos);
    Call(F_TilemapSetWidth, {N(map_id_), N(far)});
    Call(F_TilemapSetHeight, {N(map_id_), N(far)});
    Console();
    EXPECT_EQ(Map(map_id_)->m_width, 5);
    EXPECT_EQ(Map(map_id_)->m_height, 4);
  }
  EXPECT_EQ(Room_Layers(&room_)->elementMap.Count(), before);
  // The map's id past the range: no such element.
  for (const double far : {two32 + map_id_, -two32 + map_id_, nan}) {
    // Cut to 32 bits, the first two would be the map's own id, so a wrapping lookup would find the
    // map and the destroy call would remove it.
    SCOPED_TRACE(far);
    EXPECT_EQ(Num(F_LayerTilemapExists, {N(1), N(far)}), 0);
    Call(F_LayerTilemapDestroy, {N(far)});
    Console();
    EXPECT_NE(Map(map_id_), nullptr);
  }
}

TEST_F(TilemapBuiltinTest, MissingTilemapsWarnWhereTheyShould) {
  const struct {
    ElementHandler handler;
    int32_t argc;
    const char* warning;  // null: silent
  } cases[] = {
      {F_TilemapSet, 4, "tilemap_set() - couldn't find specified tilemap\n"},
      {F_TilemapGet, 3, "tilemap_get() - couldn't find specified tilemap\n"},
      {F_TilemapGetAtPixel, 3, "tilemap_get_at_pixel() - couldn't find specified tilemap\n"},
      {F_TilemapSetMask, 2, "tilemap_set_mask() - couldn't find specified tilemap\n"},
      {F_TilemapGetMask, 1, "tilemap_get_mask() - couldn't find specified tilemap\n"},
      {F_TilemapGetFrame, 1, "tilemap_get_frame() - couldn't find specified tilemap\n"},
      {F_DrawTilemap, 3, "draw_tilemap() - couldn't find specified tilemap\n"},
      {F_TilemapGetWidth, 1, nullptr},
      {F_TilemapClear, 2, nullptr},
      {F_TilemapX, 2, nullptr},
      {F_TilemapGetTileWidth, 1, nullptr},
  };
  // An element that exists but is no tilemap must be treated just like the unknown id 999, not
  // cast to a tilemap.
  const int32_t sprite = Layer_AddNewElement(&room_, ground_, Layer_NewSpriteElement(), true);
  for (const auto& c : cases) {
    for (int32_t id : {999, sprite}) {
      std::vector<RValue> args{N(id)};
      while (static_cast<int32_t>(args.size()) < c.argc) args.push_back(N(0));
      Call(c.handler, std::move(args));
      EXPECT_EQ(Console(), c.warning ? c.warning : "");
      // A missing map is at most a warning; it never becomes a script error in these built-ins.
      EXPECT_EQ(ErrorText(), "");
    }
  }
}

TEST_F(TilemapBuiltinTest, MasksAndTheFrame) {
  // -1 sets all 32 bits and has to read back as the unsigned 4294967295, not as -1.
  Call(F_TilemapSetMask, {N(map_id_), N(-1)});
  EXPECT_EQ(Num(F_TilemapGetMask, {N(map_id_)}), 4294967295.0);
  // The top bit is set here for the same reason: read as signed, the global mask would come back
  // negative.
  Call(F_TilemapSetGlobalMask, {N(0x80000001u)});
  EXPECT_EQ(Num(F_TilemapGetGlobalMask, {}), double(0x80000001u));
  Map(map_id_)->m_frame = 2.5f;
  EXPECT_EQ(Num(F_TilemapGetFrame, {N(map_id_)}), 2.5);
}

TEST_F(TilemapBuiltinTest, DrawingReachesTheBatchAtTheRightDepth) {
  Map(map_id_)->m_tiles[1 * 5 + 2] = 3;  // cell (2, 1)
  Layer_SetForceDrawDepth(true);
  Layer_SetForcedDrawDepth(20000);
  Call(F_DrawTilemap, {N(map_id_), N(3), N(4)});
  std::vector<RecordedBatch> drawn = Batches();
  ASSERT_EQ(drawn.size(), 1u);
  // Six vertices are two triangles, one tile. The other 19 cells hold word 0 and add nothing to
  // the batch.
  ASSERT_EQ(drawn[0].v24.size(), 6u);
  EXPECT_EQ(drawn[0].v24[0].x, 3 + 2 * 16) << "at (x, y), not the element's or the layer's position";
  EXPECT_EQ(drawn[0].v24[0].y, 4 + 1 * 8);
  EXPECT_EQ(drawn[0].v24[0].z, 16000) << "clamped";
  EXPECT_EQ(ImageOf(drawn[0].v24), 3u);
  // The forced depth has to be off again, or it would hide the caller's depth tested next.
  Layer_SetForceDrawDepth(false);
  CInstance* caller = MakeInstance(100001, -20.0f);
  RValue r;
  std::vector<RValue> args{N(0), N(9 | 0x10000000), N(7), N(1), N(2)};
  // Called directly, not through Call, because the caller instance has to be passed in for its
  // depth of -20. The arguments are tile set 0, mirrored tile 9, frame 7 and position (1, 2).
  F_DrawTile(&r, caller, nullptr, 5, args.data());
  drawn = Batches();
  ASSERT_EQ(drawn.size(), 1u);
  ASSERT_EQ(drawn[0].v24.size(), 6u);
  EXPECT_EQ(drawn[0].v24[0].z, -20) << "the caller's depth";
  EXPECT_EQ(drawn[0].v24[0].x, 1);
  EXPECT_EQ(ImageOf(drawn[0].v24), 9u) << "7 mod 1 frame";
  // Mirroring swaps u between the left and right corners, so it falls from the first vertex to the
  // second although the positions are unchanged.
  EXPECT_GT(drawn[0].v24[0].u, drawn[0].v24[1].u) << "mirrored";

  // Refusals: no tile set, an index beyond it; a tile set without frames
  // per tile draws nothing instead of dividing by nothing.
  Call(F_DrawTile, {N(5), N(1), N(0), N(0), N(0)});
  EXPECT_EQ(Console(), "draw_tile() - couldn't find specified tilemap\n");
  Call(F_DrawTile, {N(0), N(10), N(0), N(0), N(0)});
  EXPECT_EQ(Console(), "draw_tile() - tile index outside tile set count\n");
  SetTileSet(1, 4, 0);
  Call(F_DrawTile, {N(1), N(3), N(5), N(0), N(0)});
  EXPECT_TRUE(Batches().empty());
  SetTileSet(1, 4, 3);
  Call(F_DrawTile, {N(1), N(3), N(-1), N(0), N(0)});
  drawn = Batches();
  ASSERT_EQ(drawn.size(), 1u);
  // The frames of a tile lie next to each other on the page, so the image is tile * frames + frame
  // = 3 * 3 + 2 = 11. In C++ -1 % 3 is -1, so a negative remainder has to be brought up to 2.
  EXPECT_EQ(ImageOf(drawn[0].v24), 3u * 3 + 2) << "frame -1 is the last of 3";
}

TEST_F(TilemapBuiltinTest, ClearWritesEveryCell) {
  Call(F_TilemapClear, {N(map_id_), N(5 | 0x40000000)});
  // The clear writes the word whole, rotation bit included, although only the index 5 is tested
  // against the tile set.
  for (int32_t i = 0; i < 20; ++i) EXPECT_EQ(Map(map_id_)->m_tiles[i], uint32_t(5 | 0x40000000));
  Call(F_LayerTilemapDestroy, {N(map_id_)});
  EXPECT_EQ(ElementMap_Find(&room_, map_id_), nullptr);
}

// ---- Tile words ---------------------------------------------------------------------------

using TileWordBuiltinTest = ElementBuiltinTest;

// The index takes the low 19 bits (0x7FFFF), with mirror, flip and rotate at 0x10000000,
// 0x20000000 and 0x40000000. Setting an index keeps those flags but does not cut the new index:
// 524288 is bit 19 and comes back whole, while reading the index of 0x70080003 drops that bit and
// gives 3. Emptying -1 gives 0xFFF80000 as a signed number, -524288. A switch counts as on only
// above 0.5, so 0.6 mirrors and 0.5 clears a rotation.
TEST_F(TileWordBuiltinTest, TheWordTable) {
  const double flip5 = double(0x20000000 | 5);
  const struct {
    ElementHandler handler;
    std::vector<double> args;
    double result;
  } cases[] = {
      {F_TileSetIndex, {flip5, 7}, double(0x20000000 | 7)},
      {F_TileSetIndex, {0, 524288}, 524288},
      {F_TileSetIndex, {double(0x7FFFF), 1}, 1},
      {F_TileSetEmpty, {double(0x10000000 | 0x7FFFF)}, double(0x10000000)},
      {F_TileSetEmpty, {-1}, double(int32_t(0xFFF80000u))},
      {F_TileSetFlip, {5, 1}, double(0x20000000 | 5)},
      {F_TileSetFlip, {flip5, 0}, 5},
      {F_TileSetMirror, {5, 0.6}, double(0x10000000 | 5)},
      {F_TileSetRotate, {5, 0.5}, 5},
      {F_TileSetRotate, {double(0x40000000 | 5), 0.5}, 5},
      {F_TileSetRotate, {5, 1}, double(0x40000000 | 5)},
      {F_TileGetEmpty, {double(0x10000000)}, 1},
      {F_TileGetEmpty, {1}, 0},
      {F_TileGetIndex, {double(0x70080003)}, 3},
      {F_TileGetFlip, {flip5}, 1},
      {F_TileGetFlip, {5}, 0},
      {F_TileGetMirror, {double(0x10000000)}, 1},
      {F_TileGetRotate, {double(0x40000000)}, 1},
  };
  for (const auto& c : cases) {
    std::vector<RValue> args;
    for (double a : c.args) args.push_back(N(a));
    EXPECT_EQ(Num(c.handler, std::move(args)), c.result) << c.args[0];
  }
}


// ---- A number argument whose valueOf runs script code ----------------------------------

// What the valueOf of the struct argument does while the built-in runs, and
// the number it gives.
std::function<void()> g_tilemapNumberAction;
double g_tilemapNumber = 0;

void TilemapActingValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  // The action runs before the number is given, so the built-in gets an ordinary number back after
  // its map has already changed.
  if (g_tilemapNumberAction) g_tilemapNumberAction();
  RValue_SetReal(result, g_tilemapNumber);
}

// Struct members resolve their names through the game's tables, as in a game.
class TilemapValueOfTest : public TilemapBuiltinTest {
 protected:
  void SetUp() override {
    TilemapBuiltinTest::SetUp();
    Variable_InitTables(0, 0);
    Variable_FindOrAddName("valueOf");
  }
  void TearDown() override {
    // The action captures locals of the test by reference, so it must not outlive the test body,
    // not even when an assertion ends that body early.
    g_tilemapNumberAction = nullptr;
    TilemapBuiltinTest::TearDown();
    // The links are reset while the variable tables still exist; the tables go last.
    Value_ResetLinks();
    Variable_FreeTables();
  }
};

// The built-ins that find the map and then read a number: the number's
// valueOf destroys the map, shrinks it to one cell, or throws to a handler
// outside. The call then touches no cell that went, and one that threw ends.
TEST_F(TilemapValueOfTest, ANumberThatTakesTheMapAwayEndsTheCall) {
  // Cell (4, 3), the last of the 5 x 4 map, lies at pixel (175, 95).
  const struct {
    const char* what;
    ElementHandler handler;
    std::vector<double> args;  // after the map
    // Counted with the map as argument 0, so 1 is the first entry of args.
    int32_t number_arg;        // the argument the struct stands for
    double refused;            // the result of a call that ends
    // For these a shrunk map is still valid work, so their result is not checked in that case.
    bool whole_map;            // works on whatever cells the map has
  } cases[] = {
      {"tilemap_set word", F_TilemapSet, {1, 4, 3}, 1, 0, false},
      {"tilemap_set column", F_TilemapSet, {1, 4, 3}, 2, 0, false},
      {"tilemap_set_at_pixel word", F_TilemapSetAtPixel, {1, 175, 95}, 1, 0, false},
      {"tilemap_set_at_pixel x", F_TilemapSetAtPixel, {1, 175, 95}, 2, 0, false},
      {"tilemap_get column", F_TilemapGet, {4, 3}, 1, -1, false},
      {"tilemap_get_at_pixel x", F_TilemapGetAtPixel, {175, 95}, 1, -1, false},
      {"tilemap_get_cell_x_at_pixel y", F_TilemapGetCellXAtPixel, {175, 95}, 2, -1, false},
      {"tilemap_get_cell_y_at_pixel x", F_TilemapGetCellYAtPixel, {175, 95}, 1, -1, false},
      {"tilemap_clear", F_TilemapClear, {1}, 1, -1, true},
      {"draw_tilemap", F_DrawTilemap, {0, 0}, 1, -1, true},
  };
  enum class Taking { kDestroyed, kShrunk, kThrown };
  for (const auto& c : cases) {
    for (const Taking taking : {Taking::kDestroyed, Taking::kShrunk, Taking::kThrown}) {
      SCOPED_TRACE(std::string(c.what) + " / " + std::to_string(static_cast<int>(taking)));
      // Each round destroys, shrinks or interrupts its map, so each one starts with a new map of
      // its own.
      const int32_t id = MakeMap(5, 4);
      ASSERT_GE(id, 0);
      Map(id)->m_tiles[1 * 5 + 2] = 3;  // a tile draw_tilemap draws
      std::vector<RValue> args{N(id)};
      for (double a : c.args) args.push_back(N(a));
      // The struct gives the very number it replaces, so without the action the call would name a
      // valid cell, and any refusal comes from what the action did.
      g_tilemapNumber = args[static_cast<size_t>(c.number_arg)].val;
      args[static_cast<size_t>(c.number_arg)] = StructWithValueOf(TilemapActingValueOf);
      int32_t fired = 0;
      g_tilemapNumberAction = [&] {
        // Only the first conversion acts, but each one is counted: the check for 1 below fails if
        // the built-in converts the argument twice or not at all.
        if (fired++ > 0) return;
        switch (taking) {
          case Taking::kDestroyed:
            Call(F_LayerTilemapDestroy, {N(id)});
            break;
          case Taking::kShrunk:
            // The array is replaced twice, from 20 cells to 4 and then to 1, so a cell pointer or
            // size taken before the conversion is stale afterwards.
            Call(F_TilemapSetWidth, {N(id), N(1)});
            Call(F_TilemapSetHeight, {N(id), N(1)});
            break;
          case Taking::kThrown:
            // Sets the state a throw caught by an outer handler leaves behind; the built-in has to
            // notice it after the conversion and stop.
            vm::g_exception_state.handler_found = true;
            break;
        }
      };
      const RValue r = Call(c.handler, std::move(args));
      // Cleared before the checks, so that nothing called from here on can run the action again.
      g_tilemapNumberAction = nullptr;
      EXPECT_EQ(fired, 1);
      switch (taking) {
        case Taking::kDestroyed:
          EXPECT_EQ(Map(id), nullptr);
          EXPECT_EQ(r.val, c.refused);
          break;
        case Taking::kShrunk:
          ASSERT_NE(Map(id), nullptr);
          EXPECT_EQ(Map(id)->m_width, 1);
          EXPECT_EQ(Map(id)->m_height, 1);
          if (!c.whole_map) {
            EXPECT_EQ(r.val, c.refused) << "the cell asked for is gone";
          }
          break;
        case Taking::kThrown: {
          EXPECT_TRUE(Exception_HandlerFound());
          // The pending exception is cleared here, or it would carry over into the next round.
          Exception_ResetState();
          EXPECT_EQ(r.val, c.refused);
          // Index 7 is cell (2, 1), set above. The map is still whole in this case, so any other
          // change means the call went on writing after the throw.
          for (int32_t i = 0; i < 20; ++i) EXPECT_EQ(Map(id)->m_tiles[i], i == 7 ? 3u : 0u) << i;
          break;
        }
      }
      // Holds for draw_tilemap in all three cases: the map is gone, its only tile was cut off by
      // the shrinking, or the throw ended the call before it drew.
      EXPECT_TRUE(Batches().empty());
      Call(F_LayerTilemapDestroy, {N(id)});
    }
  }
}

}  // namespace
}  // namespace layer_test
