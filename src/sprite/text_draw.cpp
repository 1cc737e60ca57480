#include "sprite/text_draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/colour.h"
#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/texture_table.h"
#include "gfx/textured_quads.h"
#include "gfx/textured_quads_inline.h"
#include "sprite/font.h"
#include "sprite/font_effects.h"
#include "sprite/font_table.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "sprite/text_layout.h"

namespace {

// The text state (main thread only).
struct TextState {
  int32_t halign = 0;
  int32_t valign = 0;
};
TextState s_text;

constexpr float kDegToRad = 0.017453292f;

// ------------------------------------------------------------ passes

// Runs `draw(shadowPass)` once per pass, each pass of an SDF font wrapped in
// the distance-field shader's begin and end.
template <typename Draw>
void ForEachPass(CFont* font, const FontEffects* effects, Draw&& draw) {
  const FontEffects* e = effects != nullptr ? effects : &font->effects;
  // Font_HasShadowPass: an SDF font whose effects draw a drop shadow, and
  // no shader of the game drawing the text.
  const int first = Font_HasShadowPass(e) ? 0 : 1;
  for (int pass = first; pass <= 1; ++pass) {
    const bool shadow = pass == 0;
    if (font->sdfEnabled) Font_SDFBegin(shadow, effects);
    draw(shadow, *e);
    if (font->sdfEnabled) Font_SDFEnd();
  }
}

// ------------------------------------------------------------ glyph quads

// The alpha's top byte: trunc(alpha x 255), clamped. The draw alpha arrives
// as its byte / 255, so a hair is added for it to come back unchanged
// (127 / 255 x 255 is 126.99999 in floats).
uint32_t AlphaByte(float alpha) {
  const float a = std::clamp(alpha, 0.0f, 1.0f) * 255.0f + 0.001f;
  return static_cast<uint32_t>(std::min(a, 255.0f)) << 24;
}

// The four corner words of a glyph quad (TL, TR, BR, BL): the word at every
// corner, or corner-coded in the corner-id mode (the low bits of red and
// blue carry the corner).
void CornerWords(uint32_t word, uint32_t out[4]) {
  if (GR_Draw_GetCornerIdMode()) {
    out[0] = word & ~0x10001u;
    out[1] = (word | 1u) & ~0x10000u;
    out[2] = (word & ~1u) | 0x10000u;
    out[3] = word | 0x10001u;
  } else {
    out[0] = out[1] = out[2] = out[3] = word;
  }
}

// Where a texture font's glyph cells come from: the page entry's texture
// (cells relative to its source rectangle) or the run-time font's glyph
// cache texture.
struct GlyphSource {
  Graphics::BackendTexture* backend = nullptr;
  float texelW = 0.0f, texelH = 0.0f;
  float originX = 0.0f, originY = 0.0f;  // the page entry's source corner
  float inset = 0.0f;                    // texture inset (page fonts only)
  bool fromPage = false;
  TPE entry;
};

// Resolves the font's texture; false when it has none to draw from.
bool ResolveSource(const CFont* font, GlyphSource* out) {
  Texture* t = nullptr;
  if (font->tpe != nullptr) {
    out->entry = TPE_Decode(font->tpe);
    out->fromPage = true;
    out->originX = out->entry.srcX;
    out->originY = out->entry.srcY;
    out->inset = font->quadInset;
    t = GR_Texture_GetForDraw(out->entry.texture);
  } else if (font->texture >= 0) {
    t = GR_Texture_GetForDraw(font->texture);
  }
  if (t == nullptr || t->backend == nullptr) return false;
  out->backend = t->backend;
  out->texelW = t->texelWidth;
  out->texelH = t->texelHeight;
  return true;
}

// A run-time font's cache texture may be remade while glyphs are cached,
// so it is looked up again after each lookup.
bool RefreshSource(const CFont* font, GlyphSource* src) {
  if (src->fromPage) return src->backend != nullptr;
  return ResolveSource(font, src);
}

// The bordered cell's texture rectangle.
void CellUV(const GlyphSource& src, const CFontGlyph* g, float uv[4]) {
  const float i = src.inset;
  uv[0] = (src.originX + static_cast<float>(g->x) - 1.0f - i) * src.texelW;
  uv[1] = (src.originY + static_cast<float>(g->y) - 1.0f - i) * src.texelH;
  uv[2] = (src.originX + static_cast<float>(g->x) + static_cast<float>(g->w) + 1.0f + i) * src.texelW;
  uv[3] = (src.originY + static_cast<float>(g->y) + static_cast<float>(g->h) + 1.0f + i) * src.texelH;
}

// Six vertices (TL, TR, BR, BR, BL, TL) into the batch; false when the
// batch gives no room.
bool EmitQuad(Graphics::BackendTexture* texture, const float cx[4], const float cy[4], const float uv[4],
              const uint32_t c[4]) {
  auto* v = reinterpret_cast<Vertex24*>(Graphics::AllocVerts(4, texture, 24, 6));
  if (v == nullptr) return false;
  const textured_quads_internal::Quad q{{cx[0], cx[1], cx[2], cx[3]}, {cy[0], cy[1], cy[2], cy[3]}};
  textured_quads_internal::Write(v, q, uv[0], uv[1], uv[2], uv[3], c[0], c[1], c[2], c[3], Graphics::DrawDepth());
  return true;
}

// An axis-aligned glyph quad with its outer box widened by the inset.
bool EmitBox(const GlyphSource& src, const CFontGlyph* g, float left, float top, float right, float bottom,
             float inset, const uint32_t c[4]) {
  const float cx[4] = {left - inset, right + inset, right + inset, left - inset};
  const float cy[4] = {top - inset, top - inset, bottom + inset, bottom + inset};
  float uv[4];
  CellUV(src, g, uv);
  return EmitQuad(src.backend, cx, cy, uv, c);
}

// The kerning step before a glyph that follows `previous` (null: none).
float KerningBefore(const CFontGlyph* glyph, const CFontGlyph* previous) {
  if (previous == nullptr || glyph->kerningCount <= 0) return 0.0f;
  const CFontKerning* pair = CFontGlyph::FindKerning(glyph, previous->ch);
  return pair != nullptr ? static_cast<float>(pair->amount) : 0.0f;
}

// The sprite of a sprite font, null when it no longer exists.
CSprite* FontSprite(const CFont* font) {
  return font->spriteIndex >= 0 ? Sprite_Get(font->spriteIndex) : nullptr;
}

// Draws one glyph of a sprite font; false when the line stops. A skeleton
// sprite's pose sends the drawing instance its Other events, whose code may
// delete the sprite or put another in its place (the font itself is held by
// the draw): the line goes on only while the font still shows this sprite.
template <typename Draw>
bool DrawSpriteGlyph(const CSprite* sprite, const CFont* font, Draw&& draw) {
  const bool poses = sprite->type == SPRITE_TYPE_SKELETON;  // read while it surely lives
  draw();
  return !poses || FontSprite(font) == sprite;
}

float SdfSpread(const CFont* font) { return font->sdfEnabled ? static_cast<float>(font->sdfSpread) : 0.0f; }

uint32_t DrawColour() { return GR_Draw_GetColour() & 0xFFFFFFu; }
float DrawAlpha() { return static_cast<float>(GR_Draw_GetAlphaByte()) / 255.0f; }

// The horizontal offset of a line of width w by the text alignment.
int32_t AlignOffset(CFont* font, const int32_t* line) {
  if (s_text.halign == 0) return 0;
  const int32_t w = font->MeasureLine(line, 0.0f);
  return s_text.halign == 1 ? -(w / 2) : -w;
}

// The fractions of a gradient across a line W wide.
float Fraction(float t, int32_t W) {
  if (W <= 0) return 0.0f;
  return std::clamp(t / static_cast<float>(W), 0.0f, 1.0f);
}

struct Gradient {
  uint32_t c1, c2, c3, c4;
  // Corner colours of a glyph spanning [f0, f1] of the line.
  void At(float f0, float f1, uint32_t out[4]) const {
    out[0] = Colour_Merge(c1, c2, f0);
    out[1] = Colour_Merge(c1, c2, f1);
    out[2] = Colour_Merge(c4, c3, f1);
    out[3] = Colour_Merge(c4, c3, f0);
  }
};

}  // namespace

