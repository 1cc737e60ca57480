// Game shaders written as GLSL texts or given as compiled bytecode, loaded
// from an SHDR chunk, built by the OpenGL device (Mesa's llvmpipe on an
// off-screen context) and drawn with through the shader_* built-ins.
// Skipped when no GL 4.5 context can be made.
#include <gtest/gtest.h>
#include "support/test_needs.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/thread.h"
#include "value/builtin_registrars.h"
#include "gamekit/chunk_shaders.h"
#include "gamekit/data_writer.h"
#include "gamekit/dxbc_writer.h"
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
      ENGINE_NEEDS() << "no OpenGL 4.5 context";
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

// --- Shaders given only as compiled bytecode -----------------------------------

// The stage blobs around the sample programs: the vertex program's matrix
// buffer (cb0, four rows dotted with the position) and the pixel
// programs' texture or colour buffer (cb0: an unused vec4, then the colour).
std::vector<uint8_t> SampleVertexBlob(std::vector<uint8_t> bytecode) {
  gamekit::ShaderBlobDesc b;
  b.buffers = {{"Transform", 0, 64}};
  b.uniforms = {{"u_transform", 0, 0, 64, 3, 4, 4, 0}};
  b.inputs = {{"POSITION", 0}, {"COLOR", 0}, {"TEXCOORD", 0}};
  b.bytecode = std::move(bytecode);
  return gamekit::ShaderBlob(b);
}
std::vector<uint8_t> TexturedPixelBlob(std::vector<uint8_t> bytecode) {
  gamekit::ShaderBlobDesc b;
  b.samplers = {{"kz_BaseTexture", 0}};
  b.bytecode = std::move(bytecode);
  return gamekit::ShaderBlob(b);
}
std::vector<uint8_t> ConstantPixelBlob(std::vector<uint8_t> bytecode) {
  gamekit::ShaderBlobDesc b;
  b.buffers = {{"Colours", 0, 32}};
  b.uniforms = {{"u_unused", 0, 0, 16, 1, 4, 1, 0}, {"u_colour", 0, 16, 16, 1, 4, 1, 0}};
  b.bytecode = std::move(bytecode);
  return gamekit::ShaderBlob(b);
}

gamekit::ShaderDesc BytecodeShader(const char* name, std::vector<uint8_t> vertex, std::vector<uint8_t> pixel) {
  gamekit::ShaderDesc s;
  s.name = name;
  s.vertex_data = std::move(vertex);
  s.pixel_data = std::move(pixel);
  return s;
}

std::vector<gamekit::ShaderDesc> BytecodeSamples() {
  const std::vector<uint8_t> vs = gamekit::DxbcContainer(gamekit::DxbcSampleVertex());
  return {BytecodeShader("dx_textured", SampleVertexBlob(vs),
                         TexturedPixelBlob(gamekit::DxbcContainer(gamekit::DxbcSampleTexturedPixel()))),
          BytecodeShader("dx_constant", SampleVertexBlob(vs),
                         ConstantPixelBlob(gamekit::DxbcContainer(gamekit::DxbcSampleConstantPixel())))};
}

// A quad of one vertex colour over the pixels (x0, y0) to (x1, y1) with
// the white texture, drawn at once.
void ColouredQuad(float x0, float y0, float x1, float y1, uint32_t c) {
  struct V24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
  };
  const V24 q[6] = {{0, 0, c, x0, y0, 0}, {1, 0, c, x1, y0, 0}, {0, 1, c, x0, y1, 0},
                    {1, 0, c, x1, y0, 0}, {1, 1, c, x1, y1, 0}, {0, 1, c, x0, y1, 0}};
  std::memcpy(Graphics::AllocVerts(4, Graphics::WhiteTexture(), 24, 6), q, sizeof q);
  Graphics::Flush();
}

TEST_F(ShaderGlTest, ABytecodeShaderTakesItsTablesFromTheBlobs) {
  LoadShaders(BytecodeSamples());
  for (int32_t i = 0; i < 2; ++i) ASSERT_FALSE(Shader_HasError(Shader_Get(i))) << Shader_Get(i)->error_text;
  EXPECT_EQ(Shader_FindByName("dx_constant"), 1);
  EXPECT_EQ(Call("shader_is_compiled", {Real(0)}).val, 1);
  Shader* textured = Shader_Get(0);
  Shader* constant = Shader_Get(1);
  const Graphics::CompiledShader* cs = Graphics::GetCompiledShader(constant->native_index);
  ASSERT_NE(cs, nullptr);
  EXPECT_FALSE(cs->glsl);
  ASSERT_EQ(cs->buffers.size(), 2u);  // the vertex stage's buffer, then the pixel stage's
  EXPECT_EQ(cs->buffers[0].stage, 0);
  EXPECT_EQ(cs->buffers[1].stage, 1);
  struct UniformCase {
    const char* name;
    int32_t buffer;
    uint32_t offset, size, rows, columns;
  };
  const UniformCase uniforms[] = {{"u_transform", 0, 0, 64, 4, 4}, {"u_colour", 1, 16, 16, 1, 4}};
  for (const UniformCase& c : uniforms) {
    const int32_t handle = Graphics::GetShaderUniform(constant, c.name);
    ASSERT_GE(handle, 0) << c.name;
    const auto& u = cs->uniforms[static_cast<size_t>(handle)];
    EXPECT_EQ(u.buffer, c.buffer) << c.name;
    EXPECT_EQ(u.offset, c.offset) << c.name;
    EXPECT_EQ(u.size, c.size) << c.name;
    EXPECT_EQ(u.rows, c.rows) << c.name;
    EXPECT_EQ(u.columns, c.columns) << c.name;
  }
  ASSERT_EQ(cs->inputs.size(), 3u);
  const int32_t semantics[] = {1, 2, 4};
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(cs->inputs[i].semantic, semantics[i]) << i;
  EXPECT_EQ(constant->base_texture_stage, -1);
  EXPECT_EQ(textured->base_texture_stage, 0);
  RValue name = Text("kz_BaseTexture");
  EXPECT_EQ(Call("shader_get_sampler_index", {Real(0), name}).val, 0);
  RValue_Free(&name);
}

