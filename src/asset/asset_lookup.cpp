/*
 * Translates between asset names, pairs of type and index, and script references, by asking the
 * table that belongs to each asset type. Most tables are called directly, while sounds, sequences,
 * curves and particle systems are reached through function pointers that Asset_SetUpperStores has
 * to supply first; until then those types count as having no assets. Asset_RefFromName builds on
 * the name search, and AssetArg_Read uses the slot counts to check the index in a script argument.
 */
#include "asset/asset_lookup.h"

#include <cstdio>
#include <cstring>

#include "gfx/shaders.h"
#include "services/engine_settings.h"
#include "services/game_header.h"
#include "sprite/background.h"
#include "sprite/font_table.h"
#include "sprite/sprite_table.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "vm/script.h"
#include "world/object_def.h"
#include "world/path.h"
#include "world/room_table.h"
#include "world/timeline.h"

namespace {

// Static storage, so the pointers are null until Asset_SetUpperStores replaces the whole set at
// once.
AssetUpperStores g_upper;

// Script ids are listed from this base upwards: the third script, at position 2, has id 100002.
constexpr int32_t kScriptIdBase = 100000;

bool NoAudio() { return Engine_Settings().no_audio; }

// The slot's name when the slot holds an asset (the getters give
// "<undefined>" for a missing one; Exists tells them apart).
template <typename Exists, typename Name>
const char* NameIf(int32_t index, Exists exists, Name name) {
  // The sign is tested first, so the table's own functions are not called with a negative index.
  if (index < 0 || !exists(index)) return nullptr;
  return name(index);
}

void AppendIndices(std::vector<int32_t>* out, const std::vector<int32_t>& ids) {
  out->insert(out->end(), ids.begin(), ids.end());
}

// Every slot of an upper slot table whose name getter gives a text.
void ListUpperSlots(int32_t (*slots)(), const char* (*name)(int32_t), std::vector<int32_t>* out) {
  if (slots == nullptr || name == nullptr) return;
  const int32_t n = slots();
  for (int32_t i = 0; i < n; ++i) {
    // A null name marks an empty slot. With names in slots 0 and 2 only, the list gets 0 and 2.
    if (name(i) != nullptr) out->push_back(i);
  }
}

}  // namespace

void Asset_SetUpperStores(const AssetUpperStores& stores) { g_upper = stores; }
const AssetUpperStores& Asset_UpperStores() { return g_upper; }

// From major version 2 on, entries of the background table are reported as kAssetTiles. The
// functions below that switch on a type treat both types alike.
int32_t Asset_BackgroundType() { return GameHeader().major_version >= 2 ? kAssetTiles : kAssetBackground; }

// The order of the searches decides which asset wins when two types share a name: an object hides
// a sprite, and a sprite hides a sound. The type is written only on a hit, so callers set their
// own default first, and type must not be null.
int32_t Asset_FindByName(const char* name, int32_t* type) {
  if (name == nullptr) return -1;
  auto hit = [type](int32_t found_type, int32_t index) {
    *type = found_type;
    return index;
  };
  // Objects: the first definition of that name; a negative stored index
  // ends the object search without a hit.
  if (const int32_t index = Object_FindByName(name); index >= 0) return hit(kAssetObject, index);
  if (const int32_t index = Sprite_Find(name); index >= 0) return hit(kAssetSprite, index);
  if (!NoAudio() && g_upper.sound_find != nullptr) {
    if (const int32_t index = g_upper.sound_find(name); index >= 0) return hit(kAssetSound, index);
  }
  if (const int32_t index = Background_Find(name); index >= 0) return hit(Asset_BackgroundType(), index);
  if (const int32_t index = Path_FindByName(name); index >= 0) return hit(kAssetPath, index);
  if (const int32_t index = Font_Find(name); index >= 0) return hit(kAssetFont, index);
  if (const int32_t index = TimeLine_Find(name); index >= 0) return hit(kAssetTimeline, index);
  // Scripts answer with an id from Script_FindId, where most other types give a table index.
  if (const int32_t id = Script_FindId(name); id >= 0) return hit(kAssetScript, id);
  if (const int32_t index = Room_FindByName(name); index >= 0) return hit(kAssetRoom, index);
  if (const int32_t index = Shader_FindByName(name); index >= 0) return hit(kAssetShader, index);
  if (g_upper.sequence_find != nullptr) {
    if (const int32_t index = g_upper.sequence_find(name); index >= 0) return hit(kAssetSequence, index);
  }
  if (g_upper.curve_find != nullptr) {
    if (const int32_t index = g_upper.curve_find(name); index >= 0) return hit(kAssetAnimCurve, index);
  }
  if (g_upper.particle_count != nullptr && g_upper.particle_name != nullptr) {
    const int32_t n = g_upper.particle_count();
    for (int32_t i = 0; i < n; ++i) {
      const char* own = g_upper.particle_name(i);
      // An exact, case-sensitive comparison; the first slot with the name wins.
      if (own != nullptr && std::strcmp(own, name) == 0) return hit(kAssetParticleSystem, i);
    }
  }
  return -1;
}

