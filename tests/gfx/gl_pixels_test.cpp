// Pixels drawn by the OpenGL device on an off-screen context (Mesa's
// llvmpipe), read back through Graphics::ReadSurfacePixels. Skipped when
// no GL 4.5 context can be made.
//
// Tolerances: exact values for nearest sampling and full coverage; +-2 per
// channel (of 255) wherever blending, filtering or fog arithmetic rounds.
#include <gtest/gtest.h>
#include "support/test_needs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gfx/graphics.h"
#include "gfx/render_front.h"
#include "gfx/render_states.h"
#include "pal/console_output.h"
#include "pal/gpu_device.h"

namespace gfx_test {
namespace {

constexpr int32_t kSize = 16;
constexpr int kTolerance = 2;

struct V24 {
  float u, v;
  uint32_t colour;
  float x, y, z;
};

struct Rgba {
  int r, g, b, a;
};

class GlPixelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_output_ = pal::InstallConsoleOutput(&out_);
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory([] { return pal::GpuDevice_CreateGl(nullptr); });
    GR_D3D_Init(0, kSize, kSize);
    if (!Graphics::HasDevice() || Graphics::GpuDevice()->Kind() != pal::GpuDeviceKind::kOpenGl)
      ENGINE_NEEDS() << "no OpenGL 4.5 context";
    Graphics::Frame().timing_method = 0;
    Graphics::Frame().show_window_pending = false;
    GR_D3D_StartFrame();
    GR_D3D_SetViewArea(0, 0, kSize, kSize, 0);
    SetState(12, 0);  // blending off
    SetState(8, 0);   // no culling
  }
  void TearDown() override {
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory(nullptr);
    pal::InstallConsoleOutput(previous_output_);
  }

  static void SetState(int32_t state, uint32_t value) {
    Graphics::Flush();
    Graphics::SetRenderState(state, value);
  }
  static void SetStateF(int32_t state, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    SetState(state, bits);
  }
  static void Clear(uint32_t colour) { Graphics::Clear(colour, 1.0f, 0, 3); }

  // A quad from (x0, y0) to (x1, y1) in pixels as two clockwise triangles
  // (or counter-clockwise ones), textured or plain white-textured.
  static void Quad(float x0, float y0, float x1, float y1, uint32_t colour, Graphics::BackendTexture* texture = nullptr,
                   float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1, bool clockwise = true, float z = 0) {
    V24 a{u0, v0, colour, x0, y0, z}, b{u1, v0, colour, x1, y0, z}, c{u0, v1, colour, x0, y1, z},
        d{u1, v1, colour, x1, y1, z};
    const V24 cw[6] = {a, b, c, b, d, c};
    const V24 ccw[6] = {a, c, b, b, c, d};
    std::memcpy(Graphics::AllocVerts(4, texture, 24, 6), clockwise ? cw : ccw, sizeof cw);
  }

  static Rgba Pixel(int32_t x, int32_t y, Graphics::BackendTexture* t = nullptr) {
    if (t == nullptr) t = Graphics::ApplicationTarget();
    std::unique_ptr<uint8_t[]> px = Graphics::ReadSurfacePixels(t, x, y, 1, 1);
    if (px == nullptr) return {-1, -1, -1, -1};
    return {px[0], px[1], px[2], px[3]};
  }

  static Graphics::BackendTexture* Texture(int32_t w, int32_t h, const std::vector<uint32_t>& pixels) {
    Graphics::BackendTexture* t = Graphics::CreateTexture(w, h, 0, 0, 6);
    std::memcpy(t->cpu_pixels.data(), pixels.data(), pixels.size() * 4);
    return t;
  }

  pal::CapturingConsoleOutput out_;
  pal::ConsoleOutput* previous_output_ = nullptr;
};

void ExpectNear(const Rgba& got, const Rgba& want, int tolerance, const std::string& what) {
  EXPECT_NEAR(got.r, want.r, tolerance) << what;
  EXPECT_NEAR(got.g, want.g, tolerance) << what;
  EXPECT_NEAR(got.b, want.b, tolerance) << what;
  EXPECT_NEAR(got.a, want.a, tolerance) << what;
}

