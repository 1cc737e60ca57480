// Run-time fonts: font_add opens a font file through FreeType, builds the
// glyph metrics and kerning pairs from it and rasterises glyphs on demand
// into the font's glyph cache (glyph_cache.cpp). This file also owns the
// FreeType library and its current distance-field spread.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_FONT_FORMATS_H
#include FT_MODULE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "debug/debug_overlay.h"
#include "gfx/font_page_size.h"
#include "gfx/graphics.h"
#include "gfx/texture_table.h"
#include "io/load_save.h"
#include "sprite/font.h"
#include "sprite/font_cmap.h"
#include "sprite/font_internal.h"
#include "sprite/font_table.h"
#include "value/error.h"

namespace {

FT_Library g_library = nullptr;
int32_t g_spread = 8;
// Set by StartFreeType: the library is made at its first use (a run that
// never loads a font makes none).
std::atomic<bool> g_start_pending{false};
std::mutex g_start_lock;

// Makes the library and reads its default spread.
void MakeLibrary() {
  const FT_Error e = FT_Init_FreeType(&g_library);
  if (e != 0) {
    g_library = nullptr;
    DebugOutputConsole.Output("Error while initialising FreeType %d\n", e);
    return;
  }
  FT_UInt spread = 0;
  const FT_Error g = FT_Property_Get(g_library, "bsdf", "spread", &spread);
  if (g != 0) {
    DebugOutputConsole.Output("Couldn't get SDF spread value from FreeType %d\n", g);
  } else {
    g_spread = static_cast<int32_t>(spread);
  }
}

// The library, made first when StartFreeType asked for it.
FT_Library LibraryNow() {
  if (g_start_pending.load(std::memory_order_acquire)) {
    const std::lock_guard<std::mutex> hold(g_start_lock);
    if (g_start_pending.load(std::memory_order_relaxed)) {
      MakeLibrary();
      g_start_pending.store(false, std::memory_order_release);
    }
  }
  return g_library;
}

// The folder a bare font name is looked up in when it is neither in the save
// area nor in the bundle: the system's font folder.
const char kSystemFontFolder[] = "/usr/share/fonts";

int32_t Ceil6(FT_Pos v) { return static_cast<int32_t>((v + 63) >> 6); }

int16_t Clamp16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

// A full path that names an existing file, or "" (the mapped text is freed).
std::string Existing(char* mapped) {
  std::string out;
  if (mapped != nullptr && mapped[0] != '\0' && LoadSave_FileExists(mapped)) out = mapped;
  MemoryManager::Free(mapped);
  return out;
}

// The file of that name (no folder in it) under the system font folder, or "".
std::string SystemFont(const std::string& name) {
  if (name.empty() || name.find_first_of("/\\") != std::string::npos) return {};
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(kSystemFontFolder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == name && it->is_regular_file(ec)) return it->path().string();
  }
  return {};
}

// The codes of the face's selected map from its 'cmap' table, when the map
// is in one of the plain forms FontCmap_ReadCodes reads.
bool ReadMapCodes(FT_Face face, std::vector<uint32_t>& codes) {
  if (face->charmap == nullptr || !FT_IS_SFNT(face) || face->num_glyphs <= 0) return false;
  const FT_Long format = FT_Get_CMap_Format(face->charmap);
  if (format != 4 && format != 12) return false;
  FT_ULong length = 0;
  if (FT_Load_Sfnt_Table(face, TTAG_cmap, 0, nullptr, &length) != 0 || length < 4) return false;
  std::vector<uint8_t> table(length);
  if (FT_Load_Sfnt_Table(face, TTAG_cmap, 0, table.data(), &length) != 0) return false;
  codes.reserve(static_cast<size_t>(face->num_glyphs));
  return FontCmap_ReadCodes(table.data(), table.size(), face->charmap->platform_id, face->charmap->encoding_id,
                            static_cast<uint32_t>(format), static_cast<uint32_t>(face->num_glyphs), codes);
}

std::string FindFontFile(const char* name) {
  std::string path = Existing(LoadSave_MapToSaveArea(name));
  if (path.empty()) path = Existing(LoadSave_MapToBundle(name));
  if (path.empty()) path = SystemFont(name);
  if (path.empty()) path = SystemFont(std::string(name) + ".ttf");
  return path;
}

}  // namespace

