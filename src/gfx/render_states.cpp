/*
 * Keeps a copy of the render and sampler states so that only real changes reach the back end.
 * Setters write the wanted value to current, compare it with applied, the value last sent, and
 * keep one dirty bit per state; Flush sends the marked ones and brings applied up to date. Push
 * and pop save and restore the wanted values through a fixed stack, and a pop goes through the
 * same setters. Textures work differently: they are recorded directly in applied and have no dirty
 * bits. The helper functions at the end translate simple switches into state numbers on the one
 * global manager.
 */
#include "gfx/render_states.h"

#include <algorithm>
#include <cstring>

#include "core/console.h"
#include "gfx/graphics.h"

namespace {

constexpr uint32_t kRenderDefaults[kRenderStateCount] = {
    0, 0, 3, 2, 1, 0, 5, 6, 0, 4,             // 0-9
    0, 5, 1, 0, 0, 0, 1, 0x00000000u, 0x3F800000u, 0,  // 10-19 (17 0.0f, 18 1.0f)
    0, 0, 0, 3, 15, 0, 1, 1, 1, 8,            // 20-29
    0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 5, 6,     // 30-35
};
// The values for one stage; other stages repeat them through the index modulo kSamplerStateCount.
constexpr uint32_t kSamplerDefaults[kSamplerStateCount] = {
    1, 1, 1, 1, 1, 0x00000000u, 0x41800000u, 0x00000000u, 16, 2,  // 6: 16.0f
};
// May mark more bits than there are states. That does no harm, as the loops in Flush test only
// real indexes.
constexpr uint64_t kAll = ~uint64_t{0};

constexpr RenderStateManager MakeStartImage() {
  RenderStateManager m{};
  for (int32_t n = 0; n < kRenderStateCount; ++n) m.current.render[n] = m.applied.render[n] = kRenderDefaults[n];
  for (int32_t i = 0; i < kSamplerStateCount * kTextureStages; ++i)
    m.current.sampler[i] = m.applied.sampler[i] = kSamplerDefaults[i % kSamplerStateCount];
  // current and applied agree here, so without these marks a Flush would find nothing to send.
  m.renderDirty = m.samplerDirty[0] = m.samplerDirty[1] = m.anyDirty = kAll;
  m.depth = 0;
  return m;
}

}  // namespace

// Built by the compiler: the start image is in the program's data, so the
// start runs no initialiser for it and clears no pages.
constinit RenderStateManager g_renderStateManager = MakeStartImage();

namespace {

// Only zero or not zero matters in the result: sampler changes are folded into bit 0, which render
// state 0 uses as well.
uint64_t AnyDirtyOf(const RenderStateManager& m) {
  return m.renderDirty | ((m.samplerDirty[0] | m.samplerDirty[1]) != 0 ? 1 : 0);
}

}  // namespace

void RenderStates_Reset() { g_renderStateManager = MakeStartImage(); }

uint32_t RenderState_Default(int32_t state) {
  return state >= 0 && state < kRenderStateCount ? kRenderDefaults[state] : 0;
}
uint32_t SamplerState_Default(int32_t state) {
  return state >= 0 && state < kSamplerStateCount ? kSamplerDefaults[state] : 0;
}

void RenderStateManager::SetRenderState(uint32_t state, uint32_t value) {
  if (state >= static_cast<uint32_t>(kRenderStateCount)) return;
  // An unchanged value returns early and leaves its dirty bit as it was, so a change still waiting
  // stays marked.
  if (value == current.render[state]) return;
  const uint64_t bit = uint64_t{1} << state;
  // Compared with what was last sent, not with the previous wish: with 1 applied, setting 2 marks
  // the state and setting 1 again unmarks it, so Flush sends nothing.
  if (value != applied.render[state]) {
    renderDirty |= bit;
  } else {
    renderDirty &= ~bit;
  }
  current.render[state] = value;
  anyDirty = AnyDirtyOf(*this);
}

void RenderStateManager::SetSamplerState(uint32_t stage, uint32_t state, uint32_t value) {
  if (stage >= static_cast<uint32_t>(kTextureStages) || state >= static_cast<uint32_t>(kSamplerStateCount)) return;
  const uint32_t i = stage * kSamplerStateCount + state;
  if (value == current.sampler[i]) return;
  // Stages lie one after another in a flat array whose bits span two words: index 73 is bit 9 of
  // the second word.
  const uint64_t bit = uint64_t{1} << (i % 64);
  if (value != applied.sampler[i]) {
    samplerDirty[i / 64] |= bit;
  } else {
    samplerDirty[i / 64] &= ~bit;
  }
  current.sampler[i] = value;
  anyDirty = AnyDirtyOf(*this);
}

uint32_t RenderStateManager::GetRenderState(uint32_t state) const {
  return state < static_cast<uint32_t>(kRenderStateCount) ? current.render[state] : 0;
}

uint32_t RenderStateManager::GetSamplerState(uint32_t stage, uint32_t state) const {
  if (stage >= static_cast<uint32_t>(kTextureStages) || state >= static_cast<uint32_t>(kSamplerStateCount)) return 0;
  return current.sampler[stage * kSamplerStateCount + state];
}

