// A filter around the drawing of a layer, on the recording device: what
// layer_begin / layer_end push and leave behind (every stack as before
// after the end), the quads drawn and their blending in single-layer and
// full mode, the built-in uniforms (time, sizes, camera offset, the
// premultiplied-alpha switch), the parameters sent from the host's members
// (float and int arrays, one emptied by an element's valueOf, samplers and
// their errors), the shared temporary surfaces, the passes other than the
// main Draw pass, a surface that cannot be made, and an error that unwinds
// through the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/thread.h"
#include "gamekit/chunk_shaders.h"
#include "gfx/camera_manager.h"
#include "gfx/graphics.h"
#include "gfx/render_states.h"
#include "gfx/shaders.h"
#include "gfx/surfaces.h"
#include "gfx/texture_table.h"
#include "layer/effect_objects.h"
#include "layer/effects_manager.h"
#include "layer/filter_draw_support.h"
#include "pal/clock.h"
#include "pal/gpu_recording.h"
#include "support/struct_values.h"
#include "support/test_sprites.h"
#include "value/gc_fixture.h"
#include "value/ref_array.h"
#include "value/value_hooks.h"
#include "world/event_current.h"
#include "world/event_dispatch.h"
#include "world/room.h"
#include "world/world_load_fixture.h"

namespace fxrender_test {

// Runs a filter's layer_begin and layer_end on a device that records clears and draws, and
// compares the drawing state before and after. The fixture starts the graphics on that device,
// builds one shader and one matching description, and enters the main Draw pass, without which a
// filter does nothing. A test then makes a filter, sets the target, takes a snapshot, calls begin
// and end, and reads the recorded draws and the shader's constant buffer. Runtime errors go
// through a hook into a shared list, which SetUp clears, and can be turned into exceptions.
std::vector<std::string>& Raised() {
  static std::vector<std::string> texts;
  return texts;
}
// While this is set, the error hook throws after recording its text, so a reported error unwinds
// through the drawing code. SetUp clears it, and a test that sets it has to clear it again before
// going on.
bool& ThrowOnError() {
  static bool on = false;
  return on;
}

// Offsets of the test shader's uniforms in its one constant buffer.
enum : uint32_t {
  // Each uniform starts on a 16-byte boundary, and each array element takes 16 bytes: element 2 of
  // the weights lies at 96 + 32 = 128. The tests add 16 * k to an array's offset for the same
  // reason.
  kAtVTime = 0, kAtPTime = 16, kAtDims = 32, kAtTexel = 48, kAtCam = 64, kAtPremul = 80,
  kAtWeights = 96, kAtSteps = 160, kAtGain = 208, kAtFlip = 224, kAtTexDims = 240, kAtTexTexel = 256,
};

// A shader whose pixel stage holds every built-in uniform and the test
// description's parameters; samplers: the base texture at 0, "tex" at 1,
// "noise" at 2 and "noises" at 3.
std::vector<uint8_t> FilterPixelBlob() {
  gamekit::ShaderBlobDesc b;
  // The size of 272 is the last offset, 256, plus one 16-byte slot. A uniform added at the end has
  // to raise it.
  b.buffers = {{"Filter", 0, 272}};
  // The offsets come from the enum, so the checks read where the shader expects its data. An array
  // of three is 36 bytes long: two strides of 16 and the 4 bytes of the last element.
  b.uniforms = {{"kz_vTime", 0, kAtVTime, 4, 0, 1, 1, 0},
                {"kz_pTime", 0, kAtPTime, 4, 0, 1, 1, 0},
                {"kz_pSurfaceDimensions", 0, kAtDims, 8, 1, 2, 1, 0},
                {"kz_pSurfaceTexelSize", 0, kAtTexel, 8, 1, 2, 1, 0},
                {"kz_pCamOffset", 0, kAtCam, 8, 1, 2, 1, 0},
                {"kz_pPreMultiplyAlpha", 0, kAtPremul, 4, 0, 1, 1, 0},
                {"weights", 0, kAtWeights, 36, 1, 1, 1, 3},  // float[3]
                {"steps", 0, kAtSteps, 36, 1, 1, 1, 3},      // int[3]
                {"gain", 0, kAtGain, 4, 0, 1, 1, 0},
                {"flip", 0, kAtFlip, 4, 0, 1, 1, 0},
                {"texDimensions", 0, kAtTexDims, 8, 1, 2, 1, 0},
                {"texTexelSize", 0, kAtTexTexel, 8, 1, 2, 1, 0}};
  b.samplers = {{"kz_BaseTexture", 0}, {"tex", 1}, {"noise", 2}, {"noises", 3}};
  b.bytecode = {'p', 's'};
  return gamekit::ShaderBlob(b);
}
std::vector<uint8_t> FilterVertexBlob() {
  gamekit::ShaderBlobDesc b;
  b.inputs = {{"POSITION", 0}, {"COLOR", 0}, {"TEXCOORD", 0}};
  b.bytecode = {'v', 's'};
  return gamekit::ShaderBlob(b);
}

// Parameters reach the shader by name, so these names must match the blob's uniforms and samplers.
// "absent" has no uniform there and must be passed over. No sprite is called "spr_missing", so a
// sampler left at its default has no valid sprite.
constexpr const char* kFilterJson = R"({"name":"_filter_test","type":"filter","parameters":[
    {"name":"weights","type":"float","elements":3,"defaults":[0.5,1.5,2.5]},
    {"name":"steps","type":"int","elements":3,"defaults":[3,4,5]},
    {"name":"gain","type":"float","elements":1,"default":0.75},
    {"name":"flip","type":"bool","elements":1,"default":true},
    {"name":"tex","type":"sampler","elements":1,"default":"spr_missing","options":"repeat|filter"},
    {"name":"noise","type":"sampler","elements":1,"default":"spr_missing"},
    {"name":"noises","type":"sampler","elements":2,"defaults":["spr_missing","spr_missing"]},
    {"name":"absent","type":"float","elements":1}]})";

