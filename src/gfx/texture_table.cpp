// The texture table and the registry of texture page entries.
#include "gfx/texture_table.h"

#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "gfx/graphics.h"
#include "gfx/graphics_internal.h"
#include "gfx/surfaces.h"
#include "gfx/texture_groups.h"
#include "gfx/texture_load_manager.h"

// Owns the table of texture records and the registry of page entries, and decides when a missing
// image is loaded or replaced by a borrowed one. The creation functions make a back-end texture
// and bind it to a slot; lookups go through GR_Texture_EnsureLoaded, which starts texture or group
// requests, and GR_Texture_Get falls back to another record's image when the wanted one is not
// ready. Freeing clears borrowers before the back-end texture goes, and releases streamed file
// bytes only after it. Page entries are checked against the registry before they are read.
std::vector<std::unique_ptr<Texture>> g_textureSlots;

namespace {

struct TextureTableState {
  const uint8_t* fallback_image = nullptr;  // page entry of the fallback image
  uint32_t generation = 0;                  // GR_Texture_FreeAll calls
};
TextureTableState g_table;

// `valid` holds the address of each known entry, `owned` only the blocks made by TexturePages_Add,
// so every key in `owned` is also in `valid`. Addresses are kept as integers so that an arbitrary
// number can be looked up without being dereferenced.
struct PageRegistry {
  std::unordered_set<uintptr_t> valid;
  std::unordered_map<uintptr_t, std::unique_ptr<uint8_t[]>> owned;
};
PageRegistry g_pages;

// Copying the bytes avoids a misaligned read, as an entry may start at any address.
int16_t I16(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// Returns free slots as well as used ones, so callers that need a live record check inUse. The
// vector holds pointers, so records do not move when it grows.
Texture* Slot(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(g_textureSlots.size())) return nullptr;
  return g_textureSlots[static_cast<size_t>(index)].get();
}

// A record takes a new back-end texture: sizes from the texture's real size.
void Fill(int32_t index, Graphics::BackendTexture* backend, int32_t width, int32_t height) {
  Texture* t = Slot(index);
  t->inUse = true;
  t->borrowed = false;
  t->backend = backend;
  backend->texture_id = index;
  // Texel sizes follow the back-end size, not the image size: a 300 x 200 image in a 512 x 256
  // texture keeps width 300 but gets a texelWidth of 1/512. The minimum of 1 prevents a division
  // by zero.
  const int32_t bw = backend->width > 0 ? backend->width : 1;
  const int32_t bh = backend->height > 0 ? backend->height : 1;
  t->backendWidth = static_cast<int16_t>(bw);
  t->backendHeight = static_cast<int16_t>(bh);
  t->texelWidth = 1.0f / static_cast<float>(bw);
  t->texelHeight = 1.0f / static_cast<float>(bh);
  t->width = static_cast<int16_t>(width);
  t->height = static_cast<int16_t>(height);
}

// Releases a slot handed out by AllocSlot whose creation failed.
void Release(int32_t index) {
  Texture* t = Slot(index);
  // Resetting the record clears inUse, so the next AllocSlot can hand the slot out again.
  if (t != nullptr) *t = Texture{};
}

bool Ready(const Texture* t) { return t->backend != nullptr && !t->borrowed; }

// Every borrower of a back-end texture forgets it: the lender's image goes.
void ClearBorrowers(const Graphics::BackendTexture* backend) {
  for (auto& slot : g_textureSlots) {
    if (slot->borrowed && slot->backend == backend) {
      slot->backend = nullptr;
      slot->borrowed = false;
    }
  }
}

// Lends the image of texture `lender` to t when that one is ready.
bool LendFrom(Texture* t, int32_t lender, bool noWait) {
  // Forces a load of just the lender, not its whole group. With noWait the call can return true
  // before the image is there, which is why Ready is tested again below.
  if (!GR_Texture_EnsureLoaded(lender, noWait, true, false, false)) return false;
  Texture* from = Slot(lender);
  // A record must not lend to itself: if this load has just made it ready, marking it as borrowed
  // would give up ownership of its own texture.
  if (from == nullptr || !Ready(from) || from == t) return false;
  t->backend = from->backend;
  t->borrowed = true;
  return true;
}

}  // namespace

