// Particles on llvmpipe (EGL, off-screen): a red disk particle covering the
// 64 x 64 target and a half-transparent green additive one over it, against
// an image computed on the CPU from the shape image's alpha (each channel
// within 3 of 255 steps). Skipped by hand without a GL 4.5 context; a
// failure under scripts/test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/embedded_images.h"
#include "core/thread.h"
#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/render_states.h"
#include "gfx/surfaces.h"
#include "gfx/texture_table.h"
#include "gfx/view_area.h"
#include "particle/particle_shapes.h"
#include "particle/particle_system.h"
#include "particle/particle_types.h"
#include "services/run_state.h"
#include "support/gl_text_frame.h"
#include "support/test_needs.h"
#include "value/gc_fixture.h"

namespace particle_pixel_test {

constexpr int32_t kSide = 64;

class ParticlePixelTest : public value_test::GCTest {
 protected:
  void SetUp() override {
    GCTest::SetUp();
    Thread_InitMainThread();
    StartGame(false);
    Graphics::ResetAll();
    if (!StartGlTextFrame(kSide, kSide)) ENGINE_NEEDS() << "no OpenGL 4.5 context";
    GR_NoCulling = 1;
    Particles_DestroyAll();
    Layer_SetLayersInUse(true);
    ParticleShapes_CreateTextures();
  }
  void TearDown() override {
    Particles_Shutdown();
    GR_NoCulling = 0;
    GR_Texture_FreeAllWithBackends();
    TexturePages_Reset();
    Primitives_Reset();
    RenderStates_Reset();
    Graphics::ResetAll();
    ViewArea_Reset();
    pal::GpuDevice_InstallFactory(nullptr);
    Thread_ShutdownMainThread();
    GCTest::TearDown();
  }
};

TEST_F(ParticlePixelTest, NormalAndAdditiveParticlesBlendAsTheCpuReference) {
  const int32_t sys = ParticleSystem_Create(-1, true, nullptr);
  const int32_t red = ParticleType_Create(), green = ParticleType_Create();
  ParticleType_Get(red)->shape = pt_shape_disk;
  ParticleType_Get(red)->colour_params[0] = 0x0000FF;
  CParticleType* g = ParticleType_Get(green);
  g->shape = pt_shape_disk;
  g->colour_params[0] = 0x00FF00;
  g->alpha1 = 0.5f;
  g->additive = true;
  ParticleSystem_CreateParticles(sys, 32, 32, red, 1);
  ParticleSystem_CreateParticles(sys, 32, 32, green, 1);

  Graphics::Clear(0xFF000000u, 1.0f, 0, 7);
  ParticleSystem_Draw(sys, 0xFFFFFF, 1);
  Graphics::Flush();
  const std::unique_ptr<uint8_t[]> px = Graphics::ReadSurfacePixels(Graphics::ApplicationTarget(), 0, 0, kSide, kSide);
  ASSERT_NE(px, nullptr);

  // The reference: the disk image's alpha at each pixel; normal blending of
  // red over black, then green at half alpha added.
  const uint8_t* image = EmbeddedImages_GetData(pt_shape_disk + 1) + 16;
  int32_t worst = 0, lit = 0;
  for (int32_t y = 0; y < kSide; ++y) {
    for (int32_t x = 0; x < kSide; ++x) {
      const double a = image[(static_cast<size_t>(y) * kSide + x) * 4 + 3] / 255.0;
      const double green_alpha = a * (127 / 255.0);
      const int want[3] = {static_cast<int>(std::lround(255 * a)), static_cast<int>(std::lround(255 * green_alpha)),
                           0};
      const uint8_t* got = &px[(static_cast<size_t>(y) * kSide + x) * 4];
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(got[c] - want[c]));
      lit += want[0] > 128;
    }
  }
  EXPECT_LE(worst, 3) << "largest channel difference";
  EXPECT_GT(lit, 2000) << "the disk covers most of the target";
}

}  // namespace particle_pixel_test
