// Atlas text: both region forms, page values, the page hooks, manual
// creation, and malformed text.
#include "skeleton_fixtures.h"

namespace skeleton_test {
namespace {

// Records the calls made to the page hooks. The hooks are plain functions without a context
// argument, so the log has to be static. It outlives a single test and must be cleared before use.
struct PageHookLog {
  static inline std::vector<std::string> created, disposed;
  static void create(skel::AtlasPage* page, const char* path) {
    created.push_back(path);
    page->rendererObject = page;  // any non-null texture
  }
  static void dispose(skel::AtlasPage* page) { disposed.push_back(std::string(page->name)); }
};

class AtlasTest : public SkeletonTest {};

TEST_F(AtlasTest, ReadsPagesAndRegionsOfTheBoundsForm) {
  AtlasPtr atlas = fixtureAtlas();
  // On failure the message shows what the reader last logged.
  ASSERT_TRUE(atlas) << ErrorLog::last;
  ASSERT_EQ(atlas->pages().size(), 1u);
  const skel::AtlasPage& page = *atlas->pages()[0];
  EXPECT_EQ(page.name, "fixture.png");
  EXPECT_EQ(page.width, 256);
  EXPECT_EQ(page.height, 128);
  EXPECT_EQ(page.format, skel::AtlasFormat::RGBA8888);
  EXPECT_EQ(page.minFilter, skel::AtlasFilter::Linear);
  EXPECT_EQ(page.magFilter, skel::AtlasFilter::Linear);
  EXPECT_EQ(page.uWrap, skel::AtlasWrap::ClampToEdge);
  EXPECT_TRUE(page.pma);
  ASSERT_EQ(atlas->regions().size(), 4u);

  const skel::AtlasRegion* arm = atlas->findRegion("arm");
  ASSERT_TRUE(arm);
  EXPECT_EQ(arm->page, &page);
  EXPECT_EQ(arm->degrees, 90);
  EXPECT_TRUE(arm->rotate);
  // Width and height are those of the upright image. The rotation shows in the texture coordinates
  // below: u runs from 50 to 60 and v from 2 to 32.
  EXPECT_EQ(arm->width, 30);
  EXPECT_EQ(arm->height, 10);
  // Packed sideways: 10 wide and 30 tall on the page.
  EXPECT_FLOAT_EQ(arm->u, 50 / 256.0f);
  EXPECT_FLOAT_EQ(arm->v, 2 / 128.0f);
  EXPECT_FLOAT_EQ(arm->u2, 60 / 256.0f);
  EXPECT_FLOAT_EQ(arm->v2, 32 / 128.0f);
  EXPECT_EQ(arm->originalWidth, 30);
  EXPECT_EQ(arm->index, -1);

  const skel::AtlasRegion* hand = atlas->findRegion("hand");
  ASSERT_TRUE(hand);
  EXPECT_EQ(hand->offsetX, 2);
  EXPECT_EQ(hand->offsetY, 3);
  EXPECT_EQ(hand->originalWidth, 20);
  EXPECT_EQ(hand->originalHeight, 22);
  EXPECT_FALSE(hand->rotate);
  EXPECT_EQ(atlas->findRegion("nothing"), nullptr);
}

// The first page uses spaced, indented lines with xy and size. The second has Windows line
// endings, no spaces and a bounds line, so one text covers both forms and the trimming of carriage
// returns.
TEST_F(AtlasTest, ReadsTheOlderFormWithSeveralPages) {
  const char text[] =
      "\nold.png\nsize: 64,64\nformat: RGB565\nfilter: Nearest,MipMapLinearLinear\nrepeat: xy\n"
      "head\n  rotate: true\n  xy: 4, 8\n  size: 10, 20\n  orig: 12, 24\n  offset: 1, 2\n  index: 3\n"
      "tail\n  rotate: false\n  xy: 30, 30\n  size: 5, 6\n  index: -1\n"
      "\nsecond.png\r\nsize:32,16\r\nfilter:Linear,Linear\r\nrepeat:x\r\nfoot\r\nbounds:0,0,8,8\r\nrotate:180\r\n";
  // Subtracting 1 leaves the terminating NUL of the array out of the length.
  AtlasPtr atlas(skel::Atlas::create(text, sizeof text - 1, nullptr, nullptr));
  ASSERT_TRUE(atlas) << ErrorLog::last;
  ASSERT_EQ(atlas->pages().size(), 2u);
  const skel::AtlasPage& old = *atlas->pages()[0];
  EXPECT_EQ(old.format, skel::AtlasFormat::RGB565);
  // The filter line gives the minifying filter first and the magnifying one second.
  EXPECT_EQ(old.magFilter, skel::AtlasFilter::MipMapLinearLinear);
  EXPECT_EQ(old.uWrap, skel::AtlasWrap::Repeat);
  EXPECT_EQ(old.vWrap, skel::AtlasWrap::Repeat);
  // The page has no pma line, which reads as false.
  EXPECT_FALSE(old.pma);
  const skel::AtlasRegion* head = atlas->findRegion("head");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->x, 4);
  EXPECT_EQ(head->y, 8);
  EXPECT_EQ(head->width, 10);
  EXPECT_EQ(head->height, 20);
  EXPECT_EQ(head->originalWidth, 12);
  EXPECT_EQ(head->originalHeight, 24);
  EXPECT_EQ(head->offsetX, 1);
  EXPECT_EQ(head->offsetY, 2);
  EXPECT_EQ(head->index, 3);
  // The word true stands for 90 degrees; other turns are written as a number, like the 180 of
  // foot.
  EXPECT_EQ(head->degrees, 90);
  // A quarter turn swaps the sides on the page, so the height of 20 is added to x and the width of
  // 10 to y.
  EXPECT_FLOAT_EQ(head->u2, (4 + 20) / 64.0f);
  EXPECT_FLOAT_EQ(head->v2, (8 + 10) / 64.0f);
  const skel::AtlasRegion* tail = atlas->findRegion("tail");
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->originalWidth, 5);  // no orig: the size
  EXPECT_FALSE(tail->rotate);
  const skel::AtlasRegion* foot = atlas->findRegion("foot");
  ASSERT_TRUE(foot);
  EXPECT_EQ(foot->page, atlas->pages()[1].get());
  EXPECT_EQ(foot->degrees, 180);
  EXPECT_EQ(atlas->pages()[1]->uWrap, skel::AtlasWrap::Repeat);
  EXPECT_EQ(atlas->pages()[1]->vWrap, skel::AtlasWrap::ClampToEdge);
}

