// stand-in: see view_mapping_stand_in.h.
#include "gfx/view_mapping_stand_in.h"

// Passes the window position through unchanged as the room position; either output pointer may be
// null.
void GR_Window_ToRoomPosition(int32_t window_x, int32_t window_y, int32_t* room_x,
                              int32_t* room_y) {
  if (room_x != nullptr) *room_x = window_x;
  if (room_y != nullptr) *room_y = window_y;
}
