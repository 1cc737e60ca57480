// Game shaders: the table of shader records read from the SHDR chunk, the
// selected and current shader, and the built-in uniforms uploaded when a
// shader is applied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One shader of the game. Texts and stage data point into the loaded game
// data file (which stays in memory) unless the record holds its own stage
// data in the two blob vectors (shaders made at run time and tests).
struct Shader {
  std::string name;
  int32_t language_type = 0;         // 1: matrix uniforms of compiled blobs are transposed
  std::vector<uint8_t> vertex_blob;  // the record's own stage data; empty: vertex_data
  std::vector<uint8_t> pixel_blob;
  int32_t native_index = -1;         // the back end's compiled shader, -1: none
  std::string error_text;            // why the shader cannot be used (see Shader_HasError)
  int32_t error_stage = -1;          // 0 vertex, 1 pixel; -1 while there is no error
  int32_t base_texture_stage = 0;    // stage of "kz_BaseTexture", -1: none
  int32_t u_matrices = -1;
  int32_t u_lights_direction = -1;
  int32_t u_lights_pos_range = -1;
  int32_t u_lights_colour = -1;
  int32_t u_ambient_colour = -1;
  int32_t u_lighting_enabled = -1;

  // The SHDR entry.
  int32_t id = -1;    // index in the shader table
  int32_t type = 0;   // the entry's type number
  const char* source_texts[6] = {};  // three (vertex, pixel) pairs of source texts
  // The stage data in the data file: a compiled blob, a shader text or an
  // error text; size = the bytes from there to the end of the file.
  const uint8_t* vertex_data = nullptr;
  size_t vertex_size = 0;
  const uint8_t* pixel_data = nullptr;
  size_t pixel_size = 0;
  struct Block {
    const uint8_t* data = nullptr;
    int32_t size = 0;
  };
  Block blocks[4];
  const uint8_t* further[2] = {};
  int32_t attribute_count = 0;
  std::vector<const char*> attribute_names;  // null for an offset of 0
};

// The fields of a shader record as read from an SHDR entry.
struct ShaderEntry {
  const char* name = nullptr;
  int32_t type = 0;
  const char* source_texts[6] = {};
  const uint8_t* vertex_data = nullptr;
  size_t vertex_size = 0;
  const uint8_t* pixel_data = nullptr;
  size_t pixel_size = 0;
  Shader::Block blocks[4];
  const uint8_t* further[2] = {};
  std::vector<const char*> attribute_names;
};

// True when the shader's error text stops it from being used.
inline bool Shader_HasError(const Shader* shader) {
  return shader->error_stage >= 0 || !shader->error_text.empty();
}

// Reads the SHDR chunk (the old shaders are freed first) and builds every
// shader on the device; a shader that fails keeps its error text. True
// unless the chunk's framing is broken.
bool SHDR_Load(uint32_t data_offset, uint32_t size);
// Appends a record (not built) and returns it.
Shader* Shader_Add(const ShaderEntry& entry);
// Fills a record as Shader_Add does.
void Shader_Construct(Shader* shader, int32_t id, const ShaderEntry& entry);
// Index of the first shader of that exact name that built, -1 when none.
int32_t Shader_FindByName(const char* name);
int32_t Shader_Count();
Shader* Shader_Get(int32_t index);
bool Shader_Exists(int32_t index);
const char* Shader_GetName(int32_t index);  // "<undefined>" for a missing shader
void Shader_GetAllIds(std::vector<int32_t>* out);
// Frees every shader (selection and current shader forgotten).
void Shader_FreeAll();

// The selected shader (shader_set), the current one (what the device draws
// with) and the pending flag (they differ).
Shader* Shader_Selected();
Shader* Shader_Current();
bool Shader_Pending();
// Selects a shader (null: none); on a change, pending = (it differs from the current one).
void Shader_Select(Shader* shader);
// Makes the selected shader current and uploads the built-in uniforms.
void Shader_Apply();
// Makes `shader` current directly (the selection is kept; pending tells
// whether they differ): how the back end sets a shader aside and back.
void Shader_Apply(Shader* shader);
void Shader_SetByIndex(int32_t index);
void Shader_Reset();
int32_t Shader_GetSelectedIndex();
// The stage the back end binds each batch's texture at: the current
// shader's base-texture stage, 0 without a shader.
int32_t GR_BaseTextureStage();

// What the runtime error headline reads while a shader build error is
// reported (event type -1): the failing shader's name and stage.
struct ShaderBuildError {
  const char* shader_name = nullptr;  // not owned; null reads "<undefined>"
  bool fragment_stage = false;        // false: the vertex stage failed
};
ShaderBuildError& Shader_CurrentBuildError();
void Shader_ResetBuildError();
