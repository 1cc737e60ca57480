// The game data loader: the two passes over a gamekit-made file, what the
// dispatcher records, textures, features, the debug companion and the
// failures of the container.
#include "services/game_data.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/audio_groups.h"
#include "core/console.h"
#include "debug/debug_overlay.h"
#include "engine/builtin_registration.h"
#include "services/engine_globals.h"
#include "services/engine_settings.h"
#include "services/game_load_error.h"
#include "engine/vesker_startup.h"
#include "gamekit/data_writer.h"
#include "gamekit/game_builder.h"
#include "gfx/texture_groups.h"
#include "gfx/graphics.h"
#include "gfx/image_writer.h"
#include "gfx/texture_table.h"
#include "particle/particle_shapes.h"
#include "particle/particle_types.h"
#include "value/builtin_table.h"
#include "value/gc.h"
#include "vm/code_load_state.h"
#include "world/room.h"
#include "world/room_table.h"

namespace {

// Builds small game files in memory, changes chosen bytes or adds chunks, runs them through the
// loader and compares the recorded state with what was put in. Block tests go through Load, which
// installs the bytes, then runs Code_Load and LoadGameData in that order; file tests write to the
// test data folder and load by path. Console text is gathered in one list shared by the whole
// program, so the fixture empties it before each test, and a test that loads again and checks for
// fresh text empties it itself.
std::vector<std::string>& Lines() {
  static std::vector<std::string> lines;
  return lines;
}
// Builds a std::string from the text, so the line stays valid after the console's own buffer is
// reused. It is a plain function with no captured state because it is handed over as the console's
// output callback.
void CollectLine(const char* text) { Lines().emplace_back(text); }

// Matches a part of a line, so a test can name just the telling words and need not know the rest
// of the message. It sees what was collected since the last clear.
bool AnyLineContains(const std::string& part) {
  for (const std::string& line : Lines()) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

// Appends a chunk to a finished file: `words` are u32 values; the entries
// named in `self_refs` are offsets inside the chunk's data made absolute.
void AppendChunk(std::vector<uint8_t>& file, const char id[5], std::vector<uint32_t> words,
                 const std::vector<size_t>& self_refs = {}) {
  // The 8 bytes of id and size word come first, so the chunk's data starts 8 past the present end
  // of the file. Adding that to a word turns an offset inside the chunk into one from the start of
  // the file: with a 1000-byte file, data is 1008 and an entry offset of 12 becomes 1020. `words`
  // is the function's own copy, so the caller's list keeps its relative offsets.
  const uint32_t data = static_cast<uint32_t>(file.size()) + 8;
  for (size_t i : self_refs) words[i] += data;
  uint32_t head[2];
  std::memcpy(&head[0], id, 4);
  head[1] = static_cast<uint32_t>(words.size() * 4);
  const auto* h = reinterpret_cast<const uint8_t*>(head);
  file.insert(file.end(), h, h + 8);
  const auto* w = reinterpret_cast<const uint8_t*>(words.data());
  file.insert(file.end(), w, w + words.size() * 4);
  // The container's size word at offset 4 counts the bytes after its own 8-byte header. It has to
  // grow with every appended chunk, or the load stops with an unexpected size before any chunk is
  // read.
  gamekit::SetU32(file, 4, static_cast<uint32_t>(file.size()) - 8);
}

// Starts each test from a reset engine with no window and with console output going to Lines().
// This happens once per test, so tests that load several files in a loop undo the earlier load
// themselves.
class GameDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vesker_ResetEngine();
    Run_Headless = true;
    Lines().clear();
    Console_SetOutputCallback(CollectLine);
  }
  void TearDown() override {
    // Collecting stops before the engine is reset, so text printed during the reset is not added
    // to the list.
    Console_SetOutputCallback(nullptr);
    Vesker_ResetEngine();
  }

  // Both passes over a file installed as the loaded block.
  bool Load(const std::vector<uint8_t>& bytes) {
    // The block must be in place first, since Code_Load works on it and LoadGameData takes its
    // base and size from the state. A failed first pass ends here with false, and the second pass
    // is not tried.
    GameData_SetBlock(bytes.data(), bytes.size());
    if (!Code_Load()) return false;
    return LoadGameData(CodeLoad_State().base, CodeLoad_State().size);
  }
};

