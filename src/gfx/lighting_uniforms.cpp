#include "gfx/lighting_uniforms.h"

namespace {
LightingUniformReader g_reader = nullptr;
}

void LightingUniforms_Install(LightingUniformReader reader) { g_reader = reader; }

LightingUniformSource LightingUniforms_Read() { return g_reader != nullptr ? g_reader() : LightingUniformSource{}; }
