// The font built-ins: queries, run-time fonts from files and sprites,
// rebuilding a font from a sprite, deleting fonts.
#include <string>

#include "asset/asset_lookup.h"
#include "asset/resource_handlers.h"
#include "ds/ds_store.h"
#include "sprite/font.h"
#include "sprite/font_table.h"
#include "sprite/sprite_font.h"
#include "sprite/sprite_table.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/ref_string.h"

namespace {

// The font argument in the range form (the range is the slot count; an
// empty slot is the caller's to handle). Null for a slot without a font.
CFont* RangeFont(const RValue* args, int32_t* index = nullptr) {
  // The index is handed out separately from the font, because font_delete and the replace
  // built-ins need the slot number and not the CFont.
  const int32_t at = AssetArg_Read(args, 0, kAssetFont, AssetArgForm::kFull);
  if (index != nullptr) *index = at;
  return Font_Get(at);
}

// Wraps an index as a font reference: the tag is 0x01000000 | 7 = 0x01000007. A failure given
// through here is a reference with index -1, not the plain number -1.
void FontRef(RValue* result, int32_t index) { AssetRef_Set(result, kAssetFont, index); }

// Reads the sprite of font_add_sprite(_ext): any value's index word, no
// type test; raises when the slot holds no sprite.
bool SourceSprite(const RValue* args, int32_t arg, const char* message, int32_t* sprite) {
  *sprite = RValue_GetKind(args[arg]) == VALUE_REF ? RValue_RefIndex(&args[arg]) : ZZGetInt32(args, arg);
  if (Sprite_Exists(*sprite)) return true;
  Error_Raise("%s", message);
  return false;
}

// Whether reading arguments 0 to `last` ran a struct's toString or valueOf
// that threw to a handler outside: the call then makes and replaces nothing.
bool ThrownOut(const RValue* args, int32_t last) {
  // The first argument that may have run script code settles the answer, since
  // Exception_HandlerFound takes no argument and speaks for the call as a whole. With plain
  // numbers and strings the loop runs out and the handler is not consulted.
  for (int32_t i = 0; i <= last; ++i) {
    if (DS_TextMayHaveRunCode(&args[i])) return Exception_HandlerFound();
  }
  return false;
}

}  // namespace

// The quiet form turns a reference to another kind of asset into -1, so asking about a sprite
// reference answers 0 without raising a message.
void F_FontExists(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  RValue_SetReal(result, Font_Exists(AssetArg_Read(args, 0, kAssetFont, AssetArgForm::kQuiet)) ? 1.0 : 0.0);
}

void F_FontGetName(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetUndefined(result);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  // The type test alone is wanted here: an index outside the table is answered with the text
  // "<undefined>" below and needs no range message.
  const int32_t index = AssetArg_Read(args, 0, kAssetFont, AssetArgForm::kType);
  RValue_SetString(result, Font_Exists(index) ? Font_GetName(index) : "<undefined>");
}

// Reads the name field of the CFont itself, where font_get_name asks the font table by index. An
// empty slot and a font with a null name both give an empty text.
void F_FontGetFontName(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetUndefined(result);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const CFont* font = RangeFont(args);
  RValue_SetString(result, font != nullptr && font->name != nullptr ? font->name : "");
}

// The size queries and the ones below share one pattern: preset the fallback, then overwrite it
// when RangeFont finds a font. Here 0 stands for no font.
void F_FontGetSize(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  if (const CFont* font = RangeFont(args)) RValue_SetReal(result, font->size);
}

void F_FontGetBold(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  if (const CFont* font = RangeFont(args)) RValue_SetReal(result, font->bold ? 1.0 : 0.0);
}

void F_FontGetItalic(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  if (const CFont* font = RangeFont(args)) RValue_SetReal(result, font->italic ? 1.0 : 0.0);
}

// The fallback is -1 and not 0, which keeps a missing font apart from one whose first value is 0.
void F_FontGetFirst(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  if (const CFont* font = RangeFont(args)) RValue_SetReal(result, font->first);
}

void F_FontGetLast(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  if (const CFont* font = RangeFont(args)) RValue_SetReal(result, font->last);
}

// Changes a setting shared by the font code, not a property of one font; font_add_get_enable_aa
// reads the same setting back.
void F_FontAddEnableAa(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetUndefined(result);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  Font_SetAddAntialias(ZZGetBool(args, 0));
}

void F_FontAddGetEnableAa(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, Font_GetAddAntialias() ? 1.0 : 0.0);
}

void F_FontAdd(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // Preset to a reference with index -1, so a call stopped by the argument check or by a thrown
  // exception still returns a value of the font type.
  FontRef(result, -1);
  if (!Builtin_HasArgs(argc, args, 6)) return;
  // The arguments are read from last to first, and a struct's valueOf can run in any of these
  // reads, so this order is visible to scripts. The file text comes last, which leaves no other
  // argument read between taking its pointer and using it.
  const int32_t last = ZZGetInt32(args, 5);
  const int32_t first = ZZGetInt32(args, 4);
  const bool italic = ZZGetBool(args, 3);
  const bool bold = ZZGetBool(args, 2);
  const float size = ZZGetFloat(args, 1);
  const char* file = ZZGetString(args, 0);
  // Tested after the six reads and before Font_Add, so a throw in any one of them creates no font.
  if (ThrownOut(args, 5)) return;
  FontRef(result, Font_Add(file, size, bold, italic, first, last));
}

