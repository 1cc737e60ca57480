/*
 * Writes font descriptions as a chunk, rasterises font files into the glyph records and page that
 * a description needs, and supplies GLSL texts for distance-field text. Rasterising first measures
 * and renders the characters, keeping their bitmaps aside, then packs the cells into rows; only
 * then is the page height known and the page filled. Glyph records and bitmaps stay paired by
 * index throughout. The chunk writer emits tables of label references ahead of the records and
 * places each label when its record is reached.
 */
#include "gamekit/chunk_fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include <algorithm>
#include <cmath>

namespace gamekit {

void WriteFont(DataWriter& w, const std::vector<FontDesc>& fonts, uint32_t format_version) {
  const bool modern = format_version >= 17;
  w.BeginChunk("FONT");
  w.U32(static_cast<uint32_t>(fonts.size()));
  std::vector<std::string> labels;
  for (const FontDesc& f : fonts) {
    // A label is made for empty slots too, though never placed, so that labels[i] matches
    // fonts[i].
    labels.push_back(w.NewLabel("font"));
    if (f.empty_slot) w.U32(0); else w.Ref(labels.back());
  }
  for (size_t i = 0; i < fonts.size(); ++i) {
    const FontDesc& f = fonts[i];
    if (f.empty_slot) continue;
    w.Align(4);
    w.Label(labels[i]);
    if (f.name.empty()) w.U32(0); else w.StringRef(f.name);
    if (f.typeface.empty()) w.U32(0); else w.StringRef(f.typeface);
    if (modern) w.F32(f.size); else w.I32(static_cast<int32_t>(std::lround(f.size)));
    w.U32(f.bold ? 1 : 0);
    w.U32(f.italic ? 1 : 0);
    // The masks keep an oversized value out of its neighbour's bits. With first 32, charset 1 and
    // antialias_word 2 the word is 0x02010020.
    w.U32((f.first & 0xFFFFu) | ((f.charset & 0xFFu) << 16) | ((f.antialias_word & 0xFFu) << 24));
    w.U32(f.last);
    if (f.page_entry >= 0) {
      // This label is not placed here; the code that writes the page entries has to place the one
      // TpagEntryLabel gives for the same index.
      w.Ref(TpagEntryLabel(static_cast<size_t>(f.page_entry)));
    } else {
      w.U32(f.page_entry_offset);
    }
    w.F32(f.scale_x);
    w.F32(f.scale_y);
    if (modern) {
      w.I32(f.ascender_offset);
      w.I32(f.ascender);
      w.I32(f.sdf_spread);
      w.I32(f.line_height);
    }
    // The override changes this word alone: the offset table and the records below still follow
    // glyphs.size(), so the two can be made to disagree.
    w.U32(f.glyph_count_word >= 0 ? static_cast<uint32_t>(f.glyph_count_word)
                                  : static_cast<uint32_t>(f.glyphs.size()));
    std::vector<std::string> glyph_labels;
    for (size_t j = 0; j < f.glyphs.size(); ++j) {
      glyph_labels.push_back(w.NewLabel("glyph"));
      // A zeroed offset only hides the glyph from the table; its record is still written below and
      // its label still placed.
      if (std::find(f.zero_glyph_offsets.begin(), f.zero_glyph_offsets.end(), j) != f.zero_glyph_offsets.end()) {
        w.U32(0);
      } else {
        w.Ref(f.offsets_to_first_glyph ? glyph_labels.front() : glyph_labels.back());
      }
    }
    for (size_t j = 0; j < f.glyphs.size(); ++j) {
      const FontGlyphDesc& g = f.glyphs[j];
      w.Label(glyph_labels[j]);
      w.U16(g.ch);
      for (int16_t v : {g.x, g.y, g.w, g.h, g.shift, g.offset}) w.U16(static_cast<uint16_t>(v));
      w.U16(static_cast<uint16_t>(g.kerning_count_word >= 0 ? g.kerning_count_word
                                                            : static_cast<int32_t>(g.kerning.size())));
      for (const auto& k : g.kerning) {
        w.U16(k.first);
        w.U16(static_cast<uint16_t>(k.second));
      }
    }
  }
  w.EndChunk();
}

namespace {
// Converts FreeType's 26.6 fixed point (64 units a pixel) to whole pixels, rounding up: 65 gives
// 2, and -65 gives -1.
int32_t Ceil6(FT_Pos v) { return static_cast<int32_t>((v + 63) >> 6); }
}  // namespace

// Leaves *out untouched when it returns false, since all the failing steps come before the first
// write to it. A character that fails to load is left out of the table; one that loads but fails
// to render keeps its metrics with an empty bitmap.
bool RasteriseFont(const std::string& path, int32_t pixel_height, uint32_t first, uint32_t last, bool sdf,
                   int32_t spread, RasterisedFont* out) {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0) return false;
  if (FT_New_Face(library, path.c_str(), 0, &face) != 0 || FT_Set_Pixel_Sizes(face, 0, pixel_height) != 0) {
    // This also releases a face that opened but refused the pixel size, as FreeType destroys a
    // library's remaining faces with it.
    FT_Done_FreeType(library);
    return false;
  }
  if (sdf) {
    FT_UInt value = static_cast<FT_UInt>(spread);
    // "bsdf" is the FreeType renderer that makes distance fields from bitmaps, the route taken
    // below, so the spread has to be set before the first glyph is rendered.
    FT_Property_Set(library, "bsdf", "spread", &value);
  }
  const FT_Pos asc = face->size->metrics.ascender;
  out->line_height = Ceil6(face->size->metrics.height);
  out->ascender = Ceil6(asc);
  struct Bitmap {
    int w = 0, h = 0, top = 0;
    std::vector<uint8_t> alpha;
  };
  std::vector<Bitmap> bitmaps;
  out->glyphs.clear();
  for (uint32_t c = first; c <= last; ++c) {
    const FT_UInt index = FT_Get_Char_Index(face, c);
    // Index 0 means the font has no glyph for the character. Such characters are skipped, leaving
    // gaps in the range, but the space (32) is kept regardless.
    if (index == 0 && c != 32) continue;
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0) continue;
    FT_GlyphSlot s = face->glyph;
    FontGlyphDesc g;
    g.ch = static_cast<uint16_t>(c);
    g.shift = static_cast<int16_t>(Ceil6(s->metrics.horiAdvance));
    g.offset = static_cast<int16_t>(Ceil6(s->metrics.horiBearingX));
    Bitmap b;
    // For a distance field the slot is rendered twice: the first call turns the outline into a
    // coverage bitmap, the second converts that bitmap. The bitmap size is read only afterwards,
    // as the conversion enlarges it by the spread.
    if (FT_Render_Glyph(s, FT_RENDER_MODE_NORMAL) == 0 && (!sdf || FT_Render_Glyph(s, FT_RENDER_MODE_SDF) == 0)) {
      // Rows between the ascender line and the glyph's top: an ascender of 1280 units and a
      // bearing of 960 leave 320, or 5 pixels. Glyphs rising above the ascender are clamped to 0.
      b.top = std::max(0, Ceil6(asc - s->metrics.horiBearingY));
      b.w = static_cast<int>(s->bitmap.width);
      b.h = static_cast<int>(s->bitmap.rows);
      b.alpha.resize(static_cast<size_t>(b.w) * b.h);
      for (int r = 0; r < b.h; ++r) {
        // FreeType's rows are pitch bytes apart, which may exceed the width; the copy is packed
        // tightly.
        for (int k = 0; k < b.w; ++k) b.alpha[static_cast<size_t>(r) * b.w + k] = s->bitmap.buffer[r * s->bitmap.pitch + k];
      }
    }
    g.w = static_cast<int16_t>(b.w);
    // The cell starts at the ascender line, so its height includes the empty rows on top: top 5
    // and 12 bitmap rows give 17.
    g.h = static_cast<int16_t>(b.w > 0 ? b.top + b.h : 0);
    if (FT_HAS_KERNING(face)) {
      for (uint32_t o = first; o <= last; ++o) {
        // The other character is the left one of the pair, so each glyph stores the adjustments
        // that apply when it follows that character.
        const FT_UInt prev = FT_Get_Char_Index(face, o);
        FT_Vector v{};
        if (prev != 0 && FT_Get_Kerning(face, prev, index, FT_KERNING_DEFAULT, &v) == 0 && v.x != 0) {
          g.kerning.push_back({static_cast<uint16_t>(o), static_cast<int16_t>(Ceil6(v.x))});
        }
      }
    }
    out->glyphs.push_back(g);
    bitmaps.push_back(std::move(b));
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);

  // Shelf packing, 1 pixel apart, on a page 256 wide (grown in height).
  constexpr int kPageWidth = 256;
  int x = 1, y = 1, shelf = 0;
  for (size_t i = 0; i < out->glyphs.size(); ++i) {
    FontGlyphDesc& g = out->glyphs[i];
    const int w = std::max<int>(g.w, 0), h = std::max<int>(g.h, 0);
    // Starts a new row when the cell and its 1 pixel gap do not fit: at x = 250 a width of 10
    // reaches 261, past 256, so y moves below the tallest cell of the row.
    if (x + w + 1 > kPageWidth) {
      x = 1;
      y += shelf + 1;
      shelf = 0;
    }
    g.x = static_cast<int16_t>(x);
    g.y = static_cast<int16_t>(y);
    x += w + 1;
    shelf = std::max(shelf, h);
  }
  const uint32_t height = static_cast<uint32_t>(y + shelf + 1);
  out->page.width = kPageWidth;
  out->page.height = height;
  // Alpha is the low byte. Unused pixels are white with alpha 0, so filtering at glyph edges
  // blends in no dark colour.
  out->page.pixels.assign(static_cast<size_t>(kPageWidth) * height, 0xFFFFFF00u);
  for (size_t i = 0; i < out->glyphs.size(); ++i) {
    const FontGlyphDesc& g = out->glyphs[i];
    const Bitmap& b = bitmaps[i];
    for (int r = 0; r < b.h; ++r) {
      for (int k = 0; k < b.w; ++k) {
        // Adding b.top puts the bitmap below the empty rows counted in the cell height.
        const size_t at = static_cast<size_t>(g.y + b.top + r) * kPageWidth + static_cast<size_t>(g.x + k);
        out->page.pixels[at] = 0xFFFFFF00u | b.alpha[static_cast<size_t>(r) * b.w + k];
      }
    }
  }
  return true;
}

