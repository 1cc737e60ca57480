// stand-in: see render_front_stand_in.h.
#include "gfx/render_front_stand_in.h"

#include <algorithm>

#include "gfx/graphics.h"
#include "gfx/graphics_internal.h"

namespace {
RenderStateManager s_manager;
std::vector<VertexFormat*> s_formats;
Shader* s_current_shader = nullptr;
}  // namespace

RenderStateManager& RenderStates() { return s_manager; }

int32_t Render_ApplicationSurface = 0;
bool& Render_ViewChanged = Graphics::ViewFlags().views_changed;
int32_t Render_CurrentView = 0;

void RenderStateManager::SetRenderState(int32_t state, uint32_t value) {
  pending.push_back({-1, state, value});
  any_dirty = 1;
}

void RenderStateManager::SetSamplerState(int32_t stage, int32_t state, uint32_t value) {
  if (stage < 0 || stage > 7) return;
  if (state == 9) {
    mip_enable[stage] = static_cast<int32_t>(value);
    return;
  }
  pending.push_back({stage, state, value});
  any_dirty = 1;
}

void RenderStateManager::Flush() {
  std::vector<Pending> changes;
  changes.swap(pending);
  for (const Pending& p : changes) {
    if (p.stage < 0) {
      Graphics::SetRenderState(p.state, p.value);
    } else {
      Graphics::SetSamplerState(p.stage, p.state, p.value);
    }
  }
  any_dirty = 0;
}

void RenderStateManager::RemoveTexture(Graphics::BackendTexture* texture) {
  for (auto& t : textures)
    if (t == texture) t = nullptr;
}

VertexFormat* VertexFormat_Find(uint32_t code) {
  for (VertexFormat* f : s_formats)
    if (f->code == code) return f;
  return nullptr;
}

void VertexFormat_Register(VertexFormat* format) { s_formats.push_back(format); }

void VertexFormat_Unregister(VertexFormat* format) {
  s_formats.erase(std::remove(s_formats.begin(), s_formats.end(), format), s_formats.end());
}

Shader* Shader_Current() { return s_current_shader; }

void Shader_Apply(Shader* shader) {
  Graphics::Flush();
  s_current_shader = shader;
  if (shader != nullptr) {
    float m[5][16];
    for (int i = 0; i < 5; ++i) Graphics::GetMatrix(i, m[i]);
    if (shader->u_matrices >= 0) Graphics::SetShaderUniformMatrices(shader->u_matrices, 5, &m[0][0]);
  }
}

void GR_Surface_FreeAll() {}

void RenderState_Reset() {
  Render_ApplicationSurface = 0;
  Render_ViewChanged = false;
  Render_CurrentView = 0;
}

void RenderFront_Reset() {
  s_manager = RenderStateManager{};
  s_formats.clear();
  s_current_shader = nullptr;
}

namespace Graphics {
void ResetAll() {
  RenderFront_Reset();
  internal::ResetDeviceState();
  internal::ResetBatchState();
  internal::ResetShaderTable();
  internal::ResetTextureList();
  internal::ResetTargetStack();
  internal::ResetStateDesc();
  internal::ResetTransformState();
  internal::ResetFrameState();
  FramePresent_Reset();
}
}  // namespace Graphics
