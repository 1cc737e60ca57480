// What applied shaders receive of the lighting built-ins' state as the
// built-in uniforms "kz_Lights_Direction", "kz_Lights_Colour",
// "kz_Lights_PosRange", "kz_AmbientColour" and "kz_LightingEnabled".
// The owner of the light table installs its reader; without one the start
// values are read (no lights, ambient 0xFFFFFFFF, lighting off).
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
// Installs the reader (null: the start values).
void LightingUniforms_Install(LightingUniformReader reader);
LightingUniformSource LightingUniforms_Read();
