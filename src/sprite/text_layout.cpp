/*
 * Turns UTF-8 text into lines and measures them with the currently selected font. Both layouts
 * clear the caller's TextLineList, decode into its buffer and cut that buffer in place, so a line
 * is a pointer into it and lasts only until the list is cleared or decoded into again.
 * Text_SplitLines yields bare lines with zero offsets, which Text_Width and Text_Height measure
 * through a temporary list. Text_LayoutBox first places lines from top to bottom, then walks them
 * again to align them, since alignment needs the widest line and the total height.
 */
#include "sprite/text_layout.h"

#include <algorithm>
#include <cstring>

#include "core/console.h"
#include "core/held_integer.h"
#include "core/memory_manager.h"
#include "debug/debugger.h"
#include "sprite/font.h"
#include "sprite/font_table.h"

// ------------------------------------------------------------ decoding

uint32_t Text_DecodeChar(const char** cursor, const char* end) {
  // Read as unsigned bytes: with a signed char, a byte of 0x80 or more would be negative and miss
  // every range test below.
  const auto* p = reinterpret_cast<const unsigned char*>(*cursor);
  const auto* e = reinterpret_cast<const unsigned char*>(end);
  const unsigned char lead = *p;
  if (lead < 0x80u) {
    *cursor += 1;
    return lead;
  }
  int size;
  uint32_t code;
  uint32_t least;  // the smallest value of that length (shorter forms are over-long)
  if (lead >= 0xC0u && lead <= 0xDFu) {
    size = 2;
    code = lead & 0x1Fu;
    least = 0x80u;
  } else if (lead >= 0xE0u && lead <= 0xEFu) {
    size = 3;
    code = lead & 0x0Fu;
    least = 0x800u;
  } else if (lead >= 0xF0u && lead <= 0xF7u) {
    size = 4;
    code = lead & 0x07u;
    least = 0x10000u;
  } else {
    // A continuation byte or 0xF8-0xFF where a lead should be.
    *cursor += 1;
    return kTextReplacementChar;
  }
  int used = 1;
  for (; used < size; ++used) {
    // The bounds test comes first, so a sequence cut off by the end of the text is not read past
    // it. The cursor stops at the offending byte, which is then decoded afresh: E2 41 gives U+FFFD
    // and then 'A'.
    if (p + used >= e || (p[used] & 0xC0u) != 0x80u) {
      *cursor += used;
      return kTextReplacementChar;
    }
    // Each continuation byte adds six low bits. For E2 82 AC the code goes 0x02, 0x82, 0x20AC.
    code = code << 6 | (p[used] & 0x3Fu);
  }
  *cursor += size;
  // C1 81 would come out as 0x41, below the two-byte minimum of 0x80, so it is replaced.
  return code < least ? kTextReplacementChar : code;
}

int32_t Text_Decode(const char* text, size_t length, int32_t* out) {
  const char* cursor = text;
  const char* end = text + length;
  int32_t n = 0;
  while (cursor < end) out[n++] = static_cast<int32_t>(Text_DecodeChar(&cursor, end));
  out[n] = 0;
  return n;
}

// ------------------------------------------------------------ lines

TextLine* TextLineList::Add(int32_t* codePoints, float offsetX, float offsetY, float width, float gapExtra,
                            int32_t wordCount) {
  auto* line = new TextLine;
  line->codePoints = codePoints;
  line->offsetX = offsetX;
  line->offsetY = offsetY;
  line->width = width;
  line->gapExtra = gapExtra;
  line->wordCount = wordCount;
  // The tail pointer makes appending constant time and keeps the lines in text order.
  if (tail_ != nullptr)
    tail_->next = line;
  else
    head_ = line;
  tail_ = line;
  ++count_;
  return line;
}

// Walks from the head, so the cost grows with the index; loops over all lines follow next instead.
TextLine* TextLineList::GetLine(int32_t index) const {
  if (index < 0) return nullptr;
  TextLine* line = head_;
  for (int32_t i = 0; line != nullptr && i < index; ++i) line = line->next;
  return line;
}

void TextLineList::Clear() {
  for (TextLine* line = head_; line != nullptr;) {
    // The link is read before the line that holds it is deleted.
    TextLine* next = line->next;
    delete line;
    line = next;
  }
  head_ = tail_ = nullptr;
  count_ = 0;
  decoded_ = 0;
  // Swapping with an empty vector gives the memory back, which clear() alone need not do.
  // Code-point pointers taken from this list dangle from here on.
  std::vector<int32_t>().swap(buffer_);
}

