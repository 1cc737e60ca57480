// Skeleton drawing: the batch vertices of the hero (a region on the root, a
// mesh on the arm bone) on the recording device, turned about the pivot;
// the blend factors of the slot blend modes with the render states
// restored; and one frame of a gamekit data file's skeleton on llvmpipe
// (EGL, off-screen) whose pixels are checked where the pose puts them.
#include <gtest/gtest.h>
#include "support/test_needs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gfx/graphics.h"
#include "gfx/recording_fixture.h"
#include "gfx/render_states.h"
#include "gfx/shaders.h"
#include "gfx/texture_table.h"
#include "pal/gpu_device.h"
#include "skeleton/skeleton_draw.h"
#include "skeleton/skeleton_instance.h"
#include "skeleton/skeleton_sprite.h"
#include "skeleton/skeleton_text.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "support/gl_text_frame.h"
#include "skeleton/skeleton_sprite_fixture.h"

namespace skeleton_sprite_test {
namespace {

struct V24 {
  float u, v;
  uint32_t colour;
  float x, y, z;
};

std::vector<V24> Verts(const pal::RecordedDraw& d) {
  std::vector<V24> out(d.vertex_count);
  if (d.stride == 24 && d.vertices.size() >= out.size() * 24) std::memcpy(out.data(), d.vertices.data(), out.size() * 24);
  return out;
}

class SkeletonRecordingTest : public gfx_test::RecordingTest {
 protected:
  void SetUp() override {
    gfx_test::RecordingTest::SetUp();
    Start(64, 64);
    GR_Texture_FreeAllWithBackends();
    SkeletonDraw_Reset();
    texture_ = GR_Texture_Create(16, 16, false, false, 0);
    ASSERT_GE(texture_, 0);
    entry_.srcW = entry_.targetW = entry_.boundW = 16;
    entry_.srcH = entry_.targetH = entry_.boundH = 16;
    entry_.texture = static_cast<int16_t>(texture_);
    sprite_.tpes.push_back(&entry_);
    sprite_.playbackSpeed = 30;
    ASSERT_TRUE(LoadSkeleton(kHeroJson));
  }
  // The skeleton drawn: that text over the hero's atlas.
  bool LoadSkeleton(const char* text) {
    std::string json = text, atlas = kHeroAtlas;
    SkeletonText_Scramble(reinterpret_cast<uint8_t*>(json.data()), json.size());
    SkeletonText_Scramble(reinterpret_cast<uint8_t*>(atlas.data()), atlas.size());
    const uint8_t page[12] = {16, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
    hero_ = std::make_unique<CSkeletonSprite>();
    const bool loaded = hero_->LoadFromData(reinterpret_cast<const uint8_t*>(json.data()),
                                            static_cast<uint32_t>(json.size()),
                                            reinterpret_cast<const uint8_t*>(atlas.data()),
                                            static_cast<uint32_t>(atlas.size()), page, 1, &sprite_);
    Graphics::Flush();
    Gpu().ClearRecords();
    return loaded;
  }
  void TearDown() override {
    sprite_.tpes.clear();
    hero_.reset();
    Skeleton_RemoveRuntimeHooks();
    SkeletonDraw_Reset();
    Skeleton_SetBlendModesEnabled(false);
    GR_Texture_FreeAllWithBackends();
    gfx_test::RecordingTest::TearDown();
  }
  std::vector<V24> DrawAt(float x, float y, float angle, uint32_t colour = 0xFFFFFF, float alpha = 1) {
    SkeletonDraw_Pose(*hero_, nullptr, nullptr, 0, x, y, 1, 1, angle, colour, alpha, nullptr);
    Graphics::Flush();
    batches_ = Gpu().Draws().size();
    std::vector<V24> all;
    for (const auto& d : Gpu().Draws()) {
      const std::vector<V24> v = Verts(d);
      all.insert(all.end(), v.begin(), v.end());
    }
    Gpu().ClearRecords();
    return all;
  }

  int32_t texture_ = -1;
  size_t batches_ = 0;  // draws of the last DrawAt
  TPE entry_;
  CSprite sprite_;
  std::unique_ptr<CSkeletonSprite> hero_;
};

TEST_F(SkeletonRecordingTest, ARegionAndAMeshBecomeTrianglesAtTheirBones) {
  const std::vector<V24> v = DrawAt(32, 24, 0);
  ASSERT_EQ(v.size(), 12u);  // two quads, unindexed
  // The region: corners 4 from the root; the red half of the page.
  float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f, u1 = 0;
  for (size_t i = 0; i < 6; ++i) {
    x0 = std::min(x0, v[i].x), x1 = std::max(x1, v[i].x), y0 = std::min(y0, v[i].y), y1 = std::max(y1, v[i].y);
    u1 = std::max(u1, v[i].u);
    EXPECT_EQ(v[i].colour, 0xFFFFFFFFu);
  }
  EXPECT_FLOAT_EQ(x0, 28);
  EXPECT_FLOAT_EQ(x1, 36);
  EXPECT_FLOAT_EQ(y0, 20);
  EXPECT_FLOAT_EQ(y1, 28);
  EXPECT_FLOAT_EQ(u1, 0.5f);
  // The mesh: around the arm bone 20 to the right, the blue half.
  float mx = 0, my = 0, mu = 0;
  for (size_t i = 6; i < 12; ++i) mx += v[i].x / 6, my += v[i].y / 6, mu = std::max(mu, v[i].u);
  EXPECT_NEAR(mx, 52, 0.01);
  EXPECT_NEAR(my, 24, 0.01);
  EXPECT_FLOAT_EQ(mu, 1.0f);
}

TEST_F(SkeletonRecordingTest, AngleTurnsAboutThePivotYDown) {
  // 90 degrees: (1, 0) from the pivot goes one unit up.
  const std::vector<V24> v = DrawAt(32, 24, 90);
  ASSERT_EQ(v.size(), 12u);
  float mx = 0, my = 0;
  for (size_t i = 6; i < 12; ++i) mx += v[i].x / 6, my += v[i].y / 6;
  EXPECT_NEAR(mx, 32, 0.01);
  EXPECT_NEAR(my, 4, 0.01);
}

TEST_F(SkeletonRecordingTest, ColourAndAlphaMultiplyIntoTheVertices) {
  // Draw colour blue-green (BGR 0x80FF00) at half alpha.
  const std::vector<V24> v = DrawAt(32, 24, 0, 0x80FF00, 0.5f);
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v[0].colour, 0x7F80FF00u);
}

// The alpha byte is the low 8 bits of the truncated product: an alpha of 2
// wraps, and one with no integer in reach (NaN, infinities, products past
// 2^63, all multiples of 256) leaves 0.
TEST_F(SkeletonRecordingTest, AlphasBeyondTheByteKeepTheLowBits) {
  const struct {
    float alpha;
    uint32_t byte;
  } cases[] = {
      {2.0f, 254},    {-1.0f, 1},     {NAN, 0}, {HUGE_VALF, 0}, {-HUGE_VALF, 0},
      {1e30f, 0},     {-1e30f, 0},    {1e16f, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alpha);
    const std::vector<V24> v = DrawAt(32, 24, 0, 0xFFFFFF, c.alpha);
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v[0].colour >> 24, c.byte);
    EXPECT_EQ(v[0].colour & 0xFFFFFFu, 0xFFFFFFu);
  }
}

TEST_F(SkeletonRecordingTest, BlendModesSetTheirFactorsAndRestoreTheStates) {
  struct Row {
    int32_t mode;
    SkeletonBlend premultiplied, straight;
  };
  const Row rows[] = {{0, {2, 6}, {5, 6}}, {1, {2, 2}, {5, 2}}, {2, {9, 6}, {9, 6}},
                      {3, {2, 4}, {2, 4}}, {7, {5, 6}, {5, 6}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mode);
    const SkeletonBlend p = Skeleton_BlendFactors(r.mode, true), s = Skeleton_BlendFactors(r.mode, false);
    EXPECT_EQ(p.source, r.premultiplied.source);
    EXPECT_EQ(p.destination, r.premultiplied.destination);
    EXPECT_EQ(s.source, r.straight.source);
    EXPECT_EQ(s.destination, r.straight.destination);
  }
  RenderStateManager& rs = RenderStates();
  const uint32_t before[4] = {rs.GetRenderState(6), rs.GetRenderState(7), rs.GetRenderState(34),
                              rs.GetRenderState(35)};
  Skeleton_SetBlendModesEnabled(true);
  for (bool premultiplied : {false, true}) {
    hero_->SetPremultipliedAlpha(premultiplied);
    DrawAt(32, 24, 0);
    EXPECT_EQ(rs.GetRenderState(6), before[0]);
    EXPECT_EQ(rs.GetRenderState(7), before[1]);
    EXPECT_EQ(rs.GetRenderState(34), before[2]);
    EXPECT_EQ(rs.GetRenderState(35), before[3]);
  }
}

TEST_F(SkeletonRecordingTest, DrawAtTimeWithAMissingAnimationDrawsTheFirst) {
  SkeletonDraw_AtTime(*hero_, "no such animation", nullptr, 0.25f, 32, 24, 1, 1, 0, 0xFFFFFF, 1);
  Graphics::Flush();
  size_t n = 0;
  for (const auto& d : Gpu().Draws()) n += d.vertex_count;
  EXPECT_EQ(n, 12u);
}

// A clipping attachment whose end slot comes before it in the draw order
// clips the rest of that draw only: the next draw starts unclipped. Its
// polygon covers the left part of the arm's mesh (x 14 to 20 from the root)
// and nothing of the body.
const char kClippedJson[] = R"({
"skeleton": { "hash": "clipped", "spine": "4.1.20" },
"bones": [ { "name": "root" }, { "name": "arm", "parent": "root", "x": 20 } ],
"slots": [
  { "name": "body", "bone": "root", "attachment": "red" },
  { "name": "clip", "bone": "root", "attachment": "clip" },
  { "name": "arm", "bone": "arm", "attachment": "blue" }
],
"skins": [ { "name": "default", "attachments": {
  "body": { "red": { "width": 8, "height": 8 } },
  "clip": { "clip": { "type": "clipping", "end": "body", "vertexCount": 4,
                      "vertices": [ 14, -10, 20, -10, 20, 10, 14, 10 ] } },
  "arm": { "blue": { "width": 8, "height": 8 } }
} } ],
"animations": { "idle": {} }
})";

