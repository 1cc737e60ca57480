// Sprites made from a surface's pixels on llvmpipe (EGL, off-screen): a
// region becomes a new sprite with its origin, another region a frame added
// to it, the colour of the region's bottom-left pixel made clear when asked,
// and the frames saved as PNG files that libpng reads back.
#include <png.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "asset_fixture.h"
#include "gfx/graphics.h"
#include "gfx/surfaces.h"
#include "gfx/view_area.h"
#include "io/load_save.h"
#include "lookup_game.h"
#include "pal/gpu_device.h"
#include "services/run_state.h"
#include "sprite/sprite_table.h"
#include "support/scoped_save_area.h"
#include "support/struct_values.h"
#include "support/test_needs.h"
#include "value/exception.h"
#include "value/method.h"

namespace {

using asset_test::AssetGameTest;
using asset_test::Num;
using asset_test::Ref;

constexpr int32_t kW = 64;
constexpr int32_t kH = 48;
// Surface words (red in the low byte): opaque red and opaque blue.
constexpr uint32_t kRed = 0xFF0000FFu;
constexpr uint32_t kBlue = 0xFFFF0000u;

// What the valueOf of a struct argument does while a sprite built-in runs
// (the struct's number is 0).
using test_values::g_valueOfAction;

class SpriteSurfaceGlTest : public AssetGameTest {
 protected:
  void SetUp() override {
    AssetGameTest::SetUp();
    area_ = std::make_unique<ScopedSaveArea>();
    ASSERT_TRUE(Load(asset_test::LookupGameDesc())) << GameLoad_LastError();
    std::filesystem::create_directories(std::filesystem::path(LoadSave_SavePath("x")).parent_path());
    Run_Headless = false;
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory([] { return pal::GpuDevice_CreateGl(nullptr); });
    GR_D3D_Init(0, kW, kH);
    if (!Graphics::HasDevice() || Graphics::GpuDevice()->Kind() != pal::GpuDeviceKind::kOpenGl)
      ENGINE_NEEDS() << "no OpenGL 4.5 context";
    Graphics::Frame().timing_method = 0;
    Graphics::Frame().show_window_pending = false;
    GR_D3D_StartFrame();
    GR_D3D_SetViewArea(0, 0, kW, kH, 0);
  }
  void TearDown() override {
    // The game's sprites let go of their textures while the device lives.
    AssetGameTest::TearDown();
    Graphics::ResetAll();
    ViewArea_Reset();
    pal::GpuDevice_InstallFactory(nullptr);
    area_.reset();
  }
  // RGBA bytes of a saved frame; empty when the file cannot be read.
  static std::vector<uint8_t> Saved(const std::string& name, int32_t* width, int32_t* height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, LoadSave_SavePath(name.c_str()).c_str()) == 0) return {};
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) return {};
    *width = static_cast<int32_t>(image.width);
    *height = static_cast<int32_t>(image.height);
    return pixels;
  }
  // The frame's pixel at (x, y) as "r,g,b,a"; a clear pixel is "clear"
  // whatever its colour.
  static std::string At(const std::vector<uint8_t>& rgba, int32_t width, int32_t x, int32_t y) {
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
    if (p[3] == 0) return "clear";
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
           std::to_string(p[3]);
  }

  std::unique_ptr<ScopedSaveArea> area_;
};

