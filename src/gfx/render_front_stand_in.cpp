// stand-in: see render_front_stand_in.h.
#include "gfx/render_front_stand_in.h"

#include <algorithm>

#include "gfx/graphics.h"
#include "gfx/graphics_internal.h"
#include "gfx/primitives.h"
#include "gfx/render_states.h"
#include "gfx/surfaces.h"
#include "gfx/vertex_formats.h"
#include "gfx/view_area.h"

namespace {
Shader* s_current_shader = nullptr;
}  // namespace

bool& Render_ViewChanged = Graphics::ViewFlags().views_changed;
int32_t Render_CurrentView = 0;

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

void RenderState_Reset() {
  GR_ApplicationSurface = kNoApplicationSurface;
  GR_ApplicationSurfaceWidth = -1;
  GR_ApplicationSurfaceHeight = -1;
  Render_ViewChanged = false;
  Render_CurrentView = 0;
}

void RenderFront_Reset() {
  VertexFormat_Reset();
  RenderStates_Reset();
  ViewArea_Reset();
  Primitives_Reset();
  Surfaces_Reset();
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
