// Texture groups: TGIN read from a gamekit file, the texture lists remapped
// to table indices, exact name lookups, the status rules and the debug
// window's layout.
#include <string>
#include <vector>

#include "core/console.h"
#include "debug/debug_overlay.h"
#include "overlay/bitmap_text.h"
#include "support/overlay_recorder.h"
#include "texture_streaming_fixture.h"

namespace texstream_test {
namespace {

// Gives each test an empty overlay recorder and no visible panels at the end. Both are
// process-wide state reached through static accessors, so they would otherwise carry over from one
// test to the next.
class TextureGroupTest : public StreamingTest {
 protected:
  void SetUp() override {
    StreamingTest::SetUp();
    OverlayRecorder::Clear();
  }
  void TearDown() override {
    OverlayRecorder::Clear();
    // Clearing the mask here also covers a test that a fatal assertion ended while a panel bit was
    // still set.
    DebugOverlay_State().visible_mask = 0;
    StreamingTest::TearDown();
  }
};

TEST_F(TextureGroupTest, TginGivesEachGroupItsFieldsAndTableIndices) {
  ASSERT_TRUE(Load(Desc()));
  ASSERT_EQ(TextureGroup_Count(), 4);
  const TextureGroup* level = TextureGroup_Get(kLevelGroup);
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->name, "level");
  EXPECT_FALSE(level->hasDirectory);
  EXPECT_EQ(level->extension, ".png");
  EXPECT_EQ(level->loadType, 1);
  EXPECT_FALSE(level->loaded) << "a dynamic group starts unloaded";
  ASSERT_EQ(level->textureCount, 2);
  // The file lists TXTR positions, while the loaded group holds table indices. Id() applies the
  // same remapping, so the expectation holds even where the two numberings differ.
  EXPECT_EQ(level->textures, (std::vector<int32_t>{Id(kLevelPage0), Id(kLevelPage1)}));
  EXPECT_EQ(level->fontCount, 1);
  EXPECT_EQ(level->FontAt(0), 2);
  ASSERT_EQ(level->tilesetCount, 3);
  // The description lists tilesets 1, 4 and 9, so position 2 is the last valid one and position 3
  // is the first that gives -1.
  EXPECT_EQ(level->TilesetAt(2), 9);
  EXPECT_EQ(level->TilesetAt(3), -1) << "past the list";
  const TextureGroup* def = TextureGroup_Get(kDefaultGroup);
  EXPECT_TRUE(def->loaded) << "a Default group starts loaded";
  EXPECT_EQ(def->spriteCount, 2);
  EXPECT_EQ(def->SpriteAt(1), 5);
  EXPECT_EQ(Record(kLevelPage1)->group, kLevelGroup);
  EXPECT_EQ(Record(kEmbeddedPage)->group, kDefaultGroup);
  EXPECT_EQ(Record(kLoosePage)->group, -1);
  EXPECT_FALSE(Record(kLevelPage0)->internal);
  EXPECT_EQ(TextureGroup_Get(4), nullptr);
  EXPECT_EQ(TextureGroup_Get(-1), nullptr);
}

TEST_F(TextureGroupTest, EngineGroupsMarkTheirTexturesInternal) {
  gamekit::GameDesc d = Desc();
  // Desc() leaves the engine group without textures and the loose page without a group, so this
  // one entry accounts for both the internal flag and the group index checked below.
  d.texture_groups[kEngineGroup].textures = {kLoosePage};
  ASSERT_TRUE(Load(d));
  EXPECT_TRUE(Record(kLoosePage)->internal);
  EXPECT_EQ(Record(kLoosePage)->group, kEngineGroup);
}

TEST_F(TextureGroupTest, ListedIdsTheTxtrChunkLacksNameNoRecord) {
  gamekit::GameDesc d = Desc();
  // The game has TXTR positions 0 to 3, so 99 is past the end and -5 is before the start. Each
  // keeps its place in the list as -1 rather than being dropped, so the list still has three
  // entries.
  d.texture_groups[kEmptyGroup].textures = {kLevelPage0, 99, -5};
  ASSERT_TRUE(Load(d));
  const TextureGroup* g = TextureGroup_Get(kEmptyGroup);
  EXPECT_EQ(g->textures, (std::vector<int32_t>{Id(kLevelPage0), -1, -1}));
  TextureGroup_UpdateStatus(kEmptyGroup);
  EXPECT_FALSE(g->loaded) << "a texture outside the table keeps the group from loading";
}

TEST_F(TextureGroupTest, VersionAboveOneIsRefused) {
  gamekit::GameDesc d = gamekit::MinimalGameDesc();
  // The extra chunk goes raw: version 2, no groups.
  d.extra_chunks.push_back({"TGIN", {2, 0, 0, 0, 0, 0, 0, 0}});
  EXPECT_FALSE(Load(d));
  EXPECT_NE(Console().find("TGIN: version 2 is not supported"), std::string::npos) << Console();
  EXPECT_EQ(TextureGroup_Count(), 0);
}

TEST_F(TextureGroupTest, BadListOffsetIsAClearLoadError) {
  // Read as little-endian 32-bit words, the bytes are 1, 1 and 0x0FFFFFF0, an offset of about 268
  // million bytes.
  gamekit::GameDesc d = gamekit::MinimalGameDesc();
  // Version 1, one group whose record offset lies far outside the file.
  d.extra_chunks.push_back({"TGIN", {1, 0, 0, 0, 1, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0x0F}});
  EXPECT_FALSE(Load(d));
  EXPECT_NE(Console().find("TGIN: the record of group 0 lies outside the file"), std::string::npos) << Console();
}

TEST_F(TextureGroupTest, FindIsExactAndCaseSensitive) {
  ASSERT_TRUE(Load(Desc()));
  // The value -7 is neither a group index nor the usual -1, so a write to the output on a failed
  // lookup would show.
  int32_t index = -7;
  EXPECT_EQ(TextureGroup_Find("level", &index), TextureGroup_Get(kLevelGroup));
  EXPECT_EQ(index, kLevelGroup);
  index = -7;
  for (const char* miss : {"Level", "LEVEL", "leve", "level "}) {
    EXPECT_EQ(TextureGroup_Find(miss, &index), nullptr) << miss;
  }
  EXPECT_EQ(index, -7) << "no match leaves the index alone";
  EXPECT_EQ(TextureGroup_Find(nullptr), nullptr);
  EXPECT_EQ(TextureGroup_FindByTexture(Id(kLevelPage1)), TextureGroup_Get(kLevelGroup));
  EXPECT_EQ(TextureGroup_FindByTexture(Id(kLoosePage)), nullptr);
}

TEST_F(TextureGroupTest, StatusBeforeAndAfterUpdate) {
  // A manager must exist, because without one the status is None for a valid group too. No workers
  // are needed, as nothing is read or decoded here.
  StartManager(false);
  ASSERT_TRUE(Load(Desc()));
  EXPECT_EQ(TextureGroup_GetStatus(kEmptyGroup), kGroupStatusUnloaded) << "no textures, not yet updated";
  EXPECT_EQ(TextureGroup_GetStatus(kDefaultGroup), kGroupStatusLoaded);
  EXPECT_EQ(TextureGroup_GetStatus(kLevelGroup), kGroupStatusUnloaded);
  EXPECT_EQ(TextureGroup_GetStatus(9), kGroupStatusNone);
  // The update recomputes the loaded flag from the group's textures. With none in the list nothing
  // holds it back, so the status goes straight from Unloaded to Fetched.
  TextureGroup_UpdateStatus(kEmptyGroup);
  EXPECT_EQ(TextureGroup_GetStatus(kEmptyGroup), kGroupStatusFetched) << "an empty group ends loaded and fetched";
  TextureGroup_UpdateStatus(kLevelGroup);
  EXPECT_FALSE(TextureGroup_Get(kLevelGroup)->loaded) << "its pages have no image";
  TextureGroup_UpdateStatus(42);  // nothing
}

TEST_F(TextureGroupTest, StatusWithoutAManagerIsNone) {
  ASSERT_TRUE(Load(Desc()));
  // Makes sure the None below comes from the absent manager, since the Default group itself starts
  // loaded.
  ASSERT_EQ(TextureLoadManager_Get(), nullptr);
  EXPECT_EQ(TextureGroup_GetStatus(kDefaultGroup), kGroupStatusNone);
}

TEST_F(TextureGroupTest, PendingRequestReportsLoadingUntilItsTexturesAreIn) {
  StartManager();
  LoadWithPageFiles();
  // No Update() has run yet, so the Loading status below comes from the listed request alone, not
  // from any page progress.
  ASSERT_TRUE(Manager().LoadGroup(kLevelGroup, false, true)) << "the first step lists the request";
  EXPECT_EQ(TextureGroup_GetStatus(kLevelGroup), kGroupStatusLoading);
  // Load both pages directly (no GPU objects): the group is loaded while its
  // request is still listed.
  for (int32_t page : {kLevelPage0, kLevelPage1}) {
    // This request is a local driven by hand and is not put in the manager's list. It still takes
    // its id from the manager, and the test must destroy it itself.
    TextureLoadRequest r;
    r.textureIndex = Id(page);
    r.id = Manager().NextTextureRequestId();
    ASSERT_TRUE(Manager().ProcessTextureRequest(&r, false));
    TextureLoadRequest::Destroy(&r);
  }
  TextureGroup_UpdateStatus(kLevelGroup);
  // Proves that the request is still listed, so the next check really shows the loaded flag taking
  // precedence over a pending request.
  ASSERT_EQ(Manager().groupRequests.count, 1);
  EXPECT_EQ(TextureGroup_GetStatus(kLevelGroup), kGroupStatusLoaded);
  // Steps the manager until its request lists are empty. The status afterwards no longer has a
  // request behind it and must still be Loaded.
  ASSERT_TRUE(RunToTheEnd());
  EXPECT_EQ(TextureGroup_GetStatus(kLevelGroup), kGroupStatusLoaded);
}

TEST_F(TextureGroupTest, DebugWindowLayout) {
  StartManager(false);
  gamekit::GameDesc d = Desc();
  ASSERT_TRUE(Load(d));
  // Brings the empty group to Fetched, so the three visible rows show three different statuses.
  TextureGroup_UpdateStatus(kEmptyGroup);
  OverlayRecorder recorder;
  DebugOverlay_DrawTextureGroupPanel();
  const float h = DebugOverlay_LineHeight();
  const std::vector<DebugOverlayTextRecord>& text = OverlayRecorder::Text();
  struct Want {
    float x, y;
    const char* text;
  };
  // The title is at y 100, one line is left blank, the headings are two line heights down and the
  // rows follow. With a line height of 16 the headings would be at 132 and the first row at 148.
  // The skipped engine group leaves no gap: "empty" follows "level" directly although its index is
  // two higher.
  const std::vector<Want> want = {
      {10, 100, "Texture Group Info"}, {10, 2 * h + 100, "Name:"},  {210, 2 * h + 100, "Status:"},
      {10, 3 * h + 100, "Default"},    {210, 3 * h + 100, "Loaded"}, {10, 4 * h + 100, "level"},
      {210, 4 * h + 100, "Unloaded"},  {10, 5 * h + 100, "empty"},   {210, 5 * h + 100, "Fetched"},
  };
  // Fatal, because the loop below indexes the recorded text by the expected count.
  ASSERT_EQ(text.size(), want.size()) << "the engine's own group is left out";
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].text);
    EXPECT_EQ(text[i].text, want[i].text);
    EXPECT_FLOAT_EQ(text[i].x, want[i].x);
    EXPECT_FLOAT_EQ(text[i].y, want[i].y);
    EXPECT_EQ(text[i].colour, 0xFFFFFFFFu);
    EXPECT_EQ(text[i].outline, 0xFF000000u);
  }
}

