// Extension packages read from gamekit-made EXTN chunks: option values by
// type, long argument lists, lookups across packages and empty slots, the
// extension_* built-ins, a damaged chunk; and the initialisation and
// finalisation functions of a game's extension files in a real run.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "builtins/extension_query_functions.h"
#include "core/random.h"
#include "value/builtin_table.h"
#include "engine/vesker_main.h"
#include "ext/ext_test_support.h"
#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"
#include "services/game_data.h"
#include "services/game_load_error.h"
#include "value/ref_array.h"
#include "vm/code_load_state.h"
#include "world/object_def.h"

namespace {

using ext_test::ExtTest;

// Tests on this fixture stop at the code pass: they load a generated game, then query the
// extension tables or call the built-ins' handlers directly, and no game loop runs.
class ChunkTest : public ExtTest {
 protected:
  bool Load(const std::string& statements) { return LoadGame(statements); }
  // Calls the handler with null for the two pointers between the result and the argument count.
  // The arguments are used up by the call, so a caller must not free or reuse a string it passed
  // in, while the result is the caller's to free.
  static RValue Builtin(BuiltinHandler handler, std::vector<RValue> args) {
    RValue result;
    // Set before the call so that a handler which writes nothing is seen as undefined rather than
    // as leftover bytes.
    RValue_SetUndefined(&result);
    handler(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    // Released after the handler has returned, since it reads them through the pointer. Plain
    // numbers hold no reference and are skipped.
    for (RValue& v : args) {
      if (RValue_IsRefKind(v.kind)) RValue_Free(&v);
    }
    return result;
  }
};

// Bool options are true for the exact text "True" alone: "true" and "True " with a trailing space
// both read as false. A number takes its leading digits, so 12abc gives 12 and abc gives 0. Text
// that does not decode gives an empty string, and the unknown type 7 gives undefined, as does an
// option that was not declared.
TEST_F(ChunkTest, OptionValuesByTheirTypes) {
  ASSERT_TRUE(Load("extension package Opts version 1.2.3\n"
                   "extension option exact bool True\n"
                   "extension option lower bool true\n"
                   "extension option spaced bool \"True \"\n"
                   "extension option prefix number 12abc\n"
                   "extension option letters number abc\n"
                   "extension option word text \"two words\"\n"
                   "extension option odd 7 True\n"
                   "extension option broken text \"%%not base64\" raw\n"));
  // Which column is compared depends on the kind: number for bools and reals, text for strings,
  // and neither for undefined, where the kind is the whole check.
  const struct {
    const char* option;
    uint32_t kind;
    double number;
    const char* text;
  } cases[] = {
      {"exact", VALUE_BOOL, 1, nullptr},    {"lower", VALUE_BOOL, 0, nullptr},
      {"spaced", VALUE_BOOL, 0, nullptr},   {"prefix", VALUE_REAL, 12, nullptr},
      {"letters", VALUE_REAL, 0, nullptr},  {"word", VALUE_STRING, 0, "two words"},
      {"odd", VALUE_UNDEFINED, 0, nullptr}, {"missing", VALUE_UNDEFINED, 0, nullptr},
      {"broken", VALUE_STRING, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    RValue v = Builtin(F_ExtensionGetOptionValue, {Text("Opts"), Text(c.option)});
    ASSERT_EQ(RValue_GetKind(&v), c.kind);
    // TextOf releases the string, so v must not be read again after this branch.
    if (c.text != nullptr || c.kind == VALUE_STRING) {
      EXPECT_EQ(TextOf(v), c.text);
    } else if (c.kind != VALUE_UNDEFINED) {
      EXPECT_EQ(v.val, c.number);
    }
  }
  EXPECT_EQ(TextOf(Builtin(F_ExtensionGetVersion, {Text("Opts")})), "1.2.3");
  // Eight options are declared above, including the one of unknown type and the one with
  // undecodable text; "missing" is not among them and is not counted.
  EXPECT_EQ(NumberOf(Builtin(F_ExtensionGetOptionCount, {Text("Opts")})), 8.0);
  RValue names = Builtin(F_ExtensionGetOptionNames, {Text("Opts")});
  ASSERT_EQ(RValue_GetKind(&names), VALUE_ARRAY);
  // An assertion rather than an expectation, because the next line reads element 5. The names come
  // in declaration order: exact 0, lower 1, spaced 2, prefix 3, letters 4, word 5.
  ASSERT_EQ(Array_Length(names.pRefArray), 8);
  EXPECT_STREQ(RefString_Text(Array_ElementAt(names.pRefArray, 5)->pRefString), "word");
  RValue_Free(&names);
  RValue options = Builtin(F_ExtensionGetOptions, {Text("Opts")});
  ASSERT_EQ(RValue_GetKind(&options), VALUE_OBJECT);
  // The slot points into the options object, so its text has to be compared before the object is
  // freed below.
  const RValue* word = options.pObj->GetMemberSlot("word");
  ASSERT_NE(word, nullptr);
  EXPECT_STREQ(RefString_Text(word->pRefString), "two words");
  RValue_Free(&options);
}

// The name "shared" is declared three times, with ids 4 and 9 in the two files of First and 11 in
// Second, so that lookups by name have duplicates to choose between while lookups by id remain
// exact.
TEST_F(ChunkTest, RecordsListsAndLookups) {
  ASSERT_TRUE(Load("extension package First folder f1 extra kept\n"
                   "extension file one.kzl init a final b kind 2\n"
                   "extension function shared 4 args text number\n"
                   "extension file two.so\n"
                   "extension function shared 9\n"
                   "extension function many 5 external many_ext returns text args "
                   "1 2 1 2 1 2 1 2 1 2 1 2 1 2 1 2 1\n"
                   "extension empty\n"
                   "extension package Second\n"
                   "extension file three.so\n"
                   "extension function shared 11 args number\n"
                   "extension function only_second 12 args number number number\n"));
  // The count is of slots, so the empty one is included; code that walks the packages by index has
  // to expect a null pointer.
  ASSERT_EQ(Extension_PackageCount(), 3);
  EXPECT_EQ(Extension_Package(1), nullptr) << "the empty slot stays empty";
  EXPECT_EQ(Extension_Find("Second"), 2) << "and keeps the indices of the others";
  EXPECT_EQ(Extension_Find("second"), -1);
  const CExtensionPackage* first = Extension_Package(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->folder, "f1");
  EXPECT_EQ(first->extra, "kept");
  ASSERT_EQ(first->files.size(), 2u);
  const CExtensionFile& script = first->files[0];
  EXPECT_TRUE(script.IsScriptFile());
  EXPECT_FALSE(first->files[1].IsScriptFile());
  EXPECT_EQ(script.initFunction, "a");
  EXPECT_EQ(script.finalFunction, "b");
  EXPECT_EQ(script.kind, 2);
  const CExtensionFunction* many = first->FindFunction("many");
  ASSERT_NE(many, nullptr);
  EXPECT_EQ(many->externalName, "many_ext");
  EXPECT_EQ(many->returnType, kExtensionTypeText);
  // Seventeen types are declared, alternating 1 and 2 and ending in 1. Indices 14 and 15 give back
  // the declared 1 and 2, but index 16 answers 2 although 1 was declared, which shows that its own
  // type was not kept.
  EXPECT_EQ(many->argCount, 17) << "the full count";
  EXPECT_EQ(many->ArgType(15), 2);
  EXPECT_EQ(many->ArgType(14), 1);
  EXPECT_EQ(many->ArgType(16), 2) << "only 16 types are kept";
  // By name: the earlier package, its earlier file.
  EXPECT_EQ(Extension_FindFunctionId("shared"), 4);
  // First has no function of this name, so the search has to go on past it and past the empty
  // slot.
  EXPECT_EQ(Extension_FindFunctionId("only_second"), 12);
  EXPECT_EQ(Extension_FindFunctionId("nothing"), -1);
  EXPECT_EQ(Extension_GetFunctionArgCount(12), 3);
  // An unused id gives -100 here, not the -1 that a failed lookup by name gives; callers must not
  // mix up the two.
  EXPECT_EQ(Extension_GetFunctionArgCount(13), -100);
  // Id 11 still leads to its own record, although looking up its name finds id 4.
  EXPECT_STREQ(Extension_GetFunctionName(11), "shared");
  EXPECT_EQ(Extension_GetFunctionName(13), nullptr);
  // The pointer is to the element inside the package's own list, not to a copy.
  EXPECT_EQ(first->FindFile("two.so"), &first->files[1]);
  EXPECT_EQ(Extension_MaxId(), 12);
  EXPECT_EQ(NumberOf(Builtin(F_ExtensionExists, {Text("First")})), 1.0);
}

// An id past the largest the id tables hold (a file's own number) gets no
// entry and a line saying so; the tables stay as long as the other ids.
TEST_F(ChunkTest, AnIdPastTheLargestGetsNoEntry) {
  // The far id is 2 to the power 30, the limit in the message 2 to the power 20. The load itself
  // still succeeds, and the function with id 3 keeps its entry.
  ASSERT_TRUE(Load("extension package Big\n"
                   "extension file big.so\n"
                   "extension function far 1073741824 args number\n"
                   "extension function near 3 args number\n"));
  EXPECT_EQ(Extension_MaxId(), 3);
  EXPECT_NE(ext_test::Console().find("Extension function far: id 1073741824 is past the largest id (1048576): it "
                                     "cannot be called"),
            std::string::npos)
      << ext_test::Console();
}

// The first number after seed 1234 is drawn once as a reference. The seed is then set again and
// three packages are loaded before the next draw, so a single number taken from the game's
// generator during loading would change the result.
TEST_F(ChunkTest, ReadingPackagesLeavesTheGamesRandomSequenceAlone) {
  Random_SetSeed(1234);
  const uint32_t expected = Random_NextUInt32();
  Random_SetSeed(1234);
  ASSERT_TRUE(Load("extension package A\nextension package B\nextension package C\n"));
  EXPECT_EQ(Random_NextUInt32(), expected);
  const CExtensionPackage fresh;
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the rest of the name open.
  EXPECT_EQ(fresh.folder.rfind("temp", 0), 0u) << fresh.folder;
}

TEST_F(ChunkTest, APackageOffsetOutsideTheFileIsRefused) {
  ASSERT_TRUE(Load("extension package P\n"));
  // The package slot's offset: the first word after the count.
  size_t at = 0;
  // Chunks start after the 8-byte header of the whole file. Each has a 4-byte name, a 4-byte size
  // and then its contents, so the next one is 8 + size bytes further on. The loop condition keeps
  // the name and size reads within the file.
  for (size_t i = 8; i + 8 <= bytes_.size();) {
    uint32_t size = 0;
    std::memcpy(&size, &bytes_[i + 4], 4);
    if (std::memcmp(&bytes_[i], "EXTN", 4) == 0) {
      // 8 bytes of chunk header and 4 bytes of package count lie before the first package offset.
      at = i + 12;
      break;
    }
    i += 8 + size;
  }
  ASSERT_NE(at, 0u);
  const uint32_t outside = static_cast<uint32_t>(bytes_.size()) + 100;
  std::memcpy(&bytes_[at], &outside, 4);
  GameData_SetBlock(bytes_.data(), bytes_.size());
  EXPECT_FALSE(Code_Load());
  // Package P was loaded a moment ago, so zero also shows that a refused load leaves nothing of
  // the previous tables behind.
  EXPECT_EQ(Extension_PackageCount(), 0);
}

// Lists that all name the same record: a few kilobytes of such a chunk
// would ask for millions of records. Every list entry of an honest chunk has
// a word of its own, so the records made stay within the file's word count;
// a chunk asking for more is refused before anything is made.
TEST_F(ChunkTest, ListsSharingOneRecordCannotOutgrowTheFile) {
  ASSERT_TRUE(Load("extension package P\nextension file shared.kzl\nextension function fn 1 args number\n"));
  // Reads through bytes_ at the time of the call, so it stays right when the vector is replaced or
  // grows.
  auto word = [this](size_t at) {
    uint32_t w = 0;
    std::memcpy(&w, &bytes_[at], 4);
    return w;
  };
  size_t chunk = 0;
  for (size_t i = 8; i + 8 <= bytes_.size();) {
    if (std::memcmp(&bytes_[i], "EXTN", 4) == 0) {
      chunk = i + 8;
      break;
    }
    i += 8 + word(i + 4);
  }
  ASSERT_NE(chunk, 0u);
  // Offsets in the chunk count from the start of the file and index bytes_ directly. The path
  // followed is chunk to package, package word 4 to the file list, and file record to its function
  // list. A list is a count followed by that many offsets.
  const uint32_t package = word(chunk + 4);
  const uint32_t files = word(package + 16);
  ASSERT_EQ(word(files), 1u);
  const uint32_t file = word(files + 4);
  ASSERT_EQ(word(file + 16), 1u);
  const uint32_t function = word(file + 20);
  struct Case {
    uint32_t files;
    uint32_t functions;
    bool read;
  };
  const Case cases[] = {
      {4, 4, true},       // 16 functions: well within the file
      {600, 600, false},  // 360,000 functions from about 5 KB
  };
  // Each case starts again from these bytes. The package, file and function offsets found above
  // stay valid because new data is only appended.
  const std::vector<uint8_t> original = bytes_;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.files) + " x " + std::to_string(c.functions));
    bytes_ = original;
    auto put = [this](uint32_t w) {
      const size_t at = bytes_.size();
      bytes_.resize(at + 4);
      std::memcpy(&bytes_[at], &w, 4);
    };
    // The new records go in a chunk of their own at the end of the file.
    const size_t extra = bytes_.size();
    bytes_.insert(bytes_.end(), {'P', 'A', 'D', 'D'});
    // A placeholder for the chunk's size, filled in once the records below have been written.
    put(0);
    // A file record whose function list names the one function each time.
    const auto wide_file = static_cast<uint32_t>(bytes_.size());
    // The first four words of the real file record are copied; its function list, which follows
    // them, is replaced by the long one.
    for (int k = 0; k < 4; ++k) put(word(file + 4 * k));
    put(c.functions);
    for (uint32_t k = 0; k < c.functions; ++k) put(function);
    // A file list naming that file each time, in place of the package's.
    const auto wide_list = static_cast<uint32_t>(bytes_.size());
    put(c.files);
    for (uint32_t k = 0; k < c.files; ++k) put(wide_file);
    std::memcpy(&bytes_[package + 16], &wide_list, 4);
    // Neither size counts its own 8-byte header. In the 4 by 4 case the file record takes 9 words
    // and the list 5, so the new chunk's size is 56. Without the corrected file size the header
    // would not cover the appended chunk.
    const auto extra_size = static_cast<uint32_t>(bytes_.size() - extra - 8);
    const auto form_size = static_cast<uint32_t>(bytes_.size() - 8);
    std::memcpy(&bytes_[extra + 4], &extra_size, 4);
    std::memcpy(&bytes_[4], &form_size, 4);
    ext_test::Console().clear();
    // Handed over only now, because the appends may have moved the vector's storage and would
    // leave an earlier pointer dangling.
    GameData_SetBlock(bytes_.data(), bytes_.size());
    EXPECT_EQ(Code_Load(), c.read) << ext_test::Console();
    if (c.read) {
      ASSERT_EQ(Extension_PackageCount(), 1);
      const CExtensionPackage* p = Extension_Package(0);
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(p->files.size(), c.files);
      // One record in the file becomes a separate file entry for each time it is listed, each with
      // its full function list. That multiplication is what the limit holds down.
      EXPECT_EQ(p->files.back().functions.size(), c.functions);
      EXPECT_EQ(p->files.back().functions.back().name, "fn");
    } else {
      EXPECT_EQ(Extension_PackageCount(), 0);
      EXPECT_NE(ext_test::Console().find("EXTN: the lists ask for more records than the file holds"),
                std::string::npos)
          << ext_test::Console();
    }
  }
}

