// Sequences as records: a sequence's playback settings and its tree of
// tracks, a track's keyframe store, keyframes with their channel entries
// and keyframe data, and the evaluated nodes that one evaluation of a
// sequence instance makes, one per drawn track.
//
// stand-in: sequences are not built yet. Nothing reads these records from
// the game data and nothing evaluates them: tests and tools build them
// directly. Only what the sequence drawing and the sprite queries read is
// here; a keyframe's data is one record with the fields of every kind the
// drawing reads (sprite, nested sequence, instance, particle, text, sprite
// frames), and a keyframe's channel map is a list of entries in storage
// order (an entry whose key is not positive is an empty slot).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/matrix.h"

struct FontEffects;

enum SequenceTrackType : int32_t {
  eSTT_Graphic = 1,
  eSTT_Audio = 2,
  eSTT_Real = 3,
  eSTT_Colour = 4,
  eSTT_Bool = 5,
  eSTT_String = 6,
  eSTT_Sequence = 7,
  eSTT_ClipMask = 8,
  eSTT_ClipMask_Mask = 9,
  eSTT_ClipMask_Subject = 10,
  eSTT_Group = 11,
  eSTT_SpriteFrames = 13,
  eSTT_Instance = 14,
  eSTT_Text = 17,
  eSTT_Particle = 18,
};

// Sequence loop modes.
enum : int32_t { eSeqLoop_Once = 0, eSeqLoop_Loop = 1, eSeqLoop_PingPong = 2 };

struct SequenceKeyframeData {
  int32_t spriteIndex = -1;    // graphic
  int32_t sequenceIndex = -1;  // nested sequence
  int32_t objectIndex = -1;    // instance: the object the instance is made from
  int32_t particleAsset = -1;  // particle: the particle-system asset
  int32_t frameIndex = -1;     // sprite frames
  std::string text;            // text (empty: none)
  bool wrap = false;           // text
  int32_t alignment = 0;       // text: horizontal in the low byte, vertical in the next
  int32_t fontIndex = -1;      // text
};

struct SequenceChannel {
  int32_t key = 1;  // the channel; not positive: an empty slot
  std::unique_ptr<SequenceKeyframeData> data;
};

struct SequenceKeyframe {
  float key = 0.0f;     // start, frames
  float length = 1.0f;  // frames
  bool stretch = false;
  std::vector<SequenceChannel> channels;
  // Adds an entry under the channel and returns its data.
  SequenceKeyframeData* AddChannel(int32_t channel);
};

// Keyframes ordered by their start.
struct KeyframeStore {
  std::vector<SequenceKeyframe> keyframes;
  // Appends a keyframe (callers keep the order).
  SequenceKeyframe* Add(float key, float length, bool stretch = false);
};

struct SequenceTrack {
  int32_t id = 0;
  int32_t type = 0;  // SequenceTrackType
  SequenceTrack* firstChild = nullptr;
  SequenceTrack* next = nullptr;
  SequenceTrack* linkedTrack = nullptr;
  // Bit n set: trait n is in the track's trait set. Trait 1 hides the track,
  // trait 2 disables it.
  uint32_t traits = 0;
  KeyframeStore keyframes;

  bool IsVisible() const { return (traits & (1u << 1)) == 0; }
  bool IsEnabled() const { return (traits & (1u << 2)) == 0; }
  void SetVisible(bool on) { traits = on ? traits & ~(1u << 1) : traits | (1u << 1); }
  void SetEnabled(bool on) { traits = on ? traits & ~(1u << 2) : traits | (1u << 2); }
};

struct Sequence {
  int32_t index = -1;
  // stand-in: the name (hasName false: none) and the flag of sequences read
  // from the game data file, as the asset lookup reads them.
  std::string name;
  bool hasName = false;
  uint8_t fromDataFile = 0;
  int32_t loopMode = eSeqLoop_Once;
  float playbackSpeed = 60.0f;
  int32_t playbackSpeedType = 0;  // 0 frames per second, otherwise frames per game frame
  float length = 0.0f;            // frames
  float xOrigin = 0.0f;
  float yOrigin = 0.0f;
  SequenceTrack* tracks = nullptr;  // the first track
  std::vector<std::unique_ptr<SequenceTrack>> ownedTracks;
};

// A new track appended to the parent's children, or to the sequence's own
// track list without a parent.
SequenceTrack* Sequence_StandInAddTrack(Sequence* sequence, SequenceTrack* parent, int32_t type, int32_t id);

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
};

// ---- Accessors ------------------------------------------------------------------
SequenceTrack* SequenceTrack_GetLinkedTrack(const SequenceTrack* track);
// The store the track's keyframes come from: the end of its chain of linked
// tracks (its own without one); null for a chain that runs in a circle.
const KeyframeStore* SequenceTrack_GetKeyframeStore(const SequenceTrack* track);
int32_t SequenceTrack_GetNumKeyframes(const SequenceTrack* track);
// The keyframe's first channel entry with a positive key, or null.
SequenceKeyframeData* Keyframe_FirstChannel(const SequenceKeyframe* keyframe);

// The index of the keyframe active at `time`, or -1. A keyframe is active on
// [key, key + length); a stretched one on [key, next key), the last
// stretched one from its key on; the last keyframe also when the time equals
// `end` and it ends exactly there.
int32_t KeyframeStore_FindAt(const KeyframeStore* store, float time, float end);
// A keyframe's length; for a stretched one the next keyframe's key (or
// `end`) minus its key minus 1.
float KeyframeStore_GetLength(const KeyframeStore* store, int32_t index, float end);
// The keyframe at an index, or null.
const SequenceKeyframe* KeyframeStore_Get(const KeyframeStore* store, int32_t index);
