// The render-state manager: what reaches the back end, when, and in which
// order; the GPU state stack and its messages.
#include <gtest/gtest.h>

#include <cstring>

#include "gfx/graphics.h"
#include "gfx/render_states.h"
#include "recording_fixture.h"

namespace {

// Drives the global manager from RenderStates() through sets, flushes, pushes and pops. The tests
// check the values it reports, its dirty masks, and what arrives in Graphics::States() or in
// recorded draws. Every test but the first goes through Settled(), so the dirty bits it then sees
// come from its own sets. Tests that look at the back end call Start() before that. Float-valued
// states are held as raw 32-bit patterns, so expected floats are converted bit for bit.
uint32_t StateFloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

class RenderStatesTest : public gfx_test::RecordingTest {
 protected:
  // The manager with nothing pending.
  RenderStateManager& Settled() {
    // After a reset every dirty bit is set, so exact mask checks would fail without this flush.
    RenderStates().Flush();
    return RenderStates();
  }
};

TEST_F(RenderStatesTest, TheStartImageHoldsEveryDefaultAndSendsEverything) {
  const RenderStateManager& m = RenderStates();
  // All 64 bits are set, including those above 35, the highest render state the setters accept.
  EXPECT_EQ(m.renderDirty, ~uint64_t{0});
  EXPECT_EQ(m.anyDirty, ~uint64_t{0});
  EXPECT_EQ(m.depth, 0);
  struct Row { uint32_t state; uint32_t value; };
  const Row render[] = {{1, 0}, {2, 3}, {4, 1}, {6, 5}, {7, 6}, {8, 0}, {9, 4}, {11, 5}, {12, 1},
                        {16, 1}, {17, StateFloatBits(0.0f)}, {18, StateFloatBits(1.0f)}, {23, 3}, {24, 15},
                        {26, 1}, {29, 8}, {31, 0xFFFFFFFFu}, {32, 0xFFFFFFFFu}, {34, 5}, {35, 6}};
  for (const Row& r : render) EXPECT_EQ(m.GetRenderState(r.state), r.value) << "render state " << r.state;
  const Row sampler[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, StateFloatBits(0.0f)},
                         {6, StateFloatBits(16.0f)}, {7, StateFloatBits(0.0f)}, {8, 16}, {9, 2}};
  // Every stage starts with the same ten values.
  for (uint32_t stage = 0; stage < 8; ++stage)
    for (const Row& r : sampler)
      EXPECT_EQ(m.GetSamplerState(stage, r.state), r.value) << "stage " << stage << " state " << r.state;
}

// Each call uses the first number past a limit: 36 render states, 8 stages, 10 states per stage.
// Unchecked, stage 0 state 10 would share bit 10 with stage 1 state 0.
TEST_F(RenderStatesTest, OutOfRangeNumbersAreIgnoredAndReadAsZero) {
  RenderStateManager& m = Settled();
  m.SetRenderState(36, 7);
  m.SetSamplerState(8, 0, 7);
  m.SetSamplerState(0, 10, 7);
  EXPECT_EQ(m.anyDirty, 0u);
  EXPECT_EQ(m.GetRenderState(36), 0u);
  EXPECT_EQ(m.GetSamplerState(8, 0), 0u);
  EXPECT_EQ(m.GetSamplerState(0, 10), 0u);
  EXPECT_EQ(m.GetTexture(8), nullptr);
}

TEST_F(RenderStatesTest, EqualSetsAndSetAndBackLeaveNothingPending) {
  Start();
  RenderStateManager& m = Settled();
  m.SetRenderState(12, 1);  // equal to the current value
  EXPECT_EQ(m.renderDirty, 0u);
  EXPECT_EQ(m.anyDirty, 0u);
  // Mark the back end's copy: a value that reached it would overwrite this.
  Graphics::States().blend_enable = false;
  // A bit means that the wanted value differs from the applied one. Going from 1 to 0 sets bit 12,
  // and returning to 1 clears it without any flush.
  m.SetRenderState(12, 0);
  EXPECT_EQ(m.renderDirty, uint64_t{1} << 12);
  EXPECT_EQ(m.anyDirty, uint64_t{1} << 12);
  m.SetRenderState(12, 1);
  EXPECT_EQ(m.renderDirty, 0u);
  EXPECT_EQ(m.anyDirty, 0u);
  // Nothing is pending, so the false planted above must survive; a resent 1 would turn it back to
  // true.
  m.Flush();
  EXPECT_FALSE(Graphics::States().blend_enable);
}

