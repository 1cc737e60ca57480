// Registrar of the drawing built-ins: display, window, colour and drawing
// state, shapes and primitives, texture queries, text, sprite drawing,
// surfaces, skeleton sprites and debug views (293 rows, in registration
// order).
//
// The order and the names are fixed here; each family lists its own rows
// (name, argument count, handler) and the registrar takes the handler and
// the count from there. A row no family lists keeps the count below and the
// handler that raises "<name>: not available in this build".
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <vector>

#include "value/builtin_registrars.h"
#include "value/builtin_stand_in_rows.h"
#include "sprite/graphic_functions.h"
#include "sprite/debug_view_rows.h"

namespace {

// Registers the drawing built-ins by joining two sources: a fixed table that decides names and
// order, and rows gathered from the family files that supply handlers and argument counts.
// Graphic_InitFunctions collects the rows, indexes them by name, then walks the fixed table and
// looks each name up. A name with a usable row is registered with that row's handler and count,
// and any other gets the unavailable handler. A family row whose name the fixed table lacks is
// silently ignored, so a new built-in needs an entry in both places. The index lives only for the
// duration of the registration call.
struct OrderRow {
  const char* name;
  // Used only when the lookup yields no handler; otherwise the family row's count wins, even where
  // the two differ.
  int32_t argCount;
};

// Position in this array is the registration order, so inserting or moving a row shifts every
// built-in after it. Spelling variants such as draw_set_color and draw_set_colour are separate
// rows and are looked up separately: a family that lists just one of them leaves the other on the
// unavailable handler. Names are compared byte for byte.
constexpr OrderRow kOrder[] = {
    {"display_get_width", 0},
    {"display_get_height", 0},
    {"display_get_frequency", 0},
    {"display_get_orientation", 0},
    {"display_reset", 2},
    {"display_mouse_get_x", 0},
    {"display_mouse_get_y", 0},
    {"display_mouse_set", 2},
    {"draw_enable_drawevent", 1},
    {"display_set_windows_alternate_sync", 1},
    {"display_set_ui_visibility", 1},
    {"display_set_timing_method", 1},
    {"display_get_timing_method", 0},
    {"display_set_sleep_margin", 1},
    {"display_get_sleep_margin", 0},
    {"window_set_visible", 1},
    {"window_get_visible", 0},
    {"window_set_fullscreen", 1},
    {"window_get_fullscreen", 0},
    {"window_set_showicons", 1},
    {"window_get_showicons", 0},
    {"window_set_stayontop", 1},
    {"window_get_stayontop", 0},
    {"window_set_sizeable", 1},
    {"window_get_sizeable", 0},
    {"window_set_showborder", 1},
    {"window_get_showborder", 0},
    {"window_set_caption", 1},
    {"window_get_caption", 0},
    {"window_set_cursor", 1},
    {"window_get_cursor", 0},
    {"window_set_color", 1},
    {"window_set_colour", 1},
    {"window_get_color", 0},
    {"window_get_colour", 0},
    {"window_set_min_width", 1},
    {"window_set_max_width", 1},
    {"window_set_min_height", 1},
    {"window_set_max_height", 1},
    {"window_set_position", 2},
    {"window_set_size", 2},
    {"window_set_rectangle", 4},
    {"window_center", 0},
    {"window_default", 0},
    {"window_get_x", 0},
    {"window_get_y", 0},
    {"window_get_width", 0},
    {"window_get_height", 0},
    {"window_get_visible_rects", 4},
    {"window_mouse_get_x", 0},
    {"window_mouse_get_y", 0},
    {"window_mouse_set", 2},
    {"window_mouse_set_locked", 1},
    {"window_mouse_get_locked", 0},
    {"window_mouse_get_delta_x", 0},
    {"window_mouse_get_delta_y", 0},
    {"window_view_mouse_get_x", 1},
    {"window_view_mouse_get_y", 1},
    {"window_view_mouse_set", 3},
    {"window_views_mouse_get_x", 0},
    {"window_views_mouse_get_y", 0},
    {"window_views_mouse_set", 2},
    {"screen_save", 1},
    {"screen_save_part", 5},
    {"draw_getpixel", 2},
    {"draw_getpixel_ext", 2},
    {"draw_set_color", 1},
    {"draw_set_colour", 1},
    {"draw_set_alpha", 1},
    {"draw_get_color", 0},
    {"draw_get_colour", 0},
    {"draw_get_alpha", 0},
    {"make_color_rgb", 3},
    {"make_colour_rgb", 3},
    {"make_color_hsv", 3},
    {"make_colour_hsv", 3},
    {"color_get_red", 1},
    {"colour_get_red", 1},
    {"color_get_green", 1},
    {"colour_get_green", 1},
    {"color_get_blue", 1},
    {"colour_get_blue", 1},
    {"color_get_hue", 1},
    {"colour_get_hue", 1},
    {"color_get_saturation", 1},
    {"colour_get_saturation", 1},
    {"color_get_value", 1},
    {"colour_get_value", 1},
    {"merge_color", 3},
    {"merge_colour", 3},
    {"draw_clear", 1},
    {"draw_clear_alpha", 2},
    {"draw_point", 2},
    {"draw_line", 4},
    {"draw_line_width", 5},
    {"draw_rectangle", 5},
    {"draw_roundrect", 5},
    {"draw_roundrect_ext", 7},
    {"draw_triangle", 7},
    {"draw_circle", 4},
    {"draw_ellipse", 5},
    {"draw_arrow", 5},
    {"draw_button", 5},
    {"draw_healthbar", 11},
    {"draw_path", 4},
    {"draw_point_color", 3},
    {"draw_point_colour", 3},
    {"draw_line_color", 6},
    {"draw_line_colour", 6},
    {"draw_line_width_color", 7},
    {"draw_line_width_colour", 7},
    {"draw_rectangle_color", 9},
    {"draw_rectangle_colour", 9},
    {"draw_roundrect_color", 7},
    {"draw_roundrect_colour", 7},
    {"draw_roundrect_color_ext", 9},
    {"draw_roundrect_colour_ext", 9},
    {"draw_triangle_color", 10},
    {"draw_triangle_colour", 10},
    {"draw_circle_color", 6},
    {"draw_circle_colour", 6},
    {"draw_ellipse_color", 7},
    {"draw_ellipse_colour", 7},
    {"draw_get_circle_precision", 0},
    {"draw_set_circle_precision", 1},
    {"draw_primitive_begin", 1},
    {"draw_primitive_begin_texture", 2},
    {"draw_primitive_end", 0},
    {"draw_vertex", 2},
    {"draw_vertex_color", 4},
    {"draw_vertex_colour", 4},
    {"draw_vertex_texture", 4},
    {"draw_vertex_texture_color", 6},
    {"draw_vertex_texture_colour", 6},
    {"sprite_get_uvs", 2},
    {"font_get_uvs", 2},
    {"font_get_info", 1},
    {"font_cache_glyph", 2},
    {"sprite_get_texture", 2},
    {"sprite_get_info", 1},
    {"font_get_texture", 1},
    {"font_enable_sdf", 2},
    {"font_get_sdf_enabled", 1},
    {"font_sdf_spread", 2},
    {"font_get_sdf_spread", 1},
    {"font_enable_effects", 2},
    {"texture_get_width", 1},
    {"texture_get_height", 1},
    {"texture_preload", 1},
    {"texture_set_priority", 2},
    {"texture_global_scale", 1},
    {"texture_get_uvs", 1},
    {"draw_get_font", 0},
    {"draw_set_font", 1},
    {"draw_get_halign", 0},
    {"draw_set_halign", 1},
    {"draw_get_valign", 0},
    {"draw_set_valign", 1},
    {"string_width", 1},
    {"string_height", 1},
    {"string_width_ext", 3},
    {"string_height_ext", 3},
    {"draw_text", 3},
    {"draw_text_ext", 5},
    {"draw_text_transformed", 6},
    {"draw_text_ext_transformed", 8},
    {"draw_text_color", 8},
    {"draw_text_colour", 8},
    {"draw_text_transformed_color", 11},
    {"draw_text_transformed_colour", 11},
    {"draw_text_ext_color", 10},
    {"draw_text_ext_colour", 10},
    {"draw_text_ext_transformed_color", 13},
    {"draw_text_ext_transformed_colour", 13},
    {"draw_self", 0},
    {"draw_sprite", 4},
    {"draw_sprite_ext", 9},
    {"draw_sprite_pos", 11},
    {"draw_sprite_stretched", 6},
    {"draw_sprite_stretched_ext", 8},
    {"draw_sprite_part", 8},
    {"draw_sprite_part_ext", 12},
    {"draw_sprite_general", 16},
    {"draw_sprite_tiled", 4},
    {"draw_sprite_tiled_ext", 8},
    {"shader_enable_corner_id", 1},
    {"surface_create", -1},
    {"surface_create_ext", 3},
    {"surface_format_is_supported", 1},
    {"surface_get_format", 1},
    {"surface_resize", 3},
    {"surface_free", 1},
    {"surface_exists", 1},
    {"surface_get_width", 1},
    {"surface_get_height", 1},
    {"surface_get_texture", 1},
    {"surface_get_target", 0},
    {"surface_set_target", 1},
    {"surface_get_target_ext", 1},
    {"surface_set_target_ext", 2},
    {"surface_reset_target", 0},
    {"surface_depth_disable", 1},
    {"surface_get_depth_disable", 0},
    {"draw_surface", 3},
    {"draw_surface_ext", 8},
    {"draw_surface_stretched", 5},
    {"draw_surface_stretched_ext", 7},
    {"draw_surface_part", 7},
    {"draw_surface_part_ext", 11},
    {"draw_surface_general", 15},
    {"draw_surface_tiled", 3},
    {"draw_surface_tiled_ext", 7},
    {"surface_save", 2},
    {"surface_save_part", 6},
    {"surface_getpixel", 3},
    {"surface_getpixel_ext", 3},
    {"surface_copy", 4},
    {"surface_copy_part", 8},
    // The skeleton rows (skeleton/skeleton_functions.cpp); those it does not
    // list keep the handler that reports them unavailable.
    {"skeleton_animation_set", 1},
    {"skeleton_animation_get", 0},
    {"skeleton_animation_mix", 3},
    {"skeleton_animation_set_ext", 2},
    {"skeleton_animation_get_ext", 1},
    {"skeleton_animation_get_duration", 1},
    {"skeleton_animation_get_frames", 1},
    {"skeleton_animation_clear", 1},
    {"skeleton_skin_set", 2},
    {"skeleton_skin_get", 2},
    {"skeleton_skin_create", 2},
    {"skeleton_attachment_set", 2},
    {"skeleton_attachment_get", 2},
    {"skeleton_attachment_create", 8},
    {"skeleton_attachment_create_colour", 10},
    {"skeleton_attachment_create_color", 10},
    {"skeleton_attachment_replace", 8},
    {"skeleton_attachment_replace_colour", 10},
    {"skeleton_attachment_replace_color", 10},
    {"skeleton_attachment_destroy", 1},
    {"skeleton_attachment_exists", 1},
    {"skeleton_collision_draw_set", 1},
    {"skeleton_bone_data_get", 2},
    {"skeleton_bone_data_set", 2},
    {"skeleton_bone_state_get", 2},
    {"skeleton_bone_state_set", 2},
    {"draw_skeleton", 11},
    {"draw_skeleton_time", 11},
    {"draw_skeleton_instance", 4},
    {"draw_skeleton_collision", 9},
    {"draw_enable_skeleton_blendmodes", 1},
    {"draw_get_enable_skeleton_blendmodes", 0},
    {"skeleton_animation_list", 2},
    {"skeleton_skin_list", 2},
    {"skeleton_bone_list", 2},
    {"skeleton_slot_list", 2},
    {"skeleton_slot_data", 2},
    {"skeleton_slot_data_instance", 1},
    {"skeleton_slot_colour_set", 3},
    {"skeleton_slot_color_set", 3},
    {"skeleton_slot_colour_get", 1},
    {"skeleton_slot_color_get", 1},
    {"skeleton_slot_alpha_get", 1},
    {"skeleton_animation_get_frame", 1},
    {"skeleton_animation_set_frame", 2},
    {"skeleton_animation_is_looping", 1},
    {"skeleton_animation_is_finished", 1},
    {"skeleton_animation_get_position", 1},
    {"skeleton_animation_set_position", 2},
    {"skeleton_animation_get_event_frames", 2},
    {"skeleton_get_minmax", 0},
    {"skeleton_get_num_bounds", 0},
    {"skeleton_get_bounds", 1},
    {"skeleton_find_slot", 3},
    {"draw_enable_swf_aa", 1},
    {"draw_set_swf_aa_level", 1},
    {"draw_get_swf_aa_level", 0},
    {"ref_create", -1},
    {"dbg_view", -1},
    {"dbg_section", 1},
    {"dbg_slider", -1},
    {"dbg_drop_down", -1},
    {"dbg_watch", -1},
    {"dbg_same_line", 0},
    {"dbg_button", -1},
    {"dbg_text_input", -1},
    {"dbg_checkbox", -1},
    {"dbg_colour", -1},
    {"dbg_color", -1},
    {"dbg_text", 1},
    {"dbg_sprite", -1},
    {"dbg_view_delete", 1},
    {"dbg_section_delete", 1},
    {"dbg_slider_int", -1},
    {"dbg_add_font_glyphs", -1},
};

// Stops the build when a row is added or dropped without changing the shared count. It checks the
// number of rows only: swapped rows or a misspelled name still compile, and the misspelled one
// ends up unavailable.
static_assert(std::size(kOrder) == kGraphicFunctionCount);

// A name's hash (FNV-1a) for the open-addressed table of Graphic_InitFunctions.
uint32_t NameHash(const char* name) {
  // The start value is also the result for an empty name. A null name is not allowed, since the
  // loop reads the first byte at once.
  uint32_t h = 2166136261u;
  // The cast keeps bytes from 0x80 up from being sign-extended where char is signed, which would
  // flip the upper bits of the hash. The product wraps modulo 2^32 by design. For example, "a"
  // hashes to 0xE40C292C, and in a table of 1024 places the mask 1023 leaves 0x12C, which is place
  // 300.
  for (const char* p = name; *p != 0; ++p) h = (h ^ static_cast<uint8_t>(*p)) * 16777619u;
  return h;
}

}  // namespace

