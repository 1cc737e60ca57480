// The scripts' matrix stack, light table, ambient colour and lighting switch.
//
// They live for the whole run: only the matrix_stack_* and draw_light_*
// built-ins change them (a room or game restart does not), and the game
// shaders' built-in uniforms read the light table ("kz_Lights_Direction",
// "kz_Lights_Colour", "kz_Lights_PosRange", "kz_AmbientColour",
// "kz_LightingEnabled"). Every light change is also handed to the back end's
// own light state (Graphics::SetLight*), which feeds the built-in shaders.
#pragma once

#include <cstdint>

#include "core/matrix.h"

// The script matrix stack: entries 0 to kMatrixStackTop, `depth` the index of
// the top entry (so a full stack holds kMatrixStackTop + 1 matrices).
constexpr int32_t kMatrixStackTop = 50;
struct MatrixStack {
  Matrix entries[kMatrixStackTop + 1];
  int32_t depth;
};
extern MatrixStack GR_MatrixStack;

constexpr int32_t kLightCount = 8;
// Five parallel arrays, each uploaded to a shader as one block.
struct LightTable {
  int32_t type[kLightCount];         // 0 directional, 1 point
  float enableFactor[kLightCount];   // 1.0 while enabled
  float direction[kLightCount][4];   // directional: the normalised direction negated, w 1
  float colour[kLightCount][4];      // the colour word's bytes x 1/255 (red first)
  float posRange[kLightCount][4];    // point: x, y, z, range
};
extern LightTable GR_LightTable;
// The ambient colour word (red in the low byte).
extern uint32_t GR_AmbientColour;
// draw_set_lighting's switch.
extern uint8_t GR_LightingSwitch;

// All of the above back to their process-start values (tests, engine
// restart): depth 0 with a zero entry 0, no lights, ambient 0xFFFFFFFF,
// lighting off.
void Lighting_Reset();
