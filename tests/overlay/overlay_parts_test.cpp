// The overlay's pieces that need no UI frame: the log's trim, the command
// line's words, values, completion and history, the bitmap-font text on the
// recording device, the drop-down list, section copy and paste, colours,
// texts cut for the edit buffer, font files refused, and the reference
// table's growth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "debug/debug_overlay.h"
#include "gfx/graphics.h"
#include "gfx/recording_fixture.h"
#include "overlay/bitmap_text.h"
#include "overlay/console.h"
#include "overlay/debug_refs.h"
#include "overlay/debug_views.h"
#include "overlay/overlay_log.h"
#include "overlay/overlay_windows.h"
#include "support/drawn_vertices.h"
#include "support/overlay_recorder.h"
#include "pal/console_output.h"
#include "value/ref_string.h"
#include "vm/builtin_variables.h"

namespace {

// ---- the log ------------------------------------------------------------------

std::string Lines(size_t count, size_t length) {
  // Each line counts its break in `length`, so `length` must be at least 1. The letters cycle, so
  // neighbouring lines differ.
  std::string out;
  for (size_t i = 0; i < count; ++i) out += std::string(length - 1, static_cast<char>('a' + i % 26)) + "\n";
  return out;
}

// 102 lines of 100 characters plus the z line make 10,300. Since every line has the same length, a
// remainder of 0 after the trim shows that the cut fell on a line start, and the last 100
// characters show that the newest line survived.
TEST(OverlayLog, AnAppendPastTheLimitCutsWholeLinesFromTheFront) {
  std::string text = Lines(102, 100);  // 10,200 characters
  text += std::string(99, 'z') + "\n";
  DebugOverlay_TrimLog(&text, kOverlayLogLimit);
  EXPECT_LT(text.size(), kOverlayLogLimit);
  EXPECT_EQ(text.size() % 100, 0u) << "whole lines only";
  EXPECT_EQ(text.substr(text.size() - 100), std::string(99, 'z') + "\n");
}

// The end of the text after its last break does not count as a line start, so the 12,000
// characters stay although they pass the limit. Once "next" follows that break there is a start to
// cut at, and the whole long line goes.
TEST(OverlayLog, OneLongLineStaysWholeUntilALaterLine) {
  std::string text = std::string(11999, 'x') + "\n";
  DebugOverlay_TrimLog(&text, kOverlayLogLimit);
  EXPECT_EQ(text.size(), 12000u);
  text += "next\n";
  DebugOverlay_TrimLog(&text, kOverlayLogLimit);
  EXPECT_EQ(text, "next\n");
}

// The CR and LF must go together: a cut after the CR alone would leave the text starting with a
// stray LF. The later LF CR pair lies in the kept part and is left as it was.
TEST(OverlayLog, PairedBreaksCountOnce) {
  std::string text = std::string(6000, 'a') + "\r\n" + std::string(6000, 'b') + "\n\r" + "c";
  DebugOverlay_TrimLog(&text, kOverlayLogLimit);
  EXPECT_EQ(text, std::string(6000, 'b') + "\n\rc");
}

TEST(OverlayLog, BreaksAroundTheCutPointPairAsFromTheStart) {
  // The cut point (length - limit) on or next to a run of breaks: the pairs
  // are those a walk from the start finds.
  struct Case {
    // Names the failing case through SCOPED_TRACE.
    const char* what;
    std::string breaks;
    size_t at;         // the cut point's place in the breaks
    std::string left;  // what of the breaks is left in front
  };
  // The LF LF row shows that a line start exactly on the cut point is not enough: keeping the
  // second LF would leave exactly the limit, and the trimmed text has to be shorter. In the LF CR
  // LF row the first two pair up, so the next line starts at the last LF, which stays as an empty
  // line.
  const Case cases[] = {
      {"CR LF, the cut point on its CR", "\r\n", 0, ""},
      {"CR LF, the cut point on its LF", "\r\n", 1, ""},
      {"CR LF CR, the cut point on the second CR", "\r\n\r", 2, ""},
      {"LF LF, the cut point on the second", "\n\n", 1, ""},
      {"LF CR LF, the cut point on the CR", "\n\r\n", 1, "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole text is 500 + breaks + tail = limit + 500 + at long, so length - limit is 500 +
    // at, which is place `at` within the breaks. For CR LF with at = 1 the tail is limit - 1 and
    // the cut point is 501, the LF.
    const size_t tail = kOverlayLogLimit - c.breaks.size() + c.at;
    std::string text = std::string(500, 'a') + c.breaks + std::string(tail, 'b');
    DebugOverlay_TrimLog(&text, kOverlayLogLimit);
    EXPECT_EQ(text, c.left + std::string(tail, 'b'));
  }
}

// A line longer than the limit that arrives in pieces (a long debug message
// goes out 1,023 characters at a time) is kept whole until its break and cut
// by the next line, without reading the whole text again for every piece.
TEST(OverlayLog, ALongLineInPiecesIsCutByTheNextLine) {
  // The captured log is shared by the whole process, so the test clears it before and after;
  // leftover text would upset the exact lengths below.
  DebugOverlay_ClearLog();
  DebugOverlay_CaptureLogLine("first\n");
  const std::string piece(1023, 'x');
  constexpr size_t kPieces = 20000;
  for (size_t i = 0; i < kPieces; ++i) DebugOverlay_CaptureLogLine(piece.c_str());
  DebugOverlay_CaptureLogLine("\n");
  // The 6 is "first\n" and the 1 is the closing break, 20,460,007 characters in all. The line
  // start after "first\n" lies far in front of the cut point, so cutting there would not bring the
  // text under the limit, and nothing is cut.
  EXPECT_EQ(DebugOverlay_LogLength(), 6 + kPieces * 1023 + 1) << "no line start past the cut point: all kept";
  DebugOverlay_CaptureLogLine("next\n");
  EXPECT_EQ(DebugOverlay_LogText(), "next\n");
  DebugOverlay_ClearLog();
}

TEST(OverlayLog, FourThreadsLeaveWholeLinesOnly) {
  DebugOverlay_ClearLog();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([t] {
      const std::string line = "thread " + std::to_string(t) + " says something of some length\n";
      for (int i = 0; i < 10000; ++i) DebugOverlay_CaptureLogLine(line.c_str());
    });
  }
  // The window reads while the threads write.
  for (int i = 0; i < 200; ++i) {
    // Works on a copy, so the writers can go on changing the log while it is checked.
    const std::string copy = DebugOverlay_LogText();
    // The 64 leaves room for one line of 39 characters above the limit.
    EXPECT_LE(copy.size(), kOverlayLogLimit + 64);
  }
  // All writers must be done before the last read, so that the walk below sees the final text.
  for (auto& t : threads) t.join();
  const std::string text = DebugOverlay_LogText();
  ASSERT_FALSE(text.empty());
  size_t start = 0;
  // Walks the log line by line. A line cut in its middle by the trim, or mixed with another
  // thread's, would lack its break, its start or its phrase.
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(start, end - start);
    // rfind with position 0 can only match at the start, so this is a "starts with" test.
    EXPECT_EQ(line.rfind("thread ", 0), 0u) << line;
    EXPECT_NE(line.find(" says something of some length"), std::string::npos) << line;
    start = end + 1;
  }
  DebugOverlay_ClearLog();
}

