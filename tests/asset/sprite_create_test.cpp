// Sprites made from image files (strips made by ImageMagick in the save
// area), duplicated, assigned, merged and deleted, and frames and strips
// saved as PNG files that pngcheck accepts, identify measures and libpng
// reads back.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "asset_fixture.h"
#include "gfx/bitmap32.h"
#include "gfx/texture_table.h"
#include "io/load_save.h"
#include "lookup_game.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "support/scoped_save_area.h"
#include "support/struct_values.h"
#include "value/exception.h"
#include "value/method.h"

namespace {

using asset_test::AssetGameTest;
using asset_test::kSpriteTag;
using asset_test::Num;
using asset_test::Ref;

// The command's standard output, or "" when it failed.
std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  if (pclose(pipe) != 0) return "";
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// RGBA pixels of a PNG read with libpng; empty when it cannot be read.
std::vector<uint8_t> ReadPng(const std::string& path, int32_t* width, int32_t* height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) return {};
  *width = static_cast<int32_t>(image.width);
  *height = static_cast<int32_t>(image.height);
  return pixels;
}

// What the toString or valueOf of a struct argument does while a sprite
// built-in runs, and the struct.
std::function<void()> g_argumentAction;

void ActingText(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_argumentAction) g_argumentAction();
  RValue_SetString(result, "acted.png");
}

void ActingNumber(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_argumentAction) g_argumentAction();
  RValue_SetReal(result, 0.0);
}

RValue StructWithMethod(const char* name, BuiltinHandler routine) {
  RValue s;
  RValue_NewStruct(&s);
  Struct_InitPlain(&s);
  RValue method;
  RValue_NewBuiltinMethod(&method, routine, nullptr, name);
  s.pObj->SetMemberValue(name, &method, 7);
  return s;
}

class SpriteCreateTest : public AssetGameTest {
 protected:
  void SetUp() override {
    AssetGameTest::SetUp();
    area_ = std::make_unique<ScopedSaveArea>();
    ASSERT_TRUE(Load(asset_test::LookupGameDesc())) << GameLoad_LastError();
    std::filesystem::create_directories(std::filesystem::path(SavePath("x")).parent_path());
  }
  void TearDown() override {
    AssetGameTest::TearDown();
    area_.reset();
  }
  static std::string SavePath(const std::string& name) { return LoadSave_SavePath(name.c_str()); }
  // A strip of three 32 x 16 frames, red, lime and blue, in the save area.
  std::string MakeStrip(const std::string& name) {
    const std::string command = "/usr/bin/convert -size 32x16 xc:red xc:lime xc:blue +append '" + SavePath(name) + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return name;
  }
  int32_t Add(const std::string& name, int32_t frames, int32_t xorigin = 0, int32_t yorigin = 0) {
    const RValue r = Call("sprite_add", {Str(name), Num(frames), Num(0), Num(0), Num(xorigin), Num(yorigin)});
    EXPECT_EQ(r.kind, VALUE_REF);
    EXPECT_EQ(RValue_RefTag(&r), kSpriteTag);
    return RValue_RefIndex(&r);
  }

  std::unique_ptr<ScopedSaveArea> area_;
};

TEST_F(SpriteCreateTest, AddFromImageFiles) {
  struct Case {
    const char* file;
  } cases[] = {{"strip.png"}, {"strip.gif"}, {"strip.jpg"}};
  for (const Case& c : cases) {
    MakeStrip(c.file);
    const int32_t count = Sprite_GetCount();
    const int32_t index = Add(c.file, 3, 4, 5);
    ASSERT_EQ(index, count) << c.file;
    EXPECT_EQ(Real("sprite_get_number", {Num(index)}), 3) << c.file;
    EXPECT_EQ(Real("sprite_get_width", {Num(index)}), 32) << c.file;
    EXPECT_EQ(Real("sprite_get_height", {Num(index)}), 16) << c.file;
    EXPECT_EQ(Real("sprite_get_xoffset", {Num(index)}), 4) << c.file;
    EXPECT_EQ(Real("sprite_get_yoffset", {Num(index)}), 5) << c.file;
    EXPECT_EQ(std::string(Sprite_GetName(index)), "__newsprite" + std::to_string(index));
  }
  // A missing file: index -1 and no sprite.
  const int32_t count = Sprite_GetCount();
  EXPECT_EQ(Add("missing.png", 1), -1);
  EXPECT_EQ(Sprite_GetCount(), count);
  // A name outside the save area and the bundle is not read.
  EXPECT_EQ(Add("../../../../etc/passwd", 1), -1);
  EXPECT_EQ(Sprite_GetCount(), count);
}

