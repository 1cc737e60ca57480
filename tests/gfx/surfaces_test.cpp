// Surfaces and the render-target stack on the recording device.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/thread.h"
#include "services/game_header.h"
#include "gfx/bitmap.h"
#include "gfx/graphics.h"
#include "gfx/surfaces.h"
#include "gfx/texture_table.h"
#include "gfx/view_area.h"
#include "value/ref_array.h"
#include "value/rvalue.h"
#include "recording_fixture.h"
#include "value/value_hooks.h"

#include "gfx/camera_manager.h"

namespace {

// Collects the raised messages, one to a line. It is a global because the hook that fills it
// captures nothing.
std::string g_surface_raised;

class SurfaceTest : public gfx_test::RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    // Textures and surfaces left from an earlier test are dropped before the start, so that
    // surface ids begin at 0 and the texture counts are this test's own.
    GR_Texture_FreeAllWithBackends();
    Surfaces_Reset();
    g_surface_raised.clear();
    Thread_InitMainThread();
    ValueHooks hooks{};
    hooks.report_runtime_error = [](const char* text) { g_surface_raised += std::string(text) + "\n"; };
    Value_InstallHooks(&hooks);
    Start(64, 48);
  }
  void TearDown() override {
    // The camera test turns this on, and the header outlives the test, so it is set back here for
    // the tests that follow.
    GameHeader().format2 = false;
    g_CameraManager.DestroyAll();
    Camera_DefaultID = -1;
    Surfaces_Reset();
    GR_Texture_FreeAllWithBackends();
    Value_InstallHooks(nullptr);
    Thread_ShutdownMainThread();
    RecordingTest::TearDown();
  }
  // Empties the text as it returns it, so each check sees only what was raised since the last one,
  // and an empty result means that nothing was.
  static std::string TakeRaised() {
    std::string out;
    out.swap(g_surface_raised);
    return out;
  }
  // Goes through two tables: the surface id gives a texture id, and that gives the back end's
  // texture.
  static Graphics::BackendTexture* BackendOfSurface(int32_t id) {
    return GR_Texture_GetBackend(GR_Surface_GetTexture(id));
  }
  static std::vector<int32_t> Viewport() {
    int32_t vp[4];
    Graphics::GetViewport(vp);
    return {vp[0], vp[1], vp[2], vp[3]};
  }
};

// The two texts differ only in the case of their first letter. The search is case-sensitive, so a
// match tells which of the two stacks was full.
constexpr const char* kStackFull =
    "Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().";
constexpr const char* kBackEndStackFull =
    "surface stack is full - ensure surface_reset_target() is called for each surface_set_target().";

TEST_F(SurfaceTest, IdsComeFromTheCounterAndAreNeverReused) {
  // An existing id of -1 asks for a new surface with an id from the counter.
  EXPECT_EQ(GR_Surface_Create(8, 8, -1, 6), 0) << "the first surface gets id 0";
  EXPECT_EQ(GR_Surface_Create(8, 8, -1, 6), 1);
  EXPECT_EQ(GR_Surface_Create(8, 8, -1, 6), 2);
  GR_Surface_Free(1, false);
  EXPECT_FALSE(GR_Surface_Exists(1));
  EXPECT_EQ(GR_Surface_Create(8, 8, -1, 6), 3) << "a freed id is not handed out again";
  // Ids 0, 2 and 3 are left of the four created.
  EXPECT_EQ(Surface_Count(), 3);

  // The counter steps past ids already in the table; ids 4 and 132 share a
  // bucket, and removing one leaves the other.
  GR_Surface_Insert(4, new Surface{4, -1, 0, 0});
  GR_Surface_Insert(132, new Surface{132, -1, 0, 0});
  // The counter stood at 4, which the insert above had taken, so it moves on to 5. Id 132 lies
  // ahead and does not matter yet.
  EXPECT_EQ(GR_Surface_Create(8, 8, -1, 6), 5);
  EXPECT_TRUE(GR_Surface_Delete(4));
  EXPECT_FALSE(GR_Surface_Exists(4));
  EXPECT_TRUE(GR_Surface_Exists(132));
  EXPECT_FALSE(GR_Surface_Delete(4));
  EXPECT_EQ(GR_Surface_Create(4, 4, 77, 6), -1) << "an unknown existing id";
}

