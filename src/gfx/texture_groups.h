// Texture groups: the game's texture pages divided into groups by the TGIN
// chunk. A Default group (load type 0) has its pages inside the data file; any
// other group is dynamic and its pages are files of their own, read by the
// texture load manager on request or on first use. A group also lists the
// sprites, fonts and tile sets whose images lie on its pages. Groups whose
// names begin with "__ZZ__" are the engine's own: left out of the debug
// window, their textures always load on demand (Texture::internal).
//
// Invariants:
// - The table is built once per data file (TGIN_Load) and lives until the
//   next one (TextureGroups_Reset).
// - `textures` holds texture table indices once the TXTR remap is applied
//   (whichever of TGIN and TXTR comes first); an id the TXTR chunk does not
//   have becomes -1, which names no record, so the group never loads.
// - The sprite, font and tile-set lists point into the loaded data file; their
//   bounds were checked at load.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr const char* kInternalGroupPrefix = "__ZZ__";

struct TextureGroup {
  std::string name;
  std::string directory;  // may be empty
  std::string extension;  // with its dot
  bool hasDirectory = false;
  int32_t loadType = 0;   // 0 Default, 1 dynamic (any other value is dynamic too)
  bool loaded = false;    // every texture has its own image
  bool fetched = false;   // ... and its GPU objects made
  bool failed = false;    // some texture failed to read its file
  int32_t textureCount = 0;
  int32_t spriteCount = 0;
  int32_t fontCount = 0;
  int32_t tilesetCount = 0;
  std::vector<int32_t> textures;       // own copy; table indices after the remap
  const uint8_t* sprites = nullptr;    // int32 ids inside the data file
  const uint8_t* fonts = nullptr;
  const uint8_t* tilesets = nullptr;

  // Id i of a list in the data file (the list's count was checked at load).
  int32_t SpriteAt(int32_t i) const;
  int32_t FontAt(int32_t i) const;
  int32_t TilesetAt(int32_t i) const;
  bool IsInternal() const;
};

// Group status (texturegroup_get_status, the debug window).
enum TextureGroupStatus : int32_t {
  kGroupStatusNone = -1,
  kGroupStatusUnloaded = 0,
  kGroupStatusLoading = 1,
  kGroupStatusLoaded = 2,
  kGroupStatusFetched = 3,
};

// Reads the TGIN chunk (offsets from the start of the data file). False for
// a version above 1 or a record, text or list outside the file (reported
// through the loader's error).
bool TGIN_Load(uint32_t data_offset, uint32_t size);

TextureGroup* TextureGroup_Get(int32_t index);
int32_t TextureGroup_Count();
// Exact, case-sensitive name match; the index written to *index when found.
TextureGroup* TextureGroup_Find(const char* name, int32_t* index = nullptr);
// The first group whose textures hold the table index, or null.
TextureGroup* TextureGroup_FindByTexture(int32_t textureId);
// Recomputes loaded, fetched and failed; nothing for a bad index.
void TextureGroup_UpdateStatus(int32_t index);
int32_t TextureGroup_GetStatus(int32_t index);

// The TXTR remap (entry i: the table index of TXTR page i). Remaps every
// group's texture list and marks each listed record's `group` and
// `internal`; kept for UnloadGroup and for a TGIN read after TXTR.
void TextureGroups_ApplyTxtrRemap(const int32_t* remap, int32_t count);
// The table index of TXTR page i, -1 for none.
int32_t TextureGroups_RemapTxtr(int32_t txtrIndex);

// Forgets the table and the remap (a new data file, tests).
void TextureGroups_Reset();
