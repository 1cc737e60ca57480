// Font effects and SDF text (see font_effects.h).
#include "sprite/font_effects.h"

#include <algorithm>

#include "core/console.h"
#include "gfx/graphics.h"
#include "gfx/render_states.h"
#include "gfx/shaders.h"
#include "sprite/font.h"
#include "sprite/font_internal.h"
#include "sprite/font_table.h"
#include "value/arg_getters.h"
#include "value/rvalue.h"
#include "value/script_object.h"

namespace {

// The index is the SDF kind: 0 plain, 1 effect, 2 blur. Font_InitSDFShaders and Font_SDFBegin use
// these numbers directly, so the order is fixed.
constexpr const char* kShaderNames[3] = {"__zz_sdf_shader", "__zz_sdf_effect_shader", "__zz_sdf_blur_shader"};

// Indexes both kEffectUniformNames and SDFState::effect. A new uniform needs its name at the same
// position and another -1 in SDFState::effect: an entry left out there would start at 0, which
// Write takes for a real handle.
enum EffectUniform {
  kDrawGlow,
  kGlowMinMax,
  kGlowCol,
  kDrawOutline,
  kOutlineThresh,
  kOutlineCol,
  kCoreThresh,
  kCoreCol,
  kEffectUniformCount
};
constexpr const char* kEffectUniformNames[kEffectUniformCount] = {
    "kz_SDF_DrawGlow",   "kz_SDF_Glow_MinMax",  "kz_SDF_Glow_Col",    "kz_SDF_DrawOutline",
    "kz_SDF_Outline_Thresh", "kz_SDF_Outline_Col", "kz_SDF_Core_Thresh", "kz_SDF_Core_Col"};

// Shared by setup and by each pass. A uniform handle of -1 means not found, and Write skips it.
// savedFilters holds something to restore only while activeKind is not -1.
struct SDFState {
  Shader* shaders[3] = {};
  int32_t effect[kEffectUniformCount] = {-1, -1, -1, -1, -1, -1, -1, -1};
  int32_t blurMinMax = -1;
  int32_t blurCol = -1;
  int32_t activeKind = -1;
  int32_t savedFilters[2] = {};
};
SDFState g_sdf;

// Turns a distance from the glyph edge into a field threshold, with f = 1 / (2 * spread). For
// spread 8, f is 0.0625: d = 0 gives 0.5, d = 4 gives 0.25, and d = 8 gives 0, raised to 0.001. A
// larger distance gives a smaller threshold.
float Threshold(float d, float f) { return std::clamp(1.0f - (d * f + 0.5f), 0.001f, 0.9999f); }

// Red is the lowest byte, so 0xFF8000 becomes red 0, green 0.502, blue 1. The top byte is ignored,
// as alpha is a setting of its own.
void Colour(uint32_t c, float alpha, float out[4]) {
  out[0] = static_cast<float>(c & 0xFFu) / 255.0f;
  out[1] = static_cast<float>((c >> 8) & 0xFFu) / 255.0f;
  out[2] = static_cast<float>((c >> 16) & 0xFFu) / 255.0f;
  out[3] = alpha;
}

// `values` must hold `count` floats; callers pass 1, 2 or 4. A shader without the uniform costs
// nothing more than the early return.
void Write(int32_t handle, int32_t count, const float* values) {
  if (handle < 0) return;
  float v[4] = {};
  for (int32_t i = 0; i < count && i < 4; ++i) v[i] = values[i];
  Graphics::SetShaderUniformF(handle, count, v);
}

// The struct member `name` when present and set, else null.
RValue* Member(CScriptObject* obj, const char* name) {
  if (obj == nullptr || !obj->HasMember(name)) return nullptr;
  return obj->GetMemberSlot(name);
}

void ReadReal(CScriptObject* obj, const char* name, float* field) {
  if (RValue* v = Member(obj, name)) *field = ZZGetFloat(v, 0);
}
void ReadBool(CScriptObject* obj, const char* name, bool* field) {
  if (RValue* v = Member(obj, name)) *field = ZZGetBool(v, 0);
}
// "...Colour" wins; "...Color" is read only when the other is absent.
void ReadColour(CScriptObject* obj, const char* colour, const char* color, uint32_t* field) {
  RValue* v = Member(obj, colour);
  if (v == nullptr) v = Member(obj, color);
  if (v != nullptr) *field = ZZGetUint32(v, 0);
}

// Font_SDFBegin and Font_SDFEnd both take the stage from here, so the filters go back to the stage
// they were changed on.
int32_t StageOf(const Shader* shader) { return shader != nullptr ? shader->base_texture_stage : 0; }

}  // namespace