TEST_F(AtlasTest, PageHooksRunOncePerPageWithTheDirectory) {
  PageHookLog::created.clear();
  PageHookLog::disposed.clear();
  // The hooks are set for the library and not for one atlas, so this must come before the atlas is
  // created. The second page below has no regions and still gets its call.
  skel::setAtlasPageHooks(&PageHookLog::create, &PageHookLog::dispose);
  const char text[] = "a.png\nsize: 4, 4\nr\nbounds: 0, 0, 1, 1\n\nb.png\nsize: 8, 8\n";
  {
    AtlasPtr atlas(skel::Atlas::create(text, sizeof text - 1, "dir/sub", nullptr));
    ASSERT_TRUE(atlas);
    EXPECT_EQ(PageHookLog::created, (std::vector<std::string>{"dir/sub/a.png", "dir/sub/b.png"}));
    // The hook stored the address it was given. Finding the same address here shows that it
    // received the page the atlas keeps, not a temporary copy.
    EXPECT_EQ(atlas->pages()[0]->rendererObject, atlas->pages()[0].get());
  }
  // The atlas was destroyed at the end of the block above, which runs the dispose hook in page
  // order.
  EXPECT_EQ(PageHookLog::disposed, (std::vector<std::string>{"a.png", "b.png"}));
  // A failed read makes no texture.
  PageHookLog::created.clear();
  // The first page is sound and the second has a width of 0. The create hook must therefore wait
  // until the whole text has been read, or a texture would be left over for the first page.
  const char broken[] = "a.png\nsize: 4, 4\n\nb.png\nsize: 0, 8\n";
  EXPECT_FALSE(skel::Atlas::create(broken, sizeof broken - 1, "", nullptr));
  EXPECT_TRUE(PageHookLog::created.empty());
}

