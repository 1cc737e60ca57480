// The texture-group table, its TGIN reader, the group status and the debug
// overlay's texture-group window.
#include "gfx/texture_groups.h"

#include <algorithm>
#include <cstring>

#include "services/game_load_error.h"
#include "gfx/graphics.h"
#include "gfx/texture_load_manager.h"
#include "gfx/texture_table.h"
#include "vm/code_load_state.h"

namespace {

// Turns the TGIN chunk into a table of texture groups held in one file-wide object, and answers
// lookups and status queries from it. TGIN_Load and TextureGroups_ApplyTxtrRemap may come in
// either order: whichever runs second converts the texture ids through RemapGroup. Status has two
// parts: TextureGroup_UpdateStatus derives flags from the texture records, and
// TextureGroup_GetStatus combines those flags with the load manager's pending requests.
constexpr uint32_t kGroupRecordSize = 32;

struct TextureGroupTable {
  std::vector<TextureGroup> groups;
  std::vector<int32_t> remap;  // TXTR position -> table index
  // Tells a remap that is empty from one that has not arrived. With an empty one, every listed id
  // still becomes -1.
  bool remapped = false;       // TXTR has been read
};
TextureGroupTable g_groups;

// Copies the bytes because a list in the data file need not be aligned for an int32 read.
int32_t ReadI32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A string reference: 0 is none (empty text); otherwise a text that ends
// inside the file.
bool ReadText(uint32_t ref, std::string* out, bool* present, int32_t group, const char* what) {
  out->clear();
  // A null present is for callers that need not tell a missing text from an empty one.
  if (present != nullptr) *present = false;
  if (ref == 0) return true;
  const char* text = CodeLoad_TextAt(ref);
  if (text == nullptr) {
    GameLoad_Error("TGIN: the %s of group %d lies outside the file", what, group);
    return false;
  }
  *out = text;
  if (present != nullptr) *present = true;
  return true;
}

// A list {int32 count, count int32 ids} at a file offset; 0 is an empty list.
bool ReadList(uint32_t ref, int32_t* count, const uint8_t** ids, int32_t group, const char* what) {
  *count = 0;
  *ids = nullptr;
  if (ref == 0) return true;
  int32_t n = 0;
  // The negative test comes before the cast, and the sums are 64-bit so they cannot wrap: a count
  // of 0x40000000 asks for 4 GiB, where 32-bit arithmetic would give 0 bytes and pass.
  if (!CodeLoad_ReadS32(ref, &n) || n < 0 || !CodeLoad_Contains(uint64_t{ref} + 4, uint64_t(n) * 4)) {
    GameLoad_Error("TGIN: the %s list of group %d lies outside the file", what, group);
    return false;
  }
  *count = n;
  *ids = CodeLoad_State().base + ref + 4;
  return true;
}

// Texture list ids from TXTR positions to table indices; anything the TXTR
// chunk does not have (negative, or beyond its count) names no record.
void RemapGroup(TextureGroup& g, int32_t group_index) {
  // Ids are rewritten in place, so each list must pass through here once: a second pass would read
  // table indices as TXTR positions. Callers go through the groups in ascending order, so a
  // texture listed by two groups keeps the later one's index.
  const bool internal = g.IsInternal();
  const int32_t n = static_cast<int32_t>(g_groups.remap.size());
  for (int32_t& t : g.textures) {
    t = (t >= 0 && t < n) ? g_groups.remap[static_cast<size_t>(t)] : -1;
    if (Texture* record = GR_Texture_GetRecord(t)) {
      record->group = group_index;
      record->internal = internal;
    }
  }
}

}  // namespace

int32_t TextureGroup::SpriteAt(int32_t i) const {
  return sprites != nullptr && i >= 0 && i < spriteCount ? ReadI32(sprites + 4 * i) : -1;
}
int32_t TextureGroup::FontAt(int32_t i) const {
  return fonts != nullptr && i >= 0 && i < fontCount ? ReadI32(fonts + 4 * i) : -1;
}
int32_t TextureGroup::TilesetAt(int32_t i) const {
  return tilesets != nullptr && i >= 0 && i < tilesetCount ? ReadI32(tilesets + 4 * i) : -1;
}
// A name shorter than six characters compares unequal instead of throwing, since position 0 is
// valid even in an empty string.
bool TextureGroup::IsInternal() const { return name.compare(0, 6, kInternalGroupPrefix) == 0; }