namespace font_internal {

FT_LibraryRec_* Library() { return LibraryNow(); }
int32_t& CurrentSpread() {
  LibraryNow();
  return g_spread;
}

bool SetFreeTypeSpread(int32_t spread) {
  if (LibraryNow() == nullptr) return false;
  FT_UInt value = static_cast<FT_UInt>(spread);
  if (FT_Property_Set(g_library, "bsdf", "spread", &value) != 0) return false;
  g_spread = spread;
  return true;
}

void StartFreeType() {
  // Every face of the old library was closed with the table's fonts; a new
  // library starts from FreeType's own defaults (its spread included), made
  // at its first use.
  const std::lock_guard<std::mutex> hold(g_start_lock);
  if (g_library != nullptr) {
    FT_Done_FreeType(g_library);
    g_library = nullptr;
  }
  g_start_pending.store(true, std::memory_order_release);
}

int32_t CurrentFrame() { return DebugOverlay_FrameNumber(); }

}  // namespace font_internal

CFont* CFont::CreateFromFile(const char* fileName, float size, bool bold, bool italic, int32_t first,
                             int32_t last) {
  auto font = std::make_unique<CFont>();
  font->name = font_internal::CopyName(fileName != nullptr ? fileName : "");
  font->size = size;
  font->bold = bold;
  font->italic = italic;
  font->first = std::max(first, 0);
  font->last = std::min(last, 255);
  font->charset = 0;
  font->antialias = Font_GetAddAntialias() ? 3 : 0;
  font->InitFreeType();
  return font.release();
}