TEST_F(SurfaceTest, AnInvalidatedSurfaceIsReCreatedUnderItsId) {
  const int32_t id = GR_Surface_Create(8, 8, -1, 6);
  // Invalidating drops the texture and the size but keeps the entry, so an id that a game has
  // stored stays valid and can be given a new texture.
  ASSERT_EQ(GR_Surface_Invalidate(id), true);
  EXPECT_EQ(GR_Surface_GetTexture(id), -1);
  EXPECT_EQ(GR_Surface_GetWidth(id), 0);
  EXPECT_TRUE(GR_Surface_Exists(id)) << "an invalidated surface keeps its id";
  // Passing the id of an entry that exists rebuilds that surface with the new size instead of
  // taking an id from the counter.
  EXPECT_EQ(GR_Surface_Create(16, 12, id, 6), id);
  EXPECT_EQ(GR_Surface_GetWidth(id), 16);
  EXPECT_EQ(GR_Surface_GetHeight(id), 12);
  EXPECT_NE(BackendOfSurface(id), nullptr);
  GR_Surface_Free(id, false);
  EXPECT_FALSE(GR_Surface_Invalidate(id));
}

TEST_F(SurfaceTest, ApplicationSurfaceSizeIsTheRecordedOne) {
  EXPECT_EQ(GR_ApplicationSurface, kNoApplicationSurface);
  EXPECT_EQ(GR_Surface_GetWidth(kNoApplicationSurface), -1) << "after a game start";
  // Ids count up by one, so the id after this surface's is known in advance. That lets the
  // application surface be named before it exists, and its creation then records the size.
  const int32_t next = GR_Surface_Create(4, 4, -1, 6) + 1;
  GR_ApplicationSurface = next;
  ASSERT_EQ(GR_Surface_Create(40, 30, -1, 6), next);
  EXPECT_EQ(GR_Surface_GetWidth(next), 40);
  EXPECT_EQ(GR_ApplicationSurfaceHeight, 30);
  GR_Surface_Invalidate(next);
  // An ordinary surface without a texture reports 0 instead, as the test above shows.
  EXPECT_EQ(GR_Surface_GetWidth(next), 1) << "no texture: 1 x 1";
  EXPECT_EQ(GR_Surface_GetHeight(next), 1);
  GR_Surface_Free(next, false);
  EXPECT_TRUE(GR_Surface_Exists(next)) << "the application surface is freed only by force";
  GR_Surface_Free(next, true);
  EXPECT_FALSE(GR_Surface_Exists(next));
  // Leaves an ordinary surface in the table, so that FreeAll has something to remove besides
  // resetting the application surface.
  GR_Surface_Create(4, 4, -1, 6);
  GR_Surface_FreeAll();
  EXPECT_EQ(Surface_Count(), 0);
  EXPECT_EQ(GR_ApplicationSurface, kNoApplicationSurface);
}

TEST_F(SurfaceTest, FormatNames) {
  // The formats are 6 and 9 to 15. The other rows are the gap at 7 and 8 and values outside the
  // range on both sides, which get the unknown name and no error.
  const struct {
    int32_t code;
    const char* name;
    bool is_format;
  } cases[] = {{6, "surface_rgba8unorm", true},   {9, "surface_r16float", true},
               {10, "surface_r32float", true},    {11, "surface_rgba4unorm", true},
               {12, "surface_r8unorm", true},     {13, "surface_rg8unorm", true},
               {14, "surface_rgba16float", true}, {15, "surface_rgba32float", true},
               {0, "surface_unknown", false},     {7, "surface_unknown", false},
               {8, "surface_unknown", false},     {16, "surface_unknown", false},
               {-1, "surface_unknown", false}};
  for (const auto& c : cases) {
    EXPECT_STREQ(GR_Surface_FormatName(c.code), c.name) << c.code;
    EXPECT_EQ(GR_Surface_IsFormat(c.code), c.is_format) << c.code;
  }
}