TPE TPE_Decode(const uint8_t* b) {
  TPE e;
  int16_t* f[11] = {&e.srcX, &e.srcY, &e.srcW, &e.srcH, &e.targetX, &e.targetY,
                    &e.targetW, &e.targetH, &e.boundW, &e.boundH, &e.texture};
  // The pointer order above is the storage order and must match TPE_Encode. Field i sits at byte 2
  // * i, so the texture id, field 10, is at byte 20, which is kTPETextureField.
  for (int i = 0; i < 11; ++i) *f[i] = I16(b + 2 * i);
  return e;
}

void TPE_Encode(const TPE& e, uint8_t* b) {
  const int16_t f[11] = {e.srcX, e.srcY, e.srcW, e.srcH, e.targetX, e.targetY,
                         e.targetW, e.targetH, e.boundW, e.boundH, e.texture};
  std::memcpy(b, f, sizeof f);
}

// Reuses the first free slot before growing the table. The slot is returned with inUse still
// false, so the caller has to fill or mark it before the next call, or the same index would be
// handed out twice.
int32_t GR_Texture_AllocSlot() {
  for (size_t i = 0; i < g_textureSlots.size(); ++i) {
    if (!g_textureSlots[i]->inUse) {
      // A block left in the free slot must go now, because the reset below drops the only pointer
      // the record has to it.
      if (g_textureSlots[i]->streamedImage != nullptr) MemoryManager::Free(g_textureSlots[i]->streamedImage);
      *g_textureSlots[i] = Texture{};
      return static_cast<int32_t>(i);
    }
  }
  g_textureSlots.push_back(std::make_unique<Texture>());
  return static_cast<int32_t>(g_textureSlots.size()) - 1;
}

int32_t GR_Texture_Create(int32_t width, int32_t height, bool renderTarget, bool extraFlag, int32_t format,
                          bool deferredClear) {
  uint32_t flags = 0;
  // extraFlag and the depth setting count only for render targets; with both on, the value is 2 +
  // 8 + 4 = 14.
  if (renderTarget) flags = 2u | (extraFlag ? 8u : 0u) | (GR_Surface_DepthEnabled ? 4u : 0u);
  if (deferredClear) flags |= Graphics::kCreateDeferredClear;
  Graphics::BackendTexture* b = Graphics::CreateTexture(width, height, 0, flags, format);
  if (b == nullptr) return -1;
  // The slot is taken only once the back-end texture exists, so a failed creation leaves the table
  // unchanged.
  const int32_t index = GR_Texture_AllocSlot();
  Fill(index, b, width, height);
  return index;
}

int32_t GR_Texture_CreateFromImage(const uint8_t* data, size_t size) {
  Graphics::TextureInfo info;
  Graphics::BackendTexture* b = Graphics::CreateTextureFromImage(data, size, &info, true);
  if (b == nullptr) return -1;
  const int32_t index = GR_Texture_AllocSlot();
  Fill(index, b, info.width, info.height);
  return index;
}

int32_t GR_Texture_CreateFromData(int32_t width, int32_t height, const uint8_t* data, size_t size, int32_t format) {
  if (width <= 0 || height <= 0 || data == nullptr) return -1;
  Graphics::TextureInfo info;
  Graphics::BackendTexture* b = nullptr;
  // The product is computed in 64 bits, since large sizes would overflow 32. At 4 bytes per pixel,
  // 64 x 32 needs exactly 8192 bytes to be taken as raw pixels; any other size is treated as an
  // image file.
  const uint64_t raw = uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height) *
                       static_cast<uint64_t>(Graphics::GetFormatPixelSize(format));
  if (raw == size) {
    b = Graphics::CreateTextureFromPixels(data, size, width, height, &info, format);
  } else {
    b = Graphics::CreateTextureFromImage(data, size, &info, true);
  }
  if (b == nullptr) return -1;
  const int32_t index = GR_Texture_AllocSlot();
  // The record keeps the caller's width and height even when the bytes were decoded as an image
  // file of another size.
  Fill(index, b, width, height);
  return index;
}

