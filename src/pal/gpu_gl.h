// Pieces of the OpenGL device shared between its files.
#pragma once

#include "pal/gpu_device.h"

namespace pal {

// The built-in shader programs in GLSL 4.50 core.
GpuCode GlBuiltinShaderCode(GpuBuiltinShader which);

// Attribute locations of the vertex semantics: POSITION 0, COLOR 1,
// NORMAL 2, TEXCOORD 3 + index (up to 8), others from 12 on.
int GlAttributeLocation(GpuSemantic semantic, uint32_t index);

}  // namespace pal
