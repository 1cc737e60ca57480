// Assets of every kind under one vocabulary: the asset type numbers, the
// asset reference value (a ref whose tag is 0x01000000 | type), the lookup
// of an asset by name across all kinds, an asset's name from its index and
// type, and the rule by which every asset built-in reads an asset argument.
//
// The stores belong to the folders that own each kind. Sounds, sequences,
// animation curves and particle systems live in folders above this one:
// their tables are reached through AssetUpperStores, which the engine fills
// at start-up (engine/layer_hooks.cpp). Without them those kinds hold no
// assets.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "value/rvalue.h"

struct Sequence;

enum AssetType : int32_t {
  kAssetObject = 0,
  kAssetSprite = 1,
  kAssetSound = 2,
  kAssetRoom = 3,
  kAssetBackground = 4,
  kAssetPath = 5,
  kAssetScript = 6,
  kAssetFont = 7,
  kAssetTimeline = 8,
  kAssetTiles = 9,
  kAssetShader = 10,
  kAssetSequence = 11,
  kAssetAnimCurve = 12,
  kAssetParticleSystem = 13,
  kAssetTypeCount = 14,
};

constexpr uint32_t kAssetRefBit = 0x01000000u;
constexpr uint32_t AssetRef_Tag(int32_t type) { return kAssetRefBit | (static_cast<uint32_t>(type) & 0xFFu); }
inline void AssetRef_Set(RValue* v, int32_t type, int32_t index) { RValue_SetRef(v, AssetRef_Tag(type), index); }

// The tables of the kinds that live above this folder. Every pointer may be
// null (that kind then holds nothing).
struct AssetUpperStores {
  // Sounds by sound id (assets, buffer sounds, queues, streams).
  int32_t (*sound_find)(const char* name) = nullptr;  // the last sound asset of that name, -1
  bool (*sound_exists)(int32_t id) = nullptr;
  const char* (*sound_name)(int32_t id) = nullptr;  // "<undefined>" when it has none
  void (*sound_ids)(std::vector<int32_t>* out) = nullptr;
  // Sequences and animation curves: slot tables that may have empty slots.
  // find gives the index stored in the first asset of that name (negative:
  // no hit), or -1.
  int32_t (*sequence_find)(const char* name) = nullptr;
  int32_t (*sequence_slots)() = nullptr;
  const char* (*sequence_name)(int32_t slot) = nullptr;  // null for an empty slot or no name
  int32_t (*curve_find)(const char* name) = nullptr;
  int32_t (*curve_slots)() = nullptr;
  const char* (*curve_name)(int32_t slot) = nullptr;
  // The playback speed and its type of a sprite's embedded sequence.
  void (*sequence_get_speed)(const Sequence* sequence, float* speed, int32_t* type) = nullptr;
  void (*sequence_set_speed)(Sequence* sequence, float speed, int32_t type) = nullptr;
  // Particle system assets.
  int32_t (*particle_count)() = nullptr;
  const char* (*particle_name)(int32_t index) = nullptr;  // null for a missing asset
};

void Asset_SetUpperStores(const AssetUpperStores& stores);
const AssetUpperStores& Asset_UpperStores();

// Backgrounds and tile sets are reported as type 9 in games whose data
// version (the header's major version) is 2 or more, else as type 4.
int32_t Asset_BackgroundType();

// The first asset of that name in the fixed search order (objects, sprites,
// sounds, backgrounds, paths, fonts, timelines, scripts, rooms, shaders,
// sequences, animation curves, particle systems); -1 with *type untouched
// when none has it. Sounds are left out under "-noaudio".
int32_t Asset_FindByName(const char* name, int32_t* type);
// The asset's name, or null when the index and type name no asset (the text
// belongs to the asset).
const char* Asset_GetName(int32_t index, int32_t type);
// *out = the number -1, then the asset reference of the asset of that name;
// false when no asset has it.
bool Asset_RefFromName(const char* name, RValue* out);
// A non-empty text of A-Z, a-z, "_" then also 0-9.
bool Identifier_IsValid(const char* text);
// The ids of one type as asset_get_ids lists them (empty for a type outside
// 0..13).
void Asset_ListIds(int32_t type, std::vector<int32_t>* out);
// The number of slots of a type's table (the range test's N).
int32_t Asset_SlotCount(int32_t type);

// ---- The asset argument rule ------------------------------------------------
enum class AssetArgForm {
  kQuiet,  // no message: a reference of another type reads as -1
  kType,   // the type test only
  kFull,   // the type test and the range test
};
// Reads argument `arg` (0-based) as an asset of `type`. The range test of
// the full form counts an index outside the table, and for sprites an empty
// slot, as invalid.
int32_t AssetArg_Read(const RValue* args, int32_t arg, int32_t type, AssetArgForm form);
