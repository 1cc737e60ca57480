// The frame the text pixel tests draw into: the GL device on llvmpipe, a
// view area of the whole target, no culling, white drawing, the fonts reset
// and the text aligned top-left.
#pragma once

#include <cstdint>

#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/view_area.h"
#include "pal/gpu_device.h"
#include "sprite/font_table.h"
#include "sprite/text_draw.h"

// False when no OpenGL 4.5 context could be made (the caller skips).
inline bool StartGlTextFrame(int32_t width, int32_t height) {
  pal::GpuDevice_InstallFactory([] { return pal::GpuDevice_CreateGl(nullptr); });
  GR_D3D_Init(0, width, height);
  if (!Graphics::HasDevice() || Graphics::GpuDevice()->Kind() != pal::GpuDeviceKind::kOpenGl) return false;
  Graphics::Frame().timing_method = 0;
  Graphics::Frame().show_window_pending = false;
  GR_D3D_StartFrame();
  GR_D3D_SetViewArea(0, 0, static_cast<float>(width), static_cast<float>(height), 0);
  Graphics::Flush();
  Graphics::SetRenderState(8, 0);  // no culling
  Primitives_Reset();
  GR_Draw_SetColour(0xFFFFFF);
  Font_Init();
  Text_SetHAlign(0);
  Text_SetVAlign(0);
  return true;
}
