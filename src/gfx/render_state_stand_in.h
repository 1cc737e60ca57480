// Renderer values the built-in variables read and raise: the application
// surface, the view-changed flag and the index of the view being drawn.
//
// stand-in: the renderer, the application surface and the room drawing that
// sets the current view are not built yet; these are plain values.
#pragma once

#include <cstdint>

// The application surface id.
extern int32_t Render_ApplicationSurface;
// Raised by the view rectangle, port and angle setters; the renderer lowers
// it when it has taken the new views on.
extern bool Render_ViewChanged;
// The index of the view being drawn (set by the room drawing for each view).
extern int32_t Render_CurrentView;

void RenderState_Reset();