// ---- the command line ------------------------------------------------------------

std::vector<std::string> Words(const char* text) {
  // The tokeniser takes a writable line, so the text is copied with its terminator (the + 1), and
  // the words are copied out as strings before that buffer goes away.
  std::vector<char> line(text, text + std::strlen(text) + 1);
  std::vector<std::string> out;
  for (char* t : Console_Tokenise(line.data())) out.emplace_back(t);
  return out;
}

TEST(OverlayConsole, LinesSplitIntoWords) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  };
  // Quotes group and vanish only when they open a word and are closed. Without a closing quote the
  // rest of the line becomes one word that keeps its quote; inside a word, as in a"b c"d, the
  // quotes stay but still hold the space.
  const Case cases[] = {
      {"show_debug_message hello", {"show_debug_message", "hello"}},
      {"  f  \"a b\"  c ", {"f", "a b", "c"}},
      {"f \"unbalanced quote", {"f", "\"unbalanced quote"}},
      {"f a\"b c\"d", {"f", "a\"b c\"d"}},
      {"   \t  ", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Words(c.line), c.words) << c.line;
  // A word has no length limit at this size: 4,096 characters come back as one word.
  const std::string long_line(4096, 'w');
  EXPECT_EQ(Words(long_line.c_str()), std::vector<std::string>{long_line});
}

