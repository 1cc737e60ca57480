// The description parser and the `gamekit build DIR -o FILE` command.
#include "gamekit/cli/gamekit_cli.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "gamekit/data_writer.h"
#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"

namespace {

namespace fs = std::filesystem;

// A fresh game directory under the test data folder.
class GameDir : public ::testing::Test {
 protected:
  // The folder is named after the running test, so two tests never share files. It is removed
  // before it is created because a run that stopped before TearDown would leave old files behind,
  // and a stale out.win would break the checks that a failed build writes nothing.
  void SetUp() override {
    dir_ = fs::path(ENGINE_TEST_DATA_DIR) /
           ("cli_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Binary mode keeps the newlines as given on platforms that would translate them. The stream is
  // a temporary, so the file is flushed and closed when the statement ends and a following Run can
  // read all of it. An existing file is truncated, which lets a loop rewrite game.txt with a
  // shorter text.
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  // A file that cannot be opened gives an empty vector and no error, so callers check the size or
  // compare the whole content before they rely on the bytes.
  std::vector<uint8_t> Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Calls the command in this process and returns its exit status: the tests expect 0 for success,
  // 1 for work that failed and 2 for wrong arguments. Both streams are emptied first, so out_ and
  // err_ hold the text of the latest call only.
  int Run(const std::vector<std::string>& args) {
    out_.str("");
    err_.str("");
    return gamekit::Cli_Run(args, out_, err_);
  }

  fs::path dir_;
  std::ostringstream out_, err_;
};

// The label helper matters to kDescription, whose entry statement makes a second code entry named
// inner start there. Renaming the label here means changing that statement too.
constexpr const char* kListing = R"(
    push.s "hi"
    conv.s.v
    call.i show_debug_message 1
    popz.v
    call.i game_end 0
    popz.v
    exit.i
  helper:
    exit.i
)";

// Order counts in this text. Events belong to the object above them, and instances, tiles and
// backgrounds to the room above them; lang_entry lines must come before the first language. A #
// starts a comment, also after values on the same line, and quotes hold together a text with
// spaces or stand for an empty value.
constexpr const char* kDescription = R"(# a test game
name cli_game
display "CLI test game"
bytecode 17
major 2
game_id 77
window 320 240   # half size
speed 30
constant @@DrawColour 0xFF0000
feature "a feature"
lang_entry greeting
lang_entry farewell
language en US Hello Bye
language fr "" Bonjour
code main main.asm args 1
entry main inner helper locals 2
script main main
script inner inner static
global_init main
game_end inner
object obj_a solid depth -5
event 3 0 main
room rm_first 320 240 30 caption "First room" code inner
instance 10 20 0 100001
room rm_second persistent format 2
tile 1 2 0 0 16 8 8 100 10000001
background 3 4 5 visible stretch
)";

// Builds through the command, then loads the same folder in-process and builds again. Equal bytes
// tie the file to desc, so the field checks that follow speak for the written file as well. This
// needs a build that gives the same bytes for the same description, with nothing such as a time or
// a random value in the output.
TEST_F(GameDir, BuildWritesTheFileTheDescriptionDescribes) {
  Write("main.asm", kListing);
  Write("game.txt", kDescription);
  const fs::path file = dir_ / "game.win";
  ASSERT_EQ(Run({"build", dir_.string(), "-o", file.string()}), 0) << err_.str();
  EXPECT_NE(out_.str().find("game.win"), std::string::npos);

  const std::vector<uint8_t> bytes = Read(file);
  const gamekit::GameDesc desc = gamekit::LoadGameDescription(dir_.string());
  EXPECT_EQ(bytes, gamekit::BuildGame(desc).bytes);  // the same bytes as in-process

  EXPECT_EQ(desc.header.game_name, "cli_game");
  EXPECT_EQ(desc.header.display_name, "CLI test game");
  EXPECT_EQ(desc.header.game_id, 77u);
  EXPECT_EQ(desc.header.window_width, 320u);
  EXPECT_EQ(desc.header.game_speed, 30.0f);
  ASSERT_EQ(desc.options.constants.size(), 1u);
  // A constant's value stays the text that was written; it is not turned into a number.
  EXPECT_EQ(desc.options.constants[0].second, "0xFF0000");
  EXPECT_EQ(desc.features, std::vector<std::string>{"a feature"});
  EXPECT_TRUE(desc.with_languages);
  EXPECT_EQ(desc.languages.entries, (std::vector<std::string>{"greeting", "farewell"}));
  ASSERT_EQ(desc.languages.languages.size(), 2u);
  EXPECT_EQ(desc.languages.languages[1].region, "");
  // One text for two lang_entry names is accepted and the list simply stays shorter. More texts
  // than names is an error, which BadDescriptionsFailWithTheLine checks.
  EXPECT_EQ(desc.languages.languages[1].texts, std::vector<std::string>{"Bonjour"});
  ASSERT_EQ(desc.code.size(), 1u);
  EXPECT_EQ(desc.code[0].args, 1u);
  ASSERT_EQ(desc.code[0].entries.size(), 1u);
  EXPECT_EQ(desc.code[0].entries[0].locals, 2u);
  ASSERT_EQ(desc.scripts.size(), 2u);
  EXPECT_TRUE(desc.scripts[1].static_mark);
  EXPECT_EQ(desc.game_end, std::vector<std::string>{"inner"});
  ASSERT_EQ(desc.objects.size(), 1u);
  EXPECT_TRUE(desc.objects[0].solid);
  EXPECT_EQ(desc.objects[0].depth, -5);
  ASSERT_EQ(desc.objects[0].events.size(), 1u);
  // The event names its code, and the parser stores the position of that code: main is the first,
  // so 0.
  EXPECT_EQ(desc.objects[0].events[0].code_index, 0);
  ASSERT_EQ(desc.rooms.size(), 2u);
  EXPECT_EQ(desc.rooms[0].caption, "First room");
  EXPECT_EQ(desc.rooms[0].speed, 30);
  ASSERT_EQ(desc.rooms[0].instances.size(), 1u);
  EXPECT_EQ(desc.rooms[0].instances[0].y, 20);
  EXPECT_TRUE(desc.rooms[1].persistent);
  EXPECT_EQ(desc.rooms[1].format_version, 2);
  ASSERT_EQ(desc.rooms[1].tiles.size(), 1u);
  EXPECT_EQ(desc.rooms[1].tiles[0].yo, 16);
  EXPECT_EQ(desc.rooms[1].tiles[0].depth, 100);
  EXPECT_EQ(desc.rooms[1].tiles[0].id, 10000001);
  ASSERT_EQ(desc.rooms[1].backgrounds.size(), 1u);
  EXPECT_EQ(desc.rooms[1].backgrounds[0].index, 3);
  EXPECT_TRUE(desc.rooms[1].backgrounds[0].visible);
  // Option words only switch things on: the line says visible and stretch, so foreground stays
  // false.
  EXPECT_FALSE(desc.rooms[1].backgrounds[0].foreground);
  EXPECT_TRUE(desc.rooms[1].backgrounds[0].stretch);
  // This list runs beside the rooms by index and holds the code's name, not its position.
  EXPECT_EQ(desc.room_creation_code[0], "inner");

  const std::vector<gamekit::ChunkSpan> chunks = gamekit::ListChunks(bytes);
  // No statement asks for VARI, FUNC or STRG by name, yet they must be in the file as well. The id
  // is added to the message because the loop shares one check.
  for (const char* id : {"GEN8", "OPTN", "LANG", "FEAT", "SCPT", "GLOB", "KZEN", "OBJT", "ROOM", "CODE", "VARI", "FUNC",
                         "STRG"}) {
    EXPECT_NE(gamekit::FindChunk(chunks, id), nullptr) << id;
  }

  ASSERT_EQ(Run({"chunks", file.string()}), 0) << err_.str();
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test: GEN8 must be the first chunk listed.
  EXPECT_EQ(out_.str().rfind("GEN8 16 ", 0), 0u) << out_.str();
}

// The paths are placeholder words, since these mistakes must be found from the arguments alone.
// Status 2 keeps them apart from status 1, which reports a build or a listing that failed. A
// repeated -o and a second folder are refused too, so neither silently replaces the first.
TEST_F(GameDir, UsageErrorsExitTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"build"},
      {"build", "dir"},
      {"build", "-o", "file"},
      {"build", "dir", "-o"},
      {"build", "dir", "-o", "a", "-o", "b"},
      {"build", "dir", "extra", "-o", "file"},
      {"chunks"},
  };
  for (const auto& args : cases) {
    // The first case has no arguments, so args[0] may be read only after the check for empty.
    EXPECT_EQ(Run(args), 2) << (args.empty() ? "(none)" : args[0]) << " " << args.size();
    EXPECT_NE(err_.str().find("usage:"), std::string::npos);
  }
}