TEST_F(RenderStatesTest, SetAndBackOfASamplerStateClearsOnlyItsBit) {
  RenderStateManager& m = Settled();
  m.SetSamplerState(0, 0, 0);  // stays pending
  // The bit number is stage * 10 + state, here 3 * 10 + 3.
  m.SetSamplerState(3, 3, 0);  // bit 33
  EXPECT_EQ(m.samplerDirty[0], (uint64_t{1} << 33) | 1u);
  m.SetSamplerState(3, 3, 1);
  EXPECT_EQ(m.samplerDirty[0], 1u);
  EXPECT_EQ(m.samplerDirty[1], 0u);
  // The summary mask is brought down along with bit 33, while the still pending bit 0 stays in it.
  EXPECT_EQ(m.anyDirty, 1u);
  // The last stage's mip enable lies in the second word (bit 79).
  m.SetSamplerState(7, 9, 0);
  // Each word holds 64 bits, so bit 7 * 10 + 9 = 79 is bit 15 of word 1.
  EXPECT_EQ(m.samplerDirty[1], uint64_t{1} << 15);
  m.Flush();
  EXPECT_EQ(m.samplerDirty[0] | m.samplerDirty[1] | m.anyDirty, 0u);
  // The default is 2, so reading 0 shows that the flush updated the applied copy too.
  EXPECT_EQ(m.GetAppliedMipEnable(7), 0u);
}

TEST_F(RenderStatesTest, ASetterRecordsAndOnlyFlushReachesTheBackEnd) {
  Start();
  RenderStateManager& m = Settled();
  m.SetRenderState(8, 2);
  EXPECT_EQ(Graphics::States().cull, 0);
  m.Flush();
  EXPECT_EQ(Graphics::States().cull, 2);
  EXPECT_EQ(m.applied.render[8], 2u);
  m.SetSamplerState(2, 2, 0);
  m.Flush();
  EXPECT_EQ(Graphics::States().samplers[2].address_u, 0);
}

TEST_F(RenderStatesTest, FlushSendsRenderStatesInAscendingOrder) {
  // In an older game depth test (1) also sets depth writing; depth write (4)
  // sent after it must win.
  Start();
  Graphics::SetNewFormatGame(false);
  RenderStateManager& m = Settled();
  // The sets are made in the opposite order to their numbers. If the flush followed call order,
  // state 1 would go last and switch depth writing on again.
  m.SetRenderState(4, 0);
  m.SetRenderState(1, 1);
  m.Flush();
  EXPECT_TRUE(Graphics::States().depth_enable);
  EXPECT_FALSE(Graphics::States().depth_write);
}

TEST_F(RenderStatesTest, FlushAllResendsEveryValue) {
  Start();
  RenderStateManager& m = Settled();
  // These writes bypass the manager, so no dirty bit records them and a plain Flush() would leave
  // them in place.
  Graphics::States().cull = 2;
  Graphics::States().samplers[5].mag = 7;
  m.FlushAll();
  EXPECT_EQ(Graphics::States().cull, 0);
  EXPECT_EQ(Graphics::States().samplers[5].mag, static_cast<int32_t>(m.GetSamplerState(5, 0)));
  EXPECT_EQ(m.anyDirty, 0u);
}

