// Game shaders written as GLSL texts, loaded from an SHDR chunk, built by
// the OpenGL device (Mesa's llvmpipe on an off-screen context) and drawn
// with through the shader_* built-ins. Skipped when no GL 4.5 context can
// be made.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/thread.h"
#include "engine/builtin_registrars.h"
#include "gamekit/chunk_shaders.h"
#include "gamekit/data_writer.h"
#include "gfx/graphics.h"
#include "gfx/shaders.h"
#include "pal/console_output.h"
#include "pal/gpu_device.h"
#include "value/builtin_table.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/value_hooks.h"
#include "value/value_fixture.h"
#include "vm/code_load_state.h"

namespace gfx_test {
namespace {

constexpr int32_t kGlShaderSize = 16;

// GLSL ES 1.00 texts as a game's shader compiler leaves them: no version
// line, the engine's built-in matrices, a tint and an int switch.
const char kTintVertex[] =
    "attribute vec3 in_Position;\n"
    "attribute vec4 in_Colour;\n"
    "attribute vec2 in_TextureCoord;\n"
    "varying vec4 v_colour;\n"
    "uniform mat4 kz_Matrices[5];\n"
    "void main() {\n"
    "  gl_Position = kz_Matrices[4] * vec4(in_Position, 1.0);\n"
    "  v_colour = in_Colour;\n"
    "}\n";
const char kTintPixel[] =
    "precision mediump float;\n"
    "varying vec4 v_colour;\n"
    "uniform vec4 u_tint;\n"
    "uniform int u_invert;\n"
    "uniform vec3 u_points[4];\n"
    "void main() {\n"
    "  vec4 c = v_colour * u_tint + vec4(u_points[3] * 0.001, 0.0);\n"
    "  if (u_invert == 1) c = vec4(1.0 - c.rgb, c.a);\n"
    "  gl_FragColor = c;\n"
    "}\n";
// Samples the base texture; its lights uniform is smaller than the light table.
const char kTexturedPixel[] =
    "precision mediump float;\n"
    "varying vec4 v_colour;\n"
    "uniform sampler2D kz_BaseTexture;\n"
    "uniform vec4 kz_Lights_Direction[4];\n"
    "void main() { gl_FragColor = texture2D(kz_BaseTexture, vec2(0.5)) * v_colour + kz_Lights_Direction[3] * 0.001; }\n";
const char kBrokenPixel[] = "precision mediump float;\nvoid main() { gl_FragColor = undeclared_thing; }\n";

// A new array value of reals (freed with the value subsystem).
RValue GlShaderArray(std::initializer_list<double> reals) {
  RValue v;
  RefArray* a = Array_Create();
  RValue_SetArray(&v, a);
  for (double d : reals) {
    RValue e = Real(d);
    Array_Push(a, &e);
  }
  return v;
}

struct GlShaderRgba {
  int r, g, b, a;
};

std::vector<std::string> g_gl_shader_errors;

class ShaderGlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    value_test::ResetValueSubsystem();
    previous_output_ = pal::InstallConsoleOutput(&out_);
    Graphics::ResetAll();
    Thread_InitMainThread();
    ValueHooks hooks = Value_Hooks();
    hooks.report_runtime_error = [](const char* text) { g_gl_shader_errors.emplace_back(text); };
    Value_InstallHooks(&hooks);
    g_gl_shader_errors.clear();
    if (BuiltinFunction_Find("shader_set") < 0) Shader_InitFunctions();
    pal::GpuDevice_InstallFactory([] { return pal::GpuDevice_CreateGl(nullptr); });
    GR_D3D_Init(0, kGlShaderSize, kGlShaderSize);
    if (!Graphics::HasDevice() || Graphics::GpuDevice()->Kind() != pal::GpuDeviceKind::kOpenGl)
      GTEST_SKIP() << "no OpenGL 4.5 context";
    Graphics::Frame().timing_method = 0;
    Graphics::Frame().show_window_pending = false;
    GR_D3D_StartFrame();
    GR_D3D_SetViewArea(0, 0, kGlShaderSize, kGlShaderSize, 0);
    Graphics::Flush();
    Graphics::SetRenderState(12, 0);  // blending off
    Graphics::SetRenderState(8, 0);   // no culling
  }
  void TearDown() override {
    Shader_FreeAll();
    Graphics::ResetAll();
    CodeLoad_Reset();
    pal::GpuDevice_InstallFactory(nullptr);
    pal::InstallConsoleOutput(previous_output_);
    Value_InstallHooks(nullptr);
    Thread_ShutdownMainThread();
    value_test::ResetValueSubsystem();
  }