// ---- A game's run ---------------------------------------------------------------

constexpr const char kInitFoo[] = R"(
    push.v self.object_index
    push.v self.id
    push.v self.y
    push.v self.x
    push.s "ext: init foo at {0},{1} id {2} of {3}"
    conv.s.v
    call.i show_debug_message 5
    popz.v
    exit.i
)";
// The finalisation scripts differ only in the name they print, so the console shows which ran, how
// often and in what order.
std::string FinalListing(const std::string& name) {
  return "push.s \"ext: final " + name + "\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\nexit.i\n";
}
// Run by the create event of the room's one instance, so counting this line counts the game's
// starts.
constexpr const char kCreate[] = R"(
    push.s "ext: room entered"
    conv.s.v
    call.i show_debug_message 1
    popz.v
    exit.i
)";
// A native function called by name from a script: shape_211 takes a number
// and a text and returns a number; fixture_seen tells what it received.
constexpr const char kCallNative[] = R"(
    push.s "abc"
    conv.s.v
    push.d 1.5
    conv.d.v
    call.i shape_211 2
    call.i fixture_seen 0
    push.s "ext: native saw {0} and gave {1}"
    conv.s.v
    call.i show_debug_message 3
    popz.v
    exit.i
)";
// Restarts the game from the step event, so a run of a few turns contains several starts and ends.
constexpr const char kStep[] = R"(
    call.i game_restart 0
    popz.v
    exit.i
)";