TEST_F(SkeletonRecordingTest, AClipWhoseEndSlotNeverComesEndsWithTheDraw) {
  ASSERT_TRUE(LoadSkeleton(kClippedJson));
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    const std::vector<V24> v = DrawAt(32, 24, 0);
    EXPECT_FALSE(hero_->Clipper()->isClipping());
    ASSERT_GE(v.size(), 9u);
    // The body whole (its quad unclipped), then the arm cut at x 20 + 20.
    float body_x0 = 1e9f, body_x1 = -1e9f;
    for (size_t i = 0; i < 6; ++i) body_x0 = std::min(body_x0, v[i].x), body_x1 = std::max(body_x1, v[i].x);
    EXPECT_FLOAT_EQ(body_x0, 28);
    EXPECT_FLOAT_EQ(body_x1, 36);
    float arm_x0 = 1e9f, arm_x1 = -1e9f;
    for (size_t i = 6; i < v.size(); ++i) arm_x0 = std::min(arm_x0, v[i].x), arm_x1 = std::max(arm_x1, v[i].x);
    EXPECT_NEAR(arm_x0, 48, 1e-3);
    EXPECT_NEAR(arm_x1, 52, 1e-3);
  }
}

// A vertex stage declaring the tint-black uniform, in the blob layout game
// shaders are read in.
std::vector<uint8_t> TintShaderBlob(bool with_uniform) {
  const std::string name = "kz_SpineTintBlackColour", buffer = "Globals", code = "void main() {}";
  const std::vector<std::string> inputs = {"POSITION", "COLOR", "TEXCOORD"};
  std::vector<uint8_t> out(52, 0);
  auto put = [&](size_t at, uint32_t v) { std::memcpy(&out[at], &v, 4); };
  auto text = [&](const std::string& t) {
    const auto at = static_cast<uint32_t>(out.size());
    out.insert(out.end(), t.begin(), t.end());
    out.push_back(0);
    return at;
  };
  const uint32_t uniforms = with_uniform ? 1 : 0;
  const size_t b = out.size();
  out.resize(b + 20 + 32 * uniforms + 20 * inputs.size(), 0);
  const size_t u = b + 20, in = u + 32 * uniforms;
  put(b, text(buffer));
  put(b + 16, 16);
  if (with_uniform) {
    const uint32_t f[8] = {text(name), 0, 0, 16, 1, 4, 1, 0};  // float4 at 0
    std::memcpy(&out[u], f, sizeof f);
  }
  for (size_t i = 0; i < inputs.size(); ++i) put(in + 20 * i, text(inputs[i]));
  const auto c = static_cast<uint32_t>(out.size());
  out.insert(out.end(), code.begin(), code.end());
  const uint32_t header[13] = {0, 1, uniforms, 0, 0, static_cast<uint32_t>(inputs.size()),
                               static_cast<uint32_t>(code.size()), static_cast<uint32_t>(b), static_cast<uint32_t>(u),
                               static_cast<uint32_t>(in), 0, static_cast<uint32_t>(in), c};
  std::memcpy(out.data(), header, sizeof header);
  return out;
}