TEST_F(GameDir, BadDescriptionsFailWithTheLine) {
  Write("main.asm", kListing);
  struct Case {
    // The complete game.txt for the case.
    const char* text;
    const char* message;  // part of the error text
  };
  const Case cases[] = {
      {"name a\nfrobnicate 1\n", "game.txt:2: unknown statement 'frobnicate'"},
      {"bytecode 300\n", "out of range"},
      {"window 640\n", "wrong number of values"},
      {"display \"open\n", "unterminated"},
      {"code main missing.asm\n", "cannot read listing"},
      {"code main ../main.asm\n", "relative path inside"},
      {"code main /etc/passwd\n", "relative path inside"},
      {"entry nothing a b\n", "no code block"},
      {"event 3 0 main\n", "event before any object"},
      {"code main main.asm\nobject o\nevent 3 0 nope\n", "game.txt:3: event of object 'o' names unknown code 'nope'"},
      {"code main main.asm\nobject o\nevent 4 1 main\n",
       "game.txt:3: collision event of object 'o' with unknown object 1 (the game has 1 objects)"},
      {"code main main.asm\nobject o\nevent 4 obj_gone main\nobject p\n",
       "game.txt:3: collision event of object 'o' with unknown object 'obj_gone'"},
      {"code main main.asm\ncode other calls.asm\nscript main main\nroom r\n",
       "calls.asm:4: call of unknown function 'no_such_function' (neither a built-in function nor a script of the game)"},
      {"code other calls.asm\nroom r\n", "calls.asm:2: call of unknown function 'main'"},
      {"instance 1 2 3 4\n", "instance before any room"},
      {"tile 1 2 3 4 5 6 7 8 9\n", "tile before any room"},
      {"room r\ntile 1 2 3\n", "wrong number of values"},
      {"room r\nbackground 0 1 2 sideways\n", "unknown background option 'sideways'"},
      {"room r format 4\n", "out of range"},
      {"lang_entry a\nlanguage en US x y\n", "more texts than lang_entry names"},
      {"language en US\nlang_entry a\n", "lang_entry after a language"},
      {"room r 640\n", "width and height"},
      {"code main main.asm args x\n", "bad number"},
      {"code main main.asm\nglobal_init nope\nroom r\n", "unknown code 'nope'"},
      {"code main bad.asm\nroom r\n", "code 'main': gamekit asm line 1: unknown mnemonic"},
      {"moment 3 main\n", "moment before any timeline"},
      {"code main main.asm\ntimeline t\nmoment 5 nope\n", "unknown code 'nope'"},
      {"timeline\n", "wrong number of values"},
      {"object a parent b\nobject b\n", "game.txt:1: unknown object 'b'"},
      {"object a parent a\n", "unknown object 'a'"},
      {"object a\nroom r\ninstance 1 2 obj_none 100001\n", "game.txt:3: unknown object 'obj_none'"},
      {"object a parent -x\n", "bad number '-x'"},
      {"point 1 2\n", "point before any path"},
      {"path\n", "path NAME expected"},
      {"path p wiggly\n", "unknown path option 'wiggly'"},
      {"path p precision\n", "unknown path option 'precision'"},
      {"path p\npoint 1\n", "wrong number of values"},
      {"path p\npoint 1 2 3 4\n", "wrong number of values"},
      {"path p\npoint 1 x\n", "bad number 'x'"},
      {"path p\npoint nan 0\n", "bad number 'nan'"},
      {"path p\npoint 1e39 0\n", "bad number '1e39'"},
  };
  Write("bad.asm", "frobnicate.v 1\n");
  // A script's name, a built-in's and a number are known; the fourth line's
  // name is neither.
  Write("calls.asm",
        "    call.i show_debug_message 1  ; call.i commented_out 0\n"
        "    call.i main 0\n"
        "    call.i 100000 0\n"
        "  here: call.i no_such_function 0\n");
  for (const Case& c : cases) {
    // The cases share the checks below, so a failure must carry the text that caused it.
    SCOPED_TRACE(c.text);
    Write("game.txt", c.text);
    EXPECT_EQ(Run({"build", dir_.string(), "-o", (dir_ / "out.win").string()}), 1);
    EXPECT_NE(err_.str().find(c.message), std::string::npos) << err_.str();
    // A failed build must leave no output behind. The cases also share this path, so a file
    // written by one would make the later ones fail too.
    EXPECT_FALSE(fs::exists(dir_ / "out.win"));
  }
}

