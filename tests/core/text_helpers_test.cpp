// Base64, URL encoding, quote replacement and the formatted text builder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/base64.h"
#include "core/memory_manager.h"
#include "core/url_encode.h"
#include "value/string_builder.h"

namespace {

// RFC 4648 section 10 test vectors.
struct Vector {
  const char* plain;
  const char* encoded;
};
// Lengths zero to six cover every remainder modulo three: "f" leaves one byte and pads with "==",
// "fo" leaves two and pads with "=", "foo" needs no padding.
constexpr Vector kRfcVectors[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64, EncodesTheRfcVectors) {
  for (const Vector& v : kRfcVectors) {
    char out[32];
    std::memset(out, 'x', sizeof out);
    size_t length = 0;
    ASSERT_TRUE(Base64_EncodeBuffer(v.plain, std::strlen(v.plain), out, sizeof out, &length)) << v.plain;
    EXPECT_STREQ(out, v.encoded);
    EXPECT_EQ(length, std::strlen(v.encoded));
  }
  // Every byte value survives a round trip.
  unsigned char all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
  // 256 bytes are 85 full groups and one byte over, so the text is 86 * 4 = 344 characters, which
  // fits here with its zero.
  char text[400];
  ASSERT_TRUE(Base64_EncodeBuffer(all, sizeof all, text, sizeof text));
  unsigned char back[256];
  // The last argument turns the terminating zero off; with it on, only 255 of the 256 bytes could
  // be stored.
  EXPECT_EQ(Base64_DecodeBuffer(text, sizeof back, back, false), 256u);
  EXPECT_EQ(std::memcmp(all, back, sizeof all), 0);
  EXPECT_EQ(Base64_DecodedLength(text), 256);
}

TEST(Base64, EncodingFailsWhenTheTextAndItsZeroDoNotFit) {
  struct Case {
    size_t size;
    bool ok;
  };
  // "foobar" encodes to 8 characters and needs 9 bytes.
  const Case cases[] = {{9, true}, {8, false}, {7, false}, {1, false}};
  for (const Case& c : cases) {
    char out[16];
    std::memset(out, 'x', sizeof out);
    size_t length = 0;
    EXPECT_EQ(Base64_EncodeBuffer("foobar", 6, out, c.size, &length), c.ok) << c.size;
    // The needed length, without the zero, is reported on failure too, so a caller can tell how
    // large a buffer to bring.
    EXPECT_EQ(length, 8u);
    if (!c.ok) {
      EXPECT_EQ(out[0], '\0') << "an empty text, nothing else written";
      for (size_t i = 1; i < sizeof out; ++i) EXPECT_EQ(out[i], 'x') << c.size << " at " << i;
    }
  }
  // With a size of zero not even the empty text may be stored, so this byte must keep its value.
  char none = 'x';
  EXPECT_FALSE(Base64_EncodeBuffer("f", 1, &none, 0));
  EXPECT_EQ(none, 'x');
  char text[160];
  std::snprintf(text, sizeof text, kBase64EncodeTooSmall, 8, 4);
  EXPECT_STREQ(text,
               "base64_encode:: error too small a buffer passed in to base64_encode, encoded size 8, buffer size 4\n");
}

TEST(Base64, DecodesTheRfcVectors) {
  for (const Vector& v : kRfcVectors) {
    char out[32];
    std::memset(out, 'x', sizeof out);
    const size_t n = Base64_DecodeBuffer(v.encoded, sizeof out, out, true);
    EXPECT_EQ(n, std::strlen(v.plain)) << v.encoded;
    EXPECT_STREQ(out, v.plain);
    EXPECT_EQ(Base64_DecodedLength(v.encoded), static_cast<int32_t>(std::strlen(v.plain))) << v.encoded;
  }
}

TEST(Base64, DecodingStopsAndTruncates) {
  struct Case {
    const char* text;
    size_t size;
    bool terminate;
    const char* expected;  // the stored bytes
    size_t stored;
  };
  // The size includes the zero when terminate is set: "Zm9v" holds three bytes, but size 3 then
  // leaves room for only "fo". A cut may fall inside a group, as "foob" does after four of six
  // bytes.
  const Case cases[] = {
      {"Zm9v", 3, true, "fo", 2},        // room for two bytes and the zero
      {"Zm9v", 3, false, "foo", 3},      // all three, no zero
      {"Zm9v", 1, true, "", 0},          // only the zero
      {"Zm9vYmFy", 4, false, "foob", 4},
      {"Zm8=Zm9v", 16, true, "fo", 2},   // stops at the first "="
      {"Zm9v YmFy", 16, true, "foo", 3},  // and at a space
      {"Zm9vY", 16, true, "foo", 3},     // a final lone character gives nothing
      {"", 16, true, "", 0},
  };
  for (const Case& c : cases) {
    // One byte more than the largest size in the table, so the last loop has at least one guard
    // byte to check in every case.
    char out[17];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(Base64_DecodeBuffer(c.text, c.size, out, c.terminate), c.stored) << c.text << " " << c.size;
    EXPECT_EQ(std::memcmp(out, c.expected, c.stored), 0) << c.text;
    if (c.terminate) {
      EXPECT_EQ(out[c.stored], '\0') << c.text;
    }
    for (size_t i = c.size; i < sizeof out; ++i) EXPECT_EQ(out[i], 'x') << c.text << " wrote past " << c.size;
  }
  char untouched = 'x';
  // Size zero stores nothing, even with the terminator asked for; a null text with room for one
  // byte still yields an empty string.
  EXPECT_EQ(Base64_DecodeBuffer("Zm9v", 0, &untouched, true), 0u);
  EXPECT_EQ(untouched, 'x');
  EXPECT_EQ(Base64_DecodeBuffer(nullptr, 1, &untouched, true), 0u);
  EXPECT_EQ(untouched, '\0');
}

TEST(Base64, DecodedLengthTable) {
  struct Case {
    const char* text;
    int32_t length;
  };
  // Padding is not needed to get the length: six characters carry 36 bits, so four whole bytes,
  // and five carry 30, so three.
  const Case cases[] = {{"Zm8=", 2}, {"Zm9v", 3}, {"Zg==", 1}, {"Zm9vYg", 4}, {"Zm9vY", 3}, {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(Base64_DecodedLength(c.text), c.length) << c.text;
  EXPECT_EQ(Base64_DecodedLength(nullptr), 0);
}

TEST(Base64, Alphabet) {
  const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(Base64_CharIndex(alphabet[i]), i);
    EXPECT_TRUE(Base64_IsChar(alphabet[i]));
  }
  // "-" and "_" belong to the URL-safe alphabet and are refused here. "\x80" is negative where
  // char is signed, so it must not index a table unconverted.
  for (char c : {'=', ' ', '-', '_', '\0', '\x80'}) {
    EXPECT_EQ(Base64_CharIndex(c), -1) << static_cast<int>(c);
    EXPECT_FALSE(Base64_IsChar(c));
  }
}

// Expected strings computed once with python3:
// urllib.parse.quote(text.encode('utf-8'), safe='-._~').
TEST(UrlEncode, MatchesPythonsQuote) {
  struct Case {
    const char* text;
    const char* encoded;
  };
  // Letters, digits and "-._~" pass; other bytes become "%" and two uppercase hex digits. Encoding
  // goes byte by byte, so one UTF-8 letter, C3 A9, gives "%C3%A9", and a space gives "%20", not
  // "+".
  const Case cases[] = {
      {"hello world", "hello%20world"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {"a-b.c_d~e", "a-b.c_d~e"},
      {"A+B=C&D", "A%2BB%3DC%26D"},
      {"100%", "100%25"},
      {"/path/to?x=1#f", "%2Fpath%2Fto%3Fx%3D1%23f"},
      {"\"quoted\"", "%22quoted%22"},
      {"tab\there\nnl", "tab%09here%0Anl"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "%E6%97%A5%E6%9C%AC"},
      {"!*'();:@&=+$,/?#[]", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%23%5B%5D"},
      {"\x01\x7F\x80\xFF", "%01%7F%80%FF"},
  };
  for (const Case& c : cases) {
    // The caller owns the result and returns it through MemoryManager::Free.
    char* out = Url_Encode(c.text);
    ASSERT_NE(out, nullptr) << c.text;
    EXPECT_STREQ(out, c.encoded);
    MemoryManager::Free(out);
  }
  EXPECT_EQ(Url_Encode(""), nullptr);
  EXPECT_EQ(Url_Encode(nullptr), nullptr);
}

TEST(ReplaceQuotes, TurnsDoubleQuotesIntoSpaces) {
  // This must be a writable array, since the replacement happens in place and the same pointer
  // comes back.
  char text[] = "say \"hi\" 'there'";
  EXPECT_EQ(String_ReplaceQuotes(text), text);
  EXPECT_STREQ(text, "say  hi  'there'");
  EXPECT_EQ(String_ReplaceQuotes(nullptr), nullptr);
}

TEST(StringBuilderPrintf, AppendsAndGrows) {
  StringBuilder b;
  StringBuilderScope scope(&b);
  StringBuilder_Printf(&b, "%d-%s", 42, "x");
  EXPECT_STREQ(StringBuilder_Text(&b), "42-x");
  const std::string longer(300, 'y');
  StringBuilder_Printf(&b, "[%s]", longer.c_str());
  EXPECT_EQ(std::string(StringBuilder_Text(&b)), "42-x[" + longer + "]");
  // "42-x" is 4 characters and the bracketed text 300 + 2. The length leaves out the zero, so the
  // capacity must be strictly larger.
  EXPECT_EQ(b.length, 4u + 302u);
  EXPECT_GT(b.capacity, b.length);
}

TEST(StringBuilderPrintf, ExactFitDoesNotGrow) {
  StringBuilder b;
  StringBuilderScope scope(&b);
  ASSERT_NE(StringBuilder_Reserve(&b, 40), nullptr);
  StringBuilder_Append(&b, "ab");
  const size_t capacity = b.capacity;
  ASSERT_GE(capacity, 20u);
  // For a capacity of 40 this is 40 - 2 - 1 = 37, and 2 + 37 + 1 fills the buffer to its last
  // byte.
  const size_t free_chars = capacity - b.length - 1;  // room besides the terminator
  const std::string fill(free_chars, 'z');
  StringBuilder_Printf(&b, "%s", fill.c_str());
  EXPECT_EQ(b.capacity, capacity) << "the text and its zero fit exactly";
  EXPECT_EQ(std::string(StringBuilder_Text(&b)), "ab" + fill);
  StringBuilder_Printf(&b, "%c", '!');
  EXPECT_GT(b.capacity, capacity);
  EXPECT_EQ(std::string(StringBuilder_Text(&b)), "ab" + fill + "!");
}

}  // namespace