TEST_F(GameDataTest, MinimalGameLoadsPreparesAndRunsItsGlobalInit) {
  gamekit::GameDesc desc = gamekit::MinimalGameDesc();
  desc.features = {"physics", "layers"};
  desc.rooms.push_back(gamekit::RoomDesc{});
  desc.rooms.back().name = "room_second";
  const gamekit::BuiltGame game = gamekit::BuildGame(desc);
  ASSERT_TRUE(Load(game.bytes));
  EXPECT_EQ(GameLoad_ErrorCount(), 0) << GameLoad_LastError();

  const CodeLoadState& s = CodeLoad_State();
  EXPECT_TRUE(s.bytecode_present);
  EXPECT_EQ(s.code_count, 1);
  EXPECT_GT(s.string_count, 0);
  EXPECT_EQ(s.base[s.size], 0) << "the block is NUL-terminated after its last byte";
  // The address of the terminator still counts as inside the block, so a pointer just past the
  // last file byte is accepted; one byte further is not.
  EXPECT_TRUE(GameData_InBlock(s.base + s.size));
  EXPECT_FALSE(GameData_InBlock(s.base + s.size + 1));
  EXPECT_GT(BuiltinFunction_Count(), 2000) << "the header step registered the built-ins";

  const GameDataInfo& info = GameData_Info();
  EXPECT_TRUE(info.has_code);
  EXPECT_EQ(info.global_init.count, 1u);
  EXPECT_EQ(info.memory_figure, game.bytes.size() + 128);
  EXPECT_TRUE(Feature_Has("layers"));
  // "layer" is the start of the listed "layers", so this shows that the whole name must match. A
  // null name is answered with false.
  EXPECT_FALSE(Feature_Has("layer"));
  EXPECT_FALSE(Feature_Has(nullptr));

  ASSERT_EQ(Room_GetCount(), 2);
  EXPECT_STREQ(Room_GetName(1), "room_second");
  EXPECT_NE(Room_Get(0), nullptr);
  EXPECT_NE(GC_GlobalStruct(), nullptr) << "the global object and its container exist";

  // Loading and preparing are separate steps: PrepareGame is called after both passes have
  // succeeded, and its effects are the printed greeting and the pending request to end the game.
  ASSERT_TRUE(PrepareGame());
  EXPECT_TRUE(AnyLineContains("Hello from gamekit"));
  EXPECT_EQ(Run_PendingRoomChange, kRoomChangeEndGame) << "the global init ended the game";

  GameData_Free();
  EXPECT_EQ(CodeLoad_State().base, nullptr);
  EXPECT_FALSE(Feature_Has("layers"));
  EXPECT_EQ(Room_GetCount(), 0);
}

TEST_F(GameDataTest, ContainerSizeWordMustMatch) {
  for (int delta : {-1, 1}) {
    std::vector<uint8_t> bytes = gamekit::BuildMinimalGame().bytes;
    // The right word is the file size less 8. For a 1000-byte file that is 992, and the loop tries
    // 991 and 993, so a word that is too large is refused as well as one that is too small. The
    // sum is made in signed 64 bits so that the -1 works as written.
    gamekit::SetU32(bytes, 4, static_cast<uint32_t>(static_cast<int64_t>(bytes.size()) - 8 + delta));
    GameLoad_ResetErrors();
    GameData_SetBlock(bytes.data(), bytes.size());
    EXPECT_FALSE(Code_Load());
    EXPECT_NE(std::string(GameLoad_LastError()).find("unexpected size"), std::string::npos);
    // Called although the first pass has failed, to show that the second pass refuses the block by
    // itself.
    EXPECT_FALSE(LoadGameData(CodeLoad_State().base, CodeLoad_State().size));
    EXPECT_EQ(Room_GetCount(), 0) << "no chunk is read";
  }
}

TEST_F(GameDataTest, MissingBlockFails) {
  EXPECT_FALSE(LoadGameData(nullptr, 0));
  EXPECT_FALSE(Code_Load());
}

