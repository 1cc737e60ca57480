// Skeleton sprites from the data file: gamekit's records (versions 0 to 3,
// our scramble, page records, the pages as texture pages) load into valid
// skeletons on the sprite's own page entries; broken texts and payloads
// that run past the file are refused with the failed-load report.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/timing.h"
#include "gfx/texture_table.h"
#include "sprite/skeleton_calls.h"
#include "skeleton/skeleton_instance.h"
#include "skeleton/skeleton_sprite.h"
#include "skeleton/skeleton_text.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "skeleton/skeleton_sprite_fixture.h"
#include "value/builtin_registrars.h"
#include "value/builtin_table.h"

namespace skeleton_sprite_test {
namespace {

TEST(SkeletonTextTest, TheScrambleChangesTheTextAndComesBack) {
  std::string text = kHeroJson;
  SkeletonText_Scramble(reinterpret_cast<uint8_t*>(text.data()), text.size());
  EXPECT_NE(text, kHeroJson);
  EXPECT_EQ(text.find("\"bones\""), std::string::npos);
  SkeletonText_Unscramble(reinterpret_cast<uint8_t*>(text.data()), text.size());
  EXPECT_EQ(text, kHeroJson);
  // Equal bytes do not scramble to equal bytes (the key runs on).
  std::string same(64, 'a');
  SkeletonText_Scramble(reinterpret_cast<uint8_t*>(same.data()), same.size());
  EXPECT_NE(same.find_first_not_of(same[0]), std::string::npos);
}

TEST_F(SkeletonGameTest, EveryRecordVersionLoadsOnTheSpritesOwnPage) {
  for (uint32_t version : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(version);
    ASSERT_TRUE(Load(GameWith({HeroSprite(version)})));
    CSprite* sprite = Sprite_Get(0);
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->type, SPRITE_TYPE_SKELETON);
    ASSERT_NE(sprite->skeleton, nullptr);
    EXPECT_TRUE(sprite->skeleton->IsValid());
    EXPECT_EQ(sprite->frameCount, kSkeletonFrameCount);
    const skel::SkeletonData& data = *sprite->skeleton->Data();
    ASSERT_EQ(data.animations.size(), 2u);
    EXPECT_EQ(std::string(data.animations[0]->name()), "idle");
    // The page uses the sprite's frame 0: its texture, owning none.
    ASSERT_EQ(sprite->skeleton->GetAtlasPageCount(), 1);
    ASSERT_EQ(sprite->tpes.size(), 1u);
    EXPECT_EQ(sprite->skeleton->GetAtlasPageTexture(0), sprite->tpes[0]->texture);
    EXPECT_EQ(sprite->skeleton->GetAtlasPageTexture(5), sprite->tpes[0]->texture);
    EXPECT_EQ(sprite->skeleton->OwnedTextureCount(), 0);
    EXPECT_EQ(Skeleton_ErrorCount(), 0);
  }
}

TEST_F(SkeletonGameTest, LayersAndParticlesReadTheFirstAnimationsLength) {
  ASSERT_TRUE(Load(GameWith({HeroSprite()})));
  CSprite* sprite = Sprite_Get(0);
  ASSERT_NE(sprite->skeleton, nullptr);
  EXPECT_FLOAT_EQ(SkeletonSprite_FirstAnimationDuration(sprite->skeleton), 1.0f);
  EXPECT_EQ(SkeletonSprite_FirstAnimationFrames(sprite->skeleton), static_cast<int32_t>(Timing_GetFPS() + 0.5));
  EXPECT_EQ(SkeletonSprite_FirstAnimationDuration(nullptr), 0.0f);
  EXPECT_EQ(SkeletonSprite_FirstAnimationFrames(nullptr), 0);
  // The setup pose's size: x -4..24, y -4..4.
  int32_t w = 0, h = 0;
  ASSERT_TRUE(Skeleton_ComputeSize(sprite->skeleton, &w, &h));
  EXPECT_EQ(w, 28);
  EXPECT_EQ(h, 8);
}

TEST_F(SkeletonGameTest, ExtraAtlasPagesReuseTheLastRecord) {
  gamekit::SkeletonSpriteDesc s = HeroSprite();
  s.atlas = std::string(kHeroAtlas) + "\nsecond.png\nsize: 4, 4\ngreen\n  bounds: 0, 0, 2, 2\n";
  ASSERT_TRUE(Load(GameWith({s})));
  CSprite* sprite = Sprite_Get(0);
  ASSERT_NE(sprite->skeleton, nullptr);
  const auto& pages = sprite->skeleton->GetAtlas()->pages();
  ASSERT_EQ(pages.size(), 2u);
  for (const auto& page : pages) {
    EXPECT_EQ(page->width, 16);
    EXPECT_EQ(page->height, 16);
    EXPECT_EQ(static_cast<SkeletonPageTexture*>(page->rendererObject)->entry, sprite->tpes[0]);
  }
}

TEST_F(SkeletonGameTest, ABrokenSkeletonTextIsReportedAndLeavesNoSkeleton) {
  gamekit::SkeletonSpriteDesc s = HeroSprite();
  s.json = R"({ "bones": [ { "name": "root" } ], "slots": [ { "name": "a", "bone": "nope" } ] })";
  ASSERT_TRUE(Load(GameWith({s})));
  CSprite* sprite = Sprite_Get(0);
  ASSERT_NE(sprite, nullptr);
  EXPECT_EQ(sprite->skeleton, nullptr);
  EXPECT_GE(Skeleton_ErrorCount(), 1);
  const std::string console = Console();
  EXPECT_NE(console.find("Spine Error:"), std::string::npos) << console;
  const std::string report = "Spine Error Detected: spr_hero - " + Skeleton_LastError();
  const size_t at = console.find(report);
  ASSERT_NE(at, std::string::npos) << console;
  // Framed by lines of "!".
  EXPECT_EQ(console.rfind("!!!!!!!!\n", at) != std::string::npos, true);
  EXPECT_NE(console.find("!!!!!!!!", at), std::string::npos);
}

TEST_F(SkeletonGameTest, PayloadsThatRunPastTheFileAreRefused) {
  struct Case {
    const char* what;
    uint32_t word;  // the payload word replaced (0 version, 2 json length, 3 atlas length, 4 page count)
    uint32_t value;
  };
  const Case cases[] = {
      {"json length", 2, 0x7FFFFFF0u},
      {"atlas length", 3, 0x7FFFFFF0u},
      {"page count", 4, 0x10000000u},
      {"no pages", 4, 0},
      {"unknown version", 0, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gamekit::GameDesc d = GameWith({HeroSprite()});
    // The payload follows the frame count and the page offsets.
    std::vector<uint8_t>& payload = d.sprites[0].type_data;
    std::memcpy(payload.data() + 4 * c.word, &c.value, 4);
    out_.Clear();
    ASSERT_TRUE(Load(d));
    EXPECT_EQ(Sprite_Get(0)->skeleton, nullptr);
    EXPECT_NE(Console().find("Spine Error Detected: spr_hero"), std::string::npos) << Console();
  }
}

}  // namespace
}  // namespace skeleton_sprite_test