void F_FontAddSprite(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // Calls that stop early return undefined; a font reference is written once Font_AddSprite has
  // been reached.
  RValue_SetUndefined(result);
  if (!Builtin_HasArgs(argc, args, 4)) return;
  int32_t sprite = -1;
  // The sprite is checked before the other arguments are read, so a missing sprite raises its
  // message without converting them.
  if (!SourceSprite(args, 0, "Trying to create font from non-existing sprite.", &sprite)) return;
  const int32_t separation = ZZGetInt32(args, 3);
  const bool proportional = ZZGetBool(args, 2);
  const int32_t first = ZZGetInt32(args, 1);
  if (ThrownOut(args, 3)) return;
  // Separation is read as a whole number and widened afterwards, so a fraction given by the script
  // does not reach the font.
  FontRef(result, Font_AddSprite(sprite, first, proportional ? 1 : 0, static_cast<float>(separation)));
}

void F_FontAddSpriteExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetUndefined(result);
  if (!Builtin_HasArgs(argc, args, 4)) return;
  int32_t sprite = -1;
  if (!SourceSprite(args, 0, "Trying to create font from non-existing sprite.", &sprite)) return;
  const int32_t separation = ZZGetInt32(args, 3);
  const bool proportional = ZZGetBool(args, 2);
  // Copied into a string of its own, because the sprite argument may be read again below while the
  // text is still needed.
  const std::string map = ZZGetString(args, 1);
  if (ThrownOut(args, 3)) return;
  // The toString of a struct (or of one inside an array) is script code: it
  // may have deleted the sprite.
  if (DS_TextMayHaveRunCode(&args[1])) {
    // Runs the whole lookup again, which refreshes the sprite index as well as testing that the
    // slot is still filled.
    if (!SourceSprite(args, 0, "Trying to create font from non-existing sprite.", &sprite)) return;
  }
  FontRef(result, Font_AddSpriteExt(sprite, map.c_str(), proportional ? 1 : 0, static_cast<float>(separation)));
}

namespace {

// The checks of font_replace_sprite(_ext): the font's slot and the sprite.
bool ReplaceTargets(const RValue* args, int32_t* font, int32_t* sprite) {
  // Called for the index it writes through the pointer; the returned font is not used, as
  // existence is tested below.
  RangeFont(args, font);
  *sprite = ZZGetInt32(args, 1);
  if (!Font_Exists(*font)) {
    Error_Raise("Trying to replace non-existing font.");
    if (*font < 0 || !Font_Exists(*font)) return false;
  }
  // Reached when the font exists, so a call with both a bad font and a bad sprite reports the
  // font.
  if (!Sprite_Exists(*sprite)) {
    Error_Raise("Trying to replace font from non-existing sprite.");
    return false;
  }
  return true;
}

}  // namespace

void F_FontReplaceSprite(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!Builtin_HasArgs(argc, args, 5)) return;
  int32_t font = -1, sprite = -1;
  // The targets are settled before the remaining arguments are read; a failure has raised its
  // message by then and leaves the result at 0.
  if (!ReplaceTargets(args, &font, &sprite)) return;
  const int32_t separation = ZZGetInt32(args, 4);
  const bool proportional = ZZGetBool(args, 3);
  const int32_t first = ZZGetInt32(args, 2);
  if (ThrownOut(args, 4)) return;
  // The font keeps its slot index and gets new contents from the sprite, so success is reported as
  // 1 and no new reference is returned.
  const bool done = Font_ReplaceSprite(font, sprite, first, proportional ? 1 : 0, static_cast<float>(separation));
  RValue_SetReal(result, done ? 1.0 : 0.0);
}

void F_FontReplaceSpriteExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!Builtin_HasArgs(argc, args, 5)) return;
  int32_t font = -1, sprite = -1;
  if (!ReplaceTargets(args, &font, &sprite)) return;
  const int32_t separation = ZZGetInt32(args, 4);
  const bool proportional = ZZGetBool(args, 3);
  // The copy keeps the text alive while ReplaceTargets reads the first two arguments again.
  const std::string map = ZZGetString(args, 2);
  if (ThrownOut(args, 4)) return;
  // As for font_add_sprite_ext: the font or the sprite may have gone too.
  if (DS_TextMayHaveRunCode(&args[2]) && !ReplaceTargets(args, &font, &sprite)) return;
  const bool done =
      Font_ReplaceSpriteExt(font, sprite, map.c_str(), proportional ? 1 : 0, static_cast<float>(separation));
  RValue_SetReal(result, done ? 1.0 : 0.0);
}

void F_FontDelete(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  int32_t index = -1;
  // Fills the index; whether the slot holds a font is left to Font_Delete.
  RangeFont(args, &index);
  // A throw during the read ends the call with 0 and skips the message below, so one failure is
  // not reported twice.
  if (ThrownOut(args, 0)) return;
  // A negative index is turned away before the table is asked, and a refused delete falls through
  // to the same message.
  if (index >= 0 && Font_Delete(index)) {
    RValue_SetReal(result, 1.0);
    return;
  }
  Error_Raise("Trying to delete non-existing font.");
}

void F_FontSetCacheSize(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, 0.0);
}
