// Handlers of the shape and primitive built-ins: points, lines, wide lines,
// rectangles, rounded rectangles, triangles, circles, ellipses, arrows,
// buttons, health bars and paths; the circle precision; the script's
// primitive builder (draw_primitive_*, draw_vertex*); and the texture size,
// preload and priority queries that go with textured primitives.
//
// The geometry is the renderer's (gfx/primitives.h); the handlers read the
// arguments and pick the colours. Every handler checks its argument count
// before it reads an argument.
#include <cstdint>
#include <span>

#include "core/colour.h"
#include "gfx/primitives.h"
#include "gfx/texture_handle_arg.h"
#include "gfx/texture_table.h"
#include "sprite/graphic_functions.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/rvalue.h"
#include "sprite/graphic_world_rows.h"

namespace {

using Args = RValue*;

// Does no count check of its own, so a handler may call it for index i only after Builtin_HasArgs
// has passed for at least i + 1 arguments.
float F(const RValue* args, int i) { return ZZGetFloat(args, i); }
// The value goes through a signed 32-bit integer and the cast keeps its bits, so a script's -1
// arrives as 0xFFFFFFFF.
uint32_t Col(const RValue* args, int i) { return static_cast<uint32_t>(ZZGetInt32(args, i)); }
// The outline flag of draw_triangle and draw_roundrect_ext: any number above 0.
bool PositiveFlag(const RValue* args, int i) { return ZZGetFloat(args, i) > 0.0f; }

// ------------------------------------------------------------------ shapes

void F_DrawPoint(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  // The number given here is one more than the highest index read below, and it equals the count
  // in the handler's kRows entry; change both together. When the check fails, the handler leaves
  // without reading an argument or drawing.
  if (!Builtin_HasArgs(argc, args, 2)) return;
  GR_Draw_Point(F(args, 0), F(args, 1));
}

void F_DrawPointColour(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 3)) return;
  GR_Draw_PointColour(F(args, 0), F(args, 1), Col(args, 2));
}

void F_DrawLine(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 4)) return;
  GR_Draw_Line(F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}

void F_DrawLineColour(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 6)) return;
  // Two separate colours follow the four coordinates, so this form needs six arguments where the
  // plain line needs four.
  GR_Draw_LineColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), Col(args, 4), Col(args, 5));
}

void F_DrawLineWidth(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 5)) return;
  GR_Draw_LineWidth(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4));
}

void F_DrawLineWidthColour(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 7)) return;
  // The width sits at index 4, which moves the two colours to 5 and 6; F_DrawLineColour has them
  // at 4 and 5.
  GR_Draw_LineWidthColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), Col(args, 5),
                          Col(args, 6));
}

void F_DrawRectangle(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 5)) return;
  // The flag goes through ZZGetBool, not PositiveFlag. The two helpers are separate rules for what
  // counts as true, so swapping one for the other can change what existing scripts draw.
  GR_Draw_Rectangle(F(args, 0), F(args, 1), F(args, 2), F(args, 3), ZZGetBool(args, 4));
}

void F_DrawRectangleColour(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 9)) return;
  // Four colours fill indexes 4 to 7 in the script's order, which pushes the flag to index 8.
  GR_Draw_RectangleColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), Col(args, 4), Col(args, 5),
                          Col(args, 6), Col(args, 7), ZZGetBool(args, 8));
}

// Serves as both the x and the y radius in the two handlers that take no radius arguments; the Ext
// handlers read theirs from arguments 4 and 5.
constexpr float kRoundRectRadius = 10.0f;

void F_DrawRoundRect(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 5)) return;
  GR_Draw_RoundRect(F(args, 0), F(args, 1), F(args, 2), F(args, 3), kRoundRectRadius, kRoundRectRadius,
                    ZZGetBool(args, 4));
}

void F_DrawRoundRectExt(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 7)) return;
  // Arguments 4 and 5 replace the fixed radii, so the flag moves from index 4 to 6. PositiveFlag
  // takes 0.25 as set, while 0 and negative numbers are not.
  GR_Draw_RoundRect(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5),
                    PositiveFlag(args, 6));
}

