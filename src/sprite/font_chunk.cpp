// The FONT chunk: {u32 n; n record offsets (0: an empty slot)}. A record of
// format version 17 or more:
//   0 name, 4 typeface (0: none), 8 f32 size (absolute value used),
//   12 bold, 16 italic, 20 {first:16, charset:8, antialias + 1:8}, 24 last,
//   28 page entry (0: none), 32 f32 scaleX, 36 f32 scaleY,
//   40 ascenderOffset, 44 ascender, 48 sdfSpread (> 0: an SDF font),
//   52 lineHeight (0: the tallest glyph), 56 glyph count g, 60 g offsets.
// Version 16 or less: the same words at 0-36 (size an i32 in whole
// points), then g at 40 and the offsets from 44.
// A glyph record is eight 16-bit words followed by its kerning pairs
// {u16 character, s16 amount}. Every offset and count is checked against the
// file; the glyphs are copied into a block of the font (the data file's
// records are never written through).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "services/game_data_reader.h"
#include "services/game_header.h"
#include "services/game_load_error.h"
#include "gfx/texture_table.h"
#include "sprite/font.h"
#include "sprite/font_internal.h"
#include "sprite/font_table.h"
#include "vm/code_load_state.h"

namespace font_internal {
void SizeTable(int32_t n);
}

namespace {

constexpr uint32_t kNewRecordSize = 60;
constexpr uint32_t kOldRecordSize = 44;
constexpr uint32_t kGlyphSize = 16;
constexpr uint32_t kFirstNewVersion = 17;

uint32_t Word(uint64_t at) {
  uint32_t v = 0;
  CodeLoad_ReadU32(at, &v);
  return v;
}
float Float(uint64_t at) {
  const uint32_t bits = Word(at);
  float f = 0.0f;
  std::memcpy(&f, &bits, 4);
  return f;
}

bool Fail(uint32_t record, const char* why) {
  GameLoad_Error("FONT: font record at %u: %s", record, why);
  return false;
}

}  // namespace