// A collision event names the other object by index or by name, also one
// described after it; calls name built-ins and the game's scripts.
TEST_F(GameDir, CollisionEventsAndCallsNameWhatTheGameHas) {
  // The call of main in calls.asm is accepted because the description has a script statement for
  // main; a code block alone does not make a name callable. instance_destroy needs no statement,
  // being built in.
  Write("main.asm", kListing);
  Write("calls.asm", "    call.i main 0\n    popz.v\n    call.i instance_destroy 0\n    popz.v\n    exit.i\n");
  const gamekit::GameDesc desc = gamekit::ParseGameDescription(
      "code main main.asm\ncode hit calls.asm\nscript main main\n"
      "object a\nevent 4 b hit\nevent 4 0 hit\nobject b\nevent 4 1 hit\nroom r\n",
      dir_.string());
  ASSERT_EQ(desc.objects.size(), 2u);
  ASSERT_EQ(desc.objects[0].events.size(), 2u);
  // Object b is described after this event, so its name can be resolved only once the later
  // objects are known. It is the second object, hence subtype 1.
  EXPECT_EQ(desc.objects[0].events[0].subtype, 1u);
  // The code blocks count from 0 in written order: main is 0 and hit is 1.
  EXPECT_EQ(desc.objects[0].events[0].code_index, 1);
  EXPECT_EQ(desc.objects[0].events[1].subtype, 0u);
  EXPECT_EQ(desc.objects[1].events[0].subtype, 1u);
  // Other event types keep their subtype numbers as written.
  EXPECT_EQ(gamekit::ParseGameDescription("code main main.asm\nobject a\nevent 7 4 main\n", dir_.string())
                .objects[0]
                .events[0]
                .subtype,
            4u);
}

