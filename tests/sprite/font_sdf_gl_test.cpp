// SDF text on llvmpipe (EGL, off-screen): the three SDF shaders from an
// SHDR chunk (gamekit's GLSL), the uniforms Font_SDFBegin writes, the
// sampler filters it sets and restores, a game shader that keeps the SDF
// shaders out, shaders that failed to build, and the pixels of plain,
// outlined and shadowed SDF text against an expected image worked out on the
// CPU: each glyph's distance-field texels (from the glyph cache's CPU copy,
// placed 1:1 where the glyph's quad goes) run through the same shading as
// the shaders and blended over the clear colour. Tolerance: at most 2 per
// channel, except on at most 0.5% of the pixels.
#include <gtest/gtest.h>
#include "support/test_needs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gamekit/chunk_fonts.h"
#include "gamekit/data_writer.h"
#include "gfx/graphics.h"
#include "gfx/image_writer.h"
#include "gfx/primitives.h"
#include "gfx/render_states.h"
#include "gfx/shaders.h"
#include "gfx/texture_table.h"
#include "gfx/view_area.h"
#include "pal/console_output.h"
#include "pal/gpu_device.h"
#include "sprite/font.h"
#include "sprite/font_effects.h"
#include "sprite/font_table.h"
#include "sprite/text_draw.h"
#include "sprite/text_layout.h"
#include "value/value_hooks.h"
#include "vm/code_load_state.h"
#include "support/gl_text_frame.h"

namespace font_sdf_test {
namespace {

// The read-back, the expected image and the mismatch allowance all take their size from these two
// constants, so they must stay equal to the frame that StartGlTextFrame opens.
constexpr int32_t kW = 160;
constexpr int32_t kH = 48;

struct Rgb {
  float r = 0, g = 0, b = 0;
};

// At namespace scope because the hook lambda in SetUp captures nothing and can reach no fixture
// member. SetUp clears it so that messages from an earlier test are not counted.
std::vector<std::string> g_sdf_errors;

class FontSdfGlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = pal::InstallConsoleOutput(&out_);
    Graphics::ResetAll();
    // Takes the current hooks and replaces one entry, so the other hooks keep working as they
    // were.
    ValueHooks hooks = Value_Hooks();
    hooks.report_runtime_error = [](const char* text) { g_sdf_errors.emplace_back(text); };
    Value_InstallHooks(&hooks);
    g_sdf_errors.clear();
    if (!StartGlTextFrame(kW, kH)) ENGINE_NEEDS() << "no OpenGL 4.5 context";
  }
  void TearDown() override {
    Font_Init();
    Text_ResetState();
    Shader_Reset();
    Shader_FreeAll();
    TexturePages_Reset();
    GR_Texture_FreeAllWithBackends();
    Primitives_Reset();
    Graphics::ResetAll();
    ViewArea_Reset();
    CodeLoad_Reset();
    pal::GpuDevice_InstallFactory(nullptr);
    Value_InstallHooks(nullptr);
    // Puts the earlier output back before the fixture is destroyed, because out_ is a member and
    // would leave a dangling pointer behind.
    pal::InstallConsoleOutput(previous_);
  }

  // Reads an SHDR chunk of these shaders and looks the SDF shaders up.
  void LoadShaders(const std::vector<gamekit::ShaderDesc>& shaders) {
    gamekit::DataWriter w;
    gamekit::WriteShdr(w, shaders);
    w.WriteStringPool();
    file_ = w.Finish();
    // The load state points into file_, which is a member so that the bytes outlive this helper.
    // It has to be set before SHDR_Load, which gets just an offset and a size.
    CodeLoad_State().base = file_.data();
    CodeLoad_State().size = file_.size();
    const gamekit::ChunkSpan* chunk = gamekit::FindChunk(w.Chunks(), "SHDR");
    ASSERT_NE(chunk, nullptr);
    ASSERT_TRUE(SHDR_Load(chunk->data_offset, chunk->size));
    Font_InitSDFShaders();
  }

  // DejaVu Sans at 24 points as an SDF font, current.
  CFont* SdfFont(int32_t spread = 8) {
    // Returns null when the font cannot be added, so callers assert on the result before using it.
    // On success the font is also made current, which the text calls in the tests depend on.
    const int32_t index = Font_Add("DejaVuSans.ttf", 24.0f, false, false, 32, 127);
    if (index < 0) return nullptr;
    CFont* f = Font_Get(index);
    f->SetSDFEnabled(true);
    f->SetSDFSpread(spread);
    Font_SetCurrent(index);
    Font_SelectCurrent();
    return f;
  }

