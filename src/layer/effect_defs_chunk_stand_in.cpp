// stand-in: see effect_defs_chunk_stand_in.h.
#include "layer/effect_defs_chunk_stand_in.h"

#include "vm/code_load_state.h"

namespace {
GameDataAssetList g_defs;
}

// The new list is built in a local and moved into g_defs only after the records pass, so a failed
// load leaves the earlier list in place.
bool EffectDefs_LoadChunk(uint32_t data_offset, uint32_t size) {
  GameDataAssetList defs;
  if (!GameData_LoadAssetList("FEDS", data_offset, size, true, true, &defs)) return false;
  for (uint32_t i = 0; i < defs.list.count; ++i) {
    const uint32_t record = GameData_ListWord(defs.list, i);
    uint32_t json = 0;
    const char* text = nullptr;
    // A zero entry is skipped, not treated as a failure.
    if (record == 0) continue;
    if (!GameData_CheckRecord("FEDS", record, 8, false)) return false;
    // The eight bytes checked above include this word.
    CodeLoad_ReadU32(uint64_t{record} + 4, &json);
    if (!GameData_ReadString("FEDS", json, &text)) return false;
  }
  g_defs = std::move(defs);
  return true;
}
const GameDataAssetList& EffectDefsChunk_Assets() { return g_defs; }
void EffectDefsChunk_Reset() { g_defs.Reset(); }
