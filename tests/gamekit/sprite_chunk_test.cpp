// gamekit's SPRT writer: the record words of each layout, page entry
// references, strips made from shapes and PNG files, masks from the alpha,
// and the description's sprite statement.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gamekit/chunk_sprites.h"
#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"

namespace {

// Builds small games with sprites and checks both the in-memory description and the SPRT bytes
// made from it. AddSpriteStrip appends a texture page, its page entries and a sprite to a
// GameDesc, BuildGame writes them, and Record and Word find the stored fields again. The same kind
// of sprite is then declared through description text, with shapes and a PNG written by the test
// itself. Word copies four bytes without a bounds check.
uint32_t Word(const std::vector<uint8_t>& b, uint32_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// The file offset of sprite record i.
uint32_t Record(const gamekit::BuiltGame& g, uint32_t i) {
  // The chunk opens with a count word and then one file offset per sprite, so the offset of record
  // 1 is read at data_offset + 8. Neither i nor the chunk pointer is checked.
  return Word(g.bytes, g.Chunk("SPRT")->data_offset + 4 + 4 * i);
}

// The record layout depends on the major version as well as on the sprite, so it has to be set
// before BuildGame runs.
gamekit::GameDesc Game(uint32_t major) {
  gamekit::GameDesc d = gamekit::MinimalGameDesc("exit.i\n");
  d.header.major_version = major;
  return d;
}

TEST(GamekitSprites, RecordWordsFollowTheLayout) {
  // For major 2, each long version moves the frame count on by one word: 76, 80, 84. Major 1 has
  // none of those extra words, so even version 3 continues at 68, where major 2 keeps the playback
  // speed.
  const struct {
    uint32_t major;
    bool long_layout;
    int32_t version;
    uint32_t type_data;  // offset of the frame count word
  } cases[] = {{2, false, 0, 60}, {2, true, 1, 76}, {2, true, 2, 80}, {2, true, 3, 84}, {1, true, 3, 68}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.major << " " << c.long_layout << " " << c.version);
    gamekit::GameDesc d = Game(c.major);
    gamekit::SpriteStripDesc strip;
    strip.name = "spr";
    strip.width = 4;
    strip.height = 2;
    strip.frames = 2;
    gamekit::AddSpriteStrip(d, strip);
    d.sprites[0].long_layout = c.long_layout;
    d.sprites[0].version = c.version;
    d.sprites[0].playback_speed = 2.0f;
    const gamekit::BuiltGame g = gamekit::BuildGame(d);
    const uint32_t r = Record(g, 0);
    EXPECT_EQ(Word(g.bytes, r + 4), 4u);
    // The short layout keeps its frame count in this word. The long layout fills it with ones as a
    // marker and stores the count further on.
    EXPECT_EQ(Word(g.bytes, r + 56), c.long_layout ? 0xFFFFFFFFu : 2u);
    if (c.long_layout && c.major >= 2) {
      float speed = 0;
      std::memcpy(&speed, g.bytes.data() + r + 68, 4);
      EXPECT_EQ(speed, 2.0f);
    }
    if (c.major < 2) {
      EXPECT_EQ(Word(g.bytes, r + c.type_data), 2u);  // no frames in a long layout of an older game: M
      continue;
    }
    // Finds the first frame reference. In the long layout a count comes first and is skipped: with
    // version 1 the count is at 76, the references at 80 and 84, and the mask count at 88. In the
    // short layout the count was at 56, so 60 is already a reference.
    const uint32_t at = r + c.type_data + (c.long_layout ? 4 : 0);
    if (c.long_layout) {
      EXPECT_EQ(Word(g.bytes, r + c.type_data), 2u);
    }
    const uint32_t tpag = g.Chunk("TPAG")->data_offset;
    // A frame is stored as the file offset of its page entry, so it must equal the offset in
    // TPAG's own list, which starts after that chunk's count word.
    EXPECT_EQ(Word(g.bytes, at), Word(g.bytes, tpag + 4));
    EXPECT_EQ(Word(g.bytes, at + 4), Word(g.bytes, tpag + 8));
    EXPECT_EQ(Word(g.bytes, at + 8), 2u);  // two stored masks follow
  }
}

TEST(GamekitSprites, StripsGetMasksAndBoxesFromTheirAlpha) {
  gamekit::GameDesc d = Game(2);
  gamekit::SpriteStripDesc strip;
  strip.name = "spr_disc";
  strip.width = 10;
  strip.height = 6;
  strip.frames = 2;
  strip.inset = 2;
  strip.colours = {0xFF0000FFu, 0x00FF00FFu};
  EXPECT_EQ(gamekit::AddSpriteStrip(d, strip), 0);
  ASSERT_EQ(d.texture_pages.size(), 1u);
  // Frames lie side by side on one page: two of 10 pixels make 20, and the second starts at x 10.
  EXPECT_EQ(d.texture_pages[0].width, 20u);
  ASSERT_EQ(d.page_entries.size(), 2u);
  EXPECT_EQ(d.page_entries[1].src_x, 10);
  const gamekit::SpriteDesc& s = d.sprites[0];
  // Box edges are inclusive. An inset of 2 leaves columns 2 to 10 - 2 - 1 = 7 and rows 2 to 6 - 2
  // - 1 = 3.
  EXPECT_EQ(s.bbox_left, 2);
  EXPECT_EQ(s.bbox_top, 2);
  EXPECT_EQ(s.bbox_right, 7);
  EXPECT_EQ(s.bbox_bottom, 3);
  ASSERT_EQ(s.masks.size(), 2u);
  // Ten columns at one bit each round up to 2 bytes, and six rows make 12.
  ASSERT_EQ(s.masks[0].size(), 12u);  // 2 bytes a row
  EXPECT_EQ(s.masks[0][0], 0u);
  // Row 2 begins at byte 2 * 2 = 4, and the leftmost pixel is the highest bit, so columns 2 to 7
  // give binary 00111111.
  EXPECT_EQ(s.masks[0][4], 0x3F);  // row 2: columns 2..7
  EXPECT_EQ(s.masks[0][5], 0u);    // columns 8 and 9 are blank
  // Page column 12 is column 2 of the second frame, the first one inside the inset, so it carries
  // the second colour.
  EXPECT_EQ(d.texture_pages[0].pixels[2 * 20 + 12], 0x00FF00FFu);

  strip.shape = gamekit::StripShape::kDisc;
  strip.masks = gamekit::SpriteStripDesc::Masks::kOne;
  gamekit::AddSpriteStrip(d, strip);
  EXPECT_EQ(d.sprites[1].masks.size(), 1u);
  // Frames are indices into the game's shared page entries. The first strip took 0 and 1, so this
  // one gets 2 and 3, even though its two frames share a single mask.
  EXPECT_EQ(d.sprites[1].frames, (std::vector<int32_t>{2, 3}));
}

TEST(GamekitSprites, TheDescriptionDeclaresSpritesFromShapesAndPngFiles) {
  const std::filesystem::path dir = std::filesystem::path(ENGINE_TEST_DATA_DIR) / "sprite_statement";
  std::filesystem::create_directories(dir);
  gamekit::TexturePageDesc page;
  page.width = 6;
  page.height = 3;
  page.pixels.assign(18, 0);
  // Column 4 of the top row falls in the second 3-pixel frame, and its value must survive encoding
  // and decoding unchanged.
  page.pixels[4] = 0x123456FFu;
  const std::vector<uint8_t> png = gamekit::EncodePagePng(page);
  std::ofstream(dir / "strip.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                            static_cast<std::streamsize>(png.size()));
  const gamekit::GameDesc d = gamekit::ParseGameDescription(
      "sprite spr_ball 8 8 frames 2 disc colour 0xFF0000FF origin 4 4 collision precise\n"
      "sprite spr_file 1 1 png strip.png frames 2 bbox full masks none\n"
      "object obj_ball sprite spr_ball mask spr_file\n",
      dir.string());
  ASSERT_EQ(d.sprites.size(), 2u);
  EXPECT_EQ(d.sprites[0].xoffset, 4);
  EXPECT_EQ(d.sprites[0].frames.size(), 2u);
  // The image decides the size, not the 1 1 in the statement: 6 pixels over 2 frames gives a width
  // of 3.
  EXPECT_EQ(d.sprites[1].width, 3);
  EXPECT_EQ(d.sprites[1].height, 3);
  EXPECT_EQ(d.sprites[1].bbox_right, 2);
  EXPECT_TRUE(d.sprites[1].masks.empty());
  // The ball's generated strip took page 0, so the PNG's pixels are on page 1.
  EXPECT_EQ(d.texture_pages[1].pixels[4], 0x123456FFu);
  ASSERT_EQ(d.objects.size(), 1u);
  // Sprite names become indices in order of declaration, for the object's sprite and its mask
  // alike.
  EXPECT_EQ(d.objects[0].sprite, 0);
  EXPECT_EQ(d.objects[0].mask, 1);
  EXPECT_THROW(gamekit::ParseGameDescription("object o sprite spr_none\n", dir.string()),
               gamekit::DescriptionError);
  EXPECT_THROW(gamekit::ParseGameDescription("sprite s 4 4 png missing.png\n", dir.string()),
               gamekit::DescriptionError);
}

}  // namespace