  // The values of a uniform of the shader (its CPU copy).
  static std::vector<float> Uniform(Shader* shader, const char* name) {
    Graphics::CompiledShader* cs = Graphics::GetCompiledShader(shader->native_index);
    const int32_t u = Graphics::GetShaderUniform(shader, name);
    // An unknown uniform or a shader with no compiled form gives an empty vector, so tests check
    // the size before they index into it.
    if (cs == nullptr || u < 0) return {};
    const Graphics::CompiledShader::UniformEntry& e = cs->uniforms[static_cast<size_t>(u)];
    // The entry's size is in bytes, so a four-component colour of 16 bytes becomes 4 floats.
    std::vector<float> out(e.size / 4);
    std::memcpy(out.data(), cs->buffers[static_cast<size_t>(e.buffer)].cpu.data() + e.offset, out.size() * 4);
    return out;
  }

  static std::vector<uint8_t> ReadBack() {
    // Drawing may still be waiting in a batch, so it is flushed before the surface is read.
    Graphics::Flush();
    std::unique_ptr<uint8_t[]> px = Graphics::ReadSurfacePixels(Graphics::ApplicationTarget(), 0, 0, kW, kH);
    EXPECT_NE(px, nullptr);
    if (px == nullptr) return {};
    return std::vector<uint8_t>(px.get(), px.get() + kW * kH * 4);
  }

  // Writes a picture for people to look at and takes no part in the comparison. Alpha is forced to
  // 255 on a copy, so the caller's pixels stay as read, and a failed encode just writes nothing.
  static void Save(const std::vector<uint8_t>& rgba, const char* name) {
    std::vector<uint8_t> png;
    std::vector<uint8_t> opaque = rgba;
    for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
    if (!ImageWriter_EncodePNG(opaque.data(), kW, kH, &png)) return;
    std::ofstream(std::string(ENGINE_TEST_DATA_DIR) + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }

  // The same curve as GLSL smoothstep, with e0 and e1 required to differ because their difference
  // is the divisor. With edges 0.45 and 0.55, an x of 0.475 gives t = 0.25 and a result of
  // 0.15625.
  static float Smooth(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
  }

  // Runs `shade` (distance -> colour and alpha) over every glyph cell of the
  // text drawn at (x, y), blending into `image`.
  static void Composite(const CFont* f, const char* text, float x, float y,
                        const std::function<void(float d, float out[4])>& shade, std::vector<Rgb>* image) {
    // The cache texture is read here, so the glyphs must already be in it. The tests call this
    // after Text_Draw of the same text.
    const Texture* cache = GR_Texture_GetRecord(f->texture);
    ASSERT_NE(cache, nullptr);
    const Graphics::TexelBlock& texels = cache->backend->cpu_pixels;
    const int32_t tw = cache->backend->width, th = cache->backend->height;
    TextLineList lines;
    Text_SplitLines(text, -1, &lines);
    // The loop below walks the head line alone, so text that splits into more lines would be left
    // partly uncomposited.
    ASSERT_EQ(lines.GetCount(), 1);
    const float sp = static_cast<float>(f->sdfSpread);
    float pen = x;
    const CFontGlyph* previous = nullptr;
    // Code points end with a zero. The pen moves by kerning before a glyph is placed and by the
    // glyph's shift after it, as in text layout.
    for (const int32_t* p = lines.Head()->codePoints; *p != 0; ++p) {
      const CFontGlyph* g = const_cast<CFont*>(f)->GetGlyph(static_cast<uint32_t>(*p));
      ASSERT_NE(g, nullptr);
      if (previous != nullptr)
        if (const CFontKerning* k = CFontGlyph::FindKerning(g, previous->ch)) pen += k->amount;
      previous = g;
      // A glyph with no area, such as a space, has nothing to shade but still advances the pen
      // below.
      if (g->w * g->h > 0) {
        // The cell carries a margin of spread texels, so it starts that far left of the glyph, and
        // one more texel is taken as a border. With pen 10, glyph offset 0 and spread 8, left is
        // 10 - 8 - 1 = 1.
        const auto left = static_cast<int32_t>(pen + g->offset - sp) - 1;
        const auto up = static_cast<int32_t>(y - f->ascenderOffset - sp) - 1;
        for (int32_t j = 0; j < g->h + 2; ++j)
          for (int32_t i = 0; i < g->w + 2; ++i) {
            // Source and destination step together, one texel to one pixel. The start at -1 and
            // the extent of w + 2 and h + 2 cover the one-texel border on each side.
            const int32_t sx = g->x - 1 + i, sy = g->y - 1 + j, dx = left + i, dy = up + j;
            // The border can fall outside the cache, and the cell outside the frame, so both
            // positions are checked before either buffer is indexed.
            if (sx < 0 || sy < 0 || sx >= tw || sy >= th || dx < 0 || dy < 0 || dx >= kW || dy >= kH) continue;
            float c[4];
            // The distance is the fourth byte of the texel, scaled to 0..1.
            shade(texels.data()[static_cast<size_t>((sy * tw + sx) * 4 + 3)] / 255.0f, c);
            Rgb& d = (*image)[static_cast<size_t>(dy * kW + dx)];
            // Source-over blending with straight alpha. The margins of neighbouring cells can
            // overlap, so each glyph blends over what is already in the image, in text order.
            d.r = c[0] * c[3] + d.r * (1 - c[3]);
            d.g = c[1] * c[3] + d.g * (1 - c[3]);
            d.b = c[2] * c[3] + d.b * (1 - c[3]);
          }
      }
      pen += static_cast<float>(g->shift);
    }
  }

  // Pixels off by more than 2 in a channel.
  static int32_t Mismatches(const std::vector<uint8_t>& got, const std::vector<Rgb>& want) {
    int32_t bad = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      const float w[3] = {want[i].r, want[i].g, want[i].b};
      for (int c = 0; c < 3; ++c) {
        // The expected value is rounded to a byte first: 0.5 becomes 128, so 126 to 130 pass.
        if (std::abs(static_cast<int>(got[i * 4 + c]) - static_cast<int>(std::lround(w[c] * 255.0f))) > 2) {
          ++bad;
          // Leaves the channel loop so that a pixel counts once however many of its channels are
          // off.
          break;
        }
      }
    }
    return bad;
  }
  static int32_t Inked(const std::vector<uint8_t>& got) {
    int32_t n = 0;
    // Counts pixels with any colour and ignores alpha, so it means something only after a clear to
    // black.
    for (size_t i = 0; i < got.size(); i += 4) n += (got[i] | got[i + 1] | got[i + 2]) != 0 ? 1 : 0;
    return n;
  }
  // Half a percent of the frame: 160 * 48 / 200 is 38 pixels after integer division.
  static constexpr int32_t kAllowed = kW * kH / 200;

