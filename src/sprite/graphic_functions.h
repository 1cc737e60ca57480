// The drawing built-ins' families and their registrar (Graphic_InitFunctions,
// value/builtin_registrars.h).
//
// Each family file lists its rows: the name as registered, the argument
// count (-1 for any number) and the handler. The registrar enters the 293
// names in their fixed order and takes the handler and count of each from
// the family that lists it. A family's XFunctions_AppendRows appends its
// rows to a list; XFunctions_Rows gives them in memory (made at the first
// call; the registrar does not use it).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "value/builtin_stand_in_rows.h"

constexpr int32_t kGraphicFunctionCount = 293;

// display_*, window_* (with the view-mouse functions).
std::span<const BuiltinStandInRow> DisplayFunctions_Rows();
void DisplayFunctions_AppendRows(std::vector<BuiltinStandInRow>& out);
// screen_save*, draw_getpixel*, surface_*, draw_surface*.
std::span<const BuiltinStandInRow> SurfaceFunctions_Rows();
void SurfaceFunctions_AppendRows(std::vector<BuiltinStandInRow>& out);
// Draw colour and alpha, make_colour*, colour_get_*, merge_colour,
// draw_clear*, draw_enable_drawevent, draw_*_swf_aa*, shader_enable_corner_id.
std::span<const BuiltinStandInRow> DrawStateFunctions_Rows();
void DrawStateFunctions_AppendRows(std::vector<BuiltinStandInRow>& out);
// Shapes, draw_primitive_*, draw_vertex*, circle precision, texture_get_width,
// texture_get_height, texture_preload, texture_set_priority.
std::span<const BuiltinStandInRow> ShapeFunctions_Rows();
void ShapeFunctions_AppendRows(std::vector<BuiltinStandInRow>& out);
// sprite_get_texture, sprite_get_uvs, font_get_texture, font_get_uvs,
// texture_get_uvs, texture_global_scale.
std::span<const BuiltinStandInRow> TextureQueryFunctions_Rows();
void TextureQueryFunctions_AppendRows(std::vector<BuiltinStandInRow>& out);
// draw_get_font, draw_set_font, alignment, string_width*, string_height*,
// draw_text*.
std::span<const BuiltinStandInRow> TextFunctions_Rows();
void TextFunctions_AppendRows(std::vector<BuiltinStandInRow>& out);
// draw_self, draw_sprite*.
std::span<const BuiltinStandInRow> SpriteDrawFunctions_Rows();
void SpriteDrawFunctions_AppendRows(std::vector<BuiltinStandInRow>& out);
// sprite_get_info.
std::span<const BuiltinStandInRow> SpriteInfoFunctions_Rows();
void SpriteInfoFunctions_AppendRows(std::vector<BuiltinStandInRow>& out);
// font_get_info, font_cache_glyph, the font SDF and effects settings.
std::span<const BuiltinStandInRow> FontInfoFunctions_Rows();
void FontInfoFunctions_AppendRows(std::vector<BuiltinStandInRow>& out);

// skeleton_* and draw_skeleton* (defined by the skeletal-animation folder,
// skeleton/skeleton_functions.cpp, above this one).
std::span<const BuiltinStandInRow> SkeletonFunctions_Rows();
void SkeletonFunctions_AppendRows(std::vector<BuiltinStandInRow>& out);

// Every family's rows, family by family in the order above (the debug-view
// family last).
std::vector<BuiltinStandInRow> GraphicFunctions_Rows();