  // Writes the shaders into a data file held by the test and reads its SHDR chunk.
  void LoadShaders(const std::vector<gamekit::ShaderDesc>& shaders) {
    gamekit::DataWriter w;
    gamekit::WriteShdr(w, shaders);
    w.WriteStringPool();
    file_ = w.Finish();
    CodeLoad_State().base = file_.data();
    CodeLoad_State().size = file_.size();
    const gamekit::ChunkSpan* chunk = gamekit::FindChunk(w.Chunks(), "SHDR");
    ASSERT_NE(chunk, nullptr);
    ASSERT_TRUE(SHDR_Load(chunk->data_offset, chunk->size));
  }

  static RValue Call(const char* name, std::vector<RValue> args = {}) {
    RValue result;
    RValue_SetReal(&result, -99);
    BuiltinFunction_Call(BuiltinFunction_Find(name), &result, nullptr, nullptr, static_cast<int32_t>(args.size()),
                         args.empty() ? nullptr : args.data());
    return result;
  }
  static RValue Text(const char* text) {
    RValue v;
    v.flags = 0;
    RValue_InitString(&v, text);
    return v;
  }
  static int32_t Uniform(int32_t shader, const char* name) {
    RValue n = Text(name);
    const RValue r = Call("shader_get_uniform", {Real(shader), n});
    RValue_Free(&n);
    return static_cast<int32_t>(r.val);
  }

  // A white quad over the pixels (x0, y0) to (x1, y1), drawn at once.
  static void WhiteQuad(float x0, float y0, float x1, float y1) {
    struct V24 {
      float u, v;
      uint32_t colour;
      float x, y, z;
    };
    const uint32_t c = 0xFFFFFFFF;
    const V24 q[6] = {{0, 0, c, x0, y0, 0}, {1, 0, c, x1, y0, 0}, {0, 1, c, x0, y1, 0},
                      {1, 0, c, x1, y0, 0}, {1, 1, c, x1, y1, 0}, {0, 1, c, x0, y1, 0}};
    std::memcpy(Graphics::AllocVerts(4, nullptr, 24, 6), q, sizeof q);
    Graphics::Flush();
  }
  static GlShaderRgba PixelAt(int32_t x, int32_t y) {
    std::unique_ptr<uint8_t[]> px = Graphics::ReadSurfacePixels(Graphics::ApplicationTarget(), x, y, 1, 1);
    if (px == nullptr) return {-1, -1, -1, -1};
    return {px[0], px[1], px[2], px[3]};
  }
  static void ExpectPixel(int32_t x, int32_t y, GlShaderRgba want, const char* what) {
    const GlShaderRgba got = PixelAt(x, y);
    EXPECT_NEAR(got.r, want.r, 2) << what;
    EXPECT_NEAR(got.g, want.g, 2) << what;
    EXPECT_NEAR(got.b, want.b, 2) << what;
    EXPECT_NEAR(got.a, want.a, 2) << what;
  }

  std::vector<uint8_t> file_;
  pal::CapturingConsoleOutput out_;
  pal::ConsoleOutput* previous_output_ = nullptr;
};