void F_DrawRoundRectColour(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 7)) return;
  // This takes seven arguments, like draw_roundrect_ext, but here 4 and 5 are colours and not
  // radii.
  GR_Draw_RoundRectColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), kRoundRectRadius, kRoundRectRadius,
                          Col(args, 4), Col(args, 5), ZZGetBool(args, 6));
}

void F_DrawRoundRectColourExt(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 9)) return;
  // The radii come before the colours, so each colour sits two places later than in
  // F_DrawRoundRectColour.
  GR_Draw_RoundRectColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), Col(args, 6),
                          Col(args, 7), ZZGetBool(args, 8));
}

void F_DrawTriangle(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 7)) return;
  GR_Draw_Triangle(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), PositiveFlag(args, 6));
}

void F_DrawTriangleColour(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 10)) return;
  // Three colours follow the three corners, one for each. The flag is read with ZZGetBool here,
  // although the plain triangle uses PositiveFlag.
  GR_Draw_TriangleColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), Col(args, 6),
                         Col(args, 7), Col(args, 8), ZZGetBool(args, 9));
}

void F_DrawCircle(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 4)) return;
  GR_Draw_Circle(F(args, 0), F(args, 1), F(args, 2), ZZGetBool(args, 3));
}

void F_DrawCircleColour(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 6)) return;
  GR_Draw_CircleColour(F(args, 0), F(args, 1), F(args, 2), Col(args, 3), Col(args, 4), ZZGetBool(args, 5));
}

void F_DrawEllipse(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 5)) return;
  // GR_Draw_Ellipse takes two colours even for the plain form, so the current draw colour is
  // fetched once and passed as both. The plain circle's renderer call takes no colour at all.
  const uint32_t c = GR_Draw_GetColour();
  GR_Draw_Ellipse(F(args, 0), F(args, 1), F(args, 2), F(args, 3), c, c, ZZGetBool(args, 4));
}

void F_DrawEllipseColour(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 7)) return;
  GR_Draw_EllipseColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), Col(args, 4), Col(args, 5),
                        ZZGetBool(args, 6));
}

void F_DrawArrow(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 5)) return;
  GR_Draw_Arrow(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4));
}

void F_DrawButton(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 5)) return;
  GR_Draw_Button(F(args, 0), F(args, 1), F(args, 2), F(args, 3), ZZGetBool(args, 4));
}

// The bar's middle colour is halfway between its lowest and highest.
void F_DrawHealthbar(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 11)) return;
  // Both ends are read once into locals because each is used twice: as an end of the range and as
  // an input of the merge.
  const uint32_t min_colour = Col(args, 6), max_colour = Col(args, 7);
  // The script supplies three colours and the renderer takes four: argument 5, then the lowest,
  // the computed middle and the highest. The middle must stay between the two ends in this list.
  // Argument 8 is a whole number, while 9 and 10 are flags.
  GR_Draw_Healthbar(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), Col(args, 5), min_colour,
                    Colour_Merge(min_colour, max_colour, 0.5f), max_colour, ZZGetInt32(args, 8),
                    ZZGetBool(args, 9), ZZGetBool(args, 10));
}

void F_DrawSetCirclePrecision(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  // The number is passed on as read; this handler neither clamps nor rounds it to an allowed step.
  GR_Draw_SetCirclePrecision(ZZGetInt32(args, 0));
}

void F_DrawGetCirclePrecision(RValue* result, CScriptObject*, CScriptObject*, int32_t, Args) {
  // Needs no argument check because it reads none; it only writes the result.
  RValue_SetReal(result, GR_Draw_GetCirclePrecision());
}

// -------------------------------------------------------------- primitives

void F_DrawPrimitiveBegin(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  // Begin, vertex and end handlers pass nothing to each other. The primitive being built lives in
  // the renderer, so a script has to call them in that order.
  GR_Draw_PrimitiveBegin(ZZGetInt32(args, 0));
}