// The kind is compared under KIND_MASK, so other bits in the field do not matter.
TEST(OverlayConsole, WordsBecomeValues) {
  RValue v;
  Console_ParseArgument(&v, "1");
  EXPECT_EQ(v.kind & KIND_MASK, VALUE_REAL);
  EXPECT_EQ(v.val, 1.0);
  Console_ParseArgument(&v, "true");
  EXPECT_EQ(v.kind & KIND_MASK, VALUE_BOOL);
  EXPECT_EQ(v.val, 1.0);
  Console_ParseArgument(&v, "global");
  EXPECT_EQ(v.kind & KIND_MASK, VALUE_OBJECT);
  Console_ParseArgument(&v, "a b");
  ASSERT_EQ(v.kind & KIND_MASK, VALUE_STRING);
  EXPECT_STREQ(RValue_GetStringOrEmpty(&v), "a b");
  // The string value is released before `v` is used again; the numbers before it held nothing to
  // release.
  RValue_Free(&v);
  Console_ParseArgument(&v, nullptr);
  EXPECT_EQ(v.kind & KIND_MASK, VALUE_UNDEFINED);
}

// Names that start with the word come first, then those that only contain it, each group by
// length. "pos_long" and "position" both have 8 characters, so the tie goes by character code,
// where '_' comes before 'i'.
TEST(OverlayConsole, CompletionsPutPrefixedAndShorterNamesFirst) {
  const char* word = "pos";
  std::vector<const char*> names = {"xposition", "position", "pos_long", "apos", "pos"};
  std::sort(names.begin(), names.end(),
            [word](const char* a, const char* b) { return Console_CompareCompletions(word, a, b); });
  const std::vector<std::string> want = {"pos", "pos_long", "position", "apos", "xposition"};
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), want);
}

// Builds a line as if the text had just been typed, with the cursor behind its last character.
ConsoleLine LineOf(const char* text) {
  ConsoleLine line;
  std::strcpy(line.buffer, text);
  line.cursor = static_cast<int32_t>(std::strlen(text));
  return line;
}

TEST(OverlayConsole, CompletionRebuildsOnlyWhenTheWordLengthChanges) {
  ConsoleLine line = LineOf("roo");
  Console_UpdateCompletion(&line);
  EXPECT_EQ(line.last_word_length, 3);
  const bool opened = line.popup_open;
  // The popup and the candidates are emptied by hand, so anything found in them after the next
  // call was put there by that call.
  line.popup_open = false;
  line.candidates.clear();
  std::strcpy(line.buffer, "abc");
  Console_UpdateCompletion(&line);
  EXPECT_FALSE(line.popup_open) << "same length: no rebuild";
  EXPECT_TRUE(line.candidates.empty());
  std::strcpy(line.buffer, "abcd");
  line.cursor = 4;
  Console_UpdateCompletion(&line);
  EXPECT_EQ(line.last_word_length, 4);
  (void)opened;
  // A word shorter than two characters does nothing.
  ConsoleLine one = LineOf("r");
  Console_UpdateCompletion(&one);
  // The word length is not recorded either: it still reads -1, which no real word length can
  // equal.
  EXPECT_EQ(one.last_word_length, -1);
}

