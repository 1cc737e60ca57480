// The font asset: a table of glyphs, each a rectangle of a texture with the
// metrics that place it on a line, plus the settings text drawing reads.
// Fonts come from the FONT chunk (a page entry and a glyph table), from font
// files through FreeType (glyphs rasterised on demand into a glyph cache),
// from sprites whose frames are the glyphs, and two built-in default fonts.
// Every font of a game lives in the font table (font_table.h); a font's
// index there is its asset index.
//
// Invariants:
// - `glyphs` holds `glyphCount` records sorted by ascending character.
// - A run-time font has `cacheSlots` (one entry per glyph, same position as
//   in `glyphs`); no other kind has it.
// - A font draws from `tpe`'s page when `tpe` is set, else from `texture`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

struct FT_FaceRec_;
namespace Graphics {
struct BackendTexture;
}

// One kerning pair: when the glyph directly follows `ch`, the pen moves by
// `amount` unscaled pixels before the glyph.
struct CFontKerning {
  uint16_t ch = 0;
  int16_t amount = 0;
};
static_assert(sizeof(CFontKerning) == 4);

// One glyph: the 16-byte record of the FONT chunk, followed in memory by its
// `kerningCount` kerning pairs (sorted by ascending character). Records live
// in a block owned by their font (a run-time font's record that gains kerning
// pairs moves to a block of its own), never in the data file image itself.
struct CFontGlyph {
  uint16_t ch = 0;      // character code (at most U+FFFF)
  int16_t x = 0;        // left of the cell on the page (-1: not cached)
  int16_t y = 0;        // top of the cell (-1: not cached)
  int16_t w = 0;        // cell width (sprite fonts: the frame index)
  int16_t h = 0;        // cell height
  int16_t shift = 0;    // advance to the next glyph, unscaled pixels
  int16_t offset = 0;   // pen position to the cell's left edge
  int16_t kerningCount = 0;

  const CFontKerning* Kerning() const { return reinterpret_cast<const CFontKerning*>(this + 1); }
  CFontKerning* Kerning() { return reinterpret_cast<CFontKerning*>(this + 1); }
  // The pair for a glyph that follows `previous`, or null.
  static const CFontKerning* FindKerning(const CFontGlyph* glyph, uint32_t previous);
};
static_assert(sizeof(CFontGlyph) == 16);

// The SDF effect settings of a font; the names are the script struct's
// property names.
struct FontEffects {
  bool effectsEnabled = false;
  float thickness = 0.0f;
  uint32_t coreColour = 0xFFFFFFFFu;
  float coreAlpha = 1.0f;
  bool glowEnable = false;
  float glowStart = 0.0f;
  float glowEnd = 32.0f;
  uint32_t glowColour = 0xFFFFFFFFu;
  float glowAlpha = 1.0f;
  bool outlineEnable = false;
  float outlineDistance = 1.0f;
  uint32_t outlineColour = 0xFFFFFFFFu;
  float outlineAlpha = 1.0f;
  bool dropShadowEnable = false;
  float dropShadowSoftness = 0.0f;
  float dropShadowOffsetX = 0.0f;
  float dropShadowOffsetY = 0.0f;
  uint32_t dropShadowColour = 0xFF000000u;
  float dropShadowAlpha = 1.0f;

  // Member by member (the padding between the members is never compared).
  bool operator==(const FontEffects&) const = default;
};

// One cell of a glyph cache.
struct FontGlyphCacheSlot {
  FontGlyphCacheSlot* next = nullptr;
  FontGlyphCacheSlot* prev = nullptr;
  CFontGlyph* glyph = nullptr;
  int32_t x = 0;  // the cell's top-left texel
  int32_t y = 0;
  int32_t lastFrame = 0;  // frame number of its last use
};

