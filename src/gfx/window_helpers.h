// Window helpers beside those of game_window.h: border style, rectangle and
// centring, size limits, client position, window colour, mouse position and
// mouse lock, and the displays of the desktop. They act on the installed
// window system (pal/window_system.h); most only record a request that the
// back end's window re-fit (a countdown of 10 frames) carries out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

const std::string& GR_Window_GetCaption();

// The bordered or borderless style; switching keeps the client area where
// it is on the screen. Nothing more while fullscreen (the style is kept for
// the return to a window).
void GR_Window_SetShowBorder(bool show);
bool GR_Window_GetShowBorder();
bool GR_Window_GetFullscreen();
void GR_Window_SetRectangle(int32_t x, int32_t y, int32_t width, int32_t height);
// Centres the window on the screen (not when fullscreen or a wallpaper).
void GR_Window_Centre();
void GR_Window_SetMinWidth(int32_t value);
void GR_Window_SetMaxWidth(int32_t value);
void GR_Window_SetMinHeight(int32_t value);
void GR_Window_SetMaxHeight(int32_t value);
// The client area's top-left corner on the screen.
int32_t GR_Window_GetX();
int32_t GR_Window_GetY();
void GR_Window_SetColour(uint32_t colour);
int32_t GR_Window_GetColour();
// Moves the mouse to a client position; only while the window has the focus.
void GR_Window_SetMousePosition(int32_t x, int32_t y);
// The pointer on the screen (0, 0 without a window system), and moving it
// there; the move only while the window has the focus.
void GR_Display_GetMousePosition(int32_t* x, int32_t* y);
void GR_Display_SetMousePosition(int32_t x, int32_t y);
// The mouse lock: the cursor is hidden while locked and the input update
// holds the pointer at the client area's centre and reports the locked
// deltas (input/input_state.h keeps them); a change starts the input's
// settle countdown of 10 and sets the last cursor constant again.
void GR_Window_SetMouseLocked(bool on);
bool GR_Window_GetMouseLocked();
int32_t GR_Window_GetMouseDeltaX();
int32_t GR_Window_GetMouseDeltaY();
void GR_Window_SetMouseDeltas(int32_t dx, int32_t dy);
int32_t GR_Window_MouseLockCountdown();
// The cursor constant last set (window_get_cursor).
int32_t GR_Window_GetCursor();
void GR_Window_RecordCursor(int32_t constant);

// One display of the desktop: the part of the queried rectangle on it (all 0
// when the rectangle does not touch it), then the display's own rectangle.
struct DisplayRecord {
  double visible_left = 0, visible_top = 0, visible_right = 0, visible_bottom = 0;
  double left = 0, top = 0, right = 0, bottom = 0;
};
std::vector<DisplayRecord> GR_Display_Enumerate(double left, double top, double right, double bottom);
// The display the rectangle overlaps most (the first on a tie); when it
// overlaps none, -1, or with `nearest` the display closest to it.
int32_t GR_Display_Choose(int32_t x, int32_t y, int32_t width, int32_t height,
                          const std::vector<DisplayRecord>& records, bool nearest);
// A window that overlaps no display is moved flush against the nearest one.
void GR_Window_KeepOnDisplay();
void GR_Window_Refresh();

// Back to the start state (tests, engine restart).
void WindowHelpers_Reset();
