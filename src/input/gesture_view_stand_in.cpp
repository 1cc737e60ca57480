// stand-in: see gesture_view_stand_in.h.
#include "input/gesture_view_stand_in.h"

#include "gfx/views.h"

namespace {

// With ones on the diagonal and zero offsets, a point maps to itself.
constexpr float kIdentity[16] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f,
                                 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};

}  // namespace

int32_t GestureView_AtWindowPosition(int32_t window_x, int32_t window_y) {
  return GR_View_AtWindowPosition(window_x, window_y);
}

void GestureView_WindowToRoom(int32_t view, int32_t window_x, int32_t window_y, int32_t* room_x, int32_t* room_y) {
  // Takes the -1 that GestureView_AtWindowPosition may return, so callers can pass its result
  // straight on.
  if (view < 0) {
    GR_Window_ToRoomPosition(window_x, window_y, room_x, room_y);
    return;
  }
  *room_x = window_x;
  *room_y = window_y;
  // Both outputs already hold the window point, so they are defined even if this call writes
  // neither.
  GR_View_WindowToRoom(view, window_x, window_y, room_x, room_y);
}

const float* GestureView_WindowToGuiMatrix() { return kIdentity; }