int32_t GR_Texture_CreateFromWAD(const uint8_t* data, size_t size, bool flag) {
  // Here the slot is taken first, so a failed decode has to give it back through Release.
  const int32_t index = GR_Texture_AllocSlot();
  Texture* t = Slot(index);
  t->txtrIndex = -1;
  if (data != nullptr) {
    Graphics::TextureInfo info;
    Graphics::BackendTexture* b = Graphics::CreateTextureFromImage(data, size, &info, flag);
    if (b == nullptr) {
      Release(index);
      return -1;
    }
    Fill(index, b, b->width, b->height);
  } else {
    // Without data the record is in use but has no back end, so it is not ready and a later
    // EnsureLoaded can request its image.
    t->width = t->height = t->backendWidth = t->backendHeight = 1;
    t->texelWidth = t->texelHeight = 1.0f;
  }
  t->inUse = true;
  t->borrowed = false;
  return index;
}

int32_t GR_Texture_RegisterBuiltinFont(Graphics::BackendTexture* font) {
  if (font == nullptr) return -1;
  const int32_t index = GR_Texture_AllocSlot();
  Fill(index, font, 256, 128);
  Texture* t = Slot(index);
  // Overrides the size Fill took from the back end; the texel sizes below are 1/256 and 1/128. The
  // record now owns the font texture, and GR_Texture_Free would free it.
  t->backendWidth = 256;
  t->backendHeight = 128;
  t->texelWidth = 0.00390625f;
  t->texelHeight = 0.0078125f;
  return index;
}

bool GR_Texture_IsFormatSupported(int32_t format) {
  if (Graphics::HasDevice()) {
    const pal::GpuFormat f = Graphics::FormatFromCode(format);
    if (f == pal::GpuFormat::kUnknown) return false;
    return Graphics::GpuDevice()->IsFormatSupported(
        f, pal::kGpuUsageTexture2D | pal::kGpuUsageSample | pal::kGpuUsageRenderTarget | pal::kGpuUsageBlendable);
  }
  // Without a device to ask, a fixed list of format codes gives the answer.
  switch (format) {
    case 6: case 9: case 10: case 12: case 13: case 14: case 15: return true;
    default: return false;
  }
}

bool GR_Texture_EnsureLoaded(int32_t index, bool noWait, bool force, bool synchronous, bool wholeGroup) {
  Texture* t = Slot(index);
  if (t == nullptr || !t->inUse) return false;
  TextureLoadManager* m = TextureLoadManager_Get();
  // With noWait the answer is true whatever the state of the image, so such a caller must check
  // the back end itself. Otherwise it tells whether the record has its own texture by now.
  auto answer = [&]() { return noWait || Ready(t); };
  if (m == nullptr || !(force || t->internal || m->implicitLoading)) return answer();
  const bool async = synchronous ? false : m->asyncLoading;
  const TextureGroup* g = TextureGroup_Get(t->group);
  if (wholeGroup && g != nullptr && g->loadType == 1) {
    // The group flag is trusted without looking at this record; GR_Texture_Free clears it so that
    // a freed texture is loaded again.
    if (g->loaded) return true;
    {
      TextureLoadLock guard(m);
      for (GroupLoadRequest* r = m->groupRequests.first; r != nullptr; r = r->next) {
        // A queued prefetch for the same group makes a second one needless. A request without
        // prefetch does not count, as it may end before the group is fetched.
        if (r->groupIndex == t->group && r->prefetch && r->id >= 0) return answer();
      }
    }
    auto* r = new GroupLoadRequest;
    r->groupIndex = t->group;
    r->prefetch = true;
    r->id = m->NextGroupRequestId();
    m->ProcessGroupRequest(r, async);
    // An asynchronous request now sits in groupRequests and must not be deleted here.
    if (!async) delete r;
    return answer();
  }
  if (Ready(t)) return answer();
  // A request for this texture is already under way, so repeated draws do not queue more.
  if (m->FindTextureRequestId(index) >= 0) return answer();
  auto* r = new TextureLoadRequest;
  r->textureIndex = index;
  r->prefetch = true;
  r->id = m->NextTextureRequestId();
  m->ProcessTextureRequest(r, async);
  if (!async) {
    TextureLoadRequest::Destroy(r);
    delete r;
  }
  return answer();
}