// A pixel read from the target gives the value of its format, reading
// only the pixel's own bytes (one or two for the narrow formats; ASan
// checks the read): the narrow formats as a number, the float ones as
// four channels with the half floats' values.
TEST_F(SurfaceTest, APixelOfTheTargetReadsAsItsFormatShowsIt) {
  struct Case {
    int32_t format;
    std::vector<uint8_t> pixel;
    double number;                 // formats read as one number
    std::vector<double> channels;  // formats read as an array
  };
  // Bytes are read low byte first: 11 22 33 80 gives 0x80332211, and 34 12 gives 0x1234. The half
  // float 00 C1 is 0xC100: the sign is set, the exponent is 16 - 15 = 1 and the fraction is 0.25,
  // so the value is -1.25 * 2 = -2.5. FF 7B is 0x7BFF, the largest half float, 65504.
  const Case cases[] = {
      {6, {0x11, 0x22, 0x33, 0x80}, 0x80332211u, {}},
      {12, {0xAB}, 0xAB, {}},
      {13, {0x34, 0x12}, 0x1234, {}},
      {9, {0x00, 0xC1}, 0, {-2.5, 0, 0, 0}},
      {14, {0x00, 0x3C, 0x00, 0x38, 0x00, 0xC0, 0xFF, 0x7B}, 0, {1, 0.5, -2, 65504}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const int32_t id = GR_Surface_Create(2, 2, -1, c.format);
    ASSERT_GE(id, 0);
    std::vector<uint8_t> pixels;
    // All four pixels are alike and the last one, (1, 1), is read, so reading too many bytes would
    // run past the end of the surface's pixels.
    for (int i = 0; i < 4; ++i) pixels.insert(pixels.end(), c.pixel.begin(), c.pixel.end());
    Graphics::WriteSurfacePixels(pixels.data(), BackendOfSurface(id), 2, 2);
    // GR_D3D_GetPixel takes no surface: it reads whatever target is bound.
    ASSERT_TRUE(GR_Surface_SetTarget(0, id));
    RValue out;
    RValue_SetUndefined(&out);
    ASSERT_TRUE(GR_D3D_GetPixel(1, 1, &out));
    GR_Surface_ResetTarget();
    // A case without channels is one whose format reads as a single number.
    if (c.channels.empty()) {
      ASSERT_EQ(RValue_GetKind(&out), static_cast<uint32_t>(VALUE_REAL));
      EXPECT_EQ(out.val, c.number);
    } else {
      ASSERT_EQ(RValue_GetKind(&out), static_cast<uint32_t>(VALUE_ARRAY));
      // The one-channel half float also gives four elements, with 0 in the three it lacks.
      ASSERT_EQ(Array_Length(out.pRefArray), 4);
      for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Array_ElementAt(out.pRefArray, i)->val, c.channels[static_cast<size_t>(i)]) << i;
      }
    }
    // The result may hold an array, which has to be released before the next case.
    RValue_Free(&out);
    GR_Surface_Free(id, false);
  }
}

TEST_F(SurfaceTest, SetAndResetRestoreViewportViewAndTargets) {
  // The origin is away from 0, 0, so the view coming back at the reset can be told apart from the
  // one a surface gets.
  GR_D3D_SetViewArea(10, 20, 64, 48, 0);
  const std::vector<int32_t> before = Viewport();
  const int32_t a = GR_Surface_Create(32, 16, -1, 6);
  ASSERT_TRUE(GR_Surface_SetTarget(0, a));
  EXPECT_EQ(GR_Surface_GetTarget(), a);
  EXPECT_EQ(Graphics::TargetSlot(Graphics::TargetLevel(), 0), BackendOfSurface(a));
  // The viewport and the view area both change to the surface's own size, starting at 0, 0.
  EXPECT_EQ(Viewport(), (std::vector<int32_t>{0, 0, 32, 16}));
  EXPECT_EQ(GR_ViewArea.x, 0);
  EXPECT_EQ(GR_ViewArea.width, 32);
  EXPECT_EQ(GR_ViewArea.height, 16);
  EXPECT_TRUE(GR_LocalCullRect.stale);
  EXPECT_TRUE(GR_Surface_IsOnStack(a));

  // Changed after the set, so the entry still holds the earlier 0 and the reset has to overwrite
  // this 1.
  GR_NoCulling = 1;
  ASSERT_TRUE(GR_Surface_ResetTarget());
  EXPECT_EQ(GR_Surface_GetTarget(), -1);
  EXPECT_EQ(Graphics::TargetLevel(), 0);
  EXPECT_EQ(Viewport(), before);
  EXPECT_EQ(GR_ViewArea.x, 10);
  EXPECT_EQ(GR_ViewArea.y, 20);
  EXPECT_EQ(GR_NoCulling, 0) << "the flag comes back from the entry";
  EXPECT_FALSE(GR_Surface_IsOnStack(a));
  EXPECT_EQ(TakeRaised(), "");
}

