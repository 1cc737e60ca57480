// The texture-group and prefetch built-ins: sprites' and single textures'
// textures prepared and flushed, dynamic groups loaded and unloaded, a
// group's status and lists, the load mode and the texture diagnostics.
#include <cstdint>
#include <string>
#include <vector>

#include "asset/asset_lookup.h"
#include "asset/resource_handlers.h"
#include "core/console.h"
#include "debug/debug_overlay.h"
#include "gfx/graphics.h"
#include "gfx/render_states.h"
#include "gfx/texture_groups.h"
#include "gfx/texture_load_manager.h"
#include "gfx/texture_table.h"
#include "sprite/skeleton_calls.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/held_value.h"
#include "value/ref_array.h"
#include "value/ref_string.h"

namespace {

// The debug overlay's texture-group window.
constexpr uint32_t kOverlayTextureGroups = 0x80;

// Read anew for each texture prepared, so a sampler state changed between two prefetches affects
// only the later one.
int32_t MipKind() { return static_cast<int32_t>(RenderStates().GetSamplerState(0, 9)); }

// Prepares one texture; the group of a prepared record (else `group` stays).
void PrefetchTexture(int32_t id, int32_t* group) {
  Texture* t = GR_Texture_Get(id, true, true, false, false);
  // Returns before *group is written, so a caller looping over several textures keeps the group of
  // the last usable one: after a texture of group 2 and then a borrowed one, the value is still 2.
  if (t == nullptr || t->borrowed) return;
  // A record without a backend has nothing to prepare but still reports its group, so the caller
  // refreshes that group's status all the same.
  if (t->backend != nullptr) Graphics::PrepareTexture(t->backend, true, MipKind(), nullptr);
  *group = t->group;
}

void FlushTexture(int32_t id) {
  Texture* t = GR_Texture_GetRecord(id);
  // Each test guards the next, and a texture that fails one is skipped without a message, so
  // flushing a whole group or sprite carries on past it.
  if (t != nullptr && t->inUse && !t->borrowed && t->backend != nullptr) Graphics::FlushTexture(t->backend);
}

bool TextureReady(int32_t id) {
  const Texture* t = GR_Texture_GetRecord(id);
  // Ready means that the backend already holds its gpu object; a record with a backend but no gpu
  // object counts as not ready. The check only looks and prepares nothing.
  return t != nullptr && t->inUse && !t->borrowed && t->backend != nullptr && t->backend->gpu != nullptr;
}

// The texture frame i lies on: its page entry's, else its own.
int32_t FrameTexture(const CSprite& sprite, int32_t frame) {
  // The cast turns a negative frame into a huge index, so one comparison covers both ends of the
  // range. A null page entry falls through to the sprite's own list: with three entries in each
  // list and entry 1 null, frame 1 gives textures[1]. A frame outside both lists gives -1.
  if (static_cast<size_t>(frame) < sprite.tpes.size() && sprite.tpes[static_cast<size_t>(frame)] != nullptr) {
    return sprite.tpes[static_cast<size_t>(frame)]->texture;
  }
  if (static_cast<size_t>(frame) < sprite.textures.size()) return sprite.textures[static_cast<size_t>(frame)];
  return -1;
}

// Missing and refused are kept apart because the callers treat them differently: a missing sprite
// still counts as success and does not stop an array, while a refusal leaves the result at -1 and
// ends the array.
enum class SpriteOutcome { kMissing, kDone, kRefused };

// Prefetches (or flushes) one sprite's textures, writing the diagnostics
// as "<builtin>: <text>".
SpriteOutcome HandleSprite(const char* builtin, int32_t index, bool flush) {
  CSprite* sprite = Sprite_Get(index);
  if (sprite == nullptr) {
    DebugOutputConsole.Output("%s: Sprite id %d not found\n", builtin, index);
    return SpriteOutcome::kMissing;
  }
  if (sprite->type == SPRITE_TYPE_VECTOR) {
    DebugOutputConsole.Output("%s: not supported for vector sprites (sprite id %d)\n", builtin, index);
    return SpriteOutcome::kRefused;
  }
  if (sprite->type == SPRITE_TYPE_SKELETON) {
    // The atlas pages' textures are prepared; the result stays a refusal.
    if (sprite->skeleton == nullptr) {
      DebugOutputConsole.Output("%s: spine sprite does not have skeleton (sprite id %d)\n", builtin, index);
      return SpriteOutcome::kRefused;
    }
    int32_t group = -1;
    for (int32_t page = 0; page < SkeletonSprite_PageCount(sprite->skeleton); ++page) {
      const int32_t id = SkeletonSprite_PageTexture(sprite->skeleton, page);
      // A page without a texture is reported, and the loop goes on to the remaining pages.
      if (id == -1) {
        DebugOutputConsole.Output("%s: spine sprite atlas texture not valid (sprite id %d)\n", builtin, index);
      } else if (flush) {
        FlushTexture(id);
      } else {
        PrefetchTexture(id, &group);
        // The group carries over from page to page, and its status is refreshed inside the loop,
        // unlike the frame loop below, which refreshes once at its end.
        if (group >= 0) TextureGroup_UpdateStatus(group);
      }
    }
    return SpriteOutcome::kRefused;
  }
  int32_t group = -1;
  for (int32_t frame = 0; frame < sprite->frameCount; ++frame) {
    const int32_t id = FrameTexture(*sprite, frame);
    if (flush) {
      FlushTexture(id);
    } else {
      PrefetchTexture(id, &group);
    }
  }
  // Here group is that of the last frame whose texture was usable. It is still -1 when no frame
  // had one, and then there is no status to refresh.
  if (!flush && group >= 0) TextureGroup_UpdateStatus(group);
  return SpriteOutcome::kDone;
}

void SpriteOne(RValue* result, int32_t argc, const RValue* args, const char* builtin, bool flush) {
  RValue_SetReal(result, -1.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  const int32_t index = AssetArg_Read(args, 0, kAssetSprite, AssetArgForm::kFull);
  // The graphics flush has to come before HandleSprite flushes any texture. It is skipped for an
  // index that names no sprite, where no texture will be touched.
  if (flush && Sprite_Exists(index)) Graphics::Flush();
  // An unknown sprite gives 0 just as a handled one does; vector and skeleton sprites keep the -1,
  // even though a skeleton's pages were processed.
  if (HandleSprite(builtin, index, flush) != SpriteOutcome::kRefused) RValue_SetReal(result, 0.0);
}

void SpriteMulti(RValue* result, int32_t argc, const RValue* args, const char* builtin, bool flush) {
  RValue_SetReal(result, -1.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  if (args[0].kind != VALUE_ARRAY) {
    DebugOutputConsole.Output("%s: parameter should be array of sprite indices\n", builtin);
    return;
  }
  const RefArray* array = args[0].pRefArray;
  if (array == nullptr || array->pElements == nullptr) {
    DebugOutputConsole.Output("%s: array parameter invalid\n", builtin);
    return;
  }
  // Done once for the whole array and before any element is read, so it happens even when the
  // array is empty or names no existing sprite.
  if (flush) Graphics::Flush();
  // The length and the element pointer are read again on every pass, so an array shortened by an
  // element's script code ends the loop early.
  for (int32_t i = 0; i < array->length; ++i) {
    // A struct element's valueOf (script code) may empty the array, or throw
    // to a handler outside, which ends the call: read from a held copy.
    HeldValue element(array->pElements + i);
    const int32_t index = AssetArg_Read(element.Get(), 0, kAssetSprite, AssetArgForm::kFull);
    // Must come before the index is used, since a conversion that threw gives no usable index. The
    // result stays -1.
    if (Exception_HandlerFound()) return;
    // Sprites before the refused one stay processed and later ones are not reached: for a normal
    // sprite, a vector sprite and another normal one, only the first is handled and the result is
    // -1. An unknown id is only logged, and the loop moves on.
    if (HandleSprite(builtin, index, flush) == SpriteOutcome::kRefused) return;
  }
  RValue_SetReal(result, 0.0);
}

// The group a string argument names; null (after the message, when given)
// for another kind or an unknown name.
TextureGroup* NamedGroup(const RValue* args, const char* not_found, int32_t* index) {
  // A value of another kind gives null without a message, so callers that also accept a texture
  // number must test the kind themselves first.
  if (RValue_GetKind(args[0]) != VALUE_STRING) return nullptr;
  const char* name = ZZGetString(args, 0);
  TextureGroup* group = TextureGroup_Find(name, index);
  // The message is itself the format string, so it must contain exactly one %s, which receives the
  // name.
  if (group == nullptr && not_found != nullptr) DebugOutputConsole.Output(not_found, name);
  return group;
}

// Shared body of the four group list built-ins, which differ only in how they count and fetch ids.
// count_of is a plain function pointer, so the lambda passed for it must not capture anything;
// id_at may be any callable whose value converts to a real. A wrong argument count raises an error
// and leaves -1.
template <typename Id>
void ListResult(RValue* result, int32_t argc, const RValue* args, const char* builtin, int32_t count_of(const TextureGroup&),
                Id id_at) {
  RValue_SetReal(result, -1.0);
  if (argc != 1) {
    Error_Raise("%s() - needs the name of the texture group", builtin);
    return;
  }
  const TextureGroup* group = TextureGroup_Find(ZZGetString(args, 0));
  RefArray* array = Array_Create();
  RValue_SetArray(result, array);
  // The result already holds the new array, so an unknown name gives that array unfilled, not -1,
  // and no message. A group with no entries, or a failed resize, ends the same way.
  if (group == nullptr) return;
  const int32_t n = count_of(*group);
  if (n <= 0 || !Array_Resize(array, n)) return;
  for (int32_t i = 0; i < n; ++i) RValue_SetReal(&array->pElements[i], id_at(*group, i));
}

}  // namespace

void F_SpritePrefetch(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SpriteOne(result, argc, args, "sprite_prefetch", false);
}
void F_SpriteFlush(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SpriteOne(result, argc, args, "sprite_flush", true);
}
void F_SpritePrefetchMulti(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SpriteMulti(result, argc, args, "sprite_prefetch_multi", false);
}
void F_SpriteFlushMulti(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  SpriteMulti(result, argc, args, "sprite_flush_multi", true);
}

// A string asks about a whole group, any other kind about one texture number. The answer starts at
// 0, so a missing argument or an unknown group reads as not ready.
void F_TextureIsReady(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  if (RValue_GetKind(args[0]) != VALUE_STRING) {
    RValue_SetReal(result, TextureReady(ZZGetInt32(args, 0)) ? 1.0 : 0.0);
    return;
  }
  int32_t index = -1;
  const TextureGroup* group = NamedGroup(args, "texture_is_ready(): Texture group %s not found\n", &index);
  if (group == nullptr) return;
  // The first texture that is not ready settles the answer at 0. A group that lists no textures
  // passes straight through and reports 1.
  for (int32_t id : group->textures) {
    if (!TextureReady(id)) return;
  }
  RValue_SetReal(result, 1.0);
}

void F_TexturePrefetch(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // This -1 remains the result on every path, so it tells the script nothing about whether
  // anything was prepared.
  RValue_SetReal(result, -1.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  if (RValue_GetKind(args[0]) != VALUE_STRING) {
    int32_t group = -1;
    PrefetchTexture(ZZGetInt32(args, 0), &group);
    if (group >= 0) TextureGroup_UpdateStatus(group);
    return;
  }
  int32_t index = -1;
  const TextureGroup* group = NamedGroup(args, "texture_prefetch(): Texture group %s not found\n", &index);
  if (group == nullptr) return;
  int32_t ignored = -1;
  for (int32_t id : group->textures) PrefetchTexture(id, &ignored);
  // The status refreshed is that of the group looked up by name, which is why the groups reported
  // by the single textures are ignored above.
  TextureGroup_UpdateStatus(index);
}

void F_TextureFlush(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  TextureLoadManager* manager = TextureLoadManager_Get();
  if (RValue_GetKind(args[0]) != VALUE_STRING) {
    const int32_t id = ZZGetInt32(args, 0);
    // Pending requests are cancelled before the flush; in the other order, a queued request could
    // prepare the texture again afterwards. The braces release the lock before the flush itself.
    // The group path below keeps the same order.
    if (manager != nullptr) {
      TextureLoadLock lock(manager);
      manager->CancelTextureRequests(id);
    }
    FlushTexture(id);
    return;
  }
  int32_t index = -1;
  const TextureGroup* group = NamedGroup(args, "texture_flush(): Texture group %s not found\n", &index);
  if (group == nullptr) return;
  if (manager != nullptr) manager->CancelGroupRequests(index);
  for (int32_t id : group->textures) FlushTexture(id);
}

void F_TexturegroupGetTextures(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  ListResult(result, argc, args, "texturegroup_get_textures",
             [](const TextureGroup& g) { return static_cast<int32_t>(g.textures.size()); },
             [](const TextureGroup& g, int32_t i) { return g.textures[static_cast<size_t>(i)]; });
}
void F_TexturegroupGetSprites(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  ListResult(result, argc, args, "texturegroup_get_sprites", [](const TextureGroup& g) { return g.spriteCount; },
             [](const TextureGroup& g, int32_t i) { return g.SpriteAt(i); });
}
void F_TexturegroupGetFonts(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  ListResult(result, argc, args, "texturegroup_get_fonts", [](const TextureGroup& g) { return g.fontCount; },
             [](const TextureGroup& g, int32_t i) { return g.FontAt(i); });
}
void F_TexturegroupGetTilesets(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  ListResult(result, argc, args, "texturegroup_get_tilesets", [](const TextureGroup& g) { return g.tilesetCount; },
             [](const TextureGroup& g, int32_t i) { return g.TilesetAt(i); });
}

void F_TexturegroupGetNames(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  // Without any groups the result stays undefined rather than becoming an empty array, so scripts
  // must allow for both.
  RValue_SetUndefined(result);
  const int32_t n = TextureGroup_Count();
  if (n <= 0) return;
  RefArray* array = Array_Create();
  RValue_SetArray(result, array);
  if (!Array_Resize(array, n)) return;
  // The list is filled from the end, but each name lands at its group's own index, so element i
  // names group i. A null group leaves an empty name and does not shift the others.
  for (int32_t i = n - 1; i >= 0; --i) {
    const TextureGroup* group = TextureGroup_Get(i);
    RValue_SetString(&array->pElements[i], group != nullptr ? group->name.c_str() : "");
  }
}

void F_TexturegroupLoad(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (argc < 1) return;
  int32_t index = -1;
  TextureGroup* group = NamedGroup(args, "texturegroup_load(): Texture group \"%s\" not found\n", &index);
  if (group == nullptr) return;
  // Prefetching is the default: with only the name given, the group is both loaded and fetched.
  const bool prefetch = argc < 2 || ZZGetBool(args, 1);
  if (group->loadType == 0) {
    DebugOutputConsole.Output(
        "TextureLoadManager::LoadGroup(): Only dynamic groups can be loaded with texturegroup_load() - \"%s\" is of "
        "type Default\n",
        group->name.c_str());
    RValue_SetReal(result, 0.0);
    return;
  }
  // Nothing is left to do, which counts as success. A group that is loaded but not fetched returns
  // here when prefetch is false and goes on to LoadGroup when it is true.
  if (group->loaded && (!prefetch || group->fetched)) {
    RValue_SetReal(result, 0.0);
    return;
  }
  TextureLoadManager* manager = TextureLoadManager_Get();
  if (manager == nullptr) return;
  // A matching request is already under way, so no second one is queued and the result stays -1.
  if (manager->FindGroupRequestId(index, prefetch) >= 0) return;
  // Read once, so that the mode handed to LoadGroup and the meaning of the result below agree.
  const bool async = manager->asyncLoading;
  const bool done = manager->LoadGroup(index, prefetch, async);
  // In asynchronous mode 0 only means that the request was handed over, whatever LoadGroup
  // returned; scripts follow the progress through the group's status.
  if (async) {
    RValue_SetReal(result, 0.0);
    return;
  }
  // The flags are read again because LoadGroup may have changed them since the early test. Success
  // needs both its return value and the state that was asked for.
  const bool ready = group->loaded && (!prefetch || group->fetched);
  RValue_SetReal(result, done && ready ? 0.0 : -1.0);
}

void F_TexturegroupUnload(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  int32_t index = -1;
  if (NamedGroup(args, "texturegroup_load(): Texture group %s not found\n", &index) == nullptr) return;
  TextureLoadManager* manager = TextureLoadManager_Get();
  // The group's load type is not checked here; whether it can be unloaded is the manager's
  // decision, and a refusal leaves -1.
  if (manager != nullptr && manager->UnloadGroup(index)) RValue_SetReal(result, 0.0);
}

void F_TexturegroupGetStatus(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  int32_t index = -1;
  const TextureGroup* group = NamedGroup(args, "texturegroup_load(): Texture group %s not found\n", &index);
  if (group == nullptr) return;
  // Tested before the manager is fetched, so a fetched group can be reported even when there is no
  // manager.
  if (group->fetched) {
    RValue_SetReal(result, kGroupStatusFetched);
    return;
  }
  TextureLoadManager* manager = TextureLoadManager_Get();
  if (manager == nullptr) {
    DebugOutputConsole.Output("texturegroup_load(): Texture group %s status can't be determined\n",
                              group->name.c_str());
    return;
  }
  // Held across the request lookup and the read of the loaded flag, so that both belong to the
  // same moment.
  TextureLoadLock lock(manager);
  const bool pending = manager->FindGroupRequestId(index, false) >= 0;
  // Loaded takes precedence over a pending request; loading is reported only while the group is
  // not loaded yet.
  if (group->loaded) {
    RValue_SetReal(result, kGroupStatusLoaded);
  } else {
    RValue_SetReal(result, pending ? kGroupStatusLoading : kGroupStatusUnloaded);
  }
}

void F_TexturegroupSetMode(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  TextureLoadManager* manager = TextureLoadManager_Get();
  if (manager == nullptr || argc < 1) return;
  // The argument is inverted: true turns implicit loading off, false turns it on.
  manager->implicitLoading = !ZZGetBool(args, 0);
  if (argc >= 2) {
    manager->debugMode = ZZGetBool(args, 1);
    DebugOverlayState& overlay = DebugOverlay_State();
    if (manager->debugMode) {
      overlay.visible_mask |= kDebugOverlayShown | kOverlayTextureGroups;
    } else {
      // Clears only the texture-group window's bit. The bit that shows the overlay itself stays
      // set, so other windows in use do not vanish with it.
      overlay.visible_mask &= ~kOverlayTextureGroups;
    }
  }
  if (argc >= 3) {
    const int32_t sprite = ZZGetInt32(args, 2);
    // A struct's valueOf that threw to a handler outside names no sprite.
    if (Exception_HandlerFound()) return;
    if (Sprite_Exists(sprite)) {
      manager->fallbackSprite = sprite;
    } else {
      DebugOutputConsole.Output("texturegroup_mode: Specified sprite %d does not exist, switching back to default\n",
                                sprite);
      manager->fallbackSprite = -1;
    }
  }
}

void F_TextureDebugMessages(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!Builtin_HasArgs(argc, args, 1)) return;
  // The number is passed on as given, without a range check, and the result stays -1.
  Graphics::SetTextureMessages(ZZGetInt32(args, 0));
}
