#include "ext/gui_functions.h"

#include <cmath>

#include "gfx/graphics.h"
#include "gfx/surfaces.h"
#include "gfx/room_views.h"
#include "value/arg_getters.h"

namespace {

// Maximise off, no offsets, scales 1: what both setters start from.
void ClearMaximise(DisplayGUISettings* gui) {
  gui->maximise = false;
  gui->xoffset = kGUINoOffset;
  gui->yoffset = kGUINoOffset;
  gui->xscale = 1.0f;
  gui->yscale = 1.0f;
}

void ApplyDuringGUIPass() {
  if (GR_Surface_IsDrawingGUI()) Display_ApplyGUITransform();
}

// The GUI's extent in GUI pixels along one axis: the size set, else the
// window's client size (maximised, or without an application surface) or the
// application surface's, divided by the scale (a scale of 0 divides by 1),
// truncated.
double GuiExtent(int32_t set, int32_t window, int32_t surface, float scale) {
  double w = set;
  if (set < 0) {
    const bool window_sized = Display_GUISettings().maximise || GR_ApplicationSurface == kNoApplicationSurface;
    w = window_sized ? window : surface;
  }
  const double s = scale == 0.0f ? 1.0 : scale;
  const double q = w / s;
  // Truncated toward zero; a quotient beyond int32 (a tiny scale) stays whole.
  return q >= -2147483648.0 && q < 2147483648.0 ? static_cast<double>(static_cast<int32_t>(q)) : std::trunc(q);
}

}  // namespace

void F_DisplaySetGuiSize(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!Builtin_HasArgs("display_set_gui_size", argc, args, 2)) return;
  DisplayGUISettings& gui = Display_GUISettings();
  gui.width = ZZGetInt32(args, 0);
  gui.height = ZZGetInt32(args, 1);
  ClearMaximise(&gui);
  ApplyDuringGUIPass();
}

void F_DisplaySetGuiMaximise(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  DisplayGUISettings& gui = Display_GUISettings();
  ClearMaximise(&gui);
  gui.maximise = true;
  gui.width = -1;
  gui.height = -1;
  // (-1, -1) keeps the defaults; a single -1 among two is stored as a scale.
  const bool defaults = argc == 2 && ZZGetFloat(args, 0) == -1.0f && ZZGetFloat(args, 1) == -1.0f;
  if (!defaults) {
    if (argc >= 1) gui.xscale = ZZGetFloat(args, 0);
    if (argc >= 2) gui.yscale = ZZGetFloat(args, 1);
    if (argc >= 3) gui.xoffset = ZZGetFloat(args, 2);
    if (argc >= 4) gui.yoffset = ZZGetFloat(args, 3);
  }
  ApplyDuringGUIPass();
}

void F_DisplayGetGuiWidth(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  const DisplayGUISettings& gui = Display_GUISettings();
  RValue_SetReal(result, GuiExtent(gui.width, Graphics::Device().client_width, GR_Surface_GetWidth(GR_ApplicationSurface),
                                   gui.xscale));
}

void F_DisplayGetGuiHeight(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  const DisplayGUISettings& gui = Display_GUISettings();
  RValue_SetReal(result, GuiExtent(gui.height, Graphics::Device().client_height,
                                   GR_Surface_GetHeight(GR_ApplicationSurface), gui.yscale));
}