// ------------------------------------------------------------ text state

void Text_SetHAlign(int32_t align) { s_text.halign = align == 1 || align == 2 ? align : 0; }
int32_t Text_GetHAlign() { return s_text.halign; }
void Text_SetVAlign(int32_t align) { s_text.valign = align == 1 || align == 2 ? align : 0; }
int32_t Text_GetVAlign() { return s_text.valign; }

// ------------------------------------------------------------ line drawers

void Text_DrawLine(float x, float y, const int32_t* line, uint32_t colour, float alpha) {
  const FontUseHold hold;
  CFont* font = Font_SelectCurrent();
  if (font == nullptr || line == nullptr) return;
  const float sx = font->scaleX, sy = font->scaleY;
  y -= static_cast<float>(font->ascenderOffset) * sy;
  if (font->spriteIndex >= 0) {
    CSprite* sprite = FontSprite(font);
    if (sprite == nullptr) return;
    for (const int32_t* p = line; *p != 0; ++p) {
      const CFontGlyph* g = font->GetGlyph(static_cast<uint32_t>(*p));
      if (g == nullptr) continue;
      if (*p != 32 && !DrawSpriteGlyph(sprite, font, [&] {
            sprite->Draw(g->w, x + static_cast<float>(g->offset) * sx, y, sx, sy, 0.0f, colour & 0xFFFFFFu, alpha);
          }))
        return;
      x += static_cast<float>(g->shift) * sx;
    }
    return;
  }
  GlyphSource src;
  if (!ResolveSource(font, &src)) return;
  const float sp = SdfSpread(font);
  uint32_t c[4];
  CornerWords((colour & 0xFFFFFFu) | AlphaByte(alpha), c);
  const CFontGlyph* previous = nullptr;
  for (const int32_t* p = line; *p != 0; ++p) {
    const CFontGlyph* g = font->GetGlyph(static_cast<uint32_t>(*p));
    if (g == nullptr) continue;
    x += KerningBefore(g, previous) * sx;
    previous = g;
    if (g->w * g->h > 0 && RefreshSource(font, &src)) {
      const float left = (static_cast<float>(g->offset) - sp) * sx + x - 1.0f;
      const float top = y - 1.0f - sp;
      const float right = left + static_cast<float>(g->w + 2) * sx;
      const float bottom = top + static_cast<float>(g->h + 2) * sy;
      if (!EmitBox(src, g, left, top, right, bottom, font->quadInset, c)) return;
    }
    x += static_cast<float>(g->shift) * sx;
  }
}

