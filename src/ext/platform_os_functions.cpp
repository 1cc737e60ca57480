// The OS, device, pointer, focus and timer queries and the application
// surface's built-ins.
#include <cmath>
#include <string>

#include "core/timing.h"
#include "ds/ds_map.h"
#include "ds/ds_native.h"
#include "ext/platform_functions.h"
#include "gfx/game_window.h"
#include "gfx/graphics.h"
#include "gfx/surfaces.h"
#include "gfx/views.h"
#include "input/input_state.h"
#include "interaction/platform_services.h"
#include "layer/room_draw.h"
#include "services/game_header.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/ref_string.h"
#include "value/rvalue.h"
#include "value/script_object.h"

namespace {

// The devices device_mouse_raw_x and _y accept (one more than the mouse
// table: the last slot is one no pointer of this platform drives).
constexpr int32_t kRawMouseSlots = 11;
// The longest machine identifier os_get_info keeps.
constexpr size_t kUdidMaxLength = 2047;

// Shared body of the two raw mouse built-ins: want_x picks the axis and name is the built-in
// passed to the argument check. A failed argument check, a negative device and a device past the
// last slot all give 0.0, so the caller can store the return value without testing it.
double RawMouse(int32_t argc, RValue* args, const char* name, bool want_x) {
  if (!Builtin_HasArgs(name, argc, args, 1)) return 0.0;
  const int32_t device = ZZGetInt32(args, 0);
  if (device < 0 || device >= kRawMouseSlots) return 0.0;
  // Device 10 passes the range test above but has no entry in the position arrays. Without this
  // second test the read below would run past their end.
  if (device >= kMouseDeviceCount) return 0.0;
  const InputState& state = IO_State();
  return static_cast<double>(want_x ? state.mouse_x[device] : state.mouse_y[device]);
}

// Adds the pair only when the key is absent, so an entry already in the map keeps its value. Both
// local values are freed whether or not the pair was added.
void AddStringKey(CDsMap* map, const char* key, const char* text) {
  RValue k{}, v{};
  RValue_SetString(&k, key);
  RValue_SetString(&v, text);
  if (map->Find(&k) == nullptr) map->Add(&k, &v);
  RValue_Free(&k);
  RValue_Free(&v);
}

// Same rule as AddStringKey: an existing key wins. Only the key is freed, because a real number
// owns no storage.
void AddNumberKey(CDsMap* map, const char* key, double number) {
  RValue k{}, v{};
  RValue_SetString(&k, key);
  RValue_SetReal(&v, number);
  if (map->Find(&k) == nullptr) map->Add(&k, &v);
  RValue_Free(&k);
}

}  // namespace

// The count becomes a double, which holds whole numbers exactly up to 2^53. In microseconds that
// is about 285 years, so no precision is lost in practice.
void F_GetTimer(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, static_cast<double>(Timing_Microseconds()));
}

void F_DeviceGetTiltX(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, 0.0);
}
void F_DeviceGetTiltY(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, 0.0);
}
void F_DeviceGetTiltZ(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, 0.0);
}

void F_DeviceIsKeypadOpen(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  // No on-screen keypad opens on this platform.
  RValue_SetReal(result, 0.0);
}

// Gives a number, 1.0 or 0.0, and not a bool value as F_OsIsNetworkConnected does.
void F_WindowHasFocus(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, Window_HasFocus() ? 1.0 : 0.0);
}

void F_DeviceMouseRawX(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, RawMouse(argc, args, "device_mouse_raw_x", true));
}
void F_DeviceMouseRawY(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, RawMouse(argc, args, "device_mouse_raw_y", false));
}

// An empty configuration name is reported as "Default", so a script comparing the result does not
// have to handle an empty text.
void F_OsGetConfig(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  const std::string& name = GameHeader().config_name;
  RValue_SetString(result, name.empty() ? "Default" : name.c_str());
}

// The adapter query supplies the map and its index; this handler adds two keys of its own and
// returns the index. Nothing here destroys the map, so it outlives the call.
void F_OsGetInfo(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  const int32_t index = Platform_GetVideoAdapterInfo();
  // When the index names no map the keys are skipped, but the index is still returned below.
  if (CDsMap* map = DS_GetMap(index)) {
    std::string udid;
    Platform_GetMachineGuid(&udid);
    // The cut counts bytes: a text of 3000 bytes keeps its first 2047.
    if (udid.size() > kUdidMaxLength) udid.resize(kUdidMaxLength);
    AddStringKey(map, "udid", udid.c_str());
    AddNumberKey(map, "is64bit", 1.0);
  }
  RValue_SetReal(result, static_cast<double>(index));
}