  pal::CapturingConsoleOutput out_;
  pal::ConsoleOutput* previous_ = nullptr;
  std::vector<uint8_t> file_;
};

TEST_F(FontSdfGlTest, BeginWritesTheEffectUniformsAndLinearFilters) {
  LoadShaders(gamekit::SdfShaders());
  for (int32_t k = 0; k < 3; ++k) ASSERT_NE(Font_GetSDFShader(k), nullptr) << k;
  CFont* f = SdfFont(8);
  ASSERT_NE(f, nullptr);
  FontEffects e;
  e.effectsEnabled = true;
  e.thickness = 8;
  e.glowEnable = true;
  e.glowStart = 1;
  e.glowEnd = 4;
  e.glowColour = 0x00FF00;
  e.glowAlpha = 0.5f;
  e.outlineEnable = true;
  e.outlineDistance = 2;
  e.outlineColour = 0x0000FF;
  e.coreColour = 0xFF0000;
  e.coreAlpha = 0.25f;
  Shader* effect = Font_GetSDFShader(1);
  const uint32_t stage = static_cast<uint32_t>(effect->base_texture_stage);
  // The two filters start at different values, neither of them the 1 that the pass sets. Both the
  // change and the restoring of each one can then be told apart.
  RenderStates().SetSamplerState(stage, 0, 0);
  RenderStates().SetSamplerState(stage, 1, 2);

  Font_SDFBegin(false, &e);
  EXPECT_EQ(Font_SDFActiveKind(), 1);
  EXPECT_EQ(Shader_Current(), effect);
  EXPECT_EQ(RenderStates().GetSamplerState(stage, 0), 1u);
  EXPECT_EQ(RenderStates().GetSamplerState(stage, 1), 1u);
  // The thresholds follow T(t) = 1 - (t / (2 * spread) + 0.5), kept within 0.001 and 0.9999.
  // Thickness 8 with spread 8 gives 1 - (0.5 + 0.5) = 0, which is raised to 0.001.
  EXPECT_EQ(Uniform(effect, "kz_SDF_Core_Thresh"), (std::vector<float>{0.001f}));
  EXPECT_EQ(Uniform(effect, "kz_SDF_DrawGlow"), (std::vector<float>{1.0f}));
  EXPECT_EQ(Uniform(effect, "kz_SDF_DrawOutline"), (std::vector<float>{1.0f}));
  const std::vector<float> glow = Uniform(effect, "kz_SDF_Glow_MinMax");
  ASSERT_EQ(glow.size(), 2u);
  EXPECT_FLOAT_EQ(glow[0], 0.001f);  // T(12) clamped
  EXPECT_FLOAT_EQ(glow[1], 0.001f);  // T(9) clamped
  EXPECT_EQ(Uniform(effect, "kz_SDF_Glow_Col"), (std::vector<float>{0, 1, 0, 0.5f}));
  // Colours hold red in the low byte, so 0x0000FF arrives as red and the core's 0xFF0000 as blue.
  EXPECT_EQ(Uniform(effect, "kz_SDF_Outline_Col"), (std::vector<float>{1, 0, 0, 1}));
  EXPECT_EQ(Uniform(effect, "kz_SDF_Core_Col"), (std::vector<float>{0, 0, 1, 0.25f}));
  // A second begin inside a pass changes nothing.
  Font_SDFBegin(true, &e);
  EXPECT_EQ(Font_SDFActiveKind(), 1);
  Font_SDFEnd();
  EXPECT_EQ(Font_SDFActiveKind(), -1);
  EXPECT_EQ(Shader_Current(), nullptr);
  EXPECT_EQ(Shader_Selected(), nullptr);
  EXPECT_EQ(RenderStates().GetSamplerState(stage, 0), 0u);
  EXPECT_EQ(RenderStates().GetSamplerState(stage, 1), 2u);
  Font_SDFEnd();  // outside a pass: nothing
  EXPECT_EQ(RenderStates().GetSamplerState(stage, 1), 2u);

  // Thickness 0 with spread 8: the core threshold is 0.5; -8 gives 0.9999.
  e.thickness = 0;
  Font_SDFBegin(false, &e);
  EXPECT_EQ(Uniform(effect, "kz_SDF_Core_Thresh"), (std::vector<float>{0.5f}));
  Font_SDFEnd();
  e.thickness = -8;
  Font_SDFBegin(false, &e);
  EXPECT_EQ(Uniform(effect, "kz_SDF_Core_Thresh"), (std::vector<float>{0.9999f}));
  Font_SDFEnd();
}

