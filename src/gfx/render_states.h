// The render-state manager: the one cache through which every drawing path
// sets fixed-function state (36 render states, 10 sampler states for each of
// 8 stages). It keeps the requested values (current) and the values last
// handed to the back end (applied), marks the differences in dirty masks and
// sends only those on Flush. It also records the texture each stage holds
// and owns the GPU state stack.
//
// Invariants: bit n of renderDirty is set exactly while current.render[n]
// differs from applied.render[n] (bit stage x 10 + state of samplerDirty the
// same for sampler states), except after SetDefaults/FlushAll, which mark
// everything; anyDirty is renderDirty with bit 0 added while any sampler bit
// is set, and the back end ends its pending batch whenever it is nonzero.
#pragma once

#include <cstdint>

namespace Graphics {
struct BackendTexture;
}

constexpr int32_t kRenderStateCount = 36;
constexpr int32_t kSamplerStateCount = 10;
constexpr int32_t kTextureStages = 8;
constexpr int32_t kStateStackSize = 32;

struct StateBlock {
  uint32_t render[kRenderStateCount];
  uint32_t sampler[kSamplerStateCount * kTextureStages];  // stage-major
  Graphics::BackendTexture* textures[kTextureStages];
};

struct RenderStateManager {
  uint64_t renderDirty;
  uint64_t samplerDirty[2];  // one 80-bit mask
  StateBlock applied;        // its textures: the record of each stage's texture
  StateBlock current;        // requested values (textures unused)
  uint64_t anyDirty;
  StateBlock stack[kStateStackSize];
  int32_t depth;

  void SetRenderState(uint32_t state, uint32_t value);
  void SetSamplerState(uint32_t stage, uint32_t state, uint32_t value);
  uint32_t GetRenderState(uint32_t state) const;
  uint32_t GetSamplerState(uint32_t stage, uint32_t state) const;
  void SetTexture(uint32_t stage, Graphics::BackendTexture* texture);
  Graphics::BackendTexture* GetTexture(uint32_t stage) const;
  void RemoveTexture(Graphics::BackendTexture* texture);
  // Hands the pending values (FlushAll: every value) to the back end.
  void Flush();
  void FlushAll();
  void PushStates();
  void PopStates(bool restoreTextures);
  uint32_t PeekPrevState(uint32_t state) const;
  uint32_t PeekPrevSamplerState(uint32_t stage, uint32_t state) const;
  void SetDefaults();
  RenderStateManager& Init();
  uint32_t GetAppliedMipEnable(uint32_t stage) const;
};

// The single instance (defined in render_states.cpp; reached directly so the
// batch's per-draw dirty check is one load).
extern RenderStateManager g_renderStateManager;
inline RenderStateManager& RenderStates() { return g_renderStateManager; }
// Back to the process-start image (defaults, depth 0, every mask set).
void RenderStates_Reset();

// The defaults of the render and sampler states.
uint32_t RenderState_Default(int32_t state);
uint32_t SamplerState_Default(int32_t state);

// Convenience operations over the manager.
void GR_SetTextureInterpolation(bool on);
void GR_SetTextureInterpolationStage(int32_t stage, bool on);
bool GR_GetTextureInterpolation();
void GR_SetTextureRepeat(bool on);
void GR_SetTextureRepeatStage(int32_t stage, bool on);
bool GR_GetTextureRepeat();
bool GR_GetTextureRepeatStage(int32_t stage);
void GR_SetBlendFactors(uint32_t src, uint32_t dest);
void GR_SetAdditiveBlend();
void GR_SetCulling(bool on);
void GR_SetLighting(bool on);
void GR_SetShadeMode(bool flag);
void GR_DisableFog();
bool GR_IsAlphaTestEnabled();
void GR_SetAlphaRef(uint32_t v);
uint32_t GR_GetAlphaRef();
void GR_SetAlphaFunc(uint32_t v);
uint32_t GR_GetAlphaFunc();
void GR_FlushBatch();
