// Handlers of the display and window built-ins: the display's size, refresh
// rate and pointer, the back buffer's multisampling and vertical sync, the
// frame timing options, and the game window's state (fullscreen, border,
// caption, limits, cursor, colour, place and size) with the mouse in it and
// in its views.
//
// Most handlers read or write what the window code (gfx/game_window.h,
// gfx/window_helpers.h) or the input state keeps; the window itself follows
// on the frame when the renderer re-fits it. The rows that other platforms
// need and this one does not do nothing and give their fixed results.
#include <cstdint>
#include <span>
#include <vector>

#include "core/timing.h"
#include "ds/ds_store.h"
#include "services/frame_timing.h"
#include "gfx/game_window.h"
#include "gfx/graphics.h"
#include "gfx/views.h"
#include "gfx/window_helpers.h"
#include "input/input_state.h"
#include "sprite/graphic_functions.h"
#include "value/arg_getters.h"
#include "value/exception.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/rvalue.h"
#include "gfx/view_world.h"

namespace {

using Args = RValue*;

// The rows that hand their arguments straight to one window or display
// operation, or report what one returns.
template <int32_t (*Get)()>
void F_Number(RValue* result, CScriptObject*, CScriptObject*, int32_t, Args) {
  RValue_SetReal(result, Get());
}

template <bool (*Get)()>
void F_Flag(RValue* result, CScriptObject*, CScriptObject*, int32_t, Args) {
  RValue_SetReal(result, Get() ? 1.0 : 0.0);
}

template <void (*Do)()>
void F_Do(RValue*, CScriptObject*, CScriptObject*, int32_t, Args) {
  Do();
}

template <void (*Set)(int32_t)>
void F_SetInt(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  Set(ZZGetInt32(args, 0));
}

template <void (*Set)(bool)>
void F_SetFlag(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  Set(ZZGetBool(args, 0));
}

template <void (*Set)(int32_t, int32_t)>
void F_SetPair(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  Set(ZZGetInt32(args, 0), ZZGetInt32(args, 1));
}

// ---- The display ---------------------------------------------------------------

void F_DisplayGetWidth(RValue* result, CScriptObject*, CScriptObject*, int32_t, Args) {
  int32_t width = 0, height = 0;
  Graphics::GetDisplaySize(&width, &height);
  RValue_SetReal(result, width);
}

void F_DisplayGetHeight(RValue* result, CScriptObject*, CScriptObject*, int32_t, Args) {
  int32_t width = 0, height = 0;
  Graphics::GetDisplaySize(&width, &height);
  RValue_SetReal(result, height);
}

// The fixed results of the rows kept for other platforms (orientation, UI
// visibility, alternate sync, the window's icons, stay-on-top and sizeable
// queries, its visibility).
void F_ReturnZero(RValue* result, CScriptObject*, CScriptObject*, int32_t, Args) { RValue_SetReal(result, 0.0); }

void F_ReturnOne(RValue* result, CScriptObject*, CScriptObject*, int32_t, Args) { RValue_SetReal(result, 1.0); }

// The rows without effect here leave the result as the caller made it.
void F_NoEffect(RValue*, CScriptObject*, CScriptObject*, int32_t, Args) {}

// Multisampling level (the low byte, only a level the device supports) and
// vertical sync; the back buffers are made again on the next frame.
void F_DisplayReset(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const int32_t level = ZZGetInt32(args, 0) & 0xFF;
  const bool vsync = ZZGetBool(args, 1);
  Graphics::SetAntialias(level);
  Graphics::SetVSync(vsync);
  FrameTiming_Settings().vsync = vsync;
  GameWindow_ResetCountdown() = 1;
}

void F_DisplayMouseGetX(RValue* result, CScriptObject*, CScriptObject*, int32_t, Args) {
  int32_t x = 0, y = 0;
  GR_Display_GetMousePosition(&x, &y);
  RValue_SetReal(result, x);
}

void F_DisplayMouseGetY(RValue* result, CScriptObject*, CScriptObject*, int32_t, Args) {
  int32_t x = 0, y = 0;
  GR_Display_GetMousePosition(&x, &y);
  RValue_SetReal(result, y);
}

// Frame timing: the main loop's wait and the renderer's present read the
// method; an unknown method is ignored.
void F_DisplaySetTimingMethod(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const int32_t method = ZZGetInt32(args, 0);
  if (method < kTimingMethodSleep || method > kTimingMethodRenderer) return;
  Graphics::Frame().timing_method = method;
  FrameTiming_Settings().timing_method = method;
}

void F_DisplayGetTimingMethod(RValue* result, CScriptObject*, CScriptObject*, int32_t, Args) {
  RValue_SetReal(result, Graphics::Frame().timing_method);
}

void F_DisplaySetSleepMargin(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  Timing_SetSleepMargin(ZZGetInt32(args, 0));
}

// Read back as an unsigned number: a margin of -1 reads 4294967295.
void F_DisplayGetSleepMargin(RValue* result, CScriptObject*, CScriptObject*, int32_t, Args) {
  RValue_SetReal(result, static_cast<uint32_t>(Timing_GetSleepMargin()));
}

// ---- The window ------------------------------------------------------------------

void F_WindowSetCaption(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const int32_t mode = GameWindow_State().caption_mode;
  if (mode != 2 && mode != 3) return;
  const char* text = ZZGetString(args, 0);
  // A struct's toString that threw to a handler outside leaves the caption.
  if (DS_TextMayHaveRunCode(&args[0]) && Exception_HandlerFound()) return;
  GR_Window_SetCaption(text != nullptr ? text : "");
  GR_Window_ApplyCaption(false);
}

void F_WindowGetCaption(RValue* result, CScriptObject*, CScriptObject*, int32_t, Args) {
  RValue_SetString(result, GR_Window_GetCaption().c_str());
}

void F_WindowSetColour(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  GR_Window_SetColour(static_cast<uint32_t>(ZZGetInt32(args, 0)));
}

void F_WindowSetRectangle(RValue*, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 4)) return;
  GR_Window_SetRectangle(ZZGetInt32(args, 0), ZZGetInt32(args, 1), ZZGetInt32(args, 2), ZZGetInt32(args, 3));
}