TEST_F(FontSdfGlTest, PassesPickTheirShader) {
  LoadShaders(gamekit::SdfShaders());
  CFont* f = SdfFont(8);
  ASSERT_NE(f, nullptr);
  FontEffects e;
  e.dropShadowEnable = true;
  e.dropShadowSoftness = 4;
  e.dropShadowColour = 0x336699;
  e.dropShadowAlpha = 0.5f;
  // Effects off: the plain shader for either pass, and no shadow pass.
  EXPECT_FALSE(Font_HasShadowPass(&e));
  Font_SDFBegin(true, &e);
  EXPECT_EQ(Font_SDFActiveKind(), 0);
  EXPECT_EQ(Shader_Current(), Font_GetSDFShader(0));
  Font_SDFEnd();
  // Effects on with a shadow: the blur shader for the shadow pass.
  e.effectsEnabled = true;
  EXPECT_TRUE(Font_HasShadowPass(&e));
  Font_SDFBegin(true, &e);
  EXPECT_EQ(Font_SDFActiveKind(), 2);
  Shader* blur = Font_GetSDFShader(2);
  const std::vector<float> minmax = Uniform(blur, "kz_SDF_Blur_MinMax");
  ASSERT_EQ(minmax.size(), 2u);
  // Softness 4 is split evenly around the glyph edge, as distances 2 and -2. With spread 8 the
  // blur runs from 0.375 to 0.625.
  EXPECT_FLOAT_EQ(minmax[0], 1.0f - (2.0f / 16.0f + 0.5f));
  EXPECT_FLOAT_EQ(minmax[1], 1.0f - (-2.0f / 16.0f + 0.5f));
  const std::vector<float> col = Uniform(blur, "kz_SDF_Blur_Col");
  ASSERT_EQ(col.size(), 4u);
  // 0x336699 has 0x99 in its low byte, so red is 0.6 and blue is 0.2.
  EXPECT_FLOAT_EQ(col[0], 0x99 / 255.0f);
  EXPECT_FLOAT_EQ(col[2], 0x33 / 255.0f);
  EXPECT_FLOAT_EQ(col[3], 0.5f);
  Font_SDFEnd();
  // The shadow pass had to be ended first, since a begin inside a pass changes nothing.
  Font_SDFBegin(false, &e);
  EXPECT_EQ(Font_SDFActiveKind(), 1);
  Font_SDFEnd();
}