void Text_DrawLineSpaced(CFont* font, float x, float y, const int32_t* line, uint32_t colour, float alpha,
                         float charSpacing, float gapExtra) {
  if (font == nullptr || line == nullptr) return;
  const FontUseHold hold;
  const float sx = font->scaleX, sy = font->scaleY;
  y += static_cast<float>(font->lineHeight - font->ascender - font->ascenderOffset) * sy;
  if (font->spriteIndex >= 0) {
    CSprite* sprite = FontSprite(font);
    if (sprite == nullptr) return;
    // The pen cancels the origin that the sprite draw applies.
    x += static_cast<float>(sprite->xoffset) * sx;
    y += static_cast<float>(sprite->yoffset) * sy;
    for (const int32_t* p = line; *p != 0; ++p) {
      const CFontGlyph* g = font->GetGlyph(static_cast<uint32_t>(*p));
      if (g == nullptr) continue;
      if (*p != 32 && !DrawSpriteGlyph(sprite, font, [&] {
            sprite->Draw(g->w, x + static_cast<float>(g->offset) * sx, y, sx, sy, 0.0f, colour & 0xFFFFFFu, alpha);
          }))
        return;
      x += static_cast<float>(g->shift) * sx + charSpacing;
    }
    return;
  }
  GlyphSource src;
  if (!ResolveSource(font, &src)) return;
  const float sp = SdfSpread(font);
  uint32_t c[4];
  CornerWords((colour & 0xFFFFFFu) | AlphaByte(alpha), c);
  const CFontGlyph* previous = nullptr;
  for (const int32_t* p = line; *p != 0; ++p) {
    const CFontGlyph* g = font->GetGlyph(static_cast<uint32_t>(*p));
    if (g != nullptr) {
      x += KerningBefore(g, previous) * sx;
      previous = g;
      if (g->w * g->h > 0 && RefreshSource(font, &src)) {
        const float left = (static_cast<float>(g->offset) - sp) * sx + x - 1.0f;
        const float top = y - 1.0f - sp;
        const float right = left + static_cast<float>(g->w + 2) * sx;
        const float bottom = top + static_cast<float>(g->h + 2) * sy;
        if (!EmitBox(src, g, left, top, right, bottom, font->quadInset, c)) return;
      }
      x += static_cast<float>(g->shift) * sx;
    }
    x += charSpacing;
    if (*p == 32) x += gapExtra;
  }
}

