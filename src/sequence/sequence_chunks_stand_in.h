// The game data readers of sequences and animation curves.
//
// stand-in: sequences and animation curves are not built yet. The readers
// check the SEQN and ACRV chunks' framing (a version word, then a list of
// records inside the file whose first word names them) and keep the names;
// each named SEQN entry becomes a sequence of the sequence table at its
// slot (its name, stored index and data-file flag only), each ACRV entry a
// curve of the curve table. Sequence_PrepareAll has nothing to prepare and
// succeeds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "services/game_data_reader.h"

bool Sequence_LoadChunk(uint32_t data_offset, uint32_t size);
bool AnimCurve_LoadChunk(uint32_t data_offset, uint32_t size);
bool Sequence_PrepareAll();
const GameDataAssetList& SequenceChunk_Assets();
const GameDataAssetList& AnimCurveChunk_Assets();
// Forgets both lists and the sequences and curves read from the data file.
void SequenceChunks_Reset();

// stand-in: the animation-curve table (the shape of the sequence table: a
// number of slots doubled when full, a count of filled slots, null for an
// empty slot). A curve has its name, stored index and data-file flag only.
struct AnimationCurve {
  int32_t index = -1;
  std::string name;
  bool hasName = false;
  uint8_t fromDataFile = 0;
};
// A new curve in the first free slot, its index stored in it.
AnimationCurve* AnimCurve_Create();
// Puts a new curve at a slot (growing the table; one there before is
// replaced), its index stored in it.
AnimationCurve* AnimCurve_StandInSet(int32_t slot);
AnimationCurve* AnimCurve_Get(int32_t slot);
int32_t AnimCurve_SlotCount();
int32_t AnimCurve_FilledCount();
// The first curve from slot 0 up whose name equals the text, or null.
AnimationCurve* AnimCurve_FindByName(const char* name);
// Empties the curve table.
void AnimCurve_StandInReset();