// Gives null when the type is unknown, the slot is empty or out of range, or the store for that
// type has not been set.
const char* Asset_GetName(int32_t index, int32_t type) {
  if (index < 0) return nullptr;
  switch (type) {
    case kAssetObject:
      return NameIf(index, Object_Exists, Object_GetName);
    case kAssetSprite:
      return NameIf(index, Sprite_Exists, Sprite_GetName);
    case kAssetSound: {
      if (NoAudio() || g_upper.sound_exists == nullptr || g_upper.sound_name == nullptr) return nullptr;
      if (!g_upper.sound_exists(index)) return nullptr;
      const char* name = g_upper.sound_name(index);
      // A sound that exists without a name gets a placeholder text, so that null keeps meaning a
      // missing sound.
      return name != nullptr ? name : "<undefined>";
    }
    case kAssetRoom:
      return NameIf(index, Room_Exists, Room_GetName);
    case kAssetBackground:
    case kAssetTiles:
      return NameIf(index, Background_Exists, Background_GetName);
    case kAssetPath:
      return NameIf(index, Path_Exists, Path_GetName);
    case kAssetScript:
      return NameIf(index, Script_Exists, Script_GetName);
    case kAssetFont:
      return NameIf(index, Font_Exists, Font_GetName);
    case kAssetTimeline:
      return NameIf(index, TimeLine_Exists, TimeLine_GetName);
    case kAssetShader:
      return NameIf(index, Shader_Exists, Shader_GetName);
    case kAssetSequence:
      // Only the slot range is checked here; the name getter itself may give null for an empty
      // slot, as ListUpperSlots expects.
      if (g_upper.sequence_slots == nullptr || index >= g_upper.sequence_slots()) return nullptr;
      return g_upper.sequence_name(index);
    case kAssetAnimCurve:
      if (g_upper.curve_slots == nullptr || index >= g_upper.curve_slots()) return nullptr;
      return g_upper.curve_name(index);
    case kAssetParticleSystem:
      if (g_upper.particle_count == nullptr || index >= g_upper.particle_count()) return nullptr;
      return g_upper.particle_name(index);
    default:
      return nullptr;
  }
}

// The output is -1 before the search starts, so it holds a valid value even when the function
// returns false.
bool Asset_RefFromName(const char* name, RValue* out) {
  RValue_SetReal(out, -1.0);
  int32_t type = -1;
  const int32_t index = Asset_FindByName(name, &type);
  if (index < 0) return false;
  AssetRef_Set(out, type, index);
  return true;
}