// A moment joins the latest timeline above it, so both moments go to tl_intro, and tl_none shows
// that a timeline may stay empty. Code names become positions, as they do for object events.
TEST_F(GameDir, TimelinesAndTheirMomentsNameCode) {
  Write("main.asm", kListing);
  const gamekit::GameDesc desc = gamekit::ParseGameDescription(
      "code main main.asm\ntimeline tl_intro\nmoment 0 main\nmoment 30 main\ntimeline tl_none\n", dir_.string());
  ASSERT_EQ(desc.timelines.size(), 2u);
  EXPECT_EQ(desc.timelines[0].name, "tl_intro");
  ASSERT_EQ(desc.timelines[0].moments.size(), 2u);
  EXPECT_EQ(desc.timelines[0].moments[1].time, 30);
  EXPECT_EQ(desc.timelines[0].moments[1].code_index, 0);
  EXPECT_TRUE(desc.timelines[1].moments.empty());
  const gamekit::BuiltGame game = gamekit::BuildGame(desc);
  EXPECT_NE(game.Chunk("TMLN"), nullptr);
}

// The first path gives no options and so shows the defaults: kind 0, closed, precision 4. A point
// takes x, y and an optional speed.
TEST_F(GameDir, PathsTakeTheirOptionsAndPoints) {
  const gamekit::GameDesc desc = gamekit::ParseGameDescription(
      "path pth_plain\npoint 0 0\npoint 12.5 -4 50\n"
      "path pth_curve smooth open precision 2\npoint 1 2\npath pth_again open closed straight\n",
      dir_.string());
  ASSERT_EQ(desc.paths.size(), 3u);
  const gamekit::PathDesc& plain = desc.paths[0];
  EXPECT_EQ(plain.name, "pth_plain");
  EXPECT_EQ(plain.kind, 0);
  EXPECT_TRUE(plain.closed);
  EXPECT_EQ(plain.precision, 4);
  ASSERT_EQ(plain.points.size(), 2u);
  EXPECT_EQ(plain.points[0].speed, 100.0f) << "speed 100 when not given";
  EXPECT_EQ(plain.points[1].x, 12.5f);
  EXPECT_EQ(plain.points[1].y, -4.0f);
  EXPECT_EQ(plain.points[1].speed, 50.0f);
  const gamekit::PathDesc& curve = desc.paths[1];
  EXPECT_EQ(curve.kind, 1);
  EXPECT_FALSE(curve.closed);
  EXPECT_EQ(curve.precision, 2);
  ASSERT_EQ(curve.points.size(), 1u);
  // Options apply from left to right, so a later word replaces an earlier one: open, then closed,
  // ends closed.
  EXPECT_TRUE(desc.paths[2].closed) << "the last word wins";
  EXPECT_EQ(desc.paths[2].kind, 0);
  EXPECT_TRUE(desc.paths[2].points.empty());
  const gamekit::BuiltGame game = gamekit::BuildGame(desc);
  EXPECT_NE(game.Chunk("PATH"), nullptr);
  // An empty description is valid and still builds, which lets the missing chunk be tested on its
  // own.
  EXPECT_EQ(gamekit::BuildGame(gamekit::ParseGameDescription("", dir_.string())).Chunk("PATH"), nullptr)
      << "no paths, no chunk";
}

