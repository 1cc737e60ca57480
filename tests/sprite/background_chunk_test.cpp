// The BGND chunk: every record layout with its tile-set block, empty slots
// and names, the lookups, a new load replacing the table, and corrupt chunks
// refused with one BGND line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "background_fixture.h"
#include "services/game_header.h"

namespace {

using sprite_test::BackgroundTest;

// Builds the descriptions that the tests write into a game file. TileSet refers to page entry 0,
// so a game using it must list FrameEntry first.
class BackgroundChunkTest : public BackgroundTest {
 protected:
  // A 48 x 32 frame (trimmed to 8 x 4 at (2, 1) on the page) and a
  // background with every field set.
  static gamekit::PageEntryDesc FrameEntry() {
    // Entry gives source, target and bounding box the same 8 x 4 size. The box is then widened to
    // 48 x 32, so that a background taking its size from the wrong pair is noticed.
    gamekit::PageEntryDesc e = Entry(0, 0, 8, 4);
    e.target_x = 2;
    e.target_y = 1;
    e.bound_w = 48;
    e.bound_h = 32;
    return e;
  }
  static gamekit::BackgroundDesc TileSet(const std::string& name) {
    gamekit::BackgroundDesc b;
    b.name = name;
    b.transparent = true;
    b.preload = true;
    b.page_entry = 0;
    // Fields set one after another have different values, so a read that is one field off does not
    // pass by chance.
    b.tile_width = 16;
    b.tile_height = 8;
    b.horizontal_separator = 1;
    b.vertical_separator = 2;
    b.columns = 3;
    b.frame_count = 2;
    b.tile_count = 4;
    b.mask_sprite = 5;
    // The value is 4294967297; a reader that dropped the high half would get 1.
    b.frame_length = 0x100000001LL;  // both halves of the 64-bit word
    // The table needs tile_count * frame_count = 4 * 2 = 8 entries. Change one of the counts and
    // this list has to follow.
    b.frames = {0, 0, 1, 2, 2, 2, 3, 0};
    return b;
  }
  // The file offset of the first TPAG entry.
  static uint32_t FirstPageEntry() {
    // The first word of the page list is itself a file offset, which InFile turns into an address.
    return GameData_ListWord(GameData_Info().texture_pages, 0);
  }
};

TEST_F(BackgroundChunkTest, EveryRecordLayoutReadsTheTileSetBlockOnlyWhereItCounts) {
  using gamekit::BackgroundLayout;
  const struct {
    const char* what;
    uint32_t major;
    BackgroundLayout layout;
    int32_t block_version;
    // True where three conditions meet: major version 2, a record that has the block, and block
    // version 2 or later. The other rows each break at least one of them.
    bool reads_block;
  } cases[] = {
      {"format 2, block version 2", 2, BackgroundLayout::kTileSet, 2, true},
      {"format 2, a later block version", 2, BackgroundLayout::kTileSet, 7, true},
      {"format 2, block version 1 with a block behind it", 2, BackgroundLayout::kTileSet, 1, false},
      {"format 2, the version word only", 2, BackgroundLayout::kVersioned, 0, false},
      {"major version 1 with a block", 1, BackgroundLayout::kTileSet, 2, false},
      {"major version 1, the 20-byte record", 1, BackgroundLayout::kPlain, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gamekit::BackgroundDesc b = TileSet("bg_tiles");
    b.layout = c.layout;
    b.block_version = c.block_version;
    gamekit::GameDesc desc = Game({FrameEntry()}, {b});
    // Set after Game(), which starts from the minimal description and would otherwise decide the
    // version.
    desc.header.major_version = c.major;
    ASSERT_TRUE(Load(desc)) << GameLoad_LastError();
    // Checked before the background, because the format flag decides whether the block may be
    // read.
    ASSERT_EQ(GameHeader().format2, c.major >= 2);
    ASSERT_EQ(Background_GetCount(), 1);
    const CBackground* bg = Background_Get(0);
    ASSERT_NE(bg, nullptr);
    EXPECT_STREQ(Background_GetName(0), "bg_tiles");
    EXPECT_EQ(bg->width, 48) << "the entry's bounding size";
    EXPECT_EQ(bg->height, 32);
    EXPECT_TRUE(bg->transparent);
    EXPECT_FALSE(bg->smooth);
    EXPECT_TRUE(bg->preload);
    EXPECT_EQ(bg->texture, -1);
    EXPECT_EQ(bg->bitmap, nullptr);
    // The same address, not merely equal contents: the background points into the loaded block.
    // That is why it must not own the entry and why the block has to outlive it.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(bg->tpe), InFile(FirstPageEntry())) << "used in place";
    EXPECT_FALSE(bg->tpeOwned);
    if (c.reads_block) {
      EXPECT_EQ(bg->tile_width, 16);
      EXPECT_EQ(bg->tile_height, 8);
      EXPECT_EQ(bg->tile_horizontal_separator, 1);
      EXPECT_EQ(bg->tile_vertical_separator, 2);
      EXPECT_EQ(bg->tile_columns, 3);
      EXPECT_EQ(bg->frame_count, 2);
      EXPECT_EQ(bg->tile_count, 4);
      EXPECT_EQ(bg->maskSprite, 5);
      EXPECT_EQ(bg->frameLength, 0x100000001LL);
      ASSERT_NE(bg->frames, nullptr);
      // Stops the test before the next line reads eight words through the pointer.
      ASSERT_EQ(bg->FrameEntryCount(), 8u);
      EXPECT_EQ(std::vector<uint32_t>(bg->frames, bg->frames + 8), b.frames);
      EXPECT_GE(reinterpret_cast<const uint8_t*>(bg->frames), CodeLoad_State().base) << "used in place";
    } else {
      // A block that is not read leaves the defaults: zeros, a null table, and -1 for the mask
      // sprite, since 0 would name a real sprite. The third case does have 16, 8 and so on in the
      // file, and they must not show up here.
      EXPECT_EQ(bg->tile_width, 0);
      EXPECT_EQ(bg->tile_height, 0);
      EXPECT_EQ(bg->tile_horizontal_separator, 0);
      EXPECT_EQ(bg->tile_vertical_separator, 0);
      EXPECT_EQ(bg->tile_columns, 0);
      EXPECT_EQ(bg->frame_count, 0);
      EXPECT_EQ(bg->tile_count, 0);
      EXPECT_EQ(bg->maskSprite, -1);
      EXPECT_EQ(bg->frameLength, 0);
      EXPECT_EQ(bg->frames, nullptr);
    }
  }
}

TEST_F(BackgroundChunkTest, EmptySlotsNamesAndTheLookups) {
  gamekit::BackgroundDesc sky;
  sky.name = "bg_sky";
  sky.page_entry = 0;
  gamekit::BackgroundDesc empty;
  empty.empty_slot = true;
  // Differs from the first name in letter case alone, to show that lookups tell the cases apart.
  gamekit::BackgroundDesc upper = sky;
  upper.name = "Bg_Sky";
  gamekit::BackgroundDesc twin = sky;  // the same name again
  twin.page_entry = -1;                // and no entry
  // Left at its defaults, it still makes a background: one with an empty name, which is not the
  // same as an empty slot.
  gamekit::BackgroundDesc nameless;
  ASSERT_TRUE(Load(Game({FrameEntry()}, {sky, empty, upper, twin, nameless}))) << GameLoad_LastError();

  EXPECT_EQ(Background_GetCount(), 5) << "the empty slot counts";
  const struct {
    int32_t index;
    bool exists;
    const char* name;
  } slots[] = {{-1, false, "<undefined>"}, {0, true, "bg_sky"}, {1, false, "<undefined>"}, {2, true, "Bg_Sky"},
               {3, true, "bg_sky"},        {4, true, ""},       {5, false, "<undefined>"}};
  // Exists, Get and GetName must agree for each index, including -1 and 5, which lie just outside
  // the five slots.
  for (const auto& s : slots) {
    EXPECT_EQ(Background_Exists(s.index), s.exists) << s.index;
    EXPECT_EQ(Background_Get(s.index) != nullptr, s.exists) << s.index;
    EXPECT_STREQ(Background_GetName(s.index), s.name) << s.index;
  }
  const struct {
    const char* name;
    int32_t index;
  } finds[] = {{"bg_sky", 0}, {"Bg_Sky", 2}, {"BG_SKY", -1}, {"bg_sk", -1}, {"", 4}, {"<undefined>", -1}};
  // Of the two backgrounds called bg_sky, at 0 and 3, the lower index wins. The empty name finds
  // the nameless background at 4, not the empty slot at 1, and the text given for empty slots is
  // not a name that can be found.
  for (const auto& f : finds) EXPECT_EQ(Background_Find(f.name), f.index) << f.name;
  EXPECT_EQ(Background_Find(nullptr), -1);
  // Starts with an element in it, so that a call which cleared the list first would be caught.
  std::vector<int32_t> indices = {99};
  Background_GetIndices(&indices);
  EXPECT_EQ(indices, (std::vector<int32_t>{99, 0, 2, 3, 4})) << "appended in ascending order";

  const CBackground* bare = Background_Get(3);
  EXPECT_EQ(bare->tpe, nullptr);
  // The size comes from the page entry, so without one it is zero.
  EXPECT_EQ(bare->width, 0);
  EXPECT_EQ(bare->height, 0);

  // A new game's table replaces this one.
  ASSERT_TRUE(Load(Game({FrameEntry()}, {upper}))) << GameLoad_LastError();
  EXPECT_EQ(Background_GetCount(), 1);
  EXPECT_EQ(Background_Find("bg_sky"), -1);
  EXPECT_EQ(Background_Find("Bg_Sky"), 0);
}

TEST_F(BackgroundChunkTest, AGameWithoutBackgroundsHasAnEmptyTable) {
  // Loads a background first, so that the empty table below is the work of the second load and not
  // just the starting state.
  ASSERT_TRUE(Load(Game({FrameEntry()}, {TileSet("bg_tiles")})));
  ASSERT_TRUE(Load(Game({FrameEntry()}, {})));
  EXPECT_EQ(Background_GetCount(), 0);
  EXPECT_EQ(Background_Get(0), nullptr);
}

// Corrupt chunks: each case patches one word of a good file (a tile set and
// a plain background); the load fails with one BGND line and leaves no
// backgrounds.
TEST_F(BackgroundChunkTest, CorruptChunksAreRefused) {
  gamekit::BackgroundDesc plain;
  plain.name = "bg_plain";
  plain.page_entry = 0;
  const gamekit::BuiltGame good = gamekit::BuildGame(Game({FrameEntry()}, {TileSet("bg_tiles"), plain}));
  const gamekit::ChunkSpan* chunk = good.Chunk("BGND");
  ASSERT_NE(chunk, nullptr);
  const uint32_t list = chunk->data_offset;
  // The list starts with its count, followed by the record offsets, so the word at list + 4 leads
  // to the first record.
  const uint32_t record = gamekit::GetU32(good.bytes, list + 4);
  const uint32_t file_size = static_cast<uint32_t>(good.bytes.size());
  // The word at offset 16 of a record is the file offset of its page entry. One more than that
  // gives the misaligned case.
  const uint32_t entry = gamekit::GetU32(good.bytes, record + 16);
  const struct {
    const char* what;
    uint32_t at;
    // For the large tables, 0x01000000 tiles of 2 frames need 134217728 bytes, far past the file.
    // 0x7FFFFFFF frames for 4 tiles need 8589934588 words, a count that no longer fits 32 bits, so
    // the size has to be worked out in a wider type.
    uint32_t value;
    const char* message;
  } cases[] = {
      {"a count past the chunk", list, 0x10000, "BGND: a list of 65536 entries does not fit the chunk"},
      {"a record past the file", list + 4, file_size - 8, "lies outside the file"},
      {"a name past the file", record, file_size + 100, "BGND: string reference"},
      {"an entry past the file", record + 16, file_size - 4, "texture page entry"},
      {"an entry at an odd offset", record + 16, entry + 1, "texture page entry"},
      {"a negative tile count", record + 48, 0xFFFFFFFFu, "-1 tiles"},
      {"negative frames per tile", record + 44, 0x80000000u, "frames per tile"},
      {"a frame table past the file", record + 48, 0x01000000u, "frame table"},
      {"a huge frame table", record + 44, 0x7FFFFFFFu, "frame table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new copy for each case, so that one patch does not carry over into the next.
    std::vector<uint8_t> bytes = good.bytes;
    gamekit::SetU32(bytes, c.at, c.value);
    EXPECT_FALSE(LoadBytes(bytes));
    // LoadBytes resets the errors first, so this counts the messages of this load.
    EXPECT_EQ(GameLoad_ErrorCount(), 1);
    EXPECT_NE(std::string(GameLoad_LastError()).find(c.message), std::string::npos) << GameLoad_LastError();
    // rfind with position 0 can match at the start alone, which makes this a test for the prefix.
    EXPECT_EQ(std::string(GameLoad_LastError()).rfind("BGND", 0), 0u) << GameLoad_LastError();
    EXPECT_EQ(Background_GetCount(), 0);
  }
  // Shows that the refusals above came from the patched words and not from the file they were made
  // from.
  EXPECT_TRUE(LoadBytes(good.bytes)) << "the good file itself loads: " << GameLoad_LastError();
  EXPECT_EQ(Background_GetCount(), 2);
}

}  // namespace
