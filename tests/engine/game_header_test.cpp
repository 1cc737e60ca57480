// The header (GEN8) and options (OPTN) readers.
#include "services/game_header.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/timing.h"
#include "engine/chunk_test_support.h"
#include "services/engine_globals.h"
#include "services/engine_settings.h"
#include "services/game_load_error.h"
#include "services/game_options.h"
#include "vm/code_load_state.h"

using chunk_test::ChunkDesc;
using chunk_test::FloatBits;
using chunk_test::TestFile;
using chunk_test::Text;
using chunk_test::Words;

namespace {

// Builds small GEN8 and OPTN chunks in memory, runs the loaders on them and checks the
// process-wide records they fill. Each chunk starts as a map from byte offset to word, made by
// HeaderWords or OptnNew; a test changes single words, and TestFile turns the map into data with a
// position and size for the loader. Header tests run the first pass before GEN8_Load when they
// need a complete header. Since the header, options, engine settings, timing and error count are
// shared state, the fixture resets them around each test, and the table-driven loops call Reset
// again so that one case cannot colour the next.
class HeaderTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    EngineGlobals_Reset();
    GameHeader_Reset();
    GameOptions_Reset();
    EngineSettings_Reset();
    GameLoad_ResetErrors();
    Timing_Shutdown();
    CodeLoad_Reset();
  }
};

// A header of `version` with every field the readers take, the room order
// {5, 7} where the version puts it and a game speed of 30 after it.
Words HeaderWords(uint32_t version, uint32_t major) {
  Words w;
  // The version sits in the second byte of word 0, so version 17 is stored as 0x1100 and 255 as
  // 0xFF00; the low byte stays 0.
  w[0] = {0x0u | (version << 8), {}};
  w[8] = Text("Release");
  w[12] = {1234, {}};
  w[16] = {5678, {}};
  w[20] = {42, {}};
  w[40] = Text("MyGame");
  w[44] = {major, {}};
  w[60] = {800, {}};
  w[64] = {600, {}};
  w[68] = {0x1u, {}};
  w[100] = Text("Shown Caption");
  // The mask is 64 bits over two words, low half first: 0x0000000F here and 0x80000000 at 116 join
  // to 0x800000000000000F. Setting a bit at each end shows up swapped or dropped halves.
  w[112] = {0x0000000Fu, {}};
  w[116] = {0x80000000u, {}};
  w[124] = {6510, {}};
  // The room order is written last because in older versions it lies on offsets filled above and
  // has to win. For version 8 the count goes to 100, over the caption; for version 11 the count
  // and ids take 112, 116 and 120, over both mask words.
  const uint32_t count_at = GameHeader_RoomOrderOffset(version);
  w[count_at] = {2, {}};
  w[count_at + 4] = {5, {}};
  w[count_at + 8] = {7, {}};
  // The 12 skips the count and two room ids, and the speed lies 40 bytes after the last id. For
  // version 14 that is 128 + 12 + 40 = 180, still inside the 200-byte chunks used here.
  w[count_at + 12 + 40] = {FloatBits(30.0f), {}};
  return w;
}

// Runs the two readers in load order and stops at the first failure, so GEN8_Load does not run on
// a header that the first pass refused.
bool LoadBoth(const TestFile& f) {
  return GameHeader_LoadFirstPass(f.Data("GEN8"), f.Size("GEN8")) &&
         GEN8_Load(f.Data("GEN8"), f.Size("GEN8"));
}

// One version with the offset expected for its room count and the optional fields it is new enough
// to carry. The table takes versions on both sides of each step, such as 7 and 8 or 13 and 14, so
// a threshold that is off by one fails.
struct VersionCase {
  uint32_t version;
  uint32_t count_at;
  bool has_display;  // 10+
  bool has_mask;     // 12+
  bool has_port;     // 14+
};