void Font_InitSDFShaders() {
  // Clearing first keeps handles of an earlier setup from surviving: when a shader is absent now,
  // its uniforms stay at -1.
  Font_ResetSDFShaders();
  for (int32_t k = 0; k < 3; ++k) g_sdf.shaders[k] = Shader_Get(Shader_FindByName(kShaderNames[k]));
  if (Shader* effect = g_sdf.shaders[1]) {
    for (int32_t u = 0; u < kEffectUniformCount; ++u) {
      g_sdf.effect[u] = Graphics::GetShaderUniform(effect, kEffectUniformNames[u]);
    }
  }
  if (Shader* blur = g_sdf.shaders[2]) {
    g_sdf.blurMinMax = Graphics::GetShaderUniform(blur, "kz_SDF_Blur_MinMax");
    g_sdf.blurCol = Graphics::GetShaderUniform(blur, "kz_SDF_Blur_Col");
  }
}

// Also sets the active kind to -1 and drops the saved filters, so a Font_SDFEnd after a reset in
// mid-pass restores nothing.
void Font_ResetSDFShaders() { g_sdf = SDFState{}; }

// The range check lets the -1 of Font_SDFActiveKind be passed in, giving null.
Shader* Font_GetSDFShader(int32_t kind) { return kind >= 0 && kind < 3 ? g_sdf.shaders[kind] : nullptr; }

// Thickness is the one signed range: negative values thin the glyph. Shadow offsets, colours and
// switches are not limited, and glowStart and glowEnd are clamped independently, so start may
// exceed end.
void FontEffects_Clamp(FontEffects* e) {
  e->thickness = std::clamp(e->thickness, -32.0f, 32.0f);
  e->coreAlpha = std::clamp(e->coreAlpha, 0.0f, 1.0f);
  e->glowStart = std::clamp(e->glowStart, 0.0f, 64.0f);
  e->glowEnd = std::clamp(e->glowEnd, 0.0f, 64.0f);
  e->glowAlpha = std::clamp(e->glowAlpha, 0.0f, 1.0f);
  e->outlineDistance = std::clamp(e->outlineDistance, 0.0f, 64.0f);
  e->outlineAlpha = std::clamp(e->outlineAlpha, 0.0f, 1.0f);
  e->dropShadowSoftness = std::clamp(e->dropShadowSoftness, 0.0f, 64.0f);
  e->dropShadowAlpha = std::clamp(e->dropShadowAlpha, 0.0f, 1.0f);
}

void FontEffects_ReadStruct(CFont* font, RValue* structValue) {
  if (font != nullptr) FontEffects_ReadStructInto(&font->effects, structValue);
}

void FontEffects_ReadStructInto(FontEffects* effects, RValue* structValue) {
  // Anything but an object leaves the settings as they are, without even the clamp.
  if (effects == nullptr || structValue == nullptr || (structValue->kind & KIND_MASK) != VALUE_OBJECT) return;
  CScriptObject* obj = structValue->pObj;
  if (obj == nullptr) return;
  FontEffects& e = *effects;
  ReadReal(obj, "thickness", &e.thickness);
  ReadColour(obj, "coreColour", "coreColor", &e.coreColour);
  ReadReal(obj, "coreAlpha", &e.coreAlpha);
  ReadBool(obj, "glowEnable", &e.glowEnable);
  ReadReal(obj, "glowStart", &e.glowStart);
  ReadReal(obj, "glowEnd", &e.glowEnd);
  ReadColour(obj, "glowColour", "glowColor", &e.glowColour);
  ReadReal(obj, "glowAlpha", &e.glowAlpha);
  ReadBool(obj, "outlineEnable", &e.outlineEnable);
  ReadReal(obj, "outlineDistance", &e.outlineDistance);
  ReadColour(obj, "outlineColour", "outlineColor", &e.outlineColour);
  ReadReal(obj, "outlineAlpha", &e.outlineAlpha);
  ReadBool(obj, "dropShadowEnable", &e.dropShadowEnable);
  ReadReal(obj, "dropShadowSoftness", &e.dropShadowSoftness);
  ReadReal(obj, "dropShadowOffsetX", &e.dropShadowOffsetX);
  ReadReal(obj, "dropShadowOffsetY", &e.dropShadowOffsetY);
  ReadColour(obj, "dropShadowColour", "dropShadowColor", &e.dropShadowColour);
  ReadReal(obj, "dropShadowAlpha", &e.dropShadowAlpha);
  // effectsEnabled is not among the members read, so a struct does not switch the effects on or
  // off.
  FontEffects_Clamp(&e);
}

