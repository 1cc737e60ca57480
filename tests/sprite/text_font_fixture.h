// Hand-made fonts for the text layout and drawing tests: glyph records (and
// kerning pairs) built in a font's own glyph block, the font put in the
// font table and made current. Fixtures empty the table and reset the text
// state when they end, so no table keeps a test's font.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pal/console_output.h"
#include "sprite/font.h"
#include "sprite/font_table.h"
#include "sprite/text_draw.h"
#include "sprite/text_layout.h"

namespace text_test {

struct GlyphSpec {
  uint16_t ch = 0;
  int16_t x = 0, y = 0, w = 0, h = 0, shift = 0, offset = 0;
  std::vector<CFontKerning> kerning;
};

// A font of these glyphs (sorted here), line height `lineHeight`.
inline CFont* MakeFont(std::vector<GlyphSpec> specs, int32_t lineHeight) {
  std::sort(specs.begin(), specs.end(), [](const GlyphSpec& a, const GlyphSpec& b) { return a.ch < b.ch; });
  auto* font = new CFont();
  size_t bytes = 0;
  for (const GlyphSpec& s : specs) bytes += sizeof(CFontGlyph) + s.kerning.size() * sizeof(CFontKerning);
  font->glyphBlock.assign(bytes, 0);
  font->glyphs = new CFontGlyph*[std::max<size_t>(specs.size(), 1)]();
  font->glyphCount = static_cast<int32_t>(specs.size());
  uint8_t* at = font->glyphBlock.data();
  for (size_t i = 0; i < specs.size(); ++i) {
    const GlyphSpec& s = specs[i];
    auto* g = new (at) CFontGlyph();
    g->ch = s.ch;
    g->x = s.x;
    g->y = s.y;
    g->w = s.w;
    g->h = s.h;
    g->shift = s.shift;
    g->offset = s.offset;
    g->kerningCount = static_cast<int16_t>(s.kerning.size());
    for (size_t k = 0; k < s.kerning.size(); ++k) g->Kerning()[k] = s.kerning[k];
    font->glyphs[i] = g;
    at += sizeof(CFontGlyph) + s.kerning.size() * sizeof(CFontKerning);
  }
  font->lineHeight = lineHeight;
  return font;
}

// Every printable ASCII character (and U+25AF when asked) `advance` wide,
// cells of w x h side by side on rows of 16 cells of (w + 2) x (h + 2).
inline CFont* MakeMonoFont(int16_t advance, int16_t w = 8, int16_t h = 12, int32_t lineHeight = 16) {
  std::vector<GlyphSpec> specs;
  for (int c = 32; c < 127; ++c) {
    const int cell = c - 32;
    GlyphSpec s;
    s.ch = static_cast<uint16_t>(c);
    s.x = static_cast<int16_t>(1 + (cell % 16) * (w + 2));
    s.y = static_cast<int16_t>(1 + (cell / 16) * (h + 2));
    s.w = c == 32 ? 0 : w;
    s.h = c == 32 ? 0 : h;
    s.shift = advance;
    specs.push_back(s);
  }
  return MakeFont(specs, lineHeight);
}

// The code points of a 0-terminated line.
inline std::vector<int32_t> CodePoints(const int32_t* line) {
  std::vector<int32_t> out;
  if (line != nullptr)
    for (; *line != 0; ++line) out.push_back(*line);
  return out;
}

// A line's code points as ASCII text (others as '?').
inline std::string LineText(const int32_t* line) {
  std::string out;
  for (int32_t c : CodePoints(line)) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

inline std::vector<std::string> LineTexts(const TextLineList& list) {
  std::vector<std::string> out;
  for (TextLine* line = list.Head(); line != nullptr; line = line->next) out.push_back(LineText(line->codePoints));
  return out;
}

// Owns the font table for a test: fonts put in it are destroyed with it,
// the text alignments go back to 0, console output is captured.
class FontTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = pal::InstallConsoleOutput(&out_);
    Font_Init();
    Text_SetHAlign(0);
    Text_SetVAlign(0);
  }
  void TearDown() override {
    Font_Init();
    Text_ResetState();  // the current index back to -1 (no default font is made)
    Font_DestroyDefault();
    Text_SetHAlign(0);
    Text_SetVAlign(0);
    pal::InstallConsoleOutput(previous_);
  }

  // Puts the font in the table under a name and makes it current.
  int32_t Install(CFont* font, const char* name = "test_font") {
    const int32_t index = Font_TakeSlot();
    Font_SetSlot(index, font, name);
    Font_SetCurrent(index);
    return index;
  }

  pal::CapturingConsoleOutput out_;
  pal::ConsoleOutput* previous_ = nullptr;
};

}  // namespace text_test
