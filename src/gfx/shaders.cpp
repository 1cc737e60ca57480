// The shader table, the SHDR chunk reader, selection and application with
// the built-in uniforms.
#include "gfx/shaders.h"

#include <cstring>
#include <memory>

#include "core/console.h"
#include "services/game_data_reader.h"
#include "services/game_load_error.h"
#include "gfx/graphics.h"
#include "gfx/lighting_uniforms.h"
#include "value/error.h"
#include "vm/code_load_state.h"
#include "services/event_current.h"

namespace {

// Turns SHDR entries into shader records, has the back end build them, and tracks which one
// drawing uses. Loading runs from SHDR_Load through ReadEntry and Shader_Add to
// Graphics::BuildShader, and build failures are kept as text in the record. Shader_Select only
// notes a choice; Shader_Apply makes a shader current, then raises its stored error or uploads the
// built-in uniforms. Both halves share g_table, whose selected and current are non-owning
// pointers, so they are cleared together with the records.
struct ShaderTable {
  std::vector<std::unique_ptr<Shader>> shaders;
  Shader* selected = nullptr;
  Shader* current = nullptr;
  bool pending = false;
  ShaderBuildError build_error;
};
ShaderTable g_table;

// The data at a file offset: pointer and the bytes to the end of the file.
void DataAt(uint32_t offset, const uint8_t** data, size_t* size) {
  *data = nullptr;
  *size = 0;
  const CodeLoadState& state = CodeLoad_State();
  // Offset 0 stands for no data, so the outputs stay null and 0. In a file of 100 bytes, offset 60
  // gives a size of 40, and offset 100 is refused.
  if (offset == 0 || state.base == nullptr || offset >= state.size) return;
  *data = state.base + offset;
  *size = state.size - offset;
}

const char* TextAt(uint32_t offset) { return offset == 0 ? nullptr : CodeLoad_TextAt(offset); }

// Reads the entry at `at` into *entry; false (reported) when a word or a
// text lies outside the data file.
bool ReadEntry(uint32_t at, ShaderEntry* entry) {
  // The fixed part of an entry: name, type with a flag bit, six text offsets, the vertex and pixel
  // data offsets, and the attribute count. Eleven words make the 44 bytes that are skipped to
  // reach the attribute names.
  uint32_t w[11];
  for (int i = 0; i < 11; ++i) {
    // The sum is done in 64 bits so that an offset near the top of the 32-bit range can't wrap
    // round to the start of the file.
    if (!CodeLoad_ReadU32(uint64_t{at} + 4u * i, &w[i])) {
      GameLoad_Error("SHDR: entry at %u runs past the end of the file", at);
      return false;
    }
  }
  if (!GameData_ReadString("SHDR", w[0], &entry->name)) return false;
  // Bit 31 is not part of the type; it is tested below to see whether a version word follows the
  // names. So 0x80000001 gives type 1 and more data to read.
  entry->type = static_cast<int32_t>(w[1] & 0x7FFFFFFFu);
  for (int i = 0; i < 6; ++i) entry->source_texts[i] = TextAt(w[2 + i]);
  DataAt(w[8], &entry->vertex_data, &entry->vertex_size);
  DataAt(w[9], &entry->pixel_data, &entry->pixel_size);
  const int32_t n = static_cast<int32_t>(w[10]);
  // A negative count is taken as no names: 0xFFFFFFFF reads as -1 and becomes 0.
  const uint32_t count = n > 0 ? static_cast<uint32_t>(n) : 0u;
  uint64_t next = uint64_t{at} + 44;
  // Checked before the vector is sized, so a corrupt count fails here instead of asking for a huge
  // allocation.
  if (!CodeLoad_Contains(next, uint64_t{count} * 4)) {
    GameLoad_Error("SHDR: %u attribute names run past the end of the file", count);
    return false;
  }
  entry->attribute_names.assign(count, nullptr);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t offset = 0;
    // The result can be ignored because the whole array of offsets was range-checked above.
    CodeLoad_ReadU32(next + 4u * i, &offset);
    entry->attribute_names[i] = TextAt(offset);
  }
  next += uint64_t{count} * 4;
  // Without the flag the entry ends here, and its blocks and further pointers keep their null
  // defaults.
  if ((w[1] & 0x80000000u) == 0) return true;
  uint32_t version = 0;
  if (!CodeLoad_ReadU32(next, &version)) {
    GameLoad_Error("SHDR: entry at %u runs past the end of the file", at);
    return false;
  }
  next += 4;
  if (static_cast<int32_t>(version) >= 1) {
    // Four pairs of offset and size take 32 bytes, which is why the version 2 data below is read
    // from next + 32.
    for (int i = 0; i < 4; ++i) {
      uint32_t offset = 0, size = 0;
      if (!CodeLoad_ReadU32(next + 8u * i, &offset) || !CodeLoad_ReadU32(next + 8u * i + 4, &size)) {
        GameLoad_Error("SHDR: entry at %u runs past the end of the file", at);
        return false;
      }
      size_t ignored = 0;
      DataAt(offset, &entry->blocks[i].data, &ignored);
      // The size comes from the entry's own word; the one DataAt returns reaches to the end of the
      // file and is dropped.
      entry->blocks[i].size = static_cast<int32_t>(size);
    }
  }
  if (static_cast<int32_t>(version) >= 2) {
    for (int i = 0; i < 2; ++i) {
      uint32_t offset = 0;
      if (!CodeLoad_ReadU32(next + 32 + 8u * i, &offset)) {
        GameLoad_Error("SHDR: entry at %u runs past the end of the file", at);
        return false;
      }
      size_t ignored = 0;
      DataAt(offset, &entry->further[i], &ignored);
    }
  }
  return true;
}

