// What the back end reads of the renderer's front half: the render-state
// manager's cache of numbered states, the game's vertex formats, and the
// shader records with the applied shader.
//
// stand-in: the renderer's front half (render-state manager, vertex formats,
// shader records) is not built yet. These are the least the back end needs:
// the state cache records pending changes and hands them over on Flush;
// vertex formats and shaders are plain records a caller registers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pal/gpu_device.h"

namespace Graphics {
struct BackendTexture;
}

// The render-state manager: pending render and sampler states, the
// any-dirty word that ends the pending batch, the mip-enable state of each
// stage and the eight texture slots the batch fills.
struct RenderStateManager {
  uint32_t any_dirty = 0;
  int32_t mip_enable[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  Graphics::BackendTexture* textures[8] = {};
  struct Pending {
    int32_t stage;  // -1 for a render state
    int32_t state;
    uint32_t value;
  };
  std::vector<Pending> pending;

  // Records a change; it reaches the back end on the next Flush.
  void SetRenderState(int32_t state, uint32_t value);
  void SetSamplerState(int32_t stage, int32_t state, uint32_t value);
  // Hands every pending state to the back end and clears the dirty word.
  void Flush();
  void RemoveTexture(Graphics::BackendTexture* texture);
};
RenderStateManager& RenderStates();

// A game vertex format (code = counter | 0x1000000).
struct VertexFormatElement {
  int32_t type = 3;    // 1-4 floats, 5 colour, 6 four unsigned bytes
  int32_t usage = 1;   // 1 position, 2 colour, 3 normal, 4 texture coordinate, ...
  int32_t offset = 0;
};
struct VertexFormat {
  uint32_t code = 0;
  int32_t stride = 0;
  uint32_t usage_mask = 0;
  std::vector<VertexFormatElement> elements;
  std::vector<pal::GpuInputElement> input_elements;  // Graphics::BuildInputElements
};
VertexFormat* VertexFormat_Find(uint32_t code);
// Registers a format (the caller keeps it alive until it removes it).
void VertexFormat_Register(VertexFormat* format);
void VertexFormat_Unregister(VertexFormat* format);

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
// surface's id and the index of the view being drawn (plain values until
// the surfaces and the room drawing exist), and the views-changed flag,
// which is the back end's (Graphics::ViewFlags), raised by the view
// rectangle, port and angle setters.
extern int32_t Render_ApplicationSurface;
extern bool& Render_ViewChanged;
extern int32_t Render_CurrentView;
void RenderState_Reset();