class GameRunTest : public ExtTest {
 protected:
  // Writes the listings, builds a game with the given extension statements and runs it through the
  // engine's entry point for a limited number of turns. The tests judge the run by its console
  // text, not by the returned code.
  int Run(const std::string& extensions, int64_t turns) {
    const std::pair<std::string, std::string> files[] = {{"init_foo.asm", kInitFoo},
                                                         {"final_bar.asm", FinalListing("bar")},
                                                         {"final_baz.asm", FinalListing("baz")},
                                                         {"create.asm", kCreate},
                                                         {"native.asm", kCallNative},
                                                         {"step.asm", kStep}};
    for (const auto& [file, text] : files) Write(file, text);
    // The scripts are named zav_Script_foo and so on, while the extension statements say just foo.
    // The native listing is included only when the statements mention shape_211, because it calls
    // functions that the other games do not declare.
    const std::string text =
        "name ext_run\n"
        "code init_foo init_foo.asm\nscript zav_Script_foo init_foo\n"
        "code final_bar final_bar.asm\nscript zav_Script_bar final_bar\n"
        "code final_baz final_baz.asm\nscript zav_Script_baz final_baz\n"
        "code create create.asm\ncode step step.asm\n" +
        std::string(extensions.find("shape_211") != std::string::npos
                        ? "code native native.asm\nscript zav_Script_call_native native\n"
                        : "") +
        "object obj_a\nevent 0 0 create\nevent 3 0 step\n"
        "room rm 64 64 60\ninstance 0 0 obj_a 100001\n" +
        extensions;
    const gamekit::BuiltGame game = gamekit::BuildGame(gamekit::ParseGameDescription(text, dir_));
    // The stream is a temporary, destroyed at the end of the statement below, so the file is
    // flushed and closed before the engine opens it.
    const std::string path = Path("game.win");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(game.bytes.data()), static_cast<std::streamsize>(game.bytes.size()));
    VeskerRunOptions options;
    options.max_turns = turns;
    const char* argv[] = {"vesker", "-game", path.c_str()};
    return Vesker_Run(3, argv, options);
  }
};