// With a null font the result is still a struct, but an empty one. Colours are written under the
// "Colour" spelling, the one ReadColour prefers, so the struct can be read back in.
void FontEffects_ToStruct(const CFont* font, RValue* result) {
  RValue_NewStruct(result);
  Struct_InitPlain(result);
  CScriptObject* obj = result->pObj;
  if (obj == nullptr || font == nullptr) return;
  const FontEffects& e = font->effects;
  obj->SetMemberReal("thickness", e.thickness);
  obj->SetMemberReal("coreColour", e.coreColour);
  obj->SetMemberReal("coreAlpha", e.coreAlpha);
  obj->SetMemberBool("glowEnable", e.glowEnable);
  obj->SetMemberReal("glowStart", e.glowStart);
  obj->SetMemberReal("glowEnd", e.glowEnd);
  obj->SetMemberReal("glowColour", e.glowColour);
  obj->SetMemberReal("glowAlpha", e.glowAlpha);
  obj->SetMemberBool("outlineEnable", e.outlineEnable);
  obj->SetMemberReal("outlineDistance", e.outlineDistance);
  obj->SetMemberReal("outlineColour", e.outlineColour);
  obj->SetMemberReal("outlineAlpha", e.outlineAlpha);
  obj->SetMemberBool("dropShadowEnable", e.dropShadowEnable);
  obj->SetMemberReal("dropShadowSoftness", e.dropShadowSoftness);
  obj->SetMemberReal("dropShadowOffsetX", e.dropShadowOffsetX);
  obj->SetMemberReal("dropShadowOffsetY", e.dropShadowOffsetY);
  obj->SetMemberReal("dropShadowColour", e.dropShadowColour);
  obj->SetMemberReal("dropShadowAlpha", e.dropShadowAlpha);
}

FontSDFUniforms FontSDF_ComputeUniforms(const FontEffects& e, int32_t spread) {
  FontSDFUniforms u;
  // A spread of 0 or less has no distance field to speak of: take 1.
  const float f = 1.0f / (2.0f * static_cast<float>(spread > 0 ? spread : 1));
  u.drawGlow = e.glowEnable ? 1.0f : 0.0f;
  // The far end of the glow gives the minimum, since thresholds fall with distance: spread 8,
  // thickness 0, glowStart 0 and glowEnd 4 give {0.25, 0.5}.
  u.glowMinMax[0] = Threshold(e.thickness + e.glowEnd, f);
  u.glowMinMax[1] = Threshold(e.thickness + e.glowStart, f);
  Colour(e.glowColour, e.glowAlpha, u.glowCol);
  u.drawOutline = e.outlineEnable ? 1.0f : 0.0f;
  u.outlineThresh = Threshold(e.thickness + e.outlineDistance, f);
  Colour(e.outlineColour, e.outlineAlpha, u.outlineCol);
  u.coreThresh = Threshold(e.thickness, f);
  Colour(e.coreColour, e.coreAlpha, u.coreCol);
  // Softness is spread evenly about the edge, half to each side. With spread 8, thickness 0 and
  // softness 8, h is 4 and the bounds are 0.25 and 0.75.
  const float h = e.dropShadowSoftness * 0.5f;
  u.blurMinMax[0] = Threshold(e.thickness + h, f);
  // Not limited as Threshold would do it, so the upper bound can pass 1: spread 8, thickness -8
  // and softness 8 give 1.25.
  u.blurMinMax[1] = 1.0f - ((e.thickness - h) * f + 0.5f);
  Colour(e.dropShadowColour, e.dropShadowAlpha, u.blurCol);
  return u;
}

