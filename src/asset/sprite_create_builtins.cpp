// The sprite creation, copying and saving built-ins: sprites from files and
// surfaces, frames appended, merged and assigned, duplicates, deletion, and
// frames and strips saved as PNG files in the save area.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "asset/asset_lookup.h"
#include "asset/resource_handlers.h"
#include "core/console.h"
#include "ds/ds_store.h"
#include "gfx/bitmap.h"
#include "gfx/bitmap32.h"
#include "gfx/image_writer.h"
#include "gfx/surfaces.h"
#include "sprite/sprite.h"
#include "sprite/sprite_resources.h"
#include "sprite/sprite_table.h"
#include "sprite/surface_functions.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/exception.h"

namespace {

// Gives the index only and doesn't say whether a sprite exists there. Callers look it up
// themselves, preferably after their last argument read, as script code run by a read can delete
// sprites.
int32_t SpriteIndex(const RValue* args, int32_t arg) {
  return AssetArg_Read(args, arg, kAssetSprite, AssetArgForm::kFull);
}

// Wraps an index as a sprite reference. The two file-adding built-ins answer with it, while the
// surface and duplicate built-ins answer with a plain real.
void SpriteRef(RValue* result, int32_t index) { AssetRef_Set(result, kAssetSprite, index); }

// Whether the call goes on after reading the text of argument `arg`: the
// toString of a struct (or of one inside an array) is script code, which may
// have thrown to a handler outside (then false) or deleted the sprite, which
// is then looked for again by `index` (null when it went).
bool GoesOnAfterText(const RValue* args, int32_t arg, int32_t index, const CSprite** sprite) {
  // With a plain argument `*sprite` isn't touched, so the caller must have filled it with the
  // current sprite beforehand. A true return alone isn't enough: the pointer still has to be
  // tested for null.
  if (!DS_TextMayHaveRunCode(&args[arg])) return true;
  if (Exception_HandlerFound()) return false;
  *sprite = Sprite_Get(index);
  return true;
}

int32_t SurfaceIndex(const RValue* args, int32_t arg) {
  // The status returned by SurfaceArg isn't used. The id starts at -1, so that is what the caller
  // gets if SurfaceArg writes none.
  int32_t id = -1;
  surface_functions::SurfaceArg(args, arg, false, &id);
  return id;
}

// The arguments [first, last] of a call were read: a struct's toString or
// valueOf among them is script code, which may have deleted the sprite or
// thrown to a handler outside. False when the call must stop there; the
// sprite is looked up again after its arguments were read.
bool ArgumentsLetTheCallGoOn(const RValue* args, int32_t first, int32_t last) {
  for (int32_t i = first; i <= last; ++i) {
    // Must be called after the last read of the range. The handler state is one answer for the
    // whole call, so the first argument that may have run code settles it: with structs at 3 and 5
    // of the range 0 to 5, the loop returns at 3 and 5 needs no test.
    if (DS_TextMayHaveRunCode(&args[i])) return !Exception_HandlerFound();
  }
  return true;
}

// The frame's own bitmap when the sprite owns its frame bitmaps.
const CBitmap32* FrameBitmap(const CSprite& sprite, int32_t frame) {
  // The list may be shorter than frameCount, even empty, when the sprite doesn't own its bitmaps,
  // so the frame is tested against the list. The negative test comes first because the cast would
  // turn -1 into a huge index.
  if (frame < 0 || static_cast<size_t>(frame) >= sprite.bitmaps.size()) return nullptr;
  const CBitmap32* bitmap = sprite.bitmaps[static_cast<size_t>(frame)].get();
  return bitmap != nullptr && bitmap->Valid() ? bitmap : nullptr;
}

// Copies min(bitmap, cell) pixels of a frame bitmap into an RGBA byte image
// of `width` pixels a row at column x0.
void CopyInto(const CBitmap32& bitmap, std::vector<uint8_t>* rgba, int32_t width, int32_t height, int32_t x0,
              int32_t cell_width) {
  // Clipping to the cell keeps a wide frame from running into its neighbour in a strip, and
  // clipping to the height keeps it inside the buffer. Pixels the bitmap doesn't cover keep what
  // the caller filled in.
  const int32_t w = std::min(bitmap.Width(), cell_width);
  const int32_t h = std::min(bitmap.Height(), height);
  const std::vector<uint32_t>& pixels = bitmap.Pixels();
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // The source row is as long as the bitmap and not as the clipped width. The next test stops
      // the copy if the pixel list is shorter than the bitmap's size promises.
      const size_t from = static_cast<size_t>(y) * static_cast<size_t>(bitmap.Width()) + static_cast<size_t>(x);
      if (from >= pixels.size()) return;
      const uint32_t p = pixels[from];
      // The target row is the whole image's width. In a strip of three 16-pixel frames (width 48),
      // the third frame has x0 = 32, so its pixel x = 0, y = 1 lands at byte (1 * 48 + 32) * 4 =
      // 320.
      uint8_t* to = rgba->data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x0 + x)) * 4;
      // The word's bytes in memory order, as the loaders stored them.
      to[0] = static_cast<uint8_t>(p);
      // Shifting gives the same bytes on any host: the word 0xAABBCCDD is stored as DD, CC, BB,
      // AA, with the alpha AA last. Alpha is copied like the colours, with no blending.
      to[1] = static_cast<uint8_t>(p >> 8);
      to[2] = static_cast<uint8_t>(p >> 16);
      to[3] = static_cast<uint8_t>(p >> 24);
    }
  }
}

