/*
 * Holds the process's sprites as owned objects in one vector, their owned name texts in a second
 * vector at the same indices, and a map from name text to index. Loaders and built-ins reach a
 * sprite by index through a bounds check that turns a bad index or an empty slot into null. Slots
 * grow and shrink through Sprite_Resize, and a name enters the map as a separate step, so a sprite
 * can exist before it can be found by name. Each sprite's own name pointer borrows from the names
 * vector, so a name text must outlive the sprite that points to it.
 */
#include "sprite/sprite_table.h"

#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>

#include "gfx/texture_load_manager.h"
#include "sprite/sprite.h"
#include "sprite/sprite_resources.h"

namespace {

struct SpriteTableState {
  std::vector<std::unique_ptr<CSprite>> sprites;
  // Each text has its own heap block, so the pointer a sprite holds stays valid when this vector
  // reallocates.
  std::vector<std::unique_ptr<char[]>> names;
  std::unordered_map<std::string, int32_t> map;
};

SpriteTableState& Table() {
  static SpriteTableState table;
  return table;
}

std::unique_ptr<char[]> CopyName(const char* name) {
  const std::string text = name != nullptr ? name : "";
  auto copy = std::make_unique<char[]>(text.size() + 1);
  // std::string::copy writes no terminator, hence the extra byte set below.
  text.copy(copy.get(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

bool InTable(int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < Table().sprites.size();
}

// Forgets the map entry of a slot's name when it still names that slot.
void ForgetName(int32_t index) {
  // The entry is looked up by the text, so this must run before the slot's name is released. If
  // slots 2 and 5 share a name, the map holds 5, and forgetting slot 2 leaves that entry alone.
  SpriteTableState& t = Table();
  const char* name = t.names[static_cast<size_t>(index)].get();
  if (name == nullptr) return;
  auto it = t.map.find(name);
  if (it != t.map.end() && it->second == index) t.map.erase(it);
}

}  // namespace

void Sprite_Init() {
  SpriteTableState& t = Table();
  t.sprites.clear();
  t.sprites.shrink_to_fit();
  t.names.clear();
  t.names.shrink_to_fit();
  t.map.clear();
}

int32_t Sprite_Find(const char* name) {
  if (name == nullptr) return -1;
  const SpriteTableState& t = Table();
  auto it = t.map.find(name);
  return it != t.map.end() ? it->second : -1;
}

CSprite* Sprite_Get(int32_t index) {
  return InTable(index) ? Table().sprites[static_cast<size_t>(index)].get() : nullptr;
}

bool Sprite_Exists(int32_t index) { return Sprite_Get(index) != nullptr; }

const char* Sprite_GetName(int32_t index) {
  if (!Sprite_Exists(index)) return "<undefined>";
  const char* name = Table().names[static_cast<size_t>(index)].get();
  return name != nullptr ? name : "<undefined>";
}

int32_t Sprite_GetCount() { return static_cast<int32_t>(Table().sprites.size()); }

int32_t Sprite_CountExisting() {
  int32_t n = 0;
  for (const auto& s : Table().sprites) n += s != nullptr ? 1 : 0;
  return n;
}

void Sprite_GetIndices(std::vector<int32_t>* out) {
  const SpriteTableState& t = Table();
  for (size_t i = 0; i < t.sprites.size(); ++i) {
    if (t.sprites[i] != nullptr) out->push_back(static_cast<int32_t>(i));
  }
}

// The table takes ownership on every path, so a sprite offered for a negative index is deleted
// here. A null sprite empties the slot and its name.
void Sprite_SetSlot(int32_t index, CSprite* sprite, const char* name) {
  if (index < 0) {
    delete sprite;
    return;
  }
  SpriteTableState& t = Table();
  if (static_cast<size_t>(index) >= t.sprites.size()) Sprite_Resize(index + 1);
  ForgetName(index);
  // The old sprite goes before its name text is replaced, since its name pointer refers to that
  // text.
  t.sprites[static_cast<size_t>(index)].reset(sprite);
  t.names[static_cast<size_t>(index)] = sprite != nullptr ? CopyName(name) : nullptr;
  if (sprite == nullptr) return;
  const char* copy = t.names[static_cast<size_t>(index)].get();
  t.map[copy] = index;
  sprite->index = index;
  sprite->name = copy;
}

void Sprite_Resize(int32_t count) {
  SpriteTableState& t = Table();
  if (count < 0) count = 0;
  // The names of dropped slots leave the map while their texts still exist; after the resize they
  // could no longer be looked up. A negative count acts as 0.
  for (size_t i = static_cast<size_t>(count); i < t.sprites.size(); ++i) ForgetName(static_cast<int32_t>(i));
  t.sprites.resize(static_cast<size_t>(count));
  t.names.resize(static_cast<size_t>(count));
}

int32_t Sprite_AddEmpty() {
  const int32_t index = Sprite_NewSlot();
  Sprite_EnterSlotName(index);
  return index;
}

int32_t Sprite_NewSlot() {
  SpriteTableState& t = Table();
  // The new index is the old count: with 3 slots the sprite gets index 3 and the name
  // "__newsprite3".
  const int32_t index = Sprite_GetCount();
  Sprite_Resize(index + 1);
  char name[256];
  std::snprintf(name, sizeof name, "__newsprite%d", index);
  t.names[static_cast<size_t>(index)] = CopyName(name);
  t.sprites[static_cast<size_t>(index)] = std::make_unique<CSprite>();
  CSprite* sprite = t.sprites[static_cast<size_t>(index)].get();
  sprite->index = index;
  sprite->name = t.names[static_cast<size_t>(index)].get();
  return index;
}

void Sprite_DropLastSlot() {
  const int32_t count = Sprite_GetCount();
  // Works for a slot whose name was never entered in the map, because ForgetName erases only an
  // entry that points at this very index.
  if (count > 0) Sprite_Resize(count - 1);
}

CSprite* Sprite_FillSlot(int32_t index) {
  if (!InTable(index)) return nullptr;
  SpriteTableState& t = Table();
  auto& slot = t.sprites[static_cast<size_t>(index)];
  if (slot == nullptr) {
    slot = std::make_unique<CSprite>();
    if (t.names[static_cast<size_t>(index)] == nullptr) {
      char name[256];
      std::snprintf(name, sizeof name, "__newsprite%d", index);
      t.names[static_cast<size_t>(index)] = CopyName(name);
    }
  }
  slot->index = index;
  slot->name = t.names[static_cast<size_t>(index)].get();
  return slot.get();
}

void Sprite_EnterSlotName(int32_t index) {
  CSprite* sprite = Sprite_Get(index);
  if (sprite == nullptr) return;
  SpriteTableState& t = Table();
  const char* name = t.names[static_cast<size_t>(index)].get();
  sprite->index = index;
  sprite->name = name;
  if (name != nullptr) t.map[name] = index;
}

bool Sprite_Delete(int32_t index) {
  CSprite* sprite = Sprite_Get(index);
  if (sprite == nullptr) return false;
  // Pending load requests and staged frames for this index are dropped under the manager's lock
  // before the sprite is cleared, so they do not outlive it and meet a later sprite in the same
  // slot.
  if (TextureLoadManager* manager = TextureLoadManager_Get()) {
    TextureLoadLock guard(manager);
    manager->AbortSpriteRequests(index);
    SpriteAddExt_DropStagedFrames(index);
  }
  sprite->Clear();
  SpriteTableState& t = Table();
  ForgetName(index);
  t.sprites[static_cast<size_t>(index)].reset();
  t.names[static_cast<size_t>(index)].reset();
  return true;
}

void Sprite_InitTextures() {
  for (const auto& s : Table().sprites) {
    if (s == nullptr) continue;
    s->CreateFrameTextures();
    s->CreateFrameTPEs();
  }
}

void Sprite_FreeTextures() {
  for (const auto& s : Table().sprites) {
    if (s != nullptr) s->FreeFrameTextures();
  }
}

void Sprite_FreeAll() {
  SpriteTableState& t = Table();
  for (auto& s : t.sprites) s.reset();
  t.sprites.clear();
}

void Sprite_Shutdown() {
  SpriteNames_Free();
  SpriteTableState& t = Table();
  // Textures are released over the whole table before the first sprite is deleted; the name texts
  // go last because sprites point into them.
  for (auto& s : t.sprites) {
    if (s != nullptr) s->FreeFrameTextures();
  }
  for (auto& s : t.sprites) s.reset();
  t.sprites.clear();
  t.sprites.shrink_to_fit();
  t.names.clear();
  t.names.shrink_to_fit();
}

void SpriteNames_Free() { Table().map.clear(); }

void SpriteNames_Remove(const char* name) {
  if (name != nullptr) Table().map.erase(name);
}

void SpriteNames_RemoveAt(int32_t index) {
  if (InTable(index)) ForgetName(index);
}
