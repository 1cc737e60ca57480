// The UTF-8 helpers: the lead-byte rule, encoding, counting, comparing,
// searching and the white-space set.
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks the UTF-8 helpers against literal byte strings, so that encoder and decoder are each held
// to known bytes and not merely to each other. Encode builds a string from the count
// UTF8_EncodeChar returns; the boundary test compares it with its table, and the white-space test
// uses it to turn code points into text. Other tests move cursors through whole, cut and malformed
// sequences. They fix a rule the decoding helpers share: the lead byte alone picks the sequence
// length, and a terminator ends a sequence early.
std::string Encode(uint32_t cp) {
  char buffer[4];
  const int n = UTF8_EncodeChar(buffer, cp);
  return std::string(buffer, static_cast<size_t>(n));
}

struct EncodeCase {
  uint32_t cp;
  std::string bytes;
};

TEST(Utf8, EncodesAndDecodesAtEveryBoundary) {
  const EncodeCase cases[] = {
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xED\xA0\x80"},  // surrogates are encoded like any other value
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.cp);
    EXPECT_EQ(Encode(c.cp), c.bytes);
    EXPECT_EQ(UTF8_CharSize(c.cp), static_cast<int>(c.bytes.size()));
    const char* cursor = c.bytes.c_str();
    int used = 0;
    EXPECT_EQ(UTF8_GetCharLen(&cursor, &used), c.cp);
    EXPECT_EQ(used, static_cast<int>(c.bytes.size()));
    EXPECT_EQ(cursor, c.bytes.c_str() + c.bytes.size());
  }
  // Bits above bit 20 are dropped by the masks.
  EXPECT_EQ(Encode(0x200041), "\xF0\x80\x81\x81");
  char buffer[4];
  EXPECT_EQ(UTF8_EncodeChar(buffer, 0xFFFFFFFFu), 4);
  // The three payload bits of the lead are all set, 0xF0 | 0x07 = 0xF7.
  EXPECT_EQ(static_cast<unsigned char>(buffer[0]), 0xF7);
}

TEST(Utf8, PutCharAdvancesTheCursor) {
  char buffer[16] = {};
  char* cursor = buffer;
  UTF8_PutChar(&cursor, 'a');
  UTF8_PutChar(&cursor, 0x20AC);
  UTF8_PutChar(&cursor, 0x1F600);
  // One byte for 'a', three for U+20AC and four for U+1F600 make 8.
  EXPECT_EQ(cursor - buffer, 8);
  // The zero-filled buffer supplies the terminator this comparison needs, whether or not
  // UTF8_PutChar writes one.
  EXPECT_STREQ(buffer, "a\xE2\x82\xAC\xF0\x9F\x98\x80");
}

struct LeadCase {
  std::string bytes;
  int size;
  uint32_t value;
};

// The values follow from masking each byte by its position. "\x80\x41" gives ((0x80 & 0x1F) << 6)
// | (0x41 & 0x3F) = 0x01, and "\xF8\x81\x82" gives (8 << 12) | (1 << 6) | 2 = 0x8042.
TEST(Utf8, LeadByteAloneDecidesTheSequence) {
  const LeadCase cases[] = {
      {"\xC3\xA9", 2, 0xE9},
      {"\x80\x41", 2, 0x01},              // stray continuation opens 2 bytes
      {"\xA0\x41\x42", 3, 0x0042},        // 0xA0-0xBF open 3 bytes (0x0F mask: 0)
      {"\xF8\x81\x82", 3, 0x8042},        // 0xF8-0xFF open 3 bytes (0x0F mask)
      {"\xF0\x9F\x98\x80", 4, 0x1F600},
      {"\xC3\x41", 2, (0x03 << 6) | 0x01},  // the continuation byte is not examined
  };
  for (const LeadCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(UTF8_SeqSize(c.bytes.c_str()), c.size);
    EXPECT_EQ(UTF8_PeekChar(c.bytes.c_str()), c.value);
  }
}

TEST(Utf8, CutSequencesStopAtTheTerminator) {
  const char* texts[] = {"\xF0", "\xF0\x9F", "\xF0\x9F\x98", "\xE2\x82", "\xC3", ""};
  for (const char* text : texts) {
    SCOPED_TRACE(std::strlen(text));
    const char* cursor = text;
    UTF8_SkipChar(&cursor);
    // "\xF0\x9F" announces four bytes but holds two, so a skip by the announced size would pass
    // the end of the text.
    EXPECT_EQ(cursor, text + std::strlen(text));
    UTF8_SkipChar(&cursor);  // at the terminator the cursor stays
    EXPECT_EQ(cursor, text + std::strlen(text));
  }
  EXPECT_EQ(UTF8_PeekChar(""), 0u);
  // A cut sequence decodes from the bytes present.
  EXPECT_EQ(UTF8_PeekChar("\xE2"), 0x02u);
  // The second byte shifts the first along: (0x02 << 6) | 0x02 = 0x82.
  EXPECT_EQ(UTF8_PeekChar("\xE2\x82"), 0x82u);
}

