// The sequence table and the sequence-instance table, as far as the layer
// reaches into them: a sequence's records (sequence_tracks_stand_in.h), and
// an instance's head, direction, speed scale, paused and finished flags,
// its evaluated nodes, the instances it made for its instance tracks (keyed
// by track path) and the particle systems of its particle tracks.
//
// stand-in: sequences and their instances are not built yet (no reading,
// evaluation, events or struct values). The sequence table holds the
// records that tests and tools put there; the instance table owns plain
// records whose evaluated nodes tests add; events only count; pause and
// play flip the paused flag; updating an element re-evaluates nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "sequence/sequence_tracks_stand_in.h"
#include "value/rvalue.h"

struct CRoom;
struct CLayerSequenceElement;
struct SequenceStackCopy;

// The instance an instance track made, under the track path it was made at.
struct SequenceTrackInstance {
  std::vector<const void*> path;
  int32_t instanceId = -1;
};

struct SequenceInstanceRecord {
  int32_t sequenceIndex = -1;
  float headPosition = 0.0f;
  float lastHeadPosition = 0.0f;
  float headDirection = 1.0f;
  float speedScale = 1.0f;
  uint8_t paused = 0;
  uint8_t finished = 0;
  SequenceEvalNode* evalNodes = nullptr;  // the first node; null until evaluated
  std::vector<std::unique_ptr<SequenceEvalNode>> ownedNodes;
  std::vector<SequenceTrackInstance> trackInstances;
  // Track id -> particle-system index (-1: none), and -> the particle
  // keyframe data last drawn for the track.
  std::unordered_map<int32_t, int32_t> trackParticleSystems;
  std::unordered_map<int32_t, const SequenceKeyframeData*> trackParticleLastDrawn;
};

// ---- Sequences --------------------------------------------------------------------
// Puts a new sequence of that length at an index (grows the table; a
// sequence there before is replaced) and returns it.
Sequence* Sequence_StandInSet(int32_t index, float length);
// stand-in: the sequence table's shape. The table has a number of slots
// (doubled when a new sequence finds no free one) and a count of filled
// slots; an empty slot is null.
// A new sequence in the first free slot, its index stored in it.
Sequence* Sequence_Create();
int32_t Sequence_SlotCount();
int32_t Sequence_FilledCount();
// The first sequence from slot 0 up whose name equals the text byte for
// byte (sequences without a name are skipped), or null.
Sequence* Sequence_FindByName(const char* name);
// Empties the slots of the sequences read from the game data file.
void Sequence_DropDataFileSequences();
// True when the index names a sequence.
bool Sequence_Exists(int32_t index);
// The sequence at an index, or null.
Sequence* Sequence_Get(int32_t index);
// The length in frames; 0 when the index names none.
float Sequence_GetLength(int32_t index);
// The sequence an argument names: a ref's index or a plain index (struct
// values, names and the ref type test are not built). -1 when none.
int32_t Sequence_FromArgument(const RValue* arg);

// ---- Instances ------------------------------------------------------------------------
// A new instance of the sequence; its index in the table (-1 when out of memory).
int32_t SequenceInstance_New(int32_t sequence_index);
// The instance at an index; null when the index is outside or the entry empty.
SequenceInstanceRecord* SequenceInstance_Get(int32_t index);
void SequenceInstance_Free(int32_t index);
int32_t SequenceInstance_TableCount();
void SequenceInstance_Pause(SequenceInstanceRecord* instance);
void SequenceInstance_Play(SequenceInstanceRecord* instance);
// Runs one of the instance's events (kind 1: "event_destroy"); counts them.
void SequenceInstance_RunEvent(SequenceInstanceRecord* instance, int32_t kind);
int32_t SequenceInstance_EventCount();

// Element hooks for Layer_SetSequenceHooks: activation makes an instance of
// the element's sequence (none when the sequence does not exist), removal
// frees it.
bool SequenceInstance_CreateForElement(CRoom* room, CLayerSequenceElement* element);
void SequenceInstance_FreeForElement(CRoom* room, CLayerSequenceElement* element);

// A new evaluated node appended to the parent's children, or to the
// instance's own node list without a parent.
SequenceEvalNode* SequenceInstance_StandInAddNode(SequenceInstanceRecord* instance, SequenceEvalNode* parent);
// Records the instance made for the track path.
void SequenceInstance_StandInAddTrackInstance(SequenceInstanceRecord* instance, const SequenceStackCopy& path,
                                              int32_t instance_id);
// The entry of the instance made for the track path, or null.
const SequenceTrackInstance* SequenceInstance_FindTrackInstance(const SequenceInstanceRecord* instance,
                                                                const SequenceStackCopy& path);

// Brings an element's instance up to date; from drawing it re-evaluates only
// a changed element and never moves the head. Nothing here evaluates.
void SequenceElement_Update(CRoom* room, CLayerSequenceElement* element, bool from_drawing);

// Empties both tables and the event count.
void SequenceInstances_StandInReset();
