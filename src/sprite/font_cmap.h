// The codes of a font's character map, read from the face's 'cmap' table
// bytes: the plain forms of the two Unicode subtable formats (4: segments of
// the Basic Multilingual Plane; 12: groups of 32-bit codes). The codes come
// in the map's order, each mapped to a glyph index other than 0 and below
// the face's glyph count, as FreeType's walk of the same map gives them.
// Anything outside that plain form (segments or groups out of order or
// overlapping, offsets past the table, a glyph index at or past the count,
// another format) is refused, and the caller walks the map through FreeType.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The codes of the subtable for (platform, encoding) in `table` (the whole
// 'cmap' table) whose format is `format`, appended to `codes`. False (and
// `codes` left as it was) when there is no single such subtable in the plain
// form. At most 0x110000 codes are ever appended.
bool FontCmap_ReadCodes(const uint8_t* table, size_t size, uint32_t platform, uint32_t encoding, uint32_t format,
                        uint32_t glyphCount, std::vector<uint32_t>& codes);