const char* const kSdfVertexShader =
    "attribute vec3 in_Position;\n"
    "attribute vec4 in_Colour;\n"
    "attribute vec2 in_TextureCoord;\n"
    "varying vec4 v_colour;\n"
    "varying vec2 v_texcoord;\n"
    "uniform mat4 kz_Matrices[5];\n"
    "void main() {\n"
    "  gl_Position = kz_Matrices[4] * vec4(in_Position, 1.0);\n"
    "  v_colour = in_Colour;\n"
    "  v_texcoord = in_TextureCoord;\n"
    "}\n";

// The distance is the texture's alpha: 0.5 on the outline, more inside.
const char* const kSdfPlainPixelShader =
    "precision mediump float;\n"
    "varying vec4 v_colour;\n"
    "varying vec2 v_texcoord;\n"
    "uniform sampler2D kz_BaseTexture;\n"
    "void main() {\n"
    "  float d = texture2D(kz_BaseTexture, v_texcoord).a;\n"
    "  float a = smoothstep(0.45, 0.55, d);\n"
    "  gl_FragColor = vec4(v_colour.rgb, v_colour.a * a);\n"
    "}\n";

// Layers are painted from the outside in: glow, then outline, then core, each mixed over the last
// by its own threshold. The 0.001 keeps the glow's smoothstep edges apart, because GLSL leaves the
// result undefined when the lower edge is not below the upper.
const char* const kSdfEffectPixelShader =
    "precision mediump float;\n"
    "varying vec4 v_colour;\n"
    "varying vec2 v_texcoord;\n"
    "uniform sampler2D kz_BaseTexture;\n"
    "uniform float kz_SDF_DrawGlow;\n"
    "uniform vec2 kz_SDF_Glow_MinMax;\n"
    "uniform vec4 kz_SDF_Glow_Col;\n"
    "uniform float kz_SDF_DrawOutline;\n"
    "uniform float kz_SDF_Outline_Thresh;\n"
    "uniform vec4 kz_SDF_Outline_Col;\n"
    "uniform float kz_SDF_Core_Thresh;\n"
    "uniform vec4 kz_SDF_Core_Col;\n"
    "void main() {\n"
    "  float d = texture2D(kz_BaseTexture, v_texcoord).a;\n"
    "  vec4 c = vec4(kz_SDF_Glow_Col.rgb, 0.0);\n"
    "  if (kz_SDF_DrawGlow > 0.5) {\n"
    "    float g = smoothstep(kz_SDF_Glow_MinMax.x, max(kz_SDF_Glow_MinMax.y, kz_SDF_Glow_MinMax.x + 0.001), d);\n"
    "    c = vec4(kz_SDF_Glow_Col.rgb, kz_SDF_Glow_Col.a * g);\n"
    "  }\n"
    "  if (kz_SDF_DrawOutline > 0.5) {\n"
    "    float o = smoothstep(kz_SDF_Outline_Thresh - 0.05, kz_SDF_Outline_Thresh + 0.05, d);\n"
    "    c = mix(c, kz_SDF_Outline_Col, o);\n"
    "  }\n"
    "  float k = smoothstep(kz_SDF_Core_Thresh - 0.05, kz_SDF_Core_Thresh + 0.05, d);\n"
    "  c = mix(c, vec4(kz_SDF_Core_Col.rgb * v_colour.rgb, kz_SDF_Core_Col.a), k);\n"
    "  gl_FragColor = vec4(c.rgb, c.a * v_colour.a);\n"
    "}\n";