TEST_F(GameDataTest, UnknownChunks) {
  // Size 0: traced and skipped, the load succeeds.
  std::vector<uint8_t> bytes = gamekit::BuildMinimalGame().bytes;
  AppendChunk(bytes, "ZZZZ", {});
  EXPECT_TRUE(Load(bytes));

  // Not empty: reported, every other chunk still read, the load fails.
  gamekit::BuiltGame game = gamekit::BuildMinimalGame();
  const gamekit::ChunkSpan* feat = game.Chunk("GLOB");
  ASSERT_NE(feat, nullptr);
  // Changing the four id bytes in place keeps the chunk's size and position, so the walk can still
  // step over it to the chunks behind. The variable's name aside, the renamed chunk is GLOB.
  std::memcpy(game.bytes.data() + feat->header_offset, "QQQQ", 4);
  Lines().clear();
  EXPECT_FALSE(Load(game.bytes));
  EXPECT_TRUE(AnyLineContains("unknown Chunk QQQQ:"));
  EXPECT_EQ(Room_GetCount(), 1) << "the chunks after it were read";

  // NINE is reported as not handled, and is no failure.
  bytes = gamekit::BuildMinimalGame().bytes;
  // One word makes the chunk 4 bytes long, so this success does not come from the rule that lets
  // empty unknown chunks pass.
  AppendChunk(bytes, "NINE", {0});
  Lines().clear();
  EXPECT_TRUE(Load(bytes));
  EXPECT_TRUE(AnyLineContains("Nine-slice resource type not handled yet"));
}

TEST_F(GameDataTest, OlderHeaderIdsAreUnknownToTheDispatcher) {
  // The first pass takes these header ids and the second does not, so the two results are checked
  // apart and Load, which would merge them, is not used.
  for (const char* id : {"GEN7", "GENL"}) {
    gamekit::GameDesc desc = gamekit::MinimalGameDesc();
    desc.header.chunk_id = id;
    const gamekit::BuiltGame game = gamekit::BuildGame(desc);
    // The fixture's reset does not run between rounds, so the previous game and the built-ins
    // registered by its header step are cleared here.
    GameData_Free();
    BuiltinRegistration_Reset();
    GameData_SetBlock(game.bytes.data(), game.bytes.size());
    EXPECT_TRUE(Code_Load()) << id << ": " << GameLoad_LastError();
    EXPECT_FALSE(LoadGameData(CodeLoad_State().base, CodeLoad_State().size)) << id;
  }
}

TEST_F(GameDataTest, EmbeddedImagesNeedVersionOne) {
  struct Case {
    uint32_t version;
    int32_t images;
  };
  for (const Case& c : {Case{1, 1}, Case{2, 0}}) {
    std::vector<uint8_t> bytes = gamekit::BuildMinimalGame().bytes;
    // {version, count, name, record} with the name a text behind the pair.
    std::vector<uint32_t> words = {c.version, 1, 16, 0};
    const char name[] = "my_pt_shape_star_big_fallbacktexture";
    // Rounds the name up to whole words and fills the rest with zeros: 36 letters and the NUL are
    // 37 bytes, which gives 10 words. The text follows four words, hence the name offset 16 in
    // word 2, the one word made absolute.
    std::vector<uint32_t> text((sizeof name + 3) / 4, 0);
    std::memcpy(text.data(), name, sizeof name);
    words.insert(words.end(), text.begin(), text.end());
    AppendChunk(bytes, "EMBI", words, {2});
    ASSERT_TRUE(Load(bytes)) << GameLoad_LastError();
    EXPECT_EQ(GameData_Info().embedded_image_count, c.images);
    // The single image fills two roles in the version 1 case: it is both the fallback image and
    // the star shape's replacement, each as index 0. The disk shape finds no match in either case.
    EXPECT_EQ(GameData_Info().fallback_image, c.images == 1 ? 0 : -1);
    // The shapes' replacements are looked for whatever the version.
    EXPECT_EQ(ParticleShapes_ReplacementIndex(pt_shape_star), c.images == 1 ? 0 : -1);
    EXPECT_EQ(ParticleShapes_ReplacementIndex(pt_shape_disk), -1);
    GameData_Free();
    BuiltinRegistration_Reset();
  }
}