void Text_DrawLineTransformed(CFont* font, float x, float y, const int32_t* line, float xs, float ys, float angle,
                              uint32_t colour, float alpha) {
  if (font == nullptr || line == nullptr) return;
  const FontUseHold hold;
  uint32_t c[4];
  CornerWords((colour & 0xFFFFFFu) | AlphaByte(alpha), c);
  const float sp = SdfSpread(font);
  const float inset = font->quadInset;
  const auto asc = static_cast<float>(font->ascenderOffset);
  CSprite* sprite = nullptr;
  GlyphSource src;
  if (font->spriteIndex >= 0) {
    sprite = FontSprite(font);
    if (sprite == nullptr) return;
  } else if (!ResolveSource(font, &src)) {
    return;
  }
  if (std::fabs(angle) < 0.001f) {
    y -= asc * ys;
    const CFontGlyph* previous = nullptr;
    for (const int32_t* p = line; *p != 0; ++p) {
      const CFontGlyph* g = font->GetGlyph(static_cast<uint32_t>(*p));
      if (g == nullptr) continue;
      if (sprite != nullptr) {
        if (*p != 32 && !DrawSpriteGlyph(sprite, font, [&] {
              sprite->Draw(g->w, x + static_cast<float>(g->offset) * xs, y, xs, ys, angle, colour & 0xFFFFFFu, alpha);
            }))
          return;
      } else {
        x += KerningBefore(g, previous) * xs;
        previous = g;
        if (g->w * g->h > 0 && RefreshSource(font, &src)) {
          const float left = (static_cast<float>(g->offset) - 1.0f - sp) * xs + x;
          const float top = y - (sp + 1.0f) * ys;
          const float right = left + static_cast<float>(g->w + 2) * xs;
          const float bottom = top + static_cast<float>(g->h + 2) * ys;
          if (!EmitBox(src, g, left, top, right, bottom, inset, c)) return;
        }
      }
      x += static_cast<float>(g->shift) * xs;
    }
    return;
  }
  const float r = angle * kDegToRad;
  const float sn = std::sin(r), co = std::cos(r);
  x -= asc * sn * ys;
  y -= asc * co * ys;
  // A local offset (lx, ly) from the pen on the screen.
  auto mapX = [&](float px, float lx, float ly) { return px + lx * co + ly * sn; };
  auto mapY = [&](float py, float lx, float ly) { return py - lx * sn + ly * co; };
  const CFontGlyph* previous = nullptr;
  for (const int32_t* p = line; *p != 0; ++p) {
    const CFontGlyph* g = font->GetGlyph(static_cast<uint32_t>(*p));
    if (g == nullptr) continue;
    if (sprite != nullptr) {
      const float lx = static_cast<float>(g->offset) * xs;
      if (*p != 32 && !DrawSpriteGlyph(sprite, font, [&] {
            sprite->Draw(g->w, mapX(x, lx, 0.0f), mapY(y, lx, 0.0f), xs, ys, angle, colour & 0xFFFFFFu, alpha);
          }))
        return;
    } else {
      const float k = KerningBefore(g, previous) * xs;
      x = mapX(x, k, 0.0f);
      y = mapY(y, k, 0.0f);
      previous = g;
      if (g->w * g->h > 0 && RefreshSource(font, &src)) {
        // The cell in the glyph's own frame, widened by the inset on every
        // side, then rotated about the pen.
        const float L = (static_cast<float>(g->offset) - sp - 1.0f) * xs - inset;
        const float T = -(sp + 1.0f) * ys - inset;
        const float R = L + static_cast<float>(g->w + 2) * xs + 2.0f * inset;
        const float B = T + static_cast<float>(g->h + 2) * ys + 2.0f * inset;
        const float lx[4] = {L, R, R, L}, ly[4] = {T, T, B, B};
        float cx[4], cy[4];
        for (int i = 0; i < 4; ++i) {
          cx[i] = mapX(x, lx[i], ly[i]);
          cy[i] = mapY(y, lx[i], ly[i]);
        }
        float uv[4];
        CellUV(src, g, uv);
        if (!EmitQuad(src.backend, cx, cy, uv, c)) return;
      }
    }
    const float adv = static_cast<float>(g->shift) * xs;
    x = mapX(x, adv, 0.0f);
    y = mapY(y, adv, 0.0f);
  }
}

