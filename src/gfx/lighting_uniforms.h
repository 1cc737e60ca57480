// What applied shaders receive of the lighting built-ins' state as the
// built-in uniforms "kz_Lights_Direction", "kz_Lights_Colour",
// "kz_Lights_PosRange", "kz_AmbientColour" and "kz_LightingEnabled".
// They come from the lighting built-ins' light table (gfx/lighting.h); a
// test may install a reader of its own in its place.
#pragma once

#include <cstdint>

struct LightingUniformSource {
  float direction[8][4] = {};
  float colour[8][4] = {};
  float pos_range[8][4] = {};
  float enable_factor[8] = {};
  uint32_t ambient_colour = 0xFFFFFFFFu;  // red in the low byte
  bool lighting = false;
};

using LightingUniformReader = LightingUniformSource (*)();
// Installs the reader (null: the light table).
void LightingUniforms_Install(LightingUniformReader reader);
LightingUniformSource LightingUniforms_Read();
