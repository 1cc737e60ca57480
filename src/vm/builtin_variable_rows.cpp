// The rows of the built-in variable table, in their fixed registration order:
// the instance rows first (ids 0 to 90), then the engine-wide rows, whose
// first act records the instance built-in count. The interpreter derives the
// ids of argument (count + 1) and argumentN (count + 2 + N) from that count,
// so argument_relative, argument and argument0 .. argument15 come first.
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "value/error.h"
#include "value/ref_array.h"
#include "value/rvalue.h"
#include "vm/builtin_variables.h"
#include "vm/interpreter.h"

namespace {

const char* const kArgumentNames[16] = {
    "argument0", "argument1", "argument2",  "argument3",  "argument4",  "argument5",
    "argument6", "argument7", "argument8",  "argument9",  "argument10", "argument11",
    "argument12", "argument13", "argument14", "argument15",
};

// stand-in: the getters and setters of the instance variables (position,
// motion, image, path, timeline, physics ...) and of most engine-wide
// variables are not built yet; their rows exist with their names and ids, read
// as undefined and refuse writes.
bool GetNotBuilt(CInstance*, int32_t, RValue* result) {
  result->kind = VALUE_UNDEFINED;
  result->flags = 0;
  result->v64 = 0;
  return true;
}

// ---- Arguments of the running function ----------------------------------------

// The argument slot n of the running function, or null when n is not below the
// argument count (such a slot lies outside the argument area).
RValue* ArgumentSlot(int32_t n) {
  RValue* args = VM_ArgumentPointer();
  if (!args || n < 0 || n >= VM_ArgumentCount()) return nullptr;
  return args + n;
}

bool GetArgumentRelative(CInstance*, int32_t, RValue* result) {
  // stand-in: the event dispatcher's relative flag is not built yet; events
  // never run relative.
  RValue_SetReal(result, 0.0);
  return true;
}

bool GetArgument(CInstance*, int32_t array_index, RValue* result) {
  RValue* slot = ArgumentSlot(array_index);
  if (!slot) {
    Error_Raise("illegal access of argument, argument is not provided to script");
    return false;
  }
  RValue_Copy(result, slot);
  return true;
}

bool SetArgument(CInstance*, int32_t array_index, RValue* value) {
  const uint32_t i = static_cast<uint32_t>(array_index);
  RValue* slot = ArgumentSlot(i <= 15 ? static_cast<int32_t>(i) : 0);
  if (!slot) {
    // The argument area holds only the running function's arguments.
    Error_Raise("illegal access of argument, argument is not provided to script");
    return false;
  }
  RValue_SetElement(slot, value, nullptr, ARRAY_INDEX_NONE);
  return true;
}

template <int N>
bool GetArgumentN(CInstance*, int32_t array_index, RValue* result) {
  RValue_Free(result);
  RValue_SetUndefined(result);
  RValue* slot = ArgumentSlot(N);
  if (!slot) return true;
  return RValue_GetElement(result, slot, nullptr, array_index, false, false);
}

template <int N>
bool SetArgumentN(CInstance*, int32_t array_index, RValue* value) {
  RValue* slot = ArgumentSlot(N);
  if (!slot) return false;
  RValue_SetElement(slot, value, nullptr, array_index);
  return true;
}

bool GetArgumentCount(CInstance*, int32_t, RValue* result) {
  RValue_Free(result);
  RValue_SetReal(result, static_cast<double>(VM_ArgumentCount()));
  return true;
}

template <int... N>
void AddArgumentRows(std::integer_sequence<int, N...>) {
  (Variable_BuiltIn_Add(kArgumentNames[N], GetArgumentN<N>, SetArgumentN<N>), ...);
}

// ---- Constants -------------------------------------------------------------------

bool GetPointerInvalid(CInstance*, int32_t, RValue* result) {
  RValue_Free(result);
  result->v64 = -1;
  result->flags = 0;
  result->kind = VALUE_PTR;
  return true;
}

bool GetPointerNull(CInstance*, int32_t, RValue* result) {
  RValue_Free(result);
  RValue_SetPtr(result, nullptr);
  return true;
}

bool GetUndefined(CInstance*, int32_t, RValue* result) {
  RValue_Free(result);
  RValue_SetUndefined(result);
  return true;
}

bool GetNaN(CInstance*, int32_t, RValue* result) {
  RValue_Free(result);
  RValue_SetReal(result, std::numeric_limits<double>::quiet_NaN());
  return true;
}

bool GetInfinity(CInstance*, int32_t, RValue* result) {
  RValue_Free(result);
  RValue_SetReal(result, std::numeric_limits<double>::infinity());
  return true;
}

const char* const kInstanceRows[] = {
    "x", "y", "xprevious", "yprevious", "xstart", "ystart", "hspeed", "vspeed", "direction",
    "speed", "friction", "gravity", "gravity_direction", "in_collision_tree", "object_index",
    "id", "alarm", "solid", "visible", "managed", "persistent", "depth", "bbox_left",
    "bbox_right", "bbox_top", "bbox_bottom", "sprite_index", "image_index", "image_single",
    "image_number", "sprite_width", "sprite_height", "sprite_xoffset", "sprite_yoffset",
    "image_xscale", "image_yscale", "image_angle", "image_alpha", "image_blend", "image_speed",
    "mask_index", "path_index", "path_position", "path_positionprevious", "path_speed",
    "path_scale", "path_orientation", "path_endaction", "timeline_index", "timeline_position",
    "timeline_speed", "timeline_running", "timeline_loop", "async_load", "event_data",
    "iap_data", "phy_rotation", "phy_position_x", "phy_position_y", "phy_angular_velocity",
    "phy_linear_velocity_x", "phy_linear_velocity_y", "phy_speed_x", "phy_speed_y",
    "phy_angular_damping", "phy_linear_damping", "phy_bullet", "phy_fixed_rotation",
    "phy_active", "phy_mass", "phy_inertia", "phy_com_x", "phy_com_y", "phy_speed",
    "phy_dynamic", "phy_kinematic", "phy_sleeping", "phy_position_xprevious",
    "phy_position_yprevious", "phy_collision_points", "phy_collision_x", "phy_collision_y",
    "phy_col_normal_x", "phy_col_normal_y", "display_aa", "delta_time", "webgl_enabled",
    "layer", "in_sequence", "sequence_instance", "drawn_by_sequence",
};
static_assert(sizeof(kInstanceRows) / sizeof(kInstanceRows[0]) == 91, "91 instance rows");

// Engine-wide rows after argument_count that are not built yet.
const char* const kGlobalRowsNotBuilt[] = {
    "room",
    "room_first", "room_last", "transition_kind", "transition_steps", "score", "lives",
    "health", "game_id", "game_display_name", "game_project_name", "game_save_id",
    "working_directory", "temp_directory", "cache_directory", "program_directory",
    "instance_count", "instance_id", "room_width", "room_height", "room_caption", "room_speed",
    "room_persistent", "background_color", "background_showcolor", "background_colour",
    "background_showcolour", "background_visible", "background_foreground",
    "background_index", "background_x", "background_y", "background_width",
    "background_height", "background_htiled", "background_vtiled", "background_xscale",
    "background_yscale", "background_hspeed", "background_vspeed", "background_blend",
    "background_alpha", "view_enabled", "view_current", "view_visible", "view_xview",
    "view_yview", "view_wview", "view_hview", "view_xport", "view_yport", "view_wport",
    "view_hport", "view_angle", "view_hborder", "view_vborder", "view_hspeed", "view_vspeed",
    "view_object", "view_surface_id", "view_camera", "mouse_x", "mouse_y", "mouse_button",
    "mouse_lastbutton", "keyboard_key", "keyboard_lastkey", "keyboard_lastchar",
    "keyboard_string", "cursor_sprite", "show_score", "show_lives", "show_health",
    "caption_score", "caption_lives", "caption_health", "fps", "fps_real", "current_time",
    "current_year", "current_month", "current_day", "current_weekday", "current_hour",
    "current_minute", "current_second", "event_type", "event_number", "event_object",
    "event_action", "error_occurred", "error_last", "application_surface",
    "font_texture_page_size", "audio_bus_main",
    // The platform rows, the rollback rows and the wallpaper rows close the list.
    "os_type", "os_device", "os_version", "os_browser", "browser_width", "browser_height",
    "rollback_current_frame", "rollback_confirmed_frame", "rollback_event_id",
    "rollback_event_param", "rollback_game_running", "rollback_api_server",
    "wallpaper_config", "wallpaper_subscription_data",
};


}  // namespace

