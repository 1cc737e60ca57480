// The frame's drawing of the running room: the application surface, the
// pre-draw event, each visible view (camera or view area, target surface or
// port) with the room's layers, the post-draw event, the application
// surface put on the window, the GUI pass and the cursor sprite. Also the
// screen size a new room asks for.
//
// Main thread, inside the frame's game lock.
#pragma once

#include <cstdint>

struct CullRect;

// Draws the frame (the Draw phase calls it once per frame, after Update).
void DrawRoom();
// Draws the room for the current view: `rect` becomes the culling rectangle
// (left, top, right, bottom); the flag is ignored (callers pass 0).
void DrawTheRoom(const CullRect& rect, int32_t flag);
// Sizes the screen for the running room (room start, loading a saved game).
void Room_ResizeBackBuffer();

// Microseconds spent in clears and in popping the application surface,
// summed since the last reset (the debug overlay reads it).
int64_t RoomDraw_ClearMicros();
// Back to the start values (tests, engine restart).
void RoomDraw_Reset();
