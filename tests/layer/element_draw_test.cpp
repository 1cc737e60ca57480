// Element drawing on the recording device: the tilemap's vertex blocks and
// what it gives back, tile orientation, trimmed pages, the masks, frame
// tables read within bounds, background stretch and colour fills, tile
// culling with negative scales, and particle systems.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/matrix.h"
#include "core/thread.h"
#include "gfx/graphics.h"
#include "gfx/shaders.h"
#include "gfx/surfaces.h"
#include "gfx/texture_table.h"
#include "gfx/view_area.h"
#include "layer/element_draw.h"
#include "particle/particle_element_draw.h"
#include "layer/layer_fixture.h"
#include "world/layer_records.h"
#include "layer/recording_page.h"
#include "particle/particle_assets.h"
#include "particle/particle_shapes.h"
#include "particle/particle_system.h"
#include "particle/particle_types.h"
#include "pal/gpu_recording.h"
#include "sprite/background.h"
#include "support/layer_support.h"
#include "support/recorded_batches.h"
#include "support/test_sprites.h"
#include "value/value_hooks.h"

namespace layer_test {
namespace {

// Draws layer elements on a recording back end and compares the vertices, colours and depths that
// come out with worked values. A test builds its tile set, sprite or descriptor through the
// fixture, calls a draw function and then takes the recorded batches. Taking them empties the
// record, so the next read holds just what was drawn since. The tile mask, the selected shader and
// the culling flag are global, so teardown puts them back. Runtime error text is gathered in the
// one static string here, which setup clears.
std::string& Raised() {
  static std::string text;
  return text;
}

// Corners of a tile quad in the drawer's vertex order TL, TR, BL, BL, TR, BR.
constexpr int kTL = 0, kTR = 1, kBL = 2, kBR = 5;

// Owns the storage that drawn objects point into: tile cells, texture entries and the recording
// page. Elements built by the helpers borrow these, so they must not be used past the test body.
class ElementDrawTest : public LayerRoomTest {
 protected:
  void SetUp() override {
    LayerRoomTest::SetUp();
    Thread_InitMainThread();
    Raised().clear();
    ValueHooks hooks{};
    // A lambda that captures nothing cannot reach the fixture, so the text goes to the static
    // string instead of a member.
    hooks.report_runtime_error = [](const char* text) { Raised() += text; };
    Value_InstallHooks(&hooks);
    back_end_.Start(640, 480);
  }
  void TearDown() override {
    Layer_SetTilemapGlobalMask(kTileDefaultMask);
    // The shader is deselected before the shaders are freed, so the selection never outlasts the
    // shader it names. The base class is torn down last, the reverse of setup.
    Shader_Select(nullptr);
    Shader_FreeAll();
    Particles_Shutdown();
    ParticleAssets_Reset();
    Background_Shutdown();
    TestSprites_Reset();
    GR_NoCulling = 0;
    back_end_.Stop();
    Value_InstallHooks(nullptr);
    Thread_ShutdownMainThread();
    LayerRoomTest::TearDown();
  }

  TPE Entry(int16_t sx, int16_t sy, int16_t sw, int16_t sh, int16_t tx, int16_t ty, int16_t bw, int16_t bh) const {
    return back_end_.Entry(sx, sy, sw, sh, tx, ty, bw, bh);
  }
  // Tile set 0 (see RecordingPage::TileSet).
  CBackground* TileSet(int32_t tiles, int32_t frames = 1, const TPE* entry = nullptr) {
    return back_end_.TileSet(0, tiles, frames, entry);
  }
  // A w x h map of tile set 0, every cell holding `word`.
  CLayerTilemapElement Map(int32_t w, int32_t h, uint32_t word) {
    // The cells live in the fixture and the returned map just points at them. A second call
    // therefore replaces what an earlier map draws, and a test can change cells in place after
    // making the map.
    cells_.assign(static_cast<size_t>(w) * static_cast<size_t>(h), word);
    CLayerTilemapElement map;
    map.m_tileSetIndex = 0;
    map.m_width = w;
    map.m_height = h;
    map.m_tiles = cells_.data();
    return map;
  }
  // A sprite of one w x h frame drawn through an entry at the page's corner.
  CSprite* PageSprite(int32_t index, int16_t w, int16_t h) {
    // Each entry gets its own allocation, so the pointer stored in the sprite stays good when the
    // vector grows for a later sprite.
    entries_.push_back(std::make_unique<TPE>(Entry(0, 0, w, h, 0, 0, w, h)));
    CSprite* sprite = TestSprite_At(index, w, h);
    sprite->tpes = {entries_.back().get()};
    return sprite;
  }