TEST_F(GameRunTest, InitialisationAndFinalisationRunAtEveryStartAndEnd) {
  Run("extension package Pkg\n"
      "extension file a.kzl init foo final bar\n"
      "extension file b.kzl final baz\n"
      "extension file missing.dll init nat_init\n"
      "extension function nat_init 3\n",
      6);
  const std::string& out = ext_test::Console();
  // The number of starts is taken from the output instead of being fixed, as it depends on how
  // turns and restarts fall together; at least two are needed to show that the functions run
  // again.
  const int starts = ext_test::Occurrences("ext: room entered");
  EXPECT_GE(starts, 2) << out;
  // The initialisation script runs with a self at 0,0 whose id is 0 and whose object index is 1,
  // although the game declares a single object.
  EXPECT_EQ(ext_test::Occurrences("ext: init foo at 0,0 id ref instance 0 of ref object 1"), starts) << out;
  // Each start completes even though missing.dll, which the test never creates, names an
  // initialisation function too.
  EXPECT_EQ(ext_test::Occurrences("Done Extension_Initialize\n"), starts);
  // Each restart ends the start before it, which gives starts - 1 ends; the end of the last start
  // is not insisted on.
  EXPECT_GE(ext_test::Occurrences("ext: final bar"), starts - 1);
  EXPECT_EQ(ext_test::Occurrences("ext: final bar"), ext_test::Occurrences("ext: final baz"));
  const size_t first_final = out.find("ext: final bar");
  ASSERT_NE(first_final, std::string::npos);
  EXPECT_LT(out.find("ext: room entered"), first_final);
  EXPECT_LT(first_final, out.find("ext: final baz")) << "in file order";
  EXPECT_LT(out.find("ext: init foo"), out.find("ext: room entered"));
}

