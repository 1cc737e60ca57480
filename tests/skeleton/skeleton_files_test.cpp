// Skeleton sprites from files: sprite_add of "dir/hero.json" and of
// "dir/hero" reads dir/hero.atlas and dir/hero.json (the save area before
// the bundle) with the page image the atlas names, made by ImageMagick as
// PNG, GIF and JPEG or written here as a "RAW " block; lying and truncated
// images leave the page without texture; the sprite frees its page
// textures, and only those.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "skeleton/skeleton_sprite.h"
#include "sprite/sprite_add_fixture.h"
#include "skeleton/skeleton_sprite_fixture.h"

namespace skeleton_sprite_test {
namespace {

using sprite_add_test::Bytes;

std::string AtlasNaming(const std::string& page, int32_t w = 16, int32_t h = 16) {
  return page + "\nsize: " + std::to_string(w) + ", " + std::to_string(h) +
         "\nfilter: Nearest, Nearest\nred\n  bounds: 0, 0, 8, 8\nblue\n  bounds: 8, 0, 8, 8\n";
}

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The hero page in the format of the extension, converted by ImageMagick
// from the PNG gamekit writes.
Bytes PageFile(const std::string& ext, int32_t w = 16) {
  gamekit::TexturePageDesc page;
  page.width = static_cast<uint32_t>(w);
  page.height = 16;
  page.pixels.assign(static_cast<size_t>(w) * 16, 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < w; ++x) page.pixels[static_cast<size_t>(y * w + x)] = x < w / 2 ? kRed : kBlue;
  const std::vector<uint8_t> png = gamekit::EncodePagePng(page);
  if (ext == "png") return png;
  const std::string dir = ENGINE_TEST_DATA_DIR;
  const std::string in = dir + "/skeleton_page_in.png", out = dir + "/skeleton_page_out." + ext;
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  const std::string command = "convert " + in + " " + out;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream f(out, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::remove(in.c_str());
  std::remove(out.c_str());
  return bytes;
}

Bytes RawPage(uint32_t w, uint32_t h, uint32_t claimed_w, uint32_t claimed_h) {
  Bytes b = {'R', 'A', 'W', ' '};
  for (uint32_t v : {claimed_w, claimed_h, 0u})
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  for (uint32_t i = 0; i < w * h; ++i)
    for (int k = 0; k < 4; ++k) b.push_back(k == 3 ? 255 : (k == 0 ? 255 : 0));
  return b;
}

class SkeletonFilesTest : public sprite_add_test::SpriteAddTest {
 protected:
  void TearDown() override {
    sprite_add_test::SpriteAddTest::TearDown();
    Skeleton_RemoveRuntimeHooks();
  }
  // Writes dir/hero.atlas (naming `page`), dir/hero.json and the page file
  // into the bundle.
  void WriteHero(const std::string& page, const Bytes& image, int32_t declared_w = 16) {
    WriteBundle("dir/hero.atlas", ToBytes(AtlasNaming(page, declared_w)));
    WriteBundle("dir/hero.json", ToBytes(kHeroJson));
    WriteBundle("dir/" + page, image);
  }
  CSprite* Added(const char* name) {
    const int32_t index = Sprite_Add(name, 1, false, false, 0, 0);
    return index >= 0 ? Sprite_Get(index) : nullptr;
  }
  static int32_t TexturesInUse() {
    int32_t n = 0;
    for (int32_t i = 0; i < GR_Texture_Count(); ++i) n += GR_Texture_GetRecord(i) != nullptr ? 1 : 0;
    return n;
  }
};

TEST_F(SkeletonFilesTest, EveryPageFormatLoadsAndFreesItsTexture) {
  struct Case {
    const char* ext;
    Bytes image;
  };
  const Case cases[] = {
      {"png", PageFile("png")}, {"gif", PageFile("gif")}, {"jpg", PageFile("jpg")}, {"raw", RawPage(16, 16, 16, 16)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    ASSERT_FALSE(c.image.empty());
    WriteHero(std::string("hero.") + c.ext, c.image);
    const int32_t before = TexturesInUse();
    CSprite* sprite = Added("dir/hero.json");
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->type, SPRITE_TYPE_SKELETON);
    ASSERT_NE(sprite->skeleton, nullptr);
    EXPECT_TRUE(sprite->skeleton->IsValid());
    EXPECT_EQ(sprite->skeleton->OwnedTextureCount(), 1);
    const int32_t texture = sprite->skeleton->GetAtlasPageTexture(0);
    ASSERT_GE(texture, 0);
    EXPECT_EQ(GR_Texture_GetRecord(texture)->width, 16);
    EXPECT_EQ(TexturesInUse(), before + 1);
    // The size and box come from the setup pose: x -4..24, y -4..4.
    EXPECT_EQ(sprite->width, 28);
    EXPECT_EQ(sprite->height, 8);
    Sprite_Delete(sprite->index);
    EXPECT_EQ(TexturesInUse(), before);
  }
}

TEST_F(SkeletonFilesTest, ANameWithoutItsExtensionLoadsTheSameFiles) {
  WriteHero("hero.png", PageFile("png"));
  CSprite* sprite = Added("dir/hero");
  ASSERT_NE(sprite, nullptr);
  ASSERT_NE(sprite->skeleton, nullptr);
  EXPECT_EQ(sprite->skeleton->GetAtlas()->pages().front()->name, "hero.png");
  EXPECT_NE(Console().find("First region name: red, x: 0, y: 0"), std::string::npos);
  EXPECT_NE(Console().find("First page name: hero.png, size: 16, 16"), std::string::npos);
  EXPECT_NE(Console().find("Default skin name: default"), std::string::npos);
}

TEST_F(SkeletonFilesTest, TheSaveAreaWinsOverTheBundle) {
  WriteHero("hero.png", PageFile("png"));
  // The save area's atlas names another page of another size.
  WriteSave("dir/hero.atlas", ToBytes(AtlasNaming("saved.png", 32)));
  WriteSave("dir/saved.png", PageFile("png", 32));
  CSprite* sprite = Added("dir/hero.json");
  ASSERT_NE(sprite, nullptr);
  ASSERT_NE(sprite->skeleton, nullptr);
  const skel::AtlasPage& page = *sprite->skeleton->GetAtlas()->pages().front();
  EXPECT_EQ(page.name, "saved.png");
  EXPECT_EQ(page.width, 32);
}

TEST_F(SkeletonFilesTest, APageTakesTheSizeOfItsImage) {
  WriteHero("hero.png", PageFile("png", 32), 16);
  CSprite* sprite = Added("dir/hero.json");
  ASSERT_NE(sprite, nullptr);
  ASSERT_NE(sprite->skeleton, nullptr);
  const skel::AtlasPage& page = *sprite->skeleton->GetAtlas()->pages().front();
  EXPECT_EQ(page.width, 32);
  EXPECT_EQ(page.height, 16);
  EXPECT_EQ(GR_Texture_GetRecord(sprite->skeleton->GetAtlasPageTexture(0))->width, 32);
}

TEST_F(SkeletonFilesTest, BadPagesAreRefusedAndMissingFilesLoadNothing) {
  struct Case {
    const char* what;
    Bytes image;
  };
  Bytes truncated = PageFile("png");
  truncated.resize(truncated.size() / 2);
  const Case cases[] = {
      {"RAW claiming more pixels than it holds", RawPage(4, 4, 16, 16)},
      {"RAW of width 0", RawPage(0, 0, 0, 16)},
      {"RAW of a size past the limits", RawPage(1, 1, 0x40000000u, 0x40000000u)},
      {"a truncated PNG", truncated},
      {"no image at all", ToBytes("hello")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteHero("hero.img", c.image);
    CSprite* sprite = Added("dir/hero.json");
    ASSERT_NE(sprite, nullptr);
    ASSERT_NE(sprite->skeleton, nullptr);
    EXPECT_EQ(sprite->skeleton->GetAtlasPageTexture(0), -1);
    EXPECT_EQ(sprite->skeleton->OwnedTextureCount(), 0);
    Sprite_Delete(sprite->index);
  }
  EXPECT_EQ(Added("dir/nobody.json"), nullptr);
  // An atlas without its skeleton file.
  WriteBundle("dir/lonely.atlas", ToBytes(AtlasNaming("hero.img")));
  WriteBundle("dir/lonely.json", ToBytes("{ broken"));
  EXPECT_EQ(Added("dir/lonely.json"), nullptr);
}

// A skeleton file may place its attachments anywhere a float reaches: an
// extent past the int32 range gives the sprite the widest size and no
// setup-pose size, the rest of the pose as it is.
TEST_F(SkeletonFilesTest, ASetupPoseWiderThanTheIntegersHasNoSizeOfItsOwn) {
  // The pose's extent is that of the region on the root (-4..4) and the
  // mesh on the arm bone (20 along x, -4..4 about it).
  const std::string hero = kHeroJson;
  const std::string arm = "\"parent\": \"root\", \"x\": 20 }";
  const std::string red = "\"red\": { \"width\": 8";
  ASSERT_NE(hero.find(arm), std::string::npos);
  ASSERT_NE(hero.find(red), std::string::npos);
  const struct {
    const char* what;
    const char* arm;
    const char* red;
    int32_t width, height;  // the sprite's (0: not looked at, float rounding at 3e9 decides it)
  } cases[] = {
      {"3e9 wide", "\"parent\": \"root\", \"x\": 3e9 }", nullptr, 2147483647, 0},
      {"3e9 high", "\"parent\": \"root\", \"x\": 20, \"y\": 3e9 }", nullptr, 0, 2147483647},
      {"wider than a float holds", "\"parent\": \"root\", \"x\": 3e38 }", "\"red\": { \"x\": -3e38, \"width\": 8",
       2147483647, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string json = hero;
    json.replace(json.find(arm), arm.size(), c.arm);
    if (c.red != nullptr) json.replace(json.find(red), red.size(), c.red);
    WriteHero("hero.png", PageFile("png"));
    WriteBundle("dir/hero.json", ToBytes(json));
    CSprite* sprite = Added("dir/hero.json");
    ASSERT_NE(sprite, nullptr);
    ASSERT_NE(sprite->skeleton, nullptr);
    if (c.width != 0) {
      EXPECT_EQ(sprite->width, c.width);
    }
    if (c.height != 0) {
      EXPECT_EQ(sprite->height, c.height);
    }
    int32_t w = -1, h = -1;
    EXPECT_FALSE(Skeleton_ComputeSize(sprite->skeleton, &w, &h));
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
    Sprite_Delete(sprite->index);
  }
  WriteHero("hero.png", PageFile("png"));
  CSprite* sprite = Added("dir/hero.json");
  ASSERT_NE(sprite, nullptr);
  int32_t w = -1, h = -1;
  ASSERT_TRUE(Skeleton_ComputeSize(sprite->skeleton, &w, &h));
  EXPECT_EQ(w, 28);
  EXPECT_EQ(h, 8);
}

}  // namespace
}  // namespace skeleton_sprite_test

namespace skeleton_sprite_test {
namespace {

// sprite_add_ext under the texture load manager: the texts parsed at once,
// the page files read and decoded by the manager's jobs, the sprite made;
// files that are missing or hold no skeleton end the request with a failure.
TEST_F(SkeletonFilesTest, AsynchronousLoadsEndWithTheirEvents) {
  StartStreaming();
  WriteHero("hero.png", PageFile("png"));
  WriteBundle("dir/lonely.json", ToBytes(kHeroJson));  // its atlas is missing
  WriteBundle("hero.json", ToBytes(kHeroJson));
  struct Case {
    const char* name;
    bool prefetch;
    double status;
  };
  const Case cases[] = {
      {"dir/hero.json", false, 0},    // read, then made (states 2, 6)
      {"dir/hero.json", true, 0},     // read, decoded, made (2, 4, 6)
      {"dir/lonely.json", false, -4}, // a missing text (13)
      {"hero.json", false, -3},       // no directory: no skeleton files (12)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t index = Sprite_AddExt(c.name, 1, 0, 0, c.prefetch);
    ASSERT_GE(index, 0);
    ASSERT_TRUE(RunRequestsToTheEnd());
    const std::vector<ImageEvent> events = TakeImageEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].status, c.status);
    if (c.status != 0) continue;
    CSprite* sprite = Sprite_Get(index);
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->type, SPRITE_TYPE_SKELETON);
    ASSERT_NE(sprite->skeleton, nullptr);
    EXPECT_TRUE(sprite->skeleton->IsValid());
    const int32_t texture = sprite->skeleton->GetAtlasPageTexture(0);
    ASSERT_GE(texture, 0);
    EXPECT_EQ(GR_Texture_GetRecord(texture)->width, 16);
    EXPECT_EQ(sprite->skeleton->OwnedTextureCount(), 1);
  }
}

}  // namespace
}  // namespace skeleton_sprite_test