  std::vector<RecordedBatch> Batches() { return back_end_.Batches(); }
  // Sums both vertex formats, since a colour fill drawn without a shader arrives in v16 and the
  // rest in v24. It takes the batches, so calling it twice in a row gives 0 the second time.
  size_t DrawnVertexCount() {
    size_t n = 0;
    for (const RecordedBatch& b : Batches()) n += b.v24.size() + b.v16.size();
    return n;
  }

  RecordingPage back_end_;
  std::vector<uint32_t> cells_;
  std::vector<std::unique_ptr<TPE>> entries_;
};

// ---- Tilemaps ---------------------------------------------------------------------------------

TEST_F(ElementDrawTest, AFullViewOfTilesIsDrawnInBlocksOfAtMost2730) {
  TileSet(2);
  const CLayerTilemapElement map = Map(200, 200, 1);
  GR_D3D_SetViewArea(0, 0, 200 * 16, 200 * 8, 0);
  // Takes and drops whatever was recorded so far, leaving just the tilemap's batches to count
  // below.
  Batches();
  const int64_t reservations = Graphics::Batch().allocations;
  Layer_DrawTilemap(nullptr, &map, 0, 0, 5);
  // The view holds 200 x 200 = 40000 cells. Fourteen blocks of 2730 cover 38220 of them, and a
  // fifteenth takes the last 1780.
  EXPECT_EQ(Graphics::Batch().allocations - reservations, 15) << "one reservation per block";
  const std::vector<RecordedBatch> drawn = Batches();
  ASSERT_EQ(drawn.size(), 15u);
  for (size_t i = 0; i < 14; ++i) EXPECT_EQ(drawn[i].v24.size(), 2730u * 6) << i;
  EXPECT_EQ(drawn[14].v24.size(), 1780u * 6);
  // The last vertex is the bottom right corner of the last cell, so this also proves that the
  // short final block reaches the far corner of the map.
  EXPECT_EQ(drawn[14].v24.back().x, 200 * 16);
  EXPECT_EQ(drawn[14].v24.back().y, 200 * 8);
  EXPECT_EQ(drawn[0].v24[0].z, 5);
  EXPECT_EQ(drawn[0].v24[0].colour, 0xFFFFFFFFu);
}

TEST_F(ElementDrawTest, EmptyCellsGiveTheirVerticesBack) {
  TileSet(2);
  CLayerTilemapElement map = Map(10, 10, 1);
  for (size_t i = 0; i < cells_.size(); i += 2) cells_[i] = 0;  // every other cell empty
  // Index 99 is odd, so the loop above leaves it set. Clearing it brings the filled cells from 50
  // to 49 and makes the walk end on an empty cell, where unused vertices are still held.
  cells_[99] = 0;                                                 // and the last visited
  Layer_DrawTilemap(nullptr, &map, 0, 0, 0);
  EXPECT_EQ(Graphics::Batch().vertex_count, 49 * 6) << "the reserved rest is given back";
  EXPECT_EQ(DrawnVertexCount(), 49u * 6);

  // Cells outside the view are never visited: a view over 2 x 2 cells.
  for (uint32_t& c : cells_) c = 1;
  // The rectangle is left, top, right, bottom, with the right and bottom on the last pixel inside.
  // Tiles are 16 x 8, so x 16 to 47 is columns 1 and 2, and y 8 to 23 is rows 1 and 2.
  GR_CullRect = {16, 8, 47, 23};
  const int64_t reservations = Graphics::Batch().allocations;
  Layer_DrawTilemap(nullptr, &map, 0, 0, 0);
  EXPECT_EQ(Graphics::Batch().allocations - reservations, 1);
  EXPECT_EQ(DrawnVertexCount(), 2u * 2 * 6);
}

// Mirror and flip come before the quarter turn. For 0x50000001 the mirror puts (R, B) at the
// bottom left, and the clockwise turn moves the bottom left to the top left, so the first vertex
// reads (R, B).
TEST_F(ElementDrawTest, OrientationBitsTurnTheTexture) {
  TileSet(2);
  // Tile 1: u from L to R, v from T to B.
  const float L = 0.25f, R = 0.5f, T = 0.0f, B = 0.125f;
  struct UV {
    float u, v;
  };
  const struct {
    uint32_t word;
    UV tl, tr, bl, br;
  } cases[] = {
      {0x00000001u, {L, T}, {R, T}, {L, B}, {R, B}},
      {0x10000001u, {R, T}, {L, T}, {R, B}, {L, B}},  // mirror
      {0x20000001u, {L, B}, {R, B}, {L, T}, {R, T}},  // flip
      {0x40000001u, {L, B}, {L, T}, {R, B}, {R, T}},  // a quarter turn clockwise
      {0x50000001u, {R, B}, {R, T}, {L, B}, {L, T}},  // mirrored, then turned
      {0x60000001u, {L, T}, {L, B}, {R, T}, {R, B}},  // flipped, then turned
      {0x70000001u, {R, T}, {R, B}, {L, T}, {L, B}},
  };
  for (const auto& c : cases) {
    // Runs each word through the tilemap and through the single tile call, which must agree on
    // what the orientation bits mean.
    for (bool single : {false, true}) {
      const CLayerTilemapElement map = Map(1, 1, c.word);
      if (single) {
        Layer_DrawTile(Background_Get(0), c.word, 0, 30, 40, 0);
      } else {
        Layer_DrawTilemap(nullptr, &map, 30, 40, 0);
      }
      const std::vector<RecordedBatch> drawn = Batches();
      ASSERT_EQ(drawn.size(), 1u);
      const std::vector<Vertex24>& v = drawn[0].v24;
      ASSERT_EQ(v.size(), 6u);
      const UV want[4] = {c.tl, c.tr, c.bl, c.br};
      const int at[4] = {kTL, kTR, kBL, kBR};
      // The corners stay those of an upright 16 x 8 tile at (30, 40) for every word. A quarter
      // turn changes the texture coordinates, not the shape of the quad.
      const float xs[4] = {30, 46, 30, 46}, ys[4] = {40, 40, 48, 48};
      for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(v[at[k]].u, want[k].u) << std::hex << c.word << " corner " << k << " single " << single;
        EXPECT_FLOAT_EQ(v[at[k]].v, want[k].v) << std::hex << c.word << " corner " << k << " single " << single;
        EXPECT_EQ(v[at[k]].x, xs[k]);
        EXPECT_EQ(v[at[k]].y, ys[k]);
      }
      // Vertices 3 and 4 repeat the bottom left and top right corners for the second triangle. If
      // they differed from 2 and 1, the texture would break along the diagonal.
      EXPECT_EQ(v[3].u, v[2].u);
      EXPECT_EQ(v[4].u, v[1].u);
    }
  }
}

TEST_F(ElementDrawTest, TrimmedPagesDrawEveryCellByItself) {
  // The stored 62 x 62 pixels sit one pixel in from each edge of a 64 x 64 frame. Tiles at the
  // border are then partly missing, so the page cannot be sampled as one regular grid.
  const TPE trimmed = Entry(0, 0, 62, 62, 1, 1, 64, 64);
  TileSet(2, 1, &trimmed);
  TilesetDrawInfo info;
  ASSERT_TRUE(Tileset_GetDrawInfo(Background_Get(0), &info));
  EXPECT_FALSE(info.whole);
  const CLayerTilemapElement map = Map(3, 2, 1);
  GR_CullRect = {0, 0, 10, 5};  // one cell in view; all are drawn
  const int64_t draws = Graphics::Batch().allocations;
  Layer_DrawTilemap(nullptr, &map, 100, 200, 7);
  EXPECT_EQ(Graphics::Batch().allocations - draws, 6) << "one draw per cell";
  const std::vector<RecordedBatch> drawn = Batches();
  // Vertices are summed over the batches because the number of batches is not what is tested; the
  // reservation count above already shows one draw for each of the 3 x 2 cells.
  size_t vertices = 0;
  float max_x = 0;
  for (const RecordedBatch& b : drawn) {
    vertices += b.v24.size();
    for (const Vertex24& v : b.v24) {
      max_x = std::max(max_x, v.x);
      EXPECT_EQ(v.z, 7) << "at the depth given";
    }
  }
  EXPECT_EQ(vertices, 6u * 6);
  // The third column starts at 100 + 2 * 16 = 132, so a vertex beyond that can only come from it.
  EXPECT_GT(max_x, 100 + 2 * 16) << "the last column too";
  EXPECT_EQ(Graphics::DrawDepth(), 0) << "the draw depth is back";
}

// The mask governs the single tile call as well as the map. Putting the default back restores the
// 4 x 4 tiles, which shows that the cells themselves were not altered.
TEST_F(ElementDrawTest, AGlobalMaskOfZeroDrawsNothing) {
  TileSet(2);
  const CLayerTilemapElement map = Map(4, 4, 1);
  Layer_SetTilemapGlobalMask(0);
  Layer_DrawTilemap(nullptr, &map, 0, 0, 0);
  Layer_DrawTile(Background_Get(0), 1, 0, 0, 0, 0);
  EXPECT_EQ(DrawnVertexCount(), 0u);
  Layer_SetTilemapGlobalMask(kTileDefaultMask);
  Layer_DrawTilemap(nullptr, &map, 0, 0, 0);
  EXPECT_EQ(DrawnVertexCount(), 16u * 6);
}

TEST_F(ElementDrawTest, FrameTableReadsStayInsideTheTable) {
  // 3 tiles of 2 frames: 6 entries. Indices and frames past them draw
  // nothing; AddressSanitizer sees any read beyond the table.
  CBackground* set = TileSet(3, 2);
  // Tile 2 at frame 1 is the last valid pair. A map's frame is not wrapped, so frame 2 of a
  // two-frame tile draws nothing, as do -1 and 1e30, while NaN still gives one tile.
  const struct {
    uint32_t word;
    float frame;
    size_t vertices;
  } cases[] = {{2, 1, 6}, {3, 0, 0}, {0x7FFFF, 0, 0}, {1, 2, 0}, {1, -1, 0}, {1, 1e30f, 0}, {1, NAN, 6}};
  for (const auto& c : cases) {
    CLayerTilemapElement map = Map(1, 1, c.word);
    map.m_frame = c.frame;
    Layer_DrawTilemap(nullptr, &map, 0, 0, 0);
    EXPECT_EQ(DrawnVertexCount(), c.vertices) << c.word << " frame " << c.frame;
  }
  // Tile 3 is past the three tiles and adds nothing, so the six vertices counted below come from
  // the next call alone. Unlike the map, the single tile call wraps its frame: 5 modulo 2 is 1.
  Layer_DrawTile(set, 3, 0, 0, 0, 0);
  Layer_DrawTile(set, 2, 5, 0, 0, 0);  // frame 5 wraps to 1
  EXPECT_EQ(DrawnVertexCount(), 6u);
  set->tile_columns = 0;  // no columns: nothing to divide by
  Layer_DrawTile(set, 1, 0, 0, 0, 0);
  const CLayerTilemapElement map = Map(1, 1, 1);
  Layer_DrawTilemap(nullptr, &map, 0, 0, 0);
  EXPECT_EQ(DrawnVertexCount(), 0u);
}

// With a layer given, the position is the layer's offset plus the map's own, 100 + 10 and 200 +
// 20, and the depth is the current draw depth. The three 999 arguments must leave no trace.
TEST_F(ElementDrawTest, ALayerPlacesTheMapAtTheDrawDepth) {
  TileSet(2);
  CLayerTilemapElement map = Map(1, 1, 1);
  map.m_x = 10;
  map.m_y = 20;
  CLayer layer;
  layer.m_xOffset = 100;
  layer.m_yOffset = 200;
  Graphics::SetDrawDepth(-3);
  Layer_DrawTilemap(&layer, &map, 999, 999, 999);
  Graphics::SetDrawDepth(0);
  const std::vector<RecordedBatch> drawn = Batches();
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].v24[0].x, 110);
  EXPECT_EQ(drawn[0].v24[0].y, 220);
  EXPECT_EQ(drawn[0].v24[0].z, -3);
}