TEST_F(SurfaceTest, TheSameSurfaceTwiceNeedsTwoResets) {
  const int32_t a = GR_Surface_Create(8, 8, -1, 6);
  ASSERT_TRUE(GR_Surface_SetTarget(0, a));
  ASSERT_TRUE(GR_Surface_SetTarget(0, a));
  // The surface stack counts every set, but the back end gets a new level only when the target
  // really changes. The two depths differ here, and the first reset leaves the back-end level
  // alone.
  EXPECT_EQ(GR_Surface_StackDepth(), 2);
  EXPECT_EQ(Graphics::TargetLevel(), 1) << "the second set pushes no back-end level";
  ASSERT_TRUE(GR_Surface_ResetTarget());
  EXPECT_EQ(GR_Surface_GetTarget(), a);
  EXPECT_EQ(Graphics::TargetLevel(), 1);
  ASSERT_TRUE(GR_Surface_ResetTarget());
  EXPECT_EQ(GR_Surface_GetTarget(), -1);
  EXPECT_EQ(Graphics::TargetLevel(), 0);
  // A third reset finds the stack empty: it returns false and raises an error, and changes
  // nothing.
  EXPECT_FALSE(GR_Surface_ResetTarget());
  EXPECT_NE(TakeRaised().find("Unbalanced surface stack. you are trying to pop a surface that has not been set."),
            std::string::npos);
}

TEST_F(SurfaceTest, StackLimitsRaiseBothMessages) {
  // One surface again and again: the surface stack's own limit.
  const int32_t a = GR_Surface_Create(8, 8, -1, 6);
  // The loop includes the limit itself, so one more set than kSurfaceStackMaxDepth succeeds: 17
  // do, and the 18th is refused.
  for (int32_t i = 0; i <= kSurfaceStackMaxDepth; ++i) ASSERT_TRUE(GR_Surface_SetTarget(0, a)) << i;
  EXPECT_EQ(TakeRaised(), "");
  EXPECT_FALSE(GR_Surface_SetTarget(0, a)) << "the 18th nested set";
  EXPECT_NE(TakeRaised().find(kStackFull), std::string::npos);
  while (GR_Surface_StackDepth() > 0) ASSERT_TRUE(GR_Surface_ResetTarget());
  EXPECT_EQ(Graphics::TargetLevel(), 0);

  // A different surface each time: the back end's levels run out first.
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < Graphics::kTargetLevels; ++i) ids.push_back(GR_Surface_Create(4, 4, -1, 6));
  // One surface fewer than there are levels, because level 0 belongs to the target in use when no
  // surface is set.
  for (int32_t i = 0; i < Graphics::kTargetLevels - 1; ++i) ASSERT_TRUE(GR_Surface_SetTarget(0, ids[i])) << i;
  EXPECT_EQ(TakeRaised(), "");
  EXPECT_FALSE(GR_Surface_SetTarget(0, ids.back()));
  const std::string raised = TakeRaised();
  EXPECT_NE(raised.find(kBackEndStackFull), std::string::npos) << raised;
  // This failure differs from the others: the set returned false, yet its entry was pushed before
  // the back end refused. The stack therefore needs one reset for it too, which the loop below
  // gives.
  EXPECT_EQ(GR_Surface_StackDepth(), Graphics::kTargetLevels) << "the entry stays pushed";
  while (GR_Surface_StackDepth() > 0) ASSERT_TRUE(GR_Surface_ResetTarget());
  EXPECT_EQ(Graphics::TargetLevel(), 0);
  EXPECT_EQ(GR_Surface_GetTarget(), -1);
}