Texture* GR_Texture_Get(int32_t index, bool noWait, bool force, bool synchronous, bool wholeGroup) {
  Texture* t = Slot(index);
  if (t == nullptr || !t->inUse) return nullptr;
  if (GR_Texture_EnsureLoaded(index, noWait, force, synchronous, wholeGroup)) return t;
  if (Ready(t)) {
    DebugOutputConsole.Output("State error for texture %d\n", index);
    return t;
  }
  // The fallback sprite's first frame, then the fallback image.
  if (TextureLoadManager* m = TextureLoadManager_Get()) {
    const TextureLoadSpriteHooks& hooks = m->spriteHooks;
    // The hooks are optional, so each is tested before it is called. Lending goes through
    // EnsureLoaded and not GR_Texture_Get, so a missing fallback cannot recurse into another
    // fallback.
    if (m->fallbackSprite >= 0 && hooks.exists != nullptr && hooks.exists(m->fallbackSprite) &&
        hooks.firstFrameTexture != nullptr && LendFrom(t, hooks.firstFrameTexture(m->fallbackSprite), true))
      return t;
  }
  TPE fallback;
  if (g_table.fallback_image != nullptr && TexturePages_Read(g_table.fallback_image, &fallback) &&
      LendFrom(t, fallback.texture, false))
    return t;
  return nullptr;
}

Texture* GR_Texture_GetRecord(int32_t index) {
  Texture* t = Slot(index);
  return t != nullptr && t->inUse ? t : nullptr;
}

Graphics::BackendTexture* GR_Texture_GetBackend(int32_t index) {
  // This lookup may start a load or even borrow a fallback image; the borrowed one is then
  // filtered out.
  Texture* t = GR_Texture_Get(index, false, false, false, true);
  return t != nullptr && !t->borrowed ? t->backend : nullptr;
}

int32_t GR_Texture_Count() { return static_cast<int32_t>(g_textureSlots.size()); }

void GR_Texture_UpdateGroupStatus(int32_t index) {
  if (const Texture* t = GR_Texture_GetRecord(index)) TextureGroup_UpdateStatus(t->group);
}

void GR_Texture_Free(int32_t index) {
  Texture* t = Slot(index);
  if (t == nullptr) return;
  if (t->backend != nullptr && !t->borrowed) {
    Graphics::BackendTexture* b = t->backend;
    // The pointer is dropped here and in all borrowers before the texture is freed, so no record
    // still refers to it afterwards.
    t->backend = nullptr;
    ClearBorrowers(b);
    Graphics::FreeTexture(b);
  }
  // The back end reads its image from this block, so it is freed only once no back-end texture is
  // left on the record.
  if (t->backend == nullptr && t->streamedImage != nullptr) {
    MemoryManager::Free(t->streamedImage);
    t->streamedImage = nullptr;
  }
  if (TextureGroup* g = TextureGroup_Get(t->group)) g->loaded = false;
  // Only records made at run time give up their slot. A TXTR record stays in use, so its id
  // remains valid and the image can be loaded again.
  if (t->txtrIndex == -1) t->inUse = false;
}

// Takes ownership of the block on every path, even for a bad index, where it is freed at once.
// Passing the block already held changes nothing.
void GR_Texture_SetStreamedImage(int32_t index, uint8_t* block) {
  Texture* t = Slot(index);
  if (t == nullptr) {
    if (block != nullptr) MemoryManager::Free(block);
    return;
  }
  if (t->streamedImage != nullptr && t->streamedImage != block) MemoryManager::Free(t->streamedImage);
  t->streamedImage = block;
}

