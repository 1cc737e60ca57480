// The drawing built-ins' families and their registrar (Graphic_InitFunctions,
// value/builtin_registrars.h).
//
// Each family file lists its rows: the name as registered, the argument
// count (-1 for any number) and the handler. The registrar enters the 293
// names in their fixed order and takes the handler and count of each from
// the family that lists it.
#pragma once

#include <cstdint>
#include <span>

#include "value/builtin_stand_in_rows.h"

constexpr int32_t kGraphicFunctionCount = 293;

// display_*, window_* (with the view-mouse functions).
std::span<const BuiltinStandInRow> DisplayFunctions_Rows();
// screen_save*, draw_getpixel*, surface_*, draw_surface*.
std::span<const BuiltinStandInRow> SurfaceFunctions_Rows();
// Draw colour and alpha, make_colour*, colour_get_*, merge_colour,
// draw_clear*, draw_enable_drawevent, draw_*_swf_aa*, shader_enable_corner_id.
std::span<const BuiltinStandInRow> DrawStateFunctions_Rows();
// Shapes, draw_primitive_*, draw_vertex*, circle precision, texture_get_width,
// texture_get_height, texture_preload, texture_set_priority.
std::span<const BuiltinStandInRow> ShapeFunctions_Rows();
// sprite_get_texture, sprite_get_uvs, font_get_texture, font_get_uvs,
// texture_get_uvs, texture_global_scale.
std::span<const BuiltinStandInRow> TextureQueryFunctions_Rows();
// draw_get_font, draw_set_font, alignment, string_width*, string_height*,
// draw_text*.
std::span<const BuiltinStandInRow> TextFunctions_Rows();
// draw_self, draw_sprite*.
std::span<const BuiltinStandInRow> SpriteDrawFunctions_Rows();
// sprite_get_info.
std::span<const BuiltinStandInRow> SpriteInfoFunctions_Rows();
// font_get_info, font_cache_glyph, the font SDF and effects settings.
std::span<const BuiltinStandInRow> FontInfoFunctions_Rows();

// skeleton_* and draw_skeleton* (defined by the skeletal-animation folder,
// skeleton/skeleton_functions.cpp, above this one).
std::span<const BuiltinStandInRow> SkeletonFunctions_Rows();

// Every family's rows, in the order above.
std::span<const std::span<const BuiltinStandInRow>> GraphicFunctions_Families();