namespace font_internal {

bool LoadFromChunk(CFont* font, uint32_t record) {
  const bool modern = GameHeader().bytecode_version >= kFirstNewVersion;
  if (!CodeLoad_Contains(record, modern ? kNewRecordSize : kOldRecordSize)) {
    return Fail(record, "the record runs past the end of the file");
  }
  const uint32_t typefaceRef = Word(record + 4);
  const char* typeface = nullptr;
  if (typefaceRef != 0 && (typeface = CodeLoad_TextAt(typefaceRef)) == nullptr) {
    return Fail(record, "the typeface name lies outside the file");
  }
  const uint32_t tpeRef = Word(record + 28);
  const uint8_t* tpe = nullptr;
  if (tpeRef != 0) {
    // Page entries are 16-bit words read in place.
    if ((tpeRef & 1u) != 0 || !CodeLoad_Contains(tpeRef, kTPESize)) {
      return Fail(record, "the texture page entry lies outside the file");
    }
    tpe = CodeLoad_State().base + tpeRef;
  }
  const uint32_t countAt = record + (modern ? 56 : 40);
  const uint32_t glyphCount = Word(countAt);
  if (!CodeLoad_Contains(countAt + 4, static_cast<uint64_t>(glyphCount) * 4)) {
    return Fail(record, "the glyph table runs past the end of the file");
  }
  if (glyphCount > 0x10000) return Fail(record, "more glyphs than 16-bit characters");

  // The glyph records: each inside the file with its kerning pairs.
  uint64_t blockSize = 0;
  for (uint32_t j = 0; j < glyphCount; ++j) {
    const uint32_t at = Word(countAt + 4 + 4ull * j);
    if (at == 0) return Fail(record, "a glyph offset is 0");
    uint16_t kerning = 0;
    if (!CodeLoad_Contains(at, kGlyphSize) || !CodeLoad_ReadU16(at + 14, &kerning)) {
      return Fail(record, "a glyph record lies outside the file");
    }
    if (static_cast<int16_t>(kerning) < 0) return Fail(record, "a glyph has a negative kerning count");
    const uint64_t bytes = kGlyphSize + 4ull * kerning;
    if (!CodeLoad_Contains(at, bytes)) return Fail(record, "a glyph's kerning pairs run past the end of the file");
    blockSize += bytes;
  }
  // Records that overlap (many offsets naming one long record) would make
  // the font's copy far larger than the file: refused.
  if (blockSize > CodeLoad_State().size) return Fail(record, "the glyph records add up to more than the file");

  font->Clear();
  font->tpe = tpe;
  if (modern) {
    font->size = std::fabs(Float(record + 8));
    font->ascenderOffset = static_cast<int32_t>(Word(record + 40));
    font->ascender = static_cast<int32_t>(Word(record + 44));
    font->sdfSpread = static_cast<int32_t>(Word(record + 48));
    font->sdfEnabled = font->sdfSpread > 0;
  } else {
    font->size = static_cast<float>(std::abs(static_cast<double>(static_cast<int32_t>(Word(record + 8)))));
  }
  font->bold = Word(record + 12) != 0;
  font->italic = Word(record + 16) != 0;
  const uint32_t range = Word(record + 20);
  font->first = static_cast<int32_t>(range & 0xFFFFu);
  if (((range >> 16) & 0xFFu) != 0) font->charset = static_cast<int32_t>((range >> 16) & 0xFFu);
  if ((range >> 24) != 0) font->antialias = static_cast<int32_t>(range >> 24) - 1;
  font->last = static_cast<int32_t>(Word(record + 24));
  if (tpe != nullptr) {
    const TPE entry = TPE_Decode(tpe);
    font->texWidth = entry.srcW;
    font->texHeight = entry.srcH;
  } else {
    font->texWidth = 0;
    font->texHeight = 0;
  }
  font->scaleX = Float(record + 32);
  font->scaleY = Float(record + 36);
  font->lineHeight = modern ? static_cast<int32_t>(Word(record + 52)) : 0;

  font->glyphBlock.assign(static_cast<size_t>(blockSize), 0);
  font->glyphs = new CFontGlyph*[glyphCount > 0 ? glyphCount : 1]();
  font->glyphCount = static_cast<int32_t>(glyphCount);
  const uint8_t* base = CodeLoad_State().base;
  size_t put = 0;
  int32_t tallest = 0;
  bool sorted = true;
  for (uint32_t j = 0; j < glyphCount; ++j) {
    const uint32_t at = Word(countAt + 4 + 4ull * j);
    uint16_t kerning = 0;
    CodeLoad_ReadU16(at + 14, &kerning);
    const size_t bytes = kGlyphSize + 4u * kerning;
    std::memcpy(font->glyphBlock.data() + put, base + at, bytes);
    CFontGlyph* g = reinterpret_cast<CFontGlyph*>(font->glyphBlock.data() + put);
    font->glyphs[j] = g;
    put += bytes;
    tallest = std::max<int32_t>(tallest, g->h);
    if (j > 0 && font->glyphs[j - 1]->ch >= g->ch) sorted = false;
  }
  // Lookups are binary searches: a table out of order is put in order.
  if (!sorted) {
    std::stable_sort(font->glyphs, font->glyphs + glyphCount,
                     [](const CFontGlyph* a, const CFontGlyph* b) { return a->ch < b->ch; });
  }
  font->name = CopyName(typeface);
  if (font->lineHeight == 0 && glyphCount > 0) font->lineHeight = tallest;
  return true;
}

}  // namespace font_internal

bool Font_LoadChunk(uint32_t data_offset, uint32_t size) {
  GameDataWordList list;
  const bool modern = GameHeader().bytecode_version >= kFirstNewVersion;
  if (!GameData_CheckListChunk("FONT", data_offset, size, false, modern ? kNewRecordSize : kOldRecordSize,
                               &list)) {
    return false;
  }
  font_internal::SizeTable(static_cast<int32_t>(list.count));
  for (uint32_t i = 0; i < list.count; ++i) {
    const uint32_t record = GameData_ListWord(list, i);
    if (record == 0) continue;
    const char* name = nullptr;
    if (!GameData_ReadString("FONT: font name", Word(record), &name)) return false;
    CFont* font = new CFont();
    if (!font_internal::LoadFromChunk(font, record)) {
      delete font;
      return false;
    }
    Font_SetSlot(static_cast<int32_t>(i), font, name);
  }
  return true;
}
