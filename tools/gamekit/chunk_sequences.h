// gamekit's builder of sequences: the SEQN chunk and the sequence record a
// sprite embeds.
//
// SEQN: u32 version (1), u32 N, N record offsets (0: an empty sequence).
// A sequence record: {name, i32 loop mode, f32 playback speed, i32 speed
// type, f32 length, i32 x origin, i32 y origin, f32 volume, i32 message
// keyframe count, message keyframes, i32 track count, tracks, i32 event
// entry count, entries {i32 event id, name}, i32 moment count, moment
// keyframes}. A keyframe header is {f32 frame, f32 length, i32 stretch, i32
// disabled, i32 channel count}, then the channels of its list's kind.
//
// A track: {type name, name, i32 sub type, i32 traits, i32 exclusive, i32 tag
// count, i32 owned-resource count, i32 sub-track count, tags {u32 kind[, i32
// serial for kind 0]}, owned resources {"KZAnimCurve", embedded curve},
// sub-tracks, then for the kinds with keyframes the keyframe block: aligned
// to 4 bytes from the start of the file, i32 count, keyframes}. The channel
// record of each kind is in WriteChannel (chunk_sequences.cpp).
//
// The sprite's own sequence: {u32 0, sequence record} at the offset the
// sprite record names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gamekit/chunk_curves.h"
#include "gamekit/data_writer.h"

namespace gamekit {

// The track kind of a stored type name (its first two characters skipped);
// 0 when none matches.
int32_t SequenceTrackKind(const std::string& type_name);

// One channel of a keyframe. Which fields are written follows the track kind:
// index (graphic sprite, instance object, particle system, nested sequence,
// sprite frame, bool value, audio sound), emitter and mode (audio), text /
// has_text (string, text), wrap, alignment and font (text), value (real),
// colour (colour), the curve fields (real, colour), messages (message
// events), function / has_function (moments).
struct SeqChannelDesc {
  int32_t channel = 0;
  int32_t index = -1;
  int32_t emitter = -1;
  int32_t mode = 0;
  std::string text;
  bool has_text = true;
  int32_t wrap = 0;
  int32_t alignment = 0;
  int32_t font = -1;
  float value = 0;
  uint32_t colour = 0xFFFFFFFFu;
  bool embedded_curve = false;
  int32_t curve_index = -1;
  AnimCurveDesc curve;
  std::vector<std::string> messages;
  std::string function;
  bool has_function = false;
  int32_t name_count = -1;  // moments: the stored name count (-1: 1 with a function, else 0)
};

struct SeqKeyframeDesc {
  float frame = 0;
  float length = 1;
  int32_t stretch = 0;
  int32_t disabled = 0;
  std::vector<SeqChannelDesc> channels;
};

struct SeqTagDesc {
  uint32_t kind = 1;
  int32_t serial = 0;  // kind 0 only
};

struct SeqTrackDesc {
  std::string type_name;  // as stored, e.g. "KZRealTrack"
  std::string name;
  int32_t sub_type = 0;
  int32_t traits = 0;
  int32_t exclusive = 0;
  std::vector<SeqTagDesc> tags;
  std::vector<AnimCurveDesc> owned_curves;
  std::vector<SeqTrackDesc> children;
  std::vector<SeqKeyframeDesc> keyframes;
};

struct SeqEventDesc {
  int32_t event_id = 0;
  std::string function;  // "" writes offset 0
};

struct SequenceDesc {
  std::string name;
  bool empty_slot = false;  // SEQN writes offset 0 for it
  int32_t loop_mode = 0;
  float playback_speed = 60;
  int32_t playback_speed_type = 1;
  float length = 60;
  int32_t xorigin = 0, yorigin = 0;
  float volume = 1;
  std::vector<SeqKeyframeDesc> messages;
  std::vector<SeqTrackDesc> tracks;
  std::vector<SeqEventDesc> events;
  std::vector<SeqKeyframeDesc> moments;
};

void WriteSeqn(DataWriter& w, const std::vector<SequenceDesc>& sequences);
// One sequence record at the current offset.
void WriteSequenceRecord(DataWriter& w, const SequenceDesc& sequence);

}  // namespace gamekit