TEST_F(HeaderTest, EveryVersionReadsItsFieldsAndRoomOrder) {
  const VersionCase cases[] = {
      {0, 44, false, false, false},  {7, 44, false, false, false},
      {8, 100, false, false, false}, {9, 100, false, false, false},
      {10, 104, true, false, false}, {11, 112, true, false, false},
      {12, 120, true, true, false},  {13, 124, true, true, false},
      {14, 128, true, true, true},   {17, 128, true, true, true},
      {255, 128, true, true, true},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.version);
    Reset();
    // Checked first because HeaderWords places the rooms with this same function: if the offset
    // were wrong, words and reader could agree with each other and hide it.
    ASSERT_EQ(GameHeader_RoomOrderOffset(c.version), c.count_at);
    // Below version 8 the count lies on the major-version word; keep it 2.
    Words words = HeaderWords(c.version, 1);
    if (c.count_at == 44) words[60] = {0, {}};
    TestFile f({{"GEN8", 200, words}});
    ASSERT_TRUE(LoadBoth(f)) << GameLoad_LastError();
    const GameHeaderData& h = GameHeader();
    EXPECT_EQ(h.bytecode_version, c.version);
    EXPECT_EQ(h.room_order, (std::vector<int32_t>{5, 7}));
    EXPECT_EQ(h.config_name, "Release");
    EXPECT_EQ(h.project_name, "MyGame");
    EXPECT_STREQ(Run_GameName, "MyGame");
    EXPECT_EQ(h.game_id, 42);
    EXPECT_EQ(h.last_instance_id, 1234u);
    EXPECT_EQ(h.last_tile_id, 5678u);
    EXPECT_EQ(h.display_name, c.has_display ? "Shown Caption" : kHeaderDefaultDisplayName);
    // Versions below 12 carry no mask, and the field then has every bit set rather than none.
    EXPECT_EQ(h.function_usage_mask, c.has_mask ? 0x800000000000000Full : ~0ull);
    EXPECT_EQ(h.debugger_port, c.has_port ? 6510u : 0u);
    EXPECT_EQ(h.window_width, c.version >= 8 ? 800 : 0);
    EXPECT_EQ(h.initial_window_height, c.version >= 8 ? 600 : 0);
    EXPECT_EQ(h.new_format, c.version >= 15);
    // The code loader keeps its own copy of the version 15 switch, which has to agree with the
    // header's new_format.
    EXPECT_EQ(CodeLoad_State().newer_layout, c.version >= 15);
    EXPECT_FALSE(h.has_game_speed);  // format 1
    EXPECT_EQ(GameLoad_ErrorCount(), 0);
  }
}

// The speed needs both conditions: version 13 with major 2 and version 14 with major 1 each meet
// only one and get none. HeaderWords writes 30 in all four cases, so the reader has to ignore a
// value that is present.
TEST_F(HeaderTest, GameSpeedOnlyForFormat2FromVersion14) {
  struct Case {
    uint32_t version, major;
    bool speed;
  };
  const Case cases[] = {{13, 2, false}, {14, 1, false}, {14, 2, true}, {17, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version * 10 + c.major);
    Reset();
    TestFile f({{"GEN8", 200, HeaderWords(c.version, c.major)}});
    ASSERT_TRUE(LoadBoth(f)) << GameLoad_LastError();
    // The major version alone decides this flag, and its copies in the code loader and the timing
    // must follow it. Version 13 with major 2 therefore has the flag on but no game speed.
    EXPECT_EQ(GameHeader().format2, c.major >= 2);
    EXPECT_EQ(CodeLoad_State().header_version_flag, c.major >= 2);
    EXPECT_EQ(TimingFlag.load(), c.major >= 2);
    EXPECT_EQ(GameHeader().has_game_speed, c.speed);
    EXPECT_DOUBLE_EQ(GameHeader().game_speed, c.speed ? 30.0 : 0.0);
    EXPECT_DOUBLE_EQ(Timing_GetTargetFPS(), c.speed ? 30.0 : 0.0);
  }
}

TEST_F(HeaderTest, InAWindowClearsFullScreenInBothReadsAndSteamBitTurnsSwitchOn) {
  Words words = HeaderWords(17, 2);
  words[68] = {kHeaderInfoFullScreen | kHeaderInfoSteam, {}};
  TestFile f({{"GEN8", 200, words}});
  // Has to be set before the read, because the reader drops the full-screen bit while it stores
  // the flags.
  Engine_Settings().in_a_window = true;
  ASSERT_TRUE(GameHeader_LoadFirstPass(f.Data("GEN8"), f.Size("GEN8")));
  EXPECT_EQ(GameHeader().info_flags, kHeaderInfoSteam);
  EXPECT_TRUE(Engine_Settings().steam);
  // Cleared so that the next check can pass only if GEN8_Load stores the flags itself, not because
  // the first pass left them there.
  GameHeader().info_flags = 0;
  ASSERT_TRUE(GEN8_Load(f.Data("GEN8"), f.Size("GEN8")));
  EXPECT_EQ(GameHeader().info_flags, kHeaderInfoSteam);

  // The bit is dropped from the stored flags, not from the chunk, so reading the same data again
  // with the setting off brings full screen back.
  Engine_Settings().in_a_window = false;
  ASSERT_TRUE(GEN8_Load(f.Data("GEN8"), f.Size("GEN8")));
  EXPECT_EQ(GameHeader().info_flags, kHeaderInfoFullScreen | kHeaderInfoSteam);
}