void CFont::InitFreeType() {
  const char* fileName = name != nullptr ? name : "";
  // 1-2. The file, read whole through the engine's file layer: FreeType
  // reads the face from those bytes in place, so a font file changed or cut
  // short on disk while the font is loaded never reaches FreeType.
  const std::string path = FindFontFile(fileName);
  size_t bytes = 0;
  char* data = path.empty() ? nullptr : LoadSave_ReadFile(path.c_str(), &bytes);
  if (data == nullptr || bytes > static_cast<size_t>(INT32_MAX)) {
    MemoryManager::Free(data);
    DebugOutputConsole.Output("FreeType :: unable to find font file %s\n", fileName);
    valid = false;
    return;
  }
  fileData = reinterpret_cast<uint8_t*>(data);
  fileSize = static_cast<int32_t>(bytes);

  // 3-5. The face, its size and its Unicode map.
  FT_Face face = nullptr;
  FT_Library library = LibraryNow();
  FT_Error e = library == nullptr ? FT_Err_Invalid_Library_Handle
                                  : FT_New_Memory_Face(library, fileData, fileSize, 0, &face);
  if (e != 0) {
    DebugOutputConsole.Output("FreeType :: error = %08x(%d) :: Unable to open font file %s\n", e, e, fileName);
    valid = false;
    return;
  }
  cache.face = face;
  // A size whose 26.6 form no FreeType size holds (NaN, infinite, past the
  // type's range) is refused as FreeType refuses a bad size.
  const double height = std::trunc(static_cast<double>(size) * 64.0);
  constexpr double kSizeLimit = 9223372036854775808.0;  // 2^63
  e = height >= -kSizeLimit && height < kSizeLimit
          ? FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(height), 96, 96)
          : FT_Err_Invalid_Pixel_Size;
  if (e != 0) {
    DebugOutputConsole.Output("FreeType :: error = %08x(%d) :: Unable to set font pixel size\n", e, e);
    valid = false;
    return;
  }
  e = FT_Select_Charmap(face, FT_ENCODING_UNICODE);
  if (e != 0) {
    DebugOutputConsole.Output("FreeType :: error = %08x(%d) :: Unable to select unicode font character map\n", e,
                              e);
    valid = false;
    return;
  }

  // 6. The map's codes below U+10000, in the map's order.
  std::vector<uint16_t> codes;
  codes.reserve(face->num_glyphs > 0 ? static_cast<size_t>(face->num_glyphs) : 0);
  int32_t mapCount = 0;
  bool ascending = true;
  // The plain forms of the Unicode maps are read from the table's bytes;
  // FreeType walks any other map one code at a time.
  std::vector<uint32_t> mapCodes;
  if (ReadMapCodes(face, mapCodes)) {
    // The reader gives the codes in ascending order: those below U+10000
    // come first.
    mapCount = static_cast<int32_t>(std::min<size_t>(mapCodes.size(), INT32_MAX));
    const auto cut = std::lower_bound(mapCodes.begin(), mapCodes.end(), 0x10000u);
    codes.resize(static_cast<size_t>(cut - mapCodes.begin()));
    std::transform(mapCodes.begin(), cut, codes.begin(), [](uint32_t code) { return static_cast<uint16_t>(code); });
  } else {
    FT_UInt index = 0;
    FT_ULong code = FT_Get_First_Char(face, &index);
    while (index != 0) {
      ++mapCount;
      if (code < 0x10000) {
        if (!codes.empty() && codes.back() >= code) ascending = false;
        codes.push_back(static_cast<uint16_t>(code));
      }
      code = FT_Get_Next_Char(face, code, &index);
    }
  }
  glyphCount = 1 + static_cast<int32_t>(codes.size());
  glyphs = new CFontGlyph*[static_cast<size_t>(glyphCount)];  // every entry set below
  cacheSlots = new FontGlyphCacheSlot*[static_cast<size_t>(glyphCount)]();
  // Every record in one block (metrics and kerning pairs are read on a
  // glyph's first lookup: LoadMetrics).
  glyphBlock.assign(static_cast<size_t>(glyphCount) * sizeof(CFontGlyph), 0);
  auto* records = reinterpret_cast<CFontGlyph*>(glyphBlock.data());

  // 7-9. Entry 0 is a space, then every code; sorted by character, the
  // map's own space after entry 0. A map in ascending order (the usual
  // case) is laid out sorted directly: the space goes before the first code
  // from 32 on.
  const size_t spaceAt =
      ascending ? static_cast<size_t>(std::lower_bound(codes.begin(), codes.end(), uint16_t{32}) - codes.begin()) : 0;
  // Codes before the space's entry, then the others one entry on.
  auto place = [&](size_t from, size_t to, size_t shift) {
    for (size_t i = from; i < to; ++i) {
      CFontGlyph* g = new (records + i + shift) CFontGlyph();
      g->ch = codes[i];
      g->x = -1;
      g->y = -1;
    }
  };
  place(0, spaceAt, 0);
  place(spaceAt, codes.size(), 1);
  CFontGlyph* const space = new (records + spaceAt) CFontGlyph();
  space->ch = 32;
  if (FT_Load_Glyph(face, FT_Get_Char_Index(face, 32), FT_LOAD_DEFAULT) == 0) {
    space->shift = Clamp16(Ceil6(face->glyph->metrics.horiAdvance));
  }
  for (int32_t i = 0; i < glyphCount; ++i) glyphs[i] = records + i;
  if (!ascending) {
    std::stable_sort(glyphs, glyphs + glyphCount,
                     [](const CFontGlyph* a, const CFontGlyph* b) { return a->ch < b->ch; });
  }
  metricsPending.assign(static_cast<size_t>(glyphCount), 1);
  // The space is loaded and has no kerning.
  if (ascending) {
    metricsPending[spaceAt] = 0;
  } else {
    for (int32_t i = 0; i < glyphCount; ++i) {
      if (glyphs[i] == space) metricsPending[static_cast<size_t>(i)] = 0;
    }
  }

  // 10-11. Line height; the cache texture shrinks to about four cells per
  // character.
  lineHeight = Ceil6(face->size->metrics.height);
  int64_t v = Font_TexturePageSize;
  const int64_t cw = Ceil6(face->size->metrics.max_advance) + 4;
  const int64_t ch = Ceil6(face->size->metrics.height) + 4;
  const int64_t cells = cw * ch > 0 ? cw * ch : 1;
  while (v > 1 && v * v / cells > 4 * (1 + static_cast<int64_t>(mapCount))) v /= 2;

  // 12-13. The cache and its texture.
  cache.spread = sdfSpread;
  cache.padX = 2;
  cache.padY = 2;
  cache.cellWidth = -1;
  cache.cellHeight = -1;
  const int32_t side = static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT16_MAX));
  // Its CPU copy is zeroed as cells reach it (every cell and its margin is
  // whitened before a glyph lands in it), not all at once when it is made.
  cache.textureId = GR_Texture_Create(side, side, false, false, 6, true);
  texture = cache.textureId;
  quadInset = 0.0f;
  Texture* record = GR_Texture_Get(cache.textureId);
  if (record == nullptr || record->backend == nullptr || record->backend->cpu_pixels.empty()) {
    Error_Raise("Couldn't initialise glyph cache due to missing texture");
    valid = false;  // when the error did not unwind
    return;
  }
  cache.backendTexture = record->backend;
  cache.texWidth = record->backend->width;
  cache.texHeight = record->backend->height;
  // The CPU copy reads as fully transparent (zero texels). Every cell and
  // its margin is cleared to transparent white before a glyph lands in it,
  // and nothing outside them is ever sampled, so a second pass over the
  // whole texture to whiten it is not made.
}