TEST_F(ElementDrawTest, TileSetDrawInfoByTextureKind) {
  CBackground* set = TileSet(2);
  // A separator lies on both sides of a tile. With 2 across, the first tile starts at pixel 2 and
  // the next one 16 + 2 * 2 = 20 pixels later; with 1 down, the step is 8 + 2 = 10.
  set->tile_horizontal_separator = 2;
  set->tile_vertical_separator = 1;
  TilesetDrawInfo info;
  ASSERT_TRUE(Tileset_GetDrawInfo(set, &info));
  EXPECT_TRUE(info.whole);
  EXPECT_FLOAT_EQ(info.u_base, 2.0f / 64);
  EXPECT_FLOAT_EQ(info.v_base, 1.0f / 64);
  EXPECT_FLOAT_EQ(info.tile_u, 16.0f / 64);
  EXPECT_FLOAT_EQ(info.u_stride, 20.0f / 64);
  EXPECT_FLOAT_EQ(info.v_stride, 10.0f / 64);
  // Half the page's width stored in an untrimmed frame twice as wide: the
  // page's x scale is 1/2.
  TPE half = Entry(32, 0, 32, 64, 0, 0, 64, 64);
  // The entry's 32 stored pixels now stand for 64, a scale of 1/2. A 16 pixel tile takes 8 pixels
  // of the page, and the base is the entry's own left edge, 32 / 64.
  half.targetW = 64;
  set = TileSet(2, 1, &half);
  ASSERT_TRUE(Tileset_GetDrawInfo(set, &info));
  EXPECT_TRUE(info.whole);
  EXPECT_FLOAT_EQ(info.page_xscale, 0.5f);
  EXPECT_FLOAT_EQ(info.u_base, 0.5f);
  EXPECT_FLOAT_EQ(info.tile_u, 8.0f / 64);
  // Its own texture, no entry.
  set = Background_Insert(0, "own");
  set->tile_width = 16;
  set->tile_height = 8;
  set->texture = back_end_.page;
  // Without an entry the set's own size is the divisor, so the 8 pixel tile height becomes 8 / 32
  // and not 8 / 64.
  set->width = 64;
  set->height = 32;
  ASSERT_TRUE(Tileset_GetDrawInfo(set, &info));
  EXPECT_FLOAT_EQ(info.tile_v, 8.0f / 32);
  EXPECT_EQ(info.texture, GR_Texture_GetRecord(back_end_.page));
  set->texture = -1;
  EXPECT_FALSE(Tileset_GetDrawInfo(set, &info)) << "no texture";
  // A trimmed entry: its page scales, one tile at a time.
  const TPE trimmed = Entry(0, 0, 30, 60, 1, 2, 60, 64);
  set = TileSet(2, 1, &trimmed);
  ASSERT_TRUE(Tileset_GetDrawInfo(set, &info));
  EXPECT_FALSE(info.whole);
  // For a trimmed entry the scale is stored size over frame size: 30 / 60 across and 60 / 64 down.
  EXPECT_FLOAT_EQ(info.page_xscale, 0.5f);
  EXPECT_FLOAT_EQ(info.page_yscale, 60.0f / 64);
}