TEST_F(SpriteSurfaceGlTest, RegionsOfASurfaceBecomeFramesWithTheirPixels) {
  // A 16 x 8 surface: red on the left half, blue on the right.
  const int32_t surface = GR_Surface_Create(16, 8, -1, 6);
  ASSERT_GE(surface, 0);
  std::vector<uint32_t> words;
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 16; ++x) words.push_back(x < 8 ? kRed : kBlue);
  ASSERT_TRUE(GR_Surface_WritePixels(surface, reinterpret_cast<const uint8_t*>(words.data())));
  const RValue ref = Ref(kSurfaceRefTag, surface);

  // The middle 8 x 8 (four red columns, four blue) with origin (2, 3).
  const RValue made = Call("sprite_create_from_surface",
                           {ref, Num(4), Num(0), Num(8), Num(8), Num(0), Num(0), Num(2), Num(3)});
  ASSERT_EQ(made.kind, VALUE_REAL);
  const int32_t sprite = static_cast<int32_t>(made.val);
  EXPECT_EQ(Real("sprite_get_width", {Num(sprite)}), 8);
  EXPECT_EQ(Real("sprite_get_height", {Num(sprite)}), 8);
  EXPECT_EQ(Real("sprite_get_xoffset", {Num(sprite)}), 2);
  EXPECT_EQ(Real("sprite_get_yoffset", {Num(sprite)}), 3);
  EXPECT_EQ(Real("sprite_get_number", {Num(sprite)}), 1);

  // A second frame from the red half; a third from the middle with the
  // background (the bottom-left pixel's colour, red) made clear.
  Call("sprite_add_from_surface", {Num(sprite), ref, Num(0), Num(0), Num(8), Num(8), Num(0), Num(0)});
  Call("sprite_add_from_surface", {Num(sprite), ref, Num(4), Num(0), Num(8), Num(8), Num(1), Num(0)});
  EXPECT_EQ(Real("sprite_get_number", {Num(sprite)}), 3);

  struct Frame {
    int32_t index;
    const char* left;   // columns 0-2
    const char* right;  // columns 5-7
  } frames[] = {{0, "255,0,0,255", "0,0,255,255"}, {1, "255,0,0,255", "255,0,0,255"}, {2, "clear", "0,0,255,255"}};
  for (const Frame& f : frames) {
    const std::string name = "surface_frame" + std::to_string(f.index) + ".png";
    Call("sprite_save", {Num(sprite), Num(f.index), Str(name)});
    int32_t w = 0, h = 0;
    const std::vector<uint8_t> rgba = Saved(name, &w, &h);
    ASSERT_EQ(w, 8) << name;
    ASSERT_EQ(h, 8) << name;
    for (int32_t y = 0; y < 8; ++y) {
      for (int32_t x : {0, 1, 2}) ASSERT_EQ(At(rgba, w, x, y), f.left) << name << " at " << x << "," << y;
      for (int32_t x : {5, 6, 7}) ASSERT_EQ(At(rgba, w, x, y), f.right) << name << " at " << x << "," << y;
    }
  }
  // A region reaching past the surface keeps its size: the part inside
  // has the surface's pixels, the rest is clear, and the console says so.
  ConsoleCollected().clear();
  const RValue past = Call("sprite_create_from_surface",
                           {ref, Num(12), Num(4), Num(10), Num(10), Num(0), Num(0), Num(0), Num(0)});
  ASSERT_EQ(past.kind, VALUE_REAL);
  EXPECT_NE(ConsoleCollected().find("Trying to grab data from outside surface bounds: x = 12, y = 4, w = 10, h = 10"),
            std::string::npos)
      << ConsoleCollected();
  Call("sprite_save", {past, Num(0), Str("surface_past.png")});
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> rgba = Saved("surface_past.png", &w, &h);
  ASSERT_EQ(w, 10);
  ASSERT_EQ(h, 10);
  for (int32_t y = 0; y < 10; ++y) {
    for (int32_t x = 0; x < 10; ++x) {
      ASSERT_EQ(At(rgba, w, x, y), x < 4 && y < 4 ? "0,0,255,255" : "clear") << x << "," << y;
    }
  }
}