// Uploads `floats` floats to a built-in uniform; the light and ambient
// blocks refuse a uniform smaller than their data (and upload all the same).
void UploadBuiltin(Graphics::CompiledShader* cs, int32_t handle, const void* data, size_t bytes, size_t needed_floats) {
  // A negative handle means the shader has no such uniform, which is no error. The upper bound
  // protects the index into cs->uniforms below.
  if (handle < 0 || cs == nullptr || handle >= static_cast<int32_t>(cs->uniforms.size())) return;
  if (needed_floats > 0) {
    const Graphics::CompiledShader::UniformEntry& u = cs->uniforms[static_cast<size_t>(handle)];
    // An element count of 0 is taken as a single element. A uniform of 1 row, 4 columns and 8
    // elements holds 32 floats, just enough for a light block; with 4 elements it holds 16 and the
    // error is raised.
    const uint64_t capacity = uint64_t{u.rows} * u.columns * (u.elements == 0 ? 1u : u.elements);
    if (capacity < needed_floats) Error_Raise("shader_set_uniform_f_array: Array too large for shader");
  }
  Graphics::SetShaderUniformData(cs, handle, data, bytes);
}

void UploadBuiltinUniforms(Shader* shader) {
  Graphics::CompiledShader* cs = Graphics::GetCompiledShader(shader->native_index);
  if (cs == nullptr) return;
  float matrices[5][16];
  for (int i = 0; i < 5; ++i) Graphics::GetMatrix(i, matrices[i]);
  // All five matrices go up as one block of 80 floats. The 0 at the end skips the capacity check.
  UploadBuiltin(cs, shader->u_matrices, matrices, sizeof matrices, 0);
  const LightingUniformSource lights = LightingUniforms_Read();
  uint8_t ambient_bytes[4];
  // The packed colour is split into bytes in memory order, and each is scaled to the range 0 to 1,
  // so a byte of 51 becomes 0.2.
  std::memcpy(ambient_bytes, &lights.ambient_colour, 4);
  float ambient[4];
  for (int i = 0; i < 4; ++i) ambient[i] = static_cast<float>(ambient_bytes[i]) / 255.0f;
  UploadBuiltin(cs, shader->u_ambient_colour, ambient, sizeof ambient, 4);
  UploadBuiltin(cs, shader->u_lights_direction, lights.direction, 128, 32);
  float colours[8][4];
  // The enable factor is multiplied into all four components, so a light with factor 0 reaches the
  // shader as zeros.
  for (int l = 0; l < 8; ++l)
    for (int c = 0; c < 4; ++c) colours[l][c] = lights.colour[l][c] * lights.enable_factor[l];
  UploadBuiltin(cs, shader->u_lights_colour, colours, sizeof colours, 32);
  UploadBuiltin(cs, shader->u_lights_pos_range, lights.pos_range, 128, 32);
  const int32_t enabled[4] = {lights.lighting ? 1 : 0, 0, 0, 0};
  UploadBuiltin(cs, shader->u_lighting_enabled, enabled, 4, 0);
}

}  // namespace

