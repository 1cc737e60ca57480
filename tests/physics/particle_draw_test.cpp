// Particle drawing on the recording device: which particles are drawn, the
// quads' corners, texture coordinates and colours of both draw built-ins,
// the ext angle's turn, the sprite checks, and the vertex requests of a
// large system (blocks of 16,380 vertices); and one particle's pixels on the
// OpenGL device (llvmpipe).
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/render_front.h"
#include "gfx/render_states.h"
#include "gfx/texture_table.h"
#include "gfx/view_area.h"
#include "pal/console_output.h"
#include "pal/gpu_device.h"
#include "pal/gpu_recording.h"
#include "physics_test_support.h"
#include "sprite/sprite.h"
#include "support/drawn_vertices.h"
#include "support/struct_values.h"
#include "support/test_names.h"
#include "support/test_needs.h"
#include "support/test_sprites.h"
#include "value/exception.h"
#include "value/value_links.h"

namespace {

using physics_test::PhysicsTest;

class ParticleDrawTest : public PhysicsTest {
 protected:
  void SetUp() override {
    PhysicsTest::SetUp();
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory([this]() -> std::unique_ptr<pal::GpuDevice> {
      auto device = pal::GpuDevice_CreateRecording();
      device_ = device.get();
      return device;
    });
    ASSERT_TRUE(GR_D3D_Init(0, 64, 64));
    Primitives_Reset();
    pixels_.assign(32 * 32 * 4, 0xFF);
    page_ = GR_Texture_CreateFromData(32, 32, pixels_.data(), pixels_.size(), 6);
    ASSERT_GE(page_, 0);
    texture_ = GR_Texture_GetRecord(page_);
    ASSERT_NE(texture_, nullptr);
    // An 8 x 4 frame at (4, 8) of the page, drawn 1 pixel right and 2 down
    // in its frame, with the origin at (3, 1).
    entry_.srcX = 4;
    entry_.srcY = 8;
    entry_.srcW = 8;
    entry_.srcH = 4;
    entry_.targetX = 1;
    entry_.targetY = 2;
    entry_.targetW = 8;
    entry_.targetH = 4;
    entry_.boundW = 10;
    entry_.boundH = 6;
    entry_.texture = static_cast<int16_t>(page_);
    sprite_ = TestSprite_At(1, 10, 6);
    sprite_->tpes = {&entry_};
    sprite_->xoffset = 3;
    sprite_->yoffset = 1;
    GR_D3D_SetViewArea(0, 0, 640, 480, 0);
    Graphics::Flush();
    device_->ClearRecords();
  }
  void TearDown() override {
    if (sprite_ != nullptr) sprite_->tpes.clear();
    TestSprites_Reset();
    GR_Texture_FreeAllWithBackends();
    Primitives_Reset();
    Graphics::ResetAll();
    ViewArea_Reset();
    pal::GpuDevice_InstallFactory(nullptr);
    PhysicsTest::TearDown();
  }
  std::vector<DrawnVertex24> Drawn() { return DrawnVertices24(*device_); }
  void Particle(uint32_t flags, float x, float y, int32_t colour, float alpha, int32_t category) {
    ASSERT_GE(world_->CreateParticle(flags, x, y, 0, 0, colour, alpha, category), 0);
  }