TEST_F(RenderStatesTest, ThePendingBatchIsDrawnWithTheStatesItWasBuiltUnder) {
  Start();
  RenderStateManager& m = Settled();
  Gpu().ClearRecords();
  // Both allocations take the same arguments, so only the cull change between them can split the
  // batch. Without the split there would be one draw of six vertices under a single cull mode.
  gfx_test::PutVerts(Graphics::AllocVerts(4, nullptr, 16, 3), 3);
  m.SetRenderState(8, 2);
  gfx_test::PutVerts(Graphics::AllocVerts(4, nullptr, 16, 3), 3);
  Graphics::Flush();
  ASSERT_EQ(Gpu().Draws().size(), 2u);
  EXPECT_EQ(Gpu().Draws()[0].raster_desc.cull, pal::GpuCull::kNone);
  EXPECT_NE(Gpu().Draws()[1].raster_desc.cull, pal::GpuCull::kNone);
}

TEST_F(RenderStatesTest, ThirtyOnePushesFitAndTheThirtySecondOverwritesTheTop) {
  RenderStateManager& m = Settled();
  for (uint32_t i = 1; i <= 31; ++i) {
    m.SetRenderState(10, i);  // alpha-test reference = push number
    m.PushStates();
  }
  EXPECT_EQ(m.depth, 31);
  EXPECT_EQ(Console().find("GPU state stack has run out of space"), std::string::npos);
  m.SetRenderState(10, 32);
  m.PushStates();
  EXPECT_EQ(m.depth, 31);
  EXPECT_NE(Console().find("GPU state stack has run out of space\n"), std::string::npos);
  // A value that was never pushed, so the 31 read below can only come from the stack.
  m.SetRenderState(10, 99);
  m.PopStates(false);
  EXPECT_EQ(m.depth, 30);
  // The pop lowers the depth from 31 to 30 and reads entry 30. It finds 31 and not 32, so the push
  // at full depth did not replace that entry.
  EXPECT_EQ(m.GetRenderState(10), 31u);  // entry 30: the 31st push
}

TEST_F(RenderStatesTest, PopRestoresThroughTheSettersAndUnderflowReappliesTheBottom) {
  RenderStateManager& m = Settled();
  m.SetRenderState(10, 7);
  m.SetSamplerState(1, 0, 0);
  m.PushStates();
  // Flushing makes 7 and 0 the applied values, which is why restoring them later clears the dirty
  // bits instead of setting them.
  m.Flush();
  m.SetRenderState(10, 8);
  m.SetSamplerState(1, 0, 1);
  m.PopStates(false);
  // Back to the applied values: nothing pending.
  EXPECT_EQ(m.GetRenderState(10), 7u);
  EXPECT_EQ(m.GetSamplerState(1, 0), 0u);
  EXPECT_EQ(m.anyDirty, 0u);
  m.SetRenderState(10, 9);
  // The depth is already 0, so this pop logs the message, keeps the depth from going negative and
  // applies entry 0 again, which still holds 7.
  m.PopStates(false);
  EXPECT_NE(Console().find("Attempting to drop below bottom of GPU state stack\n"), std::string::npos);
  EXPECT_EQ(m.depth, 0);
  EXPECT_EQ(m.GetRenderState(10), 7u);
}

TEST_F(RenderStatesTest, PeekReadsTheLatestPushAndAnEmptyStackSaysSo) {
  RenderStateManager& m = Settled();
  EXPECT_EQ(m.PeekPrevState(10), 0u);
  EXPECT_NE(Console().find("RenderStateManager::PeekPrevState() - state stack is empty so nothing to read\n"),
            std::string::npos);
  EXPECT_EQ(m.PeekPrevSamplerState(0, 0), 0u);
  EXPECT_NE(Console().find("RenderStateManager::PeekPrevSamplerState() - state stack is empty so nothing to read\n"),
            std::string::npos);
  m.SetRenderState(10, 5);
  m.SetSamplerState(4, 8, 3);
  m.PushStates();
  // Current values now differ from the pushed ones, so the peeks must read the stack to return 5
  // and 3.
  m.SetRenderState(10, 6);
  m.SetSamplerState(4, 8, 4);
  EXPECT_EQ(m.PeekPrevState(10), 5u);
  EXPECT_EQ(m.PeekPrevSamplerState(4, 8), 3u);
  EXPECT_EQ(m.PeekPrevState(36), 0u);
  EXPECT_EQ(m.PeekPrevSamplerState(8, 0), 0u);
}

