// The background table: the BGND chunk's reader, the lookups by index and
// name, the textures of every background, and the table's clean-up.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ds/ds_native.h"
#include "net/http.h"
#include "services/async_event.h"
#include "services/game_data_reader.h"
#include "sprite/background.h"
#include "sprite/sprite_files.h"
#include "vm/code_load_state.h"

namespace {

// One slot per BGND entry. An empty slot has a null background and an empty
// name. `frames` holds the frame tables the table owns (tests and tools put
// them in; those of the data file are used in place).
struct BackgroundTable {
  std::vector<std::unique_ptr<CBackground>> backgrounds;
  std::vector<std::string> names;
  std::vector<std::unique_ptr<uint32_t[]>> frames;

  void Resize(size_t count) {
    backgrounds.resize(count);
    names.resize(count);
    frames.resize(count);
  }
};
BackgroundTable g_backgrounds;

bool InRange(int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < g_backgrounds.backgrounds.size();
}

}  // namespace

bool BGND_Load(uint32_t data_offset, uint32_t size) {
  Background_Shutdown();
  GameDataWordList list;
  if (!GameData_ReadList("BGND", data_offset, uint64_t{data_offset} + size, &list)) return false;
  // Filled apart, so that a corrupt record leaves no half-read table behind.
  BackgroundTable loaded;
  loaded.Resize(list.count);
  for (uint32_t i = 0; i < list.count; ++i) {
    const uint32_t record = GameData_ListWord(list, i);
    if (record == 0) continue;
    auto background = std::make_unique<CBackground>();
    if (!background->LoadFromRecord(record)) return false;
    // The record's first word names it (checked inside the file above); a
    // name offset of 0 stores an empty name.
    uint32_t name_ref = 0;
    CodeLoad_ReadU32(record, &name_ref);
    const char* name = nullptr;
    if (!GameData_ReadString("BGND", name_ref, &name)) return false;
    loaded.names[i] = name != nullptr ? name : "";
    loaded.backgrounds[i] = std::move(background);
  }
  g_backgrounds = std::move(loaded);
  return true;
}

void Background_InitTextures() {
  for (auto& background : g_backgrounds.backgrounds) {
    if (background == nullptr) continue;
    background->CreateTexture();
    background->CreateTPE();
  }
}

bool Background_Exists(int32_t index) { return InRange(index) && g_backgrounds.backgrounds[index] != nullptr; }

CBackground* Background_Get(int32_t index) {
  return InRange(index) ? g_backgrounds.backgrounds[static_cast<size_t>(index)].get() : nullptr;
}

const char* Background_GetName(int32_t index) {
  if (!Background_Exists(index)) return "<undefined>";
  return g_backgrounds.names[static_cast<size_t>(index)].c_str();
}