TEST_F(GameDataTest, TexturesAndTexturePages) {
  std::vector<uint8_t> bytes = gamekit::BuildMinimalGame().bytes;
  // TPAG: two entries of 24 bytes; the 16-bit field at 20 holds a TXTR index
  // (1 valid, 7 not).
  std::vector<uint32_t> tpag = {2, 12, 36};
  for (uint16_t index : {uint16_t{1}, uint16_t{7}}) {
    std::vector<uint32_t> entry(6, 0);
    // Word 5 starts at byte 20 of the entry, and on a little-endian machine its low half is the
    // 16-bit field there.
    entry[5] = index;
    tpag.insert(tpag.end(), entry.begin(), entry.end());
  }
  AppendChunk(bytes, "TPAG", tpag, {1, 2});
  // TXTR: entry 0 with the image data of a 3 x 2 PNG, entry 1 a placeholder
  // 32 x 16.
  const uint8_t pixels[3 * 2 * 4] = {};
  std::vector<uint8_t> png;
  ASSERT_TRUE(ImageWriter_EncodePNG(pixels, 3, 2, &png));
  // The two offsets lead to entries of seven words: 12 + 28 = 40, and 40 + 28 = 68 is where the
  // image data begins. Word 9 holds that 68 and is made absolute with the entry offsets. Entry 1
  // ends in 0, which is left alone and marks it as having no image; its 3, 32, 16 and 5 come back
  // below as mip levels, width, height and file index.
  std::vector<uint32_t> txtr = {2, 12, 40,
                                1, 0, static_cast<uint32_t>(png.size()), 8, 8, 0, 68,
                                0, 3, 0, 32, 16, 5, 0};
  // The image is padded to whole words to fit AppendChunk, while the size word in entry 0 keeps
  // the exact PNG length.
  std::vector<uint32_t> image((png.size() + 3) / 4, 0);
  std::memcpy(image.data(), png.data(), png.size());
  txtr.insert(txtr.end(), image.begin(), image.end());
  AppendChunk(bytes, "TXTR", txtr, {1, 2, 9});
  ASSERT_TRUE(Load(bytes)) << GameLoad_LastError();

  const GameDataInfo& info = GameData_Info();
  ASSERT_EQ(info.texture_id_count, 2);
  Texture* page = GR_Texture_GetRecord(info.texture_ids[0]);
  Texture* placeholder = GR_Texture_GetRecord(info.texture_ids[1]);
  ASSERT_NE(page, nullptr);
  ASSERT_NE(placeholder, nullptr);
  ASSERT_NE(page->backend, nullptr) << "made from the image data in the file";
  EXPECT_EQ(page->width, 3) << "the decoded size, not the entry's 8 x 8";
  EXPECT_EQ(page->height, 2);
  EXPECT_EQ(page->backend->flags & Graphics::kTexNoScale, 0u) << "flag bit 0 allows scaling";
  EXPECT_EQ(page->txtrIndex, 0);
  EXPECT_EQ(placeholder->backend, nullptr);
  EXPECT_EQ(placeholder->width, 32);
  EXPECT_EQ(placeholder->height, 16);
  EXPECT_FLOAT_EQ(placeholder->texelWidth, 1.0f / 32);
  EXPECT_EQ(placeholder->fileIndex, 5);
  EXPECT_EQ(placeholder->mipLevels, 3);
  EXPECT_EQ(placeholder->txtrIndex, 1);

  const std::vector<gamekit::ChunkSpan> chunks = gamekit::ListChunks(bytes);
  const gamekit::ChunkSpan* last = nullptr;
  // Runs to the end without stopping, so the appended TPAG is found even if the built game has one
  // of its own.
  for (const gamekit::ChunkSpan& c : chunks) {
    if (c.id == "TPAG") last = &c;
  }
  ASSERT_NE(last, nullptr);
  uint16_t field = 0;
  // The offset was found in `bytes` and is used on the loaded block, which has the same layout.
  // Entry 0 starts 12 into the chunk and entry 1 at 36, each with the field 20 bytes further on.
  // Entry 0 held index 1, so it must now hold the second texture's id.
  std::memcpy(&field, CodeLoad_State().base + last->data_offset + 12 + 20, 2);
  EXPECT_EQ(field, info.texture_ids[1]) << "a valid index becomes the runtime id";
  std::memcpy(&field, CodeLoad_State().base + last->data_offset + 36 + 20, 2);
  EXPECT_EQ(field, 7) << "an invalid index keeps its file value";
  EXPECT_TRUE(AnyLineContains("what!!!!"));
}

