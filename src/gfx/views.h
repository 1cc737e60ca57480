// The drawing views and the mappings between the window, the game area and
// the room.
//
// The table holds 32 views; the room's view update refills entries 0-7 from
// the running room's views each frame, the others stay inactive. A letterbox
// (bars left and right, or top and bottom) appears when the game keeps its
// aspect ratio and draws through the application surface; every mapping
// takes the bars off the window position first.
#pragma once

#include <cstdint>

struct View {
  bool active = false;
  float view_x = 0, view_y = 0, view_width = 0, view_height = 0;  // room rectangle shown
  float port_x = 0, port_y = 0, port_width = 0, port_height = 0;  // where it is drawn
  float angle = 0;         // degrees
  int32_t surface_id = -1;  // -1: drawn to the screen
  int32_t camera_id = -1;   // games that draw views through cameras
};

constexpr int32_t kViewTableSize = 32;

struct ViewTable {
  View views[kViewTableSize];
  int32_t active_count = 0;
};
ViewTable& GR_Views();

// Display state the mappings read (the room drawing keeps it).
extern float GR_PortScaleX, GR_PortScaleY;  // application size / visible port extent
extern int32_t GR_GameWidth, GR_GameHeight;
extern uint8_t GR_ApplicationSurfaceInUse;
extern uint8_t GR_ApplicationSurfaceEnabled;

// The index of the view being drawn (view_current) and the views-changed
// flag (the back end's, raised by the view rectangle, port and angle setters).
extern int32_t Render_CurrentView;
extern bool& Render_ViewChanged;

void GR_View_Init();
void GR_View_ClearAll();
void GR_View_Clear(int32_t index);
void GR_View_Set(int32_t index, float port_x, float port_y, float port_w, float port_h, float view_x, float view_y,
                 float view_w, float view_h, float angle, int32_t surface_id, int32_t camera_id);

// The letterbox bars: left and top bar sizes (0 without bars).
void GR_Window_GetLetterboxBars(int32_t* left, int32_t* top);
// The part of the back buffer the game occupies.
void GR_Window_GetLetterbox(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
void GR_Window_ToGamePosition(int32_t window_x, int32_t window_y, int32_t* x, int32_t* y);

// Window position to room position through view v; the outputs are left
// untouched for an inactive view or one with an empty port.
void GR_View_WindowToRoom(int32_t v, int32_t window_x, int32_t window_y, int32_t* room_x, int32_t* room_y);
// Room position to port position (the outputs first get the rounded room
// position).
void GR_View_RoomToPort(int32_t v, float x, float y, int32_t* port_x, int32_t* port_y);
// The highest-numbered screen view containing the window position, or -1.
int32_t GR_View_AtWindowPosition(int32_t window_x, int32_t window_y);
// The room position under a window position: through the highest screen view
// that contains it (or the lowest screen view when none does), else the
// window scaled to the room.
void GR_Window_ToRoomPosition(int32_t window_x, int32_t window_y, int32_t* room_x, int32_t* room_y);

// Moves the mouse over room position (x, y) of view v / of the lowest active view.
void GR_View_SetMousePosition(int32_t v, float x, float y);
void GR_SetMouseRoomPosition(float x, float y);

// Back to the start state (tests, engine restart).
void Views_Reset();