TEST(Utf8, LengthCountsLeadBytesAcrossWords) {
  EXPECT_EQ(UTF8_Length(""), 0);
  EXPECT_EQ(UTF8_Length(nullptr), 0);
  EXPECT_EQ(UTF8_Length("\xC3\xA9"), 1);
  EXPECT_EQ(UTF8_Length("\xF0\x9F\x98\x80"), 1);
  EXPECT_EQ(UTF8_Length("\xA9"), 0);  // a lone continuation byte
  // Every alignment and length through several 8-byte words, against a plain
  // byte count.
  const std::string unit = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  std::string all;
  for (int i = 0; i < 6; ++i) all += unit;
  // Six copies of the 11-byte unit give 66 bytes, and the offset starts the text at each position
  // of an 8-byte word.
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t len = 0; len + offset <= all.size(); ++len) {
      // The size is exact: the one zero left after the text is its terminator and the last byte of
      // the buffer.
      std::vector<char> buffer(offset + len + 1, 0);
      std::memcpy(buffer.data() + offset, all.data(), len);
      int32_t expected = 0;
      for (size_t i = 0; i < len; ++i) {
        // A cut at len may split a sequence, but its lead still counts: len 2 keeps 'a' and 0xC3
        // and expects 2.
        if ((static_cast<unsigned char>(all[i]) & 0xC0u) != 0x80u) ++expected;
      }
      ASSERT_EQ(UTF8_Length(buffer.data() + offset), expected) << offset << " " << len;
    }
  }
}

TEST(Utf8, Compare) {
  EXPECT_EQ(UTF8_Compare("abc", "abc"), 0);
  EXPECT_LT(UTF8_Compare("ab", "abc"), 0);
  EXPECT_GT(UTF8_Compare("b", "a"), 0);
  EXPECT_EQ(UTF8_Compare("\xC3\xA9", "e"), 0xE9 - 'e');

  EXPECT_EQ(UTF8_CompareNoCase("ABC", "abc"), 0);
  EXPECT_NE(UTF8_CompareNoCase("abc", "abd"), 0);
  EXPECT_NE(UTF8_CompareNoCase("abc", "ab"), 0);
  EXPECT_NE(UTF8_CompareNoCase("ab", "abc"), 0);
  // Both have 0xF600 in their low 16 bits, so a comparison cut to 16 bits would call them equal.
  EXPECT_NE(UTF8_CompareNoCase("\xF0\x9F\x98\x80", "\xEF\x98\x80"), 0);  // U+1F600, U+F600

  EXPECT_EQ(UTF8_CompareN("ab", "ac", 0), 0);  // n of 0 compares one code point
  EXPECT_NE(UTF8_CompareN("ab", "xb", 0), 0);
  EXPECT_EQ(UTF8_CompareN("abX", "abY", 2), 0);
  EXPECT_NE(UTF8_CompareN("abX", "abY", 3), 0);
  EXPECT_EQ(UTF8_CompareN("ab", "ab", 10), 0);  // both end
  EXPECT_NE(UTF8_CompareN("a", "ab", 10), 0);
}

// The text with 0x80 is chosen so that a backward scan by single bytes would go wrong: read from
// there, 0x80 0x6E decodes to 0x6E & 0x3F = 0x2E, which is '.'.
TEST(Utf8, FindAndFindLastOf) {
  const char* text = "abcb";
  EXPECT_EQ(UTF8_Find(text, "b"), text + 1);
  EXPECT_EQ(UTF8_Find(text, "cb"), text + 2);
  EXPECT_EQ(UTF8_Find(text, "bd"), nullptr);
  EXPECT_EQ(UTF8_Find("", "a"), nullptr);
  EXPECT_EQ(UTF8_Find(text, ""), nullptr);  // an empty needle is never found
  const char* multi = "\xC3\xA9x\xC3\xA9y";
  EXPECT_EQ(UTF8_Find(multi, "\xC3\xA9y"), multi + 3);

  const char* path = "dir/sub\\file";
  EXPECT_EQ(UTF8_FindLastOf(path, '/', '\\'), path + 7);
  const char* unix_path = "dir/file";
  EXPECT_EQ(UTF8_FindLastOf(unix_path, '\\', '/'), unix_path + 3);
  EXPECT_EQ(UTF8_FindLastOf("file", '/', '\\'), nullptr);
  // The continuation byte 0x80 is never decoded on its own.
  EXPECT_EQ(UTF8_FindLastOf("\x6E\xC3\x80\x6E", '.', '.'), nullptr);
  const char* dotted = "a.b\xC3\xA9.c";
  EXPECT_EQ(UTF8_FindLastOf(dotted, '.', '.'), dotted + 5);
  EXPECT_EQ(UTF8_FindLastOf(dotted, 0, 0), dotted + std::strlen(dotted));  // the terminator
  EXPECT_EQ(UTF8_FindLastOf(nullptr, '/', '/'), nullptr);
}

TEST(Utf8, WhiteSpaceSet) {
  const uint32_t spaces[] = {0x09,   0x0D,   0x20,   0x85,   0xA0,   0x1680, 0x180E, 0x2000,
                             0x200B, 0x200D, 0x2028, 0x2029, 0x202F, 0x205F, 0x2060, 0x3000,
                             0xFEFF};
  for (uint32_t c : spaces) EXPECT_TRUE(UTF8_IsSpace(Encode(c).c_str())) << std::hex << c;
  // Apart from 0x00 and 0x41 these lie next to members of the set, such as 0x0E after 0x0D, and so
  // catch ranges that are one too wide.
  const uint32_t others[] = {0x00, 0x08, 0x0E, 0x41, 0x200E, 0x200F, 0x2061, 0xFEFE};
  for (uint32_t c : others) {
    const std::string s = c == 0 ? std::string() : Encode(c);
    EXPECT_FALSE(UTF8_IsSpace(s.c_str())) << std::hex << c;
  }
}

}  // namespace
