// stand-in: see window_stand_in.h.
#include "gfx/window_stand_in.h"

namespace {
WindowState g_window_state;
}  // namespace

void GR_Window_ToRoomPosition(int32_t window_x, int32_t window_y, int32_t* room_x,
                              int32_t* room_y) {
  if (room_x != nullptr) *room_x = window_x;
  if (room_y != nullptr) *room_y = window_y;
}

WindowState& GR_Window_State() { return g_window_state; }
// Assigns over the same object, so references taken earlier stay valid and see the defaults, with
// cursor_sprite back at -1.
void GR_Window_ResetState() { g_window_state = WindowState{}; }
