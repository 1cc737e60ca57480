/*
 * Turns the frames of a sprite into the glyphs of a font and puts that font in the font table. The
 * four public functions come down to two helpers, one that fills a new slot and one that swaps the
 * font of an existing slot. Both get their font from CFont::CreateFromSprite, which returns an
 * object even on failure and tells success through its valid flag, so the helper must delete an
 * invalid one. The variants that take a first code first write their characters out as a UTF-8
 * map, so one builder serves both kinds.
 */
#include "sprite/sprite_font.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "gfx/bitmap32.h"
#include "gfx/texture_table.h"
#include "sprite/font.h"
#include "sprite/font_internal.h"
#include "sprite/font_table.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "sprite/text_layout.h"
#include "sprite/vector_sprite.h"

namespace {

// A glyph's `w` holds its frame index.
constexpr int32_t kMaxSpriteGlyphs = 32767;

// Truncates toward zero and clamps to the int16 range: -2.9 gives -2 and 40000.7 gives 32767. The
// first test is negated so that a NaN, which fails every comparison, takes that branch too.
int16_t ToInt16(double value) {
  const double t = std::trunc(value);
  if (!(t >= -32768.0)) return -32768;  // NaN too
  if (t > 32767.0) return 32767;
  return static_cast<int16_t>(t);
}

// The horizontal extent of frame j that a proportional glyph advances by.
void FrameBounds(const CSprite* sprite, int32_t j, float* left, float* right) {
  *left = 0.0f;
  *right = static_cast<float>(sprite->width);
  // The page entry is preferred: a targetX of 3 and a targetW of 10 give 3 to 13. A frame with no
  // entry, timeline frame or bitmap keeps the full sprite width set above.
  if (sprite->type != SPRITE_TYPE_VECTOR && !sprite->tpes.empty()) {
    if (static_cast<size_t>(j) < sprite->tpes.size() && sprite->tpes[static_cast<size_t>(j)] != nullptr) {
      const TPE* tpe = sprite->tpes[static_cast<size_t>(j)];
      *left = static_cast<float>(tpe->targetX);
      *right = static_cast<float>(tpe->targetX + tpe->targetW);
    }
  } else if (sprite->type == SPRITE_TYPE_VECTOR) {
    const VectorTimeline* timeline = sprite->vectorTimeline;
    if (timeline != nullptr && timeline->frames != nullptr && j < timeline->frameCount) {
      *left = timeline->frames[j].left;
      *right = timeline->frames[j].right;
    }
  } else if (j < sprite->bitmapCount && static_cast<size_t>(j) < sprite->bitmaps.size() &&
             sprite->bitmaps[static_cast<size_t>(j)] != nullptr) {
    const BitmapBounds box = sprite->bitmaps[static_cast<size_t>(j)]->GetBoundingBox();
    *left = box.left;
    *right = box.right;
  }
}

// The map of Font_AddSprite: `count` consecutive code points from `first`.
std::string ConsecutiveMap(int32_t first, int32_t count) {
  std::string map;
  char bytes[4];
  for (int32_t i = 0; i < count; ++i) {
    // The sum is taken unsigned, so a large first code wraps instead of overflowing a signed int.
    const int n = UTF8_EncodeChar(bytes, static_cast<uint32_t>(first) + static_cast<uint32_t>(i));
    map.append(bytes, static_cast<size_t>(n));
  }
  return map;
}

// A missing sprite counts as 0 frames, which gives an empty map; CreateFromSprite then reports the
// failure.
int32_t FrameCountOf(int32_t spriteIndex) {
  const CSprite* sprite = Sprite_Get(spriteIndex);
  return sprite != nullptr ? std::clamp(sprite->frameCount, 0, kMaxSpriteGlyphs) : 0;
}

}  // namespace