namespace skeleton_sprite_test {

// sprite_prefetch and sprite_flush of a skeleton sprite prepare its atlas
// pages (nothing to write when each page has a texture) and give -1 as for
// every skeleton sprite; one without skeleton data says so.
TEST_F(SkeletonGameTest, PrefetchAndFlushOfASkeletonSpriteTouchItsPagesAndRefuse) {
  gamekit::SkeletonSpriteDesc broken = HeroSprite();
  broken.name = "spr_broken";
  broken.json = R"({ "bones": [ { "name": "root" } ], "slots": [ { "name": "a", "bone": "nope" } ] })";
  ASSERT_TRUE(Load(GameWith({HeroSprite(), broken})));
  ASSERT_NE(Sprite_Get(0)->skeleton, nullptr);
  ASSERT_EQ(Sprite_Get(1)->skeleton, nullptr);
  BuiltinFunction_Clear();
  Resource_InitFunctions();
  const auto call = [](const char* name, int32_t sprite) {
    RValue arg;
    RValue_SetReal(&arg, sprite);
    RValue result;
    RValue_SetUndefined(&result);
    BuiltinFunction_Record(BuiltinFunction_Find(name))->handler(&result, nullptr, nullptr, 1, &arg);
    return result.val;
  };
  for (const char* name : {"sprite_prefetch", "sprite_flush"}) {
    SCOPED_TRACE(name);
    const size_t before = Console().size();
    EXPECT_EQ(call(name, 0), -1);
    EXPECT_EQ(Console().substr(before).find(name), std::string::npos) << Console().substr(before);
    EXPECT_EQ(call(name, 1), -1);
    EXPECT_NE(Console().substr(before).find(std::string(name) + ": spine sprite does not have skeleton (sprite id 1)"),
              std::string::npos)
        << Console().substr(before);
  }
  BuiltinFunction_Clear();
}

}  // namespace skeleton_sprite_test
