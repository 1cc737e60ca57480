// Compiled shader-model-4/5 programs (the "DXBC" container) translated to
// GLSL 4.50 core for the GL device: the container is checked, its
// bytecode turned into SPIR-V and the SPIR-V into GLSL, with the registers
// mapped onto the device's bindings:
// - constant buffer cb# of the vertex stage: uniform block binding #, of
//   the pixel stage binding 4 + # (slots 0-3, as SetConstantBuffer binds);
// - texture t# with any sampler s#: a combined sampler on texture unit #;
// - vertex inputs: the attribute location of their semantic
//   (GlAttributeLocation); stage outputs and pixel inputs keep their
//   register number as location, so the two stages meet by register.
// Clip space needs no change: the device's upper-left, zero-to-one clip
// control is the convention the bytecode was written for.
#pragma once

#include <cstddef>
#include <string>

#include "pal/gpu_device.h"

namespace pal {

// True when the bytes begin with the container's tag.
bool IsDxbcContainer(const void* code, size_t size);

// The GLSL of a container for the stage; false with the reason in *error.
bool TranslateDxbc(GpuShaderStage stage, const void* code, size_t size, std::string* glsl, std::string* error);

}  // namespace pal