// Everything the filter must leave as it found it.
struct DrawStateSnapshot {
  // The initialisers read the live state, so a snapshot is taken at the very line that declares
  // it. It belongs after a test's own setup and before the calls it is meant to judge.
  int32_t surfaceDepth = GR_Surface_StackDepth();
  int32_t target = GR_Surface_GetTarget();
  int32_t stateDepth = g_renderStateManager.depth;
  Shader* selected = Shader_Selected();
  Shader* current = Shader_Current();
  float depth = Graphics::DrawDepth();
  uint32_t states[kRenderStateCount];
  float matrices[3][16];
  DrawStateSnapshot() {
    for (int32_t n = 0; n < kRenderStateCount; ++n) states[n] = g_renderStateManager.GetRenderState(static_cast<uint32_t>(n));
    for (int32_t m = 0; m < 3; ++m) Graphics::GetMatrix(m, matrices[m]);
  }
};

// Exact comparison on purpose: a matrix that was saved and put back has the same values, while one
// computed anew could differ in the last bits.
bool SameMatrix(const float* a, const float* b) {
  for (int i = 0; i < 16; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

void ExpectSameState(const DrawStateSnapshot& before, const char* what) {
  SCOPED_TRACE(what);
  // Constructing the second snapshot reads the state as it is now; the fields are then compared
  // one by one, so a failure names the state or matrix that was left changed.
  const DrawStateSnapshot after;
  EXPECT_EQ(after.surfaceDepth, before.surfaceDepth);
  EXPECT_EQ(after.target, before.target);
  EXPECT_EQ(after.stateDepth, before.stateDepth);
  EXPECT_EQ(after.selected, before.selected);
  EXPECT_EQ(after.current, before.current);
  EXPECT_EQ(after.depth, before.depth);
  for (int32_t n = 0; n < kRenderStateCount; ++n) EXPECT_EQ(after.states[n], before.states[n]) << "render state " << n;
  for (int32_t m = 0; m < 3; ++m) EXPECT_TRUE(SameMatrix(after.matrices[m], before.matrices[m])) << "matrix " << m;
}

class EffectRenderTest : public world_test::WorldLoadTest {
 protected:
  void SetUp() override {
    WorldLoadTest::SetUp();
    // The replaced clock is kept because clock_ dies with the fixture; TearDown has to put the old
    // one back before that happens.
    previous_clock_ = pal::InstallClock(&clock_);
    EffectDescriptions_Reset();
    ASSERT_TRUE(Load(gamekit::MinimalGameDesc("exit.i\n")));
    Graphics::ResetAll();
    // Must be installed before GR_D3D_Init, which makes its device through it. The engine owns the
    // device; gpu_ is only a borrowed pointer for reading the records.
    pal::GpuDevice_InstallFactory([this]() -> std::unique_ptr<pal::GpuDevice> {
      auto device = pal::GpuDevice_CreateRecording();
      gpu_ = device.get();
      return device;
    });
    GR_D3D_Init(0, 64, 48);
    ASSERT_TRUE(Graphics::HasDevice());
    Thread_InitMainThread();
    Raised().clear();
    ThrowOnError() = false;
    ValueHooks hooks{};
    // The text is recorded before the throw, so a test finds it in the list whether or not the
    // error unwinds.
    hooks.report_runtime_error = [](const char* text) {
      Raised().emplace_back(text);
      if (ThrowOnError()) throw std::runtime_error(text);
    };
    Value_InstallHooks(&hooks);
    shader_.name = "filter_test_shader";
    shader_.vertex_blob = FilterVertexBlob();
    shader_.pixel_blob = FilterPixelBlob();
    ASSERT_TRUE(Graphics::BuildShader(&shader_));
    auto d = std::make_unique<EffectDescription>();
    d->ReadJson(kFilterJson);
    // The map takes ownership, and description_ only borrows. The pointer is good until the
    // descriptions are reset in TearDown.
    description_ = EffectDescriptions_Insert("_filter_test", std::move(d));
    app_ = GR_Surface_Create(64, 48, -1, 6);
    ASSERT_GE(app_, 0);
    filter_draw_test::EnterMainDrawPass();
  }
  void TearDown() override {
    // The room is a member of the fixture, so the global must not keep pointing at it; a room that
    // belongs to someone else is left in place.
    if (Run_Room == &room_) Run_Room = nullptr;
    TestSprites_Reset();
    filter_draw_test::ResetFilterDrawing();
    Value_InstallHooks(nullptr);
    Thread_ShutdownMainThread();
    EffectDescriptions_Reset();
    pal::InstallClock(previous_clock_);
    WorldLoadTest::TearDown();
  }

  // A filter made as a layer's effect is, single-layer or full.
  FXObject* Filter(bool single) { return filter_draw_test::MakeFilter(&shader_, description_, single); }
  // The cast is unchecked. It holds for objects made by Filter and must not be used on another
  // kind of effect.
  static FilterHost* Host(FXObject* fx) { return static_cast<FilterHost*>(fx->inner); }
  static void Call(FXObject* fx, const char* method) { filter_draw_test::CallFilter(fx, method); }
  // Gives 0 when a surface has no GPU texture. Two missing surfaces would therefore compare equal,
  // so a match means something only for surfaces known to exist.
  static uint32_t GpuTextureOf(int32_t surface) {
    const Graphics::BackendTexture* t = GR_Texture_GetBackend(GR_Surface_GetTexture(surface));
    return t != nullptr && t->gpu != nullptr ? t->gpu->texture.id : 0;
  }
  // Reads the CPU copy of the buffer that holds the first uniform, which is enough because the
  // shader has just one. The values are those last sent, so they must be read before another draw
  // overwrites them.
  const uint8_t* Constants() {
    const Graphics::CompiledShader* cs = Graphics::GetCompiledShader(shader_.native_index);
    return cs->buffers[cs->uniforms[0].buffer].cpu.data();
  }
  float FloatAt(uint32_t offset) {
    float f = 0;
    std::memcpy(&f, Constants() + offset, 4);
    return f;
  }
  // Int and bool uniforms are stored as integer bits. Reading a 1 through FloatAt would give a
  // tiny fraction instead of 1.
  int32_t IntAt(uint32_t offset) {
    int32_t n = 0;
    std::memcpy(&n, Constants() + offset, 4);
    return n;
  }
  // A world matrix, a draw depth, a selected shader and a bound surface the
  // filter must give back.
  void DrawingIntoTheApplicationSurface() {
    ASSERT_TRUE(GR_Surface_SetTarget(0, app_));
    // Scales by 2 and 3 and moves by 5 and 7. With an identity matrix, a filter that reset the
    // world instead of restoring it would go unnoticed.
    float world[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 5, 7, 0, 1};
    Graphics::SetMatrix(2, world);
    Graphics::SetDrawDepth(-40.0f);
    // Comes last, so that the draws and clears counted afterwards are the filter's own.
    gpu_->ClearRecords();
  }

  value_test::TickingClock clock_;
  pal::Clock* previous_clock_ = nullptr;
  pal::RecordingGpuDevice* gpu_ = nullptr;
  Shader shader_;
  const EffectDescription* description_ = nullptr;
  int32_t app_ = -1;
  CRoom room_;
};

TEST_F(EffectRenderTest, ASingleLayerFilterRedirectsTheLayerAndDrawsItBackPremultiplied) {
  FXObject* fx = Filter(true);
  DrawingIntoTheApplicationSurface();
  const DrawStateSnapshot before;

  Call(fx, "layer_begin");
  // Has to be read between begin and end, because the end sets it back to -1.
  const int32_t temp = Host(fx)->temporarySurface;
  ASSERT_GE(temp, 0);
  EXPECT_EQ(GR_Surface_GetTarget(), temp) << "the layer draws into the temporary surface";
  EXPECT_EQ(GR_Surface_GetWidth(temp), 64);
  EXPECT_EQ(GR_Surface_GetHeight(temp), 48);
  EXPECT_EQ(GR_Surface_StackDepth(), before.surfaceDepth + 1);
  EXPECT_EQ(g_renderStateManager.depth, before.stateDepth + 1);
  float world[16];
  Graphics::GetMatrix(2, world);
  EXPECT_TRUE(SameMatrix(world, before.matrices[2])) << "the layer keeps its world matrix";
  float projection[16];
  Graphics::GetMatrix(1, projection);
  EXPECT_TRUE(SameMatrix(projection, before.matrices[1])) << "and the projection it would have had";
  // Standard blending gains a separate alpha: the surface's alpha adds up.
  EXPECT_EQ(g_renderStateManager.GetRenderState(33), 1u);
  EXPECT_EQ(g_renderStateManager.GetRenderState(34), 8u);
  EXPECT_EQ(g_renderStateManager.GetRenderState(35), 2u);
  const pal::RecordedClear* clear = nullptr;
  // Clears of other targets are passed over, and the last colour clear of the temporary surface is
  // kept.
  for (const pal::RecordedClear& c : gpu_->Clears())
    if (c.colour && c.target.id == GpuTextureOf(temp)) clear = &c;
  ASSERT_NE(clear, nullptr) << "the surface is cleared";
  for (float c : clear->rgba) EXPECT_EQ(c, 0.0f) << "to transparent black";

  Call(fx, "layer_end");
  ExpectSameState(before, "after the end");
  EXPECT_EQ(Host(fx)->temporarySurface, -1);
  // The end gives the surface back without destroying it: the entry stays in the pool, marked as
  // free for the next filter.
  ASSERT_EQ(g_EffectsManager.TempSurfaces().size(), 1u);
  EXPECT_FALSE(g_EffectsManager.TempSurfaces()[0]->inUse) << "back in the pool";

  // The test draws nothing between begin and end, so the single draw is the filter's own quad.
  ASSERT_EQ(gpu_->Draws().size(), 1u) << "one quad";
  const pal::RecordedDraw& d = gpu_->Draws()[0];
  EXPECT_EQ(d.targets[0].id, GpuTextureOf(app_));
  EXPECT_EQ(d.textures[0].id, GpuTextureOf(temp));
  EXPECT_TRUE(d.blend_desc.enable);
  // The colours in the surface are already multiplied by alpha. Red at alpha 0.5 over transparent
  // black is stored as 0.5; a source factor of one adds that 0.5, while multiplying by alpha again
  // would leave 0.25.
  EXPECT_EQ(d.blend_desc.src, pal::GpuBlend::kOne);
  EXPECT_EQ(d.blend_desc.dest, pal::GpuBlend::kInvSrcAlpha);
  EXPECT_EQ(d.blend_desc.src_alpha, pal::GpuBlend::kOne);
  EXPECT_EQ(d.blend_desc.dest_alpha, pal::GpuBlend::kInvSrcAlpha);
  EXPECT_FALSE(d.depth_desc.depth_enable);
  EXPECT_FALSE(d.depth_desc.depth_write);
  // Clip space covered exactly, the surface's top row at the top.
  ASSERT_EQ(d.stride, 24u);
  ASSERT_EQ(d.vertices.size(), 6u * 24u);
  // The starting values lie outside the clip range of -1 to 1, so the first vertex replaces them
  // all.
  float lo_x = 9, hi_x = -9, lo_y = 9, hi_y = -9;
  // Two triangles make six vertices of 24 bytes. The vertical texture coordinate is at byte 4, and
  // x, y and z are at 12, 16 and 20.
  for (size_t v = 0; v < 6; ++v) {
    float tv = 0, x = 0, y = 0, z = 0;
    std::memcpy(&tv, &d.vertices[v * 24 + 4], 4);
    std::memcpy(&x, &d.vertices[v * 24 + 12], 4);
    std::memcpy(&y, &d.vertices[v * 24 + 16], 4);
    std::memcpy(&z, &d.vertices[v * 24 + 20], 4);
    lo_x = std::min(lo_x, x), hi_x = std::max(hi_x, x), lo_y = std::min(lo_y, y), hi_y = std::max(hi_y, y);
    EXPECT_EQ(z, 0.0f) << "drawn at depth 0";
    if (y > 0) {
      EXPECT_EQ(tv, 0.0f) << "the top row at the top";
    }
  }
  EXPECT_NEAR(lo_x, -1.0f, 0.01f);
  EXPECT_NEAR(hi_x, 1.0f, 0.01f);
  EXPECT_NEAR(lo_y, -1.0f, 0.01f);
  EXPECT_NEAR(hi_y, 1.0f, 0.01f);
  EXPECT_EQ(FloatAt(kAtPremul), 1.0f);
  EXPECT_TRUE(Raised().size() <= 3u);  // the missing sprites of the samplers only
}

TEST_F(EffectRenderTest, AFullFilterDrawsTheTargetThroughTheShaderAndCopiesItBack) {
  FXObject* fx = Filter(false);
  DrawingIntoTheApplicationSurface();
  const DrawStateSnapshot before;
  Call(fx, "layer_begin");
  EXPECT_EQ(Host(fx)->temporarySurface, -1);
  EXPECT_EQ(GR_Surface_StackDepth(), before.surfaceDepth) << "nothing redirected";
  EXPECT_EQ(g_renderStateManager.depth, before.stateDepth);

  // Full mode does all its work here. The target is drawn through the shader into a temporary
  // surface and then copied back, because a surface should not be read and written in the same
  // draw.
  Call(fx, "layer_end");
  ExpectSameState(before, "after the end");
  ASSERT_EQ(g_EffectsManager.TempSurfaces().size(), 1u);
  const int32_t temp = g_EffectsManager.TempSurfaces()[0]->surface;
  EXPECT_FALSE(g_EffectsManager.TempSurfaces()[0]->inUse);
  ASSERT_EQ(gpu_->Draws().size(), 2u);
  const pal::RecordedDraw& through = gpu_->Draws()[0];
  EXPECT_EQ(through.targets[0].id, GpuTextureOf(temp));
  EXPECT_EQ(through.textures[0].id, GpuTextureOf(app_));
  EXPECT_FALSE(through.blend_desc.enable);
  const pal::RecordedDraw& back = gpu_->Draws()[1];
  EXPECT_EQ(back.targets[0].id, GpuTextureOf(app_));
  EXPECT_EQ(back.textures[0].id, GpuTextureOf(temp));
  EXPECT_FALSE(back.blend_desc.enable) << "the copy replaces the target's pixels";
  EXPECT_NE(through.pixel_shader.id, back.pixel_shader.id) << "the copy is drawn without the filter";
  // The switch is 0 in full mode and 1 in single-layer mode, since here the shader reads the
  // finished target and not a layer gathered over transparent black.
  EXPECT_EQ(FloatAt(kAtPremul), 0.0f);

  // Drawing straight to the back buffer, a full filter does nothing.
  ASSERT_TRUE(GR_Surface_ResetTarget());
  // Without this the two draws from above would still be listed, and the check for an empty list
  // would fail.
  gpu_->ClearRecords();
  Call(fx, "layer_end");
  EXPECT_TRUE(gpu_->Draws().empty());
}

TEST_F(EffectRenderTest, TheBuiltInUniformsCarryTimeSizeAndCameraOffset) {
  FXObject* fx = Filter(true);
  // 40 by 20 differs from the 64 by 48 of the back buffer and the application surface, so the
  // sizes can only come from the current target. The texel sizes are then 1/40 = 0.025 and 1/20 =
  // 0.05.
  ASSERT_TRUE(GR_Surface_SetTarget(0, GR_Surface_Create(40, 20, -1, 6)));
  clock_.SetTick(0);
  Call(fx, "step");  // the first step only starts the clock
  Call(fx, "layer_begin");
  Call(fx, "layer_end");
  EXPECT_EQ(FloatAt(kAtVTime), 0.0f) << "time 0 in the first frame";
  EXPECT_EQ(FloatAt(kAtPTime), 0.0f);
  EXPECT_EQ(FloatAt(kAtDims), 40.0f);
  EXPECT_EQ(FloatAt(kAtDims + 4), 20.0f);
  EXPECT_FLOAT_EQ(FloatAt(kAtTexel), 1.0f / 40.0f);
  EXPECT_FLOAT_EQ(FloatAt(kAtTexel + 4), 1.0f / 20.0f);
  EXPECT_EQ(FloatAt(kAtCam), 0.0f) << "no active camera";
  EXPECT_EQ(FloatAt(kAtCam + 4), 0.0f);

  // The clock counts microseconds, so 250000 is a quarter of a second and the next step brings the
  // time to 0.25.
  clock_.Advance(250000);
  Call(fx, "step");
  CCamera* camera = g_CameraManager.CreateCamera();
  // The view starts at 12 and moves to 16 while the layer is open. Finding 16 in the buffer shows
  // that the uniforms are filled at the end and not at the begin.
  camera->view_x = 12.0f;
  camera->view_y = -8.0f;
  g_CameraManager.SetActiveCamera(camera->id);
  Call(fx, "layer_begin");
  // The layer may move the camera; the offset is the one at the end.
  g_CameraManager.GetActiveCamera()->view_x = 16.0f;
  Call(fx, "layer_end");
  EXPECT_FLOAT_EQ(FloatAt(kAtVTime), 0.25f) << "the time grows from the second step";
  EXPECT_FLOAT_EQ(FloatAt(kAtPTime), 0.25f);
  EXPECT_EQ(FloatAt(kAtCam), 16.0f);
  EXPECT_EQ(FloatAt(kAtCam + 4), -8.0f);
}

TEST_F(EffectRenderTest, ParametersAreSentFromTheHostsMembers) {
  // Two different sides, 16 and 8, so that swapped width and height would show in the sampler's
  // dimensions and in its texel sizes of 1/16 and 1/8.
  CSprite* sprite = TestSprite_At(0, 16, 8);
  ASSERT_NE(sprite, nullptr);
  FXObject* fx = Filter(true);
  RValue zero;
  RValue_SetInt32(&zero, 0);
  ASSERT_TRUE(fx->SetParameter("tex", &zero));
  DrawingIntoTheApplicationSurface();
  Call(fx, "layer_begin");
  Call(fx, "layer_end");

  // The defaults rise by one per element, so 0.5 + k and 3 + k give the expected values. Tightly
  // packed elements would miss the 16-byte steps and fail for k above 0.
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(FloatAt(kAtWeights + 16 * k), 0.5f + k) << "float array element " << k;
    EXPECT_EQ(IntAt(kAtSteps + 16 * k), 3 + k) << "int array element " << k;
  }
  EXPECT_EQ(FloatAt(kAtGain), 0.75f);
  EXPECT_EQ(IntAt(kAtFlip), 1);
  EXPECT_EQ(FloatAt(kAtTexDims), 16.0f);
  EXPECT_EQ(FloatAt(kAtTexDims + 4), 8.0f);
  EXPECT_EQ(FloatAt(kAtTexTexel), 1.0f / 16.0f);
  EXPECT_EQ(FloatAt(kAtTexTexel + 4), 1.0f / 8.0f);
  // "tex" (repeat, filter) wraps and filters at its stage; "noise" (no
  // options, but no sprite either) leaves its stage alone.
  ASSERT_EQ(gpu_->Draws().size(), 1u);
  const pal::RecordedDraw& d = gpu_->Draws()[0];
  // Index 1 is the stage that the shader blob gives to "tex".
  EXPECT_EQ(d.sampler_descs[1].address_u, pal::GpuAddress::kWrap);
  EXPECT_EQ(d.sampler_descs[1].address_v, pal::GpuAddress::kWrap);
  EXPECT_TRUE(d.sampler_descs[1].mag_linear);
  EXPECT_TRUE(d.sampler_descs[1].min_linear);
  // The sampler holding -1 raised the invalid reference; the array of two
  // samplers sent nothing and raised nothing.
  ASSERT_EQ(Raised().size(), 1u);
  EXPECT_NE(Raised()[0].find("argument 1 invalid reference to (sprite) - requested -1 max is 1"), std::string::npos)
      << Raised()[0];
}

// Reading an array parameter's element runs a struct's valueOf, code that
// may empty the array: the later elements are read as it stands then.
TEST_F(EffectRenderTest, AnArrayParameterEmptiedByAnElementsValueOfSendsZeroForTheRest) {
  FXObject* fx = Filter(true);
  for (const char* name : {"weights", "steps"}) {
    SCOPED_TRACE(name);
    RefArray* array = Array_Create();
    ASSERT_NE(array, nullptr);
    ASSERT_TRUE(Array_Resize(array, 3));
    RValue hostile = StructWithValueOf(test_values::ActingValueOf);
    // Only element 0 runs script code when it is read. The plain 6 and 7 behind it would turn up
    // in the buffer if the filter went on with elements it had looked at before the array shrank.
    RValue_Copy(Array_ElementAt(array, 0), &hostile);
    RValue_SetReal(Array_ElementAt(array, 1), 6.0);
    RValue_SetReal(Array_ElementAt(array, 2), 7.0);
    RValue values;
    RValue_SetArray(&values, array);
    ASSERT_TRUE(fx->SetParameter(name, &values));
  }
  RValue zero;
  RValue_SetInt32(&zero, 0);
  ASSERT_TRUE(fx->SetParameter("tex", &zero));
  TestSprite_At(0, 4, 4);
  test_values::g_valueOfNumber = 9.0;
  // The parameters are read in the description's order: the first valueOf
  // empties "weights", the second "steps".
  int calls = 0;
  // The action holds a reference to the local counter, so it is removed again right after the
  // drawing, before the counter goes out of scope.
  test_values::g_valueOfAction = [fx, &calls] {
    // Fetches the array from the host's own member, so the resize hits the very array the filter
    // is walking through.
    const RValue* v = Host(fx)->GetMemberSlot(calls++ == 0 ? "weights" : "steps");
    if (v != nullptr && RValue_GetKind(v) == VALUE_ARRAY) Array_Resize(v->pRefArray, 0);
  };
  DrawingIntoTheApplicationSurface();
  Call(fx, "layer_begin");
  Call(fx, "layer_end");
  test_values::g_valueOfAction = nullptr;
  // One valueOf call for each array: its first element is converted once and not read a second
  // time.
  EXPECT_EQ(calls, 2);
  // The number returned by valueOf is still sent although its array is empty by then; only the
  // elements after it become 0.
  EXPECT_EQ(FloatAt(kAtWeights), 9.0f);
  EXPECT_EQ(IntAt(kAtSteps), 9);
  for (int k = 1; k < 3; ++k) {
    EXPECT_EQ(FloatAt(kAtWeights + 16 * k), 0.0f) << "float array element " << k;
    EXPECT_EQ(IntAt(kAtSteps + 16 * k), 0) << "int array element " << k;
  }
}

TEST_F(EffectRenderTest, ASamplerThatNamesNoSpriteRaisesAndIsSkipped) {
  TestSprite_At(0, 4, 4);
  TestSprite_At(2, 4, 4);
  // Leaves a table of three slots with a hole in the middle. An index can thus be within the range
  // and still name no sprite, a case apart from -1 and 3.
  Sprite_Delete(1);
  struct Case {
    const char* what;
    RValue value;
    const char* error;
  };
  RValue surface_ref;
  // Index 0 would be a valid sprite, so only the reference's kind can cause the error.
  RValue_SetRef(&surface_ref, kSurfaceRefTag, 0);
  RValue sprite_ref;
  RValue_SetRef(&sprite_ref, 0x01000001u, 2);
  RValue minus_one, empty_slot, past_end, first;
  RValue_SetInt32(&minus_one, -1);
  RValue_SetInt32(&empty_slot, 1);
  // The valid indices are 0 to 2. The "max" in the message is the number of slots, 3, and not the
  // last index that would work.
  RValue_SetReal(&past_end, 3.0);
  RValue_SetInt32(&first, 0);
  const Case cases[] = {
      {"-1", minus_one, "argument 1 invalid reference to (sprite) - requested -1 max is 3"},
      {"an empty slot", empty_slot, "argument 1 invalid reference to (sprite) - requested 1 max is 3"},
      {"past the end", past_end, "argument 1 invalid reference to (sprite) - requested 3 max is 3"},
      {"a surface reference", surface_ref, "argument 1 incorrect type (surface) expecting a sprite"},
      {"a sprite reference", sprite_ref, nullptr},
      {"an index", first, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FXObject* fx = Filter(true);
    ASSERT_TRUE(fx->SetParameter("noise", &c.value));
    // With a valid sprite in "tex", "noise" is the only parameter that can raise, and exactly one
    // error can be expected.
    ASSERT_TRUE(fx->SetParameter("tex", &first));
    Raised().clear();
    const DrawStateSnapshot before;
    Call(fx, "layer_begin");
    Call(fx, "layer_end");
    ExpectSameState(before, "after the end");
    if (c.error == nullptr) {
      // The streamed text is evaluated only when the check fails, which means the list has an
      // entry; on success index 0 is not touched.
      EXPECT_TRUE(Raised().empty()) << Raised()[0];
    } else {
      ASSERT_EQ(Raised().size(), 1u);
      EXPECT_NE(Raised()[0].find(c.error), std::string::npos) << Raised()[0];
    }
  }
}

TEST_F(EffectRenderTest, TwoFiltersOfOneSizeShareOnePooledSurface) {
  FXObject* first = Filter(true);
  FXObject* second = Filter(true);
  DrawingIntoTheApplicationSurface();
  Call(first, "layer_begin");
  const int32_t taken = Host(first)->temporarySurface;
  Call(first, "layer_end");
  Call(second, "layer_begin");
  EXPECT_EQ(Host(second)->temporarySurface, taken) << "the first end gave it back before the second begin";
  Call(second, "layer_end");
  ASSERT_EQ(g_EffectsManager.TempSurfaces().size(), 1u);
  // Unused, the surface is freed by the updates two frames on.
  Run_Room = &room_;
  // The surface lasts through two updates without use and goes with the third, together with its
  // pool entry.
  g_EffectsManager.Update();
  g_EffectsManager.Update();
  EXPECT_TRUE(GR_Surface_Exists(taken));
  g_EffectsManager.Update();
  EXPECT_FALSE(GR_Surface_Exists(taken));
  EXPECT_TRUE(g_EffectsManager.TempSurfaces().empty());
}

TEST_F(EffectRenderTest, OnlyTheMainDrawPassIsFiltered) {
  struct Pass {
    const char* what;
    int32_t type, number;
  };
  // Four entries share the Draw type and differ in their number, and the last has another type
  // altogether, so the filter has to look at both.
  const Pass passes[] = {{"draw begin", EVENT_DRAW, 72}, {"draw end", EVENT_DRAW, 73}, {"GUI", EVENT_DRAW, 64},
                         {"pre-draw", EVENT_DRAW, 76}, {"a step event", 3, 0}};
  DrawingIntoTheApplicationSurface();
  for (bool single : {true, false}) {
    FXObject* fx = Filter(single);
    for (const Pass& p : passes) {
      SCOPED_TRACE(std::string(p.what) + (single ? ", single layer" : ", full"));
      Event_Current().type = p.type;
      Event_Current().number = p.number;
      const DrawStateSnapshot before;
      Call(fx, "layer_begin");
      EXPECT_EQ(Host(fx)->temporarySurface, -1);
      EXPECT_EQ(GR_Surface_StackDepth(), before.surfaceDepth);
      Call(fx, "layer_end");
      ExpectSameState(before, "after the end");
      EXPECT_TRUE(gpu_->Draws().empty());
      // Not even a surface is taken from the pool in these passes: the pass is checked before
      // anything is requested.
      EXPECT_TRUE(g_EffectsManager.TempSurfaces().empty());
    }
  }
}

TEST_F(EffectRenderTest, WithoutATemporarySurfaceTheLayerIsDrawnAsItIs) {
  DrawingIntoTheApplicationSurface();
  // The limit belongs to the shared device, so it is kept here and put back in each round before
  // the state is compared.
  const int32_t largest = Graphics::Device().max_texture_size;
  for (bool single : {true, false}) {
    SCOPED_TRACE(single ? "single layer" : "full");
    FXObject* fx = Filter(single);
    const DrawStateSnapshot before;
    // 32 is below both sides of the 64 by 48 target. The limit stays down through the end of a
    // full filter, because that is where full mode asks for its surface.
    Graphics::Device().max_texture_size = 32;  // no surface of the target's size can be made
    Call(fx, "layer_begin");
    EXPECT_EQ(Host(fx)->temporarySurface, -1);
    EXPECT_EQ(GR_Surface_StackDepth(), before.surfaceDepth) << "nothing pushed";
    EXPECT_EQ(g_renderStateManager.depth, before.stateDepth);
    // A single-layer end whose begin redirected nothing stays out of the
    // way, also when a surface could be had by now.
    if (single) Graphics::Device().max_texture_size = largest;
    Call(fx, "layer_end");
    Graphics::Device().max_texture_size = largest;
    ExpectSameState(before, "after the end");
    EXPECT_TRUE(gpu_->Draws().empty()) << "neither the layer nor everything before it is filtered";
  }
}

TEST_F(EffectRenderTest, ASingleLayerFilterOnTheBackBufferTakesItsSize) {
  FXObject* fx = Filter(true);
  // A target of -1 means the back buffer, which has no surface to take a size from; the device's
  // own width and height have to serve.
  ASSERT_EQ(GR_Surface_GetTarget(), -1);
  const DrawStateSnapshot before;
  Call(fx, "layer_begin");
  const int32_t temp = Host(fx)->temporarySurface;
  ASSERT_GE(temp, 0);
  EXPECT_EQ(GR_Surface_GetWidth(temp), Graphics::Device().back_width);
  EXPECT_EQ(GR_Surface_GetHeight(temp), Graphics::Device().back_height);
  Call(fx, "layer_end");
  ExpectSameState(before, "after the end");
  ASSERT_EQ(gpu_->Draws().size(), 1u);
  EXPECT_EQ(gpu_->Draws()[0].textures[0].id, GpuTextureOf(temp));
}

TEST_F(EffectRenderTest, AnErrorThatUnwindsThroughTheEndLeavesEveryStackAsItWas) {
  for (bool single : {true, false}) {
    SCOPED_TRACE(single ? "single layer" : "full");
    FXObject* fx = Filter(single);
    DrawingIntoTheApplicationSurface();
    const DrawStateSnapshot before;
    Call(fx, "layer_begin");
    // Set only after the begin, so that the throw comes from inside the end, with the layer's
    // surface and states still pushed in single-layer mode.
    ThrowOnError() = true;  // the missing sprite of "noise" raises
    EXPECT_THROW(Call(fx, "layer_end"), std::runtime_error);
    ThrowOnError() = false;
    ExpectSameState(before, "after the unwinding");
    EXPECT_EQ(Host(fx)->temporarySurface, -1);
    // An entry still marked as in use would be lost to later filters, so the unwinding has to
    // release it as well.
    for (const auto& entry : g_EffectsManager.TempSurfaces()) EXPECT_FALSE(entry->inUse);
    // Unbinds the application surface, so the next round starts from the back buffer and binds it
    // anew.
    ASSERT_TRUE(GR_Surface_ResetTarget());
  }
}

}  // namespace fxrender_test