int32_t Background_Find(const char* name) {
  if (name == nullptr) return -1;
  for (size_t i = 0; i < g_backgrounds.backgrounds.size(); ++i) {
    if (g_backgrounds.backgrounds[i] != nullptr && std::strcmp(g_backgrounds.names[i].c_str(), name) == 0) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

int32_t Background_GetCount() { return static_cast<int32_t>(g_backgrounds.backgrounds.size()); }

void Background_GetIndices(std::vector<int32_t>* out) {
  if (out == nullptr) return;
  for (size_t i = 0; i < g_backgrounds.backgrounds.size(); ++i) {
    if (g_backgrounds.backgrounds[i] != nullptr) out->push_back(static_cast<int32_t>(i));
  }
}

void Background_FreeTextures() {
  for (auto& background : g_backgrounds.backgrounds) {
    if (background != nullptr) background->FreeTexture();
  }
}

void Background_Shutdown() {
  Background_FreeTextures();
  for (auto& background : g_backgrounds.backgrounds) background.reset();  // each runs Free
  g_backgrounds = BackgroundTable{};
}

// ------------------------------------------------------------ growth

namespace {

// Appends a slot holding a new empty background, named by its index.
int32_t NewSlot() {
  const size_t slot = g_backgrounds.backgrounds.size();
  g_backgrounds.Resize(slot + 1);
  g_backgrounds.backgrounds[slot] = std::make_unique<CBackground>();
  g_backgrounds.names[slot] = "__newbackground" + std::to_string(slot);
  return static_cast<int32_t>(slot);
}

// Takes the last slot off again (an add that found no file).
void DropLastSlot() {
  if (!g_backgrounds.backgrounds.empty()) g_backgrounds.Resize(g_backgrounds.backgrounds.size() - 1);
}

// The background at the index, a new one in an empty slot; null out of range.
CBackground* SlotBackground(int32_t index) {
  if (!InRange(index)) return nullptr;
  auto& slot = g_backgrounds.backgrounds[static_cast<size_t>(index)];
  if (slot == nullptr) slot = std::make_unique<CBackground>();
  return slot.get();
}

// What a background download carries: the slot and the flags.
struct BackgroundUrlContext {
  int32_t slot = -1;
  int32_t flags = 0;  // bit 0 transparent, bit 1 smooth, bit 2 preload
};

void FreeUrlContext(CAsyncEvent* request) { delete static_cast<BackgroundUrlContext*>(request->m_pUserData); }

// The end of a background download: the image-loaded map, and the image
// decoded into the slot when the server sent one.
int32_t OnUrlLoaded(CAsyncEvent* request, void* user_data, int32_t* map_index) {
  const auto* ctx = static_cast<const BackgroundUrlContext*>(user_data);
  const char* url = request->m_pURL != nullptr ? request->m_pURL.get() : "";
  int32_t received = request->m_pReceiveBuffer != nullptr ? request->m_bytesReceived.load() : 0;
  received = std::clamp(received, 0, request->m_bufferSize);
  const int32_t slot = ctx != nullptr ? ctx->slot : -1;
  *map_index = DS_CreateMap(4, "filename", 0.0, url, "id", static_cast<double>(slot), static_cast<const char*>(nullptr),
                            "http_status", static_cast<double>(request->m_httpStatus),
                            static_cast<const char*>(nullptr), "status", received > 0 ? 0.0 : -1.0,
                            static_cast<const char*>(nullptr));
  if (ctx == nullptr || request->m_httpStatus != 200 || received == 0 || !InRange(slot)) return kAsyncSubtypeFirst;
  CBackground* background = g_backgrounds.backgrounds[static_cast<size_t>(slot)].get();
  if (background == nullptr) return kAsyncSubtypeFirst;
  const bool transparent = (ctx->flags & 1) != 0;
  background->LoadFromData(request->m_pReceiveBuffer.get(), static_cast<size_t>(received), url, transparent,
                           (ctx->flags & 2) != 0, (ctx->flags & 4) != 0, !transparent);
  return kAsyncSubtypeFirst;
}

// A background's image file: loaded, or (a URL) downloaded, the background
// staying empty until the download ends. False when the file is in neither
// place.
bool LoadNamed(int32_t slot, CBackground* background, const char* name, bool transparent, bool smooth, bool preload) {
  if (sprite_files::IsURL(name)) {
    auto* context = new BackgroundUrlContext{slot, (transparent ? 1 : 0) | (smooth ? 2 : 0) | (preload ? 4 : 0)};
    Http_SetPrintErrors(true);
    Http_Get(name, 5, OnUrlLoaded, FreeUrlContext, context);
    return true;
  }
  if (!sprite_files::Locate(name, nullptr, nullptr)) return false;
  return background->LoadFromFile(name, transparent, smooth, preload, !transparent);
}

}  // namespace

int32_t Background_Create() { return NewSlot(); }

int32_t Background_Add(const char* name, bool transparent, bool smooth, bool preload) {
  if (name == nullptr) return -1;
  const int32_t index = NewSlot();
  if (!LoadNamed(index, Background_Get(index), name, transparent, smooth, preload)) {
    DropLastSlot();
    return -1;
  }
  return index;
}

bool Background_Replace(int32_t index, const char* name, bool transparent, bool smooth, bool preload) {
  if (name == nullptr || !InRange(index)) return false;
  if (!sprite_files::IsURL(name) && !sprite_files::Locate(name, nullptr, nullptr)) return false;
  return LoadNamed(index, SlotBackground(index), name, transparent, smooth, preload);
}

int32_t Background_Duplicate(int32_t index) {
  if (!Background_Exists(index)) return -1;
  const int32_t copy = NewSlot();
  CBackground* background = Background_Get(copy);
  background->Assign(*Background_Get(index));
  background->GenerateBitmapData();
  return copy;
}

bool Background_Assign(int32_t destination, int32_t source) {
  if (!InRange(destination) || !Background_Exists(source)) return false;
  if (destination == source) return true;
  SlotBackground(destination)->Assign(*Background_Get(source));
  return true;
}

bool Background_Delete(int32_t index) {
  if (!Background_Exists(index)) return false;
  const auto slot = static_cast<size_t>(index);
  g_backgrounds.backgrounds[slot].reset();  // runs Free
  g_backgrounds.frames[slot].reset();
  g_backgrounds.names[slot].clear();
  return true;
}

CBackground* Background_Insert(int32_t index, const char* name, const TPE* entry) {
  if (index < 0) return nullptr;
  const auto slot = static_cast<size_t>(index);
  if (slot >= g_backgrounds.backgrounds.size()) g_backgrounds.Resize(slot + 1);
  g_backgrounds.backgrounds[slot].reset();
  g_backgrounds.frames[slot].reset();
  auto background = std::make_unique<CBackground>();
  if (entry != nullptr) {
    auto* copy = new TPE(*entry);
    TexturePages_Register(reinterpret_cast<const uint8_t*>(copy));
    background->tpe = copy;
    background->tpeOwned = true;
    background->width = copy->boundW;
    background->height = copy->boundH;
  }
  g_backgrounds.names[slot] = name != nullptr ? name : "";
  g_backgrounds.backgrounds[slot] = std::move(background);
  return g_backgrounds.backgrounds[slot].get();
}

bool Background_InsertFrames(int32_t index, const std::vector<uint32_t>& entries) {
  CBackground* background = Background_Get(index);
  if (background == nullptr) return false;
  const auto slot = static_cast<size_t>(index);
  const uint64_t count = background->tile_count > 0 && background->frame_count > 0
                             ? static_cast<uint64_t>(background->tile_count) * background->frame_count
                             : 0;
  g_backgrounds.frames[slot].reset();
  background->frames = nullptr;
  if (count == 0) return true;
  auto table = std::make_unique<uint32_t[]>(static_cast<size_t>(count));  // zero-filled
  if (!entries.empty()) {
    std::memcpy(table.get(), entries.data(), std::min<size_t>(entries.size(), count) * sizeof(uint32_t));
  }
  background->frames = table.get();
  g_backgrounds.frames[slot] = std::move(table);
  return true;
}
