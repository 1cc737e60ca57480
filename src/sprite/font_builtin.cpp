// The two default fonts: the built-in font of version-2 games (its image
// and glyph table are data of the program) and the debug font of older
// games, drawn from the debug overlay's font image. A default font owns its
// page entry and its texture; both go with the font.
#include <algorithm>
#include <cstring>

#include "debug/debug_overlay.h"
#include "services/game_header.h"
#include "gfx/texture_table.h"
#include "sprite/font.h"
#include "sprite/font_builtin_data.h"
#include "sprite/font_internal.h"

namespace {

class CDefaultFont : public CFont {
 public:
  ~CDefaultFont() override {
    if (tpe != nullptr) TexturePages_Remove(tpe);
    tpe = nullptr;
    // Only a slot that still holds this font's texture is freed: the
    // texture table may have been emptied (and its slots reused) since.
    Texture* record = GR_Texture_GetRecord(textureSlot);
    if (record != nullptr && backend != nullptr && record->backend == backend) GR_Texture_Free(textureSlot);
  }

  // Builds the glyph block from {x, y, w, h, shift, offset} rows.
  void SetGlyphs(int32_t count, const int16_t (*rows)[8]) {
    glyphBlock.assign(static_cast<size_t>(count) * sizeof(CFontGlyph), 0);
    glyphs = new CFontGlyph*[static_cast<size_t>(count)]();
    glyphCount = count;
    lineHeight = 0;
    for (int32_t i = 0; i < count; ++i) {
      CFontGlyph* g = reinterpret_cast<CFontGlyph*>(glyphBlock.data() + i * sizeof(CFontGlyph));
      g->ch = static_cast<uint16_t>(rows[i][0]);
      g->x = rows[i][1];
      g->y = rows[i][2];
      g->w = rows[i][3];
      g->h = rows[i][4];
      g->shift = rows[i][5];
      g->offset = rows[i][6];
      glyphs[i] = g;
      lineHeight = std::max<int32_t>(lineHeight, g->h);
    }
  }

  // The page entry covering the whole texture.
  void SetPage(int32_t slot, int32_t width, int32_t height) {
    textureSlot = slot;
    Texture* record = GR_Texture_GetRecord(slot);
    backend = record != nullptr ? record->backend : nullptr;
    TPE entry;
    entry.srcW = entry.targetW = entry.boundW = static_cast<int16_t>(width);
    entry.srcH = entry.targetH = entry.boundH = static_cast<int16_t>(height);
    entry.texture = static_cast<int16_t>(slot);
    tpe = TexturePages_Add(entry);
    texWidth = width;
    texHeight = height;
  }

 private:
  int32_t textureSlot = -1;
  Graphics::BackendTexture* backend = nullptr;
};

}  // namespace

namespace font_internal {

bool IsVersion2Game() { return GameHeader().format2; }

CFont* CreateBuiltinFont() {
  auto* font = new CDefaultFont();
  font->name = CopyName("Roboto Mono");
  font->size = 11.0f;
  font->bold = true;
  font->italic = false;
  font->first = 32;
  font->charset = 1;
  font->antialias = 2;
  font->last = 127;
  font->SetGlyphs(kBuiltinFontGlyphCount, kBuiltinFontGlyphs);
  const int32_t slot = GR_Texture_CreateFromImage(kBuiltinFontPng, kBuiltinFontPngSize);
  const Texture* record = GR_Texture_GetRecord(slot);
  font->SetPage(slot, record != nullptr ? record->width : 0, record != nullptr ? record->height : 0);
  return font;
}

CFont* CreateDebugFont() {
  auto* font = new CDefaultFont();
  font->name = CopyName("debug");
  font->size = 10.0f;
  font->first = 32;
  font->last = 136;
  font->antialias = 3;
  font->quadInset = 0.5f;
  int16_t rows[kDebugFontGlyphCount][8] = {};
  for (int32_t i = 0; i < kDebugFontGlyphCount; ++i) {
    const uint8_t* t = kDebugFontTable[i];
    const int16_t row[8] = {static_cast<int16_t>(32 + i), t[0], t[1], t[2], t[3], t[2], 0, 0};
    std::memcpy(rows[i], row, sizeof row);
  }
  font->SetGlyphs(kDebugFontGlyphCount, rows);
  // The overlay's image at 256 x 128 (texel size 1/256 by 1/128).
  size_t bytes = 0;
  const uint8_t* image = DebugOverlay_FontImage(&bytes);
  const int32_t slot = image != nullptr ? GR_Texture_CreateFromImage(image, bytes) : -1;
  font->SetPage(slot, 256, 128);
  return font;
}

}  // namespace font_internal