// Accepts an ASCII letter or underscore followed by letters, digits or underscores: "_a1" passes,
// while "1a", "a-b" and an empty text fail. Bytes above 127 are refused as well.
bool Identifier_IsValid(const char* text) {
  if (text == nullptr || text[0] == '\0') return false;
  auto letter = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(static_cast<unsigned char>(text[0]))) return false;
  for (const char* p = text + 1; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

void Asset_ListIds(int32_t type, std::vector<int32_t>* out) {
  // Cleared before the type is looked at, so an unknown type leaves an empty list and not the
  // caller's old contents.
  out->clear();
  std::vector<int32_t> ids;
  switch (type) {
    case kAssetObject:
      Object_ListIndices(&ids);
      break;
    case kAssetSprite:
      Sprite_GetIndices(&ids);
      break;
    case kAssetSound:
      if (g_upper.sound_ids != nullptr) g_upper.sound_ids(&ids);
      break;
    case kAssetRoom:
      Room_ListIndices(&ids);
      break;
    case kAssetBackground:
    case kAssetTiles:
      Background_GetIndices(&ids);
      break;
    case kAssetPath:
      Path_ListIndices(&ids);
      break;
    case kAssetScript:
      for (int32_t i = 0; i < Script_Count(); ++i) ids.push_back(kScriptIdBase + i);
      break;
    case kAssetFont:
      Font_ListIndices(&ids);
      break;
    case kAssetTimeline:
      TimeLine_ListIndices(&ids);
      break;
    case kAssetShader:
      Shader_GetAllIds(&ids);
      break;
    case kAssetSequence:
      ListUpperSlots(g_upper.sequence_slots, g_upper.sequence_name, &ids);
      break;
    case kAssetAnimCurve:
      ListUpperSlots(g_upper.curve_slots, g_upper.curve_name, &ids);
      break;
    case kAssetParticleSystem:
      ListUpperSlots(g_upper.particle_count, g_upper.particle_name, &ids);
      break;
    default:
      return;
  }
  AppendIndices(out, ids);
}

// For slot tables this is the limit an index must stay below, empty slots included, not the number
// of assets present. An unset store counts 0, which makes AssetArg_Read in its full form reject
// every index of that type.
int32_t Asset_SlotCount(int32_t type) {
  switch (type) {
    case kAssetObject: return Object_GetCount();
    case kAssetSprite: return Sprite_GetCount();
    case kAssetRoom: return Room_GetCount();
    case kAssetBackground:
    case kAssetTiles: return Background_GetCount();
    case kAssetPath: return Path_GetCount();
    case kAssetScript: return Script_Count();
    case kAssetFont: return Font_GetCount();
    case kAssetTimeline: return TimeLine_Count();
    case kAssetShader: return Shader_Count();
    case kAssetSequence: return g_upper.sequence_slots != nullptr ? g_upper.sequence_slots() : 0;
    case kAssetAnimCurve: return g_upper.curve_slots != nullptr ? g_upper.curve_slots() : 0;
    case kAssetParticleSystem: return g_upper.particle_count != nullptr ? g_upper.particle_count() : 0;
    default: return 0;
  }
}

// ZZGetRef reads the argument against the tag of the wanted type. Only the kFull form goes on to
// check the index; with the other forms the caller gets it unchecked and has to test it itself.
int32_t AssetArg_Read(const RValue* args, int32_t arg, int32_t type, AssetArgForm form) {
  const uint32_t tag = AssetRef_Tag(type);
  const bool quiet = form == AssetArgForm::kQuiet;
  const int64_t ref = ZZGetRef(args, arg, tag, quiet);
  // Keeps the low 32 bits of the reference as a signed index, so low bits of 0xFFFFFFFF become -1
  // and fail the full check.
  const int32_t index = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ref)));
  if (form != AssetArgForm::kFull) return index;
  const int32_t slots = Asset_SlotCount(type);
  // Only sprites are also tested for an empty slot; for other types an index within the range is
  // enough.
  const bool empty_sprite = type == kAssetSprite && index >= 0 && index < slots && !Sprite_Exists(index);
  if (index < 0 || index >= slots || empty_sprite) {
    // The argument is counted from 1 in the message. The maximum shown is the slot count, so with
    // 10 slots the highest index accepted is 9.
    Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", Builtin_CurrentName(), arg + 1,
                Ref_TypeName(tag), index, slots);
  }
  return index;
}