// ---- Backgrounds -----------------------------------------------------------------------------

TEST_F(ElementDrawTest, AStretchedBackgroundCoversTheRoomOnce) {
  CSprite* sprite = PageSprite(0, 10, 10);
  // The origin and the scales below are deliberately not neutral: none of them may shift or resize
  // a stretched background, which must still run exactly from (0, 0) to (640, 480).
  sprite->xoffset = 5;
  sprite->yoffset = 3;
  LayerBackgroundDesc desc;
  desc.visible = 1;
  desc.spriteIndex = 0;
  desc.stretch = 1;
  desc.xScale = 3;
  desc.yScale = 0.5f;
  desc.blend = 0xFFFFFF;
  desc.alpha = 1;
  CLayerBackgroundElement element;
  element.m_background = &desc;
  for (bool tiled : {false, true}) {
    desc.hTiled = desc.vTiled = tiled ? 1 : 0;
    Layer_DrawBackground(nullptr, &element);
    const std::vector<RecordedBatch> drawn = Batches();
    int32_t inside = 0;
    for (const RecordedBatch& b : drawn) {
      // Six vertices make one quad, and its bounding box is found from them so that the vertex
      // order does not matter. Writing q + 6 on the left avoids an unsigned subtraction on a short
      // batch.
      for (size_t q = 0; q + 6 <= b.v24.size(); q += 6) {
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        for (size_t i = q; i < q + 6; ++i) {
          x0 = std::min(x0, b.v24[i].x);
          y0 = std::min(y0, b.v24[i].y);
          x1 = std::max(x1, b.v24[i].x);
          y1 = std::max(y1, b.v24[i].y);
        }
        // Tiling may emit further copies, but one that merely touches the room's edge covers no
        // pixel and is not counted. Exactly one quad may overlap the room.
        if (x1 <= 0 || y1 <= 0 || x0 >= 640 || y0 >= 480) continue;  // outside the room
        ++inside;
        EXPECT_EQ(x0, 0);
        EXPECT_EQ(y0, 0);
        EXPECT_EQ(x1, 640);
        EXPECT_EQ(y1, 480);
      }
    }
    EXPECT_EQ(inside, 1) << "tiled " << tiled;
  }
  EXPECT_EQ(sprite->xoffset, 5) << "the origin is back";
  EXPECT_EQ(sprite->yoffset, 3);
}