namespace {

// One bordered glyph cell through the general textured-quad draws (page
// entry or glyph-cache texture); angle in radians.
void DrawCellGeneral(const CFont* font, const CFontGlyph* g, float x, float y, float xs, float ys, float angle,
                     const uint32_t c[4], float alpha) {
  const auto left = static_cast<float>(g->x - 1), top = static_cast<float>(g->y - 1);
  const auto w = static_cast<float>(g->w + 2), h = static_cast<float>(g->h + 2);
  if (font->tpe != nullptr) {
    TPE entry = TPE_Decode(font->tpe);
    GR_TPE_DrawGeneral(&entry, left, top, w, h, x, y, xs, ys, angle, c[0], c[1], c[2], c[3], alpha);
  } else if (font->texture >= 0) {
    GR_Texture_DrawGeneral(font->texture, left, top, w, h, x, y, xs, ys, angle, c[0], c[1], c[2], c[3], alpha);
  }
}

}  // namespace

void Text_DrawLineColour(float x, float y, const int32_t* line, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                         float alpha) {
  CFont* font = Font_SelectCurrent();
  if (font == nullptr || line == nullptr) return;
  const float sx = font->scaleX, sy = font->scaleY;
  const Gradient grad{c1, c2, c3, c4};
  const int32_t W = font->MeasureLine(line, 0.0f);
  float t = 0.0f;
  uint32_t c[4];
  y -= static_cast<float>(font->ascenderOffset) * sy;
  if (font->spriteIndex >= 0) {
    CSprite* sprite = FontSprite(font);
    if (sprite == nullptr) return;
    x -= static_cast<float>(sprite->xoffset) * sx;
    y -= static_cast<float>(sprite->yoffset) * sy;
    for (const int32_t* p = line; *p != 0; ++p) {
      const CFontGlyph* g = font->GetGlyph(static_cast<uint32_t>(*p));
      if (g == nullptr) continue;
      const float adv = static_cast<float>(g->shift) * font->scaleX;
      if (*p != 32) {
        grad.At(Fraction(t, W), Fraction(t + adv, W), c);
        sprite->DrawGeneral(g->w, 0.0f, 0.0f, static_cast<float>(sprite->width), static_cast<float>(sprite->height),
                            x + static_cast<float>(g->offset) * sx, y, sx, sy, 0.0f, c[0], c[1], c[2], c[3], alpha);
      }
      t += adv;
      x += static_cast<float>(g->shift) * sx;
    }
    return;
  }
  if (font->tpe == nullptr && font->texture < 0) return;
  const float sp = SdfSpread(font);
  const bool fromPage = font->tpe != nullptr;
  const CFontGlyph* previous = nullptr;
  for (const int32_t* p = line; *p != 0; ++p) {
    const CFontGlyph* g = font->GetGlyph(static_cast<uint32_t>(*p));
    if (g == nullptr) continue;
    x += KerningBefore(g, previous) * sx;
    previous = g;
    const float adv = static_cast<float>(g->shift) * font->scaleX;
    if (g->w * g->h > 0) {
      grad.At(Fraction(t, W), Fraction(t + adv, W), c);
      // The offset is not scaled here; the page's cells are drawn at the
      // font's scale, the glyph cache's at 1.
      DrawCellGeneral(font, g, x + static_cast<float>(g->offset) - sp - 1.0f, y - 1.0f - sp,
                      fromPage ? sx : 1.0f, fromPage ? sy : 1.0f, 0.0f, c, alpha);
    }
    t += adv;
    x += static_cast<float>(g->shift) * sx;
  }
}