// One asymmetric picture checks the upload, the draw, the read-back and the
// present the right way round: red top-left, green top-right, blue
// bottom-left, white bottom-right; and the cull modes with the same quad.
TEST_F(GlPixelTest, AnAsymmetricPictureKeepsItsOrientationThroughDrawReadAndPresent) {
  const uint32_t r = 0xFF0000FF, g = 0xFF00FF00, b = 0xFFFF0000, w = 0xFFFFFFFF;
  Graphics::BackendTexture* t = Texture(2, 2, {r, g, b, w});
  Graphics::SetSamplerState(0, 0, 0);  // point sampling
  Graphics::SetSamplerState(0, 1, 0);
  struct CullCase {
    int32_t cull;
    bool clockwise;
    bool drawn;
  };
  const CullCase cases[] = {{0, true, true}, {0, false, true}, {2, true, true},
                            {2, false, false}, {1, true, false}, {1, false, true}};
  for (const CullCase& c : cases) {
    Clear(0xFF000000);
    SetState(8, static_cast<uint32_t>(c.cull));
    Quad(0, 0, kSize, kSize, 0xFFFFFFFF, t, 0, 0, 1, 1, c.clockwise);
    Graphics::Flush();
    const std::string what = "cull " + std::to_string(c.cull) + (c.clockwise ? " clockwise" : " counter-clockwise");
    if (!c.drawn) {
      ExpectNear(Pixel(1, 1), {0, 0, 0, 255}, 0, what);
      continue;
    }
    ExpectNear(Pixel(1, 1), {255, 0, 0, 255}, 0, what);
    ExpectNear(Pixel(kSize - 2, 1), {0, 255, 0, 255}, 0, what);
    ExpectNear(Pixel(1, kSize - 2), {0, 0, 255, 255}, 0, what);
    ExpectNear(Pixel(kSize - 2, kSize - 2), {255, 255, 255, 255}, 0, what);
  }
  // Draw it once more and present: the back buffer shows the same picture.
  SetState(8, 0);
  Clear(0xFF000000);
  Quad(0, 0, kSize, kSize, 0xFFFFFFFF, t);
  GR_D3D_EndFrame(true);
  uint8_t back[4 * 4];
  ASSERT_TRUE(Graphics::GpuDevice()->ReadBackBuffer(1, 1, 1, 1, back));
  ASSERT_TRUE(Graphics::GpuDevice()->ReadBackBuffer(kSize - 2, 1, 1, 1, back + 4));
  ASSERT_TRUE(Graphics::GpuDevice()->ReadBackBuffer(1, kSize - 2, 1, 1, back + 8));
  EXPECT_EQ(back[0], 255);
  EXPECT_EQ(back[1], 0);
  EXPECT_EQ(back[5], 255);
  EXPECT_EQ(back[10], 255);
  EXPECT_EQ(back[8], 0);
  Graphics::FreeTexture(t);
}

TEST_F(GlPixelTest, ColouredBatchesTakeTheVertexColour) {
  Clear(0xFF000000);
  struct V16 {
    float x, y, z;
    uint32_t c;
  };
  const uint32_t colour = 0xFF336699;  // red 0x99, green 0x66, blue 0x33
  const V16 tri[3] = {{0, 0, 0, colour}, {kSize, 0, 0, colour}, {0, kSize, 0, colour}};
  std::memcpy(Graphics::AllocVerts(4, nullptr, 16, 3), tri, sizeof tri);
  Graphics::Flush();
  ExpectNear(Pixel(2, 2), {0x99, 0x66, 0x33, 255}, 0, "inside");
  ExpectNear(Pixel(kSize - 2, kSize - 2), {0, 0, 0, 255}, 0, "outside");
}

TEST_F(GlPixelTest, FogMixesTowardsTheFogColourByViewDepth) {
  // The 2D camera stands at z = -16000, so a vertex at z = 0 has view depth
  // 16000: with the fog from 15000 to 17000 it is half fogged.
  struct Case {
    float start, end;
    int expected;
  };
  const Case cases[] = {{15000, 17000, 128}, {16000, 18000, 0}, {12000, 14000, 255}, {16000, 16000, 0}};
  for (const Case& c : cases) {
    Clear(0xFF000000);
    SetState(13, 1);
    SetState(15, 0xFFFFFF);
    SetStateF(17, c.start);
    SetStateF(18, c.end);
    Quad(0, 0, kSize, kSize, 0xFF000000);
    Graphics::Flush();
    const Rgba p = Pixel(4, 4);
    EXPECT_NEAR(p.r, c.expected, kTolerance) << c.start << ".." << c.end;
    EXPECT_NEAR(p.b, c.expected, kTolerance) << c.start << ".." << c.end;
  }
  SetState(13, 0);
}

TEST_F(GlPixelTest, TheAlphaTestDiscardsAlphaAtOrBelowTheReference) {
  struct Case {
    uint32_t reference, alpha;
    bool drawn;
  };
  const Case cases[] = {{128, 128, false}, {128, 129, true}, {0, 0, false}, {0, 1, true}, {254, 255, true}};
  SetState(5, 1);
  for (const Case& c : cases) {
    Clear(0xFF000000);
    SetState(10, c.reference);
    Quad(0, 0, kSize, kSize, (c.alpha << 24) | 0xFFFFFF);
    Graphics::Flush();
    EXPECT_EQ(Pixel(4, 4).r, c.drawn ? 255 : 0) << "reference " << c.reference << " alpha " << c.alpha;
  }
  SetState(5, 0);
}

