// The font table (one per process) and the current draw font.
//
// The table is an array of font pointers (null: an empty slot) with a
// parallel array of owned asset names. The FONT chunk sizes both exactly;
// taking a slot when the table is full grows both by 5. A slot never moves;
// deleting a font empties its slot. The default font (created on first
// need) is never in the table.
//
// The current font index (-1: the default font) survives rooms;
// Font_SelectCurrent resolves it to the font that text code draws with and
// every text operation calls it first, so a deleted font is never drawn.
#pragma once

#include <cstdint>
#include <vector>

class CFont;

// ------------------------------------------------------------ the table
int32_t Font_GetCount();
bool Font_Exists(int32_t index);
CFont* Font_Get(int32_t index);
// "<undefined>" for an index out of range or an empty slot.
const char* Font_GetName(int32_t index);
// The first occupied slot whose asset name equals `name` byte for byte, or -1.
int32_t Font_Find(const char* name);
// Appends every occupied index.
void Font_ListIndices(std::vector<int32_t>* out);
int32_t Font_CountValid();
// The same count under the name the resource counts use.
inline int32_t Font_Count() { return Font_CountValid(); }
// Destroys the font of an occupied slot and empties it; false otherwise.
bool Font_Delete(int32_t index);

// Text draws hold the fonts they draw with: a glyph of a skeleton sprite
// runs the drawing instance's code, which may delete or replace the font.
// While a hold lives, a font taken out of the table is only queued; the
// last hold destroys the queue.
class FontUseHold {
 public:
  FontUseHold();
  ~FontUseHold();
  FontUseHold(const FontUseHold&) = delete;
  FontUseHold& operator=(const FontUseHold&) = delete;
};
// Destroys a font already out of the table (queued while a hold lives).
void Font_Destroy(CFont* font);

// Slot handling shared by font_add and the sprite fonts: take the next slot
// (grows both arrays by 5 when full; the new slot is empty), give the slot
// just taken back, store a font (a non-null name replaces the slot's name;
// when the slot's old font is the current one, the new font becomes current).
int32_t Font_TakeSlot();
void Font_GiveBackSlot();
void Font_SetSlot(int32_t index, CFont* font, const char* nameOrNull);

// Reads the FONT chunk (data at `data_offset`, `size` bytes) into the table,
// after Font_Init emptied it. False after GameLoad_Error for a bad chunk.
bool Font_LoadChunk(uint32_t data_offset, uint32_t size);

// Starts FreeType (once), reads its default distance-field spread and
// destroys every font of the table (the start of reading a data file, and
// shutdown).
void Font_Init();

// font_add: a font from a font file; the new index, or -1.
int32_t Font_Add(const char* fileName, float size, bool bold, bool italic, int32_t first, int32_t last);

// ------------------------------------------------------------ current font
void Font_SetCurrent(int32_t index);
int32_t Font_GetCurrent();
CFont* Font_SelectCurrent();
// The font Font_SelectCurrent resolved last (null before the first call).
CFont* Font_Current();
// Creates the default font when it is missing: the built-in font for
// version-2 games, else the debug font.
void Font_CreateDefault();
// The default font, or null while it does not exist.
CFont* Font_Default();
// Destroys the default font (process end, tests).
void Font_DestroyDefault();

// A game ends: the current font index -1, both text alignments 0, the draw
// colour and alpha back to their start values.
void Text_ResetState();

// ------------------------------------------------------------ settings
// font_add_enable_aa / font_add_get_enable_aa (start true).
void Font_SetAddAntialias(bool on);
bool Font_GetAddAntialias();
