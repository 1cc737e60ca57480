// The view and camera work of room drawing and the presentation of the
// finished frame: the per-frame view update (camera update scripts or the
// legacy following of an object) with the port scale factors, the default
// camera's view of a room rectangle, the application surface drawn into the
// window (letterboxed when the game keeps its aspect ratio), and the GUI
// pass's projection and transform with the window-to-GUI mapping.
//
// A camera's view of a room rectangle goes through Camera_SetViewAreaWith
// (gfx/camera_manager.h) and its cache of built camera states; the display
// view table is gfx/views.h's.
//
// Main thread.
#pragma once

#include <cstdint>

#include "core/matrix.h"

struct CCamera;

// The GUI space: its size (display_set_gui_size; -1 each: follow the
// application surface, or the window without one) and the maximise option
// (display_set_gui_maximise) with its scales and offsets; an offset of
// exactly kGUINoOffset means none.
constexpr double kGUINoOffset = 2147483648.0;
struct DisplayGUISettings {
  int32_t width = -1;
  int32_t height = -1;
  bool maximise = false;
  float xscale = 1.0f;
  float yscale = 1.0f;
  double xoffset = kGUINoOffset;
  double yoffset = kGUINoOffset;
};
DisplayGUISettings& Display_GUISettings();

// Window to GUI coordinates: gui x = window x * xscale + xoffset, likewise y.
struct GUIInverseTransform {
  float xscale = 1.0f;
  float xoffset = 0.0f;
  float yscale = 1.0f;
  float yoffset = 0.0f;
};
const GUIInverseTransform& Display_GUIInverse();

// The port scale factors: from port coordinates to target pixels, 1 by
// default. View_UpdateAll derives them every frame; room drawing saves, sets
// and restores them, and the window-to-room mapping reads them. (They are
// the two of gfx/views.h; these are their names for the room drawing.)
float& View_PortScaleX();
float& View_PortScaleY();

// Per-frame view update (camera update scripts with view_current set, or
// the legacy following of an object), display view table and port scale
// factors. Nothing without a running room.
void View_UpdateAll();
// The default camera (Camera_DefaultID's, else the manager's own) given the
// view of the rectangle; the active camera becomes the one found under that
// camera's id. Returns the camera that was active before.
CCamera* Camera_SetDefaultView(float x, float y, float w, float h, float angle);
// Draws the application surface into the window rectangle (letterboxed
// under the keep-aspect-ratio option); nothing while its texture is
// missing or still loading.
void Display_DrawApplicationSurface(float x, float y, float w, float h);
// Full-window viewport and the GUI projection, then Display_ApplyGUITransform.
void Display_SetGUIProjection();
// The GUI view matrix and its scales and translation (any output may be
// null); also stores the window-to-GUI inverse (Display_GUIInverse).
void Display_ComputeGUITransform(Matrix* out, float* xscale, float* yscale, float* xoffset, float* yoffset);
// Computes the GUI transform, makes it the view matrix (with a device) and
// sets the culling rectangle to the window seen through it.
void Display_ApplyGUITransform();

// Back to the start values (tests, engine restart).
void RoomViews_Reset();
