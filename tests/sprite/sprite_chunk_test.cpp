// The SPRT reader: every record layout, the type data of each kind, the
// stored masks, the bounding radius, corrupt records and the table's names.
#include <cstring>

#include "gfx/texture_table.h"
#include "sprite/nine_slice.h"
#include "sprite/sprite.h"
#include "sprite/sprite_load_fixture.h"
#include "sprite/sprite_table.h"
#include "world/instance.h"

namespace sprite_test {
namespace {

// Builds the 8 x 8 sprite that tests here reshape. Its box ends at 6 and 5, values that differ
// from each other and from the size, so a reader that swaps right with bottom is caught. The
// numbers in frames are page indices, so {1, 0} means page 1 first.
gamekit::SpriteDesc BitmapSprite(const char* name, std::vector<int32_t> frames) {
  gamekit::SpriteDesc s;
  s.name = name;
  s.width = 8;
  s.height = 8;
  s.bbox_right = 6;
  s.bbox_bottom = 5;
  s.frames = std::move(frames);
  return s;
}

TEST_F(SpriteLoadTest, EveryLayoutFindsItsTypeData) {
  // The frame count, page offsets and masks follow the header words the
  // layout has: a misplaced start reads garbage and fails or miscounts.
  const struct {
    bool long_layout;
    int32_t version;
    bool sequence, nine_slice;
  } cases[] = {{false, 0, false, false}, {true, 1, false, false}, {true, 2, true, false}, {true, 3, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "long " << c.long_layout << " V " << c.version);
    gamekit::GameDesc d = GameWithPages();
    // The pages are listed backwards, so frame 0 must come out at srcX 8 and frame 1 at srcX 0. A
    // reader that ignored the stored offsets and took pages in order would swap them.
    gamekit::SpriteDesc s = BitmapSprite("spr_a", {1, 0});
    s.long_layout = c.long_layout;
    s.version = c.version;
    s.playback_speed = 12.5f;
    s.playback_speed_type = 1;
    // One mask for each of the two frames, eight rows of one byte with the left four columns set.
    // Two masks for two frames is what makes maskPerFrame true below.
    s.masks.assign(2, std::vector<uint8_t>(8, 0xF0));
    if (c.sequence) {
      // The sprite's own sequence, with the record's speed and origin.
      gamekit::SequenceDesc own;
      own.name = "spr_a";
      own.playback_speed = 12.5f;
      own.playback_speed_type = 1;
      s.own_sequence = {own};
    }
    if (c.nine_slice) {
      s.nine_slice = true;
      // The words are checked by position: left is word 0, bottom word 3, enabled word 4 and the
      // tile modes words 5 to 9. That puts 0 in tilemode[0] and 4 in tilemode[4], so a block read
      // one word off shows up.
      const int32_t words[10] = {1, 2, 3, 4, 1, 0, 1, 2, 3, 4};
      std::memcpy(s.nine_slice_words, words, sizeof words);
    }
    d.sprites.push_back(s);
    ASSERT_TRUE(Load(d)) << GameLoad_LastError();
    const CSprite* sp = Sprite_Get(0);
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(sp->type, SPRITE_TYPE_BITMAP);
    EXPECT_TRUE(sp->fromDataFile);
    EXPECT_FALSE(sp->tpesOwned);
    ASSERT_EQ(sp->frameCount, 2);
    ASSERT_EQ(sp->tpes.size(), 2u);
    EXPECT_EQ(sp->tpes[0]->srcX, 8);
    EXPECT_EQ(sp->tpes[1]->srcX, 0);
    EXPECT_EQ(sp->storedMaskCount, 2);
    EXPECT_TRUE(sp->maskPerFrame);
    ASSERT_NE(sp->maskData, nullptr);
    EXPECT_EQ(sp->maskData[0], 0xF0);
    EXPECT_EQ(sp->bbox_right, 6.0f);
    EXPECT_EQ(sp->bbox_bottom, 5.0f);
    // The description sets 12.5 in all four cases, but a short record has no place for a speed, so
    // the sprite must fall back to 30 and speed type 0.
    EXPECT_EQ(sp->playbackSpeed, c.long_layout ? 12.5f : 30.0f);
    EXPECT_EQ(sp->playbackSpeedType, c.long_layout ? 1 : 0);
    EXPECT_EQ(sp->sequence != nullptr, c.sequence);
    ASSERT_EQ(sp->nineSlice != nullptr, c.nine_slice);
    if (c.nine_slice) {
      EXPECT_EQ(sp->nineSlice->left, 1);
      EXPECT_EQ(sp->nineSlice->bottom, 4);
      EXPECT_TRUE(sp->nineSlice->enabled);
      EXPECT_EQ(sp->nineSlice->tilemode[0], 0);
      EXPECT_EQ(sp->nineSlice->tilemode[4], 4);
    }
    EXPECT_EQ(Sprite_Find("spr_a"), 0);
    EXPECT_STREQ(Sprite_GetName(0), "spr_a");
    // The loop loads a new game for each case inside one test, while the framework resets the
    // fixture only between tests. Resetting by hand keeps one case's table out of the next.
    TearDown();
    SetUp();
  }
}

TEST_F(SpriteLoadTest, TypeDataStartsAfterTheWordsTheVersionHas) {
  // Type data written raw at the documented start: {count 1, page 0, M 0}.
  for (int32_t v : {1, 2, 3}) {
    SCOPED_TRACE(v);
    gamekit::GameDesc d = GameWithPages();
    gamekit::SpriteDesc s = BitmapSprite("spr", {});
    s.version = v;
    s.raw_type_data = true;
    // Twelve bytes as three little-endian words: one frame, a page offset left at 0, and no masks.
    // The real page offset is known only once the game is built, so it is patched in below.
    s.type_data = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    d.sprites.push_back(s);
    const gamekit::BuiltGame g = gamekit::BuildGame(d);
    const gamekit::ChunkSpan* sprt = g.Chunk("SPRT");
    ASSERT_NE(sprt, nullptr);
    uint32_t record = 0;
    // The chunk's data opens with a count, so the first record's offset is at + 4. It counts from
    // the start of the file, not of the chunk, and the TPAG entry below is found the same way.
    std::memcpy(&record, g.bytes.data() + sprt->data_offset + 4, 4);
    // Versions 2 and 3 each add one header word, which moves the type data from 76 to 80 and then
    // to 84. A change to the record layout has to be followed here by hand.
    const uint32_t start = record + (v <= 1 ? 76 : v == 2 ? 80 : 84);
    const uint32_t tpag = g.Chunk("TPAG")->data_offset;
    uint32_t first_entry = 0;
    std::memcpy(&first_entry, g.bytes.data() + tpag + 4, 4);
    bytes_ = g.bytes;
    std::memcpy(bytes_.data() + start + 4, &first_entry, 4);  // the page offset
    ASSERT_TRUE(LoadBytes()) << GameLoad_LastError();
    ASSERT_EQ(Sprite_Get(0)->frameCount, 1);
    // The frame must point into the loaded file itself. Comparing addresses, not contents, proves
    // that the entry was not copied and that it is the one whose offset was patched in.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(Sprite_Get(0)->tpes[0]), Base() + first_entry);
    TearDown();
    SetUp();
  }
}

TEST_F(SpriteLoadTest, WithoutTheVersion2FlagALongRecordHasNoFramesAndNoExtras) {
  gamekit::GameDesc d = GameWithPages(1);
  gamekit::SpriteDesc l = BitmapSprite("spr_long", {0, 1});
  l.playback_speed = 5.0f;
  l.nine_slice = true;
  gamekit::SpriteDesc s = BitmapSprite("spr_short", {0, 1});
  s.long_layout = false;
  d.sprites = {l, s};
  ASSERT_TRUE(Load(d)) << GameLoad_LastError();
  const CSprite* a = Sprite_Get(0);
  // The record describes two frames, a speed of 5 and a nine-slice, and none of them may get
  // through: the load succeeds with defaults in their place.
  EXPECT_EQ(a->frameCount, 0);
  EXPECT_TRUE(a->tpes.empty());
  EXPECT_EQ(a->playbackSpeed, 30.0f);
  EXPECT_EQ(a->nineSlice, nullptr);
  // The short record in the same game keeps both its frames, so what is lost depends on the
  // record's layout and not on the game as a whole.
  EXPECT_EQ(Sprite_Get(1)->frameCount, 2);
  EXPECT_EQ(Sprite_Get(1)->tpes.size(), 2u);
}

TEST_F(SpriteLoadTest, BoundingRadiusIsTheFarthestCornerRoundedUp) {
  // The radius is measured from the origin. For 32 x 48 at (16, 48) the farthest corner is 16
  // across and 48 up: the root of 2560 is 50.6, so 51. From the corner of a 10 x 10 sprite it is
  // 14.1, so 15, and from the centre of 64 x 64 it is 45.3, so 46.
  const struct {
    int32_t w, h, x, y, radius;
  } cases[] = {{32, 48, 16, 48, 51}, {10, 10, 0, 0, 15}, {64, 64, 32, 32, 46}};
  gamekit::GameDesc d = GameWithPages();
  for (const auto& c : cases) {
    gamekit::SpriteDesc s = BitmapSprite("spr", {0});
    s.width = c.w;
    s.height = c.h;
    s.xoffset = c.x;
    s.yoffset = c.y;
    d.sprites.push_back(s);
  }
  ASSERT_TRUE(Load(d)) << GameLoad_LastError();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(Sprite_Get(static_cast<int32_t>(i))->boundingRadius, cases[i].radius) << i;
  }
}

TEST_F(SpriteLoadTest, OneStoredMaskServesEveryFrame) {
  gamekit::GameDesc d = GameWithPages();
  // Four frames but a single mask, so maskPerFrame must stay false and frame 3 must get the start
  // of the mask data. Stepping three masks on would leave the one mask stored.
  gamekit::SpriteDesc s = BitmapSprite("spr", {0, 1, 0, 1});
  s.masks = {std::vector<uint8_t>(8, 0x81)};
  d.sprites.push_back(s);
  ASSERT_TRUE(Load(d)) << GameLoad_LastError();
  const CSprite* sp = Sprite_Get(0);
  EXPECT_FALSE(sp->maskPerFrame);
  EXPECT_EQ(sp->storedMaskCount, 1);
  EXPECT_EQ(sp->GetMaskData(3), sp->maskData);
}

TEST_F(SpriteLoadTest, VectorAndSkeletonRecordsAreFramed) {
  gamekit::GameDesc d = GameWithPages();
  gamekit::SpriteDesc v = BitmapSprite("spr_vector", {1});
  v.type = SPRITE_TYPE_VECTOR;
  v.vector_version = 8;
  v.type_data = {1, 2, 3, 4};
  // Copied once v is complete, so the two differ only in name and version. That pins the
  // difference in the results, one page entry against none, on vector version 8 against 7.
  gamekit::SpriteDesc old_vector = v;
  old_vector.name = "spr_vector7";
  old_vector.vector_version = 7;
  gamekit::SpriteDesc k = BitmapSprite("spr_skeleton", {0});
  k.type = SPRITE_TYPE_SKELETON;
  // S = 2, unused word, JSON and atlas lengths, texture count.
  k.type_data = {2, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
  d.sprites = {v, old_vector, k};
  ASSERT_TRUE(Load(d)) << GameLoad_LastError();
  EXPECT_EQ(Sprite_Get(0)->type, SPRITE_TYPE_VECTOR);
  ASSERT_EQ(Sprite_Get(0)->tpes.size(), 1u);
  EXPECT_EQ(Sprite_Get(0)->tpes[0]->srcX, 8);
  EXPECT_TRUE(Sprite_Get(1)->tpes.empty());
  EXPECT_EQ(Sprite_Get(2)->type, SPRITE_TYPE_SKELETON);
  // The description lists one frame, yet a skeleton takes its frame count from a constant and not
  // from the record.
  EXPECT_EQ(Sprite_Get(2)->frameCount, kSkeletonFrameCount);
  EXPECT_EQ(Sprite_Get(2)->skeleton, nullptr);
  // Start-up's texture step leaves the other kinds alone.
  Sprite_InitTextures();
  EXPECT_TRUE(Sprite_Get(2)->textures.empty());
}

TEST_F(SpriteLoadTest, EmptySlotsAndMissesAreAbsent) {
  gamekit::GameDesc d = GameWithPages();
  gamekit::SpriteDesc empty;
  empty.empty_slot = true;
  d.sprites = {empty, BitmapSprite("spr_b", {0})};
  ASSERT_TRUE(Load(d)) << GameLoad_LastError();
  // An empty slot keeps its index and is counted here, but it does not exist: Sprite_CountExisting
  // and Sprite_GetIndices leave it out, and its name reads the same as that of an index past
  // either end.
  EXPECT_EQ(Sprite_GetCount(), 2);
  EXPECT_EQ(Sprite_CountExisting(), 1);
  EXPECT_FALSE(Sprite_Exists(0));
  EXPECT_STREQ(Sprite_GetName(0), "<undefined>");
  EXPECT_STREQ(Sprite_GetName(2), "<undefined>");
  EXPECT_STREQ(Sprite_GetName(-1), "<undefined>");
  EXPECT_EQ(Sprite_Find("spr_c"), -1);
  EXPECT_EQ(Sprite_Find("spr_b"), 1);
  EXPECT_EQ(Sprite_Get(1)->index, 1);
  std::vector<int32_t> indices;
  Sprite_GetIndices(&indices);
  EXPECT_EQ(indices, std::vector<int32_t>{1});
}

TEST_F(SpriteLoadTest, NamesAreFoundByTheirText) {
  // Names that differ in one late character, and a name met twice (the
  // later index wins).
  gamekit::GameDesc d = GameWithPages();
  d.sprites = {BitmapSprite("spr_player_walk_left", {0}), BitmapSprite("spr_player_walk_lefu", {0}),
               BitmapSprite("spr_twice", {0}), BitmapSprite("spr_twice", {1})};
  ASSERT_TRUE(Load(d)) << GameLoad_LastError();
  EXPECT_EQ(Sprite_Find("spr_player_walk_left"), 0);
  EXPECT_EQ(Sprite_Find("spr_player_walk_lefu"), 1);
  // One character short of two stored names, so a lookup that compared only the length of the text
  // it was given would wrongly find one.
  EXPECT_EQ(Sprite_Find("spr_player_walk_lef"), -1);
  EXPECT_EQ(Sprite_Find("spr_twice"), 3);
}

TEST_F(SpriteLoadTest, CorruptRecordsRefuseTheFile) {
  const uint32_t kFar = 0x7FFFFFF0u;
  // Writes a word low byte first, as the file stores it: 1001 is 0x3E9 and becomes E9 03 00 00.
  auto u32 = [](uint32_t v) {
    return std::vector<uint8_t>{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                                static_cast<uint8_t>(v >> 24)};
  };
  auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // Some counts are picked to break 32-bit arithmetic as well as the file's bounds. An 8 x 8 mask
  // takes 8 bytes, so 0x7FFFFFFF masks would wrap to a size of -8, and 0x40000000 page offsets of
  // 4 bytes would wrap to 0. A bounds check has to hold before such a product is trusted.
  const struct {
    const char* what;
    int32_t type;
    std::vector<uint8_t> data;
  } cases[] = {
      {"page outside the file", 0, cat({u32(1), u32(kFar), u32(0)})},
      {"odd page offset", 0, cat({u32(1), u32(1001), u32(0)})},
      {"frame count past the file", 0, cat({u32(0x10000000u)})},
      {"stored masks past the file", 0, cat({u32(0), u32(100000)})},
      {"huge mask count", 0, cat({u32(0), u32(0x7FFFFFFFu)})},
      {"unknown kind", 7, cat({u32(0)})},
      // (A skeleton payload whose texts run past the file only costs the
      // sprite its skeleton: tests/skeleton.)
      {"vector pages past the file", 1, cat({u32(8), u32(0x40000000u)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gamekit::GameDesc d = GameWithPages();
    gamekit::SpriteDesc s = BitmapSprite("spr_bad", {});
    s.type = c.type;
    s.raw_type_data = true;
    s.type_data = c.data;
    d.sprites.push_back(s);
    EXPECT_FALSE(Load(d));
    // The message must name the chunk, otherwise a load refused for an unrelated reason would pass
    // as a correct refusal.
    EXPECT_NE(std::string(GameLoad_LastError()).find("SPRT"), std::string::npos) << GameLoad_LastError();
    TearDown();
    SetUp();
  }
}

TEST_F(SpriteLoadTest, ABadNineSliceOffsetRefusesTheFile) {
  gamekit::GameDesc d = GameWithPages();
  gamekit::SpriteDesc s = BitmapSprite("spr", {0});
  s.nine_slice = true;
  d.sprites.push_back(s);
  const gamekit::BuiltGame g = gamekit::BuildGame(d);
  bytes_ = g.bytes;
  uint32_t record = 0;
  std::memcpy(&record, bytes_.data() + g.Chunk("SPRT")->data_offset + 4, 4);
  // The offset itself lies inside the file, but only 8 bytes follow it where the nine-slice block
  // needs ten words, 40 bytes. Checking the start alone would let this through.
  const uint32_t far = static_cast<uint32_t>(bytes_.size()) - 8;
  std::memcpy(bytes_.data() + record + 80, &far, 4);
  EXPECT_FALSE(LoadBytes());
  EXPECT_NE(std::string(GameLoad_LastError()).find("nine-slice"), std::string::npos);
}

TEST_F(SpriteLoadTest, AssignFromAVectorOrSkeletonChangesNothing) {
  gamekit::GameDesc d = GameWithPages();
  gamekit::SpriteDesc v = BitmapSprite("spr_vector", {});
  v.type = SPRITE_TYPE_VECTOR;
  gamekit::SpriteDesc k = BitmapSprite("spr_skeleton", {});
  k.type = SPRITE_TYPE_SKELETON;
  k.type_data = std::vector<uint8_t>(20, 0);
  d.sprites = {BitmapSprite("spr_dest", {0, 1}), v, k};
  ASSERT_TRUE(Load(d)) << GameLoad_LastError();
  CSprite* dest = Sprite_Get(0);
  // Both sources have a name, type and frame list unlike dest's, so even a partly done Assign
  // would show in one of the four checks.
  for (int32_t i : {1, 2}) {
    dest->Assign(Sprite_Get(i));
    EXPECT_EQ(dest->frameCount, 2);
    EXPECT_EQ(dest->tpes.size(), 2u);
    EXPECT_STREQ(dest->name, "spr_dest");
    EXPECT_EQ(dest->type, SPRITE_TYPE_BITMAP);
  }
  // A copy of a data-file sprite shares its page entries.
  CSprite copy;
  // The copy holds the same page pointers without owning them, so destroying it must not free
  // them. It also goes out of scope before TearDown runs, while the game is still loaded.
  copy.Assign(dest);
  EXPECT_EQ(copy.tpes, dest->tpes);
  EXPECT_FALSE(copy.tpesOwned);
  EXPECT_FALSE(copy.fromDataFile);
  EXPECT_EQ(copy.boundingRadius, dest->boundingRadius);
}

TEST_F(SpriteLoadTest, AGameLoadStartsWithAnEmptyTable) {
  gamekit::GameDesc d = GameWithPages();
  d.sprites = {BitmapSprite("spr_a", {0}), BitmapSprite("spr_b", {0})};
  ASSERT_TRUE(Load(d));
  EXPECT_EQ(Sprite_GetCount(), 2);
  gamekit::GameDesc none = GameWithPages();
  // There is no TearDown between the two loads, so it is the load itself that must clear both the
  // sprites and the name lookup.
  ASSERT_TRUE(Load(none)) << GameLoad_LastError();
  EXPECT_EQ(Sprite_GetCount(), 0);
  EXPECT_EQ(Sprite_Find("spr_a"), -1);
}

}  // namespace
}  // namespace sprite_test

namespace sprite_test {
namespace {

TEST_F(SpriteLoadTest, InstancesTakeTheirBoxesFromTheirSprites) {
  gamekit::GameDesc d = gamekit::MinimalGameDesc("exit.i\n");
  gamekit::SpriteStripDesc strip;
  strip.name = "spr_box";
  strip.width = 16;
  strip.height = 16;
  // Two clear pixels on each side of 16 leave columns 2 to 13, the inclusive bounds checked below.
  strip.inset = 2;
  strip.xoffset = 8;
  strip.yoffset = 8;
  gamekit::AddSpriteStrip(d, strip);
  gamekit::ObjectDesc o;
  o.name = "obj_box";
  o.sprite = 0;
  d.objects.push_back(o);
  ASSERT_TRUE(Load(d)) << GameLoad_LastError();
  const CSprite* s = Sprite_Get(0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->bbox_left, 2.0f);
  EXPECT_EQ(s->bbox_right, 13.0f);
  ASSERT_NE(s->maskData, nullptr);
  // A row of 16 columns takes two bytes, so row 2 starts at byte 4. The highest bit is the
  // leftmost column: 0x3F leaves columns 0 and 1 clear.
  EXPECT_EQ(s->GetMaskData(0)[2 * 2], 0x3F);  // row 2: columns 2..7 solid
  CInstance* i = Instance_New(100.0f, 50.0f, 100001, 0, true);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->GetSpriteIndex(), 0);
  const InstanceBBox box = i->GetBoundingBox();
  // Position plus box edge minus origin: 100 + 2 - 8 = 94 and 50 + 2 - 8 = 44. Right and bottom
  // gain one more pixel because the sprite's box names its last column and row.
  EXPECT_EQ(box.left, 94.0f);
  EXPECT_EQ(box.top, 44.0f);
  EXPECT_EQ(box.right, 106.0f);  // past the last column: 13 - 8 + 1
  EXPECT_EQ(box.bottom, 56.0f);
  // The test holds the only use of this instance and deletes it itself, while the sprite it refers
  // to is still loaded.
  delete i;
}

}  // namespace
}  // namespace sprite_test