gamekit::ShaderDesc SourcePairShader(const char* name, const char* vertex, const char* pixel) {
  gamekit::ShaderDesc s;
  s.name = name;
  s.type = 2;
  s.source_texts[0] = vertex;
  s.source_texts[1] = pixel;
  s.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
  return s;
}

// Both forms a GLSL ES text is tried in compile on this device: the text as
// it is with a "#version 100" line, and its desktop core rewrite.
TEST_F(ShaderGlTest, BothFormsOfAnEsTextLinkOnTheDevice) {
  const std::vector<pal::GpuProgramAttribute> attributes = {Graphics::ShaderAttribute("in_Position"),
                                                            Graphics::ShaderAttribute("in_Colour")};
  struct FormCase {
    const char* what;
    std::string (*form)(const char*, bool);
  };
  const FormCase forms[] = {{"as given", Graphics::GlslAsGiven}, {"desktop", Graphics::GlslForDesktop}};
  for (const FormCase& f : forms) {
    for (const char* pixel : {kTintPixel, kTexturedPixel}) {
      std::string error;
      const int32_t made = Graphics::CreateGlslShader(f.form(kTintVertex, false).c_str(), f.form(pixel, true).c_str(),
                                                      attributes, &error);
      EXPECT_GE(made, 0) << f.what << ": " << error;
    }
  }
}