// The glyph cache of a run-time font: one RGBA texture cut into equal
// cells; the head is the cell filled last, the tail the one filled longest
// ago.
struct FontGlyphCache {
  FontGlyphCacheSlot* head = nullptr;
  FontGlyphCacheSlot* tail = nullptr;
  Graphics::BackendTexture* backendTexture = nullptr;
  FT_FaceRec_* face = nullptr;
  int32_t textureId = -1;
  int32_t slotCount = 0;
  int32_t cellWidth = -1;
  int32_t cellHeight = -1;
  int32_t texWidth = 0;
  int32_t texHeight = 0;
  int32_t padX = 2;
  int32_t padY = 2;
  bool sdf = false;
  bool sdfFromOutline = false;  // never set
  int32_t spread = 8;
  // The glyph the face's slot holds just loaded (not yet rendered), so
  // caching it needs no second load; null otherwise.
  const CFontGlyph* slotGlyph = nullptr;
  // Every cell in one block (the list above links them): a layout made
  // again reuses it.
  std::vector<FontGlyphCacheSlot> cells;
  // A glyph's rendered bitmap as the cache wrote it into its cell, with the
  // metrics that placed it there.
  struct KeptBitmap {
    int32_t top = 0;  // rows from the cell's top to the bitmap's
    uint32_t width = 0;
    uint32_t rows = 0;
    int32_t pitch = 0;  // bytes a row in `pixels`
    int32_t advance = 0;
    int32_t bearingX = 0;
    bool mono = false;  // one bit a pixel, else one byte
    bool antialias = false;
    size_t size = 0;  // bytes in `pixels` (0: nothing to write)
    std::unique_ptr<uint8_t[]> pixels;
  };
  // The bitmaps of the glyphs in cells and of those a larger glyph's layout
  // dropped: a dropped glyph is placed again from its bitmap, not rendered
  // again. A glyph's bitmap goes when its cell is taken by another glyph,
  // and all of them when the distance field settings change.
  std::unordered_map<const CFontGlyph*, KeptBitmap> kept;
  size_t keptBytes = 0;

  // Rasterises the glyph into the tail cell (rebuilding first when it does
  // not fit) and returns the cell.
  FontGlyphCacheSlot* CacheGlyph(CFontGlyph* glyph, bool antialias);
  // Whitens the cell and its margin and writes the bitmap's pixels on it in
  // one pass; false (nothing written) unless all of it lies in the texture.
  bool WriteCell(const FontGlyphCacheSlot* cell, const KeptBitmap* bitmap);
  // The bitmap's pixels on the whitened cell, clipped to the texture.
  void WriteGlyphClipped(const FontGlyphCacheSlot* cell, const KeptBitmap& bitmap);
  // Drops every cached glyph (and every kept bitmap) and lays the cells out
  // again.
  void Rebuild();
  // Drops every cached glyph and lays the cells out again; the bitmaps are
  // kept (the glyphs render the same in the larger cells).
  void LayOut();
  // Frees the cells; forgets the texture.
  void Clear();
  void SetSDF(bool on);
  void SetSpread(int32_t spread);
};

class CFont {
 public:
  CFont();
  virtual ~CFont();
  CFont(const CFont&) = delete;
  CFont& operator=(const CFont&) = delete;

  // ------------------------------------------------------------ the record
  char* name = nullptr;             // owned
  const uint8_t* tpe = nullptr;     // page entry (22 bytes) or null
  int32_t coverageSize = 0;
  uint8_t* coverage = nullptr;      // owned
  CFontGlyph** glyphs = nullptr;    // `glyphCount` entries
  FontGlyphCache cache;
  FontGlyphCacheSlot** cacheSlots = nullptr;  // run-time fonts only
  uint8_t* fileData = nullptr;  // owned: the font file of a run-time font, read whole
  int32_t fileSize = 0;  // run-time fonts: the size of the font file
  float size = 12.0f;
  int32_t ascenderOffset = 0;
  int32_t ascender = 0;
  int32_t sdfSpread = 8;
  FontEffects effects;
  int32_t charset = 0;
  int32_t antialias = 0;
  int32_t first = 32;
  int32_t last = 128;
  int32_t spriteIndex = -1;
  int32_t texWidth = 0;
  int32_t texHeight = 0;
  int32_t lineHeight = 0;
  int32_t texture = -1;
  int32_t glyphCount = 0;
  float scaleX = 1.0f;
  float scaleY = 1.0f;
  float quadInset = 0.0f;
  bool bold = false;
  bool italic = false;
  bool valid = true;
  bool sdfEnabled = false;