void Text_DrawLineTransformedColour(float x, float y, const int32_t* line, float xs, float ys, float angle,
                                    uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
  // The font stays until the text ends, whatever its glyphs' draws run.
  const FontUseHold hold;
  CFont* font = Font_SelectCurrent();
  if (font == nullptr || line == nullptr) return;
  const float r = angle * kDegToRad;
  const float sn = std::sin(r), co = std::cos(r);
  const auto asc = static_cast<float>(font->ascenderOffset);
  x -= asc * sn * ys;
  y -= asc * co * ys;
  auto mapX = [&](float px, float lx, float ly) { return px + lx * co + ly * sn; };
  auto mapY = [&](float py, float lx, float ly) { return py - lx * sn + ly * co; };
  const Gradient grad{c1, c2, c3, c4};
  const int32_t W = font->MeasureLine(line, 0.0f);
  float t = 0.0f;
  uint32_t c[4];
  if (font->spriteIndex >= 0) {
    CSprite* sprite = FontSprite(font);
    if (sprite == nullptr) return;
    // Minus the sprite's origin in the rotated, scaled frame.
    const float ox = -static_cast<float>(sprite->xoffset) * xs, oy = -static_cast<float>(sprite->yoffset) * ys;
    const float px = mapX(x, ox, oy), py = mapY(y, ox, oy);
    x = px;
    y = py;
    for (const int32_t* p = line; *p != 0; ++p) {
      const CFontGlyph* g = font->GetGlyph(static_cast<uint32_t>(*p));
      if (g == nullptr) continue;
      const float adv = static_cast<float>(g->shift) * font->scaleX;
      if (*p != 32) {
        grad.At(Fraction(t, W), Fraction(t + adv, W), c);
        const float lx = static_cast<float>(g->offset) * xs;
        sprite->DrawGeneral(g->w, 0.0f, 0.0f, static_cast<float>(sprite->width), static_cast<float>(sprite->height),
                            mapX(x, lx, 0.0f), mapY(y, lx, 0.0f), xs, ys, angle, c[0], c[1], c[2], c[3], alpha);
      }
      t += adv;
      const float step = static_cast<float>(g->shift) * xs;
      x = mapX(x, step, 0.0f);
      y = mapY(y, step, 0.0f);
    }
    return;
  }
  if (font->tpe == nullptr && font->texture < 0) return;
  const float sp = SdfSpread(font);
  const CFontGlyph* previous = nullptr;
  for (const int32_t* p = line; *p != 0; ++p) {
    const CFontGlyph* g = font->GetGlyph(static_cast<uint32_t>(*p));
    if (g == nullptr) continue;
    const float k = KerningBefore(g, previous) * xs;
    x = mapX(x, k, 0.0f);
    y = mapY(y, k, 0.0f);
    previous = g;
    const float adv = static_cast<float>(g->shift) * font->scaleX;
    if (g->w * g->h > 0) {
      grad.At(Fraction(t, W), Fraction(t + adv, W), c);
      const float lx = (static_cast<float>(g->offset) - sp - 1.0f) * xs, ly = -(sp + 1.0f) * ys;
      DrawCellGeneral(font, g, mapX(x, lx, ly), mapY(y, lx, ly), xs, ys, r, c, alpha);
    }
    t += adv;
    const float step = static_cast<float>(g->shift) * xs;
    x = mapX(x, step, 0.0f);
    y = mapY(y, step, 0.0f);
  }
}