// Only the word being completed is replaced; "f " in front stays. The cursor ends behind the name,
// at 2 + 18 = 20, and the popup closes with no choice left, so the same name cannot be applied
// twice.
TEST(OverlayConsole, TheChosenNameReplacesTheSecondWordKeepingItsSpace) {
  static const char* const kName = "show_debug_message";
  ConsoleLine line = LineOf("f sho");
  line.candidates = {kName};
  line.popup_open = true;
  line.chosen = 0;
  Console_ApplyChosen(&line);
  EXPECT_STREQ(line.buffer, "f show_debug_message");
  EXPECT_EQ(line.cursor, 20);
  EXPECT_FALSE(line.popup_open);
  EXPECT_EQ(line.chosen, -1);
}

// With no history the call leaves the line and its cursor alone. Entries are stored oldest first,
// so true walks from the back of the list to the front and wraps.
TEST(OverlayConsole, HistoryWrapsNewestMiddleOldestNewest) {
  ConsoleLine line;
  Console_History(&line, true);
  EXPECT_STREQ(line.buffer, "");
  EXPECT_EQ(line.history_cursor, -1);
  line.history = {"oldest", "middle", "newest"};
  const char* want[] = {"newest", "middle", "oldest", "newest"};
  for (const char* w : want) {
    Console_History(&line, true);
    EXPECT_STREQ(line.buffer, w);
  }
  // The line shows "newest" here, so a step the other way goes past the end and wraps to "oldest".
  Console_History(&line, false);
  EXPECT_STREQ(line.buffer, "oldest");
}

// The line is emptied on submit even though it does not enter the history.
TEST(OverlayConsole, ABlankLineIsNotRemembered) {
  ConsoleLine line = LineOf("    ");
  Console_Submit(&line);
  EXPECT_TRUE(line.history.empty());
  EXPECT_STREQ(line.buffer, "");
}

TEST(OverlayConsole, UnknownCommandsAndBuiltInVariables) {
  pal::CapturingConsoleOutput out;
  // `out` lives on this test's stack, so the previous output has to be put back before the test
  // returns; otherwise later prints would go to a dead object.
  pal::ConsoleOutput* previous = pal::InstallConsoleOutput(&out);
  std::vector<char> line1 = {'n', 'o', 's', 'u', 'c', 'h', 'n', 'a', 'm', 'e', ' ', '1', 0};
  Console_Execute(Console_Tokenise(line1.data()));
  EXPECT_NE(out.Stdout().find("ERROR : unknown command \"nosuchname\"\n"), std::string::npos) << out.Stdout();
  out.Clear();
  // A negative index means the name is not found, so this part runs only where the built-in
  // variables are registered. A variable's name alone is a valid command that prints something.
  if (Variable_BuiltIn_Find("room_speed") >= 0) {
    char line2[] = "room_speed";
    Console_Execute(Console_Tokenise(line2));
    EXPECT_EQ(out.Stdout().find("ERROR"), std::string::npos) << out.Stdout();
    EXPECT_FALSE(out.Stdout().empty());
  }
  pal::InstallConsoleOutput(previous);
}

// ---- bitmap text ------------------------------------------------------------

class OverlayTextTest : public gfx_test::RecordingTest {
 protected:
  // The records are cleared after the start-up, so the vertex counts in the tests cover only their
  // own draws.
  void SetUp() override {
    RecordingTest::SetUp();
    Start(320, 200);
    Gpu().ClearRecords();
  }
};

TEST_F(OverlayTextTest, ATabMovesToTheNextMultipleOfSixtyFour) {
  // "A" then a tab: the pen from 70 + A's width moves on to 128.
  const int32_t a = DebugOverlay_GlyphWidth('A');
  // The return value is the distance the pen moved, not its final place: it starts at 70 - a, the
  // first A takes it to 70, the tab to 128 and the second A to 128 + a.
  EXPECT_EQ(DebugOverlay_DrawText(70.0f - static_cast<float>(a), 0, 1, 1, 0xFFFFFFFFu, "A\tA", 100),
            128 + a - (70 - a));
  // A pen already on a multiple of 64 stays there, so this tab moves it by 0.
  EXPECT_EQ(DebugOverlay_DrawText(64.0f, 0, 1, 1, 0xFFFFFFFFu, "\t", 100), 0);
  const std::vector<DrawnVertex24> v = DrawnVertices24(Gpu());
  // Each visible glyph is two triangles, 6 vertices. The tabs add none, so v[6] begins the second
  // A.
  ASSERT_EQ(v.size(), 12u);
  EXPECT_FLOAT_EQ(v[6].x, 128.0f);
}

