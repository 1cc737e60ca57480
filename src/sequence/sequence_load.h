// The game data reader of sequences: the SEQN chunk (one sequence of the
// sequence table per record, in chunk order; an empty entry keeps its slot
// with an empty sequence) and the sequence a sprite record embeds. Every
// count, offset and record is checked against the chunk (or, for a sprite's
// sequence, the file): a count or offset beyond it, a record running past
// its end, a track type name that names no kind, an owned resource that is
// not a curve, a link to a serial that does not exist (links name tracks
// read before them), a link chain that loops or ends at a track of another
// kind, and tracks nested deeper than kSequenceMaxTrackDepth fail the load
// with one GameLoad_Error line.
//
// The loaded objects keep the normalised frames of message events and
// moments (a frame within 0.0002 below the length becomes the length) and
// their length 0; the file image is never written.
//
// Sequence_PrepareAll binds, once the game's functions are known, every
// table sequence's event functions to its event members ("event_create"
// ...) as method values without a bound self, and every moment's function
// name to the member "event" of its data (the name is freed then).
#pragma once

#include <cstdint>

struct Sequence;

constexpr int32_t kSequenceMaxTrackDepth = 256;

bool Sequence_LoadChunk(uint32_t data_offset, uint32_t size);
// Reads the record at [record, end) of the loaded block into a constructed
// sequence. False after GameLoad_Error.
bool Sequence_Load(Sequence* sequence, uint64_t record, uint64_t end);
// A sprite's embedded sequence at a file offset ({u32 unused; record}): a
// new sequence outside the table, kept alive by the object container; null
// after GameLoad_Error.
Sequence* Sequence_LoadEmbedded(uint32_t offset);
// Binds the event functions and moments of the table's sequences; true.
bool Sequence_BindEvents();
bool Sequence_PrepareAll();
// Forgets the sequences and the curves read from the data file.
void SequenceChunks_Reset();