// ------------------------------------------------------------ whole texts

void Text_Draw(float x, float y, const char* text, int32_t separation, int32_t wrapWidth) {
  // The font stays until the text ends, whatever its glyphs' draws run.
  const FontUseHold hold;
  CFont* font = Font_SelectCurrent();
  if (font == nullptr || text == nullptr) return;
  TextLineList lines;
  Text_SplitLines(text, wrapWidth, &lines);
  const int32_t count = lines.GetCount();
  if (count == 0) return;
  const int32_t lh = Text_ScaledLineHeight(font);
  if (separation < 0) separation = lh;
  // The lines' part in 64 bits: a separation near the top of the int32
  // range times the line count does not fit 32.
  const int64_t block = (int64_t{count} - 1) * separation;
  if (s_text.valign == 1) {
    y -= static_cast<float>(lh / 2);
    y -= static_cast<float>(block / 2);
  } else if (s_text.valign == 2) {
    y -= static_cast<float>(lh);
    y -= static_cast<float>(block);
  }
  const uint32_t colour = DrawColour();
  const float alpha = DrawAlpha();
  ForEachPass(font, nullptr, [&](bool shadow, const FontEffects& e) {
    const float x0 = shadow ? x + e.dropShadowOffsetX : x;
    float ly = shadow ? y + e.dropShadowOffsetY : y;
    for (TextLine* line = lines.Head(); line != nullptr; line = line->next, ly += static_cast<float>(separation)) {
      if (line->codePoints[0] == 0) continue;
      const int32_t offset = AlignOffset(font, line->codePoints);
      Text_DrawLine(x0 + static_cast<float>(offset), ly, line->codePoints, colour, alpha);
    }
  });
}

void Text_DrawColour(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, uint32_t c1,
                     uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
  CFont* font = Font_SelectCurrent();
  if (font == nullptr || text == nullptr) return;
  TextLineList lines;
  Text_SplitLines(text, wrapWidth, &lines);
  const int32_t count = lines.GetCount();
  if (count == 0) return;
  const int32_t lh = Text_ScaledLineHeight(font);
  if (separation < 0) separation = lh;
  const int64_t block = int64_t{count} * separation;  // beyond 32 bits for huge separations
  if (s_text.valign == 1)
    y -= static_cast<float>(block / 2);
  else if (s_text.valign == 2)
    y -= static_cast<float>(block);
  ForEachPass(font, nullptr, [&](bool shadow, const FontEffects& e) {
    const float x0 = shadow ? x + e.dropShadowOffsetX : x;
    float ly = shadow ? y + e.dropShadowOffsetY : y;
    for (TextLine* line = lines.Head(); line != nullptr; line = line->next, ly += static_cast<float>(separation)) {
      if (line->codePoints[0] == 0) continue;
      const int32_t offset = AlignOffset(font, line->codePoints);
      Text_DrawLineColour(x0 + static_cast<float>(offset), ly, line->codePoints, c1, c2, c3, c4, alpha);
    }
  });
}