// Builds a fresh vector on each call by letting every family append to it in turn. The sequence of
// calls matters when two families list the same name: RowsByName keeps the earliest row, so moving
// a call up gives that family precedence. It has no effect on registration order, which comes from
// kOrder.
std::vector<BuiltinStandInRow> GraphicFunctions_Rows() {
  std::vector<BuiltinStandInRow> rows;
  // Only spares reallocations while the families append; going past 320 rows still works, as the
  // vector then grows.
  rows.reserve(320);
  DisplayFunctions_AppendRows(rows);
  SurfaceFunctions_AppendRows(rows);
  DrawStateFunctions_AppendRows(rows);
  ShapeFunctions_AppendRows(rows);
  TextureQueryFunctions_AppendRows(rows);
  TextFunctions_AppendRows(rows);
  SpriteDrawFunctions_AppendRows(rows);
  SpriteInfoFunctions_AppendRows(rows);
  FontInfoFunctions_AppendRows(rows);
  SkeletonFunctions_AppendRows(rows);
  DebugViewFunctions_AppendRows(rows);
  return rows;
}

namespace {

// The family rows by name in an open-addressed table of at least twice as
// many places as rows (a name two families list: the first family's row, as
// a search in family order finds it), so each of the 293 names is found in
// a probe or two.
class RowsByName {
 public:
  // Inserts the rows in vector order with linear probing, so an earlier row always claims its name
  // before a later duplicate is seen. The object keeps a reference to the vector and not a copy:
  // the vector must outlive it and must not change afterwards, and a temporary must not be passed.
  explicit RowsByName(const std::vector<BuiltinStandInRow>& rows) : rows_(rows) {
    // Doubling from 1 keeps the size a power of two, which the mask below depends on. With 293
    // rows the loop passes 512, which is less than 586, and stops at 1024; with 256 rows it stops
    // at exactly 512. With no rows it stays at 1, so a lookup still has one empty place to stop
    // at.
    size_t places = 1;
    while (places < 2 * rows.size()) places *= 2;
    places_.assign(places, kEmpty);
    // With a power-of-two size, this has all lower bits set, so "& mask_" equals the remainder by
    // the size.
    mask_ = places - 1;
    for (size_t i = 0; i < rows.size(); ++i) {
      // The loop needs no end condition: at least half of the places stay empty, so a probe
      // reaches either an empty place or the same name. Stepping past the last place wraps to 0,
      // as (1023 + 1) & 1023 does.
      for (size_t at = NameHash(rows[i].name) & mask_;; at = (at + 1) & mask_) {
        if (places_[at] == kEmpty) {
          // Stores the row's index, not a pointer or a copy, so a place takes four bytes and the
          // strings stay in the vector.
          places_[at] = static_cast<uint32_t>(i);
          break;
        }
        if (std::strcmp(rows[places_[at]].name, rows[i].name) == 0) break;  // the first family's row stays
      }
    }
  }