  pal::RecordingGpuDevice* device_ = nullptr;
  std::vector<uint8_t> pixels_;
  int32_t page_ = -1;
  Texture* texture_ = nullptr;
  TPE entry_;
  CSprite* sprite_ = nullptr;
};

TEST_F(ParticleDrawTest, CornersUVsAndEachParticlesOwnColour) {
  Particle(0, 100, 50, 0x102030, 0.5f, 0);
  Num("physics_particle_draw", {0, 0, 1, 0});
  const std::vector<DrawnVertex24> v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  const float l = 100 + 1 - 3, t = 50 + 2 - 1;
  const float tw = texture_->texelWidth, th = texture_->texelHeight;
  const float corners[6][4] = {{l, t, 4 * tw, 8 * th},         {l + 8, t, 12 * tw, 8 * th},
                               {l + 8, t + 4, 12 * tw, 12 * th}, {l + 8, t + 4, 12 * tw, 12 * th},
                               {l, t + 4, 4 * tw, 12 * th},     {l, t, 4 * tw, 8 * th}};
  for (int k = 0; k < 6; ++k) {
    EXPECT_NEAR(v[k].x, corners[k][0], 1e-3) << k;
    EXPECT_NEAR(v[k].y, corners[k][1], 1e-3) << k;
    EXPECT_FLOAT_EQ(v[k].u, corners[k][2]) << k;
    EXPECT_FLOAT_EQ(v[k].v, corners[k][3]) << k;
    // alpha << 24 | blue << 16 | green << 8 | red: red in the low byte.
    EXPECT_EQ(v[k].colour, 0x7F102030u) << k;
  }
}

TEST_F(ParticleDrawTest, TypeFlagsAndCategoriesChooseTheParticles) {
  Particle(0, 10, 10, 0xFF, 1, 1);
  Particle(0x8, 20, 10, 0xFF, 1, 2);
  Particle(0x10, 30, 10, 0xFF, 1, 2);
  Particle(0x18, 40, 10, 0xFF, 1, 1);
  struct Case {
    double type_flags, category;
    std::vector<float> xs;  // the left edges drawn
  } cases[] = {
      {0, 0, {8}},  // flags 0: only the particles whose flag word is 0
      {0x8, 0, {8, 18, 38}},
      {0x10, 2, {28}},
      {0xFF, 1, {8, 38}},
      {0x20, 5, {}},
  };
  for (const Case& c : cases) {
    Num("physics_particle_draw", {c.type_flags, c.category, 1, 0});
    const std::vector<DrawnVertex24> v = Drawn();
    std::vector<float> xs;
    for (size_t k = 0; k < v.size(); k += 6) xs.push_back(v[k].x);
    EXPECT_EQ(xs, c.xs) << c.type_flags << "/" << c.category;
  }
}

TEST_F(ParticleDrawTest, TheExtFormScalesTurnsAndUsesOneColour) {
  Particle(0, 100, 100, 0x0000FF, 1, 0);
  // Scale 2 x 1, no turn: offsets (-(3 - 1) x 2, -(1 - 2) x 1).
  Num("physics_particle_draw_ext", {0, 0, 1, 0, 2, 1, 0, 0x00FF00, 0.5});
  std::vector<DrawnVertex24> v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_NEAR(v[0].x, 100 - 4, 1e-3);
  EXPECT_NEAR(v[0].y, 100 + 1, 1e-3);
  EXPECT_NEAR(v[1].x, 100 - 4 + 16, 1e-3);
  EXPECT_EQ(v[0].colour, 0x7F00FF00u) << "the given colour, not the particle's";
  // 90 degrees: the top-right corner offset (12, 1) turns to (1, -12):
  // counter-clockwise on screen (y down).
  Num("physics_particle_draw_ext", {0, 0, 1, 0, 2, 1, 90, 0xFFFFFF, 2});
  v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_NEAR(v[1].x, 100 + 1, 1e-3);
  EXPECT_NEAR(v[1].y, 100 - 12, 1e-3);
  EXPECT_EQ(v[1].colour >> 24, 255u) << "alpha clamped";
}

TEST_F(ParticleDrawTest, SpriteChecks) {
  Particle(0, 10, 10, 0xFF, 1, 0);
  Errors().clear();
  Num("physics_particle_draw", {0, 0, 999, 0});
  Num("physics_particle_draw_ext", {0, 0, -1, 0, 1, 1, 0, 0, 1});
  ASSERT_EQ(Errors().size(), 2u);
  EXPECT_NE(Errors()[0].find("argument 3 invalid reference to (sprite) - requested 999 max is"), std::string::npos)
      << Errors()[0];
  EXPECT_TRUE(Drawn().empty());
  // A sprite without frames draws nothing; a frame of target size 0 is
  // given 1.
  sprite_->frameCount = 0;
  Num("physics_particle_draw", {0, 0, 1, 0});
  EXPECT_TRUE(Drawn().empty());
  sprite_->frameCount = 1;
  entry_.targetW = 0;
  Num("physics_particle_draw", {0, 0, 1, 7});  // image 7 of 1: frame 0
  EXPECT_EQ(entry_.targetW, 1);
  EXPECT_EQ(Drawn().size(), 6u);
}

// What a struct argument's valueOf does before it gives its number.
std::function<void()> g_drawValueOfAction;

void DrawActingValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_drawValueOfAction) g_drawValueOfAction();
  RValue_SetReal(result, 0);
}