void CFont::LoadMetrics(int32_t index) {
  metricsPending[static_cast<size_t>(index)] = 0;
  CFontGlyph* g = glyphs[index];
  FT_Face face = cache.face;
  cache.slotGlyph = nullptr;
  if (face == nullptr) return;
  const FT_UInt glyphIndex = CodeIndex(g->ch);
  // Kerning pairs, only when the face has kerning and the code is in the
  // kerning range: against every code of the map in the range, (o before
  // this one), the non-zero ones in ascending order. The record grows to
  // hold them (it is in no cell yet: nothing else points at it).
  if (FT_HAS_KERNING(face) && g->ch >= first && g->ch <= last) {
    if (!kerningScanned) ScanKerningTable();
    // The left glyphs the table pairs with this one (when it was read).
    const auto lefts = std::equal_range(kerningCandidates.begin(), kerningCandidates.end(), glyphIndex << 16,
                                        [](uint32_t a, uint32_t b) { return (a >> 16) < (b >> 16); });
    std::vector<CFontKerning> pairs;
    if (kerningTableRead) {
      // Each left glyph the table pairs with this one is asked once, for
      // every code of the range that maps to it; the pairs are then put in
      // the order of their codes.
      uint32_t lastLeft = 0;
      for (auto it = lefts.first; it != lefts.second; ++it) {
        const uint32_t previous = *it & 0xFFFFu;
        if (previous == lastLeft) continue;  // 0 is no code's glyph, and a pair listed twice is asked once
        lastLeft = previous;
        const auto codes = std::equal_range(rangeCodes.begin(), rangeCodes.end(), previous << 16,
                                            [](uint32_t a, uint32_t b) { return (a >> 16) < (b >> 16); });
        if (codes.first == codes.second) continue;
        FT_Vector v{};
        if (FT_Get_Kerning(face, previous, glyphIndex, FT_KERNING_DEFAULT, &v) != 0 || v.x == 0) continue;
        for (auto c = codes.first; c != codes.second; ++c) {
          pairs.push_back({static_cast<uint16_t>(*c & 0xFFFFu), Clamp16(Ceil6(v.x))});
        }
      }
      std::sort(pairs.begin(), pairs.end(), [](const CFontKerning& a, const CFontKerning& b) { return a.ch < b.ch; });
    } else {
      for (int32_t o = first; o <= last && o < 0x10000; ++o) {
        const FT_UInt previous = CodeIndex(static_cast<uint32_t>(o));
        if (previous == 0) continue;
        FT_Vector v{};
        if (FT_Get_Kerning(face, previous, glyphIndex, FT_KERNING_DEFAULT, &v) == 0 && v.x != 0) {
          pairs.push_back({static_cast<uint16_t>(o), Clamp16(Ceil6(v.x))});
        }
      }
    }
    if (!pairs.empty()) {
      const size_t n = std::min<size_t>(pairs.size(), INT16_MAX);
      std::unique_ptr<uint8_t[]> block(new uint8_t[sizeof(CFontGlyph) + sizeof(CFontKerning) * n]());
      auto* grown = new (block.get()) CFontGlyph(*g);
      grown->kerningCount = static_cast<int16_t>(n);
      std::copy(pairs.begin(), pairs.begin() + static_cast<ptrdiff_t>(n), grown->Kerning());
      kernedGlyphs.push_back(std::move(block));
      glyphs[index] = grown;
      g = grown;
    }
  }
  if (FT_Load_Glyph(face, glyphIndex, FT_LOAD_DEFAULT) != 0) return;
  const FT_Glyph_Metrics& m = face->glyph->metrics;
  const FT_Pos asc = face->size->metrics.ascender;
  g->w = Clamp16(Ceil6(m.width));
  g->h = Clamp16(Ceil6(asc + m.height - m.horiBearingY));
  g->shift = Clamp16(Ceil6(m.horiAdvance));
  g->offset = Clamp16(Ceil6(m.horiBearingX));
  cache.slotGlyph = g;
}

