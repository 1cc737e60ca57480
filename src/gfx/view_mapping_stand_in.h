// The room position under a window position, through the topmost visible
// view that contains it.
//
// stand-in: views and the scaling of the window to the room belong to the
// renderer's camera code, which is not built yet; the mapping is the
// identity.
#pragma once

#include <cstdint>

void GR_Window_ToRoomPosition(int32_t window_x, int32_t window_y, int32_t* room_x, int32_t* room_y);