void F_OsGetLanguage(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetString(result, Platform_GetLanguage());
}

void F_OsGetRegion(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetString(result, Platform_GetRegion());
}

// The argument is only checked: 0, 1, 2 and 3 all lead to the same query. A value such as 4 raises
// the error and returns before the result is set.
void F_OsIsNetworkConnected(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // A call without arguments counts as 1, which passes the range check.
  const int32_t attempt = argc >= 1 && args != nullptr ? ZZGetInt32(args, 0) : 1;
  if (attempt < 0 || attempt > 3) {
    Error_Raise("os_is_network_connected called with unsupported attempt_connection parameter (%d)\n", attempt);
    return;
  }
  RValue_SetBool(result, Platform_IsNetworkConnected());
}

void F_OsPowersaveEnable(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (Builtin_HasArgs("os_powersave_enable", argc, args, 1)) (void)ZZGetBool(args, 0);
}

void F_DisplayGetDpiX(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, static_cast<double>(Display_GetDpiX()));
}
void F_DisplayGetDpiY(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, static_cast<double>(Display_GetDpiY()));
}

// --- The application surface ---------------------------------------------

void F_ApplicationSurfaceEnable(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("application_surface_enable", argc, args, 1)) return;
  const double on = ZZGetReal(args, 0);
  // The size is saved before the flag changes, and only while the surface is enabled. Disabling an
  // already disabled surface therefore keeps the size saved earlier, while a repeated enable
  // refreshes it.
  if (GR_ApplicationSurfaceEnabled != 0) {
    ApplicationSurfaceDrawState& app = RoomDraw_ApplicationSurface();
    app.saved_width = GR_ApplicationSurfaceWidth;
    app.saved_height = GR_ApplicationSurfaceHeight;
  }
  // Exactly 0.5 counts as off. Only the flag changes here; this handler neither creates nor frees
  // a surface.
  GR_ApplicationSurfaceEnabled = on > 0.5 ? 1 : 0;
}

void F_ApplicationSurfaceDrawEnable(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("application_surface_draw_enable", argc, args, 1)) return;
  RoomDraw_ApplicationSurface().auto_draw = ZZGetReal(args, 0) > 0.5;
}

// Reports the enabled flag, which is separate from GR_ApplicationSurfaceInUse, the one
// F_ApplicationGetPosition tests.
void F_ApplicationSurfaceIsEnabled(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, GR_ApplicationSurfaceEnabled != 0 ? 1.0 : 0.0);
}

// Computes where the surface lands in the window as left, top, right, bottom. The rectangle starts
// as the whole window and is narrowed only when the aspect ratio is kept, the surface is in use
// and both its sides are above zero.
void F_ApplicationGetPosition(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  const float window_w = static_cast<float>(GR_Window_GetWidth());
  const float window_h = static_cast<float>(GR_Window_GetHeight());
  int32_t x1 = 0, y1 = 0;
  int32_t x2 = static_cast<int32_t>(window_w), y2 = static_cast<int32_t>(window_h);
  const float sw = static_cast<float>(GR_ApplicationSurfaceWidth);
  const float sh = static_cast<float>(GR_ApplicationSurfaceHeight);
  // The two size tests also protect the divisions below, which use each side as a divisor.
  if (Graphics::Device().keep_aspect && GR_ApplicationSurfaceInUse != 0 && sw > 0.0f && sh > 0.0f) {
    const float r = sw / sh;
    // The window is taller than the surface's shape, so the full width is used and bars remain
    // above and below. A 1280x720 surface in a 1000x1000 window gives h = 562.5, y1 = 218 and y2 =
    // 780.
    if (window_h > window_w / r) {
      const float h = sh / sw * window_w;
      y1 = static_cast<int32_t>((window_h - h) * 0.5f);
      x1 = 0;
      x2 = static_cast<int32_t>(window_w);
      // Adding to the already truncated y1 keeps the height at h without its fraction: 780 - 218 =
      // 562.
      y2 = static_cast<int32_t>(h + static_cast<float>(y1));
    } else {
      // The window is wider than the surface's shape, or matches it exactly, so the full height is
      // used. A 500x500 surface in an 800x600 window gives w = 600, x1 = 100 and x2 = 700.
      const float w = r * window_h;
      x1 = static_cast<int32_t>((window_w - w) * 0.5f);
      y1 = 0;
      y2 = static_cast<int32_t>(window_h);
      x2 = static_cast<int32_t>(w + static_cast<float>(x1));
    }
  }
  Array_CreateReals(result, 4, static_cast<double>(x1), static_cast<double>(y1), static_cast<double>(x2),
                    static_cast<double>(y2));
}