// The limit counts characters, 3 * 6 = 18 vertices. The start is cut down to whole pixels, 5.7 to
// 5 and 3.2 to 3.
TEST_F(OverlayTextTest, AMaximumOfThreeDrawsThreeCharacters) {
  DebugOverlay_DrawText(5.7f, 3.2f, 1, 1, 0xFF00FF00u, "ABCDE", 3);
  const std::vector<DrawnVertex24> v = DrawnVertices24(Gpu());
  ASSERT_EQ(v.size(), 18u);
  EXPECT_FLOAT_EQ(v[0].x, 5.0f);
  EXPECT_FLOAT_EQ(v[0].y, 3.0f);
  EXPECT_EQ(v[0].colour, 0xFF00FF00u);
  const uint8_t* g = nullptr;
  (void)g;
}

// A space moves the pen without vertices, while code 1 does neither: the width is two As and a
// space, and 12 vertices are the two As.
TEST_F(OverlayTextTest, SpacesAndUnknownCodesDrawNothing) {
  EXPECT_EQ(DebugOverlay_DrawText(0, 0, 1, 1, 0xFFFFFFFFu, "A B\x01", 100),
            2 * DebugOverlay_GlyphWidth('A') + DebugOverlay_GlyphWidth(' '));
  EXPECT_EQ(DrawnVertices24(Gpu()).size(), 12u);
}

TEST_F(OverlayTextTest, CentredTextAndOutlines) {
  OverlayRecorder recorder;
  const char* text = "Saving";
  DebugOverlay_DrawTextCentred(50.0f, 0xFF000000u, 0xFFFFFFFFu, text);
  // Five draws: four outline copies and the text.
  const std::vector<DrawnVertex24> v = DrawnVertices24(Gpu());
  // 5 draws of 6 characters with 6 vertices each. The outline copies come first so that the text
  // covers them, which puts the text's first vertex at 4 * 36 = 144.
  ASSERT_EQ(v.size(), 5u * 6u * 6u);
  // The + 1 rounds an odd remainder up: a width of 47 gives 274 / 2 = 137, where the exact middle
  // is 136.5.
  const int32_t x = (320 - BitmapText_Width(text) + 1) / 2;
  EXPECT_FLOAT_EQ(v[4 * 36].x, static_cast<float>(x));
  EXPECT_FLOAT_EQ(v[0].x, static_cast<float>(x - 1));
  EXPECT_EQ(v[0].colour, 0xFF000000u);
  EXPECT_EQ(DebugOverlay_DrawTextOutlinedF(0, 0, 0, 0, nullptr), 0);
}

// With no groups the panel still draws its title and the two column headings, and no rows.
TEST_F(OverlayTextTest, TheTextureGroupPanelWithNoGroups) {
  OverlayRecorder recorder;
  DebugOverlay_DrawTextureGroupPanel();
  const auto& text = OverlayRecorder::Text();
  ASSERT_EQ(text.size(), 3u);
  EXPECT_EQ(text[0].text, "Texture Group Info");
  EXPECT_EQ(text[1].text, "Name:");
  EXPECT_EQ(text[2].text, "Status:");
  EXPECT_EQ(text[2].x, 210.0f);
  EXPECT_EQ(text[1].y, 100.0f + 2 * DebugOverlay_LineHeight());
}

