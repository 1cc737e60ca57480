// Text layout and measuring: script text (UTF-8) decoded into 32-bit code
// points and cut into lines, shared by text drawing (text_draw.h), the
// string_width/string_height family and the text elements of sequences.
//
// Two layouts exist. Text_SplitLines breaks at carriage returns and line
// feeds (a CR LF or LF CR pair is one break) and optionally wraps at a pixel
// width, never splitting a word. Text_LayoutBox lays paragraphs out in a
// frame with character, line and paragraph spacing, horizontal alignment
// (justification included) and vertical alignment.
//
// Every operation here works with the current font (Font_SelectCurrent),
// which it selects itself.
//
// Invariants:
// - A list's lines point into its one code-point buffer; a line ends at the
//   next 0 in the buffer (breaks are overwritten with 0 in place).
// - The buffer always ends with 0, so a walk over a line never leaves it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CFont;

// ------------------------------------------------------------ decoding
// The replacement character an invalid UTF-8 sequence decodes to.
constexpr uint32_t kTextReplacementChar = 0xFFFDu;

// Decodes one code point of the bytes [*cursor, end) (cursor < end) and moves
// the cursor past it. The lead byte gives the length (0xC0-0xDF two bytes,
// 0xE0-0xEF three, 0xF0-0xF7 four); each continuation byte must be
// 10xxxxxx and lie before `end`. A bad lead, a missing or wrong continuation
// byte, or an over-long form (which could hide a 0 or a line break) is one
// U+FFFD that takes the lead and the good continuation bytes seen so far.
uint32_t Text_DecodeChar(const char** cursor, const char* end);
// Decodes `length` bytes into `out`, which holds at least length + 1 values;
// returns the code-point count n and writes 0 at out[n].
int32_t Text_Decode(const char* text, size_t length, int32_t* out);

// ------------------------------------------------------------ lines
struct TextLine {
  TextLine* next = nullptr;
  int32_t* codePoints = nullptr;  // in the list's buffer, ends at the next 0
  float offsetX = 0.0f;           // from the layout's origin (alignment)
  float offsetY = 0.0f;           // the line's top
  float gapExtra = 0.0f;          // extra advance after every space (justify)
  float width = 0.0f;
  bool paragraphEnd = false;      // ends a paragraph: never justified
  int32_t wordCount = 0;
};

class TextLineList {
 public:
  TextLineList() = default;
  ~TextLineList() { Clear(); }
  TextLineList(const TextLineList&) = delete;
  TextLineList& operator=(const TextLineList&) = delete;

  // Appends a line (paragraphEnd false) and returns it.
  TextLine* Add(int32_t* codePoints, float offsetX, float offsetY, float width, float gapExtra, int32_t wordCount);
  int32_t GetCount() const { return count_; }
  // The line at an index, or null.
  TextLine* GetLine(int32_t index) const;
  TextLine* Head() const { return head_; }
  // Frees every line and the buffer.
  void Clear();

  // Decodes the text into the buffer (replacing what it held); returns the
  // code-point count. A null text gives 0.
  int32_t Decode(const char* text);
  int32_t* Buffer() { return buffer_.data(); }
  int32_t BufferCount() const { return decoded_; }

 private:
  TextLine* head_ = nullptr;
  TextLine* tail_ = nullptr;
  int32_t count_ = 0;
  int32_t decoded_ = 0;
  std::vector<int32_t> buffer_;
};

// Break characters: U+0000, U+0009-U+000D, U+0020, U+0085, U+1680, U+180E,
// U+2000-U+2006, U+2008-U+200D, U+2028, U+2029, U+205F, U+3000 (the no-break
// spaces U+00A0 and U+2007 are not).
bool Text_IsBreakSpace(uint32_t code);

// ------------------------------------------------------------ layouts
// Clears the list and fills it; a wrap width below 0 means no wrapping. A
// null text does nothing.
void Text_SplitLines(const char* text, int32_t wrapWidth, TextLineList* list);

// Horizontal alignment in the low byte of Text_LayoutBox's alignment word,
// vertical in the next byte.
enum : int32_t {
  TEXT_BOX_LEFT = 0,
  TEXT_BOX_CENTRE = 1,
  TEXT_BOX_RIGHT = 2,
  TEXT_BOX_JUSTIFY = 3,
};
enum : int32_t {
  TEXT_BOX_TOP = 0,
  TEXT_BOX_MIDDLE = 1,
  TEXT_BOX_BOTTOM = 2,
};
// Lays paragraphs out in a frame; the outputs (either may be null) receive
// the widest line and the total height.
void Text_LayoutBox(const char* text, TextLineList* list, int32_t frameWidth, int32_t frameHeight,
                    int32_t alignment, bool wrap, float charSpacing, float lineSpacing, float paragraphSpacing,
                    float* outWidth, float* outHeight);

// ------------------------------------------------------------ measuring
// Width of at most `count` glyphs of the current font, `spacing` after every
// code point that another non-zero one follows; not truncated.
float Text_MeasureRun(const int32_t* codePoints, int32_t count, float spacing);
// The current font's line height times scaleY, truncated.
int32_t Text_LineHeight();
// The font's line height times its scaleY, truncated and held inside int32
// (NaN 0): the scale comes from the game's data and may be any float.
int32_t Text_ScaledLineHeight(const CFont* font);
// The widest line of the text split at the wrap width (-1: no wrapping).
int32_t Text_Width(const char* text, int32_t wrapWidth);
// The height of the lines: line height + separation x (lines - 1); a
// separation below 0 means the line height; a sum past INT32_MAX gives
// INT32_MAX.
int32_t Text_Height(const char* text, int32_t separation, int32_t wrapWidth);
