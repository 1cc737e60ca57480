// Drawing vector sprites: the stencil sequence of masks, the vertices and
// colours of fills, lines and fringes on the recording device, and one
// solid triangle drawn by the OpenGL device (llvmpipe) and read back.
#include <gtest/gtest.h>
#include "support/test_needs.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gamekit/vector_payload.h"
#include "gfx/graphics.h"
#include "gfx/recording_fixture.h"
#include "gfx/render_states.h"
#include "gfx/texture_table.h"
#include "pal/console_output.h"
#include "pal/gpu_device.h"
#include "sprite/sprite.h"
#include "sprite/vector_sprite.h"

namespace {

using gamekit::VectorItemDesc;
using gamekit::VectorObjectDesc;
using gamekit::VectorPayloadDesc;

struct V16 {
  float x, y, z;
  uint32_t colour;
};
struct V24 {
  float u, v;
  uint32_t colour;
  float x, y, z;
};

// A triangle of one colour at (x, y) in pixels, 10 pixels on a side.
VectorItemDesc Triangle(int32_t id, uint32_t colour, float x = 0, float y = 0) {
  const float px = x * 20, py = y * 20;
  return gamekit::SolidShape(id, colour, {px, py, px + 200, py, px, py + 200}, {0, 1, 2});
}

VectorObjectDesc Object(int32_t item, int32_t depth, int32_t clip_depth = 0) {
  VectorObjectDesc o;
  o.item = item;
  o.depth = depth;
  o.clip_depth = clip_depth;
  return o;
}

class VectorDrawTest : public gfx_test::RecordingTest {
 protected:
  void SetUp() override {
    gfx_test::RecordingTest::SetUp();
    Start(64, 64);
    GR_Texture_FreeAllWithBackends();
    VectorSprite_ResetDrawState();
    sprite_ = std::make_unique<CSprite>();
    sprite_->type = SPRITE_TYPE_VECTOR;
    Graphics::Flush();
    Gpu().ClearRecords();
  }
  void TearDown() override {
    sprite_.reset();
    VectorSprite_ResetDrawState();
    GR_Texture_FreeAllWithBackends();
    gfx_test::RecordingTest::TearDown();
  }
  void Load(const VectorPayloadDesc& d) {
    const std::vector<uint8_t> bytes = gamekit::BuildVectorPayload(d);
    ASSERT_TRUE(sprite_->LoadVectorData(bytes.data(), bytes.size(), 0, 0));
  }
  // Draws frame `image` at (x, y) and hands the batch to the device.
  const std::vector<pal::RecordedDraw>& Draw(int32_t image = 0, float x = 0, float y = 0, double alpha = 1.0,
                                             float xscale = 1, float yscale = 1, float angle = 0,
                                             uint32_t colour = 0xFFFFFF) {
    sprite_->DrawVector(image, 0, 0, x, y, xscale, yscale, angle, colour, alpha);
    Graphics::Flush();
    return Gpu().Draws();
  }
  static std::vector<V16> Verts16(const pal::RecordedDraw& d) {
    std::vector<V16> out(d.vertex_count);
    if (d.stride == 16 && d.vertices.size() >= out.size() * 16) std::memcpy(out.data(), d.vertices.data(), out.size() * 16);
    return out;
  }
  static std::vector<V24> Verts24(const pal::RecordedDraw& d) {
    std::vector<V24> out(d.vertex_count);
    if (d.stride == 24 && d.vertices.size() >= out.size() * 24) std::memcpy(out.data(), d.vertices.data(), out.size() * 24);
    return out;
  }

