// The game data reader of sequences.
//
// stand-in: the sequence records are not read yet. The reader checks the
// SEQN chunk's framing (a version word, then a list of records inside the
// file whose first word names them) and keeps the names; each entry becomes
// a sequence of the sequence table at its position (its name and data-file
// flag only; an empty entry's slot is left empty). Sequence_PrepareAll has
// nothing to prepare and succeeds.
#pragma once

#include <cstdint>

#include "services/game_data_reader.h"

bool Sequence_LoadChunk(uint32_t data_offset, uint32_t size);
bool Sequence_PrepareAll();
const GameDataAssetList& SequenceChunk_Assets();
// Forgets the list, the sequences and the curves read from the data file.
void SequenceChunks_Reset();