// Eight numbers per display of the desktop: the part of the rectangle on it
// (zeros when none), then the display's own left, top, right and bottom.
void F_WindowGetVisibleRects(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  if (!Builtin_HasArgs(argc, args, 4)) return;
  const double x1 = ZZGetReal(args, 0), y1 = ZZGetReal(args, 1);
  const double x2 = ZZGetReal(args, 2), y2 = ZZGetReal(args, 3);
  const std::vector<DisplayRecord> displays = GR_Display_Enumerate(x1, y1, x2, y2);
  RefArray* array = Array_Create();
  if (array == nullptr) return;
  const int32_t count = static_cast<int32_t>(displays.size()) * 8;
  if (count > 0 && !Array_Resize(array, count)) return;
  int32_t at = 0;
  for (const DisplayRecord& d : displays) {
    for (double v : {d.visible_left, d.visible_top, d.visible_right, d.visible_bottom, d.left, d.top, d.right,
                     d.bottom}) {
      RValue_SetReal(Array_ElementAt(array, at++), v);
    }
  }
  RValue_SetArray(result, array);
}

// ---- The mouse in the window -------------------------------------------------------

void F_WindowMouseGetX(RValue* result, CScriptObject*, CScriptObject*, int32_t, Args) {
  RValue_SetReal(result, IO_State().window_mouse_x);
}

void F_WindowMouseGetY(RValue* result, CScriptObject*, CScriptObject*, int32_t, Args) {
  RValue_SetReal(result, IO_State().window_mouse_y);
}

void F_WindowMouseGetLocked(RValue* result, CScriptObject*, CScriptObject*, int32_t, Args) {
  RValue_SetBool(result, GR_Window_GetMouseLocked());
}

// The mouse through one view; a view that maps nothing (inactive, no port)
// leaves the window position.
void ViewMouse(RValue* result, int32_t argc, Args args, bool want_x) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const int32_t view = ZZGetInt32(args, 0);
  const InputState& input = IO_State();
  int32_t x = input.window_mouse_x, y = input.window_mouse_y;
  GR_View_WindowToRoom(view, input.window_mouse_x, input.window_mouse_y, &x, &y);
  RValue_SetReal(result, want_x ? x : y);
}

void F_WindowViewMouseGetX(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  ViewMouse(result, argc, args, true);
}

void F_WindowViewMouseGetY(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, Args args) {
  ViewMouse(result, argc, args, false);
}

// The room position under the mouse, or its window position without a room.
void ViewsMouse(RValue* result, bool want_x) {
  const InputState& input = IO_State();
  int32_t x = input.window_mouse_x, y = input.window_mouse_y;
  if (View_RunningRoom().views != nullptr) GR_Window_ToRoomPosition(input.window_mouse_x, input.window_mouse_y, &x, &y);
  RValue_SetReal(result, want_x ? x : y);
}

void F_WindowViewsMouseGetX(RValue* result, CScriptObject*, CScriptObject*, int32_t, Args) {
  ViewsMouse(result, true);
}

void F_WindowViewsMouseGetY(RValue* result, CScriptObject*, CScriptObject*, int32_t, Args) {
  ViewsMouse(result, false);
}