  // Follows the same probe path as the constructor and returns a pointer into the caller's vector,
  // or null when the name is not listed. The pointer is valid only as long as that vector is left
  // alone.
  const BuiltinStandInRow* Find(const char* name) const {
    // An empty place proves the name absent, because an insertion would have used it. This holds
    // since places are never emptied again; removing rows would need a different marker.
    for (size_t at = NameHash(name) & mask_; places_[at] != kEmpty; at = (at + 1) & mask_) {
      if (std::strcmp(rows_[places_[at]].name, name) == 0) return &rows_[places_[at]];
    }
    // Reached without a full scan: the probe ends at the first gap after the name's home place.
    return nullptr;
  }

 private:
  // Zero cannot mark an empty place, since it is the index of the first row.
  static constexpr uint32_t kEmpty = UINT32_MAX;
  // Borrowed from the caller; places_ holds indices into it, so reordering or erasing rows would
  // make lookups return the wrong handler.
  const std::vector<BuiltinStandInRow>& rows_;
  std::vector<uint32_t> places_;
  size_t mask_ = 0;
};

// Not inlined into each of the 293 unrolled steps of the order.
[[gnu::noinline]] void AddInOrder(const RowsByName& byName, const char* name, int32_t argCount) {
  const BuiltinStandInRow* row = byName.Find(name);
  // A row with a null handler is treated like a missing one, so a family can list a name before it
  // has code for it. Its count is then ignored as well.
  if (row != nullptr && row->handler != nullptr) {
    BuiltinFunction_Add(name, row->handler, row->argCount);
  } else {
    // Registering the name anyway keeps later built-ins at their positions.
    BuiltinFunction_Add(name, BuiltinStandIn_Unavailable, argCount);
  }
}

}  // namespace

void Graphic_InitFunctions() {
  // Must be declared before byName, which refers to it; locals are destroyed in reverse order, so
  // the index goes first.
  const std::vector<BuiltinStandInRow> rows = GraphicFunctions_Rows();
  const RowsByName byName(rows);
  // The table is passed as a template argument, so it has to remain a constexpr array with static
  // storage. The lambda captures by reference, which is fine because byName lives until this
  // function returns.
  BuiltinRows_ForEach<kOrder>(
      [&](const OrderRow& order) { AddInOrder(byName, order.name, order.argCount); });
}
