// What the back end reads of the renderer's front half that is not built
// yet: the surfaces (the shader records are in shaders.h, the views in
// views.h).
//
// stand-in: surfaces are not built yet; these are plain values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/shaders.h"
#include "gfx/views.h"
#include "pal/gpu_device.h"

namespace Graphics {
struct BackendTexture;
}

// Frees every surface (the surface table is not built yet: nothing to free).
void GR_Surface_FreeAll();

// Resets the front-half records above (tests and engine shutdown).
void RenderFront_Reset();

// Renderer values the built-in variables read and raise: the application
// surface's id (a plain value until the surfaces exist); the index of the
// view being drawn and the views-changed flag are the views' (gfx/views.h).
extern int32_t Render_ApplicationSurface;
void RenderState_Reset();
