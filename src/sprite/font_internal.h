// What the font files share among themselves: owned name copies, the FONT
// record readers, the FreeType library and its current distance-field
// spread, the frame number glyph-cache cells are stamped with.
#pragma once

#include <cstdint>

class CFont;
struct FT_LibraryRec_;

namespace font_internal {

// A new[] copy of the text (null for null); free with delete[].
char* CopyName(const char* text);
void FreeName(char** name);

// Fills `font` from the FONT record at file offset `record` (layout by the
// data file's format version). False after GameLoad_Error.
bool LoadFromChunk(CFont* font, uint32_t record);

// The FreeType library (null before Font_Init, or when it could not be
// made); each of these three first makes the library StartFreeType asked for.
FT_LibraryRec_* Library();
// The "bsdf" module's spread as last read or set (start 8).
int32_t& CurrentSpread();
// Sets the "bsdf" spread; false when FreeType refused it.
bool SetFreeTypeSpread(int32_t spread);
// Font_Init's steps 1 and 2 (the table's fonts are gone by then): the old
// library is closed, and a new one, with its default spread read, is made at
// its first use.
void StartFreeType();

// The frame number cells are stamped with (debug/overlay's frame counter).
int32_t CurrentFrame();

}  // namespace font_internal
