// The game data reader of extension packages.
//
// stand-in: the extension subsystem does not read the EXTN chunk yet. The
// reader checks its list framing (records inside the file whose first word is
// a name inside the file) and keeps the names; no package, function or native
// library is defined, and Extension_PrepareAll has nothing to prepare.
#pragma once

#include <cstdint>

#include "services/game_data_reader.h"

bool Extension_LoadChunk(uint32_t data_offset, uint32_t size);
void Extension_PrepareAll();
const GameDataAssetList& ExtensionChunk_Assets();
void ExtensionChunk_Reset();
