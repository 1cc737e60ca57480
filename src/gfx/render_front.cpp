#include "gfx/render_front.h"

#include <algorithm>

#include "debug/debug_overlay.h"
#include "gfx/graphics.h"
#include "gfx/graphics_internal.h"
#include "gfx/primitives.h"
#include "gfx/render_states.h"
#include "gfx/surfaces.h"
#include "gfx/texture_table.h"
#include "gfx/vertex_formats.h"
#include "gfx/view_area.h"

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
  Shader_FreeAll();
  Surfaces_Reset();
}

namespace Graphics {
void ResetAll() {
  // The overlay's textures are among those the reset deletes: it lets go of
  // them first, so a later shutdown or start finds no pointer to them.
  DebugOverlay_Finish();
  RenderFront_Reset();
  internal::ResetDeviceState();
  internal::ResetBatchState();
  internal::ResetShaderTable();
  GR_Texture_ForgetBackends();
  internal::ResetTextureList();
  internal::ResetTargetStack();
  internal::ResetStateDesc();
  internal::ResetTransformState();
  internal::ResetFrameState();
  internal::ResetWhiteTextureEntry();
  FramePresent_Reset();
}
}  // namespace Graphics
