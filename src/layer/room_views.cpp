/*
 * Holds the GUI settings and inverse transform that callers reach by reference; the drawing and
 * view functions have empty bodies, and Camera_SetDefaultView returns null.
 */
#include "layer/room_views.h"

namespace {
DisplayGUISettings s_gui;
GUIInverseTransform s_inverse;
}  // namespace

DisplayGUISettings& Display_GUISettings() { return s_gui; }
const GUIInverseTransform& Display_GUIInverse() { return s_inverse; }
void View_UpdateAll() {}
CCamera* Camera_SetDefaultView(float, float, float, float, float) { return nullptr; }
void Display_DrawApplicationSurface(float, float, float, float) {}
void Display_SetGUIProjection() {}
void Display_ComputeGUITransform(Matrix*, float*, float*, float*, float*) {}
void Display_ApplyGUITransform() {}
void RoomViews_Reset() {
  // Assigned in place, so references handed out earlier stay valid.
  s_gui = DisplayGUISettings{};
  s_inverse = GUIInverseTransform{};
}