// The kind tests of sprite_assign and sprite_merge; false after the message.
bool KindsAllowCopy(const char* builtin, const CSprite& destination, const CSprite& source) {
  // Only the first failing test raises its message: vector before skeleton, and within each kind
  // the destination before the source. Two vector sprites therefore report the destination.
  if (destination.type == SPRITE_TYPE_VECTOR) {
    Error_Raise("%s: not supported for vector sprites - destination sprite is a vector sprite", builtin);
    return false;
  }
  if (source.type == SPRITE_TYPE_VECTOR) {
    Error_Raise("%s: not supported for vector sprites - source sprite is a vector sprite", builtin);
    return false;
  }
  if (destination.type == SPRITE_TYPE_SKELETON) {
    Error_Raise("%s: not supported for skeleton based sprites - destination sprite is a skeleton sprite", builtin);
    return false;
  }
  if (source.type == SPRITE_TYPE_SKELETON) {
    Error_Raise("%s: not supported for skeleton based sprites - source sprite is a skeleton sprite", builtin);
    return false;
  }
  return true;
}

}  // namespace

void F_SpriteAdd(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // The reference to -1 is the answer for missing arguments and for a thrown exception. It is
  // replaced only once Sprite_Add has run.
  SpriteRef(result, -1);
  if (!Builtin_HasArgs(argc, args, 6)) return;
  // Copied into a string of its own, because reading the later arguments can run script code while
  // the text is still needed for the call at the end.
  const std::string name = ZZGetString(args, 0);
  const int32_t frames = ZZGetInt32(args, 1);
  const bool remove_back = ZZGetInt32(args, 2) > 0;
  const bool smooth = ZZGetInt32(args, 3) > 0;
  const int32_t xorigin = ZZGetInt32(args, 4);
  const int32_t yorigin = ZZGetInt32(args, 5);
  if (!ArgumentsLetTheCallGoOn(args, 0, 5)) return;
  SpriteRef(result, Sprite_Add(name.c_str(), frames, remove_back, smooth, xorigin, yorigin));
}

void F_SpriteAddExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SpriteRef(result, -1);
  if (!Builtin_HasArgs(argc, args, 5)) return;
  const std::string name = ZZGetString(args, 0);
  const int32_t frames = ZZGetInt32(args, 1);
  const int32_t xorigin = ZZGetInt32(args, 2);
  // There are no remove_back and smooth arguments here, so the origin sits at 2 and 3, not at 4
  // and 5 as in sprite_add.
  const int32_t yorigin = ZZGetInt32(args, 3);
  const bool prefetch = ZZGetBool(args, 4);
  SpriteRef(result, Sprite_AddExt(name.c_str(), frames, xorigin, yorigin, prefetch));
}