TEST_F(OverlayTextTest, ARectangleIsAStripOfFour) {
  BitmapText_DrawRect(2, 3, 10, 5, 0xFF112233u);
  std::vector<pal::GpuTopology> kinds;
  const std::vector<DrawnVertex24> v = DrawnVertices24(Gpu(), &kinds);
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(kinds[0], pal::GpuTopology::kTriangleStrip);
  // The strip starts at a lower corner, y = 3 + 5 = 8, and ends at a right one, x = 2 + 10 = 12.
  EXPECT_FLOAT_EQ(v[0].y, 8.0f);
  EXPECT_FLOAT_EQ(v[3].x, 12.0f);
}

// ---- views, widgets and references -----------------------------------------

TEST(OverlayViews, TheDropDownList) {
  std::vector<std::string> names;
  std::vector<double> values;
  // An entry without a number takes the one before it plus 1, and the first takes 0: Low is 0, Mid
  // is set to 5, High becomes 6.
  DbgDropDown_ParseList("Low,Mid:5,High", &names, &values);
  EXPECT_EQ(names, (std::vector<std::string>{"Low", "Mid", "High"}));
  EXPECT_EQ(values, (std::vector<double>{0, 5, 6}));
  EXPECT_EQ(DbgDropDown_Current(values, 6), 2);
  // The result is a place in the list, not a value; 7 is not in the list, so the first entry is
  // taken.
  EXPECT_EQ(DbgDropDown_Current(values, 7), 0);
  // The same vectors are passed again: parsing replaces their contents, leaving three values and
  // not six.
  DbgDropDown_ParseList("a,b:10,c", &names, &values);
  EXPECT_EQ(values, (std::vector<double>{0, 10, 11}));
}

// A button's value is callable only as an index of a built-in or a script:
// numbers with no such index (NaN, infinite, huge, negative) are not.
TEST(OverlayViews, AButtonOfANumberWithNoIndexIsDisabled) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // 1e19 and -9.3e18 lie just outside the signed 64-bit range, so they must be refused before any
  // conversion. The last one fits 64 bits but would turn into 100000 if cut to 32, and so could
  // pass for a real index.
  for (const double d : {std::nan(""), kInf, -kInf, 1e300, -1e300, 1e19, -9.3e18, -1.0, 4294967296.0 + 100000}) {
    SCOPED_TRACE(d);
    RValue v;
    RValue_SetReal(&v, d);
    EXPECT_FALSE(DbgButton_Callable(&v));
  }
}

// Red lands in the lowest byte and alpha in the highest. 0.5 * 255 = 127.5 is cut to 0x7F, not
// rounded, and an alpha of 0 stays 0. The casts to unsigned keep a set top bit from comparing as a
// negative number.
TEST(OverlayViews, AColourKeepsItsAlpha) {
  const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
  EXPECT_EQ(static_cast<uint32_t>(DbgColour_Pack(red)), 0xFF0000FFu);
  const float half[4] = {0.0f, 0.5f, 1.0f, 0.0f};
  EXPECT_EQ(static_cast<uint32_t>(DbgColour_Pack(half)), 0x00FF7F00u);
}

// Eight bytes hold seven characters' bytes and the terminator. Byte 6 would have room for the
// first half of the two-byte character, but half of it is not valid UTF-8, so both bytes are
// dropped.
TEST(OverlayViews, ALongTextIsCutAtAWholeCharacter) {
  char out[8];
  DbgCopyTextCut(out, sizeof out, "abcdef\xC3\xA9z");  // the e-acute would need bytes 6 and 7
  EXPECT_STREQ(out, "abcdef");
  DbgCopyTextCut(out, sizeof out, "abc");
  EXPECT_STREQ(out, "abc");
  std::string long_text(2000, 'q');
  char edit[1024];
  DbgCopyTextCut(edit, sizeof edit, long_text.c_str());
  EXPECT_EQ(std::strlen(edit), 1023u);
}

