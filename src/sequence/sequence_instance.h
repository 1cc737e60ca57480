// Sequence instances: one playing copy of a sequence, and the table of them.
// An instance holds its head, direction, speed scale, volume, paused,
// finished, started and wrapped flags, its evaluated nodes
// (sequence/sequence_evaluate.h), the instances and sounds of its instance
// and audio tracks (keyed by track path) and the particle systems of its
// particle tracks. Playback, events and the track kinds' steps act on it
// (sequence/sequence_playback.h, sequence_events.h, sequence_instance_tracks.h,
// sequence_audio_tracks.h).
//
// Instances and evaluated nodes are collected script objects (kinds 9 and
// 18) bound to the classes "SequenceInstance" and "SequenceEvalNode"
// (sequence/sequence_structs.h gives their properties). The table's slots
// are the instances' indices; an instance in the table is held by the
// game's object container, and once destroyed (its element ended) the
// collector frees it when nothing else holds it. Its nodes live as long as
// the instance or a script holds them.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/matrix.h"
#include "sprite/font.h"
#include "sequence/sequence_events.h"
#include "sequence/sequence_model.h"
#include "sequence/sequence_object.h"
#include "value/rvalue.h"

struct CRoom;
struct CLayerSequenceElement;
struct SequenceStackCopy;

// What one evaluation set on a node (the draw's flags).
enum : uint32_t {
  kEvalNode_ImageIndex = 1u << 0,
  kEvalNode_ImageSpeed = 1u << 1,
  kEvalNode_FrameSizeX = 1u << 2,
  kEvalNode_FrameSizeY = 1u << 3,
  kEvalNode_CharacterSpacing = 1u << 4,
  kEvalNode_LineSpacing = 1u << 5,
  kEvalNode_ParagraphSpacing = 1u << 6,
};

// The evaluated state of one track at the head, in a tree that mirrors the
// evaluated tracks (a node's next sibling is the next track walked).
struct SequenceEvalNode : public SequenceObject {
  SequenceEvalNode();
  ~SequenceEvalNode() override;
  bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;

