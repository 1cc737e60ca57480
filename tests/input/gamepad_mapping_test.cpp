// Mapping strings: the grammar's cases, mapping texts, the evaluation of
// standard inputs from raw values, the text form, and the database's
// sources in their order (built-in text, file, environment variable).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "input/gamepad_builtins.h"
#include "input/gamepad_fixture.h"
#include "io/file_system.h"
#include "support/value_makers.h"

namespace {

using gamepad_test::GamepadFixture;

// Two routes into the mapping code are exercised here. ParseMapping takes over a single parsed
// mapping that never enters the database and is freed with its pointer, while Load puts lines of
// text into the shared database, which then owns the mappings. That split is why database_owned is
// expected to be 0 on a parsed mapping and 1 on the database's head.
class GamepadMappingTest : public GamepadFixture {
 protected:
  static std::unique_ptr<GamepadMapping> ParseMapping(const char* text) {
    return std::unique_ptr<GamepadMapping>(GamepadMapping_Parse(text));
  }
  // Each vector's size is passed on as the device's count, so a short vector stands for a device
  // that lacks the axis, button or hat the mapping names. "leftx:a9" with a single axis value is
  // such a case.
  static float EvalMapping(const char* text, int32_t input, std::vector<float> axes,
                           std::vector<float> buttons = {}, std::vector<int32_t> hats = {}) {
    auto m = ParseMapping(text);
    EXPECT_NE(m, nullptr) << text;
    // The function returns a float, so it can't use a fatal ASSERT and has to leave by hand before
    // the null mapping is read. No expected value lies near -99, so the caller's comparison fails
    // as well.
    if (m == nullptr) return -99.0f;
    return GamepadMapping_EvaluateInput(m.get(), input, axes.data(), static_cast<int32_t>(axes.size()),
                                        buttons.data(), static_cast<int32_t>(buttons.size()), hats.data(),
                                        static_cast<int32_t>(hats.size()));
  }
  // Returns how many mappings the text added, not how many lines it has; rejected lines, comments
  // and separators don't count.
  static int32_t Load(const std::string& text) { return GamepadMapping_LoadText(text.c_str(), text.size()); }
};

// Which entries a mapping string sets.
struct EntryWant {
  int32_t input;
  uint32_t kind;
  // Number of the raw button, axis or hat, taken as written: "b-3" gives -3. An unset entry holds
  // -1.
  int32_t index;
  // Carried by hat sources alone: "h0.8" is hat 0 with mask 8. Buttons, axes and unset entries
  // keep -1.
  int32_t mask;
  // The sign in front of the source, as in "dpdown:+a2". A sign in front of the input name is
  // something else: "-lefty" names an input of its own, kPadLeftYMinus.
  uint32_t half;
};

// The rules the table pins down: the name must be closed by a second comma, so "guid,name" fails
// and "guid,name," parses. A field without a colon, or an empty one, ends the reading, so "b:b1"
// after "broken" is lost. An unknown name is passed over and reading goes on, as "x:b4" after the
// hint shows. When a name comes twice the later field wins, even if it is an unknown platform,
// which falls back to Windows.
TEST_F(GamepadMappingTest, GrammarCases) {
  const struct {
    const char* text;
    bool parses;
    const char* name;
    int32_t platform;
    std::vector<EntryWant> entries;  // every other entry stays unset
  } cases[] = {
      {"guid,name", false, "", 0, {}},
      {"guid", false, "", 0, {}},
      {"guid,name,", true, "name", kMappingWindows, {}},
      {"guid,,a:b0", true, "", kMappingWindows, {{kPadA, kSourceButton, 0, -1, kHalfWhole}}},
      {"guid,pad,a:b0,foo:b1,b:", true, "pad", 0, {{kPadA, kSourceButton, 0, -1, kHalfWhole}}},
      {"guid,pad,a:b0,broken,b:b1", true, "pad", 0, {{kPadA, kSourceButton, 0, -1, kHalfWhole}}},
      {"guid,pad,,a:b0", true, "pad", 0, {}},
      {"guid,pad,platform:LINUX,a:b0", true, "pad", kMappingLinux, {{kPadA, kSourceButton, 0, -1, 0}}},
      {"guid,pad,Platform:Mac OS X", true, "pad", kMappingMacOS, {}},
      {"guid,pad,platform:android", true, "pad", kMappingAndroid, {}},
      {"guid,pad,platform:linux,platform:beos", true, "pad", kMappingWindows, {}},
      {"guid,pad,A:b1,LeftX:a2", true, "pad", 0,
       {{kPadA, kSourceButton, 1, -1, 0}, {kPadLeftX, kSourceAxis, 2, -1, 0}}},
      {"guid,pad,a:b0,a:b5", true, "pad", 0, {{kPadA, kSourceButton, 5, -1, 0}}},
      {"guid,pad,dpdown:+a2,dpleft:-a0,righty:a3~", true, "pad", 0,
       {{kPadDpDown, kSourceAxis, 2, -1, kHalfPositive},
        {kPadDpLeft, kSourceAxis, 0, -1, kHalfNegative},
        {kPadRightY, kSourceAxis, 3, -1, kHalfWhole}}},
      {"guid,pad,dpup:h0.1,+leftx:h1.2,-lefty:h0.8", true, "pad", 0,
       {{kPadDpUp, kSourceHat, 0, 1, 0}, {kPadLeftXPlus, kSourceHat, 1, 2, 0}, {kPadLeftYMinus, kSourceHat, 0, 8, 0}}},
      {"guid,pad,back:b12,guide:a,start:b-3", true, "pad", 0,
       {{kPadBack, kSourceButton, 12, -1, 0}, {kPadGuide, kSourceAxis, 0, -1, 0}, {kPadStart, kSourceButton, -3, -1, 0}}},
      {"guid,pad,hint:SDL_GAMECONTROLLER_USE_BUTTON_LABELS:=1,x:b4,misc1:b9", true, "pad", 0,
       {{kPadX, kSourceButton, 4, -1, 0}}},
      // A value of another letter: the entry keeps no source, but its half mark.
      {"guid,pad,y:-x5", true, "pad", 0, {{kPadY, kSourceNone, -1, -1, kHalfNegative}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto m = ParseMapping(c.text);
    // Fatal on purpose: if a text parses or fails against expectation, the checks below would have
    // no mapping to read or nothing sensible to compare.
    ASSERT_EQ(m != nullptr, c.parses);
    if (m == nullptr) continue;
    EXPECT_EQ(m->guid_text, "guid");
    EXPECT_EQ(m->name, c.name);
    EXPECT_EQ(m->platform, c.platform);
    EXPECT_EQ(m->database_owned, 0);
    for (int32_t i = 0; i < kPadInputCount; ++i) {
      // Every input starts out as expected unset and is replaced only if the case lists it. The
      // loop therefore also catches a field that sets an entry it shouldn't touch.
      EntryWant want{i, kSourceNone, -1, -1, kHalfWhole};
      for (const EntryWant& w : c.entries) {
        if (w.input == i) want = w;
      }
      const GamepadMappingEntry& e = m->entries[i];
      EXPECT_EQ(e.kind, want.kind) << GamepadMapping_InputName(i);
      EXPECT_EQ(e.index, want.index) << GamepadMapping_InputName(i);
      EXPECT_EQ(e.hat_mask, want.mask) << GamepadMapping_InputName(i);
      EXPECT_EQ(e.half, want.half) << GamepadMapping_InputName(i);
    }
  }
  // Comes from the "y:-x5" case. The reported value still has its sign, although the sign was
  // already taken as the half mark.
  EXPECT_TRUE(Reported("Unable to parse gamepad mapping value - -x5"));
}

TEST_F(GamepadMappingTest, EvaluationOfStandardInputs) {
  const struct {
    const char* text;
    int32_t input;
    std::vector<float> axes, buttons;
    std::vector<int32_t> hats;
    float expected;
  } cases[] = {
      // Whole axis fed by the negative half of a raw axis.
      {"g,p,leftx:-a2", kPadLeftX, {0, 0, -0.5f}, {}, {}, 0.0f},
      {"g,p,-leftx:-a2", kPadLeftX, {0, 0, -0.5f}, {}, {}, -0.5f},
      {"g,p,-leftx:-a2", kPadLeftX, {0, 0, 0.5f}, {}, {}, 0.0f},
      {"g,p,-leftx:-a2", kPadLeftX, {0, 0, -1.0f}, {}, {}, -1.0f},
      {"g,p,+leftx:a0,-leftx:a1", kPadLeftX, {0.5f, -1.0f}, {}, {}, 0.75f},  // the whole axis fills the half
      {"g,p,+leftx:+a0,-leftx:-a1", kPadLeftX, {-0.5f, -0.25f}, {}, {}, -0.25f},
      {"g,p,leftx:a0", kPadLeftX, {0.3f}, {}, {}, 0.3f},
      {"g,p,leftx:a9", kPadLeftX, {0.3f}, {}, {}, -1.0f},  // an axis outside the device reads e = 0
      // Whole axes scaled into 0..1 for triggers.
      {"g,p,lefttrigger:a3", kPadLeftTrigger, {0, 0, 0, -1.0f}, {}, {}, 0.0f},
      {"g,p,lefttrigger:a3", kPadLeftTrigger, {0, 0, 0, 1.0f}, {}, {}, 1.0f},
      {"g,p,lefttrigger:a3", kPadLeftTrigger, {0, 0, 0, 0.0f}, {}, {}, 0.5f},
      {"g,p,lefttrigger:+a0", kPadLeftTrigger, {-0.2f}, {}, {}, 0.0f},  // no value: nothing feeds it
      // Hats.
      {"g,p,dpup:h0.1", kPadDpUp, {}, {}, {9}, 1.0f},
      {"g,p,dpup:h0.1", kPadDpUp, {}, {}, {4}, 0.0f},
      {"g,p,dpup:h1.1", kPadDpUp, {}, {}, {1}, 0.0f},
      // +lefty comes first, and a hat always gives a value: -lefty is never read.
      {"g,p,-lefty:h0.1,+lefty:h0.4", kPadLeftY, {}, {}, {4}, 1.0f},
      {"g,p,-lefty:h0.1,+lefty:h0.4", kPadLeftY, {}, {}, {1}, 0.0f},
      // Buttons.
      {"g,p,a:b1", kPadA, {}, {0.0f, 1.0f}, {}, 1.0f},
      {"g,p,a:b7", kPadA, {}, {0.0f, 1.0f}, {}, 0.0f},
      {"g,p,righttrigger:b0", kPadRightTrigger, {}, {0.25f}, {}, 0.25f},
      {"g,p,-leftx:b0", kPadLeftX, {}, {0.0f}, {}, -1.0f},  // released
      {"g,p,-leftx:b0", kPadLeftX, {}, {1.0f}, {}, 0.0f},   // pressed
      {"g,p,back:b2", kPadBack, {}, {0, 0, 1.0f}, {}, 1.0f},
      {"g,p,b:b0", kPadA, {}, {1.0f}, {}, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " input " << c.input);
    // The rescaling is done in floats, so results are compared with a small tolerance. A hat
    // counts as pressed when its value shares a bit with the mask: 9 & 1 is 1, while 4 & 1 is 0.
    EXPECT_NEAR(EvalMapping(c.text, c.input, c.axes, c.buttons, c.hats), c.expected, 1e-6f);
  }
  // An entry of an unknown kind gives no value and says so.
  auto m = ParseMapping("g,p,a:b0");
  // The kind is overwritten after a valid parse to reach the branch for unknown kinds. The null
  // arrays and zero counts passed below leave the kind as the one thing that can decide the
  // result.
  m->entries[kPadA].kind = 7;
  float e = -1.0f;
  EXPECT_FALSE(getMappedPadValueForMappingInput(&m->entries[kPadA], nullptr, 0, nullptr, 0, nullptr, 0, &e));
  EXPECT_TRUE(Reported("Unhandled pEntry->type (7) in getMappedPadValueForMappingInput()\n"));
}

// The order of fields in the source text is lost: "back:b9,-righty:a5" comes out with -righty
// first. The platform is always written, in its standard spelling, even if the text named none,
// and every field ends in a comma. The sign of a source is not written, so "leftx:+a0" becomes
// "leftx:a0", while a sign that belongs to the input name stays.
TEST_F(GamepadMappingTest, TextFormWritesEntriesInIndexOrder) {
  const struct {
    const char* text;
    const char* form;
  } cases[] = {
      {"GUID,Pad,a:b2,leftx:+a0,platform:linux", "GUID,Pad,platform:linux,a:b2,leftx:a0,"},
      {"GUID,Pad,dpup:h0.1,b:b1", "GUID,Pad,platform:Windows,b:b1,dpup:h0.1,"},
      {"GUID,,back:b9,-righty:a5", "GUID,,platform:Windows,-righty:a5,back:b9,"},
      {"GUID,Pad,platform:mac os x", "GUID,Pad,platform:Mac OS X,"},
      {"GUID,Pad,platform:Android", "GUID,Pad,platform:android,"},
  };
  for (const auto& c : cases) {
    auto m = ParseMapping(c.text);
    ASSERT_NE(m, nullptr) << c.text;
    EXPECT_EQ(GamepadMapping_ToString(m.get()), c.form);
  }
}

TEST_F(GamepadMappingTest, MappingTexts) {
  // Two lines separated by CR LF CR LF and a comment: two mappings.
  EXPECT_EQ(Load("# Windows\r\nAAA,First,a:b0,\r\n\r\nBBB,Second,a:b1,\n"), 2);
  EXPECT_EQ(GamepadMapping_DatabaseCount(), 2);
  // New mappings go in at the head of the list. A search from the head therefore meets the latest
  // one first, which is what lets later texts override earlier ones without removing anything.
  EXPECT_EQ(GamepadMapping_DatabaseHead()->name, "Second") << "newest first";
  EXPECT_EQ(GamepadMapping_DatabaseHead()->database_owned, 1);
  EXPECT_EQ(GamepadMapping_ListDatabase(),
            "BBB,Second,platform:Windows,a:b1,\nAAA,First,platform:Windows,a:b0,\n");

  // The later of two lines with the same GUID text is found first,
  // whatever the case of the GUID.
  EXPECT_EQ(Load("ccc,Old,a:b0,\nCCC,New,a:b0,"), 2);
  // Checked for null first because the next line reads through the result.
  ASSERT_NE(GamepadMapping_FindByGUIDText("cCc", kMappingWindows), nullptr);
  EXPECT_EQ(GamepadMapping_FindByGUIDText("cCc", kMappingWindows)->name, "New");
  EXPECT_EQ(GamepadMapping_FindByGUIDText("ccc", kMappingLinux), nullptr) << "platforms are kept apart";

  // A line that gives no mapping is reported and skipped; a text that
  // starts with a line end has an empty first line.
  value_test::TestNames().lines.clear();
  // Three lines are seen: the empty one before the leading CR LF, "nocommas", and DDD. The first
  // two are reported and only DDD is counted.
  EXPECT_EQ(Load("\r\nnocommas\nDDD,Fine,\n"), 1);
  EXPECT_TRUE(Reported("Unable to parse mapping string - \n"));
  EXPECT_TRUE(Reported("Unable to parse mapping string - nocommas\n"));

  // Only the given size is read.
  const std::string text = "EEE,Cut,a:b0,\nFFF,Beyond,a:b0,\n";
  // 14 is the length of "EEE,Cut,a:b0,\n", so the text is cut exactly where the FFF line begins,
  // even though the string goes on.
  EXPECT_EQ(GamepadMapping_LoadText(text.c_str(), 14), 1);
  EXPECT_EQ(GamepadMapping_FindByGUIDText("FFF", kMappingWindows), nullptr);
  // A null text adds nothing, even with a size that isn't zero.
  EXPECT_EQ(GamepadMapping_LoadText(nullptr, 5), 0);
  EXPECT_EQ(Load(""), 0);
}

TEST_F(GamepadMappingTest, GuidBytesAreWrittenInMemoryOrder) {
  uint8_t guid[16];
  // i * 17 is 0x11 * i, so byte 1 is 11 and byte 15 is ff. Each byte's text shows its position,
  // and any swapping of bytes would be visible.
  for (int i = 0; i < 16; ++i) guid[i] = static_cast<uint8_t>(i * 17);
  EXPECT_EQ(GamepadMapping_GUIDText(guid), "00112233445566778899aabbccddeeff");
  // The GUID is loaded in capitals while the text made from the bytes is in small letters, so
  // finding it relies on the comparison ignoring case.
  Load("00112233445566778899AABBCCDDEEFF,Upper,a:b0,platform:Windows,");
  ASSERT_NE(GamepadMapping_FindByGUID(guid), nullptr);
  EXPECT_EQ(GamepadMapping_FindByGUID(guid)->name, "Upper");
}

// Gives each test its own temporary save and bundle folders and points the file system at them.
// The roots override, the built-in text and the environment variable belong to the whole process,
// so TearDown has to put them back or they would leak into later tests.
class GamepadMappingSourcesTest : public GamepadMappingTest {
 protected:
  void SetUp() override {
    GamepadMappingTest::SetUp();
    char pattern[] = "/tmp/pad_mapping_XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
    // array and holds the real folder name afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // Resolves symbolic links, so the roots are real paths even where /tmp is itself a link.
    root_ = std::filesystem::canonical(pattern);
    FileSystemRoots roots;
    roots.save = root_.string() + "/save/";
    roots.bundle = root_.string() + "/bundle/";
    roots.working = roots.bundle;
    roots.current = root_.string();
    std::filesystem::create_directories(root_ / "save");
    std::filesystem::create_directories(root_ / "bundle");
    FileSystem::Engine().SetRootsOverride(roots);
    // A value inherited from the shell that runs the tests would otherwise be loaded by
    // GamepadMapping_FillDatabase and change the counts.
    unsetenv("SDL_GAMECONTROLLERCONFIG");
  }
  void TearDown() override {
    unsetenv("SDL_GAMECONTROLLERCONFIG");
    GamepadMapping_SetBuiltinText("");
    FileSystem::Engine().SetRootsOverride(std::nullopt);
    std::error_code ec;
    // With an error code passed in, a failed removal doesn't throw, so the base class's TearDown
    // still runs.
    std::filesystem::remove_all(root_, ec);
    GamepadMappingTest::TearDown();
  }
  void Write(const char* folder, const char* name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // loader opens it. Binary mode keeps the line ends as given.
    std::ofstream(root_ / folder / name, std::ios::binary) << text;
  }
  std::filesystem::path root_;
};

// AAA is in one source, BBB in two and CCC in three, so each name found shows which source won.
// Overriding is purely a matter of search order: the earlier mappings stay, hence 3 + 2 + 1 = 6 in
// the database.
TEST_F(GamepadMappingSourcesTest, LaterSourcesOverrideEarlierOnes) {
  GamepadMapping_SetBuiltinText("# Windows\nAAA,Built In,a:b0,\nBBB,Built In,a:b0,\nCCC,Built In,a:b0,\n");
  Write("save", "gamecontrollerdb.txt", "BBB,From File,a:b1,\nCCC,From File,a:b1,\n");
  setenv("SDL_GAMECONTROLLERCONFIG", "CCC,From Environment,a:b2,", 1);
  GamepadMapping_FillDatabase();
  EXPECT_EQ(GamepadMapping_DatabaseCount(), 6);
  EXPECT_EQ(GamepadMapping_FindByGUIDText("AAA", 0)->name, "Built In");
  EXPECT_EQ(GamepadMapping_FindByGUIDText("BBB", 0)->name, "From File");
  EXPECT_EQ(GamepadMapping_FindByGUIDText("CCC", 0)->name, "From Environment");
  EXPECT_EQ(GamepadMapping_DatabaseHead()->database_owned, 1);
}

TEST_F(GamepadMappingSourcesTest, TheFileComesFromTheSaveAreaElseTheBundle) {
  Write("bundle", "pads.txt", "AAA,Bundle,\n");
  EXPECT_EQ(GamepadMapping_LoadFile("pads.txt"), 1);
  Write("save", "pads.txt", "AAA,Save,\nBBB,Save,\n");
  // 2 rather than 3: once the save area has the file, the bundle's copy isn't read at all, so the
  // two are not merged.
  EXPECT_EQ(GamepadMapping_LoadFile("pads.txt"), 2);
  EXPECT_EQ(GamepadMapping_FindByGUIDText("AAA", 0)->name, "Save");
  EXPECT_EQ(GamepadMapping_LoadFile("missing.txt"), 0);
  EXPECT_EQ(Number(F_GamepadAddHardwareMappingFromFile, {Str("missing.txt")}), 0.0);
  EXPECT_EQ(Number(F_GamepadAddHardwareMappingFromFile, {Str("pads.txt")}), 2.0);
  // An unparsable environment value adds nothing.
  setenv("SDL_GAMECONTROLLERCONFIG", "just,", 1);
  const int32_t before = GamepadMapping_DatabaseCount();
  GamepadMapping_FillDatabase();
  EXPECT_EQ(GamepadMapping_DatabaseCount(), before);
}

// The script functions work on the same database as the C++ calls: a string added through one
// shows up in the listing, and a broken string is reported and leaves the count at 1.
TEST_F(GamepadMappingTest, DatabaseBuiltIns) {
  EXPECT_EQ(Text(F_GamepadGetHardwareMappings, {}), "");
  Call(F_GamepadAddHardwareMappingFromString, {Str("XYZ,Added,a:b4,platform:linux")});
  EXPECT_EQ(Text(F_GamepadGetHardwareMappings, {}), "XYZ,Added,platform:linux,a:b4,\n");
  Call(F_GamepadAddHardwareMappingFromString, {Str("broken")});
  EXPECT_TRUE(Reported("Unable to parse mapping string - broken\n"));
  EXPECT_EQ(GamepadMapping_DatabaseCount(), 1);
}

}  // namespace