// The tint-black colour goes to the shader when it changes: slots of one
// tint share a batch, a slot of another tint starts a new one.
TEST_F(SkeletonRecordingTest, TheTintBlackColourIsSentWhenItChanges) {
  Shader shader;
  shader.vertex_blob = TintShaderBlob(true);
  shader.pixel_blob = TintShaderBlob(false);
  ASSERT_TRUE(Graphics::BuildShader(&shader));
  ASSERT_GE(Graphics::GetShaderUniform(&shader, "kz_SpineTintBlackColour"), 0);
  DrawAt(32, 24, 0);  // a first draw: the page's first use may split its batch
  DrawAt(32, 24, 0);
  ASSERT_EQ(batches_, 1u) << "no shader";
  Shader_Apply(&shader);
  DrawAt(32, 24, 0);
  EXPECT_EQ(batches_, 1u) << "equal tints";
  DrawAt(32, 24, 0);
  EXPECT_EQ(batches_, 1u) << "the same tint as the last draw's";
  hero_->Data()->findSlot("arm")->hasDarkColor = true;
  hero_->Data()->findSlot("arm")->darkColor = skel::Color{1, 0, 0, 1};
  DrawAt(32, 24, 0);
  EXPECT_EQ(batches_, 2u) << "the arm's own tint";
  Shader_Apply(nullptr);
  SkeletonDraw_Reset();
}