// Draws without the alpha test and fog take programs without them; a draw
// with either, between such draws in one frame, still gets it, for coloured
// and textured vertices alike.
TEST_F(GlPixelTest, TheAlphaTestAndFogComeAndGoBetweenDrawsOfOneFrame) {
  struct V16 {
    float x, y, z;
    uint32_t c;
  };
  const uint32_t half_alpha_white = 0x80FFFFFFu;
  auto coloured = [&] {
    const V16 tri[3] = {{0, 0, 0, half_alpha_white}, {kSize, 0, 0, half_alpha_white}, {0, kSize, 0, half_alpha_white}};
    std::memcpy(Graphics::AllocVerts(4, nullptr, 16, 3), tri, sizeof tri);
  };
  auto textured = [&] { Quad(0, 0, kSize, kSize, half_alpha_white); };
  struct Step {
    bool alpha_test, fog;
    int red;  // at (2, 2) over black
  };
  // The reference 200 discards the half-alpha pixels; full fog of black
  // turns them black.
  const Step steps[] = {
      {false, false, 255}, {true, false, 0}, {false, false, 255}, {false, true, 0}, {false, false, 255}};
  SetState(10, 200);
  SetState(15, 0x000000);
  SetStateF(17, 0.0f);  // fogged from the camera on: everything fully
  SetStateF(18, 1.0f);
  for (const char* kind : {"coloured", "textured"}) {
    for (const Step& step : steps) {
      Clear(0xFF000000);
      SetState(5, step.alpha_test ? 1 : 0);
      SetState(13, step.fog ? 1 : 0);
      if (std::string(kind) == "coloured") {
        coloured();
      } else {
        textured();
      }
      Graphics::Flush();
      EXPECT_EQ(Pixel(2, 2).r, step.red) << kind << (step.alpha_test ? " alpha test" : "") << (step.fog ? " fog" : "");
    }
  }
  SetState(5, 0);
  SetState(13, 0);
}

TEST_F(GlPixelTest, BlendFactorsFollowTheTable) {
  // Destination (0, 0, 255, 255); source (255, 0, 0, 128) (alpha 128/255).
  struct Case {
    const char* name;
    int32_t src, dest, src_alpha, dest_alpha;
    Rgba expected;
  };
  const double a = 128.0 / 255.0;
  const int mixed_b = static_cast<int>(std::lround(255 * (1 - a)));
  const int mixed_r = static_cast<int>(std::lround(255 * a));
  const Case cases[] = {
      {"alpha over", 5, 6, 5, 6, {mixed_r, 0, mixed_b, static_cast<int>(std::lround(128 * a + 255 * (1 - a)))}},
      {"additive", 2, 2, 2, 2, {255, 0, 255, 255}},
      {"keep destination", 1, 2, 1, 2, {0, 0, 255, 255}},
      {"multiply by destination", 9, 1, 2, 1, {0, 0, 0, 128}},
      {"source colour as alpha factor", 2, 1, 3, 1, {255, 0, 0, static_cast<int>(std::lround(128 * a))}},
      {"inverse destination alpha", 8, 2, 2, 1, {0, 0, 255, 128}},
  };
  SetState(12, 1);
  for (const Case& c : cases) {
    SetState(12, 0);
    Clear(0xFFFF0000);
    SetState(12, 1);
    SetState(6, static_cast<uint32_t>(c.src));
    SetState(7, static_cast<uint32_t>(c.dest));
    SetState(34, static_cast<uint32_t>(c.src_alpha));
    SetState(35, static_cast<uint32_t>(c.dest_alpha));
    Quad(0, 0, kSize, kSize, 0x800000FF);
    Graphics::Flush();
    ExpectNear(Pixel(5, 5), c.expected, kTolerance, c.name);
  }
  SetState(12, 0);
}

TEST_F(GlPixelTest, StencilOperationsWriteAndTestTheStencil) {
  struct Case {
    const char* name;
    uint32_t op;        // pass operation of the first quad
    uint32_t ref;       // reference of the first quad
    uint32_t test_ref;  // the second quad draws where the stencil equals this
    bool drawn;
  };
  const Case cases[] = {
      {"replace", 3, 5, 5, true},   {"replace, other value", 3, 5, 4, false},
      {"increment", 7, 0, 1, true}, {"decrement wraps", 8, 0, 255, true},
      {"decrement clamps", 5, 0, 0, true}, {"invert", 6, 0, 255, true},
  };
  for (const Case& c : cases) {
    Clear(0xFF000000);
    SetState(25, 1);
    SetState(29, 8);  // always
    SetState(28, c.op);
    SetState(30, c.ref);
    SetState(24, 0);  // no colour writes for the stencil pass
    Quad(0, 0, kSize / 2, kSize, 0xFFFFFFFF);
    SetState(24, 15);
    SetState(28, 1);  // keep
    SetState(29, 3);  // equal
    SetState(30, c.test_ref);
    Quad(0, 0, kSize, kSize, 0xFFFFFFFF);
    Graphics::Flush();
    EXPECT_EQ(Pixel(2, 2).r, c.drawn ? 255 : 0) << c.name;
    // Where the first quad did not write, the stencil is the cleared 0.
    EXPECT_EQ(Pixel(kSize - 2, 2).r, c.test_ref == 0 ? 255 : 0) << c.name;
    SetState(25, 0);
  }
}