TEST_F(FontSdfGlTest, AGameShaderKeepsTheSdfShadersOut) {
  std::vector<gamekit::ShaderDesc> shaders = gamekit::SdfShaders();
  // A copy of a working shader under another name, so it builds, yet the font code must treat it
  // as the game's own.
  gamekit::ShaderDesc game = shaders[0];
  game.name = "sh_game";
  shaders.push_back(game);
  LoadShaders(shaders);
  CFont* f = SdfFont(8);
  ASSERT_NE(f, nullptr);
  Shader* mine = Shader_Get(Shader_FindByName("sh_game"));
  ASSERT_NE(mine, nullptr);
  Shader_Select(mine);
  Shader_Apply();
  // Set to 0 so that a pass that wrongly started would show up by changing the filter to 1.
  RenderStates().SetSamplerState(0, 0, 0);
  FontEffects e;
  e.effectsEnabled = true;
  e.dropShadowEnable = true;
  EXPECT_FALSE(Font_HasShadowPass(&e));
  const std::vector<float> before = Uniform(Font_GetSDFShader(1), "kz_SDF_Core_Thresh");
  // Changed after the earlier value was captured. If the begin below wrote its uniforms, the
  // threshold would become T(4) = 0.25.
  e.thickness = 4;
  Font_SDFBegin(false, &e);
  EXPECT_EQ(Font_SDFActiveKind(), -1);
  EXPECT_EQ(Shader_Current(), mine);
  EXPECT_EQ(RenderStates().GetSamplerState(0, 0), 0u);
  EXPECT_EQ(Uniform(Font_GetSDFShader(1), "kz_SDF_Core_Thresh"), before);
  // No pass was started, so this end must not reset the shader that the game selected.
  Font_SDFEnd();
  EXPECT_EQ(Shader_Current(), mine);
}

TEST_F(FontSdfGlTest, SdfTextWhoseShadersFailedIsDrawnWithoutThem) {
  std::vector<gamekit::ShaderDesc> shaders = gamekit::SdfShaders();
  for (gamekit::ShaderDesc& s : shaders)
    s.pixel_data = gamekit::ShaderText("precision mediump float;\nvoid main() { gl_FragColor = nope; }\n");
  LoadShaders(shaders);
  for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(Font_GetSDFShader(k), nullptr) << k;
  CFont* f = SdfFont(8);
  ASSERT_NE(f, nullptr);
  // Effects and shadow are both on, so the draw asks for the passes whose shaders are absent.
  f->effects.effectsEnabled = true;
  f->effects.dropShadowEnable = true;
  Graphics::Clear(0xFF000000u, 1.0f, 0, 3);
  Text_Draw(4, 4, "SDF", -1, -1);
  EXPECT_EQ(Font_SDFActiveKind(), -1);
  EXPECT_EQ(Shader_Current(), nullptr);
  // Drawn with the built-in shader: the distance field shows as it is.
  EXPECT_GT(Inked(ReadBack()), 50);
  EXPECT_TRUE(g_sdf_errors.empty());
  // No shaders at all: the same.
  Shader_FreeAll();
  Font_InitSDFShaders();
  Text_Draw(4, 4, "SDF", -1, -1);
  EXPECT_TRUE(g_sdf_errors.empty());
}

