// Source lines: line-table pairs, line numbers with "#line" directives, the
// text of a line and the cache of line tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/memory_manager.h"
#include "vm/debug_support_lines.h"

namespace {

// Checks how a bytecode offset leads to a source line: a line table gives the pair for an offset,
// the pair's position gives a line number and file name, and the same position gives the line's
// text. Positions count code points, not bytes. Numbering a text leaves an entry in a cache shared
// by the whole process, so the fixture empties it before and after each test.
class SourceLinesTest : public ::testing::Test {
 protected:
  void SetUp() override { SourceLines_ResetCache(); }
  void TearDown() override { SourceLines_ResetCache(); }
};

// The code-point position of the first occurrence of `what`.
int32_t PosOf(const std::string& text, const std::string& what) {
  const size_t bytes = text.find(what);
  EXPECT_NE(bytes, std::string::npos) << what;
  int32_t n = 0;
  for (size_t i = 0; i < bytes; ++i) {
    // Continuation bytes have the form 10xxxxxx and are skipped, so a two-byte letter adds 1.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// The position comes from the first occurrence of `at`, so it must not appear earlier in the text;
// the two directives are told apart by the word after "#line".
struct LineCase {
  const char* at;  // text at the position asked for
  int32_t line;
  const char* name;  // expected file name, or null
};

TEST_F(SourceLinesTest, LineDirectivesRenumberAndNameTheLinesAfterThem) {
  const std::string text =
      "first\n"
      "second\n"
      "#line other.gml 40\n"
      "after\n"
      "#line again\t7\n"
      "last";
  const LineCase cases[] = {
      {"first", 1, nullptr},       {"second", 2, nullptr},  {"#line other", 40, "other.gml"},
      {"after", 41, "other.gml"}, {"#line again", 7, "again"}, {"last", 8, "again"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.at);
    const CodeLinePair pair{0, PosOf(text, c.at)};
    // A non-null start value proves that the call itself writes null when there is no name.
    char* name = reinterpret_cast<char*>(1);
    EXPECT_EQ(Code_FindSourceLine(&pair, text.c_str(), &name), c.line);
    if (c.name == nullptr) {
      EXPECT_EQ(name, nullptr);
    } else {
      ASSERT_NE(name, nullptr);
      EXPECT_STREQ(name, c.name);
      // The returned name is a fresh allocation that the caller must free.
      MemoryManager::Free(name);
    }
    EXPECT_EQ(Code_FindSourceLine(&pair, text.c_str(), nullptr), c.line);
  }
}

TEST_F(SourceLinesTest, PositionsCountCodePointsAndAStartingDirectiveIsNoDirective) {
  const std::string text = "#line x 50\n\xC3\xBC\xC3\xBC\nb\xE2\x82\xAC\nc";
  const CodeLinePair b{0, PosOf(text, "b")};
  const CodeLinePair c{0, PosOf(text, "c")};
  EXPECT_EQ(b.source_pos, 14);
  char* name = nullptr;
  EXPECT_EQ(Code_FindSourceLine(&b, text.c_str(), &name), 3);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(Code_FindSourceLine(&c, text.c_str(), nullptr), 4);
}

// Numbering does not clamp: positions 40 and -1 give -1, whereas fetching the line's text falls
// back to the last or first line.
TEST_F(SourceLinesTest, NoPairNoSourceOrAPositionOutsideTheTextHasNoLine) {
  const char* text = "a\nb\n";
  const CodeLinePair past{0, 40};
  const CodeLinePair negative{0, -1};
  const CodeLinePair inside{0, 2};
  char* name = reinterpret_cast<char*>(1);
  EXPECT_EQ(Code_FindSourceLine(nullptr, text, &name), -1);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(Code_FindSourceLine(&inside, nullptr, nullptr), -1);
  EXPECT_EQ(Code_FindSourceLine(&past, text, nullptr), -1);
  EXPECT_EQ(Code_FindSourceLine(&negative, text, nullptr), -1);
  EXPECT_EQ(Code_FindSourceLine(&inside, text, nullptr), 2);
  EXPECT_EQ(Code_FindSourceLine(&inside, "", nullptr), -1);
}

TEST_F(SourceLinesTest, EachSourceTextIsNumberedOnceAndCached) {
  const std::string one = "a\nb\nc";
  const std::string two = "x\ny";
  const CodeLinePair pair{0, 2};
  EXPECT_EQ(SourceLines_CachedCount(), 0);
  EXPECT_EQ(Code_FindSourceLine(&pair, one.c_str(), nullptr), 2);
  EXPECT_EQ(Code_FindSourceLine(&pair, one.c_str(), nullptr), 2);
  EXPECT_EQ(SourceLines_CachedCount(), 1);
  EXPECT_EQ(Code_FindSourceLine(&pair, two.c_str(), nullptr), 2);
  EXPECT_EQ(SourceLines_CachedCount(), 2);
  SourceLines_ResetCache();
  EXPECT_EQ(SourceLines_CachedCount(), 0);
}

TEST_F(SourceLinesTest, TheLineTextOfAPosition) {
  const std::string text = "first\nsecond line\nlast";
  const struct {
    int32_t pos;
    const char* line;
  } cases[] = {
      {0, "first"},
      {PosOf(text, "line"), "second line"},
      {PosOf(text, "last") + 1, "last"},
      {1000, "last"},  // past the end: the last line
      {-5, "first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pos);
    const CodeLinePair pair{0, c.pos};
    EXPECT_STREQ(Error_GetSourceLine(&pair, text.c_str()), c.line);
  }
  EXPECT_STREQ(Error_GetSourceLine(nullptr, text.c_str()), "<unknown source line>");
  const CodeLinePair pair{0, 0};
  EXPECT_STREQ(Error_GetSourceLine(&pair, nullptr), "<unknown source line>");
  EXPECT_STREQ(Error_GetSourceLine(&pair, ""), "");
}

// The limit never splits a character: 127 two-byte letters make 254 bytes, and a 128th would need
// 256.
TEST_F(SourceLinesTest, ALongLineIsCutAt255BytesOfWholeCodePoints) {
  const CodeLinePair pair{0, 0};
  const std::string ascii(300, 'a');
  EXPECT_EQ(std::strlen(Error_GetSourceLine(&pair, ascii.c_str())), 255u);
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\xC3\xA9";
  const char* cut = Error_GetSourceLine(&pair, wide.c_str());
  EXPECT_EQ(std::strlen(cut), 254u);
  EXPECT_EQ(std::string(cut), wide.substr(0, 254));
}

TEST(CodeLinePairs, TheLastPairNotAfterTheOffset) {
  // Three pairs of offset and position, sorted by offset. Offset 19 falls back to the pair at 8,
  // and offset 0 lies before the first pair, so nothing is found.
  const int32_t words[] = {4, 0, 8, 10, 20, 30};
  CodeLineTable table{sizeof words, reinterpret_cast<const uint8_t*>(words)};
  const struct {
    int32_t offset;
    bool found;
    int32_t pair_offset;
    int32_t pos;
  } cases[] = {{0, false, 0, 0}, {4, true, 4, 0}, {7, true, 4, 0},
               {8, true, 8, 10}, {19, true, 8, 10}, {100, true, 20, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    CodeLinePair pair{-1, -1};
    EXPECT_EQ(Code_FindLinePair(&table, c.offset, &pair), c.found);
    if (c.found) {
      EXPECT_EQ(pair.offset, c.pair_offset);
      EXPECT_EQ(pair.source_pos, c.pos);
    }
  }
  CodeLinePair pair;
  EXPECT_FALSE(Code_FindLinePair(nullptr, 0, &pair));
  // The byte count decides that a table is empty, even when its pointer leads to valid pairs.
  CodeLineTable empty{0, reinterpret_cast<const uint8_t*>(words)};
  EXPECT_FALSE(Code_FindLinePair(&empty, 100, &pair));
}

}  // namespace