// The caller owns the result, valid or not. Only frame 0's page entry is checked; later frames may
// lack one and then take the full sprite width.
CFont* CFont::CreateFromSprite(int32_t spriteIndex, const char* map, int32_t proportional, float separation) {
  auto* font = new CFont();
  CSprite* sprite = Sprite_Get(spriteIndex);
  if (sprite == nullptr) {
    font->valid = false;
    return font;
  }
  if (sprite->name != nullptr) font->name = font_internal::CopyName(sprite->name);
  if (sprite->tpes.empty() || sprite->tpes[0] == nullptr) {
    font->valid = false;
    return font;
  }
  font->spriteIndex = spriteIndex;

  // The map's characters, cut to 16 bits.
  const size_t length = map != nullptr ? std::strlen(map) : 0;
  // A UTF-8 character takes at least one byte, so the byte length bounds the number of codes. The
  // extra room lets a space be written after the last one.
  std::vector<int32_t> codes(length + 2, 0);
  const int32_t c = map != nullptr ? Text_Decode(map, length, codes.data()) : 0;
  bool hasSpace = false;
  for (int32_t i = 0; i < c; ++i) {
    // The cut comes before the space test, so code 0x10020 becomes 0x20 and counts as a space.
    codes[static_cast<size_t>(i)] &= 0xFFFF;
    if (codes[static_cast<size_t>(i)] == 32) hasSpace = true;
  }
  // Characters without a frame are dropped, and so are frames without a character. The map "AB" on
  // a sprite of 5 frames gives n = 2, and the added space makes it 3.
  int32_t n = std::min({c, std::max(sprite->frameCount, 0), kMaxSpriteGlyphs});
  const bool spaceAdded = !hasSpace;
  if (spaceAdded) codes[static_cast<size_t>(n++)] = 32;

  // One block: the records; the pointer array beside it.
  font->glyphCount = n;
  // The glyph pointers lead into this block, so it must not be resized while they are in use.
  font->glyphBlock.assign(static_cast<size_t>(n) * sizeof(CFontGlyph), 0);
  font->glyphs = new CFontGlyph*[static_cast<size_t>(std::max(n, 1))]();
  auto* records = reinterpret_cast<CFontGlyph*>(font->glyphBlock.data());
  const int16_t height = ToInt16(sprite->height);
  int32_t widest = -999;
  CFontGlyph* space = nullptr;
  for (int32_t j = 0; j < n; ++j) {
    CFontGlyph* g = new (&records[j]) CFontGlyph();
    float left = 0.0f, right = static_cast<float>(sprite->width);
    // An added space can lie past the last frame; it then keeps the full sprite width.
    if (j < sprite->frameCount && proportional == 1) FrameBounds(sprite, j, &left, &right);
    g->ch = static_cast<uint16_t>(codes[static_cast<size_t>(j)]);
    g->w = static_cast<int16_t>(j);
    g->h = height;
    // Bounds of 3 to 13 with a separation of 2 give a shift of 12 and an offset of -3.
    g->shift = ToInt16(static_cast<double>(right) - static_cast<double>(left) + static_cast<double>(separation));
    g->offset = ToInt16(-static_cast<double>(left));
    font->lineHeight = std::max<int32_t>(font->lineHeight, g->h);
    if (g->ch != 32)
      widest = std::max<int32_t>(widest, g->shift);
    else
      space = g;
    font->glyphs[j] = g;
  }
  // An added space is as wide as the widest glyph (kept when there is none).
  if (spaceAdded && space != nullptr && widest != -999) space->shift = static_cast<int16_t>(widest);
  // Sorting moves only the pointers; each record keeps its frame index in `w`. Stability leaves
  // repeated characters in map order.
  std::stable_sort(font->glyphs, font->glyphs + n,
                   [](const CFontGlyph* a, const CFontGlyph* b) { return a->ch < b->ch; });
  // `last` is the first code plus the glyph count, not the highest code: a space, 'A' and 'Z' give
  // 32 and 35.
  font->first = n > 0 ? font->glyphs[0]->ch : 32;
  font->last = font->first + n;
  return font;
}

namespace {

// The slot is taken before the font is built, so a failed build has to give it back. The slot's
// index also makes the name: index 7 becomes "__newfont7".
int32_t AddFont(int32_t spriteIndex, const char* map, int32_t proportional, float separation) {
  const int32_t index = Font_TakeSlot();
  CFont* font = CFont::CreateFromSprite(spriteIndex, map, proportional, separation);
  if (!font->valid) {
    delete font;
    Font_GiveBackSlot();
    return -1;
  }
  char name[32];
  std::snprintf(name, sizeof name, "__newfont%d", index);
  Font_SetSlot(index, font, name);
  return index;
}

// The new font is built before the slot is touched, so a failure leaves the old one in use. The
// old font is destroyed only after the slot has changed hands, so the table never points at a
// destroyed font.
bool ReplaceFont(int32_t fontIndex, int32_t spriteIndex, const char* map, int32_t proportional, float separation) {
  if (fontIndex < 0 || fontIndex >= Font_GetCount()) return false;
  CFont* font = CFont::CreateFromSprite(spriteIndex, map, proportional, separation);
  if (!font->valid) {
    delete font;
    return false;
  }
  CFont* old = Font_Get(fontIndex);
  Font_SetSlot(fontIndex, font, nullptr);
  Font_Destroy(old);
  return true;
}

}  // namespace

int32_t Font_AddSprite(int32_t spriteIndex, int32_t first, int32_t proportional, float separation) {
  const std::string map = ConsecutiveMap(first, FrameCountOf(spriteIndex));
  return AddFont(spriteIndex, map.c_str(), proportional, separation);
}

int32_t Font_AddSpriteExt(int32_t spriteIndex, const char* map, int32_t proportional, float separation) {
  return AddFont(spriteIndex, map, proportional, separation);
}

bool Font_ReplaceSprite(int32_t fontIndex, int32_t spriteIndex, int32_t first, int32_t proportional,
                        float separation) {
  // Checked here as well as in ReplaceFont, so that no map is built for an index outside the
  // table.
  if (fontIndex < 0 || fontIndex >= Font_GetCount()) return false;
  const std::string map = ConsecutiveMap(first, FrameCountOf(spriteIndex));
  return ReplaceFont(fontIndex, spriteIndex, map.c_str(), proportional, separation);
}

bool Font_ReplaceSpriteExt(int32_t fontIndex, int32_t spriteIndex, const char* map, int32_t proportional,
                           float separation) {
  return ReplaceFont(fontIndex, spriteIndex, map, proportional, separation);
}
