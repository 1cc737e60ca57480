// stand-in: see render_front_stand_in.h.
#include "gfx/render_front_stand_in.h"

#include <algorithm>

#include "gfx/graphics.h"
#include "gfx/graphics_internal.h"
#include "gfx/primitives.h"
#include "gfx/render_states.h"
#include "gfx/vertex_formats.h"
#include "gfx/view_area.h"

int32_t Render_ApplicationSurface = 0;
// A reference, so reads and writes reach the back end's own flag; lowering it in RenderState_Reset
// lowers it there too.
bool& Render_ViewChanged = Graphics::ViewFlags().views_changed;
int32_t Render_CurrentView = 0;

void GR_Surface_FreeAll() {}

void RenderState_Reset() {
  Render_ApplicationSurface = 0;
  Render_ViewChanged = false;
  Render_CurrentView = 0;
}

void RenderFront_Reset() {
  VertexFormat_Reset();
  RenderStates_Reset();
  ViewArea_Reset();
  Primitives_Reset();
  Shader_FreeAll();
}

namespace Graphics {
// Neither this nor RenderFront_Reset calls RenderState_Reset, so the surface id and view index go
// back to 0 through that separate call.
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
