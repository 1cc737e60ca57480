// gamekit's BGND chunk: the slot list, each record's words in its layout,
// the page entry it names, the frame table; and the text statements that
// describe backgrounds.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "gamekit/data_writer.h"
#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"

namespace {

// The result points into the file's own bytes, so it holds only while the vector lives unchanged,
// and reading it as a C string relies on the NUL stored after the text.
const char* BgndTextAt(const std::vector<uint8_t>& file, uint32_t at) {
  return reinterpret_cast<const char*>(file.data() + at);
}

// Both page entries are equal, so only their position in TPAG tells them apart; page_entry 0 and 1
// are valid and 2 is the first that is not.
gamekit::GameDesc WithEntries(std::vector<gamekit::BackgroundDesc> backgrounds) {
  gamekit::GameDesc desc = gamekit::MinimalGameDesc();
  gamekit::PageEntryDesc e;
  e.src_w = e.target_w = e.bound_w = 8;
  e.src_h = e.target_h = e.bound_h = 8;
  desc.page_entries = {e, e};
  desc.backgrounds = std::move(backgrounds);
  return desc;
}

TEST(GamekitBackgrounds, RecordsInEveryLayoutWithTheirTileSetBlock) {
  gamekit::BackgroundDesc tiles;
  tiles.name = "bg_tiles";
  tiles.smooth = true;
  tiles.page_entry = 1;
  tiles.block_version = 3;
  tiles.tile_width = 16;
  tiles.tile_height = 8;
  tiles.horizontal_separator = 1;
  tiles.vertical_separator = 2;
  tiles.columns = 4;
  tiles.frame_count = 2;
  tiles.tile_count = 3;
  tiles.mask_sprite = -1;
  tiles.frame_length = -5;
  tiles.frames = {1, 2, 3};  // the rest of the 6 entries are 0
  gamekit::BackgroundDesc gap;
  gap.empty_slot = true;
  gamekit::BackgroundDesc plain;
  plain.layout = gamekit::BackgroundLayout::kPlain;  // no name, no entry
  plain.transparent = plain.preload = true;
  gamekit::BackgroundDesc versioned;
  versioned.name = "bg_v";
  versioned.layout = gamekit::BackgroundLayout::kVersioned;
  versioned.block_version = 1;
  const gamekit::BuiltGame game = gamekit::BuildGame(WithEntries({tiles, gap, plain, versioned}));
  const std::vector<uint8_t>& f = game.bytes;
  const gamekit::ChunkSpan* chunk = game.Chunk("BGND");
  ASSERT_NE(chunk, nullptr);
  const gamekit::ChunkSpan* tpag = game.Chunk("TPAG");
  ASSERT_NE(tpag, nullptr);
  // A count comes first, then one offset per slot, so slot i sits at list + 4 + 4 * i: the four
  // slots are at +4, +8, +12 and +16, and an empty one keeps its place with offset 0.
  const uint32_t list = chunk->data_offset;
  ASSERT_EQ(gamekit::GetU32(f, list), 4u);
  EXPECT_EQ(gamekit::GetU32(f, list + 8), 0u) << "the empty slot";

  const uint32_t r = gamekit::GetU32(f, list + 4);
  EXPECT_EQ(r % 4, 0u) << "records are 4-aligned (their frame tables are read in place)";
  EXPECT_STREQ(BgndTextAt(f, gamekit::GetU32(f, r)), "bg_tiles");
  // name, transparent, smooth, preload, entry, version, the eight int32, the
  // int64 frame length, the 3 x 2 frame table.
  const uint32_t want[] = {0, 0, 1, 0, 0, 3, 16, 8, 1, 2, 4, 2, 3, 0xFFFFFFFFu, 0xFFFFFFFBu, 0xFFFFFFFFu,
                           1, 2, 3, 0, 0, 0};
  // Starts at 1 because word 0 is the name's offset, already followed above. The 64-bit frame
  // length -5 fills words 14 and 15, low half first, and the three frames not given come out as 0.
  for (uint32_t i = 1; i < std::size(want); ++i) {
    if (i == 4) continue;  // the entry reference
    EXPECT_EQ(gamekit::GetU32(f, r + 4 * i), want[i]) << "word " << i;
  }
  // Word 4 holds the page entry's absolute offset, not its index; TPAG has a count and then its
  // offsets, so entry 1 is at +8.
  EXPECT_EQ(gamekit::GetU32(f, r + 16), gamekit::GetU32(f, tpag->data_offset + 8)) << "TPAG entry 1";
  const uint32_t end = r + 4 * static_cast<uint32_t>(std::size(want));

  const uint32_t p = gamekit::GetU32(f, list + 12);
  EXPECT_GE(p, end) << "after the frame table";
  // With no name and no page entry both references are 0, which leaves just the transparent and
  // preload flags set.
  const uint32_t plain_words[] = {0, 1, 0, 1, 0};
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(gamekit::GetU32(f, p + 4 * i), plain_words[i]) << "word " << i;

  const uint32_t v = gamekit::GetU32(f, list + 16);
  EXPECT_EQ(v, p + 20) << "the plain record is 20 bytes";
  EXPECT_STREQ(BgndTextAt(f, gamekit::GetU32(f, v)), "bg_v");
  EXPECT_EQ(gamekit::GetU32(f, v + 20), 1u) << "the block version";
  // Name, three flags, entry and version make six words, 24 bytes, with no tile-set block and no
  // padding before the chunk's end.
  EXPECT_EQ(chunk->End(), v + 24) << "the versioned record ends after its version word";
}

TEST(GamekitBackgrounds, AnEntryBeyondTheTexturePagesIsAWriterError) {
  gamekit::BackgroundDesc b;
  b.name = "bg";
  // One past the last of the two entries; the description itself can hold it, and the error comes
  // when the game is built.
  b.page_entry = 2;
  EXPECT_THROW(gamekit::BuildGame(WithEntries({b})), gamekit::WriterError);
}

TEST(GamekitBackgrounds, TheTextStatementsDescribeBackgroundsAndTileSets) {
  // tile_set and tile_frames apply to the background_asset statement before them, and successive
  // tile_frames add to one list, so "1 2" and then "3" become {1, 2, 3}.
  const gamekit::GameDesc desc = gamekit::ParseGameDescription(
      "page_entry 0 0 0 8 8\n"
      "background_asset bg_one entry 0 transparent smooth preload version 3\n"
      "tile_set 16 8 separators 1 2 columns 4 tiles 3 frames 2 mask 7 frame_length 16666\n"
      "tile_frames 1 2\n"
      "tile_frames 3\n"
      "background_asset bg_two plain\n"
      "background_asset bg_three versioned\n",
      "");
  ASSERT_EQ(desc.backgrounds.size(), 3u);
  const gamekit::BackgroundDesc& a = desc.backgrounds[0];
  EXPECT_EQ(a.name, "bg_one");
  EXPECT_EQ(a.page_entry, 0);
  EXPECT_TRUE(a.transparent && a.smooth && a.preload);
  EXPECT_EQ(a.block_version, 3);
  EXPECT_EQ(a.layout, gamekit::BackgroundLayout::kTileSet);
  EXPECT_EQ(a.tile_width, 16);
  EXPECT_EQ(a.tile_height, 8);
  EXPECT_EQ(a.horizontal_separator, 1);
  EXPECT_EQ(a.vertical_separator, 2);
  EXPECT_EQ(a.columns, 4);
  EXPECT_EQ(a.tile_count, 3);
  EXPECT_EQ(a.frame_count, 2);
  EXPECT_EQ(a.mask_sprite, 7);
  EXPECT_EQ(a.frame_length, 16666);
  EXPECT_EQ(a.frames, (std::vector<uint32_t>{1, 2, 3}));
  const gamekit::BackgroundDesc& b = desc.backgrounds[1];
  EXPECT_EQ(b.layout, gamekit::BackgroundLayout::kPlain);
  // Without an "entry" word the index stays -1, distinct from the valid index 0.
  EXPECT_EQ(b.page_entry, -1);
  EXPECT_FALSE(b.transparent || b.smooth || b.preload);
  EXPECT_EQ(desc.backgrounds[2].layout, gamekit::BackgroundLayout::kVersioned);
  EXPECT_NE(gamekit::BuildGame(desc).Chunk("BGND"), nullptr);

  // The first two have no background_asset to attach to; the others lack a name or a value, use an
  // unknown word, give one tile size instead of two, or a negative frame.
  for (const char* bad : {"tile_set 16 16\n", "tile_frames 1\n", "background_asset\n",
                          "background_asset bg shiny\n", "background_asset bg entry\n",
                          "background_asset bg\ntile_set 16\n", "background_asset bg\ntile_set 16 16 columns\n",
                          "background_asset bg\ntile_frames -1\n"}) {
    EXPECT_THROW(gamekit::ParseGameDescription(bad, ""), gamekit::DescriptionError) << bad;
  }
}

}  // namespace