// The renderer only accepts a usable texture id, -1, or a number the page
// registry knows as an entry; anything else is "Illegal texture supplied.".
void F_DrawPrimitiveBeginTexture(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  // Read into a local first so that argument 0 is converted before argument 1; C++ does not fix
  // the order in which the arguments of one call are evaluated.
  const int32_t kind = ZZGetInt32(args, 0);
  // Read as 64 bits because the value may be the address of a page entry, as sprite_get_texture
  // returns, and not just a small id. It is passed on whole: TextureIndexArg would reduce an entry
  // to its texture number and lose the rest of it.
  GR_Draw_PrimitiveBeginTexture(kind, ZZGetPtrOrInt(args, 1));
}

void F_DrawPrimitiveEnd(RValue*, CScriptObject*, CScriptObject*, int32_t, Args) { GR_Draw_PrimitiveEnd(); }

void F_DrawVertex(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  GR_Draw_Vertex(F(args, 0), F(args, 1));
}

void F_DrawVertexColour(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 4)) return;
  // The alpha is read as a double with ZZGetReal, while the position goes through F as floats.
  GR_Draw_VertexColour(F(args, 0), F(args, 1), Col(args, 2), ZZGetReal(args, 3));
}

void F_DrawVertexTexture(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 4)) return;
  // Has the same argument count as draw_vertex_colour, but indexes 2 and 3 are texture coordinates
  // here, not colour and alpha.
  GR_Draw_VertexTexture(F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}

void F_DrawVertexTextureColour(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 6)) return;
  GR_Draw_VertexTextureColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), Col(args, 4), ZZGetReal(args, 5));
}

// ---------------------------------------------------------------- textures

// The texture-table index a script's texture value names: an index of the
// table as it is, a page entry's page through the registry, else -1 (for
// -1 itself, other negative numbers, and numbers that name no entry).
int32_t TextureIndexArg(const RValue* args, int index) {
  // Kept in 64 bits until the range test is done. Narrowing first would turn 4294967297 into 1 and
  // pick a texture the script never named.
  const int64_t v = ZZGetPtrOrInt(args, index);
  if (v >= 0 && v < GR_Texture_Count()) return static_cast<int32_t>(v);
  TPE entry;
  // A negative number becomes a huge unsigned key here, -1 being 0xFFFFFFFFFFFFFFFF, so it needs
  // no branch of its own: the lookup finds no entry and the function returns -1.
  const uint8_t* bytes = TexturePages_Find(static_cast<uint64_t>(v));
  // The entry is copied out of the registry's bytes into a local; a failed lookup and a failed
  // read end the same way.
  if (bytes == nullptr || !TexturePages_Read(bytes, &entry)) return -1;
  // An entry can itself hold -1 for its texture, as CSprite::Assign stores when it finds no match,
  // so callers have to test for a negative index even after a successful lookup.
  return entry.texture;
}

