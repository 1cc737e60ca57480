// stand-in: see gesture_view_stand_in.h.
#include "input/gesture_view_stand_in.h"

#include "gfx/view_mapping_stand_in.h"

namespace {

constexpr float kIdentity[16] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f,
                                 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};

}  // namespace

int32_t GestureView_AtWindowPosition(int32_t, int32_t) { return -1; }

void GestureView_WindowToRoom(int32_t, int32_t window_x, int32_t window_y, int32_t* room_x, int32_t* room_y) {
  GR_Window_ToRoomPosition(window_x, window_y, room_x, room_y);
}

const float* GestureView_WindowToGuiMatrix() { return kIdentity; }
