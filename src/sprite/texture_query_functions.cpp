// Handlers of the texture and UV query built-ins: the texture handle of a
// sprite frame or a font's page, where such an image lies on its page, and
// the scale that halves PNG pages as they are decoded.
//
// A texture handle a script holds is a page entry's address, a texture id or
// -1. Handles coming back from scripts are only turned into entries through
// the page registry (gfx/texture_uvs.h).
#include <span>

#include "gfx/image_decode.h"
#include "gfx/texture_table.h"
#include "gfx/texture_uvs.h"
#include "sprite/font.h"
#include "sprite/font_table.h"
#include "sprite/graphic_functions.h"
#include "sprite/sprite.h"
#include "sprite/sprite_draw_functions.h"
#include "sprite/sprite_table.h"
#include "value/arg_getters.h"
#include "value/error.h"

namespace {

constexpr uint32_t kFontRefTag = 0x01000007u;
constexpr const char* kNoSprite = "Trying to get texture from non-existing sprite.";

// A texture handle as a ptr value.
void SetHandle(RValue* result, int64_t handle) {
  RValue_SetPtr(result, nullptr);
  result->v64 = handle;
}

// The font of argument 0 after the reference check (empty slots are left to
// the message here), or null after "trying to get texture from non-existing
// font".
const CFont* TextureFont(const RValue* args) {
  // The count once the argument is read: a struct's valueOf may add fonts.
  const int32_t index =
      ZZGetRefIndexIn(args, 0, kFontRefTag, [] { return RefTable{Font_GetCount(), nullptr}; }, false, false);
  const CFont* font = index >= 0 ? Font_Get(index) : nullptr;
  if (font == nullptr) Error_Raise("trying to get texture from non-existing font");
  return font;
}

void F_SpriteGetTexture(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const int32_t index = SpriteArg_Index(args, 0);
  const int32_t frame = ZZGetInt32(args, 1);
  const CSprite* sprite = Sprite_Get(index);
  if (sprite == nullptr) {
    Error_Raise(kNoSprite);
    return;
  }
  if (sprite->type == SPRITE_TYPE_VECTOR || sprite->type == SPRITE_TYPE_SKELETON) {
    RValue_SetReal(result, -1.0);
    Error_Raise(sprite->type == SPRITE_TYPE_VECTOR ? "sprite_get_texture: not supported for vector sprites"
                                                   : "sprite_get_texture: not supported for skeleton based sprites");
    return;
  }
  SetHandle(result, sprite->GetFrameHandle(frame));
}

void F_SpriteGetUvs(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const int32_t index = SpriteArg_Index(args, 0);
  int32_t frame = ZZGetInt32(args, 1);
  if (frame < 0) frame = SpriteArg_FlooredImageIndex(self);
  const CSprite* sprite = Sprite_Get(index);
  if (sprite == nullptr) {
    Error_Raise(kNoSprite);
    return;
  }
  if (sprite->type != SPRITE_TYPE_BITMAP) {
    Error_Raise("sprite_get_uvs: not supported for vector sprites");
    return;
  }
  TextureUVs_SetResult(result, sprite->FrameTPE(frame));
}

void F_FontGetTexture(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  if (const CFont* font = TextureFont(args)) SetHandle(result, font->GetTexture());
}

// The rectangle of the font's page entry; a font drawing from a texture of
// its own covers the whole texture.
void F_FontGetUvs(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const CFont* font = TextureFont(args);
  if (font == nullptr) return;
  TPE entry;
  const bool on_page = font->tpe != nullptr && TextureHandle_IsPageEntry(font->GetTexture());
  if (on_page) entry = TPE_Decode(font->tpe);
  TextureUVs_SetResult(result, on_page ? &entry : nullptr, true);
}

// Any handle a script holds: a live page entry gives its rectangle, anything
// else (texture ids of surfaces and run-time frames, 0, -1, stale or made-up
// numbers) the whole texture.
void F_TextureGetUvs(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  TPE entry;
  const bool found = TextureHandle_FindEntry(ZZGetPtrOrInt(args, 0), &entry);
  TextureUVs_SetResult(result, found ? &entry : nullptr);
}

void F_TextureGlobalScale(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const int32_t n = ZZGetInt32(args, 0);
  if (n > 0 && (n & (n - 1)) == 0) {
    TextureScale = n;
    return;
  }
  Error_Raise("texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
}

constexpr BuiltinStandInRow kRows[] = {
    {"sprite_get_uvs", 2, F_SpriteGetUvs},
    {"font_get_uvs", 2, F_FontGetUvs},
    {"sprite_get_texture", 2, F_SpriteGetTexture},
    {"font_get_texture", 1, F_FontGetTexture},
    {"texture_global_scale", 1, F_TextureGlobalScale},
    {"texture_get_uvs", 1, F_TextureGetUvs},
};

}  // namespace

void TextureQueryFunctions_AppendRows(std::vector<BuiltinStandInRow>& out) {
  BuiltinStandIn_AppendRows<kRows>(out);
}
std::span<const BuiltinStandInRow> TextureQueryFunctions_Rows() { return BuiltinStandIn_RowsInMemory<kRows>(); }