// Replaces the buffer without touching the lines, so a list that still holds lines must be cleared
// first, as both layouts do.
int32_t TextLineList::Decode(const char* text) {
  const size_t length = text != nullptr ? std::strlen(text) : 0;
  // Each byte makes at most one code point; one more for the terminator.
  buffer_.assign(length + 1, 0);
  decoded_ = text != nullptr ? Text_Decode(text, length, buffer_.data()) : 0;
  return decoded_;
}

bool Text_IsBreakSpace(uint32_t c) {
  // Codes from 0x21 to 0x84 are settled by these two tests, so the switch sees only 0x85 and
  // above.
  if (c <= 0x20u) return c == 0 || c == 0x20u || (c >= 0x09u && c <= 0x0Du);
  if (c < 0x85u) return false;
  switch (c) {
    case 0x85u:
    case 0x1680u:
    case 0x180Eu:
    case 0x2028u:
    case 0x2029u:
    case 0x205Fu:
    case 0x3000u:
      return true;
    default:
      break;
  }
  return (c >= 0x2000u && c <= 0x2006u) || (c >= 0x2008u && c <= 0x200Du);
}

namespace {

// A glyph's unscaled advance, 0 without a glyph.
int32_t Advance(CFont* font, int32_t code) {
  const CFontGlyph* g = font->GetGlyph(static_cast<uint32_t>(code));
  return g != nullptr ? g->shift : 0;
}

// A glyph's advance times the font's scaleX, 0 without a glyph.
float ScaledAdvance(CFont* font, int32_t code) {
  const CFontGlyph* g = font->GetGlyph(static_cast<uint32_t>(code));
  return g != nullptr ? static_cast<float>(g->shift) * font->scaleX : 0.0f;
}

constexpr int32_t kNoWrap = 10000000;

void ReportUnableToFit(const char* text, int32_t width) {
  char* stack = Debug_GetCallStackText();
  OutputConsole.Output("string \"%s\" with width %d - unable to fit\ncallstack - %s\n", text, width,
                       stack != nullptr ? stack : "");
  // The call stack text belongs to this function once returned, and is released through
  // MemoryManager.
  if (stack != nullptr) MemoryManager::Free(stack);
}

}  // namespace

// ------------------------------------------------------------ Text_SplitLines

