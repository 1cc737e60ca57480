// The sprite query and setting built-ins: existence, name, frames, size and
// origin, the bounding box and its mode, collision masks, playback speed,
// nine-slice settings and the inert cache functions.
#include "asset/asset_lookup.h"
#include "asset/resource_handlers.h"
#include "core/console.h"
#include "ds/ds_store.h"
#include "sprite/nine_slice.h"
#include "sprite/sprite.h"
#include "sprite/sprite_resources.h"
#include "sprite/sprite_table.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/ref_string.h"
#include "value/script_object.h"

namespace {

// Reads argument 0 and looks the sprite up, null when the index names none. The index is handed
// out before the lookup, so a caller has it even with a null sprite, for the NotFound message or
// for a second lookup once more arguments were read.
CSprite* ReadSprite(const RValue* args, AssetArgForm form, int32_t* index = nullptr) {
  const int32_t at = AssetArg_Read(args, 0, kAssetSprite, form);
  if (index != nullptr) *index = at;
  return Sprite_Get(at);
}

// The sprite of argument 0 once the number arguments [first, last] after it
// were read: a struct's valueOf among them is script code, which may have
// deleted the sprite or thrown to a handler outside (then null).
CSprite* SpriteAfterNumbers(int32_t index, const RValue* args, int32_t first, int32_t last) {
  for (int32_t i = first; i <= last; ++i) {
    // Exception_HandlerFound is asked only for an argument that may have run code, so a call with
    // plain numbers goes straight to the lookup. Callers must use the pointer returned here and
    // drop one taken before the reads, which a valueOf may have left dangling.
    if (DS_TextMayHaveRunCode(&args[i]) && Exception_HandlerFound()) return nullptr;
  }
  return Sprite_Get(index);
}

// Being void, it lets a handler end with `return NotFound(index)`. The script still gets whatever
// the handler put into the result first: -1 from the getters, undefined from the speed setter.
void NotFound(int32_t index) { DebugOutputConsole.Output("Sprite id %d not found\n", index); }

// A query: the value of a filled sprite, else -1.
template <typename Get>
void Query(RValue* result, int32_t argc, const RValue* args, AssetArgForm form, Get get) {
  // The -1 goes in first, so a call without arguments and a call for a missing sprite both leave
  // it. An origin can itself be -1, so for such a getter the number alone doesn't tell a missing
  // sprite from a real value.
  RValue_SetReal(result, -1.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  if (const CSprite* sprite = ReadSprite(args, form)) RValue_SetReal(result, get(*sprite));
}

// Fills both outputs from the sprite's own fields first, so they hold a usable answer even when
// the sprite has no sequence or no sequence hook is installed.
void SpeedOf(const CSprite& sprite, float* speed, int32_t* type) {
  *speed = sprite.playbackSpeed;
  *type = sprite.playbackSpeedType;
  const AssetUpperStores& upper = Asset_UpperStores();
  // The sequence code is reached through a function pointer in the upper stores, which may be
  // null. The hook gets the outputs already filled, and what it writes there replaces the sprite's
  // own values.
  if (sprite.sequence != nullptr && upper.sequence_get_speed != nullptr) {
    upper.sequence_get_speed(sprite.sequence, speed, type);
  }
}

}  // namespace

void F_SpriteExists(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  // Reads with the quiet form, unlike the getters below. The answer is 1 or 0, so here a missing
  // sprite is an ordinary result and not the -1 of Query.
  RValue_SetReal(result, ReadSprite(args, AssetArgForm::kQuiet) != nullptr ? 1.0 : 0.0);
}

void F_SpriteGetName(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetUndefined(result);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  int32_t index = -1;
  // Only the index is wanted, so the returned sprite is dropped. Sprite_GetName gets the index
  // even when no sprite was found, and so decides what a missing sprite's name is.
  ReadSprite(args, AssetArgForm::kType, &index);
  RValue_SetString(result, Sprite_GetName(index));
}

// This getter and the width getter read argument 0 in the kType form, the remaining Query getters
// in the kFull form. The form is chosen per getter, so merging them would change how some of them
// read their argument.
void F_SpriteGetNumber(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Query(result, argc, args, AssetArgForm::kType, [](const CSprite& s) { return s.frameCount; });
}
void F_SpriteGetWidth(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Query(result, argc, args, AssetArgForm::kType, [](const CSprite& s) { return s.width; });
}
void F_SpriteGetHeight(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Query(result, argc, args, AssetArgForm::kFull, [](const CSprite& s) { return s.height; });
}
void F_SpriteGetXOffset(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Query(result, argc, args, AssetArgForm::kFull, [](const CSprite& s) { return s.xoffset; });
}
void F_SpriteGetYOffset(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Query(result, argc, args, AssetArgForm::kFull, [](const CSprite& s) { return s.yoffset; });
}
void F_SpriteGetBBoxMode(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Query(result, argc, args, AssetArgForm::kFull, [](const CSprite& s) { return s.bboxMode; });
}
void F_SpriteGetBBoxLeft(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Query(result, argc, args, AssetArgForm::kFull, [](const CSprite& s) { return s.bbox_left; });
}
void F_SpriteGetBBoxRight(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Query(result, argc, args, AssetArgForm::kFull, [](const CSprite& s) { return s.bbox_right; });
}
void F_SpriteGetBBoxTop(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Query(result, argc, args, AssetArgForm::kFull, [](const CSprite& s) { return s.bbox_top; });
}
void F_SpriteGetBBoxBottom(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Query(result, argc, args, AssetArgForm::kFull, [](const CSprite& s) { return s.bbox_bottom; });
}

// Doesn't go through Query because a missing sprite is also reported on the console here, with the
// index that was read, and because the value comes from SpeedOf and not from one field.
void F_SpriteGetSpeed(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  int32_t index = -1;
  const CSprite* sprite = ReadSprite(args, AssetArgForm::kFull, &index);
  if (sprite == nullptr) return NotFound(index);
  float speed = 0.0f;
  int32_t type = 0;
  SpeedOf(*sprite, &speed, &type);
  RValue_SetReal(result, speed);
}

void F_SpriteGetSpeedType(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  int32_t index = -1;
  const CSprite* sprite = ReadSprite(args, AssetArgForm::kFull, &index);
  if (sprite == nullptr) return NotFound(index);
  float speed = 0.0f;
  int32_t type = 0;
  // SpeedOf fetches speed and type together, since a sequence hook supplies both in one call. Only
  // the type is returned here, as the speed getter returns only the speed.
  SpeedOf(*sprite, &speed, &type);
  RValue_SetReal(result, type);
}

void F_SpriteSetSpeed(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetUndefined(result);
  if (!Builtin_HasArgs(argc, args, 3)) return;
  int32_t index = -1;
  // The sprite is checked before the numbers are read, so a bad index gives the console message
  // without running any valueOf. The pointer isn't kept: SpriteAfterNumbers fetches it again after
  // both reads.
  if (ReadSprite(args, AssetArgForm::kFull, &index) == nullptr) return NotFound(index);
  const float speed = ZZGetFloat(args, 1);
  const int32_t type = ZZGetInt32(args, 2);
  CSprite* sprite = SpriteAfterNumbers(index, args, 1, 2);
  if (sprite == nullptr) return;
  sprite->playbackSpeed = speed;
  sprite->playbackSpeedType = type;
  const AssetUpperStores& upper = Asset_UpperStores();
  // The values are written to the sprite and also passed to its sequence. SpeedOf prefers the
  // sequence's values, so without this call a getter could go on answering the old speed.
  if (sprite->sequence != nullptr && upper.sequence_set_speed != nullptr) {
    upper.sequence_set_speed(sprite->sequence, speed, type);
  }
}

void F_SpriteSetOffset(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetUndefined(result);
  if (!Builtin_HasArgs(argc, args, 3)) return;
  int32_t index = -1;
  // A missing sprite ends the call silently here, where the speed setter prints a message. The
  // index stays valid as a number and is used for the second lookup and for the invalidation at
  // the end.
  if (ReadSprite(args, AssetArgForm::kFull, &index) == nullptr) return;
  const int32_t xoffset = ZZGetInt32(args, 1);
  const int32_t yoffset = ZZGetInt32(args, 2);
  CSprite* sprite = SpriteAfterNumbers(index, args, 1, 2);
  if (sprite == nullptr) return;
  sprite->xoffset = xoffset;
  sprite->yoffset = yoffset;
  // Runs after both origin fields are written, so the radius is computed from the new pair and not
  // from one new and one old coordinate. The instances' boxes are invalidated after that.
  sprite->ComputeBoundingRadius();
  Sprite_InvalidateInstanceBBoxes(index);
}

void F_SpriteSetBBoxMode(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetUndefined(result);
  if (!Builtin_HasArgs(argc, args, 2)) return;
  int32_t index = -1;
  if (ReadSprite(args, AssetArgForm::kFull, &index) == nullptr) return;
  const int32_t mode = ZZGetInt32(args, 1);
  // Only argument 1 was read as a number, so the range checked for script code is just 1 to 1.
  CSprite* sprite = SpriteAfterNumbers(index, args, 1, 1);
  if (sprite == nullptr) return;
  // A mode outside the range from automatic to manual is ignored without a message. The current
  // mode is ignored too, which spares the recomputation of the box.
  if (mode >= SPRITE_BBOX_AUTOMATIC && mode <= SPRITE_BBOX_MANUAL && mode != sprite->bboxMode) {
    sprite->bboxMode = mode;
    sprite->ComputeBoundingBox();
  }
  // Runs even when the mode was refused or unchanged. Only a call that lost its sprite or
  // arguments skips it.
  Sprite_InvalidateInstanceBBoxes(index);
}

void F_SpriteSetBBox(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetUndefined(result);
  if (!Builtin_HasArgs(argc, args, 5)) return;
  int32_t index = -1;
  if (ReadSprite(args, AssetArgForm::kFull, &index) == nullptr) return;
  // The script passes the edges as left, top, right, bottom. All four are read before anything is
  // stored, so a valueOf that throws at the last one leaves the old box whole.
  const float left = ZZGetFloat(args, 1);
  const float top = ZZGetFloat(args, 2);
  const float right = ZZGetFloat(args, 3);
  const float bottom = ZZGetFloat(args, 4);
  CSprite* sprite = SpriteAfterNumbers(index, args, 1, 4);
  if (sprite == nullptr) return;
  // The edges are kept only in manual mode. In another mode the four values are dropped without a
  // message, so a script has to set the mode first and the box second.
  if (sprite->bboxMode == SPRITE_BBOX_MANUAL) {
    sprite->bbox_left = left;
    sprite->bbox_top = top;
    sprite->bbox_right = right;
    sprite->bbox_bottom = bottom;
  }
  Sprite_InvalidateInstanceBBoxes(index);
}

void F_SpriteCollisionMask(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetUndefined(result);
  if (!Builtin_HasArgs(argc, args, 9)) return;
  int32_t index = -1;
  CSprite* sprite = ReadSprite(args, AssetArgForm::kFull, &index);
  // A sprite without frames is left alone silently, and this comes before the type test, so an
  // empty vector sprite raises no error. Both tests happen before the numbers are read.
  if (sprite == nullptr || sprite->frameCount <= 0) return;
  if (sprite->type != SPRITE_TYPE_BITMAP) {
    Error_Raise("sprite_collision_mask: not supported for vector sprites");
    return;
  }
  const bool separate = ZZGetInt32(args, 1) > 0;
  const int32_t mode = ZZGetInt32(args, 2);
  SpriteBox box;
  box.left = ZZGetFloat(args, 3);
  box.top = ZZGetFloat(args, 4);
  box.right = ZZGetFloat(args, 5);
  box.bottom = ZZGetFloat(args, 6);
  const int32_t kind = ZZGetInt32(args, 7);
  const int32_t tolerance = ZZGetInt32(args, 8);
  sprite = SpriteAfterNumbers(index, args, 1, 8);
  // The reads may have deleted the sprite or changed it, so the frame count and type are tested
  // again on the fresh pointer. This time a wrong type ends the call without an error.
  if (sprite == nullptr || sprite->frameCount <= 0 || sprite->type != SPRITE_TYPE_BITMAP) return;
  // Kind 1 is the plain rectangle; every other kind tests the masks.
  sprite->collisionKind = kind != 1 ? SPRITE_COLLISION_PRECISE : SPRITE_COLLISION_RECTANGLE;
  // The tolerance is moved into the top byte of a 32-bit word: 1 becomes 0x01000000 and 255
  // becomes 0xFF000000. Bits above the lowest eight fall off, so 256 becomes 0. The cast to
  // unsigned keeps the shift well defined for large and negative values.
  sprite->SetCollisionMask(separate, mode, box, kind, static_cast<uint32_t>(tolerance) << 24);
}

void F_SpriteGetNineSlice(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  // The count must match exactly, where Builtin_HasArgs is used for the other getters; an extra
  // argument is an error too.
  if (argc != 1) {
    Error_Raise("Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
    return;
  }
  int32_t index = -1;
  CSprite* sprite = ReadSprite(args, AssetArgForm::kFull, &index);
  if (sprite == nullptr) return NotFound(index);
  // The first query of a sprite without settings creates them and attaches them, so this getter
  // changes the sprite. Later calls return that same object, and the script's edits to it reach
  // the sprite.
  if (sprite->nineSlice == nullptr) sprite->SetNineSlice(new NineSlice());
  if (sprite->nineSlice != nullptr) RValue_SetObject(result, sprite->nineSlice);
}

void F_SpriteSetNineSlice(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (argc != 2) {
    Error_Raise("Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
    return;
  }
  int32_t index = -1;
  CSprite* sprite = ReadSprite(args, AssetArgForm::kFull, &index);
  if (sprite == nullptr) return NotFound(index);
  const RValue& value = args[1];
  if (RValue_GetKind(value) == VALUE_OBJECT) {
    // The object kind is tested before the cast, since static_cast itself checks nothing. An
    // object of another kind falls through to the message below and is never read as a number.
    if (value.pObj != nullptr && value.pObj->m_objectKind == kNineSliceObjectKind) {
      sprite->SetNineSlice(static_cast<NineSlice*>(value.pObj));
      return;
    }
  } else if (ZZGetInt32(args, 1) == -1) {
    // A value that isn't an object and reads as -1 detaches the settings. The result stays -1
    // after success as well as after failure, so a script can't tell them apart by it.
    sprite->SetNineSlice(nullptr);
    return;
  }
  DebugOutputConsole.Output(
      "Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n");
}

void F_SpriteNineSliceCreate(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  // The new object belongs to no sprite until sprite_set_nineslice attaches it.
  RValue_SetObject(result, new NineSlice());
}

// The cache and page functions of other targets: no effect here.
void F_SpriteSetCacheSize(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, 0.0);
}
void F_SpriteSetCacheSizeExt(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, 0.0);
}
void F_SpriteGetTpe(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetReal(result, 0.0);
}
