// Textured quads: every operation's corners, texture coordinates and corner
// colours on the recording device; and one quad drawn from a page that
// gamekit wrote as a PNG, through the front end on llvmpipe, read back.
#include <gtest/gtest.h>
#include "support/test_needs.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "services/engine_globals.h"
#include "services/game_data.h"
#include "engine/vesker_startup.h"
#include "gamekit/game_builder.h"
#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/render_states.h"
#include "gfx/texture_table.h"
#include "gfx/textured_quads.h"
#include "gfx/view_area.h"
#include "pal/console_output.h"
#include "recording_fixture.h"
#include "vm/code_load_state.h"
#include "support/drawn_vertices.h"
#include "support/recorded_batches.h"

namespace {

using QuadVertex = DrawnVertex24;

class TexturedQuadTest : public gfx_test::RecordingTest {
 protected:
  void SetUp() override {
    gfx_test::RecordingTest::SetUp();
    Primitives_Reset();
    Start(64, 64);
    GR_Texture_FreeAllWithBackends();
    TexturePages_Reset();
    pixels_.assign(16 * 8 * 4, 0x80);
    id_ = GR_Texture_CreateFromData(16, 8, pixels_.data(), pixels_.size(), 6);
    ASSERT_GE(id_, 0);
    tex_ = GR_Texture_GetRecord(id_);
    ASSERT_NE(tex_, nullptr);
    tw_ = tex_->texelWidth;
    th_ = tex_->texelHeight;
    // An image trimmed inside a 20 x 12 frame: 8 x 4 source pixels at (2, 1)
    // on the page, landing at (3, 2) in the frame.
    tpe_.srcX = 2;
    tpe_.srcY = 1;
    tpe_.srcW = 8;
    tpe_.srcH = 4;
    tpe_.targetX = 3;
    tpe_.targetY = 2;
    tpe_.targetW = 8;
    tpe_.targetH = 4;
    tpe_.boundW = 20;
    tpe_.boundH = 12;
    tpe_.texture = static_cast<int16_t>(id_);
    Graphics::Flush();
    Gpu().ClearRecords();
  }
  void TearDown() override {
    GR_Texture_FreeAllWithBackends();
    TexturePages_Reset();
    Primitives_Reset();
    GR_SetActiveCameraIs2D(true);
    gfx_test::RecordingTest::TearDown();
  }
  std::vector<QuadVertex> Drawn(std::vector<pal::GpuTopology>* topologies = nullptr) {
    return DrawnVertices24(Gpu(), topologies);
  }
  // Positions of the standard order TL, TR, BR, BR, BL, TL.
  static void ExpectCorners(const std::vector<QuadVertex>& v, const float want[8], const char* what,
                            float tolerance = 1e-4f) {
    ASSERT_EQ(v.size(), 6u) << what;
    const int corner[6] = {0, 1, 2, 2, 3, 0};
    for (int i = 0; i < 6; ++i) {
      EXPECT_NEAR(v[i].x, want[2 * corner[i]], tolerance) << what << " vertex " << i;
      EXPECT_NEAR(v[i].y, want[2 * corner[i] + 1], tolerance) << what << " vertex " << i;
    }
  }
  static void ExpectUVs(const std::vector<QuadVertex>& v, float uL, float vT, float uR, float vB, const char* what) {
    ASSERT_EQ(v.size(), 6u) << what;
    EXPECT_FLOAT_EQ(v[0].u, uL) << what;
    EXPECT_FLOAT_EQ(v[0].v, vT) << what;
    EXPECT_FLOAT_EQ(v[2].u, uR) << what;
    EXPECT_FLOAT_EQ(v[2].v, vB) << what;
    EXPECT_FLOAT_EQ(v[4].u, uL) << what;
    EXPECT_FLOAT_EQ(v[4].v, vB) << what;
  }