TEST_F(TextureGroupTest, DebugWindowWidensForALongName) {
  StartManager(false);
  gamekit::GameDesc d = Desc();
  // The long name belongs to the last group, yet the heading recorded before any row must already
  // have moved. The column width therefore has to be known from the names before the headings are
  // placed.
  d.texture_groups[kEmptyGroup].name = std::string(40, 'x');
  ASSERT_TRUE(Load(d));
  OverlayRecorder recorder;
  DebugOverlay_DrawTextureGroupPanel();
  float advance = 0;
  for (int i = 0; i < 40; ++i) advance += static_cast<float>(DebugOverlay_GlyphWidth('x'));
  const std::vector<DebugOverlayTextRecord>& text = OverlayRecorder::Text();
  ASSERT_GE(text.size(), 3u);
  // Text 2 is the "Status:" heading: left margin 10, the name's width, then a gap of 20. If each
  // glyph were 8 wide, that would be 10 + 320 + 20 = 350 instead of the usual 210.
  EXPECT_FLOAT_EQ(text[2].x, 10 + advance + 20) << "the status column moves past the longest name";
}

TEST_F(TextureGroupTest, OverlayDrawsTheWindowOnlyWhileSwitchedOn) {
  StartManager(false);
  ASSERT_TRUE(Load(Desc()));
  OverlayRecorder recorder;
  DebugOverlay_State().visible_mask = 0;
  DebugOverlay_Draw();
  // Besides checking the hidden state, this shows that the text examined below can only come from
  // the second draw.
  EXPECT_TRUE(OverlayRecorder::Text().empty());
  // Bit 0x80 shows the panel also while the UI (bit 30) is hidden.
  DebugOverlay_State().visible_mask = kDebugOverlayTextureGroups;
  DebugOverlay_Draw();
  // The recorded text outlives the draw, so the mask can be cleared before the assertions, which
  // may end the test early.
  DebugOverlay_State().visible_mask = 0;
  ASSERT_FALSE(OverlayRecorder::Text().empty());
  EXPECT_EQ(OverlayRecorder::Text()[0].text, "Texture Group Info");
}

}  // namespace
}  // namespace texstream_test