TEST_F(ElementDrawTest, AColourFillCoversTheTargetAtHalfAlpha) {
  LayerBackgroundDesc desc;
  desc.visible = 1;
  desc.spriteIndex = -1;
  desc.blend = 0x123456;
  desc.alpha = 0.5f;
  CLayerBackgroundElement element;
  element.m_background = &desc;
  // A scale of 2 and a shift of (7, 8) make this world matrix clearly not the identity, so a draw
  // that replaced it without putting it back would fail the comparison at the end of the loop.
  Matrix world{{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 7, 8, 0, 1}};
  Graphics::SetMatrix(2, world.m);
  ShaderEntry entry;
  entry.name = "sh_test";
  Shader* shader = Shader_Add(entry);
  ASSERT_NE(shader, nullptr);
  for (bool with_shader : {false, true}) {
    Shader_Select(with_shader ? shader : nullptr);
    Layer_DrawBackground(nullptr, &element);
    const std::vector<RecordedBatch> drawn = Batches();
    ASSERT_EQ(drawn.size(), 1u) << with_shader;
    EXPECT_EQ(drawn[0].topology, pal::GpuTopology::kTriangleStrip);
    // The strip spans -1 to 1 on both axes, which covers the target whatever its size. Its order
    // is two vertices at the left edge, then two at the right.
    const float xs[4] = {-1, -1, 1, 1}, ys[4] = {-1, 1, -1, 1};
    if (with_shader) {
      ASSERT_EQ(drawn[0].v24.size(), 4u);
      // A selected shader gets the textured vertex format with the white texture and u, v from 0
      // to 1; without one the plain colour format is used.
      EXPECT_EQ(drawn[0].texture, WhiteTextureId());
      for (int i = 0; i < 4; ++i) {
        // Half of 255 is 127.5, which is cut down to 0x7F, and the blend value fills the lower 24
        // bits unchanged.
        EXPECT_EQ(drawn[0].v24[i].colour, 0x7F123456u);
        EXPECT_EQ(drawn[0].v24[i].x, xs[i]);
        EXPECT_EQ(drawn[0].v24[i].y, ys[i]);
        EXPECT_EQ(drawn[0].v24[i].u, xs[i] > 0 ? 1 : 0);
        EXPECT_EQ(drawn[0].v24[i].v, ys[i] > 0 ? 1 : 0);
      }
    } else {
      ASSERT_EQ(drawn[0].v16.size(), 4u);
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(drawn[0].v16[i].colour, 0x7F123456u);
        EXPECT_EQ(drawn[0].v16[i].x, xs[i]);
        EXPECT_EQ(drawn[0].v16[i].y, ys[i]);
        EXPECT_EQ(drawn[0].v16[i].z, 1);
      }
    }
    float after[16];
    Graphics::GetMatrix(2, after);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(after[i], world.m[i]) << "the world matrix is back";
  }
  // Alphas outside 0..1 clamp.
  Shader_Select(nullptr);
  for (float alpha : {-1.0f, 2.0f}) {
    desc.alpha = alpha;
    Layer_DrawBackground(nullptr, &element);
    const std::vector<RecordedBatch> drawn = Batches();
    // Alpha -1 clamps to 0 and is still submitted: a fully transparent fill gives a batch like any
    // other.
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].v16[0].colour >> 24, alpha < 0 ? 0u : 0xFFu);
  }
}