void Text_SplitLines(const char* text, int32_t wrapWidth, TextLineList* list) {
  // The list is cleared before the null text test, so a null text leaves an empty list and not the
  // previous lines.
  if (list == nullptr) return;
  list->Clear();
  if (text == nullptr) return;
  CFont* font = Font_SelectCurrent();
  const int32_t n = list->Decode(text);
  if (n == 0) return;
  int32_t* cp = list->Buffer();
  const int32_t W = wrapWidth < 0 ? kNoWrap : wrapWidth;
  // Without a font there are no advances to add up, so the text is cut at line breaks only.
  const bool wrapping = W != kNoWrap && font != nullptr;
  const int32_t spaceShift = wrapping ? Advance(font, 32) : 0;

  int32_t start = 0, pos = 0;
  // Holds the code last stepped onto. It tells the second half of a break pair from a second
  // break, and starts as the first code because nothing precedes it.
  int32_t prev = cp[0];
  while (start < n) {
    int32_t width = 0;
    if (!wrapping) {
      while (pos < n && cp[pos] != 13 && cp[pos] != 10) {
        // Reads at most cp[n], the terminator, because pos is below n.
        prev = cp[pos + 1];
        ++pos;
      }
    } else {
      // Leading spaces take up width like any glyph, and the walk stops once the wrap width is
      // reached.
      while (pos < n && width < W && cp[pos] == 32) {
        width += spaceShift;
        ++pos;
      }
      while (pos < n && width < W && cp[pos] != 13 && cp[pos] != 10) {
        // The width is tested before each glyph is added, so the last one may push it past W; the
        // step back below undoes that.
        width += Advance(font, cp[pos]);
        prev = cp[pos + 1];
        ++pos;
      }
    }
    // The second half of a CR LF or LF CR pair makes no line of its own.
    if ((prev == 10 && cp[pos] == 13) || (prev == 13 && cp[pos] == 10)) {
      // prev is left as it was, so a third break starts a new line: CR LF CR gives two lines, the
      // LF being skipped and the last CR compared with the first.
      start = pos + 1;
      pos = pos + 1;
      continue;
    }
    if (!wrapping) {
      prev = cp[pos];
      cp[pos] = 0;
      list->Add(cp + start, 0, 0, 0, 0, 0);
    } else {
      // Steps back onto the glyph that overflowed. At exactly W nothing is undone, and pos is
      // already at the first code that was not counted.
      if (width > W) --pos;
      const int32_t c = cp[pos];
      if (c == 10 || c == 13) {
        cp[pos] = 0;
        // Not even one code fits, for instance a first glyph of 20 at a wrap width of 10. Going on
        // would never advance, so the layout stops here and keeps the lines already added.
        list->Add(cp + start, 0, 0, 0, 0, 0);
      } else if (pos == start) {
        ReportUnableToFit(text, W);
        return;
      } else {
        if (pos != n && !Text_IsBreakSpace(static_cast<uint32_t>(c))) {
          // The cut falls inside a word: break at the space before it, or
          // let the word overflow rather than split it.
          int32_t space = -1;
          // The search stops short of start, as a break there would leave an empty line. With
          // glyphs and spaces of 10 and W = 45, "aa bb cc" overflows at index 4, finds the space
          // at index 2 and yields "aa"; the next line starts at index 3.
          for (int32_t i = pos - 1; i >= start + 1; --i) {
            if (cp[i] == 32) {
              space = i;
              break;
            }
          }
          if (space >= 0) {
            pos = space;
          } else {
            while (pos < n && !Text_IsBreakSpace(static_cast<uint32_t>(cp[pos]))) ++pos;
          }
        }
        // When the text ran to its end, pos is n and the zero goes over the terminator. A stretch
        // of spaces only is trimmed down to an empty line, which is still added.
        if (pos > start) {
          int32_t end = pos;  // trailing break characters are cut
          while (end - 1 >= 0 && end - 1 >= start && Text_IsBreakSpace(static_cast<uint32_t>(cp[end - 1]))) --end;
          cp[end] = 0;
          cp[pos] = 0;
          list->Add(cp + start, 0, 0, 0, 0, 0);
        }
      }
    }
    // Skips the code at pos, which was a break, a space or the terminator. A text ending in one
    // line break therefore gets no empty last line.
    start = pos + 1;
    pos = pos + 1;
  }
}

// ------------------------------------------------------------ measuring

int32_t CFont::MeasureLine(const int32_t* codePoints, float spacing) {
  if (codePoints == nullptr) return 0;
  int32_t w = 0;
  for (const int32_t* p = codePoints; *p != 0; ++p) {
    const CFontGlyph* g = GetGlyph(static_cast<uint32_t>(*p));
    if (g != nullptr) w = static_cast<int32_t>(static_cast<float>(g->shift) * scaleX + static_cast<float>(w));
    if (p[1] != 0) w = static_cast<int32_t>(static_cast<float>(w) + spacing);
  }
  return w;
}

float Text_MeasureRun(const int32_t* codePoints, int32_t count, float spacing) {
  CFont* font = Font_SelectCurrent();
  if (font == nullptr || codePoints == nullptr) return 0.0f;
  float w = 0.0f;
  // Stops at a 0 even when count is larger, so a run never crosses into the next line.
  for (int32_t i = 0; i < count && codePoints[i] != 0; ++i) {
    w += ScaledAdvance(font, codePoints[i]);
    if (i + 1 < count && codePoints[i + 1] != 0) w += spacing;
  }
  return w;
}

int32_t Text_ScaledLineHeight(const CFont* font) {
  return Held_Int32(static_cast<double>(static_cast<float>(font->lineHeight) * font->scaleY));
}

int32_t Text_LineHeight() {
  CFont* font = Font_SelectCurrent();
  if (font == nullptr) return 0;
  return Text_ScaledLineHeight(font);
}

int32_t Text_Width(const char* text, int32_t wrapWidth) {
  CFont* font = Font_SelectCurrent();
  if (font == nullptr) return 0;
  // The temporary list owns the lines and the buffer, and frees both on return.
  TextLineList list;
  Text_SplitLines(text, wrapWidth, &list);
  int32_t widest = 0;
  for (TextLine* line = list.Head(); line != nullptr; line = line->next)
    widest = std::max(widest, font->MeasureLine(line->codePoints, 0.0f));
  return widest;
}