TEST_F(GlPixelTest, SamplersWrapClampAndFilter) {
  Graphics::BackendTexture* t = Texture(2, 1, {0xFF000000, 0xFFFFFFFF});  // black, white
  struct Case {
    const char* name;
    uint32_t filter;   // 1 linear, 0 point
    uint32_t address;  // 0 wrap, 1 clamp
    float u0, u1;      // across the 16 pixels
    int32_t x;
    int expected;
    int tolerance;
  };
  const Case cases[] = {
      {"wrap repeats", 0, 0, 0, 2, 9, 0, 0},       // u = 1.19: the black texel again
      {"clamp holds the edge", 0, 1, 0, 2, 9, 255, 0},
      {"point picks a texel", 0, 1, 0, 1, 7, 0, 0},  // u = 0.47
      // u = 8.5 / 16 lies 0.5625 of the way from the black texel's centre
      // (0.25) to the white one's (0.75): 0.5625 x 255 = 143.
      {"linear blends texels", 1, 1, 0, 1, 8, 143, kTolerance},
  };
  for (const Case& c : cases) {
    Clear(0xFF0000FF);
    Graphics::SetSamplerState(0, 0, c.filter);
    Graphics::SetSamplerState(0, 1, c.filter);
    Graphics::SetSamplerState(0, 2, c.address);
    Graphics::SetSamplerState(0, 3, c.address);
    Quad(0, 0, kSize, kSize, 0xFFFFFFFF, t, c.u0, 0, c.u1, 1);
    Graphics::Flush();
    EXPECT_NEAR(Pixel(c.x, 4).g, c.expected, c.tolerance) << c.name;
  }
  Graphics::FreeTexture(t);
}

TEST_F(GlPixelTest, MipmapsAreSampledWhenTheStageAsksForThem) {
  // A 4 x 4 checker of black and white averages to grey 127 in level 1 and
  // beyond; drawn into 2 x 2 pixels it samples the smaller levels.
  std::vector<uint32_t> checker(16);
  for (int i = 0; i < 16; ++i) checker[i] = ((i % 4 + i / 4) % 2 == 0) ? 0xFFFFFFFF : 0xFF000000;
  struct Case {
    int32_t mip_enable;
    bool grey;
  };
  for (const Case c : {Case{1, true}, Case{0, false}}) {
    Graphics::BackendTexture* t = Texture(4, 4, checker);
    RenderStates().SetSamplerState(0, 9, static_cast<uint32_t>(c.mip_enable));
    Graphics::SetSamplerState(0, 0, 0);
    Graphics::SetSamplerState(0, 1, 0);
    Graphics::SetSamplerState(0, 4, 0);  // nearest level
    Clear(0xFF0000FF);
    Quad(0, 0, 1, 1, 0xFFFFFFFF, t);
    Graphics::Flush();
    const int red = Pixel(0, 0).r;
    if (c.grey) {
      EXPECT_NEAR(red, 127, kTolerance) << "mip enable 1";
    } else {
      EXPECT_TRUE(red == 0 || red == 255) << "mip enable 0: " << red;
    }
    Graphics::FreeTexture(t);
  }
}

TEST_F(GlPixelTest, SixteenBitSurfacesKeepTheirWordsThroughUploadAndReadBack) {
  Graphics::BackendTexture* s = Graphics::CreateTexture(2, 1, 0, 0x2, 11);
  const uint16_t words[2] = {0xF00F, 0x8F40};  // opaque blue; alpha 8, red F, green 4, blue 0
  Graphics::WriteSurfacePixels(words, s, 2, 1);
  std::unique_ptr<uint8_t[]> px = Graphics::ReadSurfacePixels(s, 0, 0, 2, 1);
  ASSERT_NE(px, nullptr);
  uint16_t got[2];
  std::memcpy(got, px.get(), 4);
  EXPECT_EQ(got[0], 0xF00F);
  EXPECT_EQ(got[1], 0x8F40);
  Clear(0xFF000000);
  Graphics::SetSamplerState(0, 0, 0);
  Graphics::SetSamplerState(0, 1, 0);
  Quad(0, 0, kSize, kSize, 0xFFFFFFFF, s);
  Graphics::Flush();
  ExpectNear(Pixel(2, 2), {0, 0, 255, 255}, 0, "blue texel");
  ExpectNear(Pixel(kSize - 2, 2), {255, 68, 0, 136}, 0, "second texel");
  Graphics::FreeTexture(s);
}

TEST_F(GlPixelTest, AViewportClearLeavesThePixelsOutsideIt) {
  Clear(0xFF0000FF);
  Graphics::SetViewport(4, 4, 8, 8);
  Clear(0xFF00FF00);
  Graphics::SetViewport(0, 0, kSize, kSize);
  ExpectNear(Pixel(5, 5), {0, 255, 0, 255}, 0, "inside");
  ExpectNear(Pixel(2, 2), {255, 0, 0, 255}, 0, "outside");
  ExpectNear(Pixel(13, 13), {255, 0, 0, 255}, 0, "outside");
}

TEST_F(GlPixelTest, AFullClearIgnoresScissorAndWriteMasksAndLeavesThemSet) {
  Clear(0xFF000000);
  SetState(24, 0);                // no colour writes
  Graphics::SetScissor(0, 0, 2, 2);
  Clear(0xFFFFFFFF);              // the viewport is the whole target: a full clear
  ExpectNear(Pixel(8, 8), {255, 255, 255, 255}, 0, "cleared outside the scissor");
  Quad(0, 0, kSize, kSize, 0xFF0000FF);
  Graphics::Flush();
  ExpectNear(Pixel(1, 1), {255, 255, 255, 255}, 0, "write mask still 0");
  SetState(24, 15);
  Quad(0, 0, kSize, kSize, 0xFF0000FF);
  Graphics::Flush();
  ExpectNear(Pixel(1, 1), {255, 0, 0, 255}, 0, "inside the scissor");
  ExpectNear(Pixel(8, 8), {255, 255, 255, 255}, 0, "the scissor still holds");
  Graphics::SetScissor(0, 0, kSize, kSize);
}