void F_SpriteReplace(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // Three answers are possible: -1 when the call stops early (missing arguments, no sprite, an
  // exception), 0 when Sprite_Replace fails and 1 when it succeeds.
  RValue_SetReal(result, -1.0);
  if (!Builtin_HasArgs(argc, args, 7)) return;
  const int32_t index = SpriteIndex(args, 0);
  if (!Sprite_Exists(index)) return;
  const std::string name = ZZGetString(args, 1);
  // Fills the pointer GoesOnAfterText leaves alone for plain text. It is used only for the null
  // test: with a struct as the name, its toString may have deleted the sprite, and the call then
  // ends before the numbers are read.
  const CSprite* left = Sprite_Get(index);
  if (!GoesOnAfterText(args, 1, index, &left) || left == nullptr) return;
  const int32_t frames = ZZGetInt32(args, 2);
  const bool remove_back = ZZGetInt32(args, 3) > 0;
  const bool smooth = ZZGetInt32(args, 4) > 0;
  const int32_t xorigin = ZZGetInt32(args, 5);
  const int32_t yorigin = ZZGetInt32(args, 6);
  if (!ArgumentsLetTheCallGoOn(args, 2, 6)) return;
  const bool done = Sprite_Replace(index, name.c_str(), frames, remove_back, smooth, xorigin, yorigin);
  RValue_SetReal(result, done ? 1.0 : 0.0);
}

void F_SpriteCreateFromSurface(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetUndefined(result);
  if (!Builtin_HasArgs(argc, args, 9)) return;
  // The surface is read first, then height, width, y and x in that order, then the rest. The order
  // shows to scripts whose valueOf has effects, so rearranging these lines changes what they see.
  const int32_t surface = SurfaceIndex(args, 0);
  const int32_t height = ZZGetInt32(args, 4);
  const int32_t width = ZZGetInt32(args, 3);
  const int32_t y = ZZGetInt32(args, 2);
  const int32_t x = ZZGetInt32(args, 1);
  const bool remove_back = ZZGetInt32(args, 5) > 0;
  const bool smooth = ZZGetInt32(args, 6) > 0;
  const int32_t xorigin = ZZGetInt32(args, 7);
  const int32_t yorigin = ZZGetInt32(args, 8);
  // Every argument before the sprite is made: one that threw makes none.
  if (!ArgumentsLetTheCallGoOn(args, 0, 8)) return;
  const int32_t index = Sprite_AddEmpty();
  // The index is the answer from here on. If the capture then yields no bitmap, the script still
  // receives the index of a sprite that has no frames.
  RValue_SetReal(result, index);
  std::unique_ptr<TBitmap> bitmap = GR_Surface_Screenshot_Part(surface, x, y, width, height);
  if (bitmap == nullptr) return;
  // The new sprite is fetched by its index only when the bitmap is ready, and is filled from it.
  // The bitmap stays owned by the unique_ptr and is released at the end of the handler.
  if (CSprite* sprite = Sprite_Get(index)) {
    sprite->CreateFromTBitmap(bitmap.get(), remove_back, smooth, xorigin, yorigin, !remove_back);
  }
}

void F_SpriteAddFromSurface(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetUndefined(result);
  if (!Builtin_HasArgs(argc, args, 8)) return;
  const int32_t index = SpriteIndex(args, 0);
  CSprite* sprite = Sprite_Get(index);
  if (sprite == nullptr) return;
  if (sprite->type != SPRITE_TYPE_BITMAP) {
    Error_Raise("sprite_add_from_surface: not supported with vector sprites");
    return;
  }
  // Frames can be appended only to bitmaps the sprite owns. A frame count above 0 with an empty
  // list means it owns none, so the call is refused; a sprite with no frames at all passes and
  // gets its first one.
  if (sprite->bitmaps.empty() && sprite->frameCount > 0) {
    Error_Raise("sprite_add_from_surface() requires the destination sprite to have been duplicated");
    return;
  }
  const int32_t surface = SurfaceIndex(args, 1);
  const int32_t height = ZZGetInt32(args, 5);
  const int32_t width = ZZGetInt32(args, 4);
  const int32_t y = ZZGetInt32(args, 3);
  const int32_t x = ZZGetInt32(args, 2);
  const bool remove_back = ZZGetInt32(args, 6) > 0;
  const bool smooth = ZZGetInt32(args, 7) > 0;
  if (!ArgumentsLetTheCallGoOn(args, 1, 7)) return;
  // The argument reads may have deleted or replaced the sprite, so the pointer is fetched again
  // and both conditions are tested once more, now without raising an error.
  sprite = Sprite_Get(index);
  if (sprite == nullptr || sprite->type != SPRITE_TYPE_BITMAP || (sprite->bitmaps.empty() && sprite->frameCount > 0)) {
    return;
  }
  std::unique_ptr<TBitmap> bitmap = GR_Surface_Screenshot_Part(surface, x, y, width, height);
  if (bitmap == nullptr) return;
  sprite->AddFrameFromTBitmap(bitmap.get(), remove_back, smooth, !remove_back);
  // Reached only when a frame was really added, so a failed capture leaves the instances' boxes as
  // they were.
  Sprite_InvalidateInstanceBBoxes(index);
}

