/*
 * Keeps one texture per built-in particle shape, a marker and a white texture, plus the index of a
 * game image that may replace each shape. All of it lives in g_shapes. Textures are made at once
 * or put off until a texture query asks for them; freeing them also cancels a put-off request.
 * Replacements come from a separate name search over the loaded game's images, which neither makes
 * nor frees textures.
 */
#include "particle/particle_shapes.h"

#include <cstring>

#include "core/embedded_images.h"
#include "gfx/graphics.h"
#include "particle/particle_types.h"
#include "vm/code_load_state.h"
#include "services/game_data.h"

namespace {

const char* const kShapeNames[kParticleShapeCount] = {
    "pt_shape_pixel",  "pt_shape_disk",  "pt_shape_square", "pt_shape_line",      "pt_shape_star",
    "pt_shape_circle", "pt_shape_ring",  "pt_shape_sphere", "pt_shape_flare",     "pt_shape_spark",
    "pt_shape_explosion", "pt_shape_cloud", "pt_shape_smoke", "pt_shape_snow"};

struct ShapeState {
  Graphics::BackendTexture* slots[kParticleTextureSlots] = {};
  Graphics::BackendTexture* marker = nullptr;
  int32_t replacement[kParticleShapeCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  // Set by ParticleShapes_CreateTexturesAtFirstUse until the first query
  // makes the textures (or they are freed first).
  bool at_first_use = false;
};
ShapeState g_shapes;

// The texture queries' way in: textures asked for at first use are made now.
void MakeIfAsked() {
  if (g_shapes.at_first_use) ParticleShapes_CreateTextures();
}

// Gives null for an entry past the table's end or one with no bytes, so a missing image leaves its
// slot empty.
Graphics::BackendTexture* FromEntry(int32_t entry) {
  const uint8_t* data = entry < EmbeddedImages_Count() ? EmbeddedImages_GetData(entry) : nullptr;
  const uint32_t size = data != nullptr ? EmbeddedImages_GetSize(entry) : 0;
  if (data == nullptr || size == 0) return nullptr;
  Graphics::TextureInfo info;
  return Graphics::CreateTextureFromImage(data, size, &info, false);
}

}  // namespace

const char* ParticleShape_Name(int32_t shape) {
  return shape >= 0 && shape < kParticleShapeCount ? kShapeNames[shape] : "";
}

void ParticleShapes_CreateTextures() {
  // Freeing first releases any earlier set and clears at_first_use, so a put-off request is tried
  // once even if every texture comes out null.
  ParticleShapes_FreeTextures();
  if (EmbeddedImages_Count() == 0) EmbeddedImages_Init();
  // Entry 0 is the white image, so shapes are shifted by one: shape 0 takes entry 1 and shape 13
  // takes entry 14.
  for (int32_t shape = 0; shape < kParticleShapeCount; ++shape) g_shapes.slots[shape] = FromEntry(shape + 1);
  g_shapes.marker = FromEntry(16);
  // Entry 0 is 64 x 64 white pixels: a "RAW " texture keeps pointing at its
  // bytes until its GPU object is made, so they must outlive the call.
  g_shapes.slots[kParticleWhiteSlot] = FromEntry(0);
}

void ParticleShapes_CreateTexturesAtFirstUse() {
  ParticleShapes_FreeTextures();
  g_shapes.at_first_use = true;
}

void ParticleShapes_FreeTextures() {
  g_shapes.at_first_use = false;
  for (int32_t slot = 0; slot <= kParticleWhiteSlot; ++slot) {
    if (g_shapes.slots[slot] != nullptr) Graphics::FreeTexture(g_shapes.slots[slot]);
    g_shapes.slots[slot] = nullptr;
  }
  if (g_shapes.marker != nullptr) Graphics::FreeTexture(g_shapes.marker);
  g_shapes.marker = nullptr;
}

void ParticleShapes_FindEmbedded() {
  const GameDataInfo& info = GameData_Info();
  for (int32_t shape = 0; shape < kParticleShapeCount; ++shape) {
    // Written before the search so that a repeated search drops a match from an earlier one.
    g_shapes.replacement[shape] = -1;
    for (int32_t i = 0; i < info.embedded_image_count; ++i) {
      const char* name = info.embedded_images[i].name;
      // Any name containing the shape name matches, so "my_pt_shape_disk_2" replaces shape 1. The
      // break keeps the lowest image index.
      if (name != nullptr && std::strstr(name, kShapeNames[shape]) != nullptr) {
        g_shapes.replacement[shape] = i;
        break;
      }
    }
  }
}

void ParticleShapes_ResetEmbedded() {
  for (int32_t& r : g_shapes.replacement) r = -1;
}

Graphics::BackendTexture* ParticleShapes_Texture(int32_t slot) {
  MakeIfAsked();
  return slot >= 0 && slot < kParticleTextureSlots ? g_shapes.slots[slot] : nullptr;
}

Graphics::BackendTexture* ParticleShapes_MarkerTexture() {
  MakeIfAsked();
  return g_shapes.marker;
}

int32_t ParticleShapes_ReplacementIndex(int32_t shape) {
  return shape >= 0 && shape < kParticleShapeCount ? g_shapes.replacement[shape] : -1;
}

bool ParticleShapes_Replacement(int32_t shape, TPE* out) {
  const int32_t i = ParticleShapes_ReplacementIndex(shape);
  const GameDataInfo& info = GameData_Info();
  // The stored index may predate the present game data, so it is checked against the current count
  // before use.
  if (i < 0 || i >= info.embedded_image_count) return false;
  const uint32_t record = info.embedded_images[i].record;
  // The whole record must lie inside the loaded data before it is decoded; on failure `out` is
  // left untouched.
  if (record == 0 || !CodeLoad_Contains(record, kTPESize)) return false;
  *out = TPE_Decode(CodeLoad_State().base + record);
  return true;
}
