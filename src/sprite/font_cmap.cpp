// Reading a character map subtable's codes straight from its bytes (see
// font_cmap.h). Every read is checked against the end of the subtable.
#include "sprite/font_cmap.h"

namespace {

uint32_t U16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

// Format 4: segCount segments of endCode, startCode, idDelta and
// idRangeOffset; the subtable is `size` bytes from `s`.
bool ReadSegments(const uint8_t* s, size_t size, uint32_t glyphCount, std::vector<uint32_t>& codes) {
  if (size < 14) return false;
  const size_t length = U16(s + 2);
  if (length < 14 || length > size) return false;
  const uint32_t segments = U16(s + 6) / 2;
  if (segments == 0 || (U16(s + 6) & 1) != 0 || 16 + static_cast<size_t>(segments) * 8 > length) return false;
  const uint8_t* ends = s + 14;
  const uint8_t* starts = ends + 2 * segments + 2;
  const uint8_t* deltas = starts + 2 * segments;
  const uint8_t* offsets = deltas + 2 * segments;
  const uint8_t* const limit = s + length;
  // The map's last segment ends at 0xFFFF, and that code maps to no glyph.
  if (U16(ends + 2 * (segments - 1)) != 0xFFFF) return false;
  const size_t before = codes.size();
  int64_t previousEnd = -1;
  for (uint32_t i = 0; i < segments; ++i) {
    const uint32_t end = U16(ends + 2 * i), start = U16(starts + 2 * i);
    const uint32_t delta = U16(deltas + 2 * i), offset = U16(offsets + 2 * i);
    if (start > end || static_cast<int64_t>(start) <= previousEnd) break;
    previousEnd = end;
    const uint8_t* ids = nullptr;
    if (offset != 0) {
      ids = offsets + 2 * i + offset;
      if ((offset & 1) != 0 || ids + 2 * (static_cast<size_t>(end - start) + 1) > limit) break;
    }
    bool plain = true;
    for (uint32_t c = start; c <= end; ++c) {
      uint32_t glyph = ids != nullptr ? U16(ids + 2 * (c - start)) : c;
      if (ids == nullptr || glyph != 0) glyph = (glyph + delta) & 0xFFFFu;
      if (glyph == 0) continue;
      if (glyph >= glyphCount || c == 0xFFFF) {
        plain = false;
        break;
      }
      codes.push_back(c);
    }
    if (!plain) break;
    if (i + 1 == segments) return true;
  }
  codes.resize(before);
  return false;
}

// Format 12: numGroups groups of startCharCode, endCharCode, startGlyphID.
bool ReadGroups(const uint8_t* s, size_t size, uint32_t glyphCount, std::vector<uint32_t>& codes) {
  if (size < 16 || U16(s + 2) != 0) return false;
  const size_t length = U32(s + 4);
  if (length < 16 || length > size) return false;
  const size_t groups = U32(s + 12);
  if (groups > (length - 16) / 12) return false;
  // Checked whole first: a refusal appends nothing.
  int64_t previousEnd = -1;
  for (size_t i = 0; i < groups; ++i) {
    const uint8_t* g = s + 16 + 12 * i;
    const uint32_t start = U32(g), end = U32(g + 4), glyph = U32(g + 8);
    if (start > end || end > 0x10FFFF || static_cast<int64_t>(start) <= previousEnd) return false;
    if (static_cast<uint64_t>(glyph) + (end - start) >= glyphCount) return false;
    previousEnd = end;
  }
  for (size_t i = 0; i < groups; ++i) {
    const uint8_t* g = s + 16 + 12 * i;
    const uint32_t start = U32(g), end = U32(g + 4), glyph = U32(g + 8);
    // Only a group's first code can map to glyph 0 (the glyphs ascend).
    for (uint32_t c = glyph == 0 ? start + 1 : start; c <= end; ++c) codes.push_back(c);
  }
  return true;
}

}  // namespace

bool FontCmap_ReadCodes(const uint8_t* table, size_t size, uint32_t platform, uint32_t encoding, uint32_t format,
                        uint32_t glyphCount, std::vector<uint32_t>& codes) {
  if (table == nullptr || size < 4 || U16(table) != 0) return false;
  const uint32_t records = U16(table + 2);
  if (4 + static_cast<size_t>(records) * 8 > size) return false;
  // The one record of that platform and encoding whose subtable has that
  // format (two of them would leave the choice FreeType made unknown).
  size_t at = 0;
  int found = 0;
  for (uint32_t i = 0; i < records; ++i) {
    const uint8_t* r = table + 4 + 8 * i;
    if (U16(r) != platform || U16(r + 2) != encoding) continue;
    const size_t offset = U32(r + 4);
    if (offset > size - 2) return false;
    if (U16(table + offset) != format) continue;
    at = offset;
    ++found;
  }
  if (found != 1) return false;
  if (format == 4) return ReadSegments(table + at, size - at, glyphCount, codes);
  if (format == 12) return ReadGroups(table + at, size - at, glyphCount, codes);
  return false;
}