// Only records the texture; nothing is bound here, which is why PopStates also calls the back end
// itself.
void RenderStateManager::SetTexture(uint32_t stage, Graphics::BackendTexture* texture) {
  if (stage < static_cast<uint32_t>(kTextureStages)) applied.textures[stage] = texture;
}

Graphics::BackendTexture* RenderStateManager::GetTexture(uint32_t stage) const {
  return stage < static_cast<uint32_t>(kTextureStages) ? applied.textures[stage] : nullptr;
}

void RenderStateManager::RemoveTexture(Graphics::BackendTexture* texture) {
  if (texture == nullptr) return;
  // The entries a pop can read: those below the depth, and the bottom one
  // (a pop at depth 0 reads it), so that a pop with textures never binds a
  // freed one. An entry above the depth is written whole by its next push
  // before any pop reads it.
  const int32_t live = std::clamp(depth, 1, kStateStackSize);
  for (int32_t stage = 0; stage < kTextureStages; ++stage) {
    if (applied.textures[stage] == texture) applied.textures[stage] = nullptr;
    for (int32_t e = 0; e < live; ++e)
      if (stack[e].textures[stage] == texture) stack[e].textures[stage] = nullptr;
  }
}

void RenderStateManager::Flush() {
  if (renderDirty != 0) {
    for (int32_t n = 0; n < kRenderStateCount; ++n) {
      if ((renderDirty >> n & 1) == 0) continue;
      Graphics::SetRenderState(n, current.render[n]);
      // applied has to follow each send, since the setters decide by it whether a state is dirty.
      applied.render[n] = current.render[n];
    }
    renderDirty = 0;
  }
  if ((samplerDirty[0] | samplerDirty[1]) != 0) {
    for (int32_t i = 0; i < kSamplerStateCount * kTextureStages; ++i) {
      if ((samplerDirty[i / 64] >> (i % 64) & 1) == 0) continue;
      const int32_t stage = i / kSamplerStateCount, state = i % kSamplerStateCount;
      // State 9 is not sent as a sampler state, but it is still recorded as applied, where
      // GetAppliedMipEnable reads it.
      if (state != 9) Graphics::SetSamplerState(stage, state, current.sampler[i]);
      applied.sampler[i] = current.sampler[i];
    }
    samplerDirty[0] = samplerDirty[1] = 0;
  }
  anyDirty = 0;
}

void RenderStateManager::FlushAll() {
  // Marks everything, so states that already match applied are sent again too.
  renderDirty = samplerDirty[0] = samplerDirty[1] = anyDirty = kAll;
  Flush();
}

void RenderStateManager::PushStates() {
  StateBlock& entry = stack[depth];
  // Saves the wanted values, including changes not yet flushed. Textures come from applied, the
  // one place SetTexture records them.
  std::memcpy(entry.render, current.render, sizeof entry.render);
  std::memcpy(entry.sampler, current.sampler, sizeof entry.sampler);
  std::memcpy(entry.textures, applied.textures, sizeof entry.textures);
  // The depth stops at the last index, so stack[depth] stays inside the array. A push made there
  // writes its entry but does not move on.
  if (depth >= kStateStackSize - 1) {
    DebugOutputConsole.Output("GPU state stack has run out of space\n");
  } else {
    ++depth;
  }
}

// Restores through the setters, so only values that differ become dirty, and they reach the back
// end at the next Flush.
void RenderStateManager::PopStates(bool restoreTextures) {
  if (depth > 0) {
    --depth;
  } else {
    DebugOutputConsole.Output("Attempting to drop below bottom of GPU state stack\n");
    // A pop without a push reports it and then reads the bottom entry.
    depth = 0;
  }
  // A copy: the setters below must not see the entry change under them.
  const StateBlock entry = stack[depth];
  for (uint32_t n = 0; n < static_cast<uint32_t>(kRenderStateCount); ++n) SetRenderState(n, entry.render[n]);
  for (uint32_t stage = 0; stage < static_cast<uint32_t>(kTextureStages); ++stage)
    for (uint32_t state = 0; state < static_cast<uint32_t>(kSamplerStateCount); ++state)
      SetSamplerState(stage, state, entry.sampler[stage * kSamplerStateCount + state]);
  if (!restoreTextures) return;
  // Batched vertices belong to the textures bound now, so they must go out before others are
  // bound.
  Graphics::Flush();
  for (int32_t stage = 0; stage < kTextureStages; ++stage) {
    SetTexture(static_cast<uint32_t>(stage), entry.textures[stage]);
    Graphics::SetTexture(stage, entry.textures[stage], false);
  }
}

// Reads what the latest push saved without popping it. An empty stack or an unknown state gives 0.
uint32_t RenderStateManager::PeekPrevState(uint32_t state) const {
  if (depth < 1) {
    DebugOutputConsole.Output("RenderStateManager::PeekPrevState() - state stack is empty so nothing to read\n");
    return 0;
  }
  if (state >= static_cast<uint32_t>(kRenderStateCount)) return 0;
  return stack[depth - 1].render[state];
}