  std::unique_ptr<CSprite> sprite_;
};

// The colour a solid fill of full components comes out with under a white
// draw colour and alpha 1: (255 x 255) >> 8 = 254.
constexpr uint32_t kFullWhite = 0xFEFEFEFEu;

TEST_F(VectorDrawTest, MasksAreKeptInTheStencilAndRemovedAgain) {
  VectorPayloadDesc d;
  d.version = 6;
  // Items 0..4 in colours that name them.
  for (int32_t i = 0; i < 5; ++i) d.items.push_back(Triangle(i, 0xFF000000u | static_cast<uint32_t>((i + 1) * 40)));
  d.bounds[1] = d.bounds[3] = 400;
  d.frames.resize(1);
  // A mask up to depth 2; the object at depth 2 is still clipped, the one at
  // 3 is not; a second mask stays open to the end.
  d.frames[0].objects = {Object(0, 1, 2), Object(1, 2), Object(2, 3), Object(3, 4, 10), Object(4, 5)};
  Load(d);
  RenderStateManager& rs = RenderStates();
  const uint32_t before[6] = {rs.GetRenderState(4), rs.GetRenderState(24), rs.GetRenderState(25),
                              rs.GetRenderState(28), rs.GetRenderState(29), rs.GetRenderState(30)};

  const std::vector<pal::RecordedDraw>& draws = Draw();
  struct Step {
    uint32_t item_colour;  // low byte of the vertex colour
    bool stencil;
    pal::GpuCompare compare;
    pal::GpuStencilOp pass;
    uint32_t ref;
    uint8_t write_mask;
    const char* what;
  };
  using C = pal::GpuCompare;
  using O = pal::GpuStencilOp;
  const Step steps[] = {
      {1, true, C::kAlways, O::kIncr, 0, 0, "mask 0 adds itself"},
      {2, true, C::kEqual, O::kKeep, 1, 0xF, "depth 2 drawn inside the mask"},
      {1, true, C::kAlways, O::kDecr, 1, 0, "mask 0 removed before depth 3"},
      {3, false, C::kEqual, O::kKeep, 0, 0xF, "depth 3 drawn without the stencil"},
      {4, true, C::kAlways, O::kIncr, 0, 0, "mask 3 adds itself"},
      {5, true, C::kEqual, O::kKeep, 1, 0xF, "depth 5 drawn inside mask 3"},
      {4, true, C::kAlways, O::kDecr, 1, 0, "mask 3 removed at the end"},
  };
  ASSERT_EQ(draws.size(), std::size(steps));
  for (size_t i = 0; i < draws.size(); ++i) {
    const Step& s = steps[i];
    const pal::RecordedDraw& dr = draws[i];
    SCOPED_TRACE(s.what);
    ASSERT_EQ(dr.vertex_count, 3u);
    EXPECT_EQ(Verts16(dr)[0].colour & 0xFF, (s.item_colour * 40 * 255) >> 8);
    EXPECT_EQ(dr.depth_desc.stencil_enable, s.stencil);
    if (s.stencil) {
      EXPECT_EQ(dr.depth_desc.stencil_compare, s.compare);
      EXPECT_EQ(dr.depth_desc.pass, s.pass);
      EXPECT_EQ(dr.stencil_ref, s.ref);
    }
    EXPECT_EQ(dr.blend_desc.write_mask, s.write_mask);
    if (s.write_mask == 0) {
      EXPECT_FALSE(dr.depth_desc.depth_write);
    }
  }
  // Every touched state is back as it was.
  const uint32_t after[6] = {rs.GetRenderState(4), rs.GetRenderState(24), rs.GetRenderState(25),
                             rs.GetRenderState(28), rs.GetRenderState(29), rs.GetRenderState(30)};
  EXPECT_EQ(std::vector<uint32_t>(after, after + 6), std::vector<uint32_t>(before, before + 6));
}

TEST_F(VectorDrawTest, ObjectsArePlacedAndColouredThroughTheFrameTransform) {
  VectorPayloadDesc d;
  d.version = 4;
  d.items.push_back(Triangle(0, 0xFFFFFFFFu));
  d.items.push_back(Triangle(1, 0x80402010u));
  d.bounds[1] = d.bounds[3] = 200;
  d.frames.resize(3);
  d.frames[0].objects = {Object(0, 1)};
  d.frames[1].objects = {Object(0, 1)};
  VectorObjectDesc o = Object(1, 1);
  o.matrix.tx = 100;  // 5 pixels
  d.frames[2].objects = {o};
  Load(d);

  // Frame 0 at (10, 20), scale 2: (0,0) (200,0) (0,200) twentieths.
  {
    const auto& draws = Draw(0, 10, 20, 1.0, 2, 2);
    ASSERT_EQ(draws.size(), 1u);
    const std::vector<V16> v = Verts16(draws[0]);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_FLOAT_EQ(v[0].x, 10);
    EXPECT_FLOAT_EQ(v[0].y, 20);
    EXPECT_FLOAT_EQ(v[1].x, 30);
    EXPECT_FLOAT_EQ(v[1].y, 20);
    EXPECT_FLOAT_EQ(v[2].x, 10);
    EXPECT_FLOAT_EQ(v[2].y, 40);
    EXPECT_EQ(v[0].colour, kFullWhite);
    EXPECT_EQ(v[0].z, Graphics::DrawDepth());
  }
  // Image -1 is the last frame; its object's own matrix moves it 5 pixels.
  // Colour (red 0x10, green 0x20, blue 0x40, alpha 0x80) under the draw
  // colour 0x0000FF (red only) and alpha 0.5 (127).
  struct Case {
    double alpha;
    uint32_t want;
  };
  const Case cases[] = {
      {0.5, 0x3F00000Fu},   // red (0x10 x 255) >> 8 = 15, alpha (0x80 x 127) >> 8 = 63
      {1.5, 0x7F00000Fu},   // alpha clamped to 255
      {-0.5, 0x0000000Fu},  // alpha clamped to 0
  };
  for (const Case& c : cases) {
    Gpu().ClearRecords();
    const auto& draws = Draw(-1, 0, 0, c.alpha, 1, 1, 0, 0x0000FF);
    ASSERT_EQ(draws.size(), 1u) << c.alpha;
    const std::vector<V16> v = Verts16(draws[0]);
    EXPECT_FLOAT_EQ(v[0].x, 5) << c.alpha;
    EXPECT_EQ(v[0].colour, c.want) << c.alpha;
  }
  // A rotation by 90 degrees turns +x into -y (screen up).
  Gpu().ClearRecords();
  const auto& draws = Draw(0, 0, 0, 1.0, 1, 1, 90);
  ASSERT_EQ(draws.size(), 1u);
  const std::vector<V16> v = Verts16(draws[0]);
  EXPECT_NEAR(v[1].x, 0, 1e-4);
  EXPECT_NEAR(v[1].y, -10, 1e-4);
}

TEST_F(VectorDrawTest, ColourTransformsClampPerFillKind) {
  VectorPayloadDesc d;
  d.version = 4;
  d.items.push_back(Triangle(0, 0xFF808080u));
  VectorItemDesc g = Triangle(1, 0);
  g.subshapes[0].fills[0].type = 2;
  g.subshapes[0].fills[0].stops = {{0, 0xFFFFFFFFu}};
  d.items.push_back(g);
  d.frames.resize(1);
  VectorObjectDesc solid = Object(0, 1), gradient = Object(1, 2);
  for (VectorObjectDesc* o : {&solid, &gradient}) {
    o->multiply[0] = -256;  // red
    o->add[2] = 7;          // blue
  }
  // Extreme transforms from the payload clamp without overflowing.
  VectorObjectDesc extreme = Object(0, 3);
  extreme.multiply[1] = 0x7FFFFFFF;
  extreme.add[0] = -0x7FFFFFFF - 1;
  extreme.add[2] = 0x7FFFFFFF;
  d.frames[0].objects = {solid, gradient, extreme};
  Load(d);
  // Repeating addressing before the draw.
  RenderStates().SetSamplerState(0, 2, 0);
  RenderStates().SetSamplerState(0, 3, 0);
  const auto& draws = Draw();
  ASSERT_EQ(draws.size(), 3u);
  EXPECT_EQ(Verts16(draws[2])[0].colour, 0xFEFFFF00u);
  // Solid: the negative multiply gives 0 (signed shift); green 0x80 x 255 >> 8 = 127; blue 127 + 7.
  EXPECT_EQ(Verts16(draws[0])[0].colour, 0xFE867F00u);
  // Gradient: the product shifted as unsigned is huge, so red clamps to 255;
  // the others are the draw colour's 255 (+ 7 for blue, clamped).
  ASSERT_EQ(draws[1].stride, 24u);
  const std::vector<V24> v = Verts24(draws[1]);
  EXPECT_EQ(v[0].colour, 0xFFFFFFFFu);
  // The gradient square maps onto 0..1: vertex (200, 0) twentieths.
  EXPECT_FLOAT_EQ(v[1].u, 200.0f / 32768.0f + 0.5f);
  EXPECT_FLOAT_EQ(v[1].v, 0.5f);
  EXPECT_NE(draws[1].textures[0].id, 0u);
  // The gradient clamps its addressing during the draw only.
  EXPECT_EQ(draws[1].sampler_descs[0].address_u, pal::GpuAddress::kClamp);
  EXPECT_EQ(draws[1].sampler_descs[0].address_v, pal::GpuAddress::kClamp);
  EXPECT_EQ(RenderStates().GetSamplerState(0, 2), 0u);
  EXPECT_EQ(RenderStates().GetSamplerState(0, 3), 0u);
}

TEST_F(VectorDrawTest, TheFringeIsDrawnOnlyWithAntiAliasingAndNotForMasks) {
  VectorPayloadDesc d;
  d.version = 6;
  VectorItemDesc t = Triangle(0, 0xFFFFFFFFu);
  t.subshapes[0].meshes[0].fill_edges = {0, 1, 1, 2};
  t.subshapes[0].meshes[0].fill_offsets = {-1, -1, 1, -1, -1, 1};
  d.items.push_back(t);
  d.frames.resize(2);
  VectorObjectDesc plain = Object(0, 1);
  plain.add[0] = 9;
  d.frames[0].objects = {plain};
  d.frames[1].objects = {Object(0, 1, 5)};
  Load(d);

  auto total = [](const std::vector<pal::RecordedDraw>& draws) {
    uint32_t n = 0;
    for (const auto& dr : draws) n += dr.vertex_count;
    return n;
  };
  EXPECT_EQ(total(Draw(0)), 3u);  // off at start
  VectorSprite_SetAntiAlias(true);
  Gpu().ClearRecords();
  const auto& draws = Draw(0);
  ASSERT_EQ(total(draws), 2u * 6u + 3u);
  const std::vector<V16> v = Verts16(draws[0]);
  // Edge (0, 1): inner 0, inner 1, outer 0, outer 0, inner 1, outer 1.
  EXPECT_EQ(v[0].colour, 0xFEFEFEFFu);                   // inner: red + 9, clamped at 255
  EXPECT_EQ(v[2].colour >> 24, 0u);                      // outer: alpha of colour B is 0
  EXPECT_EQ(v[2].colour & 0xFF, 0xFEu);                  // the outer add has no red
  EXPECT_LT(v[2].x, v[0].x);                             // pushed out along (-1, -1)
  EXPECT_LT(v[2].y, v[0].y);
  EXPECT_EQ(v[3].x, v[2].x);
  EXPECT_FLOAT_EQ(v[12].x, 0);  // then the triangle
  // A mask draws no fringe (frame 1 ends its mask with a second pass).
  Gpu().ClearRecords();
  EXPECT_EQ(total(Draw(1)), 6u);
  VectorSprite_SetAALevel(3.0f);
  EXPECT_FLOAT_EQ(VectorSprite_AALevel(), 1.0f);
}

TEST_F(VectorDrawTest, OversizedMeshesAreSkippedOrCut) {
  VectorPayloadDesc d;
  d.version = 4;
  VectorItemDesc fill = Triangle(0, 0xFFFFFFFFu);
  fill.subshapes[0].meshes[0].fill_vertices.resize(2 * 65537, 1.0f);
  VectorItemDesc line = Triangle(1, 0);
  gamekit::VectorMeshDesc& m = line.subshapes[0].meshes[0];
  m.fill_style = -1;
  m.line_colour = 0;
  line.subshapes[0].line_colours = {0xFFFFFFFFu};
  m.line_vertices.assign(2 * 65537, 0.0f);
  m.line_vertices[2] = 200;
  m.line_triangles = {0, 1, 65535};
  d.items = {fill, line};
  d.frames.resize(1);
  d.frames[0].objects = {Object(0, 1), Object(1, 2)};
  Load(d);
  const auto& draws = Draw();
  ASSERT_EQ(draws.size(), 1u);  // only the line
  const std::vector<V16> v = Verts16(draws[0]);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_FLOAT_EQ(v[1].x, 10);
  EXPECT_NE(Console().find("SWF subshape has too many verts!!"), std::string::npos);
}

TEST_F(VectorDrawTest, TiledDrawsCoverTheAreaAndNothingDrawsWithoutData) {
  VectorPayloadDesc d;
  d.version = 4;
  d.items.push_back(Triangle(0, 0xFFFFFFFFu));
  d.bounds[1] = d.bounds[3] = 200;  // 10 x 10
  d.frames.resize(1);
  d.frames[0].objects = {Object(0, 1)};
  Load(d);
  sprite_->DrawTiledVector(0, 3, 4, 1, 1, true, true, 0, 0, 20, 20, 0xFFFFFF, 1.0);
  Graphics::Flush();
  uint32_t n = 0;
  float min_x = 1e9f;
  for (const auto& dr : Gpu().Draws()) {
    n += dr.vertex_count;
    for (const V16& v : Verts16(dr)) min_x = std::min(min_x, v.x);
  }
  EXPECT_EQ(n, 3u * 9u);  // (ceil(20 / 10) + 1) squared tiles
  EXPECT_FLOAT_EQ(min_x, -7);
  // Untiled along x: the given x is kept.
  Gpu().ClearRecords();
  sprite_->DrawTiledVector(0, 3, 4, 1, 1, false, true, 0, 0, 20, 20, 0xFFFFFF, 1.0);
  Graphics::Flush();
  n = 0;
  for (const auto& dr : Gpu().Draws()) {
    n += dr.vertex_count;
    EXPECT_FLOAT_EQ(Verts16(dr)[0].x, 3);
  }
  EXPECT_EQ(n, 3u * 3u);

  Gpu().ClearRecords();
  CSprite empty;
  empty.DrawVector(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1.0);
  Graphics::Flush();
  EXPECT_TRUE(Gpu().Draws().empty());
}

TEST_F(VectorDrawTest, HitTestsAndDrawItemUseTheShapeById) {
  VectorPayloadDesc d;
  d.version = 4;
  d.items.push_back(Triangle(21, 0xFFFFFFFFu));
  d.frames.resize(1);
  Load(d);
  EXPECT_TRUE(sprite_->VectorHitTest(21, 100, 100, 0, 1, 1, 102, 102));
  EXPECT_FALSE(sprite_->VectorHitTest(21, 100, 100, 0, 1, 1, 108, 108));  // past the diagonal
  EXPECT_FALSE(sprite_->VectorHitTest(22, 100, 100, 0, 1, 1, 102, 102));

  sprite_->DrawVectorItem(-1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1.0);
  sprite_->DrawVectorItem(21, 1, 3, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 0, 1.0);  // a mask
  sprite_->DrawVectorItem(21, 2, 0, 0, 0, 5, 5, 1, 1, 0, 0xFFFFFF, 0, 1.0);
  sprite_->DrawVectorItem(-2, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1.0);
  Graphics::Flush();
  const auto& draws = Gpu().Draws();
  ASSERT_EQ(draws.size(), 3u);
  EXPECT_EQ(draws[0].depth_desc.pass, pal::GpuStencilOp::kIncr);
  EXPECT_EQ(draws[1].depth_desc.stencil_compare, pal::GpuCompare::kEqual);
  EXPECT_EQ(draws[2].depth_desc.pass, pal::GpuStencilOp::kDecr);
  EXPECT_EQ(RenderStates().GetRenderState(25), RenderState_Default(25));
}

// ------------------------------------------------------------ llvmpipe

class VectorGlTest : public ::testing::Test {
 protected:
  static constexpr int32_t kSize = 16;
  void SetUp() override {
    previous_ = pal::InstallConsoleOutput(&out_);
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory([] { return pal::GpuDevice_CreateGl(nullptr); });
    GR_D3D_Init(0, kSize, kSize);
    if (!Graphics::HasDevice() || Graphics::GpuDevice()->Kind() != pal::GpuDeviceKind::kOpenGl)
      ENGINE_NEEDS() << "no OpenGL 4.5 context";
    Graphics::Frame().timing_method = 0;
    Graphics::Frame().show_window_pending = false;
    GR_D3D_StartFrame();
    GR_D3D_SetViewArea(0, 0, kSize, kSize, 0);
    Graphics::Flush();
    Graphics::SetRenderState(12, 0);  // blending off
    Graphics::SetRenderState(8, 0);   // no culling
  }
  void TearDown() override {
    sprite_.reset();
    VectorSprite_ResetDrawState();
    GR_Texture_FreeAllWithBackends();
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory(nullptr);
    pal::InstallConsoleOutput(previous_);
  }
  static std::vector<int> Pixel(int32_t x, int32_t y) {
    std::unique_ptr<uint8_t[]> px = Graphics::ReadSurfacePixels(Graphics::ApplicationTarget(), x, y, 1, 1);
    if (px == nullptr) return {-1, -1, -1, -1};
    return {px[0], px[1], px[2], px[3]};
  }