// The call is made from an initialisation script, so one turn is enough. Arguments are pushed last
// first: "abc", then 1.5, gives shape_211 the number followed by the text. Its result stays on the
// stack under that of fixture_seen, so the message shows what was seen as {0} and the returned
// number as {1}.
TEST_F(GameRunTest, ScriptsCallNativeFunctionsByName) {
  Run("extension package Shapes\n"
      "extension file " + ext_test::kShapes + "\n"
      "extension function shape_211 7 args number text\n"
      "extension function fixture_seen 8 returns text\n"
      "extension file calls.kzl init call_native\n",
      1);
  const int starts = ext_test::Occurrences("Done Extension_Initialize\n");
  EXPECT_GE(starts, 1);
  EXPECT_EQ(ext_test::Occurrences("ext: native saw n:1.5 t:abc and gave 2.25"), starts) << ext_test::Console();
}

// The name matches neither a script nor a declared function. Unlike a native file that is not
// there, this stops the start before the room is entered.
TEST_F(GameRunTest, AnInitialisationThatNamesNothingStopsTheStart) {
  Run("extension package Pkg\nextension file a.kzl init nothing\n", 2);
  const std::string& out = ext_test::Console();
  EXPECT_NE(out.find("Could not locate initialization function nothing"), std::string::npos) << out;
  EXPECT_EQ(out.find("ext: room entered"), std::string::npos);
  EXPECT_EQ(out.find("Done Extension_Initialize"), std::string::npos);
}


