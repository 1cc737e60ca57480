// The sequence-instance table: an instance's head, direction, speed scale,
// volume, paused, finished, started and wrapped flags, its evaluated nodes
// (sequence/sequence_evaluate.h), the instances and sounds of its instance
// and audio tracks (keyed by track path) and the particle systems of its
// particle tracks. Playback, events and the track kinds' steps act on it
// (sequence/sequence_playback.h, sequence_events.h, sequence_instance_tracks.h,
// sequence_audio_tracks.h).
//
// stand-in: sequence instances are not script objects yet (no class, no
// struct values, not collected): the table owns plain records, and the
// evaluated node is a plain record of what evaluation and drawing use.
// Pause and play pause and resume the track sounds and clear the track
// instances' marks.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "sequence/sequence_events.h"
#include "sequence/sequence_model.h"
#include "core/matrix.h"
#include "value/rvalue.h"

struct CRoom;
struct FontEffects;
struct CLayerSequenceElement;
struct SequenceStackCopy;

// What one evaluation set on a node (the flags of SequenceEvalNode).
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
struct SequenceEvalNode {
  Matrix matrix{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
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
  const FontEffects* fontEffects = nullptr;  // none: the font's own
  uint32_t flags = 0;
  SequenceEvalNode* next = nullptr;
  SequenceEvalNode* firstChild = nullptr;
  // What evaluation keeps (sequence/sequence_evaluate.h): the track last
  // evaluated, the head of the last parameter evaluation, the explicit
  // flags (bit 2 image speed, bit 3 image index applied), the parameter
  // kinds recorded by exclusive tracks and those written, and the values.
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
};

// The instance an instance track made, under the track path it was made at.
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

struct SequenceInstanceRecord {
  int32_t index = -1;  // its slot in the table
  int32_t sequenceIndex = -1;
  float headPosition = 0.0f;
  float lastHeadPosition = 0.0f;
  float headDirection = 1.0f;
  float speedScale = 1.0f;
  uint8_t paused = 0;
  uint8_t finished = 0;
  uint8_t started = 0;  // the first update ran
  uint8_t wrapped = 0;  // the latest update's loop step hit an end
  SequenceEvalNode* evalNodes = nullptr;  // the first node; null until evaluated
  std::vector<std::unique_ptr<SequenceEvalNode>> ownedNodes;
  std::vector<SequenceTrackInstance> trackInstances;
  std::vector<SequenceTrackSound> trackSounds;
  float volume = 1.0f;
  // Track id -> particle-system index (-1: none), and -> the particle
  // keyframe data last drawn for the track.
  std::unordered_map<int32_t, int32_t> trackParticleSystems;
  std::unordered_map<int32_t, const SequenceKeyframeData*> trackParticleLastDrawn;
};

// ---- Instances ------------------------------------------------------------------------
// A new instance of the sequence; its index in the table (-1 when out of memory).
int32_t SequenceInstance_New(int32_t sequence_index);
// The instance at an index; null when the index is outside or the entry empty.
SequenceInstanceRecord* SequenceInstance_Get(int32_t index);
void SequenceInstance_Free(int32_t index);
int32_t SequenceInstance_TableCount();
void SequenceInstance_Pause(SequenceInstanceRecord* instance);
void SequenceInstance_Play(SequenceInstanceRecord* instance);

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


// Empties the instance table, the sequence table and the event count.
void SequenceInstances_StandInReset();
