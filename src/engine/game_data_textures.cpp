// The TXTR step: one texture per entry, the runtime id table, and the texture
// page entries' TXTR index rewritten to the runtime id.
#include <cstring>

#include "core/console.h"
#include "engine/game_data.h"
#include "engine/game_load_error.h"
#include "gfx/gfx_chunks_stand_in.h"
#include "vm/code_load_state.h"

namespace {

constexpr uint32_t kTextureEntrySize = 28;
constexpr uint32_t kPageTextureField = 20;

uint32_t Word(uint64_t offset) {
  uint32_t v = 0;
  CodeLoad_ReadU32(offset, &v);
  return v;
}

int32_t Low16Signed(uint32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }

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
  for (uint32_t i = 0; i < list.count; ++i) {
    const uint64_t entry = GameData_ListWord(list, i);
    const uint32_t flags = Word(entry);
    const uint32_t image = Word(entry + 24);
    int32_t id = 0;
    if (image != 0) {
      id = GR_Texture_CreateFromWAD(image, Word(entry + 8), (flags & 1u) != 0);
    } else {
      id = GR_Texture_AllocSlot();
    }
    info.texture_ids[i] = id;
    TextureRecord* t = GR_Texture_Get(id);
    if (t == nullptr) continue;
    t->txtr_index = static_cast<int32_t>(i);
    t->group_index = static_cast<int32_t>(Word(entry + 20));
    t->mip_count = static_cast<int32_t>(Word(entry + 4));
    // No back-end texture exists: the record takes the entry's size.
    const int32_t w = Low16Signed(Word(entry + 12));
    const int32_t h = Low16Signed(Word(entry + 16));
    t->width = w;
    t->height = h;
    t->texel_width = w != 0 ? 1.0f / static_cast<float>(w) : 1.0f;
    t->texel_height = h != 0 ? 1.0f / static_cast<float>(h) : 1.0f;
  }

  // The texture page entries keep a TXTR index in their 11th 16-bit field.
  const GameDataList& pages = info.texture_pages;
  CodeLoadState& s = CodeLoad_State();
  for (uint32_t p = 0; p < pages.count; ++p) {
    const uint32_t page = GameData_ListWord(pages, p);
    if (page == 0 || !CodeLoad_Contains(uint64_t{page} + kPageTextureField, 2)) continue;
    uint16_t index = 0;
    std::memcpy(&index, s.base + page + kPageTextureField, 2);
    if (index < list.count) {
      const uint16_t id = static_cast<uint16_t>(info.texture_ids[index]);
      std::memcpy(s.base + page + kPageTextureField, &id, 2);
    } else {
      DebugOutputConsole.Output("what!!!!\n");
    }
  }
  return true;
}