uint32_t RenderStateManager::PeekPrevSamplerState(uint32_t stage, uint32_t state) const {
  if (depth < 1) {
    DebugOutputConsole.Output(
        "RenderStateManager::PeekPrevSamplerState() - state stack is empty so nothing to read\n");
    return 0;
  }
  if (stage >= static_cast<uint32_t>(kTextureStages) || state >= static_cast<uint32_t>(kSamplerStateCount)) return 0;
  return stack[depth - 1].sampler[stage * kSamplerStateCount + state];
}

void RenderStateManager::SetDefaults() {
  // State 0 is the exception: it returns to the value last sent, not to its default.
  current.render[0] = applied.render[0];
  for (int32_t n = 1; n < kRenderStateCount; ++n) current.render[n] = applied.render[n] = kRenderDefaults[n];
  for (int32_t i = 0; i < kSamplerStateCount * kTextureStages; ++i)
    current.sampler[i] = applied.sampler[i] = kSamplerDefaults[i % kSamplerStateCount];
  for (auto& t : applied.textures) t = nullptr;
  // applied now holds defaults that may never have been sent, so everything is marked for the next
  // Flush.
  renderDirty = samplerDirty[0] = samplerDirty[1] = anyDirty = kAll;
}

RenderStateManager& RenderStateManager::Init() {
  samplerDirty[0] = samplerDirty[1] = kAll;
  depth = 0;
  SetDefaults();
  return *this;
}

// Answers from applied, so a change shows up only after a Flush.
uint32_t RenderStateManager::GetAppliedMipEnable(uint32_t stage) const {
  return stage < static_cast<uint32_t>(kTextureStages) ? applied.sampler[stage * kSamplerStateCount + 9] : 0;
}

// ------------------------------------------------------------ convenience
void GR_SetTextureInterpolationStage(int32_t stage, bool on) {
  if (stage < 0 || stage >= kTextureStages) return;
  // States 0 and 1 are set as a pair; the getter below reads state 0 of stage 0 alone.
  g_renderStateManager.SetSamplerState(static_cast<uint32_t>(stage), 0, on ? 1 : 0);
  g_renderStateManager.SetSamplerState(static_cast<uint32_t>(stage), 1, on ? 1 : 0);
}
void GR_SetTextureInterpolation(bool on) {
  for (int32_t stage = 0; stage < kTextureStages; ++stage) GR_SetTextureInterpolationStage(stage, on);
}
bool GR_GetTextureInterpolation() { return g_renderStateManager.GetSamplerState(0, 0) == 1; }
void GR_SetTextureRepeatStage(int32_t stage, bool on) {
  if (stage < 0 || stage >= kTextureStages) return;
  // The sense is inverted: 0 means repeat and 1 means no repeat. The defaults hold 1, so repeat
  // starts off.
  g_renderStateManager.SetSamplerState(static_cast<uint32_t>(stage), 2, on ? 0 : 1);
  g_renderStateManager.SetSamplerState(static_cast<uint32_t>(stage), 3, on ? 0 : 1);
}
void GR_SetTextureRepeat(bool on) {
  for (int32_t stage = 0; stage < kTextureStages; ++stage) GR_SetTextureRepeatStage(stage, on);
}
bool GR_GetTextureRepeat() { return g_renderStateManager.GetSamplerState(0, 2) == 0; }
bool GR_GetTextureRepeatStage(int32_t stage) {
  return stage >= 0 && stage < kTextureStages && g_renderStateManager.GetSamplerState(static_cast<uint32_t>(stage), 2) == 0;
}
void GR_SetBlendFactors(uint32_t src, uint32_t dest) {
  g_renderStateManager.SetRenderState(6, src);
  // The same factors go into the second pair, 34 and 35, so the two pairs cannot drift apart
  // through this call.
  g_renderStateManager.SetRenderState(7, dest);
  g_renderStateManager.SetRenderState(34, src);
  g_renderStateManager.SetRenderState(35, dest);
}
void GR_SetAdditiveBlend() { GR_SetBlendFactors(5, 2); }
void GR_SetCulling(bool on) { g_renderStateManager.SetRenderState(8, on ? 2 : 0); }
void GR_SetLighting(bool on) { g_renderStateManager.SetRenderState(21, on ? 1 : 0); }
void GR_SetShadeMode(bool flag) { g_renderStateManager.SetRenderState(3, flag ? 2 : 1); }
void GR_DisableFog() { g_renderStateManager.SetRenderState(13, 0); }
bool GR_IsAlphaTestEnabled() { return g_renderStateManager.GetRenderState(5) != 0; }
void GR_SetAlphaRef(uint32_t v) { g_renderStateManager.SetRenderState(10, v); }
uint32_t GR_GetAlphaRef() { return g_renderStateManager.GetRenderState(10); }
void GR_SetAlphaFunc(uint32_t v) { g_renderStateManager.SetRenderState(11, v); }
uint32_t GR_GetAlphaFunc() { return g_renderStateManager.GetRenderState(11); }
void GR_FlushBatch() { Graphics::Flush(); }