void F_SpriteSetAlphaFromSprite(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetUndefined(result);
  if (!Builtin_HasArgs(argc, args, 2)) return;
  // Both sprites are read before either is taken: the second's valueOf may
  // delete the first.
  const int32_t index = SpriteIndex(args, 0);
  const int32_t source_index = SpriteIndex(args, 1);
  if (!ArgumentsLetTheCallGoOn(args, 0, 1)) return;
  CSprite* sprite = Sprite_Get(index);
  const CSprite* source = Sprite_Get(source_index);
  if (sprite == nullptr || source == nullptr) return;
  // The sprite to change is tested before the source, so when neither is a bitmap sprite the error
  // names the first. Both tests come before any change.
  if (sprite->type != SPRITE_TYPE_BITMAP) {
    Error_Raise("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to change is a vector sprite");
    return;
  }
  if (source->type != SPRITE_TYPE_BITMAP) {
    Error_Raise(
        "sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to derive transparency from is a "
        "vector sprite");
    return;
  }
  sprite->SetAlphaFromSprite(source);
}

void F_SpriteDuplicate(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const int32_t index = SpriteIndex(args, 0);
  const CSprite* sprite = Sprite_Get(index);
  if (sprite == nullptr) return;
  if (sprite->type == SPRITE_TYPE_VECTOR) {
    // A refused kind answers undefined, while a missing sprite leaves the -1 set at the start. The
    // result is set before the error is raised.
    RValue_SetUndefined(result);
    Error_Raise("sprite_duplicate: not supported for vector sprites");
    return;
  }
  if (sprite->type == SPRITE_TYPE_SKELETON) {
    RValue_SetUndefined(result);
    Error_Raise("sprite_duplicate: not supported for skeleton based sprites");
    return;
  }
  RValue_SetReal(result, Sprite_Duplicate(index));
}

void F_SpriteAssign(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetUndefined(result);
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const int32_t destination = SpriteIndex(args, 0);
  const int32_t source = SpriteIndex(args, 1);
  // Both indices are read before either sprite is looked up, so reading the second can't
  // invalidate a pointer to the first.
  const CSprite* to = Sprite_Get(destination);
  const CSprite* from = Sprite_Get(source);
  if (to == nullptr || from == nullptr) {
    Error_Raise("Cannot assign to or from non-existing sprite");
    return;
  }
  if (!KindsAllowCopy("sprite_assign", *to, *from)) return;
  // Instances are refreshed only after a successful copy, and only for the destination, as the
  // source isn't changed.
  if (Sprite_Assign(destination, source)) Sprite_InvalidateInstanceBBoxes(destination);
}

void F_SpriteMerge(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetUndefined(result);
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const int32_t destination = SpriteIndex(args, 0);
  const int32_t source = SpriteIndex(args, 1);
  if (!ArgumentsLetTheCallGoOn(args, 0, 1)) return;
  // The destination is changed through this pointer, so it is taken only after both arguments were
  // read and no exception is pending. The source is only read.
  CSprite* to = Sprite_Get(destination);
  const CSprite* from = Sprite_Get(source);
  if (to == nullptr || from == nullptr) {
    Error_Raise("Cannot merge to or from non-existing sprite");
    return;
  }
  if (!KindsAllowCopy("sprite_merge", *to, *from)) return;
  to->AddFromSprite(from);
  Sprite_InvalidateInstanceBBoxes(destination);
}

void F_SpriteDelete(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const int32_t index = SpriteIndex(args, 0);
  if (!ArgumentsLetTheCallGoOn(args, 0, 0)) return;
  // Answers 1 only when the sprite existed and Sprite_Delete reported success. Deleting the same
  // index twice therefore gives 1, then -1, unless the index was filled again in between.
  if (Sprite_Exists(index) && Sprite_Delete(index)) RValue_SetReal(result, 1.0);
}

