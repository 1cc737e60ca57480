// Font effects and SDF text: a font's effect settings exchanged with script
// structs, the three SDF shaders of the game (plain, effect, blur) with
// their uniforms, and the two steps that wrap every pass of SDF text.
//
// Between Font_SDFBegin and Font_SDFEnd at most one SDF shader is applied
// and the shader's texture stage filters linearly; outside, the active kind
// is -1. A game without the shaders (or whose shaders failed to build) draws
// SDF text with whatever shader state is current: never an error.
#pragma once

#include <cstdint>

class CFont;
struct FontEffects;
struct RValue;
struct Shader;

// Looks up "__zz_sdf_shader", "__zz_sdf_effect_shader" and
// "__zz_sdf_blur_shader" (built ones only) and their uniforms; once after
// every chunk of the data file was read.
void Font_InitSDFShaders();
// Forgets the shaders and uniform handles (the shader table is freed).
void Font_ResetSDFShaders();
// SDF shader kind 0 plain, 1 effect, 2 blur; null when the game has none.
Shader* Font_GetSDFShader(int32_t kind);

// font_enable_effects' struct: every property present and set is read,
// clamped and stored; absent ones leave their field unchanged.
void FontEffects_ReadStruct(CFont* font, RValue* structValue);
// The same into settings held apart from any font: reading a member that is
// a struct runs its valueOf, script code that may delete the font.
void FontEffects_ReadStructInto(FontEffects* effects, RValue* structValue);
// The 18-member struct of font_get_info's "effectParams".
void FontEffects_ToStruct(const CFont* font, RValue* result);
// Clamps every field to its range (what ReadStruct stores).
void FontEffects_Clamp(FontEffects* effects);

// Before and after each pass of SDF text with the current font.
void Font_SDFBegin(bool shadowPass, const FontEffects* effects);
void Font_SDFEnd();
// The active SDF kind (-1 outside a pass).
int32_t Font_SDFActiveKind();
bool Font_HasShadowPass(const FontEffects* effects);

// The uniform values of a pass (what Font_SDFBegin writes), for kind 1 and
// kind 2; T(d) = 1 - (d / (2 spread) + 0.5) clamped to 0.001 .. 0.9999.
struct FontSDFUniforms {
  float drawGlow = 0.0f;
  float glowMinMax[2] = {};
  float glowCol[4] = {};
  float drawOutline = 0.0f;
  float outlineThresh = 0.0f;
  float outlineCol[4] = {};
  float coreThresh = 0.0f;
  float coreCol[4] = {};
  float blurMinMax[2] = {};
  float blurCol[4] = {};
};
FontSDFUniforms FontSDF_ComputeUniforms(const FontEffects& e, int32_t spread);