TEST_F(GameDataTest, TextureImageOutsideTheFileFails) {
  std::vector<uint8_t> bytes = gamekit::BuildMinimalGame().bytes;
  // The entry offset 8 is made absolute, but the image offset in the last word is not listed, so
  // it stays 0x7FFFFFF0 and points far past the end of this small file.
  AppendChunk(bytes, "TXTR", {1, 8, 0, 0, 0xFFFF, 1, 1, 0, 0x7FFFFFF0}, {1});
  EXPECT_FALSE(Load(bytes));
  EXPECT_GT(GameLoad_ErrorCount(), 0);
}

TEST_F(GameDataTest, NoAudioSkipsTheAudioChunks) {
  for (bool no_audio : {false, true}) {
    std::vector<uint8_t> bytes = gamekit::BuildMinimalGame().bytes;
    // AGRP: one group record whose name follows it.
    AppendChunk(bytes, "AGRP", {1, 8, 12, 0x00786667 /* "gfx" */}, {1, 2});
    // Set before the load because the setting is consulted while the chunks are read. The same
    // file then gives one audio group or none, and the load succeeds both ways.
    Engine_Settings().no_audio = no_audio;
    ASSERT_TRUE(Load(bytes)) << GameLoad_LastError();
    EXPECT_EQ(AudioGroup_Count(), no_audio ? 0 : 1);
    GameData_Free();
    BuiltinRegistration_Reset();
  }
}

// Adds the folder for tests that load by path, which also covers finding the file, checking its
// size and reading what lies beside it. Dir() ends in a slash, so a file name can be appended
// directly.
class GameDataFileTest : public GameDataTest {
 protected:
  std::string Dir() const { return std::string(ENGINE_TEST_DATA_DIR) + "/"; }
};

// The overlay shown from the start: the masks "-debug" and "-audiodebug"
// leave in the settings, or an options.ini beside the game with Debug=1;
// neither, and it stays hidden.
TEST_F(GameDataFileTest, DebugSwitchesShowTheOverlayFromTheStart) {
  // The wanted masks are written out as numbers, so a changed category constant shows up here.
  // With audio added, the visible mask gains 0x10: 0x40000002 becomes 0x40000012, while the
  // collapsed mask stays as it was. Debug=1 sets the visible mask alone.
  struct Case {
    const char* name;
    uint32_t visible, collapsed;  // the command line's two masks
    const char* options;          // options.ini beside the game, or null
    uint32_t want_visible, want_collapsed;
  } cases[] = {
      {"neither", 0, 0, nullptr, 0, 0},
      {"-debug", kDebugCategoriesDebugMode, kDebugCategoriesDebugMode, nullptr, 0x40000002u, 0x40000002u},
      {"-debug -audiodebug", kDebugCategoriesDebugMode | kDebugCategoriesAudio, kDebugCategoriesDebugMode, nullptr,
       0x40000012u, 0x40000002u},
      {"Debug=1", 0, 0, "[DEFAULT]\nDebug=1\n", 0x40000002u, 0},
  };
  const std::string dir = Dir() + "overlay_preset";
  std::filesystem::create_directories(dir);
  const std::vector<uint8_t> bytes = gamekit::BuildMinimalGame().bytes;
  const std::string path = dir + "/game.win";
  // The stream is a temporary that closes at the end of this statement, so the whole file is on
  // disk before the first load.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from a reset engine so the overlay masks of the row before do not carry
    // over. The headless flag and the two settings are written after the reset and before the
    // load, which turns them into the overlay's state.
    Vesker_ResetEngine();
    Run_Headless = true;
    // Also clears an options.ini left by an earlier run that stopped before the folder was
    // removed; a file that does not exist is no error here.
    std::filesystem::remove(dir + "/options.ini");
    if (c.options != nullptr) std::ofstream(dir + "/options.ini") << c.options;
    Engine_Settings().debug_category_mask = c.visible;
    Engine_Settings().debug_category_mask_secondary = c.collapsed;
    ASSERT_TRUE(VeskerLoadGame_FromPath(path.c_str()));
    EXPECT_EQ(DebugOverlay_State().visible_mask, c.want_visible);
    EXPECT_EQ(DebugOverlay_State().collapsed_mask, c.want_collapsed);
  }
  Engine_Settings().debug_category_mask = 0;
  Engine_Settings().debug_category_mask_secondary = 0;
  std::filesystem::remove_all(dir);
}

