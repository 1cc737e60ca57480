/*
 * Draws text from a fixed bitmap font, solid rectangles and a table of texture groups by writing
 * 24-byte vertices into the renderer's batch. BitmapText_Init fills the file-wide texture pointer
 * that text drawing uses, and BitmapText_Free clears it. The outlined, formatted and centred forms
 * all end in DebugOverlay_DrawText, which looks each character up in the glyph table and returns
 * how far the pen moved.
 */
#include "overlay/bitmap_text.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "debug/debug_overlay.h"
#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/render_states.h"
#include "gfx/texture_groups.h"
#include "overlay/ui_backend.h"
#include "sprite/font_builtin_data.h"

namespace {

Graphics::BackendTexture* g_font_texture = nullptr;

// A row holds the glyph's left, top, width and height in texels of the font image. The table
// starts at the space, so code 65 is row 33; codes outside it give null, which the callers skip.
const uint8_t* Glyph(uint32_t code) {
  if (code < 32 || code >= 32u + static_cast<uint32_t>(kDebugFontGlyphCount)) return nullptr;
  return kDebugFontTable[code - 32];
}

const char* StatusText(int32_t status) {
  switch (status) {
    case kGroupStatusUnloaded: return "Unloaded";
    case kGroupStatusLoading: return "Loading";
    case kGroupStatusLoaded: return "Loaded";
    case kGroupStatusFetched: return "Fetched";
    default: return "Unknown";
  }
}

}  // namespace

void BitmapText_Init() {
  size_t size = 0;
  const uint8_t* image = DebugOverlay_FontImage(&size);
  g_font_texture = nullptr;
  if (image == nullptr || !Graphics::HasDevice()) return;
  Graphics::TextureInfo info;
  g_font_texture = Graphics::CreateTextureFromImage(image, size, &info, false);
}

Graphics::BackendTexture* DebugOverlay_FontTexture() { return g_font_texture; }

void BitmapText_Free() {
  if (g_font_texture != nullptr) Graphics::FreeTexture(g_font_texture);
  g_font_texture = nullptr;
}

void BitmapText_BindTexture(bool bind) {
  Graphics::BackendTexture* t = bind ? g_font_texture : nullptr;
  RenderStates().SetTexture(0, t);
  Graphics::SetTexture(0, t, false);
}

// The width is unscaled; tabs and characters outside the font add nothing, and a null text gives
// 0.
int32_t BitmapText_Width(const char* text) {
  int32_t w = 0;
  for (const char* c = text; c != nullptr && *c != 0; ++c) {
    if (const uint8_t* g = Glyph(static_cast<uint8_t>(*c))) w += g[2];
  }
  return w;
}

int32_t DebugOverlay_DrawText(float x, float y, float x_scale, float y_scale, uint32_t colour, const char* text,
                              int32_t max_chars) {
  if (text == nullptr) return 0;
  const auto length = static_cast<int32_t>(std::strlen(text));
  const int32_t n = std::max(0, std::min(max_chars, length));
  const auto start_x = static_cast<float>(static_cast<int32_t>(x));
  float pen_x = start_x;
  const auto pen_y = static_cast<float>(static_cast<int32_t>(y));
  if (n == 0) return 0;
  // Six vertices per character are reserved up front. Spaces, tabs and unknown characters write
  // none, so the filled vertices stay contiguous and the spare tail is handed back after the loop.
  auto* v = reinterpret_cast<Vertex24*>(Graphics::AllocVerts(4, g_font_texture, 24, 6 * n));
  int32_t unused = n;
  for (int32_t i = 0; i < n; ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c == '\t') {
      // Tab stops are multiples of 64 window pixels, not counted from the text's start: a pen at
      // 70 moves to 128, one at 64 stays.
      pen_x = std::floor((pen_x + 63.0f) / 64.0f) * 64.0f;
      continue;
    }
    const uint8_t* g = Glyph(c);
    if (g == nullptr) continue;
    const float advance = static_cast<float>(g[2]) * x_scale;
    // Without vertices the pen still advances, so the returned width does not change.
    if (c != ' ' && v != nullptr) {
      const float x2 = pen_x + advance;
      const float y2 = pen_y + static_cast<float>(g[3]) * y_scale;
      const float u1 = static_cast<float>(g[0]) / 256.0f, v1 = static_cast<float>(g[1]) / 128.0f;
      const float u2 = static_cast<float>(g[0] + g[2]) / 256.0f, v2 = static_cast<float>(g[1] + g[3]) / 128.0f;
      // Two triangles split the glyph along the diagonal from top left to bottom right; v[2] and
      // v[3] coincide, as do v[0] and v[5].
      v[0] = {u1, v1, colour, pen_x, pen_y, 0.7f};
      v[1] = {u2, v1, colour, x2, pen_y, 0.7f};
      v[2] = {u2, v2, colour, x2, y2, 0.7f};
      v[3] = {u2, v2, colour, x2, y2, 0.7f};
      v[4] = {u1, v2, colour, pen_x, y2, 0.7f};
      v[5] = {u1, v1, colour, pen_x, pen_y, 0.7f};
      v += 6;
      --unused;
    }
    pen_x += advance;
  }
  if (v != nullptr && unused > 0) Graphics::UnallocVerts(6 * unused);
  return static_cast<int32_t>(pen_x - start_x);
}

