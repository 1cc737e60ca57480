// The TXTR step: one texture per page record, the runtime id table, and the
// texture page entries' TXTR index rewritten to the runtime id; the TPAG
// entries and the fallback image's entry in the registry of valid page
// references.
#include <cstring>

#include "core/console.h"
#include "services/game_data.h"
#include "services/game_load_error.h"
#include "gfx/graphics.h"
#include "gfx/texture_groups.h"
#include "gfx/texture_table.h"
#include "vm/code_load_state.h"

namespace {

constexpr uint32_t kTextureEntrySize = 28;

uint32_t Word(uint64_t offset) {
  uint32_t v = 0;
  CodeLoad_ReadU32(offset, &v);
  return v;
}

int16_t Low16(uint32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }

// A record of an external page, or of a page whose image no decoder takes:
// it has the page's declared size and no image.
void MakeImageless(Texture* t, int16_t w, int16_t h) {
  t->inUse = true;
  t->borrowed = false;
  t->width = t->backendWidth = w;
  t->height = t->backendHeight = h;
  t->texelWidth = w != 0 ? 1.0f / static_cast<float>(w) : 1.0f;
  t->texelHeight = h != 0 ? 1.0f / static_cast<float>(h) : 1.0f;
}

}  // namespace

bool TXTR_Load(uint32_t data_offset, uint32_t size) {
  GameDataList list;
  if (!GameData_CheckListChunk("TXTR", data_offset, size, false, kTextureEntrySize, &list)) {
    return false;
  }
  for (uint32_t i = 0; i < list.count; ++i) {
    const uint32_t entry = GameData_ListWord(list, i);
    if (entry == 0) {
      GameLoad_Error("TXTR: entry %u has no record", i);
      return false;
    }
    const uint32_t image = Word(uint64_t{entry} + 24);
    const uint32_t image_size = Word(uint64_t{entry} + 8);
    if (image != 0 && !CodeLoad_Contains(image, image_size)) {
      GameLoad_Error("TXTR: the image data of entry %u lies outside the file", i);
      return false;
    }
  }

  GameDataInfo& info = GameData_Info();
  delete[] info.texture_ids;
  info.texture_ids = new int32_t[list.count > 0 ? list.count : 1];
  info.texture_id_count = static_cast<int32_t>(list.count);
  info.textures = list;
  const CodeLoadState& s = CodeLoad_State();
  for (uint32_t i = 0; i < list.count; ++i) {
    const uint64_t entry = GameData_ListWord(list, i);
    const uint32_t flags = Word(entry);
    const uint32_t image = Word(entry + 24);
    const int16_t w = Low16(Word(entry + 12)), h = Low16(Word(entry + 16));
    int32_t id = -1;
    if (image != 0) {
      id = GR_Texture_CreateFromWAD(s.base + image, Word(entry + 8), (flags & 1u) != 0);
      if (id < 0) {
        // Kept as a page without an image, so its entries still resolve.
        DebugOutputConsole.Output("TXTR: the image of page %u is in no form the decoders read\n", i);
        id = GR_Texture_CreateFromWAD(nullptr, 0, false);
        if (Texture* t = GR_Texture_GetRecord(id)) t->loadError = -1;
      }
    } else {
      id = GR_Texture_CreateFromWAD(nullptr, 0, false);
    }
    info.texture_ids[i] = id;
    Texture* t = GR_Texture_GetRecord(id);
    if (t == nullptr) continue;
    t->txtrIndex = static_cast<int32_t>(i);
    t->fileIndex = static_cast<int32_t>(Word(entry + 20));
    t->mipLevels = static_cast<int32_t>(Word(entry + 4));
    if (t->backend == nullptr) MakeImageless(t, w, h);
    if (t->mipLevels != 0 && t->backend != nullptr) {
      // Marked mip-mapped; the chain is cut at mipLevels + 1 levels.
      t->backend->flags |= Graphics::kTexWantsMips;
      t->backend->mip_limit = t->mipLevels;
    }
  }
  // The groups' texture lists from TXTR positions to table indices, each
  // listed record given its group.
  TextureGroups_ApplyTxtrRemap(info.texture_ids, info.texture_id_count);

  // The texture page entries keep a TXTR index in their 11th 16-bit field.
  const GameDataList& pages = info.texture_pages;
  for (uint32_t p = 0; p < pages.count; ++p) {
    const uint32_t page = GameData_ListWord(pages, p);
    if (page == 0 || !CodeLoad_Contains(uint64_t{page} + kTPETextureField, 2)) continue;
    int16_t index = 0;
    std::memcpy(&index, s.base + page + kTPETextureField, 2);
    if (index >= 0 && static_cast<uint32_t>(index) < list.count) {
      const int16_t id = static_cast<int16_t>(info.texture_ids[index]);
      std::memcpy(s.base + page + kTPETextureField, &id, 2);
    } else {
      DebugOutputConsole.Output("what!!!!\n");
    }
  }
  return true;
}

void TPAG_Register(const GameDataWordList& pages) {
  const CodeLoadState& s = CodeLoad_State();
  for (uint32_t p = 0; p < pages.count; ++p) {
    const uint32_t page = GameData_ListWord(pages, p);
    if (page != 0 && CodeLoad_Contains(page, kTPESize)) TexturePages_Register(s.base + page);
  }
}

void GameData_SetTextureFallback() {
  const GameDataInfo& info = GameData_Info();
  const uint8_t* entry = nullptr;
  if (info.fallback_image >= 0 && info.fallback_image < info.embedded_image_count) {
    const uint32_t record = info.embedded_images[info.fallback_image].record;
    if (record != 0 && CodeLoad_Contains(record, kTPESize)) {
      entry = CodeLoad_State().base + record;
      TexturePages_Register(entry);
    }
  }
  GR_Texture_SetFallbackImage(entry);
}