// An async event's handler: prints the two keys of async_load it is given.
std::string AsyncListing(int subtype, const char* key_a, const char* key_b) {
  // Arguments are pushed last first, so key_b is looked up before key_a and the message prints
  // key_a as {0} and key_b as {1}. In each lookup the map is pushed after the key because it is
  // the first argument.
  return std::string("push.s \"") + key_b + "\"\nconv.s.v\npush.v builtin.async_load\ncall.i ds_map_find_value 2\n" +
         "push.s \"" + key_a + "\"\nconv.s.v\npush.v builtin.async_load\ncall.i ds_map_find_value 2\n" +
         "push.s \"ext: async " + std::to_string(subtype) + " {0} {1}\"\nconv.s.v\n" +
         "call.i show_debug_message 3\npopz.v\nexit.i\n";
}

// What the interface fixture posts while its package is bound (a map through
// the table's slot 45, one through the entry points "RegisterCallbacks" was
// given) reaches the game as async events with the maps as async_load.
TEST_F(ExtTest, EventsANativeLibraryPostsReachTheGamesAsyncEvents) {
  // The keys are given in printing order: event 71 should show "iface posted" from event and word,
  // and event 72 "callbacks 4" from by and registered.
  Write("async71.asm", AsyncListing(71, "event", "word"));
  Write("async72.asm", AsyncListing(72, "by", "registered"));
  Write("noop.asm", "exit.i\n");
  const std::string text =
      "name ext_async\n"
      "code async71 async71.asm\ncode async72 async72.asm\ncode noop noop.asm\n"
      "object obj_listen\nevent 7 71 async71\nevent 7 72 async72\n"
      "room rm 64 64 60\ninstance 0 0 obj_listen 100001\n"
      "extension package IfacePkg version 1.0.0\n"
      "extension file " + ext_test::kInterface + "\n"
      "extension function iface_posted_map 3\n"
      "extension function iface_RegisterCallbacks 5\n";
  const gamekit::BuiltGame game = gamekit::BuildGame(gamekit::ParseGameDescription(text, dir_));
  const std::string path = Path("game.win");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(game.bytes.data()), static_cast<std::streamsize>(game.bytes.size()));
  VeskerRunOptions options;
  options.max_turns = 3;
  const char* argv[] = {"vesker", "-game", path.c_str()};
  EXPECT_EQ(Vesker_Run(3, argv, options), 0);
  // Exactly one line over three turns: the post made during binding is neither lost before the
  // listening instance exists nor delivered again on a later turn.
  EXPECT_EQ(ext_test::Occurrences("ext: async 71 iface posted\n"), 1) << ext_test::Console();
  EXPECT_EQ(ext_test::Occurrences("ext: async 72 callbacks 4\n"), 1) << ext_test::Console();
}

}  // namespace
