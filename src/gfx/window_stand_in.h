// The game window as the built-in variables see it: the mapping of a window
// position to a room position, the client size and the cursor sprite.
//
// stand-in: there is no game window yet. The mapping is the identity (no
// view, no scaling of the window to the room), and the client size and the
// cursor sprite are plain values.
#pragma once

#include <cstdint>

// The room position under a window position (through the topmost visible
// view that contains it).
void GR_Window_ToRoomPosition(int32_t window_x, int32_t window_y, int32_t* room_x, int32_t* room_y);

struct WindowState {
  int32_t client_width = 0;
  int32_t client_height = 0;
  int32_t cursor_sprite = -1;  // sprite drawn as the mouse cursor, -1 none
};
WindowState& GR_Window_State();
void GR_Window_ResetState();