// Pixel coordinates to clip space, one row per output component: x / 8 - 1,
// 1 - y / 8 (the top row is +1, as the bytecode's convention has it), z 0.5.
RValue PixelTransform() {
  return GlShaderArray({1.0 / 8, 0, 0, -1, 0, -1.0 / 8, 0, 1, 0, 0, 0, 0.5, 0, 0, 0, 1});
}

TEST_F(ShaderGlTest, ABytecodeShaderDrawsWithItsConstantBuffersAndTexture) {
  LoadShaders(BytecodeSamples());
  ASSERT_FALSE(Shader_HasError(Shader_Get(1))) << Shader_Get(1)->error_text;
  Graphics::Clear(0xFF000000, 1.0f, 0, 3);
  Call("shader_set", {Real(1)});
  RValue transform = PixelTransform();
  Call("shader_set_uniform_f_array", {Real(Uniform(1, "u_transform")), transform});
  Call("shader_set_uniform_f", {Real(Uniform(1, "u_colour")), Real(1), Real(0), Real(1), Real(1)});
  ColouredQuad(0, 0, 8, 8, 0xFFFFFFFF);
  ExpectPixel(2, 2, {255, 0, 255, 255}, "the buffer's colour in the top-left quad");
  ExpectPixel(2, 12, {0, 0, 0, 255}, "below it: the rows are not turned over");
  ExpectPixel(12, 2, {0, 0, 0, 255}, "right of it");
  // The textured program: the white texture times the vertex colour.
  Call("shader_set", {Real(0)});
  Call("shader_set_uniform_f_array", {Real(Uniform(0, "u_transform")), transform});
  ColouredQuad(8, 8, 16, 16, 0xFF00FF00);
  ExpectPixel(12, 12, {0, 255, 0, 255}, "texture times colour");
  ExpectPixel(2, 2, {255, 0, 255, 255}, "earlier draw kept");
  Call("shader_reset", {Real(0)});
  ColouredQuad(0, 8, 8, 16, 0xFFFFFFFF);
  ExpectPixel(2, 12, {255, 255, 255, 255}, "the built-in pair after the reset");
  EXPECT_TRUE(g_gl_shader_errors.empty());
}

// A container the translator refuses fails its stage with the reason after
// the usual text, and selecting the shader reports it.
TEST_F(ShaderGlTest, ACorruptBytecodeFailsItsStageWithTheReason) {
  std::vector<uint8_t> vs = gamekit::DxbcContainer(gamekit::DxbcSampleVertex());
  std::vector<uint8_t> ps = gamekit::DxbcContainer(gamekit::DxbcSampleConstantPixel());
  std::vector<uint8_t> bad_vs = vs, bad_ps = ps;
  bad_vs[bad_vs.size() - 6] ^= 0x10;
  const uint8_t far[4] = {0xF0, 0xFF, 0xFF, 0xFF};
  std::memcpy(bad_ps.data() + 40, far, 4);  // the program chunk's offset, far outside
  LoadShaders({BytecodeShader("bad_vertex", SampleVertexBlob(bad_vs), ConstantPixelBlob(ps)),
               BytecodeShader("bad_pixel", SampleVertexBlob(vs), ConstantPixelBlob(bad_ps)),
               BytecodeShader("swapped", SampleVertexBlob(ps), ConstantPixelBlob(vs))});
  struct FailCase {
    int32_t shader, stage;
    const char* headline;
    const char* reason;
  };
  const FailCase cases[] = {{0, 0, "Vertex shader not compatible with this device\n", "checksum"},
                            {1, 1, "Pixel shader not compatible with this device\n", "chunk runs past"},
                            {2, 0, "Vertex shader not compatible with this device\n", "not a vertex shader"}};
  for (const FailCase& c : cases) {
    const Shader* s = Shader_Get(c.shader);
    EXPECT_EQ(s->native_index, -1) << c.shader;
    EXPECT_EQ(s->error_stage, c.stage) << c.shader;
    EXPECT_EQ(s->error_text.rfind(c.headline, 0), 0u) << s->error_text;
    EXPECT_NE(s->error_text.find(c.reason), std::string::npos) << s->error_text;
  }
  EXPECT_EQ(Shader_FindByName("bad_pixel"), -1);
  Call("shader_set", {Real(1)});
  ASSERT_EQ(g_gl_shader_errors.size(), 1u);
  EXPECT_EQ(g_gl_shader_errors[0], Shader_Get(1)->error_text);
  EXPECT_TRUE(Shader_CurrentBuildError().fragment_stage);
  Call("shader_reset", {Real(0)});
}

}  // namespace
}  // namespace gfx_test
