// Handlers of the text drawing built-ins: the draw font and the text
// alignment, the string measures and the draw_text family. Layout and
// drawing are the text operations' (text_layout.h, text_draw.h), which take
// the current font, alignment, draw colour and alpha themselves; the
// handlers read the arguments and pass them on, -1 standing for the font's
// own line separation and for no wrapping in the forms without them.
//
// Only draw_set_font raises an error of its own (a reference of another
// type); a string argument of another kind is drawn as its text form. A
// handler reached with fewer arguments than it reads reports it
// (Builtin_HasArgs) and does nothing.
#include <cmath>
#include <cstdint>
#include <span>

#include "ds/ds_store.h"
#include "sprite/font_table.h"
#include "sprite/graphic_functions.h"
#include "sprite/text_draw.h"
#include "sprite/text_layout.h"
#include "value/arg_getters.h"
#include "value/exception.h"
#include "value/rvalue.h"

namespace {

constexpr uint32_t kRefTagFont = 0x01000007u;

// A separation or wrapping width of the measures: limited to the int32
// range and rounded to the nearest integer, halves away from zero; NaN
// stands for the default (-1).
int32_t RoundedIntArg(const RValue* args, int index) {
  const double d = ZZGetReal(args, index);
  if (std::isnan(d)) return -1;
  if (d <= -2147483648.0) return INT32_MIN;
  if (d >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(std::round(d));
}

uint32_t ColourArg(const RValue* args, int index) { return static_cast<uint32_t>(ZZGetInt32(args, index)); }

// ---------------------------------------------------- font and alignment
void F_DrawSetFont(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  // A reference of another type is reported and, should the report return,
  // reads as -1: the default font.
  const int64_t ref = ZZGetRef(args, 0, kRefTagFont, false);
  // Any index that names no font, -1 included, selects the default font.
  Font_SetCurrent(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ref))));
}

void F_DrawGetFont(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetRef(result, kRefTagFont, Font_GetCurrent());
}

void F_DrawSetHAlign(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  Text_SetHAlign(ZZGetInt32(args, 0));
}

void F_DrawGetHAlign(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, Text_GetHAlign());
}

void F_DrawSetVAlign(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  Text_SetVAlign(ZZGetInt32(args, 0));
}

void F_DrawGetVAlign(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, Text_GetVAlign());
}

// ---------------------------------------------------- measures
void F_StringWidth(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  RValue_SetReal(result, Text_Width(ZZGetString(args, 0), -1));
}

void F_StringHeight(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  RValue_SetReal(result, Text_Height(ZZGetString(args, 0), -1, -1));
}

// The separation is read (and converted) but a block's width does not
// depend on it.
void F_StringWidthExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 3)) return;
  const char* text = ZZGetString(args, 0);
  RoundedIntArg(args, 1);
  const int32_t width = RoundedIntArg(args, 2);
  RValue_SetReal(result, Text_Width(text, width));
}

void F_StringHeightExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 3)) return;
  const char* text = ZZGetString(args, 0);
  const int32_t separation = RoundedIntArg(args, 1);
  const int32_t width = RoundedIntArg(args, 2);
  RValue_SetReal(result, Text_Height(text, separation, width));
}

// ---------------------------------------------------- drawing
// The arguments of every draw_text form, read in argument order.
struct TextArgs {
  float x = 0, y = 0;
  const char* text = "";
  int32_t separation = -1, width = -1;
  float xscale = 1, yscale = 1, angle = 0;
  uint32_t c1 = 0, c2 = 0, c3 = 0, c4 = 0;
  float alpha = 1;
};

// x, y and the string from arguments 0-2; then, in this order, the
// separation and the width when `ext`, the scales and the angle when
// `transformed`, the four colours and the alpha when `coloured`.
TextArgs ReadTextArgs(const RValue* args, bool ext, bool transformed, bool coloured) {
  TextArgs a;
  a.x = ZZGetFloat(args, 0);
  a.y = ZZGetFloat(args, 1);
  a.text = ZZGetString(args, 2);
  int at = 3;
  if (ext) {
    a.separation = ZZGetInt32(args, at++);
    a.width = ZZGetInt32(args, at++);
  }
  if (transformed) {
    a.xscale = ZZGetFloat(args, at++);
    a.yscale = ZZGetFloat(args, at++);
    a.angle = ZZGetFloat(args, at++);
  }
  if (coloured) {
    a.c1 = ColourArg(args, at++);
    a.c2 = ColourArg(args, at++);
    a.c3 = ColourArg(args, at++);
    a.c4 = ColourArg(args, at++);
    a.alpha = ZZGetFloat(args, at++);
  }
  return a;
}

