// Handlers of the font information and font rendering built-ins: a font and
// its glyphs described in a struct, glyph caching on demand, the SDF mode
// and spread of run-time fonts, and the SDF text effects.
#include <cstdint>
#include <span>

#include "core/console.h"
#include "gfx/texture_table.h"
#include "sprite/font.h"
#include "sprite/font_effects.h"
#include "sprite/font_table.h"
#include "sprite/graphic_functions.h"
#include "value/arg_getters.h"
#include "value/builtin_stand_in_rows.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/plain_struct.h"
#include "value/ref_array.h"
#include "value/rvalue.h"
#include "value/script_object.h"

namespace {

constexpr uint32_t kFontRefTag = 0x01000007u;
constexpr int32_t kMinSDFSpread = 2;
constexpr int32_t kMaxSDFSpread = 32;

// A new plain struct in the value (null, the value undefined, when none
// could be made).
// The font argument after the reference check (range only): the font, or
// null for an index that names none.
CFont* FontArg(const RValue* args, int32_t* index = nullptr) {
  // The count once the argument is read: a struct's valueOf may add fonts.
  const int32_t at =
      ZZGetRefIndexIn(args, 0, kFontRefTag, [] { return RefTable{Font_GetCount(), nullptr}; }, false, false);
  if (index != nullptr) *index = at;
  return Font_Get(at);
}

// The font argument; an index that names no font raises `missing`.
CFont* FontArgOrRaise(const RValue* args, const char* missing, int32_t* index = nullptr) {
  CFont* font = FontArg(args, index);
  if (font == nullptr) Error_Raise("%s", missing);
  return font;
}

// The font of slot `index` again once the call read its font and argument 1:
// reading a struct as a number runs its valueOf, script code that may
// delete the font or throw to a handler outside. Null (the call then stops)
// when a handler waits or the slot holds no font now.
CFont* FontAfterNumber(CFont* found, int32_t index, const RValue* args) {
  if (RValue_GetKind(&args[0]) != VALUE_OBJECT && RValue_GetKind(&args[1]) != VALUE_OBJECT) return found;
  return Exception_HandlerFound() ? nullptr : Font_Get(index);
}

// Where the font's page entry lies on its texture page (0, 0 without one).
void PageOffset(const CFont& font, float* px, float* py) {
  *px = 0.0f;
  *py = 0.0f;
  if (font.tpe == nullptr) return;
  const TPE entry = TPE_Decode(font.tpe);
  *px = static_cast<float>(entry.srcX);
  *py = static_cast<float>(entry.srcY);
}

// The code as UTF-8 text (codes are at most 16 bits: three bytes at most).
void EncodeUTF8(uint32_t code, char out[4]) {
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    out[1] = '\0';
  } else if (code < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code >> 6));
    out[1] = static_cast<char>(0x80 | (code & 0x3F));
    out[2] = '\0';
  } else {
    out[0] = static_cast<char>(0xE0 | ((code >> 12) & 0x0F));
    out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code & 0x3F));
    out[3] = '\0';
  }
}

void SetGlyphMembers(CScriptObject* g, const CFontGlyph& glyph, float px, float py) {
  g->SetMemberReal("char", glyph.ch);
  g->SetMemberReal("x", static_cast<float>(glyph.x) + px);
  g->SetMemberReal("y", static_cast<float>(glyph.y) + py);
  g->SetMemberReal("w", glyph.w);
  g->SetMemberReal("h", glyph.h);
  g->SetMemberReal("shift", glyph.shift);
  g->SetMemberReal("offset", glyph.offset);
  if (glyph.kerningCount < 1) return;
  const int32_t n = glyph.kerningCount;
  RefArray* kerning = Array_Create();
  if (kerning == nullptr || !Array_Resize(kerning, 2 * n)) return;
  const CFontKerning* pairs = glyph.Kerning();
  for (int32_t i = n - 1; i >= 0; --i) {
    RValue_SetReal(Array_ElementAt(kerning, 2 * i), pairs[i].ch);
    RValue_SetReal(Array_ElementAt(kerning, 2 * i + 1), pairs[i].amount);
  }
  RValue list;
  RValue_SetArray(&list, kerning);
  g->SetMemberValue("kerning", &list, 0);
}

// "glyphs": one struct per glyph, keyed by its code as UTF-8 text.
void SetGlyphs(CScriptObject* info, CFont* font) {
  RValue glyphsValue;
  CScriptObject* glyphs = Struct_NewPlain(&glyphsValue);
  if (glyphs == nullptr) return;
  float px = 0.0f;
  float py = 0.0f;
  PageOffset(*font, &px, &py);
  for (int32_t i = 0; i < font->glyphCount && font->glyphs != nullptr; ++i) {
    // A run-time font reads a glyph's metrics on its first lookup; read
    // those not looked up yet so that every glyph reports its own.
    if (static_cast<size_t>(i) < font->metricsPending.size() && font->metricsPending[static_cast<size_t>(i)] != 0) {
      font->LoadMetrics(i);
    }
    const CFontGlyph* glyph = font->glyphs[i];
    if (glyph == nullptr) continue;
    RValue glyphValue;
    CScriptObject* g = Struct_NewPlain(&glyphValue);
    if (g == nullptr) continue;
    if (font->spriteIndex >= 0) {
      g->SetMemberReal("char", glyph->w);  // the sprite frame that draws it
    } else {
      SetGlyphMembers(g, *glyph, px, py);
    }
    char key[4];
    EncodeUTF8(glyph->ch, key);
    glyphs->SetMemberValue(key, &glyphValue, 0);
  }
  info->SetMemberValue("glyphs", &glyphsValue, 0);
}

