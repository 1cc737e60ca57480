// Handlers of the drawing state and colour built-ins: the draw colour and
// alpha (kept by the renderer, gfx/primitives.h), colour values built and
// taken apart (core/colour.h), clears of the render target, the Draw-event
// switch, the vector-sprite anti-aliasing settings and the corner-id mode
// of quad colours.
//
// Getters set a number; setters leave the result alone. A handler reached
// with fewer arguments than it reads reports it (Builtin_HasArgs) and does
// nothing.
#include <cstdint>
#include <span>

#include "core/colour.h"
#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "sprite/graphic_functions.h"
#include "sprite/vector_sprite.h"
#include "value/arg_getters.h"
#include "value/rvalue.h"

namespace {

// A colour argument as its 32 bits (a negative number gives its
// two's-complement bytes).
uint32_t ColourArg(const RValue* args, int index) { return static_cast<uint32_t>(ZZGetInt32(args, index)); }

// ---------------------------------------------------- draw colour and alpha
void F_DrawSetColour(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  GR_Draw_SetColour(ColourArg(args, 0));
}

void F_DrawGetColour(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, static_cast<double>(GR_Draw_GetColour() & 0xFFFFFFu));
}

void F_DrawSetAlpha(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  GR_Draw_SetAlpha(ZZGetFloat(args, 0));
}

void F_DrawGetAlpha(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, static_cast<double>(GR_Draw_GetAlpha()));
}

// ---------------------------------------------------- colour values
void F_MakeColourRGB(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 3)) return;
  const uint32_t red = ColourArg(args, 0);
  const uint32_t green = ColourArg(args, 1);
  const uint32_t blue = ColourArg(args, 2);
  // No masking: a component out of 0..255 carries into (or borrows from)
  // the next channel, in 32-bit arithmetic.
  const uint32_t colour = (((blue << 8) + green) << 8) + red;
  RValue_SetReal(result, static_cast<double>(static_cast<int32_t>(colour)));
}

void F_MakeColourHSV(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 3)) return;
  const float hue = ZZGetFloat(args, 0);
  const float saturation = ZZGetFloat(args, 1);
  const float value = ZZGetFloat(args, 2);
  // Each limited to 0..255 first; hue 255 is a full turn, the colour of hue 0.
  RValue_SetReal(result, static_cast<double>(Colour_FromHSV(ColourHSV_Make(hue, saturation, value))));
}

void F_ColourGetRed(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  RValue_SetReal(result, static_cast<double>(ColourArg(args, 0) & 0xFFu));
}

void F_ColourGetGreen(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  RValue_SetReal(result, static_cast<double>((ColourArg(args, 0) >> 8) & 0xFFu));
}

void F_ColourGetBlue(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  RValue_SetReal(result, static_cast<double>((ColourArg(args, 0) >> 16) & 0xFFu));
}

void F_ColourGetHue(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  RValue_SetReal(result, static_cast<double>(Colour_ToHSV(ColourArg(args, 0)).hue));
}

void F_ColourGetSaturation(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  RValue_SetReal(result, static_cast<double>(Colour_ToHSV(ColourArg(args, 0)).saturation));
}

void F_ColourGetValue(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  RValue_SetReal(result, static_cast<double>(Colour_ToHSV(ColourArg(args, 0)).value));
}

void F_MergeColour(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 3)) return;
  const uint32_t a = ColourArg(args, 0);
  const uint32_t b = ColourArg(args, 1);
  RValue_SetReal(result, static_cast<double>(Colour_Merge(a, b, ZZGetFloat(args, 2))));
}

// ---------------------------------------------------- clears
// Both flush the batch first and clear colour, depth and stencil; the draw
// colour and alpha stay as they are.
void F_DrawClear(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  GR_Draw_ClearAlpha(ColourArg(args, 0), 1.0);
}

void F_DrawClearAlpha(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const uint32_t colour = ColourArg(args, 0);
  GR_Draw_ClearAlpha(colour, ZZGetFloat(args, 1));
}

// ---------------------------------------------------- switches
void F_DrawEnableDrawEvent(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  Render_SetDrawEnabled(ZZGetBool(args, 0));
}

void F_DrawEnableSwfAA(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  VectorSprite_SetAntiAlias(ZZGetBool(args, 0));
}

void F_DrawSetSwfAALevel(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  VectorSprite_SetAALevel(ZZGetFloat(args, 0));
}

void F_DrawGetSwfAALevel(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, static_cast<double>(VectorSprite_AALevel()));
}

void F_ShaderEnableCornerId(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  GR_Draw_SetCornerIdMode(ZZGetBool(args, 0));
}

constexpr BuiltinStandInRow kRows[] = {
    {"draw_enable_drawevent", 1, F_DrawEnableDrawEvent},
    {"draw_set_color", 1, F_DrawSetColour},
    {"draw_set_colour", 1, F_DrawSetColour},
    {"draw_set_alpha", 1, F_DrawSetAlpha},
    {"draw_get_color", 0, F_DrawGetColour},
    {"draw_get_colour", 0, F_DrawGetColour},
    {"draw_get_alpha", 0, F_DrawGetAlpha},
    {"make_color_rgb", 3, F_MakeColourRGB},
    {"make_colour_rgb", 3, F_MakeColourRGB},
    {"make_color_hsv", 3, F_MakeColourHSV},
    {"make_colour_hsv", 3, F_MakeColourHSV},
    {"color_get_red", 1, F_ColourGetRed},
    {"colour_get_red", 1, F_ColourGetRed},
    {"color_get_green", 1, F_ColourGetGreen},
    {"colour_get_green", 1, F_ColourGetGreen},
    {"color_get_blue", 1, F_ColourGetBlue},
    {"colour_get_blue", 1, F_ColourGetBlue},
    {"color_get_hue", 1, F_ColourGetHue},
    {"colour_get_hue", 1, F_ColourGetHue},
    {"color_get_saturation", 1, F_ColourGetSaturation},
    {"colour_get_saturation", 1, F_ColourGetSaturation},
    {"color_get_value", 1, F_ColourGetValue},
    {"colour_get_value", 1, F_ColourGetValue},
    {"merge_color", 3, F_MergeColour},
    {"merge_colour", 3, F_MergeColour},
    {"draw_clear", 1, F_DrawClear},
    {"draw_clear_alpha", 2, F_DrawClearAlpha},
    {"shader_enable_corner_id", 1, F_ShaderEnableCornerId},
    {"draw_enable_swf_aa", 1, F_DrawEnableSwfAA},
    {"draw_set_swf_aa_level", 1, F_DrawSetSwfAALevel},
    {"draw_get_swf_aa_level", 0, F_DrawGetSwfAALevel},
};

}  // namespace

void DrawStateFunctions_AppendRows(std::vector<BuiltinStandInRow>& out) {
  BuiltinStandIn_AppendRows<kRows>(out);
}
std::span<const BuiltinStandInRow> DrawStateFunctions_Rows() { return BuiltinStandIn_RowsInMemory<kRows>(); }
