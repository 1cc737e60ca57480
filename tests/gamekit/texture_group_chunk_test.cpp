// gamekit's TGIN chunk (before TXTR, every field and list where the engine
// reads it) and the names of external page files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gamekit/game_builder.h"
#include "gamekit/texture_pages.h"

namespace {

const char* TginTextAt(const std::vector<uint8_t>& f, uint32_t offset) {
  return offset < f.size() ? reinterpret_cast<const char*>(f.data() + offset) : "(outside)";
}

TEST(TextureGroupChunk, RecordsListsAndOrder) {
  gamekit::GameDesc d = gamekit::MinimalGameDesc();
  gamekit::TexturePageDesc page;
  page.external = true;
  d.texture_pages = {page, page};
  gamekit::TextureGroupDesc g;
  g.name = "world";
  g.with_directory = true;
  g.directory = "gfx";
  g.extension = ".zzp";
  g.load_type = 1;
  g.textures = {1, 0};
  g.sprites = {7};
  g.tilesets = {2, 3};
  gamekit::TextureGroupDesc plain;
  plain.name = "Default";
  // The plain group goes first, so the record of "world" is the second one and its offset is read
  // at at + 12, after the version, the count and the first offset.
  d.texture_groups = {plain, g};
  const gamekit::BuiltGame game = gamekit::BuildGame(d);
  const std::vector<uint8_t>& f = game.bytes;
  const gamekit::ChunkSpan* tgin = game.Chunk("TGIN");
  const gamekit::ChunkSpan* txtr = game.Chunk("TXTR");
  ASSERT_NE(tgin, nullptr);
  ASSERT_NE(txtr, nullptr);
  EXPECT_LT(tgin->data_offset, txtr->data_offset) << "TGIN comes before TXTR";
  const uint32_t at = tgin->data_offset;
  EXPECT_EQ(gamekit::GetU32(f, at), 1u) << "version";
  ASSERT_EQ(gamekit::GetU32(f, at + 4), 2u);
  const uint32_t first = gamekit::GetU32(f, at + 8);
  EXPECT_EQ(gamekit::GetU32(f, first + 4), 0u) << "no directory: offset 0";
  const uint32_t r = gamekit::GetU32(f, at + 12);
  EXPECT_STREQ(TginTextAt(f, gamekit::GetU32(f, r)), "world");
  EXPECT_STREQ(TginTextAt(f, gamekit::GetU32(f, r + 4)), "gfx");
  EXPECT_STREQ(TginTextAt(f, gamekit::GetU32(f, r + 8)), ".zzp");
  EXPECT_EQ(gamekit::GetU32(f, r + 12), 1u);
  struct List {
    uint32_t field;
    std::vector<uint32_t> ids;
  };
  // Each field holds the file offset of a list made of a count and then the ids. The group sets
  // nothing for field 24, yet its offset must still lead to a list with count 0. The order 1, 0
  // shows that ids are not sorted.
  for (const List& l : {List{16, {1, 0}}, List{20, {7}}, List{24, {}}, List{28, {2, 3}}}) {
    SCOPED_TRACE(l.field);
    const uint32_t list = gamekit::GetU32(f, r + l.field);
    ASSERT_EQ(gamekit::GetU32(f, list), l.ids.size());
    for (size_t i = 0; i < l.ids.size(); ++i) EXPECT_EQ(gamekit::GetU32(f, list + 4 + 4 * i), l.ids[i]);
  }
}

TEST(TextureGroupChunk, ExternalPageFileNames) {
  std::vector<gamekit::TexturePageDesc> pages(3);
  pages[0].file_index = 4;
  pages[1].file_index = 9;
  gamekit::TextureGroupDesc a, b;
  a.name = "a";
  a.textures = {0};
  b.name = "b";
  b.with_directory = true;
  b.directory = "sub/dir";
  b.extension = ".zzp";
  b.textures = {1};
  const std::vector<gamekit::TextureGroupDesc> groups = {a, b};
  // The group is found by looking for the page's index in its textures, and the number in the name
  // is the page's file_index: page 0 is in group a with file_index 4. Without a directory the name
  // has no path and ends in .png.
  EXPECT_EQ(gamekit::ExternalPageFileName(groups, pages, 0), "a_4.png");
  EXPECT_EQ(gamekit::ExternalPageFileName(groups, pages, 1), "sub/dir/b_9.zzp");
  // No group lists page 2, so the name falls back to a fixed prefix and extension around the
  // page's index.
  EXPECT_EQ(gamekit::ExternalPageFileName(groups, pages, 2), "texture_2.zztex");
}

}  // namespace