void GR_Texture_FreeAll() {
  // A streamed image goes with its record only when no back-end texture
  // still reads it (those are freed by GR_Texture_FreeAllWithBackends).
  for (auto& slot : g_textureSlots) {
    if (slot->streamedImage != nullptr && (slot->backend == nullptr || slot->borrowed)) {
      MemoryManager::Free(slot->streamedImage);
      slot->streamedImage = nullptr;
    }
  }
  g_textureSlots.clear();
  g_textureSlots.shrink_to_fit();
  // The fallback entry names its texture by index, which means nothing once the table is gone.
  g_table.fallback_image = nullptr;
  ++g_table.generation;
}

uint32_t GR_Texture_TableGeneration() { return g_table.generation; }

void GR_Texture_ForgetBackends() {
  for (auto& slot : g_textureSlots) {
    // Streamed blocks stay with their records; with no back end left, GR_Texture_Free or
    // GR_Texture_FreeAll can release them.
    slot->backend = nullptr;
    slot->borrowed = false;
  }
}

void GR_Texture_FreeAllWithBackends() {
  // Only back-end textures the back end still lists are freed: one freed
  // behind the table's back may be gone already.
  std::unordered_set<const Graphics::BackendTexture*> live;
  Graphics::internal::ForEachTexture([&](Graphics::BackendTexture* b) { live.insert(b); });
  for (auto& slot : g_textureSlots) {
    if (slot->backend != nullptr && !slot->borrowed && live.count(slot->backend) != 0) {
      // Removing the pointer from the set first means that a second record holding it would not
      // free it again.
      live.erase(slot->backend);
      Graphics::FreeTexture(slot->backend);
    }
    // With the pointer cleared, GR_Texture_FreeAll below sees no reader left and frees the
    // streamed blocks too.
    if (!slot->borrowed) slot->backend = nullptr;
  }
  GR_Texture_FreeAll();
}

// Only the address is stored. GR_Texture_Get reads it through the registry, so an unregistered
// entry has no effect.
void GR_Texture_SetFallbackImage(const uint8_t* tpe) { g_table.fallback_image = tpe; }

void TexturePages_Register(const uint8_t* entry) {
  // The registry does not own this memory; the entry must be removed, or the registry reset,
  // before its storage goes away.
  if (entry != nullptr) g_pages.valid.insert(reinterpret_cast<uintptr_t>(entry));
}

const uint8_t* TexturePages_Add(const TPE& entry) {
  auto block = std::make_unique<uint8_t[]>(kTPESize);
  TPE_Encode(entry, block.get());
  const uint8_t* p = block.get();
  g_pages.valid.insert(reinterpret_cast<uintptr_t>(p));
  // Moving the unique_ptr leaves the heap block where it is, so the address used as the key and
  // returned stays correct.
  g_pages.owned.emplace(reinterpret_cast<uintptr_t>(p), std::move(block));
  return p;
}

void TexturePages_Remove(const uint8_t* entry) {
  const uintptr_t key = reinterpret_cast<uintptr_t>(entry);
  g_pages.valid.erase(key);
  g_pages.owned.erase(key);
  if (g_table.fallback_image == entry) g_table.fallback_image = nullptr;
}

bool TexturePages_IsValid(const void* entry) {
  return entry != nullptr && g_pages.valid.count(reinterpret_cast<uintptr_t>(entry)) != 0;
}

const uint8_t* TexturePages_Find(uint64_t reference) {
  // On a 32-bit platform a larger number would be cut off by the cast and could match an unrelated
  // entry.
  if (reference == 0 || reference > UINTPTR_MAX) return nullptr;
  const auto key = static_cast<uintptr_t>(reference);
  return g_pages.valid.count(key) != 0 ? reinterpret_cast<const uint8_t*>(key) : nullptr;
}

bool TexturePages_Read(const void* entry, TPE* out) {
  if (!TexturePages_IsValid(entry) || out == nullptr) return false;
  *out = TPE_Decode(static_cast<const uint8_t*>(entry));
  return true;
}

void TexturePages_Reset() {
  g_pages.valid.clear();
  g_pages.owned.clear();
  g_table.fallback_image = nullptr;
}