// ---- Sprites and tiles -----------------------------------------------------------------------

TEST_F(ElementDrawTest, ATileWithANegativeScaleIsCulledWhereItLands) {
  PageSprite(0, 32, 32);
  GR_NoCulling = 1;  // the tile's own test, not the sprite's
  CLayerTileElement tile;
  tile.m_visible = 1;
  tile.m_spriteIndex = 0;
  tile.m_x = 100;
  tile.m_y = 0;
  tile.m_width = 20;
  tile.m_height = 10;
  // The sign turns the 20 pixel width to the left of x = 100. A test that took m_x as the left
  // edge would cull the wrong views.
  tile.m_xScale = -1;
  // Drawn over x 80 .. 100.
  const struct {
    float left, right;
    bool drawn;
  } cases[] = {{60, 79.5f, false}, {60, 80, true}, {99, 150, true}, {100, 150, true}, {100.5f, 150, false}};
  for (const auto& c : cases) {
    // Touching counts as in view: a view that ends at 80 or starts at 100 still draws the tile,
    // while 79.5 and 100.5 miss it.
    GR_CullRect = {c.left, -10, c.right, 100};
    Layer_DrawTileElement(nullptr, &tile);
    EXPECT_EQ(DrawnVertexCount() > 0, c.drawn) << c.left << " .. " << c.right;
  }
  tile.m_visible = 0;
  Layer_DrawTileElement(nullptr, &tile);
  EXPECT_EQ(DrawnVertexCount(), 0u);
}