// The vertex colour contributes only its alpha here; the rgb comes from the blur colour. The upper
// edge is held at least 0.05 above the lower one for smoothstep.
const char* const kSdfBlurPixelShader =
    "precision mediump float;\n"
    "varying vec4 v_colour;\n"
    "varying vec2 v_texcoord;\n"
    "uniform sampler2D kz_BaseTexture;\n"
    "uniform vec2 kz_SDF_Blur_MinMax;\n"
    "uniform vec4 kz_SDF_Blur_Col;\n"
    "void main() {\n"
    "  float d = texture2D(kz_BaseTexture, v_texcoord).a;\n"
    "  float lo = kz_SDF_Blur_MinMax.x;\n"
    "  float hi = max(kz_SDF_Blur_MinMax.y, lo + 0.05);\n"
    "  float b = smoothstep(lo, hi, d);\n"
    "  gl_FragColor = vec4(kz_SDF_Blur_Col.rgb, kz_SDF_Blur_Col.a * b * v_colour.a);\n"
    "}\n";

// All three shaders share one vertex text; names and pixel texts are paired by position, so the
// two arrays must keep the same order.
std::vector<ShaderDesc> SdfShaders() {
  std::vector<ShaderDesc> out;
  const char* names[3] = {"__zz_sdf_shader", "__zz_sdf_effect_shader", "__zz_sdf_blur_shader"};
  const char* pixels[3] = {kSdfPlainPixelShader, kSdfEffectPixelShader, kSdfBlurPixelShader};
  for (int k = 0; k < 3; ++k) {
    ShaderDesc s;
    s.name = names[k];
    s.vertex_data = ShaderText(kSdfVertexShader);
    s.pixel_data = ShaderText(pixels[k]);
    out.push_back(s);
  }
  return out;
}

}  // namespace gamekit