void Font_SDFBegin(bool shadowPass, const FontEffects* effects) {
  CFont* font = Font_Current();
  if (font == nullptr) return;
  // 1. Glyphs cached from now on get the font's spread.
  if (font->IsFreeType() && font->sdfSpread != font_internal::CurrentSpread()) {
    // Done ahead of the shader checks, so the spread is set even when no SDF shader ends up
    // applied. A failure is only logged and the pass goes on.
    if (!font_internal::SetFreeTypeSpread(font->sdfSpread)) {
      DebugOutputConsole.Output("Could not set spread value of %d for SDF rendering of font %s\n", font->sdfSpread,
                                font->name != nullptr ? font->name : "unknown");
    }
  }
  // 2-3. A game's own shader draws the text as it likes.
  const FontEffects& e = effects != nullptr ? *effects : font->effects;
  if (Shader_Current() != nullptr) return;
  // 4-5.
  const int32_t kind = !e.effectsEnabled ? 0 : (shadowPass && e.dropShadowEnable) ? 2 : 1;
  Shader* shader = g_sdf.shaders[kind];
  // A missing shader is not replaced by another kind. A second begin inside an open pass changes
  // neither shader nor filters, and the first Font_SDFEnd closes the pass.
  if (shader == nullptr || g_sdf.activeKind != -1) return;
  // 6.
  Shader_Select(shader);
  Shader_Apply();
  // 7.
  const FontSDFUniforms u = FontSDF_ComputeUniforms(e, font->sdfSpread);
  // Kind 0 gets no uniforms here.
  if (kind == 1) {
    Write(g_sdf.effect[kDrawGlow], 1, &u.drawGlow);
    Write(g_sdf.effect[kGlowMinMax], 2, u.glowMinMax);
    Write(g_sdf.effect[kGlowCol], 4, u.glowCol);
    Write(g_sdf.effect[kDrawOutline], 1, &u.drawOutline);
    Write(g_sdf.effect[kOutlineThresh], 1, &u.outlineThresh);
    Write(g_sdf.effect[kOutlineCol], 4, u.outlineCol);
    Write(g_sdf.effect[kCoreThresh], 1, &u.coreThresh);
    Write(g_sdf.effect[kCoreCol], 4, u.coreCol);
  } else if (kind == 2) {
    Write(g_sdf.blurMinMax, 2, u.blurMinMax);
    Write(g_sdf.blurCol, 4, u.blurCol);
  }
  // 8. Linear filtering on the shader's texture stage.
  const int32_t stage = StageOf(shader);
  RenderStateManager& rs = RenderStates();
  if (stage >= 0 && stage <= 7) {
    // The old filters must be read before they are overwritten, as Font_SDFEnd puts these values
    // back.
    g_sdf.savedFilters[0] = static_cast<int32_t>(rs.GetSamplerState(static_cast<uint32_t>(stage), 0));
    g_sdf.savedFilters[1] = static_cast<int32_t>(rs.GetSamplerState(static_cast<uint32_t>(stage), 1));
    rs.SetSamplerState(static_cast<uint32_t>(stage), 0, 1);
    rs.SetSamplerState(static_cast<uint32_t>(stage), 1, 1);
  } else {
    g_sdf.savedFilters[0] = g_sdf.savedFilters[1] = 0;
  }
  // 9.
  g_sdf.activeKind = kind;
}

void Font_SDFEnd() {
  // Font_SDFBegin may return without opening a pass, so callers can pair the two calls without
  // checking.
  if (g_sdf.activeKind == -1) return;
  // Must come before activeKind is reset, as it indexes the shader table.
  const int32_t stage = StageOf(g_sdf.shaders[g_sdf.activeKind]);
  if (stage >= 0 && stage <= 7) {
    RenderStateManager& rs = RenderStates();
    rs.SetSamplerState(static_cast<uint32_t>(stage), 0, static_cast<uint32_t>(g_sdf.savedFilters[0]));
    rs.SetSamplerState(static_cast<uint32_t>(stage), 1, static_cast<uint32_t>(g_sdf.savedFilters[1]));
  }
  // No earlier shader needs restoring: a pass opens only when none was current.
  Shader_Select(nullptr);
  Shader_Apply();
  g_sdf.activeKind = -1;
}

int32_t Font_SDFActiveKind() { return g_sdf.activeKind; }

// Makes the same choice as Font_SDFBegin for kind 2, but also requires sdfEnabled. It does not
// check that the blur shader exists.
bool Font_HasShadowPass(const FontEffects* effects) {
  CFont* font = Font_Current();
  if (font == nullptr || Shader_Current() != nullptr || !font->sdfEnabled) return false;
  const FontEffects& e = effects != nullptr ? *effects : font->effects;
  return e.effectsEnabled && e.dropShadowEnable;
}