void F_FontGetInfo(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  CFont* font = FontArg(args);
  if (font == nullptr) return;
  CScriptObject* info = Struct_NewPlain(result);
  if (info == nullptr) return;
  info->SetMemberReal("ascenderOffset", font->ascenderOffset);
  info->SetMemberReal("ascender", font->ascender);
  info->SetMemberReal("size", font->size);
  info->SetMemberReal("spriteIndex", font->spriteIndex);
  info->SetMemberReal("texture", font->tpe != nullptr ? TPE_Decode(font->tpe).texture : font->texture);
  info->SetMemberString("name", font->name != nullptr ? font->name : "");
  info->SetMemberBool("bold", font->bold);
  info->SetMemberBool("italic", font->italic);
  info->SetMemberBool("freetype", font->IsFreeType());
  info->SetMemberReal("sdfSpread", font->sdfSpread);
  info->SetMemberBool("sdfEnabled", font->sdfEnabled);
  info->SetMemberBool("effectsEnabled", font->effects.effectsEnabled);
  RValue params;
  FontEffects_ToStruct(font, &params);
  info->SetMemberValue("effectParams", &params, 0);
  SetGlyphs(info, font);
}

void F_FontCacheGlyph(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  int32_t index = -1;
  CFont* font = FontArgOrRaise(args, "trying to get texture from non-existing font", &index);
  if (font == nullptr) return;
  const auto code = static_cast<uint32_t>(ZZGetInt32(args, 1));
  if ((font = FontAfterNumber(font, index, args)) == nullptr) return;
  const CFontGlyph* glyph = font->GetGlyph(code);
  if (glyph == nullptr) return;
  float px = 0.0f;
  float py = 0.0f;
  PageOffset(*font, &px, &py);
  CScriptObject* at = Struct_NewPlain(result);
  if (at == nullptr) return;
  at->SetMemberReal("x", static_cast<float>(glyph->x) + px);
  at->SetMemberReal("y", static_cast<float>(glyph->y) + py);
}

void F_FontEnableSDF(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  CFont* font = FontArgOrRaise(args, "font_enable_sdf() - font not found");
  if (font == nullptr) return;
  if (!font->IsFreeType()) {
    Error_Raise("font_enable_sdf() - SDF rendering mode can only be dynamically enabled\\disabled for freetype "
                "fonts added using font_add()");
    return;
  }
  // The cache is emptied only when its mode changes.
  font->SetSDFEnabled(ZZGetBool(args, 1));
}

void F_FontGetSDFEnabled(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const CFont* font = FontArgOrRaise(args, "font_get_sdf_enabled() - font not found");
  if (font == nullptr) return;
  RValue_SetReal(result, font->GetSDFEnabled() ? 1.0 : 0.0);
}

void F_FontSDFSpread(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  int32_t index = -1;
  CFont* font = FontArgOrRaise(args, "font_sdf_spread() - font not found", &index);
  if (font == nullptr) return;
  if (!font->IsFreeType()) {
    Error_Raise("font_sdf_spread() - SDF spread value can only be changed for freetype fonts added using font_add()");
    return;
  }
  const int32_t spread = ZZGetInt32(args, 1);
  if ((font = FontAfterNumber(font, index, args)) == nullptr || !font->IsFreeType()) return;
  if (spread < kMinSDFSpread || spread > kMaxSDFSpread) {
    DebugOutputConsole.Output("font_sdf_spread() - specified spread value %d out of range (must be between %d and %d)\n",
                              spread, kMinSDFSpread, kMaxSDFSpread);
    return;
  }
  // The cache is emptied only for a new spread while it holds SDF glyphs.
  font->SetSDFSpread(spread);
}

void F_FontGetSDFSpread(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const CFont* font = FontArgOrRaise(args, "font_get_sdf_spread() - font not found");
  if (font == nullptr) return;
  RValue_SetReal(result, font->GetSDFSpread());
}

void F_FontEnableEffects(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const int32_t index = ZZGetInt32(args, 0);
  CFont* font = Font_Get(index);
  if (font == nullptr) {
    Error_Raise("font_enable_effects() - font not found");
    return;
  }
  RValue* params = argc > 2 && (args[2].kind & KIND_MASK) == VALUE_OBJECT ? &args[2] : nullptr;
  font->effects.effectsEnabled = ZZGetBool(args, 1);
  if (params == nullptr) return;
  // The parameters are read into a copy: a member's valueOf may delete the
  // font or throw to a handler outside.
  FontEffects effects = font->effects;
  FontEffects_ReadStructInto(&effects, params);
  if (Exception_HandlerFound() || (font = Font_Get(index)) == nullptr) return;
  font->effects = effects;
}

constexpr BuiltinStandInRow kRows[] = {
    {"font_get_info", 1, F_FontGetInfo},
    {"font_cache_glyph", 2, F_FontCacheGlyph},
    {"font_enable_sdf", 2, F_FontEnableSDF},
    {"font_get_sdf_enabled", 1, F_FontGetSDFEnabled},
    {"font_sdf_spread", 2, F_FontSDFSpread},
    {"font_get_sdf_spread", 1, F_FontGetSDFSpread},
    {"font_enable_effects", 2, F_FontEnableEffects},
};

}  // namespace

void FontInfoFunctions_AppendRows(std::vector<BuiltinStandInRow>& out) {
  BuiltinStandIn_AppendRows<kRows>(out);
}
std::span<const BuiltinStandInRow> FontInfoFunctions_Rows() { return BuiltinStandIn_RowsInMemory<kRows>(); }