void Shader_Construct(Shader* shader, int32_t id, const ShaderEntry& entry) {
  *shader = Shader{};
  shader->id = id;
  // A std::string must not be built from a null pointer, so a missing name becomes an empty one.
  shader->name = entry.name != nullptr ? entry.name : "";
  shader->type = entry.type;
  shader->language_type = entry.type;
  for (int i = 0; i < 6; ++i) shader->source_texts[i] = entry.source_texts[i];
  shader->vertex_data = entry.vertex_data;
  shader->vertex_size = entry.vertex_size;
  shader->pixel_data = entry.pixel_data;
  shader->pixel_size = entry.pixel_size;
  for (int i = 0; i < 4; ++i) shader->blocks[i] = entry.blocks[i];
  shader->further[0] = entry.further[0];
  shader->further[1] = entry.further[1];
  shader->attribute_count = static_cast<int32_t>(entry.attribute_names.size());
  shader->attribute_names = entry.attribute_names;
  shader->native_index = -1;
  shader->error_stage = -1;
  shader->base_texture_stage = 0;
  shader->u_matrices = shader->u_lights_direction = shader->u_lights_pos_range = shader->u_lights_colour =
      shader->u_ambient_colour = shader->u_lighting_enabled = 0;
}

// The id is the table size before the push, so it equals the record's index. Records are held by
// unique_ptr, so the returned pointer stays valid while the vector grows, until Shader_FreeAll.
Shader* Shader_Add(const ShaderEntry& entry) {
  auto shader = std::make_unique<Shader>();
  Shader_Construct(shader.get(), static_cast<int32_t>(g_table.shaders.size()), entry);
  g_table.shaders.push_back(std::move(shader));
  return g_table.shaders.back().get();
}

void Shader_FreeAll() {
  g_table.shaders.clear();
  g_table.selected = g_table.current = nullptr;
  g_table.pending = false;
  // The build error points into the name of a record that has just been freed, so it has to be
  // reset too.
  g_table.build_error = ShaderBuildError{};
}

bool SHDR_Load(uint32_t data_offset, uint32_t size) {
  Shader_FreeAll();
  GameDataWordList list;
  if (!GameData_CheckListChunk("SHDR", data_offset, size, false, 44, &list)) return false;
  for (uint32_t i = 0; i < list.count; ++i) {
    const uint32_t at = GameData_ListWord(list, i);
    // Empty list words add no record, so ids count records and not list positions: for a list of
    // A, 0, B, shader B gets id 1.
    if (at == 0) continue;
    ShaderEntry entry;
    // A broken entry ends the load, but the shaders added before it stay in the table.
    if (!ReadEntry(at, &entry)) return false;
    Shader* shader = Shader_Add(entry);
    // A build that fails without a message is given a general one, so Shader_HasError holds for it
    // and Shader_FindByName and Shader_Apply treat it as failed.
    if (!Graphics::BuildShader(shader) && !Shader_HasError(shader)) {
      DebugOutputConsole.Output("Invalid shader (is it marked as incompatible type for this target?) \"%s\":\n",
                                shader->name.c_str());
      shader->error_text = "Invalid shader";
      shader->error_stage = 0;
    }
  }
  return true;
}

