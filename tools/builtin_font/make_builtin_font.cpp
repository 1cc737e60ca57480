// Makes the data of the two default fonts:
// - the built-in font ("Roboto Mono" by name; the face is DejaVu Sans Mono):
//   characters 32 to 127 at 11 points and 96 dpi, rasterised with FreeType
//   into a white PNG atlas whose alpha is the coverage, with its 96-entry
//   glyph table {char, x, y, w, h, shift, offset, 0} (h counts from the top
//   of the line, so every glyph's cell starts at the line's top);
// - the debug font's 105-entry table {x, y, width, height} for characters
//   32 to 136 on the debug overlay's 256 x 128 font image (made by
//   tools/builtin_images: character c in cell c of a 16 x 8 grid of
//   16 x 16 cells, each glyph centred on its advance at 14 pixels).
//   Characters without an image (32, 127 and above) name an empty cell.
//
//   make_builtin_font FONT.ttf OUT.cpp [OUT.png]
//
// The output is committed (src/sprite/font_builtin_data.cpp and
// tools/builtin_font/builtin_font.png); run this again only to change them.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void PutBE32(Bytes* out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PngChunk(Bytes* out, const char* type, const Bytes& data) {
  PutBE32(out, static_cast<uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out->insert(out->end(), body.begin(), body.end());
  PutBE32(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

Bytes PngImage(int w, int h, const Bytes& rgba) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  PutBE32(&ihdr, static_cast<uint32_t>(w));
  PutBE32(&ihdr, static_cast<uint32_t>(h));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
  PngChunk(&out, "IHDR", ihdr);
  Bytes raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), rgba.begin() + static_cast<long>(y) * w * 4, rgba.begin() + static_cast<long>(y + 1) * w * 4);
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(size);
  compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
  packed.resize(size);
  PngChunk(&out, "IDAT", packed);
  PngChunk(&out, "IEND", {});
  return out;
}

struct Glyph {
  int ch, x, y, w, h, shift, offset;
};

int Ceil6(long v) { return static_cast<int>((v + 63) >> 6); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: make_builtin_font FONT.ttf OUT.cpp [OUT.png]\n");
    return 2;
  }
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, argv[1], 0, &face) != 0) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }

  // The built-in font: 11 points at 96 dpi, 16 glyphs a row.
  FT_Set_Char_Size(face, 0, 11 * 64, 96, 96);
  const long asc = face->size->metrics.ascender;
  const int lineHeight = Ceil6(face->size->metrics.height);
  const int cellW = Ceil6(face->size->metrics.max_advance) + 2;
  const int cellH = lineHeight + 2;
  constexpr int kPerRow = 16;
  const int texW = kPerRow * cellW, texH = 6 * cellH;
  Bytes rgba(static_cast<size_t>(texW) * texH * 4, 0);
  for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = rgba[i + 1] = rgba[i + 2] = 255;
  std::vector<Glyph> glyphs;
  for (int c = 32; c < 128; ++c) {
    const int i = c - 32;
    const int cx = (i % kPerRow) * cellW + 1, cy = (i / kPerRow) * cellH + 1;
    Glyph g{c, cx, cy, 0, 0, 0, 0};
    if (FT_Load_Char(face, static_cast<FT_ULong>(c), FT_LOAD_DEFAULT) == 0) {
      const FT_GlyphSlot s = face->glyph;
      g.shift = Ceil6(s->metrics.horiAdvance);
      g.offset = Ceil6(s->metrics.horiBearingX);
      if (c != 32 && c != 127 && FT_Render_Glyph(s, FT_RENDER_MODE_NORMAL) == 0) {
        const int top = std::max(0, Ceil6(asc - s->metrics.horiBearingY));
        const int rows = std::min(static_cast<int>(s->bitmap.rows), cellH - 2 - top);
        const int cols = std::min(static_cast<int>(s->bitmap.width), cellW - 2);
        g.w = cols;
        g.h = top + rows;
        for (int r = 0; r < rows; ++r) {
          for (int k = 0; k < cols; ++k) {
            rgba[(static_cast<size_t>(cy + top + r) * texW + cx + k) * 4 + 3] =
                s->bitmap.buffer[r * s->bitmap.pitch + k];
          }
        }
      }
    }
    glyphs.push_back(g);
  }
  const Bytes png = PngImage(texW, texH, rgba);

  // The debug font's table on the overlay image: the same rasterisation as
  // tools/builtin_images (14 pixels, each glyph centred on its advance).
  FT_Set_Pixel_Sizes(face, 0, 14);
  std::vector<uint8_t> debug;
  for (int c = 32; c <= 136; ++c) {
    const bool drawn = c >= 33 && c < 127;
    const int cell = drawn ? c : 127;  // the cell of 127 holds nothing
    int advance = 8;
    if (FT_Load_Char(face, static_cast<FT_ULong>(c < 127 ? c : 32), FT_LOAD_DEFAULT) == 0) {
      advance = static_cast<int>(face->glyph->advance.x >> 6);
    }
    advance = std::clamp(advance, 1, 16);
    debug.push_back(static_cast<uint8_t>((cell % 16) * 16 + (16 - advance) / 2));
    debug.push_back(static_cast<uint8_t>((cell / 16) * 16));
    debug.push_back(static_cast<uint8_t>(advance));
    debug.push_back(16);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);

  std::FILE* out = std::fopen(argv[2], "w");
  if (out == nullptr) return 1;
  std::fprintf(out,
               "// The default fonts' data, made by tools/builtin_font/make_builtin_font.\n"
               "// Do not edit: run the tool again.\n"
               "#include \"sprite/font_builtin_data.h\"\n\n");
  std::fprintf(out, "const int32_t kBuiltinFontLineHeight = %d;\n", lineHeight);
  std::fprintf(out, "const size_t kBuiltinFontPngSize = %zu;\n", png.size());
  std::fprintf(out, "alignas(4) const uint8_t kBuiltinFontPng[] = {\n");
  for (size_t i = 0; i < png.size(); ++i) std::fprintf(out, "%u,%s", png[i], (i % 32 == 31) ? "\n" : "");
  std::fprintf(out, "};\n\n");
  std::fprintf(out, "const int16_t kBuiltinFontGlyphs[kBuiltinFontGlyphCount][8] = {\n");
  for (const Glyph& g : glyphs) {
    std::fprintf(out, "    {%d, %d, %d, %d, %d, %d, %d, 0},\n", g.ch, g.x, g.y, g.w, g.h, g.shift, g.offset);
  }
  std::fprintf(out, "};\n\n");
  std::fprintf(out, "const uint8_t kDebugFontTable[kDebugFontGlyphCount][4] = {\n");
  for (size_t i = 0; i < debug.size(); i += 4) {
    std::fprintf(out, "    {%u, %u, %u, %u},\n", debug[i], debug[i + 1], debug[i + 2], debug[i + 3]);
  }
  std::fprintf(out, "};\n");
  std::fclose(out);
  if (argc == 4) {
    std::FILE* p = std::fopen(argv[3], "wb");
    if (p == nullptr) return 1;
    std::fwrite(png.data(), 1, png.size(), p);
    std::fclose(p);
  }
  return 0;
}
