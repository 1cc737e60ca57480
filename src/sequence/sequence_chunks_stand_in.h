// The game data readers of sequences and animation curves.
//
// stand-in: sequences and animation curves are not built yet. The readers
// check the SEQN and ACRV chunks' framing (a version word, then a list of
// records inside the file whose first word names them) and keep the names;
// Sequence_PrepareAll has nothing to prepare and succeeds.
#pragma once

#include <cstdint>

#include "services/game_data_reader.h"

bool Sequence_LoadChunk(uint32_t data_offset, uint32_t size);
bool AnimCurve_LoadChunk(uint32_t data_offset, uint32_t size);
bool Sequence_PrepareAll();
const GameDataAssetList& SequenceChunk_Assets();
const GameDataAssetList& AnimCurveChunk_Assets();
void SequenceChunks_Reset();