namespace vm {
const BuiltInGetter kArgumentGetters[16] = {
    GetArgumentN<0>,  GetArgumentN<1>,  GetArgumentN<2>,  GetArgumentN<3>,
    GetArgumentN<4>,  GetArgumentN<5>,  GetArgumentN<6>,  GetArgumentN<7>,
    GetArgumentN<8>,  GetArgumentN<9>,  GetArgumentN<10>, GetArgumentN<11>,
    GetArgumentN<12>, GetArgumentN<13>, GetArgumentN<14>, GetArgumentN<15>,
};
}  // namespace vm

void Variable_BuiltIn_RegisterInstance() {
  for (const char* name : kInstanceRows) Variable_BuiltIn_Add(name, GetNotBuilt, nullptr);
}

void Variable_BuiltIn_RegisterGlobals() {
  Variable_BuiltIn_MarkInstanceCount();
  Variable_BuiltIn_Add("argument_relative", GetArgumentRelative, nullptr);
  Variable_BuiltIn_Add("argument", GetArgument, SetArgument);
  AddArgumentRows(std::make_integer_sequence<int, 16>{});
  Variable_BuiltIn_Add("argument_count", GetArgumentCount, nullptr);
  // stand-in: debug_mode needs the game data header, not loaded yet.
  Variable_BuiltIn_Add("debug_mode", GetNotBuilt, nullptr);
  Variable_BuiltIn_Add("pointer_invalid", GetPointerInvalid, nullptr);
  Variable_BuiltIn_Add("pointer_null", GetPointerNull, nullptr);
  Variable_BuiltIn_Add("undefined", GetUndefined, nullptr);
  Variable_BuiltIn_Add("NaN", GetNaN, nullptr);
  Variable_BuiltIn_Add("infinity", GetInfinity, nullptr);
  for (const char* name : kGlobalRowsNotBuilt) Variable_BuiltIn_Add(name, GetNotBuilt, nullptr);
}
