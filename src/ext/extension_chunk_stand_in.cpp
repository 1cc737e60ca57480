// stand-in: see extension_chunk_stand_in.h.
#include "ext/extension_chunk_stand_in.h"

namespace {
// Filled by Extension_LoadChunk and emptied by ExtensionChunk_Reset; ExtensionChunk_Assets hands
// out a reference, so a reset shows through it.
GameDataAssetList g_extensions;
}

bool Extension_LoadChunk(uint32_t data_offset, uint32_t size) {
  return GameData_LoadAssetList("EXTN", data_offset, size, false, true, &g_extensions);
}
void Extension_PrepareAll() {}
const GameDataAssetList& ExtensionChunk_Assets() { return g_extensions; }
void ExtensionChunk_Reset() { g_extensions.Reset(); }