  // The block that holds the glyph records (and their kerning pairs);
  // `glyphs` points into it, or (run-time fonts) into `kernedGlyphs`.
  std::vector<uint8_t> glyphBlock;
  // Run-time fonts: the records that grew for their kerning pairs.
  std::vector<std::unique_ptr<uint8_t[]>> kernedGlyphs;

  // ------------------------------------------------------------ lookups
  // The glyph of a code point, with the U+25AF fallback; a run-time font
  // also caches it (and stamps its cell).
  CFontGlyph* GetGlyph(uint32_t code);
  int32_t GetCharShift(uint32_t code);
  // Width of one line (0-terminated code points), kerning not counted.
  int32_t MeasureLine(const int32_t* codePoints, float spacing);
  // font_get_texture: the page entry's address when set, else `texture`.
  int64_t GetTexture() const;
  bool IsFreeType() const { return cacheSlots != nullptr; }
  int32_t GetSDFSpread() const { return sdfSpread; }
  bool GetSDFEnabled() const { return sdfEnabled; }

  // Frees what the font owns and restores its defaults.
  void Clear();

  // ------------------------------------------------------------ sprite fonts
  // A font whose glyph j is frame j of the sprite, for character j of the
  // UTF-8 map (cut to 16 bits); a space is added when the map has none.
  // Proportional (exactly 1) glyphs advance by their frame's drawn width,
  // the others by the sprite's width; both plus the separation. `valid` is
  // false when the sprite is missing or has no texture pages.
  static CFont* CreateFromSprite(int32_t spriteIndex, const char* map, int32_t proportional, float separation);

  // ------------------------------------------------------------ run-time fonts
  // The constructor of a font file's font: `valid` is false when it failed.
  static CFont* CreateFromFile(const char* fileName, float size, bool bold, bool italic, int32_t first,
                               int32_t last);
  // Opens the file and builds glyphs, kerning and the cache.
  void InitFreeType();
  // Run-time fonts only; other fonts are left unchanged.
  void SetSDFEnabled(bool on);
  void SetSDFSpread(int32_t spread);
  // The caching step of GetGlyph (glyph `index` of `glyphs`): caches a
  // glyph that is in no cell and stamps its cell with the current frame.
  void CacheForDraw(int32_t index);
  // Closes the FreeType face (run-time fonts).
  void CloseFace();
  // Run-time fonts read a glyph's metrics from the face on its first lookup
  // (most of a face's glyphs are never drawn): one flag per entry of
  // `glyphs`, set while the record holds no metrics yet.
  std::vector<uint8_t> metricsPending;
  // Reads the metrics of glyph `index` of `glyphs` and clears its flag.
  void LoadMetrics(int32_t index);
  // Run-time fonts: the face's glyph index of each code up to `last`, read
  // once per font on first need (kUnknownIndex: not read yet).
  static constexpr uint32_t kUnknownIndex = 0xFFFFFFFFu;
  std::vector<uint32_t> codeIndices;
  // The face's glyph index of a code (0: none), through `codeIndices`.
  uint32_t CodeIndex(uint32_t code);
  // Run-time fonts: the (right << 16 | left) glyph index pairs of the face's
  // kerning table whose left and right glyphs are both glyphs of codes of
  // the range, sorted; only these can kern. Read on the first glyph that needs its pairs;
  // `kerningTableRead` false when the face has no such table and every
  // pair is asked of FreeType.
  std::vector<uint32_t> kerningCandidates;
  // With the table: the (glyph index << 16 | code) of each code of the
  // range that has a glyph, sorted.
  std::vector<uint32_t> rangeCodes;
  bool kerningScanned = false;
  bool kerningTableRead = false;
  void ScanKerningTable();
};
