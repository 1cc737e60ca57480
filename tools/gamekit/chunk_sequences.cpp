/*
 * Writes the SEQN chunk and the sequence records in it. A record is one forward stream: no offsets
 * lead to its tracks, keyframes or events, so counts and kinds alone tell a reader where each part
 * ends. Tracks nest by recursion, and the kind found from a track's type name decides both whether
 * it has keyframes and how their channels are laid out. Messages and moments reuse the same
 * keyframe writer under kinds of their own.
 */
#include "gamekit/chunk_sequences.h"

#include <utility>

namespace gamekit {

namespace {

// These two kinds belong to the sequence's own keyframe lists. SequenceTrackKind does not return
// them, so no track can select their channel layouts.
constexpr int32_t kMessageKind = 15;
constexpr int32_t kMomentKind = 16;

void Name(DataWriter& w, const std::string& name) {
  if (name.empty()) {
    w.U32(0);
  } else {
    w.StringRef(name);
  }
}

// Presence is a separate flag here, so an empty text that is present still gets a reference,
// unlike in Name.
void OptionalText(DataWriter& w, const std::string& text, bool present) {
  if (present) {
    w.StringRef(text);
  } else {
    w.U32(0);
  }
}

// The flag tells a reader whether curve data follows; the index word is written in both cases.
void WriteCurveFields(DataWriter& w, const SeqChannelDesc& c) {
  w.I32(c.embedded_curve ? 1 : 0);
  w.I32(c.curve_index);
  if (c.embedded_curve) WriteEmbeddedCurve(w, c.curve);
}

// The kind is not stored with the channel, so the caller must pass the one belonging to the track
// or list. An unlisted kind writes the channel number alone.
void WriteChannel(DataWriter& w, int32_t kind, const SeqChannelDesc& c) {
  w.I32(c.channel);
  switch (kind) {
    case 1: case 5: case 7: case 13: case 14: case 18:  // one index or value
      w.I32(c.index);
      break;
    case 6:  // string
      OptionalText(w, c.text, c.has_text);
      break;
    case 2:  // audio
      w.I32(c.index);
      w.I32(c.emitter);
      w.I32(c.mode);
      break;
    case 17:  // text
      OptionalText(w, c.text, c.has_text);
      w.I32(c.wrap);
      w.I32(c.alignment);
      w.I32(c.font);
      break;
    case 3:  // real
      w.F32(c.value);
      WriteCurveFields(w, c);
      break;
    case 4:  // colour
      w.U32(c.colour);
      WriteCurveFields(w, c);
      break;
    case kMessageKind:
      w.I32(static_cast<int32_t>(c.messages.size()));
      for (const std::string& m : c.messages) Name(w, m);
      break;
    case kMomentKind: {
      // A non-negative name_count is written as given; a negative one derives the count from
      // has_function, 1 or 0. With count 0 no reference follows, even if a function is set.
      const int32_t count = c.name_count >= 0 ? c.name_count : (c.has_function ? 1 : 0);
      w.I32(count);
      if (count > 0) OptionalText(w, c.function, c.has_function);
      break;
    }
    default:
      break;
  }
}

void WriteKeyframes(DataWriter& w, int32_t kind, const std::vector<SeqKeyframeDesc>& keyframes) {
  w.I32(static_cast<int32_t>(keyframes.size()));
  for (const SeqKeyframeDesc& k : keyframes) {
    w.F32(k.frame);
    w.F32(k.length);
    w.I32(k.stretch);
    w.I32(k.disabled);
    w.I32(static_cast<int32_t>(k.channels.size()));
    for (const SeqChannelDesc& c : k.channels) WriteChannel(w, kind, c);
  }
}

// Kinds 8 to 11 are the clip mask, its mask and subject, and the group; 0 is an unknown type name.
// For these not even a zero keyframe count is written, and keyframes in the description are
// ignored.
bool HoldsKeyframes(int32_t kind) { return kind != 0 && kind != 8 && kind != 9 && kind != 10 && kind != 11; }

// All three counts come before the first tag, curve or child. Children are written whole, depth
// first, so a parent's keyframes come after those of its entire subtree.
void WriteTrack(DataWriter& w, const SeqTrackDesc& t) {
  Name(w, t.type_name);
  Name(w, t.name);
  w.I32(t.sub_type);
  w.I32(t.traits);
  w.I32(t.exclusive);
  w.I32(static_cast<int32_t>(t.tags.size()));
  w.I32(static_cast<int32_t>(t.owned_curves.size()));
  w.I32(static_cast<int32_t>(t.children.size()));
  for (const SeqTagDesc& tag : t.tags) {
    w.U32(tag.kind);
    // Only kind 0 carries a serial; other tags are a single word.
    if (tag.kind == 0) w.I32(tag.serial);
  }
  for (const AnimCurveDesc& curve : t.owned_curves) {
    // An owned curve is preceded by its type name, which a curve embedded in a keyframe channel is
    // not.
    w.StringRef("KZAnimCurve");
    WriteEmbeddedCurve(w, curve);
  }
  for (const SeqTrackDesc& child : t.children) WriteTrack(w, child);
  const int32_t kind = SequenceTrackKind(t.type_name);
  if (HoldsKeyframes(kind)) {
    w.Align(4);
    WriteKeyframes(w, kind, t.keyframes);
  }
}

}  // namespace

int32_t SequenceTrackKind(const std::string& type_name) {
  static const std::pair<const char*, int32_t> kKinds[] = {
      {"RealTrack", 3},      {"GraphicTrack", 1},      {"InstanceTrack", 14}, {"ParticleTrack", 18},
      {"ColourTrack", 4},    {"SpriteFramesTrack", 13}, {"SequenceTrack", 7}, {"AudioTrack", 2},
      {"TextTrack", 17},     {"GroupTrack", 11},       {"ClipMaskTrack", 8},  {"ClipMask_Mask", 9},
      {"ClipMask_Subject", 10}, {"StringTrack", 6},    {"BoolTrack", 5}};
  // The first two characters are skipped without being checked, so "KZRealTrack" is looked up as
  // "RealTrack" and gives 3. The size test keeps substr from throwing on shorter names.
  if (type_name.size() < 2) return 0;
  const std::string rest = type_name.substr(2);
  for (const auto& [name, kind] : kKinds) {
    if (rest == name) return kind;
  }
  return 0;
}

void WriteSequenceRecord(DataWriter& w, const SequenceDesc& s) {
  Name(w, s.name);
  w.I32(s.loop_mode);
  w.F32(s.playback_speed);
  w.I32(s.playback_speed_type);
  w.F32(s.length);
  w.I32(s.xorigin);
  w.I32(s.yorigin);
  w.F32(s.volume);
  WriteKeyframes(w, kMessageKind, s.messages);
  w.I32(static_cast<int32_t>(s.tracks.size()));
  for (const SeqTrackDesc& t : s.tracks) WriteTrack(w, t);
  w.I32(static_cast<int32_t>(s.events.size()));
  for (const SeqEventDesc& e : s.events) {
    w.I32(e.event_id);
    Name(w, e.function);
  }
  WriteKeyframes(w, kMomentKind, s.moments);
}

void WriteSeqn(DataWriter& w, const std::vector<SequenceDesc>& sequences) {
  w.BeginChunk("SEQN");
  w.U32(1);
  w.U32(static_cast<uint32_t>(sequences.size()));
  std::vector<std::string> labels;
  for (const SequenceDesc& s : sequences) {
    // An empty slot takes a label too, though it is neither referenced nor placed, so that
    // labels[i] matches sequences[i] below.
    labels.push_back(w.NewLabel("SEQN"));
    if (s.empty_slot) {
      w.U32(0);
    } else {
      w.Ref(labels.back());
    }
  }
  for (size_t i = 0; i < sequences.size(); ++i) {
    if (sequences[i].empty_slot) continue;
    // Aligning before the label makes the offset point at the record and not at padding left by
    // the previous one.
    w.Align(4);
    w.Label(labels[i]);
    WriteSequenceRecord(w, sequences[i]);
  }
  w.EndChunk();
}

}  // namespace gamekit