void F_SpriteSave(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetUndefined(result);
  if (!Builtin_HasArgs(argc, args, 3)) return;
  const int32_t index = SpriteIndex(args, 0);
  const int32_t frame = ZZGetInt32(args, 1);
  const char* name = ZZGetString(args, 2);
  if (!ArgumentsLetTheCallGoOn(args, 1, 2)) return;
  const CSprite* sprite = Sprite_Get(index);
  if (sprite == nullptr) return;
  if (sprite->type != SPRITE_TYPE_BITMAP) {
    Error_Raise("sprite_save: not supported for vector sprites");
    return;
  }
  // A frame past the end gives null here and a negative one gives null in FrameBitmap; no wrapping
  // takes place. Both end in the same message as a sprite that owns no bitmaps.
  const CBitmap32* bitmap = frame < sprite->frameCount ? FrameBitmap(*sprite, frame) : nullptr;
  if (bitmap == nullptr || name == nullptr || sprite->width <= 0 || sprite->height <= 0) {
    DebugOutputConsole.Output("sprite_save() failed - no bitmap data available\n");
    return;
  }
  // The sprite's size; a frame bitmap of another size gives what both hold.
  std::vector<uint8_t> rgba(static_cast<size_t>(sprite->width) * static_cast<size_t>(sprite->height) * 4, 0);
  // The image is one cell as wide as the sprite, starting at column 0. The buffer began as zeros,
  // so where the bitmap is smaller than the sprite the file is transparent, unlike the strip's
  // opaque black.
  CopyInto(*bitmap, &rgba, sprite->width, sprite->height, 0, sprite->width);
  write_png_file(name, rgba.data(), sprite->width, sprite->height);
}

void F_SpriteSaveStrip(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetUndefined(result);
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const int32_t index = SpriteIndex(args, 0);
  const char* name = ZZGetString(args, 1);
  if (!ArgumentsLetTheCallGoOn(args, 1, 1)) return;
  const CSprite* sprite = Sprite_Get(index);
  if (sprite == nullptr || name == nullptr) return;
  if (sprite->type != SPRITE_TYPE_BITMAP) {
    Error_Raise("sprite_save_strip: not supported for vector sprites");
    return;
  }
  if (sprite->frameCount <= 0 || sprite->width <= 0 || sprite->height <= 0) return;
  // Computed in 64 bits, since width times frame count can exceed 32: 65536 by 65536 already
  // would.
  const int64_t strip_width = static_cast<int64_t>(sprite->width) * sprite->frameCount;
  // The width test comes first, which also keeps the second product within 64 bits. The pixel
  // limit is 2^28, or 1 GiB at 4 bytes each: 16 frames of 4096 by 4096 just fit, 17 don't.
  if (strip_width > INT32_MAX || strip_width * sprite->height > (int64_t{1} << 28)) {
    DebugOutputConsole.Output("sprite_save_strip() failed - Missing bitmap data\n");
    return;
  }
  // Opaque black behind every frame.
  std::vector<uint8_t> rgba(static_cast<size_t>(strip_width) * static_cast<size_t>(sprite->height) * 4, 0);
  // Sets every fourth byte, the alpha, starting at index 3. CopyInto overwrites it along with the
  // colours, so the black shows only where a frame is smaller than its cell, not through
  // transparent pixels.
  for (size_t p = 3; p < rgba.size(); p += 4) rgba[p] = 0xFF;
  for (int32_t i = 0; i < sprite->frameCount; ++i) {
    const CBitmap32* bitmap = FrameBitmap(*sprite, i);
    // One missing frame gives up the whole strip. The file is written only after the loop, so no
    // partial strip is saved.
    if (bitmap == nullptr) {
      DebugOutputConsole.Output("sprite_save_strip() failed - Missing bitmap data\n");
      return;
    }
    // Frame i starts at column i * width, and the strip width is passed as the row length. The
    // narrowing cast keeps the value because the limit above already held it within INT32_MAX.
    CopyInto(*bitmap, &rgba, static_cast<int32_t>(strip_width), sprite->height, i * sprite->width, sprite->width);
  }
  write_png_file(name, rgba.data(), static_cast<int32_t>(strip_width), sprite->height);
}
