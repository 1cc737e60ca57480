// Sequences and the sequence table. A sequence is a timeline in frames of
// nested tracks, with its stores of moments and message events, its
// playback settings and its event bindings. The table's slots are the
// sequences' indices: Sequence_Create gives the first free slot (the table
// doubling when full, 0 becoming 1), and table sequences stay alive through
// the game's object container until destroyed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sequence/keyframe_store.h"
#include "sequence/sequence_object.h"
#include "sequence/sequence_track.h"

// Sequence loop modes.
enum : int32_t { eSeqLoop_Once = 0, eSeqLoop_Loop = 1, eSeqLoop_PingPong = 2 };

// The event members of a sequence, by event id (0 to 6), and the eighth.
inline constexpr const char* kSequenceEventNames[7] = {
    "event_create",   "event_destroy", "event_clean_up",    "event_step",
    "event_step_begin", "event_step_end", "event_async_system"};
inline constexpr const char* kSequenceBroadcastMember = "event_broadcast_message";

struct Sequence : public SequenceObject {
  Sequence();
  bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;
  // A sequence still in the table leaves it (deleting everything at once).
  ~Sequence() override;
  // Leaves the table first (on the main thread, before the collector hands
  // the sequence to its worker).
  void Release(bool keepMap) override;
  void ClearWeakRefs() override;

  // Appends a top-level track (it becomes lastTrack); null is ignored.
  void AppendTrack(SequenceTrack* track);

  int32_t index = 0;
  std::string name;
  bool hasName = false;
  int32_t loopMode = eSeqLoop_Once;
  float playbackSpeed = 30.0f;
  int32_t playbackSpeedType = 0;  // 0 frames per second, 1 frames per game frame
  float length = 0.0f;            // frames
  float xOrigin = 0.0f;
  float yOrigin = 0.0f;
  float volume = 1.0f;
  uint8_t fromDataFile = 0;
  SequenceKeyframeStore* messageEventKeyframes = nullptr;
  SequenceKeyframeStore* momentKeyframes = nullptr;
  SequenceTrack* lastTrack = nullptr;
  SequenceTrack* firstTrack = nullptr;
  int32_t eventFunctionCount = 0;
  IntHashMap<int32_t> eventFunctions{8};  // event id -> function index
  bool inTable = false;                   // holds a slot of the table
};

// Appends a top-level track; a null sequence or track is ignored.
inline void Sequence_AppendTrack(Sequence* sequence, SequenceTrack* track) {
  if (sequence != nullptr) sequence->AppendTrack(track);
}

// ---- The table ----------------------------------------------------------------------
// A new empty sequence in the first free slot; null when none is free.
Sequence* Sequence_Create();
// Clears the sequence's slot (count - 1) and lets the container go of it;
// null or a sequence outside the table is ignored.
void Sequence_Destroy(Sequence* sequence);
bool Sequence_Exists(int32_t index);
Sequence* Sequence_Get(int32_t index);
const char* Sequence_GetName(int32_t index);
// The first sequence in slot order whose name equals the text byte for
// byte (unnamed ones never match), or null / -1.
Sequence* Sequence_FindByName(const char* name);
int32_t Sequence_FindIndexByName(const char* name);
// The length in frames; 0 when the index names none.
float Sequence_GetLength(int32_t index);
int32_t Sequence_SlotCount();
int32_t Sequence_FilledCount();
// Every sequence leaves the table and the container; the table is emptied.
void SequenceTable_Clear();
// Appends to `out` the object index of every channel of every instance
// track's keyframes in the track tree from `first` (walked from the list's
// last track along prev), skipping -1 and indices already there; recurses
// into sub-tracks and into the sequences that nested-sequence keyframes name
// (each sequence once, so nesting that loops ends).
void Sequence_CollectObjects(Sequence* sequence, SequenceTrack* first, std::vector<int32_t>* out);
// Destroys the sequences read from the game data file.
void Sequence_DropDataFileSequences();