TEST_F(GlPixelTest, DirectionalAndPointLightsLightFacingVertices) {
  struct V36 {
    float x, y, z, nx, ny, nz;
    uint32_t c;
    float u, v;
  };
  struct Case {
    const char* name;
    float nz;
    bool point;
    float distance;
    int expected_red;
  };
  const Case cases[] = {
      {"facing the light", -1, false, 0, 255}, {"facing away", 1, false, 0, 0},
      {"point light within range", -1, true, 49, 255}, {"point light at its range", -1, true, 50, 0},
  };
  SetState(21, 1);
  for (const Case& c : cases) {
    Clear(0xFF000000);
    Graphics::Flush();
    Graphics::EnableLight(0, false);
    Graphics::EnableLight(1, false);
    Graphics::SetAmbientColour(0);
    if (c.point) {
      // The quad lies at z = 0 from the camera's view; the light stands
      // `distance` in front of its centre.
      Graphics::SetLightPoint(1, 8, 8, -c.distance, 50, 0x0000FF);
      Graphics::EnableLight(1, true);
    } else {
      Graphics::SetLightDirectional(0, 0, 0, 1, 0x0000FF);
      Graphics::EnableLight(0, true);
    }
    // A small triangle whose first vertex sits at the light's foot; the
    // other two are within 0.05 of the first one's distance.
    const V36 v[3] = {{8, 8, 0, 0, 0, c.nz, 0xFFFFFFFF, 0, 0},
                      {10, 8, 0, 0, 0, c.nz, 0xFFFFFFFF, 0, 0},
                      {8, 10, 0, 0, 0, c.nz, 0xFFFFFFFF, 0, 0}};
    std::memcpy(Graphics::AllocVerts(4, nullptr, 36, 3), v, sizeof v);
    Graphics::Flush();
    EXPECT_NEAR(Pixel(8, 8).r, c.expected_red, kTolerance) << c.name;
  }
  SetState(21, 0);
}

// A render target made with multisampling: its edge pixels are covered in
// part (none are without it), it is resolved when read back, and resolved
// again when it is next sampled after more drawing.
TEST_F(GlPixelTest, MultisampledTargetsAreResolvedForReadingAndSampling) {
  struct Case {
    int32_t level;
    bool partial_edges;
  };
  const Case cases[] = {{0, false}, {4, true}};
  for (const Case& c : cases) {
    const std::string what = "antialias " + std::to_string(c.level);
    if (c.level != 0 && (MultisampleMask & c.level) == 0) {
      std::printf("skipped: no %d-sample targets\n", c.level);
      continue;
    }
    ASSERT_EQ(Graphics::SetAntialias(c.level), c.level);
    Graphics::BackendTexture* target = Graphics::CreateTexture(kSize, kSize, 0, 0x2 | 0x4, 6);
    ASSERT_TRUE(Graphics::PushTargets());
    ASSERT_TRUE(Graphics::SetTarget(0, target));
    Graphics::ApplyTargets();
    ASSERT_NE(target->gpu, nullptr);
    EXPECT_EQ((target->gpu->flags & Graphics::kGpuMultisampled) != 0, c.level > 1) << what;
    Clear(0xFF000000);
    // A triangle whose long edge crosses pixels at every fraction.
    const V24 tri[3] = {{0, 0, 0xFFFFFFFF, 0, 0, 0}, {0, 0, 0xFFFFFFFF, kSize, 0, 0}, {0, 0, 0xFFFFFFFF, 0, 13, 0}};
    std::memcpy(Graphics::AllocVerts(4, nullptr, 24, 3), tri, sizeof tri);
    Graphics::Flush();
    ASSERT_TRUE(Graphics::PopTargets());
    std::unique_ptr<uint8_t[]> px = Graphics::ReadSurfacePixels(target, 0, 0, kSize, kSize);
    ASSERT_NE(px, nullptr);
    int partial = 0;
    for (int32_t i = 0; i < kSize * kSize; ++i) partial += px[4 * i] > 0 && px[4 * i] < 255 ? 1 : 0;
    EXPECT_EQ(partial > 0, c.partial_edges) << what << ": " << partial << " partly covered pixels";
    ExpectNear(Pixel(1, 1, target), {255, 255, 255, 255}, 0, what + " inside");
    ExpectNear(Pixel(kSize - 1, kSize - 1, target), {0, 0, 0, 255}, 0, what + " outside");

    // More drawing into the target, then sampled without a read-back first.
    ASSERT_TRUE(Graphics::PushTargets());
    ASSERT_TRUE(Graphics::SetTarget(0, target));
    Graphics::ApplyTargets();
    Clear(0xFF0000FF);
    Graphics::Flush();
    ASSERT_TRUE(Graphics::PopTargets());
    Graphics::SetSamplerState(0, 0, 0);
    Graphics::SetSamplerState(0, 1, 0);
    Clear(0xFF000000);
    Quad(0, 0, kSize, kSize, 0xFFFFFFFF, target);
    Graphics::Flush();
    ExpectNear(Pixel(kSize - 1, kSize - 1), {255, 0, 0, 255}, 0, what + " sampled after the second clear");
    Graphics::FreeTexture(target);
    Graphics::SetAntialias(0);
  }
}