TEST_F(ElementDrawTest, TileBatchRecordsDrawLikeTilesAndStayInsideTheirArray) {
  PageSprite(0, 32, 32);
  GR_NoCulling = 1;
  // The count, then two records: one visible in view, one hidden.
  std::vector<int32_t> array(1 + 2 * sizeof(LayerTileBatchRecord) / 4, 0);
  // The first integer holds the count, and the records follow straight after it, which is why the
  // copy and the base pointer both start at element 1.
  array[0] = 2;
  LayerTileBatchRecord records[2] = {};
  for (LayerTileBatchRecord& r : records) {
    r.x = 10;
    r.y = 12;
    r.width = r.height = 4;
    r.xScale = r.yScale = 1;
    r.blend = 0xFFFFFF;
    r.alpha = 1;
  }
  records[0].visible = 1;
  std::memcpy(array.data() + 1, records, sizeof records);
  CLayerTileBatchElement element;
  // The element only borrows the array and the block below, which are locals of this test and must
  // outlive both draw calls.
  element.m_tiles = array.data();
  element.m_tileCount = 2;
  LayerTileBlock block;
  block.count = 4;
  const auto* base = reinterpret_cast<const uint8_t*>(array.data() + 1);
  block.records[0].tile = base;
  block.records[1].tile = base + sizeof(LayerTileBatchRecord);
  block.records[2].tile = base + sizeof(LayerTileBatchRecord) + 4;  // runs past the array: skipped
  block.records[3].tile = nullptr;
  element.m_blocksFirst = element.m_blocksLast = &block;
  element.m_blocksCount = 1;
  CLayer layer;
  layer.m_xOffset = 1;
  Layer_DrawTileBatch(&layer, &element);
  const std::vector<RecordedBatch> drawn = Batches();
  // Four pointers are listed but one quad comes out: the hidden record, the one that overruns the
  // array and the null one each add nothing.
  ASSERT_EQ(drawn.size(), 1u);
  ASSERT_EQ(drawn[0].v24.size(), 6u);
  EXPECT_EQ(drawn[0].v24[0].x, 11);
  // With the layer's offset the record covers x 11 to 15 and y 12 to 16, so a view that starts at
  // (20, 20) misses it.
  GR_CullRect = {20, 20, 30, 30};
  Layer_DrawTileBatch(&layer, &element);
  EXPECT_EQ(DrawnVertexCount(), 0u) << "culled";
}

TEST_F(ElementDrawTest, SpriteElementsDrawAtTheLayerOffset) {
  PageSprite(0, 8, 8);
  CLayerSpriteElement element;
  element.m_spriteIndex = 0;
  element.m_x = 10;
  element.m_y = 20;
  CLayer layer;
  layer.m_xOffset = 5;
  layer.m_yOffset = 6;
  Layer_DrawSpriteElement(&layer, &element);
  const std::vector<RecordedBatch> drawn = Batches();
  ASSERT_EQ(drawn.size(), 1u);
  ASSERT_EQ(drawn[0].v24.size(), 6u);
  EXPECT_EQ(drawn[0].v24[0].x, 15);
  EXPECT_EQ(drawn[0].v24[0].y, 26);
  // No sprite was made at index 7, so the element draws nothing.
  element.m_spriteIndex = 7;
  Layer_DrawSpriteElement(&layer, &element);
  EXPECT_EQ(DrawnVertexCount(), 0u);
}