int32_t Text_Height(const char* text, int32_t separation, int32_t wrapWidth) {
  CFont* font = Font_SelectCurrent();
  if (font == nullptr) return 0;
  TextLineList list;
  Text_SplitLines(text, wrapWidth, &list);
  const int32_t lh = Text_ScaledLineHeight(font);
  if (separation < 0) separation = lh;
  const int32_t count = list.GetCount();
  // Without this, no lines would give lh - separation: 20 and 30 would make -10. Three lines with
  // the same values make 20 + 30 x 2 = 80.
  if (count == 0) return 0;
  // A script's separation can be any int32: the sum saturates.
  const int64_t height = static_cast<int64_t>(lh) + static_cast<int64_t>(separation) * (count - 1);
  return static_cast<int32_t>(std::min<int64_t>(height, INT32_MAX));
}

// ------------------------------------------------------------ Text_LayoutBox

namespace {

// Offsets into the decoded buffer; a length of 0 is a blank paragraph that still takes up height.
struct Paragraph {
  int32_t start;
  int32_t length;
};

// Cuts the decoded buffer into paragraphs at CR and LF (a CR LF or LF CR
// pair is one break); every break becomes 0.
std::vector<Paragraph> CutParagraphs(int32_t* cp, int32_t n) {
  std::vector<Paragraph> out;
  int32_t start = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t c = cp[i];
    if (c != 13 && c != 10) continue;
    out.push_back({start, i - start});
    cp[i] = 0;
    // Only the opposite code completes a pair, so LF LF is two breaks. "a", CR, LF, LF, "b" gives
    // the paragraphs {0,1}, {3,0} and {4,1}.
    const int32_t other = c == 13 ? 10 : 13;
    if (i + 1 < n && cp[i + 1] == other) {
      cp[i + 1] = 0;
      ++i;
    }
    start = i + 1;
  }
  if (start < n) out.push_back({start, n - start});
  return out;
}

}  // namespace