// Every draw that tests depth or stencil sees the last clear of its own
// target's depth-stencil buffer, whatever comes between the clear and the
// draw: draws without the tests, and another target cleared and drawn with
// the tests. The first pass writes the left half's depth or stencil; after
// the second clear, a pass that draws only where the buffer holds the
// cleared value must cover both halves.
TEST_F(GlPixelTest, DepthAndStencilClearsReachTheDrawsThatTestThem) {
  struct Case {
    const char* name;
    bool stencil;
    bool plain_draw_between;    // a draw with both tests off after the clear
    bool other_target_between;  // another target cleared and drawn with the test
  };
  const Case cases[] = {
      {"depth", false, false, false},
      {"depth, a draw without the test between", false, true, false},
      {"depth, another target between", false, false, true},
      {"stencil", true, false, false},
      {"stencil, a draw without the test between", true, true, false},
      {"stencil, another target between", true, false, true},
  };
  Graphics::BackendTexture* other = Graphics::CreateTexture(kSize, kSize, 0, 0x2 | 0x4, 6);
  auto tests_on = [](bool stencil, uint32_t compare) {
    if (stencil) {
      SetState(25, 1);
      SetState(29, compare);
      SetState(28, compare == 8 ? 3 : 1);  // replace while writing, keep while testing
      SetState(30, compare == 8 ? 5 : 0);
    } else {
      SetState(1, 1);
      SetState(4, 1);
      SetState(9, compare);
    }
  };
  auto tests_off = [] {
    SetState(25, 0);
    SetState(1, 0);
    SetState(4, 0);
  };
  constexpr float kZ = 0.0f;
  for (const Case& c : cases) {
    Clear(0xFF000000);
    tests_on(c.stencil, 8);  // always: writes the left half's depth or stencil
    Quad(0, 0, kSize / 2, kSize, 0xFFFFFFFF, nullptr, 0, 0, 1, 1, true, kZ);
    tests_off();
    Clear(0xFF000000);
    if (c.plain_draw_between) Quad(0, 0, kSize, kSize, 0xFFFF0000, nullptr, 0, 0, 1, 1, true, kZ);
    if (c.other_target_between) {
      ASSERT_TRUE(Graphics::PushTargets());
      ASSERT_TRUE(Graphics::SetTarget(0, other));
      Graphics::ApplyTargets();
      Clear(0xFF000000);
      tests_on(c.stencil, 8);
      Quad(0, 0, kSize, kSize, 0xFFFFFFFF, nullptr, 0, 0, 1, 1, true, kZ);
      tests_off();
      Graphics::Flush();
      ASSERT_TRUE(Graphics::PopTargets());
    }
    tests_on(c.stencil, c.stencil ? 3 : 2);  // equal to the cleared 0, or nearer than the cleared 1.0
    Quad(0, 0, kSize, kSize, 0xFF0000FF, nullptr, 0, 0, 1, 1, true, kZ);
    tests_off();
    Graphics::Flush();
    ExpectNear(Pixel(2, 2), {255, 0, 0, 255}, 0, std::string(c.name) + ": the half the first pass wrote");
    ExpectNear(Pixel(kSize - 2, 2), {255, 0, 0, 255}, 0, std::string(c.name) + ": the other half");
  }
  Graphics::FreeTexture(other);
}

// A viewport clear with two colour targets bound draws its quad into both,
// leaves the pixels outside the viewport, and binds both targets again.
TEST_F(GlPixelTest, AViewportClearReachesEveryBoundTarget) {
  Clear(0xFF000000);
  Graphics::BackendTexture* a = Graphics::CreateTexture(kSize, kSize, 0, 0x2, 6);
  Graphics::BackendTexture* b = Graphics::CreateTexture(kSize, kSize, 0, 0x2, 6);
  ASSERT_TRUE(Graphics::PushTargets());
  ASSERT_TRUE(Graphics::SetTarget(0, a));
  ASSERT_TRUE(Graphics::SetTarget(1, b));
  Graphics::ApplyTargets();
  Clear(0xFF0000FF);  // full: both red
  Graphics::SetViewport(4, 4, 8, 8);
  Clear(0xFF00FF00);
  Graphics::SetViewport(0, 0, kSize, kSize);
  Quad(0, 0, 2, 2, 0xFFFF0000);  // the level's binding is back: slot 0 gets it
  Graphics::Flush();
  ASSERT_TRUE(Graphics::PopTargets());
  for (Graphics::BackendTexture* t : {a, b}) {
    const std::string what = t == a ? "slot 0" : "slot 1";
    ExpectNear(Pixel(5, 5, t), {0, 255, 0, 255}, 0, what + " inside");
    ExpectNear(Pixel(10, 10, t), {0, 255, 0, 255}, 0, what + " inside");
    ExpectNear(Pixel(3, 3, t), {255, 0, 0, 255}, 0, what + " outside");
    ExpectNear(Pixel(12, 12, t), {255, 0, 0, 255}, 0, what + " outside");
  }
  ExpectNear(Pixel(0, 0, a), {0, 0, 255, 255}, 0, "drawn after the clear");
  ExpectNear(Pixel(5, 5), {0, 0, 0, 255}, 0, "the application target is untouched");
  Graphics::FreeTexture(a);
  Graphics::FreeTexture(b);
}


