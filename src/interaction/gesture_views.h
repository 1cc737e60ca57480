// The view and GUI mappings that the gesture recognizers and their event
// maps read.
//
// The view mappings are the renderer's (gfx/views.h); the window-to-GUI
// transform is the display's GUI inverse (gfx/room_views.h).
#pragma once

#include <cstdint>

// The topmost visible view drawn to the screen that contains the window
// point, else -1.
int32_t GestureView_AtWindowPosition(int32_t window_x, int32_t window_y);
// The room position (whole numbers) of a window point through one view.
void GestureView_WindowToRoom(int32_t view, int32_t window_x, int32_t window_y, int32_t* room_x,
                              int32_t* room_y);
// The window-to-GUI transform, a 4 x 4 single-precision matrix in row-major
// order: a point (x, y) maps to (x m00 + y m10 + m30, x m01 + y m11 + m31).
const float* GestureView_WindowToGuiMatrix();
