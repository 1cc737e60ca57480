// What the back end reads of the renderer's front half that is not built
// yet: the shader records with the applied shader.
//
// stand-in: the shader records are not built yet. These are the least the
// back end needs: shaders are plain records a caller registers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// Resets the front-half records above (tests and engine shutdown).
void RenderFront_Reset();

// Renderer values the built-in variables read and raise: the index of the
// view being drawn (a plain value until the room drawing exists), and the
// views-changed flag,
// which is the back end's (Graphics::ViewFlags), raised by the view
// rectangle, port and angle setters.
extern bool& Render_ViewChanged;
extern int32_t Render_CurrentView;
void RenderState_Reset();