void Text_LayoutBox(const char* text, TextLineList* list, int32_t frameWidth, int32_t frameHeight,
                    int32_t alignment, bool wrap, float charSpacing, float lineSpacing, float paragraphSpacing,
                    float* outWidth, float* outHeight) {
  float widest = 0.0f, height = 0.0f;
  CFont* font = Font_SelectCurrent();
  // Done before the early return, so a missing font or text also leaves an empty list.
  if (list != nullptr) list->Clear();
  if (list == nullptr || font == nullptr || text == nullptr) {
    if (outWidth != nullptr) *outWidth = 0.0f;
    if (outHeight != nullptr) *outHeight = 0.0f;
    return;
  }
  const int32_t n = list->Decode(text);
  int32_t* cp = list->Buffer();
  const std::vector<Paragraph> paragraphs = CutParagraphs(cp, n);

  const auto h = static_cast<float>(font->lineHeight);
  const auto space = static_cast<float>(Advance(font, 32));
  const auto frameW = static_cast<float>(frameWidth);
  float y = 0.0f;
  for (size_t k = 0; k < paragraphs.size(); ++k) {
    int32_t* p = cp + paragraphs[k].start;
    int32_t end = paragraphs[k].length;  // p[end] is 0
    if (!wrap) {
      const auto width = static_cast<float>(font->MeasureLine(p, charSpacing));
      TextLine* line = list->Add(p, 0.0f, y, width, 0.0f, 0);
      widest = std::max(widest, width);
      y += h + lineSpacing;
      // Paragraph spacing is added once, after the last line, to balance its subtraction from the
      // total height after the loop.
      if (k + 1 == paragraphs.size()) {
        line->paragraphEnd = true;
        y += paragraphSpacing;
      }
      continue;
    }
    int32_t i = 0;
    while (i < end && p[i] == 32) ++i;
    // A blank paragraph moves y down but adds no line, so the list may hold fewer lines than there
    // are paragraphs.
    if (i >= end) {  // empty, or spaces only: no line
      y += h + lineSpacing + paragraphSpacing;
      continue;
    }
    TextLine* last = nullptr;
    int32_t lineStart = i, prevWordEnd = i, words = 0;
    float lineWidth = 0.0f;
    while (i < end) {
      const int32_t wordStart = i;
      float wordWidth = 0.0f;
      for (; i < end && p[i] != 32; ++i) {
        wordWidth += ScaledAdvance(font, p[i]);
        // A word followed by a space carries the spacing after its last letter; the paragraph's
        // last glyph, followed by 0, does not.
        if (p[i + 1] != 0) wordWidth += charSpacing;
      }
      const int32_t wordEnd = i;  // a space or the paragraph's end
      if (i < end) {
        // Several spaces after a word become one.
        int32_t k2 = i + 1;
        while (k2 < end && p[k2] == 32) ++k2;
        if (k2 > i + 1) {
          // The count includes the paragraph's 0, so p[end] stays 0 after end shrinks. In "a   b"
          // two values move to index 2 and end goes from 5 to 3.
          std::memmove(p + i + 1, p + k2, static_cast<size_t>(end - k2 + 1) * sizeof(int32_t));
          end -= k2 - (i + 1);
        }
      }
      if (lineWidth + wordWidth > frameW) {
        // A word too wide for an empty line gets a line of its own and overflows the frame. words
        // stays 0, so the next word starts afresh.
        if (words == 0) {
          last = list->Add(p + wordStart, 0.0f, y, wordWidth, 0.0f, 1);
          widest = std::max(widest, wordWidth);
          p[wordEnd] = 0;
          lineStart = wordEnd + 1;
          lineWidth = 0.0f;
        } else {
          // The space after the previous word becomes the line's terminator, and the current word
          // opens the next line. It counts as its first word even if it is wider than the frame.
          p[prevWordEnd] = 0;
          last = list->Add(p + lineStart, 0.0f, y, lineWidth, 0.0f, words);
          widest = std::max(widest, lineWidth);
          lineStart = wordStart;
          lineWidth = wordWidth;
          words = 1;
        }
        y += h + lineSpacing;
      } else {
        lineWidth += (words > 0 ? space + charSpacing : 0.0f) + wordWidth;
        ++words;
      }
      prevWordEnd = wordEnd;
      i = wordEnd + 1;
      if (words == 0 && lineStart > end) break;
    }
    // Adds what is still open. After an over-wide last word lineStart is past end, so nothing is
    // added twice.
    if (lineStart < end && p[lineStart] != 0) {
      const float width = Text_MeasureRun(p + lineStart, end - lineStart, charSpacing);
      last = list->Add(p + lineStart, 0.0f, y, width, 0.0f, words);
      widest = std::max(widest, width);
      y += h + lineSpacing;
    }
    if (last != nullptr) last->paragraphEnd = true;
    y += paragraphSpacing;
  }
  // An empty text has no lines and no height.
  height = paragraphs.empty() ? 0.0f : y - lineSpacing - paragraphSpacing;

  if (wrap) {
    // Negative when the text is taller than the frame: at a height of 140 in a frame of 100,
    // middle alignment moves the lines up by 20.
    float free = static_cast<float>(frameHeight) - height;
    const int32_t valign = (alignment >> 8) & 0xFF;
    if (valign == TEXT_BOX_MIDDLE)
      free *= 0.5f;
    else if (valign != TEXT_BOX_BOTTOM)
      free = 0.0f;
    if (free != 0.0f)
      for (TextLine* line = list->Head(); line != nullptr; line = line->next) line->offsetY += free;
  }
  // Without wrapping, lines align against the widest one and the frame width plays no part: beside
  // a line of 80, one of 50 moves right by 30, or by 15 when centred.
  const float area = wrap ? frameW : widest;
  const int32_t halign = alignment & 0xFF;
  for (TextLine* line = list->Head(); line != nullptr; line = line->next) {
    if (halign == TEXT_BOX_RIGHT) {
      line->offsetX = area - line->width;
    } else if (halign == TEXT_BOX_CENTRE) {
      line->offsetX = (area - line->width) * 0.5f;
    } else if (halign == TEXT_BOX_JUSTIFY) {
      // The free width is shared between the gaps: 3 words measuring 80 in an area of 100 get 10
      // more per gap. Unwrapped lines have a word count of 0 and are left alone.
      if (!line->paragraphEnd && line->wordCount > 1)
        line->gapExtra = (area - line->width) / static_cast<float>(line->wordCount - 1);
    }
  }
  if (outWidth != nullptr) *outWidth = widest;
  if (outHeight != nullptr) *outHeight = height;
}