// A page entry gives its page, then the source position and size: 0 1 0 1 1 is a 1 by 1 area at x
// 1, y 0 of page 0. Unless target and bound are given, both take their size from the source area.
TEST_F(GameDir, TexturePagesAndTheirEntries) {
  const gamekit::GameDesc desc = gamekit::ParseGameDescription(
      "texture_page 2 1 mips 1 pixels 0xFF0000FF 0x00FF0080\n"
      "texture_page 64 32 external file 3\n"
      "page_entry 0 1 0 1 1\n"
      "page_entry 1 4 8 16 12 target 2 3 20 14 bound 24 18\n",
      dir_.string());
  ASSERT_EQ(desc.texture_pages.size(), 2u);
  EXPECT_EQ(desc.texture_pages[0].pixels, (std::vector<uint32_t>{0xFF0000FF, 0x00FF0080}));
  EXPECT_EQ(desc.texture_pages[0].mips, 1u);
  EXPECT_TRUE(desc.texture_pages[1].external);
  EXPECT_EQ(desc.texture_pages[1].file_index, 3u);
  ASSERT_EQ(desc.page_entries.size(), 2u);
  const gamekit::PageEntryDesc& plain = desc.page_entries[0];
  EXPECT_EQ(plain.src_x, 1);
  EXPECT_EQ(plain.target_w, 1) << "drawn at its own size by default";
  EXPECT_EQ(plain.bound_h, 1);
  const gamekit::PageEntryDesc& full = desc.page_entries[1];
  EXPECT_EQ(full.page, 1);
  EXPECT_EQ(full.target_x, 2);
  EXPECT_EQ(full.target_h, 14);
  EXPECT_EQ(full.bound_w, 24);
  const gamekit::BuiltGame game = gamekit::BuildGame(desc);
  const gamekit::ChunkSpan* txtr = game.Chunk("TXTR");
  ASSERT_NE(txtr, nullptr);
  static const uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  // The search starts at the TXTR data, so a match in an earlier chunk cannot satisfy it.
  EXPECT_NE(std::search(game.bytes.begin() + txtr->data_offset, game.bytes.end(), kPngSignature, kPngSignature + 8),
            game.bytes.end())
      << "the page is written as a PNG";
  // The first text gives three pixels to a page of 2 x 1 = 2. The others have a width of zero, a
  // page entry without its size, and an unknown option.
  for (const char* bad : {"texture_page 2 1 pixels 1 2 3\n", "texture_page 0 1\n", "page_entry 0 1 2\n",
                          "texture_page 1 1 shiny\n"}) {
    EXPECT_THROW(gamekit::ParseGameDescription(bad, dir_.string()), gamekit::DescriptionError) << bad;
  }
}

