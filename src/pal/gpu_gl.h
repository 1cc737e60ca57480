// Pieces of the OpenGL device shared between its files.
#pragma once

#include "pal/gpu_device.h"

namespace pal {

// The built-in shader programs in GLSL 4.50 core.
GpuCode GlBuiltinShaderCode(GpuBuiltinShader which);
// The colour and textured pixel programs without the alpha test and fog,
// for draws that have neither; empty for the other built-in programs.
GpuCode GlPlainPixelShaderCode(GpuBuiltinShader which);

// Attribute locations of the vertex semantics: POSITION 0, COLOR 1,
// NORMAL 2, TEXCOORD 3 + index (up to 8), others from 12 on.
int GlAttributeLocation(GpuSemantic semantic, uint32_t index);

// Copies the whole of level 0 of a single-sampled texture of an OpenGL
// device into another of the same size and format, or into the back buffer
// when `dest` is null (the back buffer then has the texture's size), the top
// row onto the top row. False, with nothing copied, for any other device or
// when the textures do not qualify.
bool GlCopyTexture(GpuDevice* device, GpuTexture source, GpuTexture dest);
// Copies the back buffer's picture into level 0 of a single-sampled texture
// of its size and format of an OpenGL device, the top row onto the top row.
// False, with nothing copied, for any other device or texture.
bool GlCopyBackBuffer(GpuDevice* device, GpuTexture dest);

}  // namespace pal
