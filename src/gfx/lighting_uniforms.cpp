/*
 * Gives shaders a by-value snapshot of the lighting state, from an installed reader when there is
 * one and from the light table otherwise.
 */
#include "gfx/lighting_uniforms.h"

#include <cstring>

#include "gfx/lighting.h"

namespace {
LightingUniformReader g_reader = nullptr;

LightingUniformSource ReadLightTable() {
  LightingUniformSource source;
  // Sizes come from the destination, so the snapshot's 8 rows must match kLightCount and the
  // table's element layout.
  std::memcpy(source.direction, GR_LightTable.direction, sizeof(source.direction));
  std::memcpy(source.colour, GR_LightTable.colour, sizeof(source.colour));
  std::memcpy(source.pos_range, GR_LightTable.posRange, sizeof(source.pos_range));
  std::memcpy(source.enable_factor, GR_LightTable.enableFactor, sizeof(source.enable_factor));
  source.ambient_colour = GR_AmbientColour;
  source.lighting = GR_LightingSwitch != 0;
  return source;
}
}  // namespace

void LightingUniforms_Install(LightingUniformReader reader) { g_reader = reader; }

LightingUniformSource LightingUniforms_Read() { return g_reader != nullptr ? g_reader() : ReadLightTable(); }
