// The frame's drawing of the running room: the application surface, the
// pre-draw event, each visible view (camera or view area, target surface or
// port) with the room's layers, the post-draw event, the application
// surface put on the window, the GUI pass and the cursor sprite. Also the
// screen size a new room asks for.
//
// Games whose header is of the second format draw their views through
// cameras (the same test the surface stack makes when it saves and restores
// a view); the others set the view area directly.
//
// Invariants:
// - Every render target the drawing sets it resets again (the application
//   surface and each view's target surface); a surface stack that is still
//   not empty after the post-draw event is the game's own imbalance, which
//   is reported and ends that frame's drawing before the GUI pass.
// - The GUI-pass flag of the surfaces is set only while the GUI events run,
//   also when one of them ends by an exception.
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
// Sizes the screen for the running room (room start, loading a saved game):
// with views, the extent of the visible views' ports (at least 8 x 8),
// without, the room's size; never more than the display.
void Room_ResizeBackBuffer();

// The application surface's settings the room drawing keeps besides the
// surfaces' own records: its automatic drawing into the window just before
// the GUI pass (application_surface_draw_enable; on at start), and the size
// it is re-created at when it is enabled again after being disabled
// (application_surface_enable saves the current size there while the
// surface is enabled; -1 x -1 at start).
struct ApplicationSurfaceDrawState {
  bool auto_draw = true;
  int32_t saved_width = -1;
  int32_t saved_height = -1;
};
ApplicationSurfaceDrawState& RoomDraw_ApplicationSurface();

// The window size last requested: what Room_ResizeBackBuffer last asked of
// the screen, or the size the application surface was last created at;
// -1 x -1 at start.
void RoomDraw_LastRequestedSize(int32_t* width, int32_t* height);

// The image of the cursor sprite drawn over the frame; the Draw phase
// advances it by one every frame.
int32_t& RoomDraw_CursorImage();

// Microseconds spent in clears and in popping the application surface,
// summed since the last reset (the debug overlay reads it).
int64_t RoomDraw_ClearMicros();
// Back to the start values (tests, engine restart).
void RoomDraw_Reset();