// The valueOf of a number argument (or of the surface, read as surface 0)
// of sprite_add_from_surface deletes the sprite or throws to a handler
// outside: no frame goes to the freed sprite or is added; one that does
// neither adds the frame.
TEST_F(SpriteSurfaceGlTest, AddingAFrameWhoseNumbersDeleteTheSpriteOrThrow) {
  const int32_t surface = GR_Surface_Create(16, 8, -1, 6);
  ASSERT_EQ(surface, 0);
  const RValue ref = Ref(kSurfaceRefTag, surface);
  enum class Action { kNone, kDelete, kThrow };
  for (const int32_t at : {1, 2, 6}) {
    for (const Action action : {Action::kNone, Action::kDelete, Action::kThrow}) {
      SCOPED_TRACE(std::to_string(at) + " " + std::to_string(static_cast<int>(action)));
      const RValue made = Call("sprite_create_from_surface",
                               {ref, Num(0), Num(0), Num(8), Num(8), Num(0), Num(0), Num(0), Num(0)});
      ASSERT_EQ(made.kind, VALUE_REAL);
      const int32_t sprite = static_cast<int32_t>(made.val);
      std::vector<RValue> args{Num(sprite), ref, Num(0), Num(0), Num(8), Num(8), Num(0), Num(0)};
      args[static_cast<size_t>(at)] = StructWithValueOf(test_values::ActingValueOf);
      if (action == Action::kDelete) {
        g_valueOfAction = [this, sprite] { Call("sprite_delete", {Num(sprite)}); };
      } else if (action == Action::kThrow) {
        g_valueOfAction = [] { vm::g_exception_state.handler_found = true; };
      }
      Call("sprite_add_from_surface", args);
      g_valueOfAction = nullptr;
      Exception_ResetState();
      if (action == Action::kDelete) {
        EXPECT_EQ(Sprite_Get(sprite), nullptr);
        continue;
      }
      EXPECT_EQ(Real("sprite_get_number", {Num(sprite)}), action == Action::kNone ? 2 : 1);
      Call("sprite_delete", {Num(sprite)});
    }
  }
}

// Parts of a surface larger than any texture: the copy is refused before
// its buffer is made, sprite_create_from_surface gives an empty sprite and
// sprite_add_from_surface appends nothing.
TEST_F(SpriteSurfaceGlTest, PartsLargerThanATextureAreRefused) {
  const int32_t surface = GR_Surface_Create(16, 8, -1, 6);
  ASSERT_GE(surface, 0);
  const RValue ref = Ref(kSurfaceRefTag, surface);
  const RValue first = Call("sprite_create_from_surface",
                            {ref, Num(0), Num(0), Num(8), Num(8), Num(0), Num(0), Num(0), Num(0)});
  ASSERT_EQ(first.kind, VALUE_REAL);
  const int32_t sprite = static_cast<int32_t>(first.val);
  ASSERT_EQ(Real("sprite_get_number", {Num(sprite)}), 1);
  struct Case {
    double x, y, width, height;
  } cases[] = {
      {0, 0, 2147483647.0, 2147483647.0},
      {-1073741824.0, 0, 2147483647.0, 1},
      {0, 0, 1, 1073741824.0},
      {0, 0, 16385, 1},
      {4, 4, 1, 65536},
  };
  for (const Case& c : cases) {
    ConsoleCollected().clear();
    const int32_t count = Sprite_GetCount();
    const RValue made = Call("sprite_create_from_surface", {ref, Num(c.x), Num(c.y), Num(c.width), Num(c.height),
                                                            Num(0), Num(0), Num(0), Num(0)});
    ASSERT_EQ(made.kind, VALUE_REAL) << c.width << " x " << c.height;
    EXPECT_EQ(made.val, count) << c.width << " x " << c.height;
    EXPECT_EQ(Real("sprite_get_number", {made}), 0) << c.width << " x " << c.height;
    EXPECT_NE(ConsoleCollected().find("larger than a texture can be"), std::string::npos) << ConsoleCollected();
    Call("sprite_add_from_surface", {Num(sprite), ref, Num(c.x), Num(c.y), Num(c.width), Num(c.height), Num(0), Num(0)});
    EXPECT_EQ(Real("sprite_get_number", {Num(sprite)}), 1) << c.width << " x " << c.height;
  }
  // The largest part a texture holds is still copied, clear past the surface.
  const RValue wide = Call("sprite_create_from_surface",
                           {ref, Num(0), Num(0), Num(Graphics::Device().max_texture_size), Num(1), Num(0), Num(0),
                            Num(0), Num(0)});
  EXPECT_EQ(Real("sprite_get_number", {wide}), 1);
  EXPECT_EQ(Real("sprite_get_width", {wide}), Graphics::Device().max_texture_size);
}

}  // namespace