TEST_F(SurfaceTest, TargetArgumentRules) {
  const int32_t a = GR_Surface_Create(8, 8, -1, 6);
  // Slots run from 0 to 3. One outside that range is refused without a message, unlike an unknown
  // surface below.
  EXPECT_FALSE(GR_Surface_SetTarget(4, a));
  EXPECT_FALSE(GR_Surface_SetTarget(-1, a));
  EXPECT_EQ(TakeRaised(), "");
  EXPECT_FALSE(GR_Surface_SetTarget(0, 55));
  EXPECT_NE(TakeRaised().find("Trying to set a surface target that does not exist."), std::string::npos);
  // The surface still exists after this, so the next set fails for want of a texture and not for a
  // bad id. It leaves no entry behind.
  GR_Surface_Invalidate(a);
  EXPECT_FALSE(GR_Surface_SetTarget(0, a)) << "no back-end texture";
  EXPECT_EQ(GR_Surface_StackDepth(), 0);

  // Slots 1-3 bind without pushing an entry.
  const int32_t b = GR_Surface_Create(8, 8, -1, 6);
  EXPECT_TRUE(GR_Surface_SetTarget(2, b));
  EXPECT_EQ(GR_Surface_GetTargetExt(2), b);
  EXPECT_EQ(GR_Surface_StackDepth(), 0);
  EXPECT_EQ(GR_Surface_GetTargetExt(4), -1);
  EXPECT_EQ(GR_Surface_GetTargetExt(-1), -1);
  // True although the stack is empty: a surface bound in any slot counts as in use, not only those
  // saved in entries.
  EXPECT_TRUE(GR_Surface_IsOnStack(b)) << "bound now";
}

TEST_F(SurfaceTest, FreeingASurfaceThatWasATargetFreesItsTexture) {
  // The count before any surface is made, which must be reached again once both are freed.
  const int32_t textures = Graphics::TextureCount();
  const int32_t a = GR_Surface_Create(8, 8, -1, 6);
  const int32_t b = GR_Surface_Create(8, 8, -1, 6);
  ASSERT_TRUE(GR_Surface_SetTarget(0, a));
  // Freed while it is the target. The free does the reset itself first, as the back end refuses to
  // free a bound texture.
  GR_Surface_Free(a, false);
  EXPECT_EQ(GR_Surface_StackDepth(), 0) << "freeing the bound surface pops the stack";
  EXPECT_EQ(GR_Surface_GetTarget(), -1);
  EXPECT_EQ(Graphics::TargetLevel(), 0);
  // Set and reset, then freed: the level the push left behind is no longer
  // the stack.
  ASSERT_TRUE(GR_Surface_SetTarget(0, b));
  ASSERT_TRUE(GR_Surface_ResetTarget());
  GR_Surface_Free(b, false);
  EXPECT_EQ(TakeRaised(), "");
  EXPECT_EQ(Graphics::TextureCount(), textures) << "both back-end textures are gone";
  // While it is still bound the back end refuses.
  const int32_t c = GR_Surface_Create(8, 8, -1, 6);
  ASSERT_TRUE(GR_Surface_SetTarget(0, c));
  // Goes to the back end directly, past GR_Surface_Free, which would have popped the stack first
  // and so hidden the refusal.
  Graphics::FreeTexture(BackendOfSurface(c));
  EXPECT_NE(TakeRaised().find("Cannot free this surface"), std::string::npos);
  GR_Surface_ResetTarget();
}

TEST_F(SurfaceTest, ResizeGivesAnRgba8SurfaceAndRefusesOneOnTheStack) {
  // Made with format 15 so that the change to 6 shows: a resize does not keep the surface's
  // format.
  const int32_t a = GR_Surface_Create(8, 8, -1, 15);
  ASSERT_GE(a, 0);
  EXPECT_EQ(GR_Surface_GetFormat(a), 15);
  ASSERT_TRUE(GR_Surface_Resize(a, 20, 10));
  EXPECT_EQ(GR_Surface_GetFormat(a), 6);
  EXPECT_EQ(GR_Surface_GetWidth(a), 20);
  EXPECT_EQ(GR_Surface_GetHeight(a), 10);
  EXPECT_EQ(BackendOfSurface(a)->width, 20);
  EXPECT_FALSE(GR_Surface_Resize(99, 4, 4));

  ASSERT_TRUE(GR_Surface_SetTarget(0, a));
  // With b on top, a is no longer bound, only saved for the reset that will bind it again.
  // Resizing it now would replace the texture that reset needs.
  const int32_t b = GR_Surface_Create(4, 4, -1, 6);
  ASSERT_TRUE(GR_Surface_SetTarget(0, b));
  EXPECT_FALSE(GR_Surface_Resize(a, 4, 4)) << "saved in an entry below the top";
  EXPECT_NE(TakeRaised().find("Surface in use via surface_set_target(). It can not be resized until it has been "
                              "removed from the surface stack."),
            std::string::npos);
  // The refused resize left the surface as it was, still 20 wide.
  EXPECT_EQ(GR_Surface_GetWidth(a), 20);
  GR_Surface_ResetTarget();
  GR_Surface_ResetTarget();
}