  std::unique_ptr<CSprite> sprite_;
  pal::CapturingConsoleOutput out_;
  pal::ConsoleOutput* previous_ = nullptr;
};

TEST_F(VectorGlTest, ASolidTriangleShapeIsDrawnIntoTheSurface) {
  VectorPayloadDesc d;
  d.version = 6;
  // A right triangle over the top-left half of the 16 x 16 target.
  d.items.push_back(gamekit::SolidShape(0, 0xFF20C0FFu, {0, 0, 320, 0, 0, 320}, {0, 1, 2}));
  d.bounds[1] = d.bounds[3] = 320;
  d.frames.resize(1);
  d.frames[0].objects = {Object(0, 1)};
  const std::vector<uint8_t> bytes = gamekit::BuildVectorPayload(d);
  sprite_ = std::make_unique<CSprite>();
  sprite_->type = SPRITE_TYPE_VECTOR;
  ASSERT_TRUE(sprite_->LoadVectorData(bytes.data(), bytes.size(), 0, 0));
  Graphics::Clear(0xFF000000u, 1.0f, 0, 3);
  sprite_->DrawVector(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1.0);
  Graphics::Flush();
  // Inside: (0xFF, 0xC0, 0x20, 0xFF) x 255 >> 8 = (254, 191, 31, 254).
  const std::vector<int> inside = Pixel(2, 2);
  const int want[4] = {254, 191, 31, 254};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(inside[static_cast<size_t>(k)], want[k], 2) << k;
  // Past the diagonal: the clear colour.
  EXPECT_EQ(Pixel(13, 13), (std::vector<int>{0, 0, 0, 255}));
}

}  // namespace
