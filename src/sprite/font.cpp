// The font record: construction, clearing, glyph and kerning lookup.
#include "sprite/font.h"

#include <cstring>

#include "core/memory_manager.h"
#include "gfx/texture_table.h"
#include "sprite/font_internal.h"

namespace font_internal {

// The copy includes the terminator and comes from new[], so it must be released with FreeName; a
// null name stays null.
char* CopyName(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text);
  char* out = new char[n + 1];
  std::memcpy(out, text, n + 1);
  return out;
}

// Nulling the caller's pointer makes a second call harmless, since delete[] on null does nothing.
void FreeName(char** name) {
  delete[] *name;
  *name = nullptr;
}

}  // namespace font_internal

namespace {

constexpr uint32_t kFallbackGlyph = 0x25AF;

// Binary search of the sorted glyph pointers: the index, or -1.
int32_t FindGlyph(CFontGlyph* const* glyphs, int32_t count, uint32_t code) {
  // Records hold 16-bit characters, so a larger code can't match. Clear nulls the table but keeps
  // glyphCount, so the null test is what stops a search after it.
  if (glyphs == nullptr || code > 0xFFFF) return -1;
  int32_t low = 0;
  int32_t high = count - 1;
  while (low <= high) {
    // With characters 32, 65, 66 and 9647, looking up 66 tries index 1 (65, too small), then index
    // 2, and returns 2. A count of 0 makes high -1 and skips the loop.
    const int32_t middle = low + (high - low) / 2;
    const uint32_t ch = glyphs[middle]->ch;
    if (ch == code) return middle;
    if (ch < code) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return -1;
}

}  // namespace

CFont::CFont() { sdfSpread = font_internal::CurrentSpread(); }

CFont::~CFont() {
  Clear();
  cache.Clear();
}

void CFont::Clear() {
  font_internal::FreeName(&name);
  CloseFace();
  // The face read from the bytes: they go after it.
  MemoryManager::Free(fileData);
  fileData = nullptr;
  fileSize = 0;
  // This frees just the pointer array; the records it points to live in glyphBlock and
  // kernedGlyphs, released next.
  delete[] glyphs;
  glyphs = nullptr;
  glyphBlock.clear();
  glyphBlock.shrink_to_fit();
  kernedGlyphs.clear();
  kernedGlyphs.shrink_to_fit();
  codeIndices.clear();
  codeIndices.shrink_to_fit();
  kerningCandidates.clear();
  kerningCandidates.shrink_to_fit();
  rangeCodes.clear();
  rangeCodes.shrink_to_fit();
  kerningScanned = false;
  kerningTableRead = false;
  delete[] cacheSlots;
  cacheSlots = nullptr;
  metricsPending.clear();
  metricsPending.shrink_to_fit();
  if (texture >= 0) GR_Texture_Free(texture);
  // The cells name the glyphs and the texture just freed.
  cache.Clear();
  delete[] coverage;
  coverage = nullptr;
  scaleX = 1.0f;
  scaleY = 1.0f;
  quadInset = 0.0f;
  size = 12.0f;
  ascenderOffset = 0;
  ascender = 0;
  bold = false;
  italic = false;
  first = 32;
  last = 128;
  valid = true;
  spriteIndex = -1;
  texture = -1;
  coverageSize = 0;
  lineHeight = 0;
}

CFontGlyph* CFont::GetGlyph(uint32_t code) {
  int32_t at = FindGlyph(glyphs, glyphCount, code);
  if (at < 0) {
    // The fallback itself was just searched for, so a second search would fail too.
    if (code == kFallbackGlyph) return nullptr;
    at = FindGlyph(glyphs, glyphCount, kFallbackGlyph);
    if (at < 0) return nullptr;
  }
  if (cacheSlots != nullptr) {
    // The first lookup reads the metrics (the record may grow for its
    // kerning pairs: read it after).
    if (metricsPending[static_cast<size_t>(at)] != 0) LoadMetrics(at);
    CFontGlyph* g = glyphs[at];
    // Glyphs without pixels, such as a space, take no cell. The size can be tested only after
    // LoadMetrics has filled the record.
    if (g->w > 0 && g->h > 0) CacheForDraw(at);
    return g;
  }
  return glyphs[at];
}

// Goes through GetGlyph, so measuring a run-time font can also load metrics and fill cache cells;
// an absent character gets the fallback's advance.
int32_t CFont::GetCharShift(uint32_t code) {
  const CFontGlyph* g = GetGlyph(code);
  return g != nullptr ? g->shift : 0;
}

int64_t CFont::GetTexture() const {
  if (tpe != nullptr) return static_cast<int64_t>(reinterpret_cast<uintptr_t>(tpe));
  return texture;
}

// Null means no kerning applies, and a null glyph is accepted, so a GetGlyph result can be passed
// straight in.
const CFontKerning* CFontGlyph::FindKerning(const CFontGlyph* glyph, uint32_t previous) {
  if (glyph == nullptr || glyph->kerningCount <= 0 || previous > 0xFFFF) return nullptr;
  const CFontKerning* pairs = glyph->Kerning();
  int32_t low = 0;
  int32_t high = glyph->kerningCount - 1;
  while (low <= high) {
    const int32_t middle = low + (high - low) / 2;
    const uint32_t ch = pairs[middle].ch;
    if (ch == previous) return &pairs[middle];
    if (ch < previous) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return nullptr;
}