// The three pages differ in what WriteExternalPageFiles needs: the first has pixels but is not
// external, the second is external with pixels, and the third is external without pixels. Only the
// second may become a file, so the count is 1.
TEST_F(GameDir, TextureGroupsAndTheirPageFilesBesideTheDataFile) {
  const gamekit::GameDesc desc = gamekit::ParseGameDescription(
      "texture_page 2 2 pixels 0xFF0000FF\n"
      "texture_page 4 2 external file 5 pixels 0x00FF00FF\n"
      "texture_page 4 2 external\n"
      "texture_group Default textures 0 sprites 3 4\n"
      "texture_group level type 1 dir pages ext .zzp textures 1 2 tilesets 9\n",
      dir_.string());
  ASSERT_EQ(desc.texture_groups.size(), 2u);
  const gamekit::TextureGroupDesc& level = desc.texture_groups[1];
  EXPECT_EQ(level.load_type, 1);
  EXPECT_TRUE(level.with_directory);
  EXPECT_EQ(level.directory, "pages");
  EXPECT_EQ(level.extension, ".zzp");
  // A list runs until the next option word, so textures 1 2 stops at tilesets. The parser accepts
  // tileset 9 and sprites 3 and 4 although the description has no such items.
  EXPECT_EQ(level.textures, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(level.tilesets, (std::vector<int32_t>{9}));
  EXPECT_EQ(desc.texture_groups[0].sprites, (std::vector<int32_t>{3, 4}));
  EXPECT_EQ(desc.texture_groups[0].extension, ".png");
  EXPECT_EQ(gamekit::WriteExternalPageFiles(dir_.string(), desc), 1) << "only an external page with pixels";
  static const uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  // The path is built from the group: its directory, its name, an underscore, the page's file
  // number and its extension. Page 1 has file 5 and belongs to level, which gives
  // pages/level_5.zzp.
  const std::vector<uint8_t> file = Read(dir_ / "pages" / "level_5.zzp");
  // Stops the test if the file is missing or short, because the comparison below reads eight bytes
  // without checking the length.
  ASSERT_GE(file.size(), 8u);
  EXPECT_TRUE(std::equal(kPngSignature, kPngSignature + 8, file.begin()));
  EXPECT_FALSE(fs::exists(dir_ / "pages" / "level_0.zzp"));
  EXPECT_THROW(gamekit::ParseGameDescription("texture_group g bogus\n", dir_.string()), gamekit::DescriptionError);
  EXPECT_THROW(gamekit::ParseGameDescription("texture_group\n", dir_.string()), gamekit::DescriptionError);
}

// An object can be given by name or by its position from 0, and both end up as an index. -1 means
// no parent, whether it is written out or the parent word is left off.
TEST_F(GameDir, ObjectsAreNamedByIndexOrByName) {
  const gamekit::GameDesc desc = gamekit::ParseGameDescription(
      "object obj_base\nobject obj_child parent obj_base\nobject obj_grand parent 1\n"
      "object obj_alone parent -1\nroom r\ninstance 1 2 obj_grand 100001\ninstance 3 4 0 100002\n",
      dir_.string());
  ASSERT_EQ(desc.objects.size(), 4u);
  EXPECT_EQ(desc.objects[0].parent, -1);
  EXPECT_EQ(desc.objects[1].parent, 0);
  EXPECT_EQ(desc.objects[2].parent, 1);
  EXPECT_EQ(desc.objects[3].parent, -1);
  ASSERT_EQ(desc.rooms[0].instances.size(), 2u);
  // obj_grand is the third object, so its name becomes 2; the other instance gives index 0
  // directly.
  EXPECT_EQ(desc.rooms[0].instances[0].object_index, 2);
  EXPECT_EQ(desc.rooms[0].instances[1].object_index, 0);
}

TEST_F(GameDir, ViewsTakeTheirOptionsAndTurnTheRoomsViewsOn) {
  const gamekit::GameDesc desc = gamekit::ParseGameDescription(
      "object obj_a\nobject obj_hero\nroom plain\nroom r 1280 960\nview 10 20 320 240\n"
      "view 0 0 640 480 port 8 16 320 240 border 320 240 speed 4 -1 follow obj_hero\n",
      dir_.string());
  ASSERT_EQ(desc.rooms.size(), 2u);
  EXPECT_EQ(desc.rooms[0].flags & 1u, 0u) << "a room without a view keeps its views off";
  EXPECT_TRUE(desc.rooms[0].views.empty());
  // Bit 0 of the room's flags switches its views on. The view statement sets it, with no separate
  // option on the room line.
  EXPECT_EQ(desc.rooms[1].flags & 1u, 1u);
  ASSERT_EQ(desc.rooms[1].views.size(), 2u);
  const gamekit::RoomViewDesc& a = desc.rooms[1].views[0];
  EXPECT_TRUE(a.enabled);
  // Comparing whole vectors prints all the values together when one of them differs.
  EXPECT_EQ(std::vector<int32_t>({a.xview, a.yview, a.wview, a.hview}), std::vector<int32_t>({10, 20, 320, 240}));
  EXPECT_EQ(std::vector<int32_t>({a.xport, a.yport, a.wport, a.hport}), std::vector<int32_t>({0, 0, 320, 240}))
      << "the port is the view's size at the window's corner unless given";
  // Without options both borders are 32, and the speeds and the followed object are -1.
  EXPECT_EQ(std::vector<int32_t>({a.hborder, a.vborder, a.hspeed, a.vspeed, a.object}),
            std::vector<int32_t>({32, 32, -1, -1, -1}));
  const gamekit::RoomViewDesc& b = desc.rooms[1].views[1];
  EXPECT_EQ(std::vector<int32_t>({b.xport, b.yport, b.wport, b.hport}), std::vector<int32_t>({8, 16, 320, 240}));
  // follow stores the object's index: obj_hero is the second object, so 1.
  EXPECT_EQ(std::vector<int32_t>({b.hborder, b.vborder, b.hspeed, b.vspeed, b.object}),
            std::vector<int32_t>({320, 240, 4, -1, 1}));

  // The last text puts nine views, five and then four, into one room, which is too many. The first
  // has a view before any room, and the others lack values or name an unknown object or option.
  for (const char* bad : {"view 0 0 1 1\n", "room r\nview 0 0 1\n", "room r\nview 0 0 1 1 port 1 2 3\n",
                          "room r\nview 0 0 1 1 border 1\n", "room r\nview 0 0 1 1 follow obj_nobody\n",
                          "room r\nview 0 0 1 1 zoom 2\n",
                          "room r\nview 0 0 1 1\nview 0 0 1 1\nview 0 0 1 1\nview 0 0 1 1\nview 0 0 1 1\n"
                          "view 0 0 1 1\nview 0 0 1 1\nview 0 0 1 1\nview 0 0 1 1\n"}) {
    EXPECT_THROW(gamekit::ParseGameDescription(bad, dir_.string()), gamekit::DescriptionError) << bad;
  }
}

TEST_F(GameDir, MissingDescriptionOrUnwritableOutputFails) {
  EXPECT_EQ(Run({"build", (dir_ / "nowhere").string(), "-o", (dir_ / "x.win").string()}), 1);
  EXPECT_NE(err_.str().find("cannot read"), std::string::npos);
  Write("main.asm", kListing);
  // The description has to be valid here, so that the next build gets as far as writing and fails
  // there. The command does not create the missing folder no_dir.
  Write("game.txt", "code main main.asm\nglobal_init main\nroom r\n");
  EXPECT_EQ(Run({"build", dir_.string(), "-o", (dir_ / "no_dir" / "x.win").string()}), 1);
  EXPECT_NE(err_.str().find("cannot write"), std::string::npos);
  EXPECT_EQ(Run({"chunks", (dir_ / "none.win").string()}), 1);
  // Five bytes: the file ends after the first byte of the length that follows FORM. The listing
  // must report failure with status 1 when the header is cut short.
  Write("broken.win", "FORM\x10");
  EXPECT_EQ(Run({"chunks", (dir_ / "broken.win").string()}), 1);
}

}  // namespace