namespace {

// The transformed draws' shared walk: lines stepped down the rotated
// vertical, aligned along the rotated horizontal, the shadow pass moved by
// the scaled and rotated shadow offsets.
template <typename DrawLine>
void DrawTransformedLines(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, float xscale,
                          float yscale, float angle, DrawLine&& drawLine) {
  // The font stays until the text ends, whatever its glyphs' draws run.
  const FontUseHold hold;
  CFont* font = Font_SelectCurrent();
  if (font == nullptr || text == nullptr) return;
  TextLineList lines;
  Text_SplitLines(text, wrapWidth, &lines);
  const int32_t count = lines.GetCount();
  if (count == 0) return;
  const int32_t lh = Text_ScaledLineHeight(font);
  if (separation < 0) separation = lh;
  const float a = angle * 3.1415927f / 180.0f;
  const float sn = std::sin(a), co = std::cos(a);
  const float dx = sn * yscale * static_cast<float>(separation);
  const float dy = co * yscale * static_cast<float>(separation);
  if (s_text.valign == 1) {
    x -= static_cast<float>(count) * dx * 0.5f;
    y -= static_cast<float>(count) * dy * 0.5f;
  } else if (s_text.valign == 2) {
    x -= static_cast<float>(count) * dx;
    y -= static_cast<float>(count) * dy;
  }
  const float xs = xscale * font->scaleX, ys = yscale * font->scaleY;
  ForEachPass(font, nullptr, [&](bool shadow, const FontEffects& e) {
    float x0 = x, y0 = y;
    if (shadow) {
      const float ox = xs * e.dropShadowOffsetX, oy = ys * e.dropShadowOffsetY;
      x0 = x + ox * co + oy * sn;
      y0 = y - ox * sn + oy * co;
    }
    for (TextLine* line = lines.Head(); line != nullptr; line = line->next, x0 += dx, y0 += dy) {
      if (line->codePoints[0] == 0) continue;
      float h = 0.0f;
      if (s_text.halign != 0) {
        const auto w = static_cast<float>(font->MeasureLine(line->codePoints, 0.0f));
        h = s_text.halign == 1 ? -(w * xscale * 0.5f) : -(w * xscale);
      }
      drawLine(font, x0 + h * co, y0 - h * sn, line->codePoints, xs, ys);
    }
  });
}

}  // namespace

void Text_DrawTransformed(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, float xscale,
                          float yscale, float angle) {
  const uint32_t colour = DrawColour();
  const float alpha = DrawAlpha();
  DrawTransformedLines(x, y, text, separation, wrapWidth, xscale, yscale, angle,
                       [&](CFont* font, float lx, float ly, const int32_t* line, float xs, float ys) {
                         Text_DrawLineTransformed(font, lx, ly, line, xs, ys, angle, colour, alpha);
                       });
}

void Text_DrawTransformedColour(float x, float y, const char* text, int32_t separation, int32_t wrapWidth,
                                float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                                uint32_t c4, float alpha) {
  DrawTransformedLines(x, y, text, separation, wrapWidth, xscale, yscale, angle,
                       [&](CFont*, float lx, float ly, const int32_t* line, float xs, float ys) {
                         Text_DrawLineTransformedColour(lx, ly, line, xs, ys, angle, c1, c2, c3, c4, alpha);
                       });
}

void Text_DrawLayout(float x, float y, TextLineList* lines, float charSpacing, const FontEffects* effects) {
  // The font stays until the text ends, whatever its glyphs' draws run.
  const FontUseHold hold;
  CFont* font = Font_SelectCurrent();
  if (font == nullptr || lines == nullptr) return;
  const uint32_t colour = DrawColour();
  const float alpha = DrawAlpha();
  ForEachPass(font, effects, [&](bool shadow, const FontEffects& e) {
    const float x0 = shadow ? x + e.dropShadowOffsetX : x;
    const float y0 = shadow ? y + e.dropShadowOffsetY : y;
    for (TextLine* line = lines->Head(); line != nullptr; line = line->next) {
      if (line->codePoints == nullptr || line->codePoints[0] == 0) continue;
      Text_DrawLineSpaced(font, x0 + line->offsetX, y0 + line->offsetY, line->codePoints, colour, alpha,
                          charSpacing, line->gapExtra);
    }
  });
}