bool TGIN_Load(uint32_t data_offset, uint32_t size) {
  // Cleared before any check, so a failed load leaves no groups. The remap is kept.
  g_groups.groups.clear();
  int32_t version = 0, count = 0;
  if (size < 8 || !CodeLoad_ReadS32(data_offset, &version) || !CodeLoad_ReadS32(uint64_t{data_offset} + 4, &count)) {
    GameLoad_Error("TGIN: the chunk is too short");
    return false;
  }
  if (version > 1) {
    GameLoad_Error("TGIN: version %d is not supported", version);
    return false;
  }
  // The size test above keeps size - 8 from wrapping. A 20-byte chunk has 12 bytes after its two
  // header words, room for at most 3 record offsets.
  if (count < 0 || uint64_t(count) * 4 > size - 8) {
    GameLoad_Error("TGIN: %d groups do not fit the chunk", count);
    return false;
  }
  std::vector<TextureGroup> groups(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    uint32_t record = 0;
    CodeLoad_ReadU32(uint64_t{data_offset} + 8 + 4 * uint64_t(i), &record);
    if (record == 0 || !CodeLoad_Contains(record, kGroupRecordSize)) {
      GameLoad_Error("TGIN: the record of group %d lies outside the file", i);
      return false;
    }
    uint32_t w[8];
    // The results can be ignored because the 32 bytes checked above are exactly these eight words.
    for (int k = 0; k < 8; ++k) CodeLoad_ReadU32(uint64_t{record} + 4 * k, &w[k]);
    TextureGroup& g = groups[static_cast<size_t>(i)];
    const uint8_t* textures = nullptr;
    if (!ReadText(w[0], &g.name, nullptr, i, "name") || !ReadText(w[1], &g.directory, &g.hasDirectory, i, "directory") ||
        !ReadText(w[2], &g.extension, nullptr, i, "extension") ||
        !ReadList(w[4], &g.textureCount, &textures, i, "texture") ||
        !ReadList(w[5], &g.spriteCount, &g.sprites, i, "sprite") || !ReadList(w[6], &g.fontCount, &g.fonts, i, "font") ||
        !ReadList(w[7], &g.tilesetCount, &g.tilesets, i, "tile-set")) {
      return false;
    }
    g.loadType = static_cast<int32_t>(w[3]);
    // A Default group counts as loaded from the start, but not as fetched.
    g.loaded = g.loadType == 0;
    g.textures.resize(static_cast<size_t>(g.textureCount));
    // Texture ids are copied out because RemapGroup rewrites them; the other three lists are read
    // in place.
    for (int32_t t = 0; t < g.textureCount; ++t) g.textures[static_cast<size_t>(t)] = ReadI32(textures + 4 * t);
  }
  // Groups are built aside and moved in only when every record has been read, so a bad record
  // never leaves a partial table.
  g_groups.groups = std::move(groups);
  // A TGIN read after TXTR still gets its lists remapped and its records marked.
  if (g_groups.remapped) {
    for (size_t i = 0; i < g_groups.groups.size(); ++i) RemapGroup(g_groups.groups[i], static_cast<int32_t>(i));
  }
  return true;
}

TextureGroup* TextureGroup_Get(int32_t index) {
  if (index < 0 || index >= TextureGroup_Count()) return nullptr;
  return &g_groups.groups[static_cast<size_t>(index)];
}

int32_t TextureGroup_Count() { return static_cast<int32_t>(g_groups.groups.size()); }

TextureGroup* TextureGroup_Find(const char* name, int32_t* index) {
  if (name == nullptr) return nullptr;
  for (size_t i = 0; i < g_groups.groups.size(); ++i) {
    if (g_groups.groups[i].name == name) {
      if (index != nullptr) *index = static_cast<int32_t>(i);
      return &g_groups.groups[i];
    }
  }
  return nullptr;
}

// Compares stored values, so table indices match only after the remap has been applied.
TextureGroup* TextureGroup_FindByTexture(int32_t textureId) {
  for (TextureGroup& g : g_groups.groups) {
    if (std::find(g.textures.begin(), g.textures.end(), textureId) != g.textures.end()) return &g;
  }
  return nullptr;
}

void TextureGroup_UpdateStatus(int32_t index) {
  TextureGroup* g = TextureGroup_Get(index);
  if (g == nullptr) return;
  // Starts from success and lets the textures withdraw it, so a group with no textures ends up
  // loaded and fetched.
  g->loaded = true;
  g->fetched = true;
  g->failed = false;
  for (int32_t id : g->textures) {
    const Texture* t = GR_Texture_GetRecord(id);
    if (t == nullptr) {
      g->loaded = g->fetched = false;
      return;
    }
    // Tested before the early return below, so a texture that has an error and no image still
    // marks the group failed.
    if (t->loadError != 0) g->failed = true;
    if (t->backend == nullptr || t->borrowed) {
      g->loaded = g->fetched = false;
      return;
    }
    if (t->backend->gpu == nullptr) g->fetched = false;
  }
}

int32_t TextureGroup_GetStatus(int32_t index) {
  const TextureGroup* g = TextureGroup_Get(index);
  if (g == nullptr) return kGroupStatusNone;
  // Answered from the flag alone, without the manager or its lock.
  if (g->fetched) return kGroupStatusFetched;
  TextureLoadManager* m = TextureLoadManager_Get();
  if (m == nullptr) return kGroupStatusNone;
  // Held to the end of the function, covering both the walk of the request list and the lookup by
  // id.
  TextureLoadLock guard(m);
  int32_t id = -1;
  for (GroupLoadRequest* r = m->groupRequests.first; r != nullptr; r = r->next) {
    if (r->groupIndex == index) {
      id = r->id;
      break;
    }
  }
  if (id == -1) return g->loaded ? kGroupStatusLoaded : kGroupStatusUnloaded;
  if (m->FindGroupRequest(id) == nullptr) return kGroupStatusUnloaded;
  return g->loaded ? kGroupStatusLoaded : kGroupStatusLoading;
}

void TextureGroups_ApplyTxtrRemap(const int32_t* remap, int32_t count) {
  // A negative count is taken as 0, which leaves an empty remap.
  g_groups.remap.assign(remap, remap + (count > 0 ? count : 0));
  g_groups.remapped = true;
  for (size_t i = 0; i < g_groups.groups.size(); ++i) RemapGroup(g_groups.groups[i], static_cast<int32_t>(i));
}

int32_t TextureGroups_RemapTxtr(int32_t txtrIndex) {
  if (txtrIndex < 0 || txtrIndex >= static_cast<int32_t>(g_groups.remap.size())) return -1;
  return g_groups.remap[static_cast<size_t>(txtrIndex)];
}

// Also clears the remapped flag, so the next TGIN keeps its raw ids until a new remap is applied.
void TextureGroups_Reset() { g_groups = TextureGroupTable{}; }
