// The application surface's copy onto the application target as one device
// copy, where it gives the same pixels as the drawn copy.
#pragma once

#include "gfx/graphics.h"

namespace Graphics {

// Copies `source` (the application surface's texture) whole onto the
// application target when a draw of it over the whole target, with blending,
// the alpha test, fog, lighting, the stencil and face culling off and the
// built-in program, would put every texel unchanged on its own pixel: the
// application target alone is bound, the source has its size, the depth
// test is off (or `depth_test_forced_off`), every colour channel is
// written, the base stage samples points, the viewport and the scissor
// cover the target and the matrices place the source's pixels on the
// target's one to one. False, with nothing done, otherwise.
bool CopyOntoApplicationTarget(BackendTexture* source, bool depth_test_forced_off);

}  // namespace Graphics