// Each pixel of the test surface: (x, y, x + y, 255).
std::vector<uint8_t> SurfacePattern(int32_t w, int32_t h) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* q = p.data() + (static_cast<size_t>(y) * w + x) * 4;
      q[0] = static_cast<uint8_t>(x);
      q[1] = static_cast<uint8_t>(y);
      q[2] = static_cast<uint8_t>(x + y);
      q[3] = 255;
    }
  return p;
}

TEST_F(SurfaceTest, ScreenshotOfAPartClipsToTheSurface) {
  const int32_t id = GR_Surface_Create(100, 100, -1, 6);
  const std::vector<uint8_t> pattern = SurfacePattern(100, 100);
  Graphics::WriteSurfacePixels(pattern.data(), BackendOfSurface(id), 100, 100);
  // The rectangles hang over a corner or an edge, fit exactly, lie inside, or miss the surface
  // altogether. For {90, 95, 20, 10} only columns 90 to 99 and rows 95 to 99 exist, so 10 x 5 of
  // its 20 x 10 pixels are filled.
  const struct {
    int32_t x, y, w, h;
    bool outside;
  } cases[] = {
      {-10, -10, 20, 20, true}, {0, 0, 100, 100, false}, {5, 7, 3, 2, false}, {90, 95, 20, 10, true},
      {-5, 50, 10, 60, true},   {150, 0, 4, 4, true},    {-4, -4, 2, 2, true},
  };
  for (const auto& c : cases) {
    // Cleared for each case, or the message of an earlier one would be found again.
    ClearConsole();
    std::unique_ptr<TBitmap> bitmap = GR_Surface_Screenshot_Part(id, c.x, c.y, c.w, c.h);
    ASSERT_NE(bitmap, nullptr) << c.x << "," << c.y;
    EXPECT_EQ(bitmap->GetFormat(), 7);
    // The bitmap keeps the size that was asked for; the clipping only decides which of its pixels
    // are filled.
    ASSERT_EQ(bitmap->GetWidth(), c.w);
    ASSERT_EQ(bitmap->GetHeight(), c.h);
    EXPECT_EQ(Console().find("Trying to grab data from outside surface bounds") != std::string::npos, c.outside);
    for (int32_t y = 0; y < c.h; ++y) {
      uint8_t* row = nullptr;
      int32_t stride = 0;
      // Lock gives the address of row y in row and returns the block, which is what Unlock takes
      // back.
      uint8_t* block = bitmap->Lock(y, &row, &stride);
      ASSERT_NE(row, nullptr);
      for (int32_t x = 0; x < c.w; ++x) {
        // For the part at (-10, -10), bitmap pixel (10, 10) is surface pixel (0, 0), and
        // everything above or to the left of it stays zero.
        const int32_t sx = c.x + x, sy = c.y + y;
        uint8_t expected[4] = {0, 0, 0, 0};
        if (sx >= 0 && sy >= 0 && sx < 100 && sy < 100)
          std::memcpy(expected, pattern.data() + (static_cast<size_t>(sy) * 100 + sx) * 4, 4);
        ASSERT_EQ(std::memcmp(row + x * 4, expected, 4), 0)
            << "case " << c.x << "," << c.y << " pixel " << x << "," << y;
      }
      bitmap->Unlock(block);
    }
  }
  EXPECT_EQ(GR_Surface_Screenshot_Part(77, 0, 0, 4, 4), nullptr);
  // A surface that exists but is not rgba8 also gives null, this time with a message that names
  // its format.
  const int32_t other = GR_Surface_Create(8, 8, -1, 14);
  ClearConsole();
  EXPECT_EQ(GR_Surface_Screenshot_Part(other, 0, 0, 4, 4), nullptr);
  EXPECT_NE(Console().find("GR_Surface_Screenshot_Part - can't add surface with format surface_rgba16float, must be "
                           "surface_rgba8unorm"),
            std::string::npos);
}

