// A clip mask on llvmpipe (EGL, off-screen): its subject shows only where
// the mask's pixels have alpha above 0, the mask itself never shows, and a
// second clip mask drawn over the same stencil finds it as the first did.
// Skipped when no GL 4.5 context can be made.
#include <gtest/gtest.h>
#include "support/test_needs.h"

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/thread.h"
#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/render_states.h"
#include "gfx/surfaces.h"
#include "gfx/texture_table.h"
#include "gfx/view_area.h"
#include "world/layer_records.h"
#include "sequence/sequence_draw.h"
#include "layer/sequence_stack.h"
#include "pal/gpu_device.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_model.h"
#include "sprite/font_table.h"
#include "sprite/sprite.h"
#include "support/gl_text_frame.h"
#include "support/test_sprites.h"
#include "value/gc_fixture.h"

namespace seqclip_pixel_test {

constexpr int32_t kSide = 32;

class SequenceClipPixelTest : public value_test::GCTest {
 protected:
  void SetUp() override {
    GCTest::SetUp();
    Thread_InitMainThread();
    StartGame(false);
    Graphics::ResetAll();
    if (!StartGlTextFrame(kSide, kSide)) ENGINE_NEEDS() << "no OpenGL 4.5 context";
    GR_NoCulling = 1;
  }
  void TearDown() override {
    SequenceInstances_Reset();
    SequenceStack_Reset();
    SequenceDraw_Reset();
    TestSprites_Reset();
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

  // Sprite `index`: one kSide x kSide frame whose pixel (x, y) is paint(x, y)
  // (0xAABBGGRR).
  template <typename Paint>
  void Sprite(int32_t index, Paint paint) {
    std::vector<uint8_t> pixels(static_cast<size_t>(kSide) * kSide * 4);
    for (int32_t y = 0; y < kSide; ++y)
      for (int32_t x = 0; x < kSide; ++x) {
        const uint32_t c = paint(x, y);
        for (int32_t k = 0; k < 4; ++k) pixels[(static_cast<size_t>(y) * kSide + x) * 4 + k] = (c >> (8 * k)) & 0xFF;
      }
    const int32_t texture = GR_Texture_CreateFromData(kSide, kSide, pixels.data(), pixels.size(), 6);
    ASSERT_GE(texture, 0);
    TPE e;
    e.srcX = e.srcY = e.targetX = e.targetY = 0;
    e.srcW = e.srcH = e.targetW = e.targetH = e.boundW = e.boundH = kSide;
    e.texture = static_cast<int16_t>(texture);
    entries_.push_back(e);
    CSprite* sprite = TestSprite_At(index, kSide, kSide);
    sprite->tpes = {&entries_.back()};
  }

  std::unique_ptr<uint8_t[]> Pixels() {
    Graphics::Flush();
    return Graphics::ReadSurfacePixels(Graphics::ApplicationTarget(), 0, 0, kSide, kSide);
  }

  std::deque<TPE> entries_;
};

TEST_F(SequenceClipPixelTest, TheSubjectShowsOnlyWhereTheMaskHasAlpha) {
  // Masks: the left half opaque (its right half alpha 0), and the top half;
  // both blue, which must never show. The subject: red all over.
  Sprite(0, [](int32_t x, int32_t) { return x < kSide / 2 ? 0xFFFF0000u : 0x00FF0000u; });
  Sprite(1, [](int32_t, int32_t y) { return y < kSide / 2 ? 0xFFFF0000u : 0x00FF0000u; });
  Sprite(2, [](int32_t, int32_t) { return 0xFF0000FFu; });
  Sequence* sequence = Sequence_Create();
  sequence->length = 60;
  SequenceTrack* clip = SequenceTrack_New(eSTT_ClipMask);
  sequence->AppendTrack(clip);
  // The walk starts at the last child: the mask, then the subject.
  SequenceTrack* subject = SequenceTrack_New(eSTT_ClipMask_Subject);
  SequenceTrack* mask = SequenceTrack_New(eSTT_ClipMask_Mask);
  clip->AppendChild(subject);
  clip->AppendChild(mask);
  SequenceTrack* mask_image = SequenceTrack_New(eSTT_Graphic);
  mask->AppendChild(mask_image);
  auto* mask_sprite = new SequenceGraphicKeyframeData();
  mask_sprite->spriteIndex = 0;
  mask_image->keyframes->AddKeyframeWith(0, 60, false, 1, mask_sprite);
  SequenceTrack* subject_image = SequenceTrack_New(eSTT_Graphic);
  subject->AppendChild(subject_image);
  auto* subject_sprite = new SequenceGraphicKeyframeData();
  subject_sprite->spriteIndex = 2;
  subject_image->keyframes->AddKeyframeWith(0, 60, false, 1, subject_sprite);
  CLayerSequenceElement element;
  element.m_sequenceIndex = sequence->index;
  element.m_instanceIndex = SequenceInstance_New(sequence->index);
  SequenceInstance* owner = SequenceInstance_Get(element.m_instanceIndex);
  SequenceEvalNode* c = SequenceInstance_AddNode(owner, nullptr);
  SequenceInstance_AddNode(owner, SequenceInstance_AddNode(owner, c));
  SequenceInstance_AddNode(owner, SequenceInstance_AddNode(owner, c));

  Graphics::Clear(0xFF000000u, 1.0f, 0, 7);
  Layer_DrawSequenceElement(nullptr, &element);
  const auto check = [&](const char* what, auto shows) {
    const std::unique_ptr<uint8_t[]> px = Pixels();
    ASSERT_NE(px, nullptr);
    int32_t bad = 0;
    for (int32_t y = 0; y < kSide; ++y)
      for (int32_t x = 0; x < kSide; ++x) {
        const uint8_t* p = &px[(static_cast<size_t>(y) * kSide + x) * 4];
        const bool red = shows(x, y);
        const bool ok = std::abs(p[0] - (red ? 255 : 0)) <= 2 && p[1] <= 2 && p[2] <= 2;
        if (!ok && bad++ < 6)
          ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") is " << int{p[0]} << ", " << int{p[1]} << ", "
                        << int{p[2]} << (red ? ", the subject's red expected" : ", the black background expected");
      }
    EXPECT_EQ(bad, 0) << what;
  };
  check("the left-half mask", [](int32_t x, int32_t) { return x < kSide / 2; });

  // The stencil is not cleared: the erase pass has lowered it again.
  Graphics::Clear(0xFF000000u, 1.0f, 0, 1);
  mask_sprite->spriteIndex = 1;
  Layer_DrawSequenceElement(nullptr, &element);
  check("then the top-half mask", [](int32_t, int32_t y) { return y < kSide / 2; });
  EXPECT_EQ(Sequence_ClipMaskDepth(), 0);
  EXPECT_EQ(SequenceStack_Count(), 0);
}

}  // namespace seqclip_pixel_test