  // The local matrix. A transform field written by script marks it stale
  // (matrixStale) instead of rebuilding it: LocalMatrix rebuilds it from the
  // fields when it is next needed, so a run of writes rebuilds it once.
  Matrix matrix{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  bool matrixStale = false;
  const Matrix& LocalMatrix() {
    if (matrixStale) [[unlikely]] RebuildMatrix();
    return matrix;
  }
  // matrix = the local matrix of the transform fields; no longer stale.
  void RebuildMatrix();
  float colourmultiply[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float colouradd[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float imageindex = 0.0f;
  float imagespeed = 1.0f;
  float imageTime = -1.0f;  // negative: none
  float frameSizeX = 0.0f;
  float frameSizeY = 0.0f;
  float characterSpacing = 0.0f;
  float lineSpacing = 0.0f;
  float paragraphSpacing = 0.0f;
  uint32_t flags = 0;
  SequenceEvalNode* next = nullptr;
  SequenceEvalNode* firstChild = nullptr;
  // What evaluation keeps (sequence/sequence_evaluate.h): the track last
  // evaluated, the head of the last parameter evaluation, the explicit
  // flags (bit 0 x origin and bit 1 y origin written, bit 2 image speed,
  // bit 3 image index applied), the parameter kinds recorded by exclusive
  // tracks and those written, and the values.
  SequenceEvalNode* parent = nullptr;
  const SequenceTrack* track = nullptr;
  float lastHead = -1.0f;
  uint8_t explicitFlags = 0;
  uint64_t appliedMask = 0;
  uint64_t setMask = 0;
  float posx = 0.0f, posy = 0.0f, rotation = 0.0f, scalex = 1.0f, scaley = 1.0f;
  float xorigin = 0.0f, yorigin = 0.0f;
  float gain = 1.0f, pitch = 1.0f, falloff = 0.0f;
  int32_t spriteIndex = -1;
  int32_t emitterIndex = -1, soundIndex = -1;  // audio tracks
  int32_t instanceId = -4;                     // instance tracks: none
  int32_t sequenceIndex = -1;                  // nested sequence tracks
  // The text effects a script wrote on a text node (owned; none until
  // then: the font's own effects draw).
  FontEffects* textEffects = nullptr;
};

// The instance an instance track made, under the track path it was made at.
// A path's items are the sequences, tracks, keyframes and keyframe data on
// the sequence stack (every one a sequence-family object); the sequence
// instance holding the entry keeps them alive, so no object made later can
// take one's address and match the path.
struct SequenceTrackInstance {
  std::vector<const void*> path;
  int32_t instanceId = -1;
  int32_t objectIndex = -1;  // the object to make in place of the keyframe's, -1 none
  bool owned = false;        // made for the sequence, destroyed with it
  const SequenceKeyframeData* data = nullptr;
};

// The sound state of one audio-track channel, under its track path.
struct SequenceTrackSound {
  std::vector<const void*> path;
  int32_t soundInstance = -1;
  int32_t playDirection = 1;
  int32_t emitter = -1;
};

struct SequenceInstance : public SequenceObject {
  SequenceInstance();
  // Leaves the table when still in it.
  ~SequenceInstance() override;
  bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;
  void Release(bool keepMap) override;
  void ClearWeakRefs() override;

  int32_t index = -1;  // its slot in the table
  int32_t sequenceIndex = -1;
  // The sequence it was given with the index (null: the index alone names
  // it); SequenceInstance_Sequence reads the two.
  Sequence* sequence = nullptr;
  float headPosition = 0.0f;
  float lastHeadPosition = 0.0f;
  float headDirection = 1.0f;
  float speedScale = 1.0f;
  uint8_t paused = 0;
  uint8_t finished = 0;
  uint8_t started = 0;  // the first update ran
  uint8_t wrapped = 0;  // the latest update's loop step hit an end
  int32_t elementId = -1;  // the element last found playing it
  SequenceEvalNode* evalNodes = nullptr;  // the first node; null until evaluated
  std::vector<SequenceEvalNode*> ownedNodes;  // every node made for it (collected)
  std::vector<SequenceTrackInstance> trackInstances;
  std::vector<SequenceTrackSound> trackSounds;
  float volume = 1.0f;
  bool destroying = false;  // layer_sequence_destroy runs the destroy member
  bool cleaningUp = false;  // its element's removal runs the clean-up member
  // Track id -> particle-system index (-1: none), and -> the particle
  // keyframe data last drawn for the track (kept alive by the instance, as
  // the paths are: a new data object at its address would pass for it).
  std::unordered_map<int32_t, int32_t> trackParticleSystems;
  std::unordered_map<int32_t, const SequenceKeyframeData*> trackParticleLastDrawn;
  bool inTable = false;
};

// ---- Instances ------------------------------------------------------------------------
// A new instance in the first free slot of the table; null when none is free.
SequenceInstance* SequenceInstance_Create();
// A new instance of the sequence; its index in the table (-1 when none is free).
int32_t SequenceInstance_New(int32_t sequence_index);
// The instance at an index; null when the index is outside or the entry empty.
SequenceInstance* SequenceInstance_Get(int32_t index);
// The sequence the instance plays: the one in the slot of its sequence
// index, unless it was given another that has left that slot (destroyed,
// and the slot perhaps another's now): null then, as for an empty slot.
inline Sequence* SequenceInstance_Sequence(const SequenceInstance* instance) {
  Sequence* in_slot = Sequence_Get(instance->sequenceIndex);
  return instance->sequence != nullptr && in_slot != instance->sequence ? nullptr : in_slot;
}
// The instance plays the sequence (its index and itself; null: index -1).
void SequenceInstance_SetSequence(SequenceInstance* instance, Sequence* sequence);
// The instance's track instances are released, its sounds freed and its
// particle systems destroyed; it leaves its slot and the container.
void SequenceInstance_Destroy(SequenceInstance* instance);
void SequenceInstance_Free(int32_t index);
int32_t SequenceInstance_TableCount();
void SequenceInstance_Pause(SequenceInstance* instance);
void SequenceInstance_Play(SequenceInstance* instance);
// The id of the element of the running room that plays the instance (the
// cache first), or -1.
int32_t SequenceInstance_FindElementId(SequenceInstance* instance);

// Calls `visit` once for every sequence element of the room's list: the
// list as it stands, in its order, then the elements added meanwhile (until
// none is new). Code run from a visit may end elements, and the list fills
// a removed element's place with its last one: elements ended before their
// turn are passed by, and none is skipped or met twice.
void SequenceElements_ForEach(CRoom* room, void (*visit)(CLayerSequenceElement* element, const void* context),
                              const void* context);

// Element hooks for Layer_SetSequenceHooks: activation makes an instance of
// the element's sequence (none when the sequence does not exist, or when its
// create member destroyed the element: false, the instance gone), removal
// frees it.
bool SequenceInstance_CreateForElement(CRoom* room, CLayerSequenceElement* element);
void SequenceInstance_FreeForElement(CRoom* room, CLayerSequenceElement* element);

// The write barrier from the instance to every object of a path it keeps
// (a track instance's, a sound's).
void SequenceInstance_HoldPath(SequenceInstance* instance, const std::vector<const void*>& path);
// Records the particle keyframe data last drawn for the track (null: none).
void SequenceInstance_SetParticleDrawn(SequenceInstance* instance, int32_t track_id, const SequenceKeyframeData* data);

// A new evaluated node appended to the parent's children, or to the
// instance's own node list without a parent.
SequenceEvalNode* SequenceInstance_AddNode(SequenceInstance* instance, SequenceEvalNode* parent);
// Records the instance made for the track path.
void SequenceInstance_AddTrackInstance(SequenceInstance* instance, const SequenceStackCopy& path,
                                       int32_t instance_id);
// The entry of the instance made for the track path, or null.
const SequenceTrackInstance* SequenceInstance_FindTrackInstance(const SequenceInstance* instance,
                                                                const SequenceStackCopy& path);

// Empties the instance table, the sequence table and the event count.
void SequenceInstances_Reset();