// The texture's size in texture space (its image over its back-end
// texture); 1 for no texture.
template <bool kWidth>
void F_TextureGetSize(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  // Set before any check so that each early return below leaves 1 as the answer, including a wrong
  // argument count and a texture that cannot be fetched.
  RValue_SetReal(result, 1.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const int32_t index = TextureIndexArg(args, 0);
  if (index < 0) return;
  const Texture* t = GR_Texture_Get(index, true, false, false, true);
  if (t == nullptr) return;
  // An image 512 wide with a texelWidth of 1/1024 gives 0.5, the coordinate at which the image
  // ends within its back-end texture.
  RValue_SetReal(result, kWidth ? static_cast<float>(t->width) * t->texelWidth
                                : static_cast<float>(t->height) * t->texelHeight);
}

// Asks for the texture's whole group; once it is usable it is fetched in
// forced mode.
void F_TexturePreload(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const int32_t index = TextureIndexArg(args, 0);
  if (index < 0) return;
  // The fetch runs only when EnsureLoaded returns true; otherwise this call ends after asking for
  // the load and does not wait.
  if (GR_Texture_EnsureLoaded(index, false, false, false, true)) GR_Texture_Get(index, false, true, false, true);
}

// Fetches the texture for drawing; this device has no texture priorities.
void F_TextureSetPriority(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  Texture* texture = nullptr;
  // Called for its fetch alone, so the pointer it fills is not used afterwards. The priority is
  // still converted like any other argument, then dropped.
  TextureArg(args, 0, &texture);
  (void)ZZGetInt32(args, 1);
}

// Each row ties a script name to its argument count and handler. The "color" and "colour"
// spellings share one handler, so a new coloured built-in needs two rows. The table is constexpr
// because the functions below pass it as a template argument.
constexpr BuiltinStandInRow kRows[] = {
    {"draw_point", 2, F_DrawPoint},
    {"draw_line", 4, F_DrawLine},
    {"draw_line_width", 5, F_DrawLineWidth},
    {"draw_rectangle", 5, F_DrawRectangle},
    {"draw_roundrect", 5, F_DrawRoundRect},
    {"draw_roundrect_ext", 7, F_DrawRoundRectExt},
    {"draw_triangle", 7, F_DrawTriangle},
    {"draw_circle", 4, F_DrawCircle},
    {"draw_ellipse", 5, F_DrawEllipse},
    {"draw_arrow", 5, F_DrawArrow},
    {"draw_button", 5, F_DrawButton},
    {"draw_healthbar", 11, F_DrawHealthbar},
    {"draw_path", 4, F_DrawPath},
    {"draw_point_color", 3, F_DrawPointColour},
    {"draw_point_colour", 3, F_DrawPointColour},
    {"draw_line_color", 6, F_DrawLineColour},
    {"draw_line_colour", 6, F_DrawLineColour},
    {"draw_line_width_color", 7, F_DrawLineWidthColour},
    {"draw_line_width_colour", 7, F_DrawLineWidthColour},
    {"draw_rectangle_color", 9, F_DrawRectangleColour},
    {"draw_rectangle_colour", 9, F_DrawRectangleColour},
    {"draw_roundrect_color", 7, F_DrawRoundRectColour},
    {"draw_roundrect_colour", 7, F_DrawRoundRectColour},
    {"draw_roundrect_color_ext", 9, F_DrawRoundRectColourExt},
    {"draw_roundrect_colour_ext", 9, F_DrawRoundRectColourExt},
    {"draw_triangle_color", 10, F_DrawTriangleColour},
    {"draw_triangle_colour", 10, F_DrawTriangleColour},
    {"draw_circle_color", 6, F_DrawCircleColour},
    {"draw_circle_colour", 6, F_DrawCircleColour},
    {"draw_ellipse_color", 7, F_DrawEllipseColour},
    {"draw_ellipse_colour", 7, F_DrawEllipseColour},
    {"draw_get_circle_precision", 0, F_DrawGetCirclePrecision},
    {"draw_set_circle_precision", 1, F_DrawSetCirclePrecision},
    {"draw_primitive_begin", 1, F_DrawPrimitiveBegin},
    {"draw_primitive_begin_texture", 2, F_DrawPrimitiveBeginTexture},
    {"draw_primitive_end", 0, F_DrawPrimitiveEnd},
    {"draw_vertex", 2, F_DrawVertex},
    {"draw_vertex_color", 4, F_DrawVertexColour},
    {"draw_vertex_colour", 4, F_DrawVertexColour},
    {"draw_vertex_texture", 4, F_DrawVertexTexture},
    {"draw_vertex_texture_color", 6, F_DrawVertexTextureColour},
    {"draw_vertex_texture_colour", 6, F_DrawVertexTextureColour},
    {"texture_get_width", 1, F_TextureGetSize<true>},
    {"texture_get_height", 1, F_TextureGetSize<false>},
    {"texture_preload", 1, F_TexturePreload},
    {"texture_set_priority", 2, F_TextureSetPriority},
};

}  // namespace

// Adds this table's rows to the caller's list through the shared helper, which gets the table at
// compile time and so needs no length argument.
void ShapeFunctions_AppendRows(std::vector<BuiltinStandInRow>& out) {
  BuiltinStandIn_AppendRows<kRows>(out);
}
// The span owns no rows, so the caller has nothing to free.
std::span<const BuiltinStandInRow> ShapeFunctions_Rows() { return BuiltinStandIn_RowsInMemory<kRows>(); }