TEST_F(RenderStatesTest, AFreedTextureLeavesNoRecordAndAPopWithTexturesBindsNone) {
  Start();
  RenderStateManager& m = Settled();
  Graphics::BackendTexture* t = Graphics::CreateTexture(4, 4, 0, 0, 6);
  Graphics::BackendTexture* keep = Graphics::CreateTexture(4, 4, 0, 0, 6);
  m.SetTexture(2, t);
  m.SetTexture(3, keep);
  m.PushStates();  // entry 0 holds both
  // A second entry shows that freeing clears the pointer throughout the stack and not just in the
  // newest entry.
  m.PushStates();  // entry 1 too
  Graphics::FreeTexture(t);
  EXPECT_EQ(m.GetTexture(2), nullptr);
  EXPECT_EQ(m.GetTexture(3), keep);
  for (int32_t entry = 0; entry < 2; ++entry) {
    EXPECT_EQ(m.stack[entry].textures[2], nullptr) << entry;
    EXPECT_EQ(m.stack[entry].textures[3], keep) << entry;
  }
  // Emptying the stage means that finding the texture there later proves the pops restored it.
  m.SetTexture(3, nullptr);
  m.PopStates(true);
  m.PopStates(true);
  m.PopStates(true);  // below the bottom: entry 0 again
  EXPECT_EQ(m.GetTexture(2), nullptr);
  EXPECT_EQ(m.GetTexture(3), keep);
  EXPECT_EQ(Graphics::StageTexture(3), keep);
  Graphics::FreeTexture(keep);
}

TEST_F(RenderStatesTest, SetDefaultsPutsBothCopiesBackAndMarksEverything) {
  RenderStateManager& m = Settled();
  m.SetRenderState(12, 0);
  m.SetSamplerState(6, 4, 2);
  m.SetTexture(1, reinterpret_cast<Graphics::BackendTexture*>(&m));  // any non-null record
  m.PushStates();
  m.SetDefaults();
  EXPECT_EQ(m.GetRenderState(12), 1u);
  // Both copies now hold the default, so only the full dirty mask makes the next flush send it.
  EXPECT_EQ(m.applied.render[12], 1u);
  EXPECT_EQ(m.GetSamplerState(6, 4), 1u);
  EXPECT_EQ(m.GetTexture(1), nullptr);
  EXPECT_EQ(m.renderDirty, ~uint64_t{0});
  EXPECT_EQ(m.depth, 1);  // the stack is left alone
  // The made-up pointer is still in entry 0 and is removed by hand, so that no later pop can bind
  // it.
  m.stack[0].textures[1] = nullptr;
}

TEST_F(RenderStatesTest, ConvenienceOperationsSetTheirStates) {
  RenderStateManager& m = Settled();
  GR_SetTextureInterpolation(false);
  for (uint32_t stage = 0; stage < 8; ++stage) {
    EXPECT_EQ(m.GetSamplerState(stage, 0), 0u);
    EXPECT_EQ(m.GetSamplerState(stage, 1), 0u);
  }
  EXPECT_FALSE(GR_GetTextureInterpolation());
  GR_SetTextureRepeatStage(5, true);
  EXPECT_TRUE(GR_GetTextureRepeatStage(5));
  // One repeating stage does not make the stage-less getter report true.
  EXPECT_FALSE(GR_GetTextureRepeat());
  EXPECT_FALSE(GR_GetTextureRepeatStage(8));
  // Both factor pairs change together: 6 and 7 go from 5, 6 to 5, 2, and so do 34 and 35.
  GR_SetAdditiveBlend();
  EXPECT_EQ(m.GetRenderState(6), 5u);
  EXPECT_EQ(m.GetRenderState(7), 2u);
  EXPECT_EQ(m.GetRenderState(34), 5u);
  EXPECT_EQ(m.GetRenderState(35), 2u);
  GR_SetCulling(true);
  EXPECT_EQ(m.GetRenderState(8), 2u);
  GR_SetShadeMode(false);
  EXPECT_EQ(m.GetRenderState(3), 1u);
}

}  // namespace