// Struct members by name (the struct's valueOf).
class ParticleDrawValueOfTest : public ParticleDrawTest {
 protected:
  void SetUp() override {
    ParticleDrawTest::SetUp();
    Value_SetNameResolvers(value_test::SlotIdFromName, value_test::FindByName);
  }
  void TearDown() override {
    g_drawValueOfAction = nullptr;
    Exception_ResetState();
    Value_SetNameResolvers(nullptr, nullptr);
    ParticleDrawTest::TearDown();
  }
};

// A number whose valueOf deletes the sprite, or throws to a handler outside:
// the draw neither reads the freed sprite nor goes on after the throw; one
// that does neither draws as a plain number does.
TEST_F(ParticleDrawValueOfTest, ANumberWhoseValueOfDeletesTheSpriteOrThrowsDrawsNothing) {
  Particle(0, 10, 10, 0xFF, 1, 0);
  struct Case {
    const char* name;
    std::vector<double> args;
    size_t at;  // the argument the struct stands for
  };
  const Case cases[] = {
      {"physics_particle_draw", {0, 0, 1, 0}, 3},
      {"physics_particle_draw_ext", {0, 0, 1, 0, 1, 1, 0, 0xFFFFFF, 1}, 3},
      {"physics_particle_draw_ext", {0, 0, 1, 0, 1, 1, 0, 0xFFFFFF, 1}, 6},
      {"physics_particle_draw_ext", {0, 0, 1, 0, 1, 1, 0, 0xFFFFFF, 1}, 8},
  };
  enum class Action { kNone, kDelete, kThrow };
  for (const Case& c : cases) {
    for (const Action action : {Action::kNone, Action::kDelete, Action::kThrow}) {
      SCOPED_TRACE(std::string(c.name) + " argument " + std::to_string(c.at) + " action " +
                   std::to_string(static_cast<int>(action)));
      if (sprite_ == nullptr) {
        sprite_ = TestSprite_At(1, 10, 6);
        sprite_->tpes = {&entry_};
      }
      std::vector<RValue> args(c.args.size());
      for (size_t k = 0; k < c.args.size(); ++k) RValue_SetReal(&args[k], c.args[k]);
      args[c.at] = StructWithValueOf(DrawActingValueOf);
      if (action == Action::kDelete) {
        g_drawValueOfAction = [this] {
          sprite_->tpes.clear();
          Sprite_Delete(1);
          sprite_ = nullptr;
        };
      } else if (action == Action::kThrow) {
        g_drawValueOfAction = [] { vm::g_exception_state.handler_found = true; };
      }
      RValue result;
      RValue_SetUndefined(&result);
      BuiltinHandler handler = nullptr;
      ASSERT_TRUE(BuiltinFunction_Get(BuiltinFunction_Find(c.name), nullptr, &handler, nullptr));
      Errors().clear();
      handler(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
      g_drawValueOfAction = nullptr;
      EXPECT_EQ(Exception_HandlerFound(), action == Action::kThrow);
      Exception_ResetState();
      EXPECT_EQ(Errors().size(), action == Action::kDelete ? 1u : 0u);
      EXPECT_EQ(Drawn().size(), action == Action::kNone ? 6u : 0u);
    }
  }
}

// A sprite argument whose valueOf adds the sprite it then names: the
// particles are drawn with it, with no reference error (the sprite count was
// taken before the read, and refused the new sprite).
TEST_F(ParticleDrawValueOfTest, ASpriteWhoseValueOfAddsItIsDrawn) {
  Particle(0, 10, 10, 0xFF, 1, 0);
  const int32_t added = Sprite_GetCount();
  test_values::g_valueOfNumber = added;
  test_values::g_valueOfAction = [this, added] { TestSprite_At(added, 10, 6)->tpes = {&entry_}; };
  const struct {
    const char* name;
    std::vector<double> args;  // the struct stands for the sprite (argument 2)
  } cases[] = {
      {"physics_particle_draw", {0, 0, 1, 0}},
      {"physics_particle_draw_ext", {0, 0, 1, 0, 1, 1, 0, 0xFFFFFF, 1}},
  };
  for (const auto& c : cases) {
    const char* name = c.name;
    SCOPED_TRACE(name);
    std::vector<RValue> args(c.args.size());
    for (size_t k = 0; k < c.args.size(); ++k) RValue_SetReal(&args[k], c.args[k]);
    args[2] = StructWithValueOf(test_values::ActingValueOf);
    RValue result;
    RValue_SetUndefined(&result);
    BuiltinHandler handler = nullptr;
    ASSERT_TRUE(BuiltinFunction_Get(BuiltinFunction_Find(name), nullptr, &handler, nullptr));
    Errors().clear();
    device_->ClearRecords();
    handler(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(Drawn().size(), 6u);
    Sprite_Get(added)->tpes.clear();
    Sprite_Delete(added);
  }
  test_values::g_valueOfAction = nullptr;
}

TEST_F(ParticleDrawTest, TwentyThousandParticlesTakeEightRequestsInBothForms) {
  for (int32_t k = 0; k < 20000; ++k) Particle(0, static_cast<float>(k % 200), static_cast<float>(k / 200), 0xFF, 1, 0);
  for (const char* name : {"physics_particle_draw", "physics_particle_draw_ext"}) {
    const int64_t before = Graphics::Batch().allocations;
    if (std::string(name) == "physics_particle_draw") {
      Num(name, {0, 0, 1, 0});
    } else {
      Num(name, {0, 0, 1, 0, 1, 1, 0, 0xFFFFFF, 1});
    }
    EXPECT_EQ(Graphics::Batch().allocations - before, 8) << name;  // 7 x 2,730 particles and 890
    EXPECT_EQ(Drawn().size(), 120000u) << name;
  }
}

}  // namespace

// ---- On the OpenGL device (Mesa's llvmpipe off screen) --------------------------------

namespace {

class ParticleGlPixelTest : public PhysicsTest {
 protected:
  void SetUp() override {
    PhysicsTest::SetUp();
    previous_output_ = pal::InstallConsoleOutput(&out_);
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory([] { return pal::GpuDevice_CreateGl(nullptr); });
    GR_D3D_Init(0, 16, 16);
    if (!Graphics::HasDevice() || Graphics::GpuDevice()->Kind() != pal::GpuDeviceKind::kOpenGl) {
      ENGINE_NEEDS() << "no OpenGL 4.5 context";
    }
    Graphics::Frame().timing_method = 0;
    Graphics::Frame().show_window_pending = false;
    GR_D3D_StartFrame();
    GR_D3D_SetViewArea(0, 0, 16, 16, 0);
    Graphics::Flush();
    Graphics::SetRenderState(12, 0);  // blending off
    Graphics::SetRenderState(8, 0);   // no culling
    Graphics::SetSamplerState(0, 0, 0);  // point sampling
    Graphics::SetSamplerState(0, 1, 0);
    pixels_.assign(4 * 4 * 4, 0xFF);
    page_ = GR_Texture_CreateFromData(4, 4, pixels_.data(), pixels_.size(), 6);
    entry_.srcW = entry_.srcH = entry_.targetW = entry_.targetH = entry_.boundW = entry_.boundH = 4;
    entry_.texture = static_cast<int16_t>(page_);
    sprite_ = TestSprite_At(1, 4, 4);
    sprite_->tpes = {&entry_};
    sprite_->xoffset = sprite_->yoffset = 2;
  }
  void TearDown() override {
    if (sprite_ != nullptr) sprite_->tpes.clear();
    TestSprites_Reset();
    GR_Texture_FreeAllWithBackends();
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory(nullptr);
    pal::InstallConsoleOutput(previous_output_);
    PhysicsTest::TearDown();
  }
  static std::vector<int> Pixel(int32_t x, int32_t y) {
    std::unique_ptr<uint8_t[]> px = Graphics::ReadSurfacePixels(Graphics::ApplicationTarget(), x, y, 1, 1);
    if (px == nullptr) return {};
    return {px[0], px[1], px[2]};
  }

  pal::CapturingConsoleOutput out_;
  pal::ConsoleOutput* previous_output_ = nullptr;
  std::vector<uint8_t> pixels_;
  int32_t page_ = -1;
  TPE entry_;
  CSprite* sprite_ = nullptr;
};

// A red particle at (8, 8) draws its 4 x 4 frame round it in red; the rest
// stays black.
TEST_F(ParticleGlPixelTest, AParticleDrawsItsFrameInItsColour) {
  Graphics::Clear(0xFF000000, 1.0f, 0, 3);
  ASSERT_GE(world_->CreateParticle(0, 8, 8, 0, 0, 0x0000FF, 1, 0), 0);
  Num("physics_particle_draw", {0, 0, 1, 0});
  Graphics::Flush();
  EXPECT_EQ(Pixel(8, 8), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(Pixel(6, 6), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(Pixel(1, 1), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(Pixel(11, 11), (std::vector<int>{0, 0, 0}));
}

}  // namespace