int32_t Shader_Count() { return static_cast<int32_t>(g_table.shaders.size()); }

Shader* Shader_Get(int32_t index) {
  // The other lookups rely on this null for a bad index; through it, Shader_SetByIndex with an
  // unknown index selects no shader.
  if (index < 0 || index >= Shader_Count()) return nullptr;
  return g_table.shaders[static_cast<size_t>(index)].get();
}

bool Shader_Exists(int32_t index) { return Shader_Get(index) != nullptr; }

const char* Shader_GetName(int32_t index) {
  const Shader* shader = Shader_Get(index);
  return shader != nullptr ? shader->name.c_str() : "<undefined>";
}

void Shader_GetAllIds(std::vector<int32_t>* out) {
  // Ids are appended; what the caller already has in the vector is kept.
  for (int32_t i = 0; i < Shader_Count(); ++i)
    if (Shader_Exists(i)) out->push_back(i);
}

int32_t Shader_FindByName(const char* name) {
  if (name == nullptr) return -1;
  for (int32_t i = 0; i < Shader_Count(); ++i) {
    const Shader* shader = Shader_Get(i);
    // A shader that failed to build is none: its users fall back to drawing without it.
    if (shader != nullptr && shader->name == name) return Shader_HasError(shader) ? -1 : i;
  }
  return -1;
}

Shader* Shader_Selected() { return g_table.selected; }
Shader* Shader_Current() { return g_table.current; }
bool Shader_Pending() { return g_table.pending; }

void Shader_Select(Shader* shader) {
  if (shader == g_table.selected) return;
  g_table.selected = shader;
  // With A current, selecting B sets pending, and selecting A again clears it without any upload.
  g_table.pending = shader != g_table.current;
}

void Shader_Apply(Shader* shader) {
  // The flush comes before current changes, so whatever it submits still goes out under the old
  // shader.
  Graphics::Flush();
  g_table.current = shader;
  g_table.pending = g_table.selected != g_table.current;
  if (shader == nullptr) return;
  if (Shader_HasError(shader)) {
    // Borrowed from the record's string, so it is valid only while this shader lives.
    g_table.build_error.shader_name = shader->name.c_str();
    g_table.build_error.fragment_stage = shader->error_stage == 1;
    // The error headline reads the shader context while the error is raised.
    struct EventMark {
      // The initialiser runs before the constructor body, so this holds the old event type. The
      // destructor puts it back even if the raise leaves by an exception.
      int32_t saved = Event_Current().type;
      EventMark() { Event_Current().type = EVENT_SHADER_ERROR; }
      ~EventMark() { Event_Current().type = saved; }
    } mark;
    // The text is passed as an argument so that a percent sign in it isn't read as a format.
    Error_Raise("%s", shader->error_text.c_str());
  }
  UploadBuiltinUniforms(shader);
}

void Shader_Apply() {
  Shader_Apply(g_table.selected);
  g_table.pending = false;
}

void Shader_SetByIndex(int32_t index) {
  Shader_Select(Shader_Get(index));
  // Setting the shader that is already current does nothing here, so its built-in uniforms are not
  // uploaded again.
  if (g_table.pending) Shader_Apply();
}

void Shader_Reset() {
  Graphics::Flush();
  Shader_Select(nullptr);
  if (g_table.pending) Shader_Apply();
}

int32_t Shader_GetSelectedIndex() { return g_table.selected != nullptr ? g_table.selected->id : -1; }

int32_t GR_BaseTextureStage() { return g_table.current != nullptr ? g_table.current->base_texture_stage : 0; }

ShaderBuildError& Shader_CurrentBuildError() { return g_table.build_error; }
void Shader_ResetBuildError() { g_table.build_error = ShaderBuildError{}; }
