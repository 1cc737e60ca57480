// gamekit's builder of the FONT chunk and its helpers: font records of both
// layouts (format version 17 and up, and 16 or less) with their glyph
// tables and kerning pairs, a glyph table rasterised from a font file with
// FreeType onto a texture page, and the three SDF shaders games supply
// ("__zz_sdf_shader", "__zz_sdf_effect_shader", "__zz_sdf_blur_shader") in
// GLSL with the engine's SDF uniforms.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gamekit/chunk_shaders.h"
#include "gamekit/data_writer.h"
#include "gamekit/texture_pages.h"

namespace gamekit {

struct FontGlyphDesc {
  uint16_t ch = 0;
  int16_t x = 0, y = 0, w = 0, h = 0, shift = 0, offset = 0;
  std::vector<std::pair<uint16_t, int16_t>> kerning;  // (previous character, amount), written as given
  // Overrides the kerning count word (-1: the number of pairs).
  int32_t kerning_count_word = -1;
};

struct FontDesc {
  bool empty_slot = false;      // writes record offset 0
  std::string name;             // the asset name ("" writes offset 0)
  std::string typeface;         // "" writes offset 0
  float size = 12.0f;           // version 16 or less: written as a whole number
  bool bold = false, italic = false;
  uint32_t first = 32;          // word 20: first | charset << 16 | antialias_word << 24
  uint32_t charset = 0;
  uint32_t antialias_word = 0;  // the antialias level plus 1 (0: leave it)
  uint32_t last = 127;
  int32_t page_entry = -1;      // index into the game's page entries; -1: none
  uint32_t page_entry_offset = 0;  // used instead when page_entry is -1 and this is not 0 (raw offset)
  float scale_x = 1.0f, scale_y = 1.0f;
  int32_t ascender_offset = 0, ascender = 0, sdf_spread = 0, line_height = 0;  // version 17 and up
  std::vector<FontGlyphDesc> glyphs;
  // Overrides the glyph count word (-1: the number of glyphs).
  int64_t glyph_count_word = -1;
  // Glyph j's offset is written as 0 when it is listed here.
  std::vector<size_t> zero_glyph_offsets;
  // Every glyph offset names glyph 0's record (overlapping records).
  bool offsets_to_first_glyph = false;
};

// FONT: u32 n, n record offsets, the records and their glyphs. The record
// layout follows format_version (the GEN8 bytecode version byte).
void WriteFont(DataWriter& w, const std::vector<FontDesc>& fonts, uint32_t format_version);

// Rasterises characters first..last of a font file at `pixel_height` pixels
// onto a new page (white, alpha the coverage; a distance field with `spread`
// when sdf): the glyph records (x, y on the page, metrics as the engine's
// run-time fonts measure them, kerning pairs among the range) and the line
// height. A distance field's bitmap reaches `spread` pixels beyond the
// outline on every side; text drawing moves SDF glyphs up and left by the
// spread, so the records keep the outline's own placement. False when
// FreeType cannot open the file.
struct RasterisedFont {
  TexturePageDesc page;
  std::vector<FontGlyphDesc> glyphs;
  int32_t line_height = 0;
  int32_t ascender = 0;
};
bool RasteriseFont(const std::string& path, int32_t pixel_height, uint32_t first, uint32_t last, bool sdf,
                   int32_t spread, RasterisedFont* out);

// The three SDF shaders (GLSL ES 1.00 texts in the data words).
std::vector<ShaderDesc> SdfShaders();
// Their texts, for tests that change one of them.
extern const char* const kSdfVertexShader;
extern const char* const kSdfPlainPixelShader;
extern const char* const kSdfEffectPixelShader;
extern const char* const kSdfBlurPixelShader;

}  // namespace gamekit
