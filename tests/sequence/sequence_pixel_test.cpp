// A sequence element on llvmpipe (EGL, off-screen): after 30 updates its
// graphic track's sprite stands where the position keyframes put it at
// frame 30, scaled and faded as its parameter tracks say. Skipped when no
// GL 4.5 context can be made.
#include <gtest/gtest.h>
#include "support/test_needs.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "core/thread.h"
#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/render_states.h"
#include "gfx/surfaces.h"
#include "gfx/texture_table.h"
#include "gfx/view_area.h"
#include "layer/sequence_stack.h"
#include "pal/gpu_device.h"
#include "sequence/sequence_draw.h"
#include "sequence/sequence_evaluate.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_model.h"
#include "sequence/sequence_playback.h"
#include "sprite/sprite.h"
#include "param_tracks.h"
#include "support/gl_text_frame.h"
#include "support/test_sprites.h"
#include "value/gc_fixture.h"
#include "world/layer_records.h"

namespace sequence_pixel_test {

// At twice its size the 4 pixel sprite covers 8 by 8 pixels, which at (12, 4) lies wholly inside
// the 32 pixel target with background on every side.
constexpr int32_t kSide = 32;
constexpr int32_t kSprite = 4;

// The fixture builds on the collector's fixture and adds a GL frame and one sprite. The base is
// set up first and torn down last, so script objects can exist for as long as the sequence and
// graphics state does.
class SequencePixelTest : public value_test::GCTest {
 protected:
  void SetUp() override {
    GCTest::SetUp();
    Thread_InitMainThread();
    StartGame(false);
    Graphics::ResetAll();
    // gtest runs TearDown even when SetUp ends early, so the resets there also have to work when
    // no frame was started.
    if (!StartGlTextFrame(kSide, kSide)) ENGINE_NEEDS() << "no OpenGL 4.5 context";
    GR_NoCulling = 1;
  }
  void TearDown() override {
    // The instances, sprites and textures are dropped while the device is still installed; the
    // device factory goes after them, and the main thread and the base fixture last.
    SequenceInstances_Reset();
    SequenceStack_Reset();
    SequenceDraw_Reset();
    TestSprites_Reset();
    TrackRegistry_Reset();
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
  // Sprite 0: kSprite x kSprite, opaque red.
  void RedSprite() {
    std::vector<uint8_t> pixels(static_cast<size_t>(kSprite) * kSprite * 4);
    // The vector starts out as zeros, so writing red and alpha is enough; green and blue stay 0.
    for (size_t i = 0; i < pixels.size(); i += 4) {
      pixels[i] = 255;
      pixels[i + 3] = 255;
    }
    const int32_t texture = GR_Texture_CreateFromData(kSprite, kSprite, pixels.data(), pixels.size(), 6);
    ASSERT_GE(texture, 0);
    TPE e;
    e.srcX = e.srcY = e.targetX = e.targetY = 0;
    // Source, target and bounds have the same size and start at 0, so the drawn quad is the full
    // sprite with no trimmed border to shift it.
    e.srcW = e.srcH = e.targetW = e.targetH = e.boundW = e.boundH = kSprite;
    e.texture = static_cast<int16_t>(texture);
    entries_.push_back(e);
    CSprite* sprite = TestSprite_At(0, kSprite, kSprite);
    sprite->tpes = {&entries_.back()};
  }
  // The sprite keeps a pointer to its entry here. A deque does not move its elements on push_back,
  // as a vector could, and the member outlives TearDown, where the sprites are reset.
  std::deque<TPE> entries_;
};

TEST_F(SequencePixelTest, TheSpriteStandsAtItsKeyframedPlaceAtFrame30) {
  RedSprite();
  Sequence* sequence = Sequence_Create();
  // One frame per update and a length of 60 put the head at 30 after 30 updates, halfway along the
  // keyframes and clear of the end.
  sequence->length = 60;
  sequence->playbackSpeed = 1;
  sequence->playbackSpeedType = 1;
  SequenceTrack* graphic = SequenceTrack_New(eSTT_Graphic);
  sequence->AppendTrack(graphic);
  auto* image = new SequenceGraphicKeyframeData();
  image->spriteIndex = 0;
  graphic->keyframes->AddKeyframeWith(0, 60, false, 0, image);
  // From (0, 0) at frame 0 to (24, 8) at frame 60: (12, 4) at frame 30,
  // twice the size from frame 30 on.
  sequence_test::AddRealParam(graphic, kSeqParam_Position, {{0, 0, 0}, {60, 24, 8}});
  sequence_test::AddRealParam(graphic, kSeqParam_Scale, {{0, 1, 1}, {30, 2, 2}});
  // Fading from opaque at frame 0 to clear at frame 60: half at frame 30.
  auto* fade = static_cast<ColourTrack*>(SequenceTrack_New(eSTT_Colour));
  fade->subType = kSeqParam_BlendMultiply;
  // Half alpha lies between the two colour keys, so the track has to blend them; holding the first
  // key would draw the sprite opaque at frame 30.
  fade->interpolation = 1;
  // The two colours differ in the top byte alone, which is the alpha. The colour bytes stay at
  // full, so multiplying leaves the sprite's red as it is.
  for (const auto& [frame, colour] : {std::pair{0.0f, 0xFFFFFFFFu}, std::pair{60.0f, 0x00FFFFFFu}}) {
    KeyframeChannelMap* map = KeyframeChannelMap_New();
    // Every one of the four channels gets its own data object, and each object carries the whole
    // packed colour.
    for (int32_t c = 0; c < 4; ++c) {
      auto* d = new SequenceColourKeyframeData();
      d->channel = c;
      d->colour = colour;
      map->Insert(c, d);
    }
    fade->keyframes->AddKeyframe(frame, 1, false, map);
  }
  graphic->AppendChild(fade);
  CLayerSequenceElement element;
  element.m_sequenceIndex = sequence->index;
  element.m_instanceIndex = SequenceInstance_New(sequence->index);
  for (int i = 0; i < 30; ++i) SequenceElement_Update(nullptr, &element, false);
  // The head is checked before drawing, so a fault in playback is reported as such and not as a
  // field of wrong pixels.
  ASSERT_EQ(SequenceInstance_Get(element.m_instanceIndex)->headPosition, 30.0f);

  // The clear is to opaque black, so a half transparent red sprite over it leaves about half of
  // 255 in red and nothing in the other colours.
  Graphics::Clear(0xFF000000u, 1.0f, 0, 7);
  Layer_DrawSequenceElement(nullptr, &element);
  // Drawn primitives may still be waiting in a batch, so they are flushed before the target is
  // read back.
  Graphics::Flush();
  const std::unique_ptr<uint8_t[]> px = Graphics::ReadSurfacePixels(Graphics::ApplicationTarget(), 0, 0, kSide, kSide);
  ASSERT_NE(px, nullptr);
  int32_t bad = 0;
  for (int32_t y = 0; y < kSide; ++y)
    for (int32_t x = 0; x < kSide; ++x) {
      const uint8_t* p = &px[(static_cast<size_t>(y) * kSide + x) * 4];
      // The sprite covers x from 12 to 19 and y from 4 to 11: its top left corner is at the
      // keyframed place and the scale doubles 4 to 8.
      const bool red = x >= 12 && x < 12 + 2 * kSprite && y >= 4 && y < 4 + 2 * kSprite;
      // Half of 255 is 127.5, so 128 is expected, and the margin of 3 takes up rounding in the
      // blend.
      const bool ok = std::abs(p[0] - (red ? 128 : 0)) <= 3 && p[1] <= 2 && p[2] <= 2;
      // Every wrong pixel is counted, but just the first six are printed, so a misplaced sprite
      // does not flood the log.
      if (!ok && bad++ < 6)
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int{p[0]} << ", " << int{p[1]} << ", " << int{p[2]}
                      << (red ? ": the sprite's red at half alpha expected" : ": the black background expected");
    }
  EXPECT_EQ(bad, 0);
}

}  // namespace sequence_pixel_test