TEST_F(ShaderGlTest, TheUniformTableComesFromTheLinkedProgram) {
  LoadShaders({SourcePairShader("tint", kTintVertex, kTintPixel), SourcePairShader("textured", kTintVertex, kTexturedPixel)});
  Shader* tint = Shader_Get(0);
  ASSERT_TRUE(tint != nullptr && !Shader_HasError(tint)) << tint->error_text;
  const Graphics::CompiledShader* cs = Graphics::GetCompiledShader(tint->native_index);
  ASSERT_NE(cs, nullptr);
  struct SizeCase {
    const char* name;
    uint32_t rows, columns, elements;
  };
  const SizeCase sizes[] = {{"kz_Matrices", 4, 4, 5}, {"u_tint", 1, 4, 0}, {"u_invert", 1, 1, 0}, {"u_points", 1, 3, 4}};
  for (const SizeCase& c : sizes) {
    const int32_t handle = Graphics::GetShaderUniform(tint, c.name);
    ASSERT_GE(handle, 0) << c.name;
    const auto& u = cs->uniforms[static_cast<size_t>(handle)];
    EXPECT_EQ(u.rows, c.rows) << c.name;
    EXPECT_EQ(u.columns, c.columns) << c.name;
    EXPECT_EQ(u.elements, c.elements) << c.name;
  }
  EXPECT_EQ(tint->u_matrices, Graphics::GetShaderUniform(tint, "kz_Matrices"));
  EXPECT_EQ(tint->base_texture_stage, -1);  // no "kz_BaseTexture" sampler
  RValue name = Text("kz_BaseTexture");
  EXPECT_EQ(Call("shader_get_sampler_index", {Real(1), name}).val, 0);
  RValue_Free(&name);
  EXPECT_EQ(Shader_Get(1)->base_texture_stage, 0);

  // Applying the textured shader uploads the light directions into a
  // uniform of 16 floats: refused as too small, and nothing else is said.
  Call("shader_set", {Real(1)});
  ASSERT_EQ(g_gl_shader_errors.size(), 1u);
  EXPECT_EQ(g_gl_shader_errors[0], "shader_set_uniform_f_array: Array too large for shader");
  g_gl_shader_errors.clear();
  Call("shader_set", {Real(0)});
  RValue five = GlShaderArray({1, 2, 3, 4, 5});
  Call("shader_set_uniform_f_array", {Real(Uniform(0, "u_tint")), five});
  RValue twelve = GlShaderArray({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  Call("shader_set_uniform_f_array", {Real(Uniform(0, "u_points")), twelve});
  ASSERT_EQ(g_gl_shader_errors.size(), 1u);  // 12 floats fit a vec3[4]
  EXPECT_EQ(g_gl_shader_errors[0], "shader_set_uniform_f_array: Array too large for shader");
  Call("shader_reset", {Real(0)});
}

TEST_F(ShaderGlTest, AShaderDrawsWithItsUniformsAndTheEngineMatrices) {
  LoadShaders({SourcePairShader("tint", kTintVertex, kTintPixel)});
  ASSERT_FALSE(Shader_HasError(Shader_Get(0))) << Shader_Get(0)->error_text;
  Graphics::Clear(0xFF000000, 1.0f, 0, 3);
  Call("shader_set", {Real(0)});
  EXPECT_EQ(Call("shader_current").val, 0);
  const int32_t tint = Uniform(0, "u_tint"), invert = Uniform(0, "u_invert");
  ASSERT_GE(tint, 0);
  ASSERT_GE(invert, 0);
  Call("shader_set_uniform_f", {Real(tint), Real(0), Real(1), Real(0), Real(1)});
  WhiteQuad(0, 0, 8, 8);
  ExpectPixel(2, 2, {0, 255, 0, 255}, "green tint inside the quad (pixel coordinates through kz_Matrices)");
  ExpectPixel(12, 12, {0, 0, 0, 255}, "outside the quad");
  // Two values set the first two components only; the rest keep theirs.
  Call("shader_set_uniform_f", {Real(tint), Real(1), Real(1)});
  Call("shader_set_uniform_i", {Real(invert), Real(1)});
  WhiteQuad(8, 8, 16, 16);
  ExpectPixel(12, 12, {0, 0, 255, 255}, "yellow tint inverted");
  // The built-in pair draws again after the reset.
  Call("shader_reset", {Real(0)});
  EXPECT_EQ(Call("shader_current").val, -1);
  WhiteQuad(0, 8, 8, 16);
  ExpectPixel(2, 12, {255, 255, 255, 255}, "no shader");
  ExpectPixel(2, 2, {0, 255, 0, 255}, "earlier draw kept");
  EXPECT_TRUE(g_gl_shader_errors.empty());
}

// The data words may carry GLSL texts themselves; a text the compiler
// refuses leaves a shader that is not compiled, named nowhere, and whose
// selection reports the compiler's text as a fragment-stage error.
TEST_F(ShaderGlTest, GlslDataWordsBuildAndFailuresKeepTheCompilerText) {
  gamekit::ShaderDesc data_words;
  data_words.name = "from_data";
  data_words.vertex_data = gamekit::ShaderText(kTintVertex);
  data_words.pixel_data = gamekit::ShaderText(kTintPixel);
  gamekit::ShaderDesc broken = data_words;
  broken.name = "broken";
  broken.pixel_data = gamekit::ShaderText(kBrokenPixel);
  LoadShaders({data_words, broken});
  EXPECT_EQ(Call("shader_is_compiled", {Real(0)}).val, 1);
  EXPECT_EQ(Call("shader_is_compiled", {Real(1)}).val, 0);
  EXPECT_EQ(Shader_FindByName("from_data"), 0);
  EXPECT_EQ(Shader_FindByName("broken"), -1);
  const Shader* failed = Shader_Get(1);
  EXPECT_EQ(failed->error_stage, 1);
  EXPECT_EQ(failed->error_text.rfind("Pixel shader not compatible with this device\n", 0), 0u) << failed->error_text;
  EXPECT_NE(failed->error_text.find("undeclared_thing"), std::string::npos) << failed->error_text;
  Call("shader_set", {Real(1)});
  ASSERT_EQ(g_gl_shader_errors.size(), 1u);
  EXPECT_EQ(g_gl_shader_errors[0], failed->error_text);
  EXPECT_STREQ(Shader_CurrentBuildError().shader_name, "broken");
  EXPECT_TRUE(Shader_CurrentBuildError().fragment_stage);
  Call("shader_reset", {Real(0)});
}

}  // namespace
}  // namespace gfx_test