int32_t DebugOverlay_DrawTextOutlinedText(float x, float y, uint32_t outline, uint32_t colour, const char* text) {
  if (text == nullptr) return 0;
  const int32_t all = 0x7FFFFFFF;
  // The four outline copies come first so that the text covers them; the 2 added to the result
  // allows for one outline pixel on each side.
  DebugOverlay_DrawText(x - 1.0f, y - 1.0f, 1.0f, 1.0f, outline, text, all);
  DebugOverlay_DrawText(x + 1.0f, y - 1.0f, 1.0f, 1.0f, outline, text, all);
  DebugOverlay_DrawText(x - 1.0f, y + 1.0f, 1.0f, 1.0f, outline, text, all);
  DebugOverlay_DrawText(x + 1.0f, y + 1.0f, 1.0f, 1.0f, outline, text, all);
  return DebugOverlay_DrawText(x, y, 1.0f, 1.0f, colour, text, all) + 2;
}

int32_t DebugOverlay_DrawTextOutlinedF(float x, float y, uint32_t outline, uint32_t colour, const char* format, ...) {
  if (format == nullptr) return 0;
  // Texts longer than the line are cut at 2,047 characters.
  char line[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // The formatted line goes on as plain text, so percent signs in it are not expanded a second
  // time.
  return DebugOverlay_DrawTextOutlinedText(x, y, outline, colour, line);
}

void DebugOverlay_DrawTextCentred(float y, uint32_t outline, uint32_t colour, const char* text) {
  if (text == nullptr) return;
  // A window 800 wide and a text 101 wide give (800 - 101 + 1) / 2 = 350.
  const int32_t x = (Overlay_WindowWidth() - BitmapText_Width(text) + 1) / 2;
  DebugOverlay_DrawTextOutlinedText(static_cast<float>(x), y, outline, colour, text);
}

void BitmapText_DrawRect(float x, float y, float w, float h, uint32_t colour) {
  auto* v = reinterpret_cast<Vertex24*>(Graphics::AllocVerts(5, nullptr, 24, 4));
  if (v == nullptr) return;
  // The corners zigzag through bottom left, top left, bottom right and top right, so each run of
  // three vertices covers one half of the rectangle.
  v[0] = {0.0f, 0.0f, colour, x, y + h, 0.0f};
  v[1] = {0.0f, 0.0f, colour, x, y, 0.0f};
  v[2] = {0.0f, 0.0f, colour, x + w, y + h, 0.0f};
  v[3] = {0.0f, 0.0f, colour, x + w, y, 0.0f};
}

void DebugOverlay_DrawTextureGroupPanel() {
  const int32_t count = TextureGroup_Count();
  float w = 200.0f;
  for (int32_t i = 0; i < count; ++i) {
    // The name column takes 200 pixels or the widest name plus 20, whichever is more; names that
    // the list below leaves out count too.
    if (const TextureGroup* g = TextureGroup_Get(i))
      w = std::max(w, static_cast<float>(BitmapText_Width(g->name.c_str()) + 20));
  }
  constexpr uint32_t kWhite = 0xFFFFFFFFu, kBlack = 0xFF000000u;
  const float line = DebugOverlay_LineHeight();
  DebugOverlay_DrawTextOutlined(10.0f, 100.0f, kBlack, kWhite, "Texture Group Info");
  float y = 100.0f + 2.0f * line;
  DebugOverlay_DrawTextOutlined(10.0f, y, kBlack, kWhite, "Name:");
  DebugOverlay_DrawTextOutlined(w + 10.0f, y, kBlack, kWhite, "Status:");
  y += line;
  for (int32_t i = 0; i < count; ++i) {
    const TextureGroup* g = TextureGroup_Get(i);
    // Skipped groups do not move y, so the list shows no gaps.
    if (g == nullptr || g->name.compare(0, 6, "__ZZ__") == 0) continue;
    DebugOverlay_DrawTextOutlined(10.0f, y, kBlack, kWhite, g->name.c_str());
    DebugOverlay_DrawTextOutlined(w + 10.0f, y, kBlack, kWhite, StatusText(TextureGroup_GetStatus(i)));
    y += line;
  }
}
