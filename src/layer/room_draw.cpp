#include "layer/room_draw.h"

#include "gfx/view_area.h"

namespace {
int64_t s_clear_micros = 0;
}  // namespace

void DrawRoom() {}
void DrawTheRoom(const CullRect&, int32_t) {}
void Room_ResizeBackBuffer() {}
int64_t RoomDraw_ClearMicros() { return s_clear_micros; }
void RoomDraw_Reset() { s_clear_micros = 0; }
