// The resets of the renderer's front half: its records (vertex formats,
// render states, the view area, primitives, shaders, surfaces) and the values
// the built-in variables read.
#pragma once

#include <cstdint>

#include "gfx/shaders.h"
#include "gfx/views.h"
#include "pal/gpu_device.h"

namespace Graphics {
struct BackendTexture;
}

// Resets the front-half records above (tests and engine shutdown).
void RenderFront_Reset();

// Puts the application surface's id and size, the index of the view being
// drawn and the views-changed flag back to their start values.
void RenderState_Reset();