TEST(OverlayViews, CreatingViewsSectionsAndWidgets) {
  DebugViews_Reset();
  // Views and this mask are shared state; both start from empty here so that the values below come
  // from this one call.
  DebugOverlay_State().visible_mask = 0;
  // With no view or section present, adding a widget creates a "Default" of each. The section
  // takes ownership, so `w` is valid only as long as the section keeps it.
  DbgWidget* w = DebugViews_AddElement(std::make_unique<DbgWidget>(DbgWidgetKind::kWatch, "x", nullptr));
  ASSERT_EQ(DebugViews_Views().size(), 1u);
  const DbgView& v = *DebugViews_Views()[0];
  EXPECT_EQ(v.name, "Default");
  EXPECT_EQ(v.width, 500);
  EXPECT_EQ(v.height, 400);
  ASSERT_EQ(v.sections.size(), 1u);
  EXPECT_EQ(v.sections[0]->name, "Default");
  EXPECT_EQ(v.sections[0]->widgets[0].get(), w);
  EXPECT_EQ(DebugOverlay_State().visible_mask, 0x40000100u);
  DbgView* other = DebugViews_CreateView("V", true, -1, -1, 500, 400);
  DbgSection* s = DebugViews_CreateSection("S");
  // A new section goes into the view created last, not into "Default".
  EXPECT_EQ(other->sections.back().get(), s);
  EXPECT_TRUE(DebugViews_DeleteSection(s));
  // The pointer is stale by now, and the 5 below never was one: such arguments have to be compared
  // with the known objects, not read through.
  EXPECT_FALSE(DebugViews_DeleteSection(s));
  EXPECT_TRUE(DebugViews_DeleteView(other));
  EXPECT_FALSE(DebugViews_DeleteView(other));
  EXPECT_FALSE(DebugViews_DeleteView(reinterpret_cast<void*>(5)));
  DebugViews_Reset();
  DebugOverlay_State().visible_mask = 0;
}

TEST(OverlayViews, PasteIgnoresWhatIsNotAnObjectOfItsKeys) {
  DebugViews_Reset();
  DbgSection* s = DebugViews_CreateSection("S");
  // No widgets with references: every paste changes nothing and never fails.
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  const char* inputs[] = {"", "{", "[1,2]", "null", "42", "{\"hp\": }", "{\"other\": 5}", deep.c_str(),
                          "{\"a\":{\"b\":{\"c\":{\"d\":{\"e\":{\"f\":{\"g\":{\"h\":{\"i\":{\"j\":{\"k\":{\"l\":{\"m\":"
                          "{\"n\":{\"o\":{\"p\":{\"q\":{}}}}}}}}}}}}}}}}}}"};
  for (const char* in : inputs) DbgSection_PasteText(s, in);
  // A section without referenced widgets copies as an empty object, and still does after every
  // paste.
  EXPECT_EQ(DbgSection_CopyText(s), "{\n}");
  DebugViews_Reset();
  DebugOverlay_State().visible_mask = 0;
}

// The samples are taken at the first element and at each one that no longer fits: the 16th grows
// 15 to 15 + 7 = 22, the 23rd grows 22 to 22 + 11 = 33. Halves are cut to whole numbers.
TEST(OverlayViews, TheReferenceTableGrowsByHalf) {
  DebugRef_Reset();
  std::vector<int32_t> capacities;
  for (int i = 0; i < 23; ++i) {
    DebugRef_CreateElement(-1, i);
    if (i == 0 || i == 15 || i == 22) capacities.push_back(DebugRef_Capacity());
  }
  EXPECT_EQ(capacities, (std::vector<int32_t>{15, 22, 33}));
  EXPECT_EQ(DebugRef_Count(), 23);
  DebugRef_Reset();
}

// Both the junk bytes and the empty data are refused at once, and neither leaves an entry in the
// queue.
TEST(OverlayViews, AFileThatIsNoFontIsRefused) {
  DebugViews_Reset();
  std::vector<uint8_t> junk(300, 0x41);
  EXPECT_FALSE(DebugOverlay_QueueFontGlyphs(junk, 8, -1));
  EXPECT_FALSE(DebugOverlay_QueueFontGlyphs({}, 8, -1));
  EXPECT_EQ(DebugOverlay_QueuedFontCount(), 0);
}

}  // namespace