TEST_F(FontSdfGlTest, PlainOutlineAndShadowPixelsMatchTheReference) {
  LoadShaders(gamekit::SdfShaders());
  CFont* f = SdfFont(8);
  ASSERT_NE(f, nullptr);
  const char* text = "Ag";
  // Whole-number positions keep texels on pixel centres. At a fractional position linear filtering
  // would mix neighbouring texels, and the 1:1 reference would no longer fit.
  const float x = 10, y = 6;
  // The plain shader's coverage: white, with alpha rising across a narrow band around the edge
  // value 0.5, where it is exactly one half.
  const auto white = [](float d, float out[4]) {
    out[0] = out[1] = out[2] = 1.0f;
    out[3] = Smooth(0.45f, 0.55f, d);
  };
  struct Case {
    const char* name;
    std::function<void(FontEffects*)> setup;
  };
  const Case cases[] = {
      {"plain", [](FontEffects* e) { e->effectsEnabled = false; }},
      {"outline",
       [](FontEffects* e) {
         e->effectsEnabled = true;
         e->outlineEnable = true;
         e->outlineDistance = 3;
         e->outlineColour = 0xFF0000;  // blue
         e->coreColour = 0x00FFFF;     // yellow
       }},
      {"shadow",
       [](FontEffects* e) {
         e->effectsEnabled = true;
         e->dropShadowEnable = true;
         e->dropShadowSoftness = 2;
         e->dropShadowOffsetX = 3;
         e->dropShadowOffsetY = 2;
         e->dropShadowColour = 0x0000FF;  // red
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts every case from default effects, so the outline settings do not carry over into the
    // shadow case.
    f->effects = FontEffects{};
    c.setup(&f->effects);
    Graphics::Clear(0xFF000000u, 1.0f, 0, 3);
    Text_Draw(x, y, text, -1, -1);
    const std::vector<uint8_t> got = ReadBack();
    Save(got, (std::string("font_sdf_") + c.name + ".png").c_str());

    // Zero-initialised, so it starts as the same black that the frame is cleared to.
    std::vector<Rgb> want(static_cast<size_t>(kW * kH));
    const FontEffects& e = f->effects;
    // The thresholds and colours come from the engine's own calculation. This test therefore
    // checks shading, placement and blending, while the tests above check the uniform values
    // themselves.
    const FontSDFUniforms u = FontSDF_ComputeUniforms(e, f->sdfSpread);
    if (!e.effectsEnabled) {
      Composite(f, text, x, y, white, &want);
    } else {
      // The shadow goes in first because the text is blended over it. With offsets 3 and 2 its
      // origin is (13, 8) against the text's (10, 6).
      if (e.dropShadowEnable) {
        Composite(f, text, x + e.dropShadowOffsetX, y + e.dropShadowOffsetY,
                  [&](float d, float out[4]) {
                    // The upper edge stays at least 0.05 above the lower one, which keeps Smooth
                    // from dividing by zero when softness is 0. Softness 2 with spread 8 gives
                    // 0.4375 and 0.5625, so the minimum does not apply here.
                    const float lo = u.blurMinMax[0], hi = std::max(u.blurMinMax[1], lo + 0.05f);
                    std::copy(u.blurCol, u.blurCol + 3, out);
                    out[3] = u.blurCol[3] * Smooth(lo, hi, d);
                  },
                  &want);
      }
      Composite(f, text, x, y,
                [&](float d, float out[4]) {
                  // Starts as the glow colour with alpha 0, since no case here turns glow on. The
                  // outline and then the core are mixed over it, alpha included.
                  float col[4] = {u.glowCol[0], u.glowCol[1], u.glowCol[2], 0.0f};
                  if (u.drawOutline > 0.5f) {
                    const float o = Smooth(u.outlineThresh - 0.05f, u.outlineThresh + 0.05f, d);
                    for (int k = 0; k < 4; ++k) col[k] = col[k] * (1 - o) + u.outlineCol[k] * o;
                  }
                  // Mixed last, so the core covers the outline wherever k reaches 1. Exactly at
                  // the threshold k is 0.5, giving an even mix of the two colours.
                  const float k = Smooth(u.coreThresh - 0.05f, u.coreThresh + 0.05f, d);
                  const float core[4] = {u.coreCol[0], u.coreCol[1], u.coreCol[2], u.coreCol[3]};
                  for (int i = 0; i < 4; ++i) col[i] = col[i] * (1 - k) + core[i] * k;
                  std::copy(col, col + 4, out);
                },
                &want);
    }
    // Guards against an empty frame matching an equally empty reference.
    EXPECT_GT(Inked(got), 100);
    EXPECT_LE(Mismatches(got, want), kAllowed);
  }
  EXPECT_TRUE(g_sdf_errors.empty());
}

}  // namespace
}  // namespace font_sdf_test
