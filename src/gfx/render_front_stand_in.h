// What the back end reads of the renderer's front half that is not built
// yet: the surfaces and the views (the shader records are in shaders.h).
//
// stand-in: surfaces and views are not built yet; these are plain values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/shaders.h"
#include "pal/gpu_device.h"

namespace Graphics {
struct BackendTexture;
}

// Frees every surface (the surface table is not built yet: nothing to free).
void GR_Surface_FreeAll();

// Resets the front-half records above (tests and engine shutdown).
void RenderFront_Reset();

// Renderer values the built-in variables read and raise: the application
// surface's id and the index of the view being drawn (plain values until
// the surfaces and the room drawing exist), and the views-changed flag,
// which is the back end's (Graphics::ViewFlags), raised by the view
// rectangle, port and angle setters.
extern int32_t Render_ApplicationSurface;
extern bool& Render_ViewChanged;
extern int32_t Render_CurrentView;
void RenderState_Reset();