// The scissor cuts only while it leaves part of the bound target out; the
// device turns the test off for a rectangle over the whole target, so the
// test must come back on when the rectangle shrinks, when a larger target
// is bound under the same rectangle, and after a full clear.
TEST_F(GlPixelTest, TheScissorCutsWheneverItLeavesPartOfTheBoundTargetOut) {
  constexpr int32_t kLarge = 2 * kSize;
  Graphics::BackendTexture* large = Graphics::CreateTexture(kLarge, kLarge, 0, 0x2, 6);
  pal::GpuDevice* gpu = Graphics::GpuDevice();
  ASSERT_TRUE(Graphics::PushTargets());
  ASSERT_TRUE(Graphics::SetTarget(0, large));
  Graphics::ApplyTargets();
  Graphics::SetViewport(0, 0, kLarge, kLarge);
  // A quad far past every edge: only the scissor and the target cut it.
  auto cover = [](uint32_t colour) {
    Quad(-100, -100, 100, 100, colour);
    Graphics::Flush();
  };
  struct Case {
    const char* what;
    int32_t right, bottom;
    Rgba past;  // at (20, 20)
  };
  const Case cases[] = {
      {"the whole target", kLarge, kLarge, {255, 0, 0, 255}},
      {"short of the bottom", kLarge, 20, {0, 0, 0, 255}},
      {"short of the right", 20, kLarge, {0, 0, 0, 255}},
      {"past the target", kLarge + 5, kLarge + 5, {255, 0, 0, 255}},
      {"the whole target again", kLarge, kLarge, {255, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    Clear(0xFF000000);
    gpu->SetScissor(0, 0, c.right, c.bottom);
    cover(0xFF0000FF);
    ExpectNear(Pixel(2, 2, large), {255, 0, 0, 255}, 0, std::string(c.what) + ": inside");
    ExpectNear(Pixel(20, 20, large), c.past, 0, std::string(c.what) + ": at (20, 20)");
  }
  // The application target's size: the whole of it while it is bound,
  // part of the larger target when that is bound again under it.
  Clear(0xFF000000);
  gpu->SetScissor(0, 0, kSize, kSize);
  gpu->SetRenderTargets(nullptr, 0, {});
  Graphics::ApplyTargets();
  cover(0xFF00FF00);
  ExpectNear(Pixel(kSize - 1, kSize - 1, large), {0, 255, 0, 255}, 0, "rebound: inside");
  ExpectNear(Pixel(kSize, kSize, large), {0, 0, 0, 255}, 0, "rebound: past the rectangle");
  // A full clear turns the test off for itself and leaves it on.
  gpu->SetScissor(0, 0, 8, 8);
  Clear(0xFF000000);
  cover(0xFFFF0000);
  ExpectNear(Pixel(7, 7, large), {0, 0, 255, 255}, 0, "after a full clear: inside");
  ExpectNear(Pixel(9, 9, large), {0, 0, 0, 255}, 0, "after a full clear: past the rectangle");
  ASSERT_TRUE(Graphics::PopTargets());
  Graphics::SetViewport(0, 0, kSize, kSize);
  Graphics::FreeTexture(large);
}

// Many overlapping sprites with alpha, tint and blending, as a game draws
// them. A software rasteriser fills screen-aligned rectangles on a target
// without depth by its span path, and by its general path on a target with
// a depth buffer (the depth test off); a scissor over all but the last row
// must not change them either. All three must give the same pixels; the
// batch (more sprites than one draw of whole quads takes, some reaching
// past the target's sides) reaches its last sprite in order.
TEST_F(GlPixelTest, SpritesGiveTheSamePixelsByEveryRasterisingPath) {
  constexpr int32_t kTarget = 64, kFrame = 8, kFrames = 4, kSprites = 400;
  // Four frames side by side: frame 0 opaque, the others with alpha from 0
  // to 255 across and down, every channel varied.
  std::vector<uint32_t> strip(kFrame * kFrames * kFrame);
  for (int32_t y = 0; y < kFrame; ++y) {
    for (int32_t x = 0; x < kFrame * kFrames; ++x) {
      const uint32_t f = static_cast<uint32_t>(x / kFrame), u = static_cast<uint32_t>(x % kFrame);
      const uint32_t r = 30 + 50 * f + 9 * u, g = 200 - 20 * static_cast<uint32_t>(y) - 7 * u, b = 60 + 23 * u;
      const uint32_t a = f == 0 ? 255 : std::min(255u, 36 * u + 5 * static_cast<uint32_t>(y) + 10 * f);
      strip[static_cast<size_t>(y) * kFrame * kFrames + static_cast<size_t>(x)] = a << 24 | b << 16 | g << 8 | r;
    }
  }
  Graphics::BackendTexture* sprite = Texture(kFrame * kFrames, kFrame, strip);
  std::vector<uint32_t> ramp(kTarget * kTarget);
  for (int32_t i = 0; i < kTarget * kTarget; ++i) {
    const uint32_t x = static_cast<uint32_t>(i % kTarget), y = static_cast<uint32_t>(i / kTarget);
    ramp[static_cast<size_t>(i)] = 0xFF000000u | (x * 4) << 16 | (255 - y * 4) << 8 | (x + y) * 2;
  }
  Graphics::BackendTexture* background = Texture(kTarget, kTarget, ramp);
  Graphics::BackendTexture* plain = Graphics::CreateTexture(kTarget, kTarget, 0, 0x2, 6);
  Graphics::BackendTexture* deep = Graphics::CreateTexture(kTarget, kTarget, 0, 0x2 | 0x4, 6);
  Graphics::SetSamplerState(0, 0, 0);  // point sampling
  Graphics::SetSamplerState(0, 1, 0);
  Graphics::SetSamplerState(0, 2, 1);  // clamped
  Graphics::SetSamplerState(0, 3, 1);
  const uint32_t tints[] = {0xFFFFFFFF, 0xC0FFFFFF, 0xFF80C0FF, 0x6040FF80, 0xFFFFFF20};
  auto draw = [&](Graphics::BackendTexture* target, bool cut) {
    EXPECT_TRUE(Graphics::PushTargets());
    EXPECT_TRUE(Graphics::SetTarget(0, target));
    Graphics::ApplyTargets();
    Graphics::SetViewport(0, 0, kTarget, kTarget);
    GR_D3D_SetViewArea(0, 0, kTarget, kTarget, 0);
    // The last row is never compared: cutting it off turns the test on.
    if (cut) Graphics::SetScissor(0, 0, kTarget, kTarget - 1);
    SetState(12, 0);
    Quad(0, 0, kTarget, kTarget, 0xFFFFFFFF, background);
    Graphics::Flush();
    SetState(12, 1);
    for (int32_t i = 0; i < kSprites; ++i) {
      float x = static_cast<float>((i * 7) % (kTarget - kFrame)), y = static_cast<float>((i * 13) % (kTarget - kFrame));
      // Some reach past the target's sides, as moving sprites do.
      if (i % 37 == 0) x = i % 2 != 0 ? kTarget - 4 : -4;
      if (i % 41 == 0) y = i % 2 != 0 ? kTarget - 4 : -4;
      const float u0 = static_cast<float>(i % kFrames) / kFrames;
      Quad(x, y, x + kFrame, y + kFrame, tints[i % 5], sprite, u0, 0, u0 + 1.0f / kFrames, 1);
    }
    // The last sprite: opaque frame 0, untinted, in the corner.
    Quad(kTarget - kFrame, 0, kTarget, kFrame, 0xFFFFFFFF, sprite, 0, 0, 1.0f / kFrames, 1);
    Graphics::Flush();
    SetState(12, 0);
    EXPECT_TRUE(Graphics::PopTargets());
    Graphics::SetViewport(0, 0, kSize, kSize);
    GR_D3D_SetViewArea(0, 0, kSize, kSize, 0);
    std::unique_ptr<uint8_t[]> px = Graphics::ReadSurfacePixels(target, 0, 0, kTarget, kTarget - 1);
    return px == nullptr ? std::vector<uint8_t>{} : std::vector<uint8_t>(px.get(), px.get() + kTarget * (kTarget - 1) * 4);
  };
  const std::vector<uint8_t> whole = draw(plain, false);
  ASSERT_EQ(whole.size(), static_cast<size_t>(kTarget * (kTarget - 1) * 4));
  struct Case {
    const char* what;
    Graphics::BackendTexture* target;
    bool cut;
  };
  const Case cases[] = {{"with a depth buffer", deep, false}, {"with the scissor test on", plain, true}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> other = draw(c.target, c.cut);
    ASSERT_EQ(other.size(), whole.size()) << c.what;
    int differing = 0;
    for (size_t i = 0; i < whole.size(); ++i) differing += whole[i] != other[i] ? 1 : 0;
    EXPECT_EQ(differing, 0) << c.what << ": channels that differ";
  }
  // The last sprite is on top: frame 0's texel (u, 0) as it is.
  for (int32_t u = 0; u < kFrame; u += 3) {
    const uint8_t* p = whole.data() + static_cast<size_t>(kTarget - kFrame + u) * 4;
    EXPECT_EQ(p[0], 30 + 9 * u) << "texel " << u;
    EXPECT_EQ(p[1], 200 - 7 * u) << "texel " << u;
    EXPECT_EQ(p[2], 60 + 23 * u) << "texel " << u;
  }
  // Sprites were blended over the background: some pixels are neither.
  int mixed = 0;
  for (int32_t i = 0; i < kTarget * (kTarget - 1); ++i) {
    const uint8_t* p = whole.data() + static_cast<size_t>(i) * 4;
    const uint32_t bg = ramp[static_cast<size_t>(i)];
    mixed += p[0] != (bg & 0xFF) && p[2] != ((bg >> 16) & 0xFF) ? 1 : 0;
  }
  EXPECT_GT(mixed, kTarget * kTarget / 4);
  Graphics::FreeTexture(plain);
  Graphics::FreeTexture(deep);
  Graphics::FreeTexture(background);
  Graphics::FreeTexture(sprite);
}

}  // namespace
}  // namespace gfx_test
