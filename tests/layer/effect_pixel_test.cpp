// A pass-through filter on llvmpipe (EGL, off-screen): a layer drawn through
// a single-layer filter looks as it does drawn straight onto the target,
// and a full filter leaves the target as it was (both within 2 a channel).
// Skipped when no GL 4.5 context can be made.
#include <gtest/gtest.h>
#include "support/test_needs.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "core/thread.h"
#include "gfx/camera_manager.h"
#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/render_states.h"
#include "gfx/shaders.h"
#include "gfx/surfaces.h"
#include "gfx/texture_table.h"
#include "gfx/view_area.h"
#include "layer/effect_objects.h"
#include "layer/effects_manager.h"
#include "layer/filter_draw_support.h"
#include "pal/gpu_device.h"
#include "support/gl_text_frame.h"
#include "world/event_current.h"
#include "world/event_dispatch.h"
#include "world/world_load_fixture.h"

namespace fxpixel_test {

constexpr int32_t kSide = 32;

const char kPassVertex[] =
    "attribute vec3 in_Position;\n"
    "attribute vec4 in_Colour;\n"
    "attribute vec2 in_TextureCoord;\n"
    "varying vec2 v_vTexcoord;\n"
    "varying vec4 v_vColour;\n"
    "uniform mat4 kz_Matrices[5];\n"
    "void main() {\n"
    "  gl_Position = kz_Matrices[4] * vec4(in_Position, 1.0);\n"
    "  v_vColour = in_Colour;\n"
    "  v_vTexcoord = in_TextureCoord;\n"
    "}\n";
// Reads built-in uniforms so that they exist; the time is never negative.
const char kPassPixel[] =
    "precision mediump float;\n"
    "varying vec2 v_vTexcoord;\n"
    "varying vec4 v_vColour;\n"
    "uniform sampler2D kz_BaseTexture;\n"
    "uniform vec2 kz_pSurfaceTexelSize;\n"
    "uniform float kz_pTime;\n"
    "uniform float kz_pPreMultiplyAlpha;\n"
    "void main() {\n"
    "  gl_FragColor = v_vColour * texture2D(kz_BaseTexture, v_vTexcoord);\n"
    "  if (kz_pTime < -1.0) gl_FragColor = vec4(kz_pSurfaceTexelSize, kz_pPreMultiplyAlpha, 1.0);\n"
    "}\n";

class EffectPixelTest : public world_test::WorldLoadTest {
 protected:
  void SetUp() override {
    WorldLoadTest::SetUp();
    ASSERT_TRUE(Load(gamekit::MinimalGameDesc("exit.i\n")));
    Graphics::ResetAll();
    // The frame of the text pixel tests: the whole target, white drawing.
    if (!StartGlTextFrame(kSide, kSide)) ENGINE_NEEDS() << "no OpenGL 4.5 context";
    shader_.name = "pass_shader";
    shader_.source_texts[0] = kPassVertex;
    shader_.source_texts[1] = kPassPixel;
    ASSERT_TRUE(Graphics::BuildShader(&shader_)) << shader_.error_text;
    ASSERT_GE(Graphics::GetShaderUniform(&shader_, "kz_pPreMultiplyAlpha"), 0);
    app_ = GR_Surface_Create(kSide, kSide, -1, 6);
    ASSERT_GE(app_, 0);
    ASSERT_TRUE(GR_Surface_SetTarget(0, app_));
    filter_draw_test::EnterMainDrawPass();
  }
  void TearDown() override {
    Primitives_Reset();
    filter_draw_test::ResetFilterDrawing();
    ViewArea_Reset();
    WorldLoadTest::TearDown();
  }

  FXObject* Filter(bool single) { return filter_draw_test::MakeFilter(&shader_, nullptr, single); }
  static void Call(FXObject* fx, const char* method) { filter_draw_test::CallFilter(fx, method); }

  // An opaque background, then the layer: a half-transparent red square
  // over it and an opaque green one overlapping that, each corner shaded.
  static void Background() { GR_Draw_ClearAlpha(0x804020, 1.0); }
  static void Layer() {
    GR_Draw_SetAlpha(0.5);
    GR_Draw_RectangleColour(4, 4, 20, 20, 0x0000FF, 0x0000C0, 0x2000FF, 0x000080, false);
    GR_Draw_SetAlpha(1.0);
    GR_Draw_RectangleColour(12, 12, 28, 24, 0x00FF00, 0x00C000, 0x40FF40, 0x008000, false);
    GR_Draw_SetAlpha(0.25);
    GR_Draw_RectangleColour(0, 26, 31, 31, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, false);
    GR_Draw_SetAlpha(1.0);
    Graphics::Flush();
  }
  std::unique_ptr<uint8_t[]> Pixels() {
    Graphics::Flush();
    return Graphics::ReadSurfacePixels(GR_Texture_GetBackend(GR_Surface_GetTexture(app_)), 0, 0, kSide, kSide);
  }
  // Colour channels only (rgb) or all four.
  static void ExpectSameImage(const uint8_t* got, const uint8_t* want, bool rgb = false) {
    int32_t bad = 0;
    for (int32_t i = 0; i < kSide * kSide * 4; ++i) {
      if (rgb && i % 4 == 3) continue;
      if (std::abs(got[i] - want[i]) > 2 && bad++ < 8)
        ADD_FAILURE() << "pixel (" << (i / 4) % kSide << ", " << (i / 4) / kSide << ") channel " << i % 4 << ": "
                      << int{got[i]} << " instead of " << int{want[i]};
    }
    EXPECT_EQ(bad, 0);
  }

  Shader shader_;
  int32_t app_ = -1;
};

TEST_F(EffectPixelTest, APassThroughFilterLeavesTheImageAsItIs) {
  Background();
  Layer();
  const std::unique_ptr<uint8_t[]> plain = Pixels();
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(plain[(10 * kSide + 10) * 4], plain[(2 * kSide + 2) * 4]) << "the layer shows";

  // Single layer: the layer goes through the surface and comes back
  // premultiplied over the same background: the same colours, and the
  // opaque background stays opaque.
  FXObject* single = Filter(true);
  Background();
  Call(single, "layer_begin");
  Layer();
  Call(single, "layer_end");
  const std::unique_ptr<uint8_t[]> filtered = Pixels();
  ASSERT_NE(filtered, nullptr);
  {
    SCOPED_TRACE("single layer");
    ExpectSameImage(filtered.get(), plain.get(), true);
    for (int32_t i = 3; i < kSide * kSide * 4; i += 4) ASSERT_EQ(filtered[i], 255) << "pixel " << i / 4;
  }

  // A layer with nothing in it: the cleared surface adds nothing.
  Call(single, "layer_begin");
  Call(single, "layer_end");
  {
    SCOPED_TRACE("an empty layer");
    ExpectSameImage(Pixels().get(), filtered.get());
  }

  // Full: the whole target, alpha included, through the shader and back.
  Background();
  Layer();
  FXObject* full = Filter(false);
  Call(full, "layer_begin");
  Call(full, "layer_end");
  {
    SCOPED_TRACE("full");
    ExpectSameImage(Pixels().get(), plain.get());
  }
  EXPECT_EQ(GR_Surface_GetTarget(), app_);
  EXPECT_EQ(GR_Surface_StackDepth(), 1);
}

}  // namespace fxpixel_test