TEST_F(AtlasTest, PagesAndRegionsMadeByHand) {
  AtlasPtr atlas(skel::Atlas::createEmpty());
  skel::AtlasPage* page = atlas->addPage("texture page 3");
  // The page size has to be set before updateUVs(), which divides by it.
  page->width = 100;
  page->height = 50;
  skel::AtlasRegion* region = atlas->addRegion(page, "sprite");
  region->x = 10, region->y = 5, region->width = 20, region->height = 10;
  region->originalWidth = 20, region->originalHeight = 10;
  // Changing the fields does not move the texture coordinates until this call. It gives u = 10 /
  // 100 and v2 = (5 + 10) / 50.
  region->updateUVs();
  EXPECT_FLOAT_EQ(region->u, 0.1f);
  EXPECT_FLOAT_EQ(region->v2, 0.3f);
  EXPECT_EQ(atlas->findRegion("sprite"), region);

  // The attachment loader finds it for a custom region attachment.
  skel::AtlasAttachmentLoader loader(atlas.get());
  // The region is looked up by the path, sprite, and not by the attachment's name, custom. The
  // atlas is declared earlier and so outlives the loader that points to it.
  skel::Owned<skel::Attachment> made(
      loader.createAttachment(nullptr, skel::AttachmentType::Region, "custom", "sprite"));
  ASSERT_TRUE(made);
  auto& r = static_cast<skel::RegionAttachment&>(*made);
  EXPECT_EQ(r.region, region);
  EXPECT_FLOAT_EQ(r.uvs[0], 0.1f);  // bottom left: u, v2
  EXPECT_FLOAT_EQ(r.uvs[1], 0.3f);
  // A failed lookup gives an empty result, with the reason left in the loader's error().
  EXPECT_FALSE(loader.createAttachment(nullptr, skel::AttachmentType::Mesh, "m", "missing"));
  EXPECT_NE(std::string(loader.error()).find("region not found in atlas: missing"), std::string::npos);
}

TEST_F(AtlasTest, MalformedTextGivesNullAndTheLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"p.png\nsize: 0, 4\n", "atlas line 2: page size must be positive"},
      {"p.png\nsize: -4, 4\n", "atlas line 2: page size must be positive"},
      {"p.png\nsize: 4\n", "atlas line 2: wrong number of values for: size"},
      {"p.png\nsize: 4, x\n", "atlas line 2: not an integer: x"},
      {"p.png\nsize: 4, 4, 4, 4, 4\n", "too many values"},
      {"p.png\nr\n", "page has no size"},
      {"p.png\nformat: RGBA9\n", "unknown page format"},
      {"p.png\nfilter: Linear\n", "wrong number of values for: filter"},
      {"p.png\nrepeat: z\n", "unknown repeat"},
      {"p.png\npma: maybe\n", "not true or false"},
      {"bounds: 0, 0, 4, 4\n", "atlas line 1: values before a page name"},
      {"p.png\nbounds: 0, 0, 4, 4\n", "region values before a region name"},
      {"p.png\nsize: 4, 4\nr\nbounds: 0, 0, 4\n", "atlas line 4: wrong number of values for: bounds"},
      {"p.png\nsize: 4, 4\nr\nbounds: 0, -1, 4, 4\n", "value out of range"},
      {"p.png\nsize: 4, 4\nr\nbounds: 0, 0, 4, 99999999999\n", "not an integer"},
      {"p.png\nsize: 4, 4\nr\nrotate: 45\n", "rotation is not a multiple of 90"},
      {"p.png\nsize: 4, 4\nr\n: 3\n", "line without a key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Cleared for each case, so that a message left by the previous one cannot satisfy the last
    // check.
    ErrorLog::last.clear();
    skel::String error;
    EXPECT_FALSE(skel::Atlas::create(c.text, std::strlen(c.text), "", nullptr, &error));
    EXPECT_NE(std::string(error).find(c.error), std::string::npos) << error;
    // The same message must reach the caller's string and the error log.
    EXPECT_EQ(ErrorLog::last, std::string(error));
  }
  // Empty text is an empty atlas; a NUL ends the text.
  AtlasPtr empty(skel::Atlas::create("", 0, "", nullptr));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->pages().empty());
  // The length passed below covers the text after the embedded NUL too, so the reader itself has
  // to stop there. With strlen the rest would never reach it.
  const char withNul[] = "p.png\nsize: 4, 4\n\0garbage: x";
  AtlasPtr cut(skel::Atlas::create(withNul, sizeof withNul - 1, "", nullptr));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->pages().size(), 1u);
}

}  // namespace
}  // namespace skeleton_test
