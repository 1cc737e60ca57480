#include "interaction/gesture_views.h"

#include "gfx/views.h"
#include "gfx/room_views.h"

int32_t GestureView_AtWindowPosition(int32_t window_x, int32_t window_y) {
  return GR_View_AtWindowPosition(window_x, window_y);
}

void GestureView_WindowToRoom(int32_t view, int32_t window_x, int32_t window_y, int32_t* room_x, int32_t* room_y) {
  if (view < 0) {
    GR_Window_ToRoomPosition(window_x, window_y, room_x, room_y);
    return;
  }
  *room_x = window_x;
  *room_y = window_y;
  GR_View_WindowToRoom(view, window_x, window_y, room_x, room_y);
}

const float* GestureView_WindowToGuiMatrix() {
  // Rebuilt from the display's GUI inverse at every call: the inverse
  // changes whenever the GUI transform is computed.
  static float m[16];
  const GUIInverseTransform& inverse = Display_GUIInverse();
  for (float& e : m) e = 0.0f;
  m[0] = inverse.xscale;
  m[5] = inverse.yscale;
  m[10] = 1.0f;
  m[12] = inverse.xoffset;
  m[13] = inverse.yoffset;
  m[15] = 1.0f;
  return m;
}