void CFont::ScanKerningTable() {
  kerningScanned = true;
  kerningTableRead = false;
  kerningCandidates.clear();
  rangeCodes.clear();
  FT_Face face = cache.face;
  if (face == nullptr || !FT_IS_SFNT(face)) return;
  // FreeType's own kerning of these versions, for these formats, comes from
  // the 'kern' table alone; other faces (and a later FreeType, which may
  // read other tables) are asked every pair.
  const char* format = FT_Get_Font_Format(face);
  if (format == nullptr || (std::strcmp(format, "TrueType") != 0 && std::strcmp(format, "CFF") != 0)) return;
  FT_Int major = 0, minor = 0, patch = 0;
  FT_Library_Version(LibraryNow(), &major, &minor, &patch);
  if (major != 2 || minor > 13 || (minor == 13 && patch >= 3)) return;
  FT_ULong length = 0;
  if (FT_Load_Sfnt_Table(face, TTAG_kern, 0, nullptr, &length) != 0 || length < 4) return;
  std::vector<FT_Byte> table(length);
  if (FT_Load_Sfnt_Table(face, TTAG_kern, 0, table.data(), &length) != 0) return;
  // The glyphs of interest, left and right: those of the range's codes.
  const FT_Long glyphTotal = std::max<FT_Long>(face->num_glyphs, 0);
  std::vector<uint8_t> isLeft(static_cast<size_t>(glyphTotal), 0);
  for (int32_t o = std::max(first, 0); o <= last && o < 0x10000; ++o) {
    const uint32_t index = CodeIndex(static_cast<uint32_t>(o));
    if (index != 0 && index < isLeft.size()) isLeft[index] = 1;
    if (index != 0 && index <= 0xFFFFu) rangeCodes.push_back(index << 16 | static_cast<uint32_t>(o));
  }
  std::sort(rangeCodes.begin(), rangeCodes.end());
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(table[at] << 8 | table[at + 1]); };
  // The subtables are walked as FreeType walks them (by their length
  // fields, clamped to the table); each one's pairs are taken up to the end
  // of the table, so no pair FreeType finds is missed.
  const size_t end = table.size();
  const uint32_t subtables = u16(2);
  size_t at = 4;
  for (uint32_t t = 0; t < subtables && at + 6 <= end; ++t) {
    const size_t next = std::min(end, at + u16(at + 2));
    if (at + 14 <= end) {
      const size_t count = std::min<size_t>(u16(at + 6), (end - (at + 14)) / 6);
      for (size_t p = at + 14, n = 0; n < count; ++n, p += 6) {
        const uint32_t left = u16(p), right = u16(p + 2);
        // Only a glyph of the range has pairs looked up (as the right one).
        if (left < isLeft.size() && isLeft[left] != 0 && right < isLeft.size() && isLeft[right] != 0)
          kerningCandidates.push_back(right << 16 | left);
      }
    }
    if (next <= at) break;
    at = next;
  }
  std::sort(kerningCandidates.begin(), kerningCandidates.end());
  kerningTableRead = true;
}

uint32_t CFont::CodeIndex(uint32_t code) {
  FT_Face face = cache.face;
  if (face == nullptr) return 0;
  if (code > static_cast<uint32_t>(std::max(last, 0)) || code >= 0x10000) {
    return FT_Get_Char_Index(face, static_cast<FT_ULong>(code));
  }
  if (codeIndices.size() <= code) codeIndices.resize(static_cast<size_t>(code) + 1, kUnknownIndex);
  uint32_t& index = codeIndices[code];
  if (index == kUnknownIndex) index = FT_Get_Char_Index(face, static_cast<FT_ULong>(code));
  return index;
}

void CFont::CloseFace() {
  if (cache.face != nullptr) {
    FT_Done_Face(cache.face);
    cache.face = nullptr;
  }
}

void CFont::CacheForDraw(int32_t index) {
  CFontGlyph* glyph = glyphs[index];
  if (glyph->x == -1 && glyph->y == -1) cacheSlots[index] = cache.CacheGlyph(glyph, antialias != 0);
  if (cacheSlots[index] != nullptr) cacheSlots[index]->lastFrame = font_internal::CurrentFrame();
}

void CFont::SetSDFEnabled(bool on) {
  if (!IsFreeType()) return;
  sdfEnabled = on;
  cache.SetSDF(on);
}

void CFont::SetSDFSpread(int32_t spread) {
  if (!IsFreeType()) return;
  sdfSpread = spread;
  cache.SetSpread(spread);
}

int32_t Font_Add(const char* fileName, float size, bool bold, bool italic, int32_t first, int32_t last) {
  const int32_t index = Font_TakeSlot();
  std::unique_ptr<CFont> font;
  try {
    font.reset(CFont::CreateFromFile(fileName, size, bold, italic, first, last));
  } catch (...) {
    Font_GiveBackSlot();
    throw;
  }
  if (!font->valid) {
    font.reset();
    Font_GiveBackSlot();
    return -1;
  }
  char slotName[32];
  std::snprintf(slotName, sizeof slotName, "__newfont%d", index);
  Font_SetSlot(index, font.release(), slotName);
  return index;
}
