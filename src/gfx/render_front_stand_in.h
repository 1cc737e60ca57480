// What the back end reads of the renderer's front half that is not built
// yet: the shader records with the applied shader.
//
// stand-in: the shader records are not built yet. These are the least the
// back end needs: shaders are plain records a caller registers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/views.h"
#include "pal/gpu_device.h"

namespace Graphics {
struct BackendTexture;
}

// The shader record as the back end uses it.
struct Shader {
  std::string name;
  int32_t language_type = 0;
  std::vector<uint8_t> vertex_blob;  // empty: slot not filled
  std::vector<uint8_t> pixel_blob;
  int32_t native_index = -1;
  std::string error_text;
  int32_t error_stage = -1;
  int32_t base_texture_stage = 0;
  int32_t u_matrices = -1;
  int32_t u_lights_direction = -1;
  int32_t u_lights_pos_range = -1;
  int32_t u_lights_colour = -1;
  int32_t u_ambient_colour = -1;
  int32_t u_lighting_enabled = -1;
};
// The applied shader (null: the built-in pairs draw).
Shader* Shader_Current();
// Flushes the batch and makes the shader current (null: none).
void Shader_Apply(Shader* shader);

// Frees every surface (the surface table is not built yet: nothing to free).
void GR_Surface_FreeAll();

// Resets the front-half records above (tests and engine shutdown).
void RenderFront_Reset();

// Renderer values the built-in variables read and raise: the application
// surface's id (a plain value until the surfaces exist); the index of the
// view being drawn and the views-changed flag are the views' (gfx/views.h).
extern int32_t Render_ApplicationSurface;
void RenderState_Reset();