// A text word of 0 means that no text is given, which is not an error. An offset outside the data
// is one, as the corrupt cases below show.
TEST_F(HeaderTest, MissingTextsTakeTheirDefaults) {
  Words words = HeaderWords(17, 2);
  words[8] = {0, {}};
  words[100] = {0, {}};
  TestFile f({{"GEN8", 200, words}});
  ASSERT_TRUE(GameHeader_LoadFirstPass(f.Data("GEN8"), f.Size("GEN8")));
  EXPECT_EQ(GameHeader().config_name, "Default");
  EXPECT_EQ(GameHeader().display_name, kHeaderDefaultDisplayName);
}

TEST_F(HeaderTest, CorruptHeadersFailWithAMessageAndLeaveTheRecord) {
  // One word of a good version 17 header, at offset `at`, is replaced by `value`, and the chunk is
  // given `size` bytes. `first_pass` names the reader that has to refuse it.
  struct Case {
    const char* what;
    uint32_t size;
    uint32_t at;
    uint32_t value;
    bool first_pass;
  };
  const uint32_t kOutside = 0x7FFFFFF0u;
  // The counts are picked for their arithmetic. 0x40000000 ids of 4 bytes wrap to 0 in 32 bits, so
  // a plain size check would let them through. 17 ids end at 128 + 4 + 68 = 200, the very end of
  // the chunk, with nothing left for the speed; 16 end at 196 and put the speed at 236.
  const Case cases[] = {
      {"version 14 header of 100 bytes", 100, 0, 14u << 8, true},
      {"version 7 header of 40 bytes", 40, 0, 7u << 8, true},
      {"game name outside the data", 200, 40, kOutside, true},
      {"configuration name outside the data", 200, 8, kOutside, true},
      {"display name outside the data", 200, 100, kOutside, true},
      {"room order count too large", 200, 128, 0x40000000u, false},
      {"room order ends past the chunk", 200, 128, 17, false},
      {"game speed past the chunk", 200, 128, 16, false},
      {"game speed not a number", 200, 128 + 12 + 40,
       FloatBits(std::numeric_limits<float>::quiet_NaN()), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    Words words = HeaderWords(17, 2);
    words[c.at] = {c.value, {}};
    TestFile f({{"GEN8", c.size, words}});
    // These faults belong to GEN8_Load, so the first pass has to accept the same header. Its
    // success also fills the record, which gives the comparison below real values to protect.
    if (!c.first_pass) {
      ASSERT_TRUE(GameHeader_LoadFirstPass(f.Data("GEN8"), f.Size("GEN8")));
    }
    // A copy, not a reference: a reference would follow the record, and the comparisons would hold
    // whatever the failed read did.
    const GameHeaderData before = GameHeader();
    const bool ok = c.first_pass ? GameHeader_LoadFirstPass(f.Data("GEN8"), f.Size("GEN8"))
                                 : GEN8_Load(f.Data("GEN8"), f.Size("GEN8"));
    EXPECT_FALSE(ok);
    EXPECT_EQ(GameLoad_ErrorCount(), 1);
    EXPECT_EQ(GameHeader().project_name, before.project_name);
    EXPECT_EQ(GameHeader().room_order, before.room_order);
    EXPECT_EQ(GameHeader().bytecode_version, before.bytecode_version);
  }
  // A chunk outside the block.
  Reset();
  TestFile f({{"GEN8", 200, HeaderWords(17, 2)}});
  EXPECT_FALSE(GEN8_Load(f.Data("GEN8"), 0xFFFFFF00u));
  // Position plus size wraps in 32 bits: 0xFFFFFFF0 + 200 gives 184, which looks like a small,
  // valid end.
  EXPECT_FALSE(GameHeader_LoadFirstPass(0xFFFFFFF0u, 200));
}

// ---- Options ------------------------------------------------------------------

Words OptnNew(uint32_t layout, uint64_t flags, uint32_t colour,
              const std::vector<std::pair<std::string, std::string>>& constants) {
  Words w;
  // The top bit of the first word selects this layout; the older one, tested further down, has 0
  // here.
  w[0] = {0x80000000u, {}};
  w[4] = {layout, {}};
  // The 64-bit flags are split over two words, low half first.
  w[8] = {static_cast<uint32_t>(flags), {}};
  w[12] = {static_cast<uint32_t>(flags >> 32), {}};
  w[20] = {colour, {}};
  w[60] = {static_cast<uint32_t>(constants.size()), {}};
  // Each constant takes 8 bytes from offset 64, the name's word and then the value's, so the
  // second pair lies at 72 and 76.
  for (size_t i = 0; i < constants.size(); ++i) {
    w[static_cast<uint32_t>(64 + 8 * i)] = Text(constants[i].first);
    w[static_cast<uint32_t>(68 + 8 * i)] = Text(constants[i].second);
  }
  return w;
}

// The exact size for that many constants, with no slack: 64 bytes of fixed words and 8 per pair,
// so 72 for one and 112 for six.
uint32_t OptnSize(size_t constants) { return static_cast<uint32_t>(64 + 8 * constants); }

// An unknown layout is turned down quietly: the loader returns false but counts no error, unlike
// the corrupt chunks in the last test.
TEST_F(HeaderTest, OptionsLayoutVersionOtherThan2ChangesNothing) {
  for (uint32_t layout : {0u, 1u, 3u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(layout);
    Reset();
    TestFile f({{"OPTN", OptnSize(1),
                 OptnNew(layout, kOptionAbortOnError, 0x123456, {{"@@DrawColour", "5"}})}});
    EXPECT_FALSE(OPTN_Load(f.Data("OPTN"), f.Size("OPTN")));
    EXPECT_EQ(GameLoad_ErrorCount(), 0);
    EXPECT_EQ(GameOptions().flags, kOptionDefaultFlags);
    EXPECT_EQ(GameOptions().window_colour, kOptionDefaultWindowColour);
    EXPECT_EQ(GameOptions().draw_colour, kOptionDefaultDrawColour);
    EXPECT_EQ(Options_Flags, static_cast<uint32_t>(kOptionDefaultFlags));
  }
}

// A leading 0x or 0X means base 16, a leading 0 base 8 and anything else base 10, so "010" is 8.
// Text without a number gives 0. The constant itself is used up by the loader and does not reach
// the game's list.
TEST_F(HeaderTest, DrawColourReadsTheBaseFromItsPrefix) {
  const std::pair<const char*, uint32_t> cases[] = {
      {"0xFF0000", 0xFF0000u}, {"16711680", 0xFF0000u}, {"010", 8u},
      {"0", 0u},               {"0XfF", 255u},          {"4294967295", 0xFFFFFFFFu},
      {"", 0u},                {"junk", 0u},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(GameOptions_ParseInteger(text), expected);
    Reset();
    TestFile f({{"OPTN", OptnSize(1), OptnNew(2, 0, 0, {{"@@DrawColour", text}})}});
    ASSERT_TRUE(OPTN_Load(f.Data("OPTN"), f.Size("OPTN")));
    EXPECT_EQ(GameOptions().draw_colour, expected);
    EXPECT_EQ(GameOptions().default_draw_colour, expected);
    EXPECT_TRUE(GameOptions().constant_names.empty());
  }
}

TEST_F(HeaderTest, NewLayoutSetsFlagsColourAndConstants) {
  // Bit 40 lies in the upper flags word, so it shows that both halves are read. Options_Flags
  // holds only the low 32 bits and loses it.
  const uint64_t flags = kOptionFreezeInactive | kOptionAbortOnError | kOptionSandboxOff |
                         (1ull << 40);
  TestFile f({{"OPTN", OptnSize(6),
               OptnNew(2, flags, 0x00336699,
                       {{"first", "one"},
                        {"@@SleepMargin", "4"},
                        {"@@VersionMajor", "1"},
                        {"@@VersionMinor", "2"},
                        {"@@VersionRevision", "4"},
                        {"last", "two"}})}});
  ASSERT_TRUE(OPTN_Load(f.Data("OPTN"), f.Size("OPTN")));
  const GameOptionsData& o = GameOptions();
  EXPECT_EQ(o.flags, flags);
  EXPECT_EQ(Options_Flags, static_cast<uint32_t>(flags));
  EXPECT_TRUE(GameOptions_Has(kOptionAbortOnError));
  EXPECT_FALSE(GameOptions_Has(kOptionShowCursor));
  // The loader forces the top byte to 0xFF: 0x00336699 becomes 0xFF336699.
  EXPECT_EQ(o.window_colour, 0xFF336699u);
  EXPECT_EQ(o.sleep_margin, 4);
  EXPECT_EQ(Timing_GetSleepMargin(), 4);
  EXPECT_EQ(o.version_major, 1);
  EXPECT_EQ(o.version_minor, 2);
  // No build constant was given, so the field keeps 0 while its neighbours are set.
  EXPECT_EQ(o.version_build, 0);
  EXPECT_EQ(o.version_revision, 4);
  // The "@@" entries are taken out, and the remaining constants keep their order and stay paired
  // with their values.
  EXPECT_EQ(o.constant_names, (std::vector<std::string>{"first", "last"}));
  EXPECT_EQ(o.constant_values, (std::vector<std::string>{"one", "two"}));
}

TEST_F(HeaderTest, OldLayoutMapsItsWordsAndKeepsTheOtherBits) {
  // These bits have no word in the old layout, so the load has to carry them over from the flags
  // already there.
  GameOptions().flags = kOptionWholePixelBoxes | kOptionSandboxOff;  // bit 29 off
  Words w;
  w[0] = {0, {}};
  w[16] = {0, {}};     // cursor hidden
  w[32] = {0xABCDEF, {}};
  w[60] = {1, {}};     // Alt+Enter
  // Any value but 0 turns an option on; 7 checks that the word is not compared with 1.
  w[88] = {7, {}};     // freeze
  w[128] = {1, {}};    // abort on every error
  // In this layout the constant count is at 140 and the pairs start at 144, so one pair ends at
  // 152, the chunk's size.
  w[140] = {1, {}};
  w[144] = Text("name");
  w[148] = Text("value");
  TestFile f({{"OPTN", 152, w}});
  ASSERT_TRUE(OPTN_Load(f.Data("OPTN"), f.Size("OPTN")));
  EXPECT_EQ(GameOptions().flags, kOptionWholePixelBoxes | kOptionSandboxOff |
                                     kOptionAltEnterFullScreen | kOptionFreezeInactive |
                                     kOptionAbortOnError);
  EXPECT_EQ(Options_Flags & kOptionErrorsFatal, kOptionErrorsFatal);
  EXPECT_EQ(GameOptions().window_colour, 0xFFABCDEFu);
  EXPECT_EQ(GameOptions().constant_names, (std::vector<std::string>{"name"}));

  // The load's reset restores the defaults but keeps bits 27 to 29.
  GameOptions_ResetForLoad();
  // Freeze and abort came from the chunk and are gone, while the cursor and Alt+Enter defaults are
  // back.
  EXPECT_EQ(GameOptions().flags, kOptionWholePixelBoxes | kOptionSandboxOff |
                                     kOptionShowCursor | kOptionAltEnterFullScreen);
  EXPECT_EQ(GameOptions().window_colour, kOptionDefaultWindowColour);
  EXPECT_TRUE(GameOptions().constant_names.empty());
}

TEST_F(HeaderTest, CorruptOptionsFailAndChangeNothing) {
  struct Case {
    const char* what;
    uint32_t size;
    uint32_t at;
    uint32_t value;
    bool old_layout;
  };
  // One constant makes a chunk of 72 bytes, so a count of 2 would need 80. A count of 0x20000000
  // times 8 wraps to 0 in 32 bits and would pass an unguarded size check.
  const Case cases[] = {
      {"new layout shorter than 64 bytes", 60, 0, 0x80000000u, false},
      {"constant count past the chunk", OptnSize(1), 60, 2, false},
      {"constant count overflows", OptnSize(1), 60, 0x20000000u, false},
      {"constant name outside the data", OptnSize(1), 64, 0x7FFFFFF0u, false},
      {"constant value outside the data", OptnSize(1), 68, 0x7FFFFFF0u, false},
      {"old layout shorter than 144 bytes", 140, 0, 0, true},
      {"four-byte chunk", 4, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    Words w = OptnNew(2, kOptionAbortOnError, 0x111111, {{"@@DrawColour", "5"}});
    // Emptied so that no word of the new layout is left; the 0 written next to offset 0 then
    // selects the old one.
    if (c.old_layout) w = {};
    w[c.at] = {c.value, {}};
    TestFile f({{"OPTN", c.size, w}});
    EXPECT_FALSE(OPTN_Load(f.Data("OPTN"), f.Size("OPTN")));
    EXPECT_EQ(GameLoad_ErrorCount(), 1);
    EXPECT_EQ(GameOptions().flags, kOptionDefaultFlags);
    // With a count of 2 the first pair, a draw colour of 5, is whole and readable, yet it must not
    // be applied: the load takes effect completely or not at all.
    EXPECT_EQ(GameOptions().draw_colour, kOptionDefaultDrawColour);
    EXPECT_EQ(GameOptions().window_colour, kOptionDefaultWindowColour);
  }
}

}  // namespace