constexpr int32_t TextArgCount(bool ext, bool transformed, bool coloured) {
  return 3 + (ext ? 2 : 0) + (transformed ? 3 : 0) + (coloured ? 5 : 0);
}

template <bool kExt, bool kTransformed, bool kColoured>
void F_DrawTextForm(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, TextArgCount(kExt, kTransformed, kColoured))) return;
  const TextArgs a = ReadTextArgs(args, kExt, kTransformed, kColoured);
  // A struct's toString or valueOf among them that threw to a handler
  // outside ends the call before it draws.
  for (int32_t i = 0; i < TextArgCount(kExt, kTransformed, kColoured); ++i) {
    if (DS_TextMayHaveRunCode(&args[i]) && Exception_HandlerFound()) return;
  }
  if constexpr (kTransformed && kColoured) {
    Text_DrawTransformedColour(a.x, a.y, a.text, a.separation, a.width, a.xscale, a.yscale, a.angle, a.c1, a.c2,
                               a.c3, a.c4, a.alpha);
  } else if constexpr (kTransformed) {
    Text_DrawTransformed(a.x, a.y, a.text, a.separation, a.width, a.xscale, a.yscale, a.angle);
  } else if constexpr (kColoured) {
    Text_DrawColour(a.x, a.y, a.text, a.separation, a.width, a.c1, a.c2, a.c3, a.c4, a.alpha);
  } else {
    Text_Draw(a.x, a.y, a.text, a.separation, a.width);
  }
}

constexpr auto F_DrawText = F_DrawTextForm<false, false, false>;
constexpr auto F_DrawTextExt = F_DrawTextForm<true, false, false>;
constexpr auto F_DrawTextTransformed = F_DrawTextForm<false, true, false>;
constexpr auto F_DrawTextExtTransformed = F_DrawTextForm<true, true, false>;
constexpr auto F_DrawTextColour = F_DrawTextForm<false, false, true>;
constexpr auto F_DrawTextExtColour = F_DrawTextForm<true, false, true>;
constexpr auto F_DrawTextTransformedColour = F_DrawTextForm<false, true, true>;
constexpr auto F_DrawTextExtTransformedColour = F_DrawTextForm<true, true, true>;

constexpr BuiltinStandInRow kRows[] = {
    {"draw_get_font", 0, F_DrawGetFont},
    {"draw_set_font", 1, F_DrawSetFont},
    {"draw_get_halign", 0, F_DrawGetHAlign},
    {"draw_set_halign", 1, F_DrawSetHAlign},
    {"draw_get_valign", 0, F_DrawGetVAlign},
    {"draw_set_valign", 1, F_DrawSetVAlign},
    {"string_width", 1, F_StringWidth},
    {"string_height", 1, F_StringHeight},
    {"string_width_ext", 3, F_StringWidthExt},
    {"string_height_ext", 3, F_StringHeightExt},
    {"draw_text", 3, F_DrawText},
    {"draw_text_ext", 5, F_DrawTextExt},
    {"draw_text_transformed", 6, F_DrawTextTransformed},
    {"draw_text_ext_transformed", 8, F_DrawTextExtTransformed},
    {"draw_text_color", 8, F_DrawTextColour},
    {"draw_text_colour", 8, F_DrawTextColour},
    {"draw_text_transformed_color", 11, F_DrawTextTransformedColour},
    {"draw_text_transformed_colour", 11, F_DrawTextTransformedColour},
    {"draw_text_ext_color", 10, F_DrawTextExtColour},
    {"draw_text_ext_colour", 10, F_DrawTextExtColour},
    {"draw_text_ext_transformed_color", 13, F_DrawTextExtTransformedColour},
    {"draw_text_ext_transformed_colour", 13, F_DrawTextExtTransformedColour},
};

}  // namespace

void TextFunctions_AppendRows(std::vector<BuiltinStandInRow>& out) {
  BuiltinStandIn_AppendRows<kRows>(out);
}
std::span<const BuiltinStandInRow> TextFunctions_Rows() { return BuiltinStandIn_RowsInMemory<kRows>(); }