TEST_F(SurfaceTest, DrawingWrappersDrawTheSurfaceTexture) {
  const int32_t id = GR_Surface_Create(16, 8, -1, 6);
  EXPECT_FALSE(GR_Surface_Draw(99, 0, 0));
  EXPECT_FALSE(GR_Surface_DrawStretched(id, 0, 0, 0, 10, 0xFFFFFF, 1.0)) << "a width of 0 draws nothing";
  EXPECT_FALSE(GR_Surface_DrawPart(99, 0, 0, 4, 4, 0, 0, 1, 1, 0xFFFFFF, 1.0));
  EXPECT_NE(TakeRaised().find("Trying to use non-existing surface."), std::string::npos);
  // Sends off anything still batched before the records are cleared, so that the draws found below
  // come from the two calls that follow.
  Graphics::Flush();
  Gpu().ClearRecords();
  EXPECT_TRUE(GR_Surface_DrawStretched(id, 0, 0, 32, 32, 0xFFFFFF, 1.0));
  EXPECT_TRUE(GR_Surface_DrawExt(id, 0, 0, 1, 1, 90, 0xFFFFFF, 1.0));
  // The calls only add to the batch; the device records a draw once it is flushed.
  Graphics::Flush();
  ASSERT_FALSE(Gpu().Draws().empty());
  EXPECT_EQ(Gpu().Draws().back().textures[0].id, BackendOfSurface(id)->gpu->texture.id);
}

TEST_F(SurfaceTest, ResetRestoresTheViewThroughCameras) {
  GameHeader().format2 = true;
  CCamera* def = g_CameraManager.CreateCamera();
  Camera_DefaultID = def->id;
  CCamera* first = g_CameraManager.CreateCamera();
  first->view_x = 5;
  first->view_y = 6;
  first->view_width = 50;
  first->view_height = 40;
  // The point is the middle of the view set above: 5 + 50 / 2 = 30 and 6 + 40 / 2 = 26.
  first->Build2DView(30, 26);
  // A copy, to compare with the camera's matrix after the resets and after this camera has been
  // destroyed.
  const Matrix saved_view = first->view;
  g_CameraManager.SetActiveCamera(first->id);

  const int32_t a = GR_Surface_Create(16, 16, -1, 6);
  ASSERT_TRUE(GR_Surface_SetTarget(0, a));
  // The entry keeps the camera's id and not a pointer, and the view's numbers next to it, so that
  // the view can be restored even without the camera.
  EXPECT_EQ(GR_Surface_StackEntry(0)->camera_id, first->id);
  EXPECT_EQ(GR_Surface_StackEntry(0)->view_width, 50);
  EXPECT_EQ(def->view_width, 16) << "the surface's view goes through the default camera";

  // The saved camera still exists: it becomes active again with its matrices.
  g_CameraManager.SetActiveCamera(def->id);
  ASSERT_TRUE(GR_Surface_ResetTarget());
  EXPECT_EQ(g_CameraManager.GetActiveCamera(), first);
  EXPECT_EQ(std::memcmp(first->view.m, saved_view.m, sizeof saved_view.m), 0);

  // Destroyed since: the view comes back through the camera active then.
  ASSERT_TRUE(GR_Surface_SetTarget(0, a));
  g_CameraManager.DestroyCamera(first->id);
  // Destroying a camera also marks the stack entries that name it, with -2 in place of its id, so
  // the reset does not look for a camera that is gone.
  EXPECT_EQ(GR_Surface_StackEntry(0)->camera_id, -2);
  CCamera* later = g_CameraManager.CreateCamera();
  g_CameraManager.SetActiveCamera(later->id);
  ASSERT_TRUE(GR_Surface_ResetTarget());
  EXPECT_EQ(g_CameraManager.GetActiveCamera(), later);
  // The new camera was never given these numbers. They come from the stack entry, and so does the
  // matrix.
  EXPECT_EQ(later->view_x, 5);
  EXPECT_EQ(later->view_width, 50);
  EXPECT_EQ(later->view_height, 40);
  EXPECT_EQ(std::memcmp(later->view.m, saved_view.m, sizeof saved_view.m), 0);
}

}  // namespace