constexpr BuiltinStandInRow kRows[] = {
    {"display_get_width", 0, F_DisplayGetWidth},
    {"display_get_height", 0, F_DisplayGetHeight},
    {"display_get_frequency", 0, F_Number<GR_Display_GetFrequency>},
    {"display_get_orientation", 0, F_ReturnZero},
    {"display_reset", 2, F_DisplayReset},
    {"display_mouse_get_x", 0, F_DisplayMouseGetX},
    {"display_mouse_get_y", 0, F_DisplayMouseGetY},
    {"display_mouse_set", 2, F_SetPair<GR_Display_SetMousePosition>},
    {"display_set_windows_alternate_sync", 1, F_ReturnZero},
    {"display_set_ui_visibility", 1, F_ReturnZero},
    {"display_set_timing_method", 1, F_DisplaySetTimingMethod},
    {"display_get_timing_method", 0, F_DisplayGetTimingMethod},
    {"display_set_sleep_margin", 1, F_DisplaySetSleepMargin},
    {"display_get_sleep_margin", 0, F_DisplayGetSleepMargin},
    {"window_set_visible", 1, F_NoEffect},
    {"window_get_visible", 0, F_ReturnOne},
    {"window_set_fullscreen", 1, F_SetFlag<GR_Window_SetFullscreen>},
    {"window_get_fullscreen", 0, F_Flag<GR_Window_GetFullscreen>},
    {"window_set_showicons", 1, F_NoEffect},
    {"window_get_showicons", 0, F_ReturnZero},
    {"window_set_stayontop", 1, F_NoEffect},
    {"window_get_stayontop", 0, F_ReturnZero},
    {"window_set_sizeable", 1, F_NoEffect},
    {"window_get_sizeable", 0, F_ReturnZero},
    {"window_set_showborder", 1, F_SetFlag<GR_Window_SetShowBorder>},
    {"window_get_showborder", 0, F_Flag<GR_Window_GetShowBorder>},
    {"window_set_caption", 1, F_WindowSetCaption},
    {"window_get_caption", 0, F_WindowGetCaption},
    {"window_set_cursor", 1, F_SetInt<GR_Window_SetCursor>},
    {"window_get_cursor", 0, F_Number<GR_Window_GetCursor>},
    {"window_set_color", 1, F_WindowSetColour},
    {"window_set_colour", 1, F_WindowSetColour},
    {"window_get_color", 0, F_Number<GR_Window_GetColour>},
    {"window_get_colour", 0, F_Number<GR_Window_GetColour>},
    {"window_set_min_width", 1, F_SetInt<GR_Window_SetMinWidth>},
    {"window_set_max_width", 1, F_SetInt<GR_Window_SetMaxWidth>},
    {"window_set_min_height", 1, F_SetInt<GR_Window_SetMinHeight>},
    {"window_set_max_height", 1, F_SetInt<GR_Window_SetMaxHeight>},
    {"window_set_position", 2, F_SetPair<GR_Window_SetPosition>},
    {"window_set_size", 2, F_SetPair<GR_Window_SetSize>},
    {"window_set_rectangle", 4, F_WindowSetRectangle},
    {"window_center", 0, F_Do<GR_Window_Centre>},
    {"window_default", 0, F_NoEffect},
    {"window_get_x", 0, F_Number<GR_Window_GetX>},
    {"window_get_y", 0, F_Number<GR_Window_GetY>},
    {"window_get_width", 0, F_Number<GR_Window_GetWidth>},
    {"window_get_height", 0, F_Number<GR_Window_GetHeight>},
    {"window_get_visible_rects", 4, F_WindowGetVisibleRects},
    {"window_mouse_get_x", 0, F_WindowMouseGetX},
    {"window_mouse_get_y", 0, F_WindowMouseGetY},
    {"window_mouse_set", 2, F_SetPair<GR_Window_SetMousePosition>},
    {"window_mouse_set_locked", 1, F_SetFlag<GR_Window_SetMouseLocked>},
    {"window_mouse_get_locked", 0, F_WindowMouseGetLocked},
    {"window_mouse_get_delta_x", 0, F_Number<GR_Window_GetMouseDeltaX>},
    {"window_mouse_get_delta_y", 0, F_Number<GR_Window_GetMouseDeltaY>},
    {"window_view_mouse_get_x", 1, F_WindowViewMouseGetX},
    {"window_view_mouse_get_y", 1, F_WindowViewMouseGetY},
    {"window_view_mouse_set", 3, F_NoEffect},
    {"window_views_mouse_get_x", 0, F_WindowViewsMouseGetX},
    {"window_views_mouse_get_y", 0, F_WindowViewsMouseGetY},
    {"window_views_mouse_set", 2, F_NoEffect},
};

}  // namespace

void DisplayFunctions_AppendRows(std::vector<BuiltinStandInRow>& out) {
  BuiltinStandIn_AppendRows<kRows>(out);
}
std::span<const BuiltinStandInRow> DisplayFunctions_Rows() { return BuiltinStandIn_RowsInMemory<kRows>(); }