// ---- llvmpipe ---------------------------------------------------------------------------

class SkeletonGlTest : public SkeletonGameTest {
 protected:
  static constexpr int32_t kW = 64, kH = 32;
  void SetUp() override {
    SkeletonGameTest::SetUp();
    Graphics::ResetAll();
    SkeletonDraw_Reset();
    if (!StartGlTextFrame(kW, kH)) ENGINE_NEEDS() << "no OpenGL 4.5 context";
  }
  void TearDown() override {
    Sprite_Init();
    GR_Texture_FreeAllWithBackends();
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory(nullptr);
    SkeletonGameTest::TearDown();
  }
  static std::vector<int> Pixel(int32_t x, int32_t y) {
    std::unique_ptr<uint8_t[]> px = Graphics::ReadSurfacePixels(Graphics::ApplicationTarget(), x, y, 1, 1);
    if (px == nullptr) return {-1, -1, -1};
    return {px[0], px[1], px[2]};
  }
};

TEST_F(SkeletonGlTest, TheDataFilesSkeletonIsDrawnWhereItsPosePutsIt) {
  ASSERT_TRUE(Load(GameWith({HeroSprite()})));
  CSprite* sprite = Sprite_Get(0);
  ASSERT_NE(sprite, nullptr);
  ASSERT_NE(sprite->skeleton, nullptr);
  Graphics::Clear(0xFF000000u, 1.0f, 0, 3);
  sprite->Draw(0, 16, 16, 1, 1, 0, 0xFFFFFF, 1.0);
  Graphics::Flush();
  // The region (red) over x 12..19, the mesh (blue) over 32..39, nothing
  // between them; rows 12..19.
  EXPECT_EQ(Pixel(16, 16), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(Pixel(13, 13), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(Pixel(36, 16), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(Pixel(38, 18), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(Pixel(26, 16), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(Pixel(16, 24), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(Pixel(45, 16), (std::vector<int>{0, 0, 0}));
}

}  // namespace
}  // namespace skeleton_sprite_test
