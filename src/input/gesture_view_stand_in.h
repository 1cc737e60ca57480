// The view and GUI mappings that the gesture recognizers and their event
// maps read.
//
// stand-in: views, the application surface's letterboxing and the
// window-to-GUI transform belong to the renderer's camera and display code,
// which is not built yet: no view is ever under a window point, a window
// point maps to the room through GR_Window_ToRoomPosition for every view,
// and the GUI transform is the identity.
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