TEST_F(GameDataFileTest, MissingFileReportsIt) {
  const std::string path = Dir() + "no_such_game.win";
  EXPECT_FALSE(VeskerLoadGame_FromPath(path.c_str()));
  EXPECT_TRUE(AnyLineContains("Unable to find game!!: " + path));
  EXPECT_EQ(CodeLoad_State().base, nullptr);
}

// The size word is checked on the file before it is read whole, and a file
// over the loader's cap (2^31 bytes) is refused the same way: nothing is
// read. The large files are sparse (they take no disk space).
TEST_F(GameDataFileTest, SizeWordAndCapAreCheckedBeforeTheFileIsRead) {
  // Each row fails for its own reason. The 1 GiB of zeros has a size word of 0; the two FORM files
  // have a matching word, so the cap alone can refuse them; seven bytes cannot hold the 8-byte
  // header.
  struct Case {
    const char* name;
    uint64_t size;
    bool header;  // "FORM" and the size word size - 8 at the start
    bool loads;
  };
  const uint64_t gib = uint64_t{1} << 30;
  const Case cases[] = {
      {"zeros_1g", gib, false, false},
      {"form_3g", 3 * gib, true, false},
      {"form_just_over_cap", 2 * gib + 8, true, false},
      {"seven_bytes", 7, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Dir() + "size_" + c.name + ".win";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (c.header) {
      // Both sizes fit in 32 bits once 8 is taken off: the file just over the cap gets exactly
      // 2^31, and 3 GiB gives 3221225464.
      const uint32_t word = static_cast<uint32_t>(c.size - 8);
      std::fwrite("FORM", 1, 4, f);
      std::fwrite(&word, 4, 1, f);
    }
    std::fclose(f);
    // Sets the final length after the header has been flushed by fclose. The part beyond the
    // written bytes reads as zeros.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.size)), 0);
    Lines().clear();
    GameLoad_ResetErrors();
    EXPECT_FALSE(VeskerLoadGame_FromPath(path.c_str()));
    EXPECT_NE(std::string(GameLoad_LastError()).find("Error attempting to load wad file with unexpected size " +
                                                     std::to_string(c.size)),
              std::string::npos)
        << GameLoad_LastError();
    EXPECT_TRUE(AnyLineContains("Failed to load the game"));
    EXPECT_EQ(CodeLoad_State().base, nullptr) << "the file was not read";
    std::remove(path.c_str());
  }
  // A file whose word holds is read as before.
  const std::vector<uint8_t> bytes = gamekit::BuildMinimalGame().bytes;
  const std::string path = Dir() + "size_good.win";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  // Clears the errors counted for the refused files, so that the zero checked below speaks for
  // this load.
  GameLoad_ResetErrors();
  EXPECT_TRUE(VeskerLoadGame_FromPath(path.c_str()));
  EXPECT_EQ(CodeLoad_State().size, bytes.size());
  EXPECT_EQ(GameLoad_ErrorCount(), 0);
}

TEST_F(GameDataFileTest, EmptySettingHeadlessFails) {
  // With no file name in the settings and no window to ask in, the load has to report failure.
  Engine_Settings().game_file.clear();
  EXPECT_FALSE(VeskerLoadGame());
}

TEST_F(GameDataFileTest, ReadsTheFileAndItsDebugCompanion) {
  const gamekit::BuiltGame game = gamekit::BuildMinimalGame();
  const std::string path = Dir() + "debug_game.win";
  ASSERT_TRUE(gamekit::WriteFileBytes(path, game.bytes));

  // The companion: DBGI {N=2: 0, 5; M=2: record, 0}, SCPT {1 entry}.
  gamekit::DataWriter w;
  w.BeginChunk("DBGI");
  // The first table turns an index into a position in the second, which holds the record offsets.
  // Index 0 gives 0 and so the record {2, 11, 22}; index 1 gives 5, but the second table has two
  // entries, so the lookup must answer null.
  w.U32(2);
  w.U32(0);
  w.U32(5);  // a second table index out of range
  w.U32(2);
  w.Ref("record");
  w.U32(0);
  w.Label("record");
  w.U32(2);
  w.U32(11);
  w.U32(22);
  w.EndChunk();
  w.BeginChunk("SCPT");
  w.U32(1);
  // The source text is reached in two steps: the chunk's entry points at a record, and the
  // record's one word points at the string.
  w.Ref("src_record");
  w.Label("src_record");
  w.Ref("src");
  w.Label("src");
  w.CString("show_debug_message(\"hi\");");
  w.Align(4);
  w.EndChunk();
  w.BeginChunk("WXYZ");  // other ids are walked over
  w.U32(0);
  w.EndChunk();
  w.WriteStringPool();
  // Written under the game's name with another extension, and before the load, since loading the
  // game is what picks it up.
  ASSERT_TRUE(gamekit::WriteFileBytes(Dir() + "debug_game.zzdebug", w.Finish()));

  ASSERT_TRUE(VeskerLoadGame_FromPath(path.c_str()));
  EXPECT_EQ(CodeLoad_State().size, game.bytes.size());
  EXPECT_EQ(GameData_Info().file_path, path);

  const uint8_t* record = DebugInfo_Find(0);
  ASSERT_NE(record, nullptr);
  uint32_t words[3];
  std::memcpy(words, record, sizeof words);
  EXPECT_EQ(words[0], 2u);
  EXPECT_EQ(words[2], 22u);
  EXPECT_EQ(DebugInfo_Find(1), nullptr) << "index outside the second table";
  EXPECT_EQ(DebugInfo_Find(2), nullptr) << "index outside the first table";
  EXPECT_EQ(DebugInfo_Find(-1), nullptr);

  const CodeLoadState& s = CodeLoad_State();
  ASSERT_EQ(s.source_count, 1);
  EXPECT_STREQ(s.sources[0], "show_debug_message(\"hi\");");
  ASSERT_EQ(s.debug_index_count, 2);
  EXPECT_EQ(s.debug_index[0], 0);
  // The stored 5, out of range for the second table, is kept as -1, while the valid 0 stays as it
  // is.
  EXPECT_EQ(s.debug_index[1], -1);

  ASSERT_TRUE(Code_Load());
  EXPECT_TRUE(LoadGameData(s.base, s.size));

  // Freeing the game drops the companion's data too, so the index that gave a record above now
  // gives null.
  GameData_Free();
  EXPECT_EQ(DebugInfo_Find(0), nullptr);
}

TEST_F(GameDataFileTest, CorruptCompanionIsIgnored) {
  const gamekit::BuiltGame game = gamekit::BuildMinimalGame();
  const std::string path = Dir() + "bad_debug_game.win";
  ASSERT_TRUE(gamekit::WriteFileBytes(path, game.bytes));
  // DBGI claims 1000 entries in a 12-byte chunk.
  std::vector<uint8_t> debug = {'F', 'O', 'R', 'M', 20, 0, 0, 0, 'D', 'B', 'G', 'I', 12, 0, 0, 0,
                                0xE8, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The container's word 20 and the chunk's word 12 agree with the 28 bytes present, so the count
  // alone is wrong: 0xE8, 3 is 1000, and 1000 words would need 4000 bytes. The game must still
  // load, with no debug index kept.
  ASSERT_TRUE(gamekit::WriteFileBytes(Dir() + "bad_debug_game.zzdebug", debug));
  ASSERT_TRUE(VeskerLoadGame_FromPath(path.c_str()));
  EXPECT_EQ(DebugInfo_Find(0), nullptr);
  EXPECT_EQ(CodeLoad_State().debug_index_count, 0);
}

}  // namespace