// ---- Particle systems ------------------------------------------------------------------------

TEST_F(ElementDrawTest, ParticleSystemsDrawWithTheirTransformUnlessAutomaticDrawingIsOff) {
  // The shape textures must exist before the drawing, since the particle type below uses one of
  // the built-in shapes.
  ParticleShapes_CreateTextures();
  const int32_t id = ParticleSystem_Create(-1, true, nullptr);
  ParticleSystem_SetPosition(id, 10, 20);
  ParticleSystem_SetAngle(id, 30);
  const int32_t type = ParticleType_Create();
  ParticleType_Get(type)->shape = pt_shape_square;
  ParticleSystem_CreateParticles(id, 0, 0, type, 1);
  CLayerParticleSystemElement element;
  element.m_systemId = id;
  element.m_angle = 60;  // 90 degrees in all
  element.m_xScale = 2;
  element.m_x = 5;
  element.m_y = 6;
  element.m_blend = 0x00FF00;
  element.m_alpha = 0.25f;
  float before[16];
  Graphics::GetMatrix(2, before);

  ParticleSystem_SetAutoDraw(id, false);
  Layer_DrawParticleSystemElement(&element);
  EXPECT_EQ(DrawnVertexCount(), 0u);

  ParticleSystem_SetAutoDraw(id, true);
  Layer_DrawParticleSystemElement(&element);
  const std::vector<RecordedBatch> batches = Batches();
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].v24.size(), 6u);
  // The particle at the system's position, tinted by the element.
  EXPECT_EQ(batches[0].v24[0].x, 10 - 32.0f);
  EXPECT_EQ(batches[0].v24[0].y, 20 - 32.0f);
  EXPECT_EQ(batches[0].v24[0].colour, GR_Draw_GetQuadColours(0x00FF00, 0.25)[0]);
  // The system's position moves by the element's; a point one to its right
  // is scaled by 2 and turned a quarter counter-clockwise on screen (up).
  Matrix transform;
  std::copy(ParticleSystem_Get(id)->matrix, ParticleSystem_Get(id)->matrix + 16, transform.m);
  const struct {
    Vec3 in, out;
  } points[] = {{{10, 20, 0}, {15, 26, 0}}, {{11, 20, 0}, {15, 24, 0}}, {{10, 21, 0}, {16, 26, 0}}};
  // The transform pivots on the system's position. (11, 20) is 1 to its right, becomes 2 by the x
  // scale, turns to 2 up and lands at (15, 26 - 2). (10, 21) keeps its length of 1, since the y
  // scale is not set.
  for (const auto& p : points) {
    Vec3 out{};
    Matrix_TransformPoint(transform, &out, &p.in);
    // Compared with a tolerance because the sine and cosine of 90 degrees are not exact in
    // floating point.
    EXPECT_NEAR(out.x, p.out.x, 1e-4) << p.in.x << "," << p.in.y;
    EXPECT_NEAR(out.y, p.out.y, 1e-4) << p.in.x << "," << p.in.y;
  }
  float after[16];
  Graphics::GetMatrix(2, after);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(after[i], before[i]) << "the world matrix is back";

  element.m_systemId = id + 1;
  Layer_DrawParticleSystemElement(&element);
  EXPECT_EQ(DrawnVertexCount(), 0u) << "no such system";
}

TEST_F(ElementDrawTest, ActivationMakesTheElementsParticleSystem) {
  ParticleSystemAsset_Add(CParticleSystemAsset{});
  // Two assets are added so that index 1 differs from the first one; a system made from the wrong
  // asset would show up in the check below.
  ParticleSystemAsset_Add(CParticleSystemAsset{});
  CLayer* layer = layer_support::MakeLayer(&room_, 4, 0, false);
  CLayerParticleSystemElement* element = Layer_NewParticleSystemElement();
  // Set before the element is added, because adding it with activation on creates the system from
  // this index and stores the new id in m_systemId.
  element->m_assetIndex = 1;
  Layer_AddNewElement(&room_, layer, element, true);
  const CParticleSystem* system = ParticleSystem_Get(element->m_systemId);
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->asset, 1);
  EXPECT_EQ(system->element, element->m_id);
  EXPECT_TRUE(system->destroy_at_room_end) << "a room's own system is not persistent";
}

}  // namespace
}  // namespace layer_test