  std::vector<uint8_t> pixels_;
  int32_t id_ = -1;
  Texture* tex_ = nullptr;
  float tw_ = 0, th_ = 0;
  TPE tpe_;
};

TEST_F(TexturedQuadTest, WholeTextureAndWholeEntry) {
  GR_Draw_SetAlpha(0.5);
  ASSERT_TRUE(GR_Texture_Draw(id_, 10, 20));
  auto v = Drawn();
  const float whole[8] = {10, 20, 26, 20, 26, 28, 10, 28};
  ExpectCorners(v, whole, "texture");
  ExpectUVs(v, 0, 0, 16 * tw_, 8 * th_, "texture");
  for (const auto& q : v) EXPECT_EQ(q.colour, 0x7FFFFFFFu);
  ASSERT_TRUE(GR_TPE_Draw(&tpe_, 10, 20));
  v = Drawn();
  const float entry[8] = {13, 22, 21, 22, 21, 26, 13, 26};
  ExpectCorners(v, entry, "entry");
  ExpectUVs(v, 2 * tw_, 1 * th_, 10 * tw_, 5 * th_, "entry");
}

TEST_F(TexturedQuadTest, AZeroTargetSizeIsDrawnOneWideAndWrittenBack) {
  tpe_.targetW = 0;
  ASSERT_TRUE(GR_TPE_Draw(&tpe_, 0, 0));
  EXPECT_EQ(tpe_.targetW, 1);
  const auto v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_FLOAT_EQ(v[1].x - v[0].x, 1);
}

TEST_F(TexturedQuadTest, NothingReadyNothingDrawn) {
  EXPECT_FALSE(GR_Texture_Draw(999, 0, 0));
  EXPECT_FALSE(GR_Texture_DrawExt(-1, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
  EXPECT_FALSE(GR_TPE_Draw(nullptr, 0, 0));
  TPE orphan = tpe_;
  orphan.texture = 999;
  EXPECT_FALSE(GR_TPE_DrawExt(&orphan, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
  EXPECT_TRUE(Drawn().empty());
}

// Quads queued with a texture that is freed before the batch is flushed
// (a sprite drawn and then deleted or replaced in the same event) are drawn
// with that texture, as they were asked for; later draws of the freed
// texture draw nothing.
struct QueuedDraw {
  const char* what;
  bool (*draw)(int32_t id, TPE* tpe);
};

class QueuedQuadTest : public TexturedQuadTest, public ::testing::WithParamInterface<QueuedDraw> {};

TEST_P(QueuedQuadTest, QuadsQueuedBeforeTheirTextureIsFreedAreDrawnWithIt) {
  const QueuedDraw& c = GetParam();
  ASSERT_TRUE(c.draw(id_, &tpe_));
  ASSERT_TRUE(c.draw(id_, &tpe_));
  // The device texture is made by the first draw.
  ASSERT_TRUE(tex_->backend != nullptr && tex_->backend->gpu != nullptr);
  const uint32_t device_id = tex_->backend->gpu->texture.id;
  ASSERT_NE(device_id, WhiteTextureId());
  GR_Texture_Free(id_);
  EXPECT_FALSE(c.draw(id_, &tpe_));
  const std::vector<RecordedBatch> batches = RecordedBatches(Gpu());
  size_t vertices = 0;
  for (const RecordedBatch& b : batches) {
    vertices += b.v24.size();
    EXPECT_EQ(b.texture, device_id);
  }
  EXPECT_EQ(vertices, 12u);
}

INSTANTIATE_TEST_SUITE_P(
    Draws, QueuedQuadTest,
    ::testing::Values(
        QueuedDraw{"texture", [](int32_t id, TPE*) { return GR_Texture_Draw(id, 10, 20); }},
        QueuedDraw{"textureext",
                   [](int32_t id, TPE*) { return GR_Texture_DrawExt(id, 0, 0, 4, 4, 2, 2, 0.5f, 0xFFFFFF, 1); }},
        QueuedDraw{"entry", [](int32_t, TPE* tpe) { return GR_TPE_Draw(tpe, 10, 20); }},
        QueuedDraw{"entryext",
                   [](int32_t, TPE* tpe) { return GR_TPE_DrawExt(tpe, 0, 0, 4, 4, 2, 2, 0.5f, 0xFFFFFF, 1); }}),
    [](const ::testing::TestParamInfo<QueuedDraw>& info) { return std::string(info.param.what); });

// Sprite draws of one page append to one batch: each quad lands after the
// last with its own corners, the entry's UVs, its colour and the draw depth
// of its moment; a draw after the page is freed draws nothing.
TEST_F(TexturedQuadTest, SpriteQuadsOfOnePageAppendToOneBatch) {
  struct SpriteCase {
    float x, y, depth;
    uint32_t colour;
    double alpha;
  };
  const SpriteCase sprites[] = {{10, 20, 0, 0xFFFFFF, 1.0}, {-5, 7, 3, 0x123456, 0.5}, {30, 1, -2, 0xFFFFFF, 0.25}};
  // Batch memory with room for all three, so that only the merge rules end a batch.
  Graphics::AllocVerts(4, nullptr, 24, 64);
  Graphics::Flush();
  Gpu().ClearRecords();
  for (const SpriteCase& s : sprites) {
    Graphics::SetDrawDepth(s.depth);
    EXPECT_TRUE(GR_TPE_DrawExt(&tpe_, 4, 3, s.x, s.y, 2, 1, 0, s.colour, s.alpha));
  }
  Graphics::Flush();
  // One batch: its quads may go as several draws (one reaching past the
  // view's sides goes alone), one after another from one buffer.
  ASSERT_FALSE(Gpu().Draws().empty());
  std::vector<uint8_t> vertices;
  uint32_t next = 0;
  for (const auto& d : Gpu().Draws()) {
    EXPECT_EQ(d.first_vertex, next);
    EXPECT_EQ(d.vertex_buffer.id, Gpu().Draws()[0].vertex_buffer.id);
    EXPECT_EQ(d.offset, Gpu().Draws()[0].offset);
    next += d.vertex_count;
    vertices.insert(vertices.end(), d.vertices.begin(), d.vertices.end());
  }
  ASSERT_EQ(next, 18u);
  ASSERT_EQ(vertices.size(), 18u * 24);
  const int corner[6] = {0, 1, 2, 2, 3, 0};
  for (int k = 0; k < 3; ++k) {
    const SpriteCase& s = sprites[k];
    // (target - origin) x scale about the anchor: L = (3 - 4) x 2, T = 2 - 3.
    const float L = s.x - 2, T = s.y - 1, R = L + 16, B = T + 4;
    const float want_x[4] = {L, R, R, L}, want_y[4] = {T, T, B, B};
    const float want_u[4] = {2 * tw_, 10 * tw_, 10 * tw_, 2 * tw_}, want_v[4] = {th_, th_, 5 * th_, 5 * th_};
    const uint32_t want_colour = (static_cast<uint32_t>(s.alpha * 255) << 24) | s.colour;
    for (int i = 0; i < 6; ++i) {
      float f[6];
      std::memcpy(f, vertices.data() + static_cast<size_t>(k * 6 + i) * 24, 24);
      uint32_t colour;
      std::memcpy(&colour, &f[2], 4);
      const int c = corner[i];
      EXPECT_FLOAT_EQ(f[0], want_u[c]) << "quad " << k << " vertex " << i;
      EXPECT_FLOAT_EQ(f[1], want_v[c]) << "quad " << k << " vertex " << i;
      EXPECT_EQ(colour, want_colour) << "quad " << k << " vertex " << i;
      EXPECT_FLOAT_EQ(f[3], want_x[c]) << "quad " << k << " vertex " << i;
      EXPECT_FLOAT_EQ(f[4], want_y[c]) << "quad " << k << " vertex " << i;
      EXPECT_FLOAT_EQ(f[5], s.depth) << "quad " << k << " vertex " << i;
    }
  }
  Graphics::SetDrawDepth(0);
  Gpu().ClearRecords();
  GR_Texture_Free(id_);
  EXPECT_FALSE(GR_TPE_DrawExt(&tpe_, 4, 3, 0, 0, 2, 1, 0, 0xFFFFFF, 1.0));
  EXPECT_TRUE(Drawn().empty());
}

// A sprite quad drawn into a batch of its own page appends inline when it can
// (a ready page, cached white, no rotation, a target of nonzero size); any
// other quad takes the general path. Drawn twice in a row, the first quad of
// each case opens the batch and the second appends to it: both must give the
// same bytes and the same answer, whichever path the second one took.
TEST_F(TexturedQuadTest, AnAppendedSpriteQuadIsTheSameAsTheFirst) {
  struct RepeatCase {
    const char* name;
    float xorigin, yorigin, x, y, xscale, yscale, angle;
    uint32_t colour;
    double alpha;
    float depth;
    bool corner_ids;
    int16_t target_w;
  };
  const RepeatCase cases[] = {
      {"white, full alpha", 4, 3, 10, 20, 2, 1, 0, 0xFFFFFF, 1.0, 0, false, 8},
      {"white, half alpha", 4, 3, 10, 20, 2, 1, 0, 0xFFFFFF, 0.5, 0, false, 8},
      {"white within the alpha tolerance of the last", 4, 3, 10, 20, 2, 1, 0, 0xFFFFFF, 0.50005, 0, false, 8},
      {"mirrored, fractional place, at a depth", -1.5f, 7, 0.25f, -3.75f, -1, 3.5f, 0, 0xFFFFFF, 1.0, 12.5f, false,
       8},
      {"white with corner ids", 4, 3, 10, 20, 2, 1, 0, 0xFFFFFF, 0.75, 0, true, 8},
      {"below the rotation threshold", 4, 3, 10, 20, 2, 1, -0.0009f, 0xFFFFFF, 1.0, 0, false, 8},
      {"rotated", 4, 3, 10, 20, 2, 1, 0.5f, 0xFFFFFF, 1.0, 0, false, 8},
      {"coloured", 4, 3, 10, 20, 2, 1, 0, 0x123456, 1.0, 0, false, 8},
      {"zero target width", 4, 3, 10, 20, 2, 1, 0, 0xFFFFFF, 1.0, 0, false, 0},
  };
  for (const RepeatCase& c : cases) {
    // Batch memory with room for both, so only the merge rules end a batch.
    Graphics::AllocVerts(4, nullptr, 24, 64);
    Graphics::Flush();
    Gpu().ClearRecords();
    Graphics::SetDrawDepth(c.depth);
    GR_Draw_SetCornerIdMode(c.corner_ids);
    TPE tpe = tpe_;
    tpe.targetW = c.target_w;
    bool drew[2];
    for (bool& d : drew)
      d = GR_TPE_DrawExt(&tpe, c.xorigin, c.yorigin, c.x, c.y, c.xscale, c.yscale, c.angle, c.colour, c.alpha);
    Graphics::Flush();
    EXPECT_TRUE(drew[0]) << c.name;
    EXPECT_TRUE(drew[1]) << c.name;
    ASSERT_EQ(Gpu().Draws().size(), 1u) << c.name;
    const auto& draw = Gpu().Draws()[0];
    ASSERT_EQ(draw.vertex_count, 12u) << c.name;
    EXPECT_EQ(std::memcmp(draw.vertices.data(), draw.vertices.data() + 6 * 24, 6 * 24), 0) << c.name;
    float first_depth;
    std::memcpy(&first_depth, draw.vertices.data() + 20, 4);
    EXPECT_EQ(first_depth, c.depth) << c.name;
  }
  Graphics::SetDrawDepth(0);
  GR_Draw_SetCornerIdMode(false);
  Gpu().ClearRecords();
}

TEST_F(TexturedQuadTest, ExtOriginScaleRotationAndColour) {
  struct Case {
    const char* name;
    float angle;
    float corners[8];
  };
  // Origin (4, 2), scale (2, 0.5), anchor (100, 50): edges L -8, T -1, R 24, B 3.
  const Case cases[] = {
      {"unrotated", 0, {92, 49, 124, 49, 124, 53, 92, 53}},
      {"0.0005 counts as unrotated", 0.0005f, {92, 49, 124, 49, 124, 53, 92, 53}},
      // (x + c px + s py, y - s px + c py) with s 1, c 0
      {"quarter turn", 1.5707964f, {99, 58, 99, 26, 103, 26, 103, 58}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(GR_Texture_DrawExt(id_, 4, 2, 100, 50, 2, 0.5f, c.angle, 0x0000FF, 0.25));
    const auto v = Drawn();
    ExpectCorners(v, c.corners, c.name, 1e-3f);
    ExpectUVs(v, 0, 0, 16 * tw_, 8 * th_, c.name);
    EXPECT_EQ(v[0].colour, 0x3F0000FFu) << c.name;
  }
  ASSERT_TRUE(GR_TPE_DrawExt(&tpe_, 4, 2, 100, 50, 2, 0.5f, 0, 0x00FF00, 1.0));
  // L = (3 - 4) x 2, T = (2 - 2) x 0.5, R = L + 16, B = T + 2.
  const auto v = Drawn();
  const float entry[8] = {98, 50, 114, 50, 114, 52, 98, 52};
  ExpectCorners(v, entry, "entry");
  ExpectUVs(v, 2 * tw_, th_, 10 * tw_, 5 * th_, "entry");
  EXPECT_EQ(v[0].colour, 0xFF00FF00u);
}

TEST_F(TexturedQuadTest, AZeroSizedTextureBecomesEightByEightForGood) {
  tex_->width = 0;
  ASSERT_TRUE(GR_Texture_DrawExt(id_, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
  const auto v = Drawn();
  const float eight[8] = {0, 0, 8, 0, 8, 8, 0, 8};
  ExpectCorners(v, eight, "8 x 8");
  ExpectUVs(v, 0, 0, 1, 1, "8 x 8");  // the whole back-end texture
  EXPECT_EQ(tex_->width, 8);
  EXPECT_EQ(tex_->backendHeight, 8);
  EXPECT_EQ(tex_->texelWidth, 0.125f);
}

TEST_F(TexturedQuadTest, PartOfATexture) {
  ASSERT_TRUE(GR_Texture_DrawPart(id_, 4, 2, 6, 3, 10, 10, 2, 2, 0, 0xFFFFFF, 1));
  const auto v = Drawn();
  const float want[8] = {10, 10, 22, 10, 22, 16, 10, 16};
  ExpectCorners(v, want, "part");
  ExpectUVs(v, 4 * tw_, 2 * th_, 10 * tw_, 5 * th_, "part");
}

TEST_F(TexturedQuadTest, PartOfAnEntryIsClippedToTheTrimmedImage) {
  struct Case {
    const char* name;
    float left, top, width, height;
    bool drawn;
    float corners[4];  // TL x, TL y, BR x, BR y
    float uv[4];       // uL, vT, uR, vB in page pixels
  };
  const Case cases[] = {
      {"inside", 4, 3, 2, 2, true, {0, 0, 4, 2}, {3, 2, 5, 4}},
      // Starts left of the border by 3: moved right by 3 x xscale (2).
      {"left of the border", 0, 2, 5, 2, true, {6, 0, 10, 2}, {2, 1, 4, 3}},
      {"past the right and bottom", 9, 4, 100, 100, true, {0, 0, 4, 2}, {8, 3, 10, 5}},
      {"all in the border", 14, 0, 4, 4, false, {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(GR_TPE_DrawPart(&tpe_, c.left, c.top, c.width, c.height, 0, 0, 2, 1, 0, 0xFFFFFF, 1)) << c.name;
    const auto v = Drawn();
    if (!c.drawn) {
      EXPECT_TRUE(v.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(v.size(), 6u) << c.name;
    // Order TL, TR, BL, TR, BR, BL.
    EXPECT_NEAR(v[0].x, c.corners[0], 1e-4f) << c.name;
    EXPECT_NEAR(v[0].y, c.corners[1], 1e-4f) << c.name;
    EXPECT_NEAR(v[4].x, c.corners[2], 1e-4f) << c.name;
    EXPECT_NEAR(v[4].y, c.corners[3], 1e-4f) << c.name;
    EXPECT_NEAR(v[2].x, c.corners[0], 1e-4f) << c.name;  // BL
    EXPECT_NEAR(v[2].y, c.corners[3], 1e-4f) << c.name;
    EXPECT_FLOAT_EQ(v[0].u, c.uv[0] * tw_) << c.name;
    EXPECT_FLOAT_EQ(v[0].v, c.uv[1] * th_) << c.name;
    EXPECT_FLOAT_EQ(v[4].u, c.uv[2] * tw_) << c.name;
    EXPECT_FLOAT_EQ(v[4].v, c.uv[3] * th_) << c.name;
  }
  // The general form has no empty-part test: the same rectangle emits a quad.
  EXPECT_TRUE(GR_TPE_DrawGeneral(&tpe_, 14, 0, 4, 4, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1));
  EXPECT_EQ(Drawn().size(), 6u);
}

TEST_F(TexturedQuadTest, GeneralFormsColourEachCornerAndRotateFromATenThousandth) {
  ASSERT_TRUE(GR_Texture_DrawGeneral(id_, 0, 0, 4, 2, 0, 0, 1, 1, 0.0005f, 0x000001, 0x000002, 0x000003,
                                     0x000004, 0.5));
  auto v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  const uint32_t want[6] = {0x7F000001u, 0x7F000002u, 0x7F000003u, 0x7F000003u, 0x7F000004u, 0x7F000001u};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i].colour, want[i]) << i;
  EXPECT_NE(v[1].y, 0.0f) << "0.0005 rad is turned by the general forms";
  // The page form rounds the alpha and marks corner ids when asked.
  GR_Draw_SetCornerIdMode(true);
  ASSERT_TRUE(GR_TPE_DrawGeneral(&tpe_, 3, 2, 8, 4, 0, 0, 1, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0.5));
  v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[0].colour, 0x80FEFFFEu);
  EXPECT_EQ(v[1].colour, 0x80FEFFFFu);
  EXPECT_EQ(v[2].colour, 0x80FFFFFEu);
  EXPECT_EQ(v[4].colour, 0x80FFFFFFu);
  ExpectUVs(v, 2 * tw_, 1 * th_, 10 * tw_, 5 * th_, "general entry");
}

TEST_F(TexturedQuadTest, TiledTextureStartsAlignedAndSwapsRedAndBlue) {
  struct Case {
    const char* name;
    float x;
    bool tile_x;
    std::vector<float> columns;  // left edges of the tiles of the first row
  };
  // 16 x 8 texture at scale 2: a 32 x 16 step; region x 0..64, y 0..10.
  const Case cases[] = {
      {"tiled", 10, true, {-22, 10, 42}},
      {"not tiled", 10.4f, false, {10}},
  };
  for (const Case& c : cases) {
    std::vector<pal::GpuTopology> topologies;
    ASSERT_TRUE(GR_Texture_DrawTiled(id_, 0, 0, c.x, 0, 2, 2, c.tile_x, false, 0, 0, 64, 10, 0x0000FF, 1));
    const auto v = Drawn(&topologies);
    // Fans reach the device as triangle lists: 6 vertices per tile.
    ASSERT_EQ(v.size(), 6 * c.columns.size()) << c.name;
    for (size_t i = 0; i < c.columns.size(); ++i) EXPECT_EQ(v[6 * i].x, c.columns[i]) << c.name << " " << i;
    EXPECT_EQ(v[0].colour, 0xFFFF0000u) << c.name;
    EXPECT_EQ(v[1].u, 16 * tw_) << c.name;
  }
  EXPECT_FALSE(GR_Texture_DrawTiled(id_, 0, 0, 0, 0, 0.01f, 1, true, true, 0, 0, 64, 64, 0, 1));
}

TEST_F(TexturedQuadTest, TiledEntryCoversTheCullRectangle) {
  GR_SetCullRect(0, 0, 40, 12, 0);
  // Frame 20 x 12 at scale 1: spanX = ((40.999 + 0.999 + 19) / 20 + 2) x 20.
  ASSERT_TRUE(GR_TPE_DrawTiled(&tpe_, 0, 0, 5, 0, 1, 1, true, false, 0, 0, 0, 0, 0xFFFFFF, 1));
  const auto v = Drawn();
  ASSERT_FALSE(v.empty());
  ASSERT_EQ(v.size() % 6, 0u);
  // x' = fmod(5 + 0.999, 20) - 0.999 - 20 = -15; tiles every 20 from there,
  // each placed at its target x; the first colour on the bottom-left corner.
  EXPECT_NEAR(v[0].x, -15 + 3, 1e-3f);
  EXPECT_NEAR(v[6].x, 5 + 3, 1e-3f);
  EXPECT_FLOAT_EQ(v[0].v, 5 * th_);  // (X0, Y1) with vB
  EXPECT_NEAR(v[0].y - v[1].y, 4, 1e-4f);
  // Nothing tiles with a near-zero scale; no tiling draws one copy.
  EXPECT_FALSE(GR_TPE_DrawTiled(&tpe_, 0, 0, 0, 0, 0.00005f, 1, true, true, 0, 0, 0, 0, 0, 1));
  ASSERT_TRUE(GR_TPE_DrawTiled(&tpe_, 0, 0, 0, 0, 1, 1, false, false, 0, 0, 0, 0, 0xFFFFFF, 1));
  EXPECT_EQ(Drawn().size(), 6u);
}

TEST_F(TexturedQuadTest, EmitQuadWritesTheStandardOrder) {
  const float corners[8] = {0, 0, 4, 0, 4, 4, 0, 4};
  ASSERT_TRUE(GR_Texture_EmitQuad(tex_->backend, corners, 0.1f, 0.2f, 0.3f, 0.4f, 1, 2, 3, 4));
  const auto v = Drawn();
  ExpectCorners(v, corners, "emit");
  const uint32_t want[6] = {1, 2, 3, 3, 4, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i].colour, want[i]) << i;
}

// ----------------------------------------------------------- on llvmpipe
class TexturedQuadPixelTest : public ::testing::Test {
 protected:
  static constexpr int32_t kSide = 16;
  void SetUp() override {
    previous_output_ = pal::InstallConsoleOutput(&out_);
    Vesker_ResetEngine();
    Run_Headless = true;
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory([] { return pal::GpuDevice_CreateGl(nullptr); });
    GR_D3D_Init(0, kSide, kSide);
    if (!Graphics::HasDevice() || Graphics::GpuDevice()->Kind() != pal::GpuDeviceKind::kOpenGl)
      ENGINE_NEEDS() << "no OpenGL 4.5 context";
    Graphics::Frame().timing_method = 0;
    Graphics::Frame().show_window_pending = false;
  }
  void TearDown() override {
    Vesker_ResetEngine();
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory(nullptr);
    pal::InstallConsoleOutput(previous_output_);
  }
  pal::CapturingConsoleOutput out_;
  pal::ConsoleOutput* previous_output_ = nullptr;
  gamekit::BuiltGame game_;
};

TEST_F(TexturedQuadPixelTest, AQuadFromAGamekitPageReadsBackAsThePagesPixels) {
  // A 4 x 4 page; the entry is its lower-right 2 x 2 block (red, green over
  // blue, white), drawn scaled by 4 to fill 8 x 8 pixels at (4, 4).
  gamekit::GameDesc desc = gamekit::MinimalGameDesc();
  gamekit::TexturePageDesc page;
  page.width = 4;
  page.height = 4;
  page.pixels.assign(16, 0x000000FFu);
  page.pixels[2 * 4 + 2] = 0xFF0000FFu;
  page.pixels[2 * 4 + 3] = 0x00FF00FFu;
  page.pixels[3 * 4 + 2] = 0x0000FFFFu;
  page.pixels[3 * 4 + 3] = 0xFFFFFFFFu;
  desc.texture_pages = {page};
  gamekit::PageEntryDesc entry;
  entry.src_x = 2;
  entry.src_y = 2;
  entry.src_w = 2;
  entry.src_h = 2;
  entry.target_w = 2;
  entry.target_h = 2;
  entry.bound_w = 2;
  entry.bound_h = 2;
  entry.page = 0;
  desc.page_entries = {entry};
  game_ = gamekit::BuildGame(desc);
  GameData_SetBlock(game_.bytes.data(), game_.bytes.size());
  ASSERT_TRUE(Code_Load());
  ASSERT_TRUE(LoadGameData(CodeLoad_State().base, CodeLoad_State().size));
  const GameDataInfo& info = GameData_Info();
  TPE tpe;
  ASSERT_TRUE(TexturePages_Read(CodeLoad_State().base + GameData_ListWord(info.texture_pages, 0), &tpe));

  GR_D3D_StartFrame();
  GR_D3D_SetViewArea(0, 0, kSide, kSide, 0);
  GR_SetTextureInterpolation(false);  // point sampling
  GR_Draw_Clear(0xFF000000u);
  ASSERT_TRUE(GR_TPE_DrawExt(&tpe, 0, 0, 4, 4, 4, 4, 0, 0xFFFFFF, 1.0));
  Graphics::Flush();
  std::unique_ptr<uint8_t[]> px = Graphics::ReadSurfacePixels(Graphics::ApplicationTarget(), 0, 0, kSide, kSide);
  ASSERT_NE(px, nullptr);
  auto at = [&px](int x, int y) {
    const uint8_t* p = px.get() + (static_cast<size_t>(y) * kSide + x) * 4;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  };
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      uint32_t want = 0x000000FFu;  // the clear colour outside the quad
      if (x >= 4 && x < 12 && y >= 4 && y < 12) {
        const int sx = (x - 4) / 4, sy = (y - 4) / 4;
        want = page.pixels[static_cast<size_t>(2 + sy) * 4 + 2 + sx];
      }
      EXPECT_EQ(at(x, y), want) << "pixel " << x << "," << y;
    }
  }
  GR_D3D_EndFrame(false);
}

}  // namespace

namespace {

// The vertices the recording device was asked to draw.
uint64_t DrawnVertexCount(pal::RecordingGpuDevice& gpu) {
  uint64_t n = 0;
  for (const auto& d : gpu.Draws()) n += d.vertex_count;
  return n;
}

// A tiny scale asks for millions of tiles over the culling rectangle: each
// tiled draw emits at most kTiledDrawMaxTiles of them and says once that it
// stopped; the ring gives back what that frame needed beyond its budget.
TEST_F(TexturedQuadTest, TiledDrawsStopAtTheirBound) {
  ASSERT_EQ(kTiledDrawMaxTiles, 1 << 20);
  GR_SetCullRect(0, 0, 40, 12, 0);
  // Steps of 0.02 x 0.012 over 40 x 12: about 2,000 x 1,000 tiles.
  ClearConsole();
  ASSERT_TRUE(GR_TPE_DrawTiled(&tpe_, 0, 0, 0, 0, 0.001f, 0.001f, true, true, 0, 0, 0, 0, 0xFFFFFF, 1));
  Graphics::Flush();
  EXPECT_EQ(DrawnVertexCount(Gpu()), 6u * kTiledDrawMaxTiles);
  std::string console = Console();
  EXPECT_EQ(console.find("Tiled draw stopped after 1048576 tiles"),
            console.rfind("Tiled draw stopped after 1048576 tiles"))
      << "one message a draw";
  EXPECT_NE(console.find("Tiled draw stopped after 1048576 tiles"), std::string::npos) << console;

  // The texture form over a region: 1-pixel steps over 2,000 x 1,000.
  Gpu().ClearRecords();
  ClearConsole();
  ASSERT_TRUE(GR_Texture_DrawTiled(id_, 0, 0, 0, 0, 1.0f / 16, 1.0f / 8, true, true, 0, 0, 2000, 1000, 0, 1));
  Graphics::Flush();
  EXPECT_EQ(DrawnVertexCount(Gpu()), 6u * kTiledDrawMaxTiles);
  EXPECT_NE(Console().find("Tiled draw stopped after 1048576 tiles"), std::string::npos);

  // Below the bound nothing is said and every covering tile is drawn.
  Gpu().ClearRecords();
  ClearConsole();
  ASSERT_TRUE(GR_Texture_DrawTiled(id_, 0, 0, 0, 0, 1.0f / 16, 1.0f / 8, true, true, 0, 0, 100, 50, 0, 1));
  Graphics::Flush();
  EXPECT_EQ(DrawnVertexCount(Gpu()), 6u * 100 * 50);
  EXPECT_EQ(Console().find("Tiled draw stopped"), std::string::npos);

  // The frame needed many ring buffers; its end keeps only the budget.
  ASSERT_GT(static_cast<int64_t>(Graphics::RingBuffers().size()) * Graphics::kRingBufferSize,
            Graphics::kRingBudgetBytes);
  Graphics::EndBatchFrame();
  int64_t kept = 0;
  for (const Graphics::GPUVertexBuffer* b : Graphics::RingBuffers()) kept += b->size;
  EXPECT_LE(kept, Graphics::kRingBudgetBytes);
  EXPECT_EQ(Graphics::Batch().ring_buffers, static_cast<int32_t>(Graphics::RingBuffers().size()));
  // The ring still serves the next frame.
  ASSERT_TRUE(GR_TPE_DrawTiled(&tpe_, 0, 0, 5, 0, 1, 1, true, false, 0, 0, 0, 0, 0xFFFFFF, 1));
  Graphics::Flush();
}

}  // namespace