TEST_F(SpriteCreateTest, SaveFrameAndStrip) {
  const int32_t index = Add(MakeStrip("strip.png"), 3);
  ASSERT_GE(index, 0);
  Call("sprite_save", {Num(index), Num(1), Str("frame1.png")});
  Call("sprite_save_strip", {Num(index), Str("whole.png")});
  for (const auto& [file, width] : {std::pair<std::string, int>{"frame1.png", 32}, {"whole.png", 96}}) {
    const std::string path = SavePath(file);
    ASSERT_TRUE(std::filesystem::exists(path)) << file;
    EXPECT_NE(CommandOutput("pngcheck -q '" + path + "' && echo ok"), "") << file << " passes pngcheck";
    EXPECT_EQ(CommandOutput("/usr/bin/identify -format '%w x %h' '" + path + "'"), std::to_string(width) + " x 16") << file;
  }
  int32_t w = 0, h = 0;
  std::vector<uint8_t> frame = ReadPng(SavePath("frame1.png"), &w, &h);
  ASSERT_EQ(frame.size(), 32u * 16u * 4u);
  for (size_t p = 0; p < frame.size(); p += 4) {
    ASSERT_EQ(frame[p], 0) << p;
    ASSERT_EQ(frame[p + 1], 255) << p;
    ASSERT_EQ(frame[p + 2], 0) << p;
    ASSERT_EQ(frame[p + 3], 255) << p;
  }
  std::vector<uint8_t> strip = ReadPng(SavePath("whole.png"), &w, &h);
  ASSERT_EQ(strip.size(), 96u * 16u * 4u);
  const uint8_t expected[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  for (int32_t y = 0; y < 16; ++y) {
    for (int32_t x = 0; x < 96; ++x) {
      const uint8_t* px = &strip[(static_cast<size_t>(y) * 96 + static_cast<size_t>(x)) * 4];
      const uint8_t* want = expected[x / 32];
      ASSERT_TRUE(px[0] == want[0] && px[1] == want[1] && px[2] == want[2] && px[3] == 255)
          << x << "," << y << ": " << int{px[0]} << " " << int{px[1]} << " " << int{px[2]} << " " << int{px[3]};
    }
  }
  // A name that climbs out of the save area writes nothing outside it.
  Call("sprite_save", {Num(index), Num(0), Str("../../../outside.png")});
  for (std::filesystem::path at = SavePath("x"); at.has_parent_path() && at != at.parent_path();
       at = at.parent_path()) {
    EXPECT_FALSE(std::filesystem::exists(at.parent_path() / "outside.png")) << at.parent_path();
    if (at.parent_path() == "/tmp") break;
  }
  // A frame past the count: the diagnostic and no file.
  ConsoleCollected().clear();
  Call("sprite_save", {Num(index), Num(5), Str("frame5.png")});
  EXPECT_NE(ConsoleCollected().find("sprite_save() failed - no bitmap data available"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(SavePath("frame5.png")));
  // A sprite of the game's pages has no frame bitmaps.
  ConsoleCollected().clear();
  Call("sprite_save_strip", {Num(0), Str("pages.png")});
  EXPECT_NE(ConsoleCollected().find("sprite_save_strip() failed - Missing bitmap data"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(SavePath("pages.png")));
}

// The name's toString or the frame's valueOf deletes the sprite or throws
// to a handler outside: the save stops without touching the freed sprite
// and writes nothing; one that does neither saves.
TEST_F(SpriteCreateTest, ASaveWhoseArgumentsDeleteTheSpriteOrThrow) {
  MakeStrip("strip.png");
  struct Case {
    const char* what;
    const char* builtin;
    std::function<std::vector<RValue>(int32_t)> args;
  };
  const Case cases[] = {
      {"the frame's name", "sprite_save",
       [](int32_t index) { return std::vector<RValue>{Num(index), Num(0), StructWithMethod("toString", ActingText)}; }},
      {"the frame", "sprite_save",
       [this](int32_t index) {
         return std::vector<RValue>{Num(index), StructWithMethod("valueOf", ActingNumber), Str("acted.png")};
       }},
      {"the strip's name", "sprite_save_strip",
       [](int32_t index) { return std::vector<RValue>{Num(index), StructWithMethod("toString", ActingText)}; }},
  };
  enum class Action { kNone, kDelete, kThrow };
  for (const Case& c : cases) {
    for (const Action action : {Action::kNone, Action::kDelete, Action::kThrow}) {
      SCOPED_TRACE(std::string(c.what) + " " + std::to_string(static_cast<int>(action)));
      const int32_t index = Add("strip.png", 3);
      ASSERT_GE(index, 0);
      std::filesystem::remove(SavePath("acted.png"));
      if (action == Action::kDelete) {
        g_argumentAction = [this, index] { Call("sprite_delete", {Num(index)}); };
      } else if (action == Action::kThrow) {
        g_argumentAction = [] { vm::g_exception_state.handler_found = true; };
      }
      Call(c.builtin, c.args(index));
      g_argumentAction = nullptr;
      Exception_ResetState();
      EXPECT_EQ(std::filesystem::exists(SavePath("acted.png")), action == Action::kNone);
      EXPECT_EQ(Sprite_Exists(index), action != Action::kDelete);
      if (Sprite_Exists(index)) Call("sprite_delete", {Num(index)});
    }
  }
}

// A number argument's valueOf (giving 0) deletes the sprite or throws to a
// handler outside: the setting stops without writing into the freed sprite;
// one that does neither sets the value.
TEST_F(SpriteCreateTest, SettingsWhoseNumbersDeleteTheSpriteOrThrow) {
  MakeStrip("strip.png");
  using Calls = std::vector<std::pair<const char*, std::vector<double>>>;
  struct Case {
    Calls before;              // calls that leave the value other than 0 (after the sprite)
    const char* builtin;
    std::vector<double> args;  // after the sprite; the struct at `struct_at`
    size_t struct_at;
    std::function<bool(const CSprite&)> set;
  };
  const Case cases[] = {
      {{{"sprite_set_speed", {5, 1}}}, "sprite_set_speed", {0, 1}, 0,
       [](const CSprite& s) { return s.playbackSpeed == 0.0f; }},
      {{{"sprite_set_offset", {3, 3}}}, "sprite_set_offset", {3, 0}, 1,
       [](const CSprite& s) { return s.yoffset == 0; }},
      {{{"sprite_set_bbox_mode", {2}}}, "sprite_set_bbox_mode", {0}, 0,
       [](const CSprite& s) { return s.bboxMode == 0; }},
      {{{"sprite_set_bbox_mode", {2}}, {"sprite_set_bbox", {1, 1, 5, 5}}}, "sprite_set_bbox", {1, 1, 5, 0}, 3,
       [](const CSprite& s) { return s.bbox_bottom == 0.0f; }},
      {{{"sprite_collision_mask", {0, 0, 0, 0, 7, 7, 1, 0}}}, "sprite_collision_mask", {0, 0, 0, 0, 7, 7, 0, 0}, 6,
       [](const CSprite& s) { return s.IsPrecise(); }},
  };
  enum class Action { kNone, kDelete, kThrow };
  for (const Case& c : cases) {
    for (const Action action : {Action::kNone, Action::kDelete, Action::kThrow}) {
      SCOPED_TRACE(std::string(c.builtin) + " " + std::to_string(static_cast<int>(action)));
      const int32_t index = Add("strip.png", 3);
      ASSERT_GE(index, 0);
      auto with_sprite = [index](const std::vector<double>& numbers) {
        std::vector<RValue> args{Num(index)};
        for (double n : numbers) args.push_back(Num(n));
        return args;
      };
      for (const auto& [name, numbers] : c.before) Call(name, with_sprite(numbers));
      ASSERT_FALSE(c.set(*Sprite_Get(index)));
      std::vector<RValue> args = with_sprite(c.args);
      args[c.struct_at + 1] = StructWithMethod("valueOf", ActingNumber);
      if (action == Action::kDelete) {
        g_argumentAction = [this, index] { Call("sprite_delete", {Num(index)}); };
      } else if (action == Action::kThrow) {
        g_argumentAction = [] { vm::g_exception_state.handler_found = true; };
      }
      Call(c.builtin, args);
      g_argumentAction = nullptr;
      Exception_ResetState();
      if (action == Action::kDelete) {
        EXPECT_FALSE(Sprite_Exists(index));
        continue;
      }
      ASSERT_NE(Sprite_Get(index), nullptr);
      EXPECT_EQ(c.set(*Sprite_Get(index)), action == Action::kNone);
      Call("sprite_delete", {Num(index)});
    }
  }
}

// sprite_merge and sprite_set_alpha_from_sprite given a struct for the
// source whose valueOf (giving the source) deletes the sprite to change, or
// throws to a handler outside: neither changes a freed sprite, and after a
// throw the sprite to change keeps its frames.
int32_t g_sourceSprite = -1;

void SourceNumber(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_argumentAction) g_argumentAction();
  RValue_SetReal(result, g_sourceSprite);
}

TEST_F(SpriteCreateTest, ASourceWhoseValueOfDeletesTheTargetOrThrows) {
  MakeStrip("strip.png");
  g_sourceSprite = Add("strip.png", 3);
  ASSERT_GE(g_sourceSprite, 0);
  for (const char* name : {"sprite_merge", "sprite_set_alpha_from_sprite"}) {
    for (const bool thrown : {false, true}) {
      SCOPED_TRACE(std::string(name) + (thrown ? " thrown" : " deleted"));
      const int32_t target = Add("strip.png", 3);
      ASSERT_GE(target, 0);
      if (thrown) {
        g_argumentAction = [] { vm::g_exception_state.handler_found = true; };
      } else {
        g_argumentAction = [this, target] { Call("sprite_delete", {Num(target)}); };
      }
      Call(name, {Num(target), StructWithMethod("valueOf", SourceNumber)});
      g_argumentAction = nullptr;
      EXPECT_EQ(Exception_HandlerFound(), thrown);
      Exception_ResetState();
      EXPECT_EQ(Sprite_Exists(target), thrown);
      if (!thrown) continue;
      EXPECT_EQ(Real("sprite_get_number", {Num(target)}), 3);
      Call("sprite_delete", {Num(target)});
    }
  }
}

// sprite_delete given a struct whose valueOf (giving a sprite) throws to a
// handler outside deletes no sprite, neither that one nor the one the thrown
// read gives.
TEST_F(SpriteCreateTest, ADeleteWhoseValueOfThrowsDeletesNothing) {
  MakeStrip("strip.png");
  g_sourceSprite = Add("strip.png", 3);
  ASSERT_GE(g_sourceSprite, 0);
  std::vector<bool> existed;
  for (int32_t i = 0; i < Sprite_GetCount(); ++i) existed.push_back(Sprite_Exists(i));
  g_argumentAction = [] { vm::g_exception_state.handler_found = true; };
  EXPECT_EQ(Real("sprite_delete", {StructWithMethod("valueOf", SourceNumber)}), -1);
  g_argumentAction = nullptr;
  EXPECT_TRUE(Exception_HandlerFound());
  Exception_ResetState();
  for (int32_t i = 0; i < Sprite_GetCount(); ++i) EXPECT_EQ(Sprite_Exists(i), existed[static_cast<size_t>(i)]) << i;
}

// The built-ins that make or replace a sprite, given a struct for a number
// whose valueOf throws to a handler outside: they make and replace none.
TEST_F(SpriteCreateTest, ANumberWhoseValueOfThrowsMakesOrReplacesNoSprite) {
  MakeStrip("strip.png");
  const int32_t kept = Add("strip.png", 3);
  ASSERT_GE(kept, 0);
  g_sourceSprite = 2;
  g_argumentAction = [] { vm::g_exception_state.handler_found = true; };
  const RValue number = StructWithMethod("valueOf", SourceNumber);
  const struct {
    const char* name;
    std::vector<RValue> args;
  } cases[] = {
      {"sprite_add", {Str("strip.png"), Num(3), Num(0), Num(0), number, Num(0)}},
      {"sprite_replace", {Num(kept), Str("strip.png"), Num(2), Num(0), Num(0), number, Num(0)}},
      {"sprite_create_from_surface", {Num(0), Num(0), Num(0), Num(4), Num(4), Num(0), Num(0), Num(0), number}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t count = Sprite_GetCount();
    Call(c.name, c.args);
    EXPECT_TRUE(Exception_HandlerFound());
    Exception_ResetState();
    EXPECT_EQ(Sprite_GetCount(), count) << "no sprite made";
    EXPECT_EQ(Sprite_Get(kept)->frameCount, 3) << "the sprite not replaced";
  }
  g_argumentAction = nullptr;
}

// Frames of other sizes than the sprite (a wider and a shorter one): the
// strip takes what both hold, never reading or writing past a bitmap.
TEST_F(SpriteCreateTest, StripOfFramesOfTwoSizes) {
  const int32_t index = Add(MakeStrip("strip.png"), 3);
  CSprite* sprite = Sprite_Get(index);
  ASSERT_NE(sprite, nullptr);
  ASSERT_EQ(sprite->bitmaps.size(), 3u);
  sprite->bitmaps[1] = std::make_unique<CBitmap32>();
  sprite->bitmaps[1]->InitFilled(64, 8, 0xFFFFFFFFu);
  sprite->bitmaps[2] = std::make_unique<CBitmap32>();
  sprite->bitmaps[2]->InitFilled(8, 40, 0);
  std::fill(sprite->bitmaps[2]->Pixels().begin(), sprite->bitmaps[2]->Pixels().end(), 0xFF00FF00u);
  Call("sprite_save_strip", {Num(index), Str("mixed.png")});
  Call("sprite_save", {Num(index), Num(2), Str("tall.png")});
  int32_t w = 0, h = 0;
  std::vector<uint8_t> strip = ReadPng(SavePath("mixed.png"), &w, &h);
  ASSERT_EQ(w, 96);
  ASSERT_EQ(h, 16);
  auto at = [&](int32_t x, int32_t y) { return &strip[(static_cast<size_t>(y) * 96 + static_cast<size_t>(x)) * 4]; };
  EXPECT_EQ(at(40, 2)[0], 255) << "the wide frame's part inside its cell";
  EXPECT_EQ(at(40, 12)[0], 0) << "below the short frame: the black background";
  EXPECT_EQ(at(40, 12)[3], 255);
  EXPECT_EQ(at(70, 15)[1], 255) << "the narrow frame";
  EXPECT_EQ(at(80, 15)[1], 0) << "right of the narrow frame: black";
  std::vector<uint8_t> tall = ReadPng(SavePath("tall.png"), &w, &h);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 16);
}

TEST_F(SpriteCreateTest, CopyingAndDeleting) {
  const int32_t index = Add(MakeStrip("strip.png"), 3);
  const RValue copy = Call("sprite_duplicate", {Num(index)});
  ASSERT_EQ(copy.kind, VALUE_REAL) << "a number, not a reference";
  const int32_t twin = static_cast<int32_t>(copy.val);
  EXPECT_EQ(Real("sprite_get_number", {Num(twin)}), 3);
  Call("sprite_merge", {Num(twin), Num(index)});
  EXPECT_EQ(Real("sprite_get_number", {Num(twin)}), 6);
  Call("sprite_assign", {Num(twin), Num(1)});
  EXPECT_EQ(Real("sprite_get_width", {Num(twin)}), 8);
  EXPECT_EQ(std::string(Sprite_GetName(twin)), "__newsprite" + std::to_string(twin)) << "the name stays";
  EXPECT_EQ(Real("sprite_delete", {Num(index)}), 1);
  EXPECT_NE(Raised("sprite_assign", {Num(twin), Num(index)}).find("Cannot assign to or from non-existing sprite"),
            std::string::npos);
  EXPECT_NE(Raised("sprite_merge", {Num(twin), Num(index)}).find("Cannot merge to or from non-existing sprite"),
            std::string::npos);
  EXPECT_NE(Raised("sprite_delete", {Num(index)}).find("invalid reference to (sprite)"), std::string::npos);
  EXPECT_EQ(Real("sprite_delete", {Num(index)}), -1);
  EXPECT_EQ(Real("sprite_duplicate", {Num(index)}), -1);
  EXPECT_EQ(Real("sprite_replace", {Num(index), Str("strip.png"), Num(3), Num(0), Num(0), Num(0), Num(0)}), -1);
  EXPECT_EQ(Real("sprite_replace", {Num(twin), Str("strip.png"), Num(3), Num(0), Num(0), Num(0), Num(0)}), 1);
  EXPECT_EQ(Real("sprite_get_number", {Num(twin)}), 3);
  EXPECT_EQ(Real("sprite_replace", {Num(twin), Str("gone.png"), Num(1), Num(0), Num(0), Num(0), Num(0)}), 0);
  // A sprite of the game's pages takes no frame from a surface.
  EXPECT_EQ(Raised("sprite_add_from_surface", {Num(1), Num(0), Num(0), Num(0), Num(4), Num(4), Num(0), Num(0)}),
            "sprite_add_from_surface() requires the destination sprite to have been duplicated");
  // An invalid surface: a new empty sprite all the same.
  const int32_t count = Sprite_GetCount();
  const RValue empty =
      Call("sprite_create_from_surface", {Num(-1), Num(0), Num(0), Num(4), Num(4), Num(0), Num(0), Num(0), Num(0)});
  ASSERT_EQ(empty.kind, VALUE_REAL);
  EXPECT_EQ(empty.val, count);
  EXPECT_EQ(Real("sprite_exists", {Num(count)}), 1);
}

// The frame count a script passes with an image file: counts below 1 give
// one frame, counts past the strip's width give frames without columns, and
// a count no strip could be cut into is refused (no sprite, nothing
// replaced) instead of holding an empty frame for each.
TEST_F(SpriteCreateTest, StripFrameCountsFromScripts) {
  MakeStrip("strip.png");  // 96 x 16
  struct Case {
    double frames;
    int32_t number;  // sprite_get_number; -1: refused
    int32_t width;
  } cases[] = {
      {3, 3, 32},
      {0, 1, 96},
      {-7, 1, 96},
      {NAN, 1, 96},
      {2.9, 2, 48},
      {2147483648.0, 1, 96},  // wraps to the smallest int32
      {96, 96, 1},
      {200, 200, 0},  // wider than the strip: frames without columns
      {65536, 65536, 0},
      {65537, -1, 0},
      {200000, -1, 0},
      {2147483647.0, -1, 0},
  };
  for (const Case& c : cases) {
    const int32_t count = Sprite_GetCount();
    const RValue r = Call("sprite_add", {Str("strip.png"), Num(c.frames), Num(0), Num(0), Num(0), Num(0)});
    ASSERT_EQ(r.kind, VALUE_REF) << c.frames;
    const int32_t index = RValue_RefIndex(&r);
    if (c.number < 0) {
      EXPECT_EQ(index, -1) << c.frames;
      EXPECT_EQ(Sprite_GetCount(), count) << c.frames << ": no slot is left behind";
      continue;
    }
    ASSERT_EQ(index, count) << c.frames;
    EXPECT_EQ(Real("sprite_get_number", {Num(index)}), c.number) << c.frames;
    EXPECT_EQ(Real("sprite_get_width", {Num(index)}), c.width) << c.frames;
    EXPECT_EQ(Real("sprite_get_height", {Num(index)}), 16) << c.frames;
    EXPECT_EQ(Real("sprite_delete", {Num(index)}), 1) << c.frames;
  }
  // sprite_replace with such a count fails and leaves the sprite as it was.
  const int32_t index = Add("strip.png", 3);
  ASSERT_GE(index, 0);
  for (double frames : {65537.0, 2147483647.0}) {
    EXPECT_EQ(Real("sprite_replace", {Num(index), Str("strip.png"), Num(frames), Num(0), Num(0), Num(0), Num(0)}), 0)
        << frames;
    EXPECT_EQ(Real("sprite_get_number", {Num(index)}), 3) << frames;
    EXPECT_EQ(Real("sprite_get_width", {Num(index)}), 32) << frames;
  }
}

// sprite_merge with the same sprite on both sides appends the sprite's
// frames to themselves, for frames held as bitmaps and for a duplicate still
// drawing from the game's pages.
TEST_F(SpriteCreateTest, MergingASpriteIntoItself) {
  const int32_t strip = Add(MakeStrip("strip.png"), 3);
  const int32_t pages = static_cast<int32_t>(Real("sprite_duplicate", {Num(Sprite_Find("spr_abc"))}));
  struct Case {
    const char* what;
    int32_t index;
    int32_t width;
  } cases[] = {{"bitmap frames", strip, 32}, {"page frames", pages, 6}};
  for (const Case& c : cases) {
    ASSERT_GE(c.index, 0) << c.what;
    ASSERT_EQ(Real("sprite_get_number", {Num(c.index)}), 3) << c.what;
    Call("sprite_merge", {Num(c.index), Num(c.index)});
    EXPECT_EQ(Real("sprite_get_number", {Num(c.index)}), 6) << c.what;
    EXPECT_EQ(Real("sprite_get_width", {Num(c.index)}), c.width) << c.what;
    const CSprite* sprite = Sprite_Get(c.index);
    ASSERT_NE(sprite, nullptr) << c.what;
    for (int32_t k = 0; k < 3; ++k) {
      const TPE* first = sprite->FrameTPE(k);
      const TPE* again = sprite->FrameTPE(k + 3);
      ASSERT_NE(first, nullptr) << c.what << " frame " << k;
      ASSERT_NE(again, nullptr) << c.what << " frame " << k + 3;
      EXPECT_EQ(again->srcX, first->srcX) << c.what << " frame " << k;
      EXPECT_EQ(again->srcW, first->srcW) << c.what << " frame " << k;
      EXPECT_EQ(again->targetW, first->targetW) << c.what << " frame " << k;
    }
  }
  // The bitmap frames keep their pixels: red, lime, blue twice.
  Call("sprite_save_strip", {Num(strip), Str("twice.png")});
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> rgba = ReadPng(SavePath("twice.png"), &w, &h);
  ASSERT_EQ(w, 192);
  ASSERT_EQ(h, 16);
  const uint8_t expected[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  for (int32_t x = 0; x < 192; x += 16) {
    const uint8_t* px = &rgba[(8 * 192 + static_cast<size_t>(x)) * 4];
    const uint8_t* want = expected[(x / 32) % 3];
    EXPECT_TRUE(px[0] == want[0] && px[1] == want[1] && px[2] == want[2] && px[3] == 255) << x;
  }
}

// sprite_replace reads its file name after finding the sprite: the name's
// toString (script code) may delete the sprite, or throw to a handler
// outside, and the call then neither fills the deleted sprite's slot again
// nor loads anything. (The saves' arguments are covered above.)
std::function<void()> g_spriteTextAction;

void SpriteActingToString(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_spriteTextAction) g_spriteTextAction();
  RValue_SetString(result, "text_strip.png");
}

TEST_F(SpriteCreateTest, AReplaceWhoseFileNameDeletesTheSpriteOrThrowsEndsTheCall) {
  MakeStrip("text_strip.png");
  for (const bool thrown : {false, true}) {
    SCOPED_TRACE(thrown ? "thrown" : "deleted");
    const int32_t index = Add("text_strip.png", 3);
    ASSERT_GE(index, 0);
    if (thrown) {
      g_spriteTextAction = [] { vm::g_exception_state.handler_found = true; };
    } else {
      g_spriteTextAction = [index] { Sprite_Delete(index); };
    }
    std::vector<RValue> args = {Num(index), StructWithToString(SpriteActingToString), Num(1), Num(0), Num(0), Num(0),
                                Num(0)};
    EXPECT_EQ(RaisedBy([&] { Call("sprite_replace", std::move(args)); }), "");
    g_spriteTextAction = nullptr;
    EXPECT_EQ(Exception_HandlerFound(), thrown);
    Exception_ResetState();
    EXPECT_EQ(Sprite_Exists(index), thrown);
    if (thrown) {
      EXPECT_EQ(Real("sprite_get_number", {Num(index)}), 3);
    }
  }
}

}  // namespace
