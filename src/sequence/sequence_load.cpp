/*
 * Reads stored sequences into Sequence objects and later turns the function names they carry into
 * callable members. Sequence_LoadChunk walks the chunk's list of offsets and hands each record to
 * Sequence_Load, which reads the fields, the message keyframes, the track tree and the moments
 * through one moving cursor. The order of the reads is the stored layout, so a read added, dropped
 * or moved shifts everything after it. The first failure is passed up as false or null and ends
 * the load, leaving what was already built partly filled. Sequence_BindEvents is a separate pass
 * over the loaded sequences.
 */
#include "sequence/sequence_load.h"

#include <cstring>
#include <string>

#include "sequence/anim_curve.h"
#include "sequence/chunk_reader.h"
#include "sequence/sequence_model.h"
#include "services/game_load_error.h"
#include "value/gc.h"
#include "value/helper_builtins.h"
#include "value/object_container.h"
#include "vm/code_load_state.h"
#include "vm/function_numbers.h"

namespace {

// The smallest stored sizes, used to bound counts before anything is allocated. A keyframe header
// is five words (frame, length, stretch, disabled, channel count), a track header eight words, and
// a channel its number and at least one more word.
constexpr uint32_t kKeyframeHeaderBytes = 20;
constexpr uint32_t kTrackHeaderBytes = 32;
constexpr uint32_t kChannelMinBytes = 8;
constexpr float kFrameSnap = 0.0002f;

// The SEQN chunk's reads: counts checked against the rest of the chunk,
// string references against the file.
struct Reader : ChunkReader {
  Reader(uint64_t from, uint64_t to) : ChunkReader{from, to, "SEQN"} {}
  // A count of records of at least `min_bytes` each: negative is empty, more
  // than the rest of the chunk holds fails.
  bool Count(int32_t* out, uint32_t min_bytes, const char* what) {
    if (!S32(out, what)) return false;
    // Clamped before the cast below, where -1 would turn into a huge unsigned count.
    if (*out < 0) *out = 0;
    // Dividing the space left avoids an overflow in count times size: with 50 bytes left and
    // records of 20, a count of 2 passes and 3 fails.
    if (static_cast<uint64_t>(*out) > (end - at) / min_bytes) {
      GameLoad_Error("SEQN: %s of %d is more than the chunk holds", what, *out);
      return false;
    }
    return true;
  }
  // A string reference: 0 gives null.
  bool Text(const char** out, const char* what) {
    // True with a null result means that no string was stored, so callers test the pointer as well
    // as the return value.
    uint32_t ref = 0;
    if (!U32(&ref, what)) return false;
    *out = nullptr;
    if (ref == 0) return true;
    *out = CodeLoad_TextAt(ref);
    if (*out == nullptr) {
      GameLoad_Error("SEQN: %s at offset %u lies outside the file", what, ref);
      return false;
    }
    return true;
  }
  // Rounds the file offset up to a multiple of four: 13 becomes 16, and 16 stays.
  void Align4() { at = (at + 3) & ~uint64_t{3}; }
};

// The stored type names after their two-letter prefix, in comparison order.
struct KindName {
  const char* name;
  int32_t kind;
};
constexpr KindName kKindNames[] = {
    {"RealTrack", eSTT_Real},
    {"GraphicTrack", eSTT_Graphic},
    {"InstanceTrack", eSTT_Instance},
    {"ParticleTrack", eSTT_Particle},
    {"ColourTrack", eSTT_Colour},
    {"SpriteFramesTrack", eSTT_SpriteFrames},
    {"SequenceTrack", eSTT_Sequence},
    {"AudioTrack", eSTT_Audio},
    {"TextTrack", eSTT_Text},
    {"GroupTrack", eSTT_Group},
    {"ClipMaskTrack", eSTT_ClipMask},
    {"ClipMask_Mask", eSTT_ClipMask_Mask},
    {"ClipMask_Subject", eSTT_ClipMask_Subject},
    {"StringTrack", eSTT_String},
    {"BoolTrack", eSTT_Bool},
};

// Skips the first two characters whatever they are, so "abRealTrack" gives eSTT_Real. The length
// test keeps text + 2 inside the string, and 0 means no kind matched.
int32_t KindOfTypeName(const char* text) {
  if (text == nullptr || text[0] == '\0' || text[1] == '\0') return 0;
  for (const KindName& k : kKindNames) {
    if (std::strcmp(text + 2, k.name) == 0) return k.kind;
  }
  return 0;
}

// The keyframe header; the disabled word is read and dropped.
struct KeyframeHeader {
  float frame = 0, length = 0;
  int32_t stretch = 0;
  int32_t channels = 0;
};

bool ReadHeader(Reader* r, KeyframeHeader* h) {
  // The disabled word still has to be read, since that is what moves the cursor on to the channel
  // count.
  int32_t disabled = 0;
  return r->F32(&h->frame, "a keyframe's frame") && r->F32(&h->length, "a keyframe's length") &&
         r->S32(&h->stretch, "a keyframe's stretch") && r->S32(&disabled, "a keyframe's disabled word") &&
         r->Count(&h->channels, kChannelMinBytes, "a keyframe's channel count");
}

// Inserts the data under its channel (an equal channel replaces the earlier
// entry, left to the collector).
void PutChannel(KeyframeChannelMap* map, SequenceKeyframeData* data) { map->Insert(data->channel, data); }

// Adds a keyframe; one whose frame is taken is dropped with its map.
void AddKeyframe(SequenceKeyframeStore* store, float frame, float length, bool stretch, KeyframeChannelMap* map) {
  // The store takes over the map when it accepts the keyframe; otherwise the map is deleted here.
  // Either way the caller must not use or delete the map afterwards.
  if (!store->AddKeyframe(frame, length, stretch, map)) delete map;
}

// The message-event or moment keyframes of a sequence.
bool ReadSequenceKeyframes(Reader* r, Sequence* s, bool moments) {
  // Both blocks share one shape: a header, then for each channel its number and a count of
  // strings. A message channel keeps a list of texts, a moment channel a single function name.
  int32_t count = 0;
  if (!r->Count(&count, kKeyframeHeaderBytes, moments ? "the moment count" : "the message keyframe count"))
    return false;
  for (int32_t k = 0; k < count; ++k) {
    KeyframeHeader h;
    if (!ReadHeader(r, &h)) return false;
    float frame = h.frame;
    // A frame just short of the end is moved onto it: with a length of 60, frame 59.9999 becomes
    // 60, while 59.5 and frames past 60 stay as stored.
    if (s->length > frame && frame > s->length - kFrameSnap) frame = s->length;
    KeyframeChannelMap* map = KeyframeChannelMap_New();
    for (int32_t c = 0; c < h.channels; ++c) {
      int32_t channel = 0, n = 0;
      if (!r->S32(&channel, "a channel number") ||
          !r->Count(&n, 4, moments ? "a moment's name count" : "a message count")) {
        delete map;
        return false;
      }
      if (moments) {
        auto* data = new SequenceMomentKeyframeData();
        data->channel = channel;
        // The data goes into the map before its name is read, so a failed read has just the map to
        // delete; the data object is left to the collector.
        PutChannel(map, data);
        const char* name = nullptr;
        if (n > 0 && !r->Text(&name, "a moment's function name")) {
          delete map;
          return false;
        }
        if (name != nullptr) {
          data->eventName = name;
          data->hasEventName = true;
        }
        continue;
      }
      auto* data = new SequenceMessageEventKeyframeData();
      data->channel = channel;
      PutChannel(map, data);
      // Count has already checked that n references of four bytes fit in the chunk, which bounds
      // this reservation.
      data->events.reserve(static_cast<size_t>(n));
      for (int32_t m = 0; m < n; ++m) {
        const char* text = nullptr;
        if (!r->Text(&text, "a message text")) {
          delete map;
          return false;
        }
        // A missing text is kept as an empty string, so the later messages hold their positions in
        // the list.
        data->events.emplace_back(text != nullptr ? text : "");
      }
    }
    // These keyframes are stored with a length of 0; the length in their header is read but not
    // used.
    AddKeyframe(moments ? s->momentKeyframes : s->messageEventKeyframes, frame, 0.0f, h.stretch != 0, map);
  }
  return true;
}

// The curve fields of a real or colour channel.
bool ReadCurveRef(Reader* r, SequenceKeyframeData* owner, KeyframeCurveRef* ref) {
  // With the flag at 0 the channel refers to a curve by its index and nothing more follows.
  // Otherwise a whole curve record comes next, and the curve reader moves this reader's cursor
  // past it.
  if (!r->S32(&ref->embedded, "a channel's curve flag") || !r->S32(&ref->curveIndex, "a channel's curve index"))
    return false;
  if (ref->embedded == 0) return true;
  ref->curve = AnimCurve_ReadEmbedded(&r->at, r->end, false);
  if (ref->curve == nullptr) return false;
  // The owner is a collected object that now refers to the curve, so the collector has to be told
  // of the new reference.
  GC_WriteBarrier(owner, ref->curve);
  return true;
}

// One channel record of a track kind into a new data object.
SequenceKeyframeData* ReadChannel(Reader* r, int32_t kind) {
  // The kind decides how many words are consumed after the channel number, so it must match the
  // layout the record was stored with. Null means either a failed read or a kind with no data
  // object, and the caller stops in both cases.
  int32_t channel = 0;
  if (!r->S32(&channel, "a channel number")) return nullptr;
  SequenceKeyframeData* data = SequenceKeyframeData_New(kind);
  if (data == nullptr) return nullptr;
  data->channel = channel;
  bool ok = true;
  int32_t word = 0;
  const char* text = nullptr;
  switch (kind) {
    case eSKK_Graphic:
      ok = r->S32(&static_cast<SequenceGraphicKeyframeData*>(data)->spriteIndex, "a sprite index");
      break;
    case eSKK_Instance:
      ok = r->S32(&static_cast<SequenceInstanceKeyframeData*>(data)->objectIndex, "an object index");
      break;
    case eSKK_Particle:
      ok = r->S32(&static_cast<SequenceParticleKeyframeData*>(data)->particleSystemIndex, "a particle system index");
      break;
    case eSKK_Sequence:
      ok = r->S32(&static_cast<SequenceSequenceKeyframeData*>(data)->sequence, "a sequence index");
      break;
    case eSKK_SpriteFrames:
      ok = r->S32(&static_cast<SequenceSpriteFramesKeyframeData*>(data)->imageIndex, "an image index");
      break;
    case eSKK_Bool:
      ok = r->S32(&word, "a bool value");
      // The low byte alone decides: a word of 0x101 is true, 0x100 is false.
      static_cast<SequenceBoolKeyframeData*>(data)->value = (word & 0xFF) != 0;
      break;
    case eSKK_String: {
      auto* d = static_cast<SequenceStringKeyframeData*>(data);
      ok = r->Text(&text, "a string value");
      if (ok && text != nullptr) {
        d->value = text;
        d->hasValue = true;
      }
      break;
    }
    case eSKK_Audio: {
      auto* d = static_cast<SequenceAudioKeyframeData*>(data);
      ok = r->S32(&d->soundIndex, "a sound index") && r->S32(&d->emitterIndex, "an emitter index") &&
           r->S32(&d->playbackMode, "a playback mode");
      break;
    }
    case eSKK_Text: {
      auto* d = static_cast<SequenceTextKeyframeData*>(data);
      ok = r->Text(&text, "a text") && r->S32(&word, "a text's wrap") && r->S32(&d->alignment, "a text's alignment") &&
           r->S32(&d->fontIndex, "a font index");
      if (ok && text != nullptr) d->text = text;
      // Wrapping is on for a stored 1 and for no other value.
      d->wrap = word == 1;
      break;
    }
    case eSKK_Real: {
      auto* d = static_cast<SequenceRealKeyframeData*>(data);
      ok = r->F32(&d->value, "a real value") && ReadCurveRef(r, d, &d->curve);
      break;
    }
    case eSKK_Colour: {
      auto* d = static_cast<SequenceColourKeyframeData*>(data);
      ok = r->U32(&d->colour, "a colour") && ReadCurveRef(r, d, &d->curve);
      break;
    }
    // A kind without a case above reads nothing beyond its channel number.
    default:
      break;
  }
  return ok ? data : nullptr;  // a half-read object is left to the collector
}

// A track's keyframe block into the store at the end of its links.
bool ReadTrackKeyframes(Reader* r, SequenceTrack* track) {
  r->Align4();
  // A linked track adds its keyframes to the store of the track its links end at, so a frame
  // already present in that store is dropped by AddKeyframe.
  SequenceKeyframeStore* store = SequenceTrack_GetKeyframeStore(track);
  // The channels below are read by the store's kind, so a link to a track of another kind would
  // read this track's records with the wrong layout.
  if (store == nullptr || store->kind != track->keyframes->kind) {
    GameLoad_Error("SEQN: track %d's links end at no track of its kind", track->serial);
    return false;
  }
  int32_t count = 0;
  if (!r->Count(&count, kKeyframeHeaderBytes, "a track's keyframe count")) return false;
  for (int32_t k = 0; k < count; ++k) {
    KeyframeHeader h;
    if (!ReadHeader(r, &h)) return false;
    KeyframeChannelMap* map = KeyframeChannelMap_New();
    for (int32_t c = 0; c < h.channels; ++c) {
      SequenceKeyframeData* data = ReadChannel(r, store->kind);
      if (data == nullptr) {
        delete map;
        return false;
      }
      PutChannel(map, data);
    }
    AddKeyframe(store, h.frame, h.length, h.stretch != 0, map);
  }
  return true;
}

// A link tag: the serial must name a track that exists (one read before
// this one, or this one), and the chain from it must end without coming
// round.
bool ReadLink(Reader* r, SequenceTrack* track) {
  int32_t serial = 0;
  if (!r->S32(&serial, "a link tag's serial")) return false;
  if (TrackRegistry_Find(serial) == nullptr) {
    GameLoad_Error("SEQN: track %d links to serial %d, which names no track", track->serial, serial);
    return false;
  }
  // The link is set before the walk, so the chain checked is the one later lookups will follow.
  track->LinkTo(serial);
  // A chain without a loop can't visit more tracks than the registry holds. This bound ends a walk
  // caught in a loop that doesn't pass through this track, which the comparison with track alone
  // would miss.
  const int32_t hops = TrackRegistry_Count();
  SequenceTrack* at = TrackRegistry_Find(serial);
  for (int32_t n = 0; at != nullptr; ++n) {
    const auto* link = static_cast<const TrackLinkTag*>(at->FindTag(kTrackTag_Link));
    // A track linked to itself fails on the first pass. If track 5 links to 3 and 3 has no link,
    // the walk reaches null after one pass and the link is accepted.
    if (at == track || n > hops) {
      GameLoad_Error("SEQN: the links from track %d come round in a loop", track->serial);
      return false;
    }
    at = link != nullptr ? TrackRegistry_Find(link->serial) : nullptr;
  }
  return true;
}

// Reads one track and, by recursion, its sub-tracks: header, tags, owned curves, children, then
// its own keyframes. Tracks of a sequence start at depth 0, and the limit bounds the recursion on
// nested input.
SequenceTrack* ReadTrack(Reader* r, int32_t depth) {
  if (depth > kSequenceMaxTrackDepth) {
    GameLoad_Error("SEQN: tracks nest deeper than %d", kSequenceMaxTrackDepth);
    return nullptr;
  }
  const char* type_name = nullptr;
  if (!r->Text(&type_name, "a track's type name")) return nullptr;
  const int32_t kind = KindOfTypeName(type_name);
  if (kind == 0) {
    GameLoad_Error("SEQN: the track type name \"%s\" names no track kind", type_name != nullptr ? type_name : "");
    return nullptr;
  }
  SequenceTrack* track = SequenceTrack_New(kind);
  const char* name = nullptr;
  int32_t exclusive = 0, tags = 0, owned = 0, children = 0;
  if (!r->Text(&name, "a track's name") || !r->S32(&track->subType, "a track's sub type") ||
      !r->S32(&track->traits, "a track's traits") || !r->S32(&exclusive, "a track's exclusive word") ||
      !r->S32(&tags, "a track's tag count") || !r->S32(&owned, "a track's resource count") ||
      !r->S32(&children, "a track's sub-track count"))
    return nullptr;
  if (name != nullptr) track->name = name;
  track->exclusive = exclusive != 0;
  // The counts are checked once their records are read (each at least 4
  // bytes; sub-tracks at least a header).
  const uint64_t rest = (r->end - r->at) / 4;
  // The sum is taken in 64 bits, with negative counts as 0, so two large counts can't wrap past
  // the check. With 40 bytes left there is room for 10 words: 6 tags and 5 resources fail, and at
  // most one sub-track passes.
  if (static_cast<uint64_t>(tags < 0 ? 0 : tags) + static_cast<uint64_t>(owned < 0 ? 0 : owned) > rest ||
      (children > 0 && static_cast<uint64_t>(children) > (r->end - r->at) / kTrackHeaderBytes)) {
    GameLoad_Error("SEQN: track %d claims more tags, resources or sub-tracks than the chunk holds", track->serial);
    return nullptr;
  }
  if (tags > 0 && track->tags == nullptr) track->tags = new IntHashMap<TrackTag*>(8);
  for (int32_t t = 0; t < tags; ++t) {
    uint32_t tag_kind = 0;
    if (!r->U32(&tag_kind, "a tag's kind")) return nullptr;
    // A link tag carries a serial after its kind, while the hidden and disabled tags are the kind
    // word alone. Any other kind is passed over after that one word.
    if (tag_kind == kTrackTag_Link) {
      if (!ReadLink(r, track)) return nullptr;
    } else if (tag_kind == kTrackTag_Hidden || tag_kind == kTrackTag_Disabled) {
      track->SetTag(new TrackTag(static_cast<int32_t>(tag_kind)));
    }
  }
  for (int32_t o = 0; o < owned; ++o) {
    const char* type = nullptr;
    if (!r->Text(&type, "an owned resource's type name")) return nullptr;
    // An empty type reference has no resource record after it, so the next entry follows directly.
    if (type == nullptr) continue;
    if (std::strcmp(type, "KZAnimCurve") != 0) {
      GameLoad_Error("SEQN: track %d owns a resource of the unknown type \"%s\"", track->serial, type);
      return nullptr;
    }
    AnimationCurve* curve = AnimCurve_ReadEmbedded(&r->at, r->end, true);
    if (curve == nullptr) return nullptr;
    track->AddOwnedCurve(curve);
  }
  for (int32_t c = 0; c < children; ++c) {
    SequenceTrack* child = ReadTrack(r, depth + 1);
    if (child == nullptr) return nullptr;
    track->AppendChild(child);
  }
  // Read last because finding the store follows the link tag, which must be set by then. A track
  // without a store of its own has no keyframe block to read.
  if (track->keyframes != nullptr && !ReadTrackKeyframes(r, track)) return nullptr;
  return track;
}

}  // namespace

// Fills the sequence in place, so after a false return it holds whatever was read up to the
// failure. A null sequence counts as success and reads nothing.
bool Sequence_Load(Sequence* s, uint64_t record, uint64_t end) {
  if (s == nullptr) return true;
  Reader r{record, end};
  const char* name = nullptr;
  int32_t xorigin = 0, yorigin = 0;
  if (!r.Text(&name, "a sequence's name") || !r.S32(&s->loopMode, "a loop mode") ||
      !r.F32(&s->playbackSpeed, "a playback speed") || !r.S32(&s->playbackSpeedType, "a playback speed type") ||
      !r.F32(&s->length, "a sequence's length") || !r.S32(&xorigin, "an x origin") ||
      !r.S32(&yorigin, "a y origin") || !r.F32(&s->volume, "a volume"))
    return false;
  if (name != nullptr) {
    s->name = name;
    s->hasName = true;
  }
  // The origin is stored as whole numbers but kept as floats.
  s->xOrigin = static_cast<float>(xorigin);
  s->yOrigin = static_cast<float>(yorigin);
  if (!ReadSequenceKeyframes(&r, s, false)) return false;
  int32_t tracks = 0;
  if (!r.Count(&tracks, kTrackHeaderBytes, "the track count")) return false;
  for (int32_t t = 0; t < tracks; ++t) {
    SequenceTrack* track = ReadTrack(&r, 0);
    if (track == nullptr) return false;
    s->AppendTrack(track);
  }
  int32_t events = 0;
  // Each entry is an id and a name reference, four bytes each.
  if (!r.Count(&events, 8, "the event function count")) return false;
  s->eventFunctionCount = 0;
  for (int32_t e = 0; e < events; ++e) {
    int32_t id = 0;
    const char* function = nullptr;
    if (!r.S32(&id, "an event id") || !r.Text(&function, "an event function's name")) return false;
    if (function == nullptr || function[0] == '\0') continue;
    // Counts each entry that has a name, even when its id is out of range or the function isn't
    // found. Of three entries, one unnamed and one with id 9, the count is 2 and the map gets at
    // most one.
    ++s->eventFunctionCount;
    int32_t index = -1;
    // Ids outside the seven events name no member and are passed over.
    if (id >= 0 && id < 7 && Function_FindIndex(function, &index)) s->eventFunctions.Insert(id, index);
  }
  return ReadSequenceKeyframes(&r, s, true);
}

bool Sequence_LoadChunk(uint32_t data_offset, uint32_t size) {
  const uint64_t chunk_end = static_cast<uint64_t>(data_offset) + size;
  Reader head{data_offset, chunk_end};
  uint32_t version = 0, count = 0;
  if (!head.U32(&version, "the version word") || !head.U32(&count, "the sequence count")) return false;
  // Checked first so that the whole offset list is known to lie inside the chunk before the loop
  // reads it.
  if (count > (chunk_end - head.at) / 4) {
    GameLoad_Error("SEQN: a list of %u sequences does not fit the chunk", count);
    return false;
  }
  const uint64_t list = head.at;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t offset = 0;
    CodeLoad_ReadU32(list + 4ull * i, &offset);
    // A record may not start inside the list itself: with the list at 1000 and 3 entries, offsets
    // from 1012 up to the chunk's end are accepted. An offset of 0 marks an entry without a
    // record.
    if (offset != 0 && (offset < list + 4ull * count || offset >= chunk_end)) {
      GameLoad_Error("SEQN: sequence %u's record at offset %u lies outside the chunk", i, offset);
      return false;
    }
    // An entry without a record still gets a sequence, left with its default values, so one is
    // created for each place in the list.
    Sequence* sequence = Sequence_Create();
    if (sequence == nullptr) {
      GameLoad_Error("SEQN: no slot for sequence %u", i);
      return false;
    }
    // Marked before the record is read, so a sequence whose load fails carries the mark too.
    sequence->fromDataFile = 1;
    if (offset != 0 && !Sequence_Load(sequence, offset, chunk_end)) return false;
  }
  return true;
}

// Reads a sequence stored outside the chunk's list, so the bound is the size of the whole file.
// One word comes before the record and is dropped: for offset 400 the record starts at 404.
Sequence* Sequence_LoadEmbedded(uint32_t offset) {
  const uint64_t end = CodeLoad_State().size;
  auto* sequence = new Sequence();
  ObjectContainer_Add(sequence);
  Reader r{offset, end};
  uint32_t unused = 0;
  if (!r.U32(&unused, "a sprite's sequence") || !Sequence_Load(sequence, r.at, end)) {
    ObjectContainer_Remove(sequence);  // left to the collector
    return nullptr;
  }
  return sequence;
}

// Finding no function is not an error: the member is left unset and the pass goes on, so the
// result is true in every case.
bool Sequence_BindEvents() {
  for (int32_t i = 0; i < Sequence_SlotCount(); ++i) {
    Sequence* s = Sequence_Get(i);
    if (s == nullptr) continue;
    uint32_t at = 0;
    while (auto* e = IntHashMap_Next(&s->eventFunctions, &at)) {
      // The key indexes the table of seven event names below, so it is checked here as well as at
      // loading.
      if (e->key < 0 || e->key >= 7) continue;
      RValue method;
      RValue_SetReal(&method, -1.0);
      if (!Helper_MakeMethodValue(e->value, &method, nullptr, nullptr)) continue;
      // SetMemberValue stores nothing into a sequence that takes no members.
      s->SetMemberValue(kSequenceEventNames[e->key], &method, 0);
      RValue_Free(&method);
    }
    SequenceKeyframeStore* moments = s->momentKeyframes;
    const int32_t count = moments != nullptr ? moments->GetCount() : 0;
    for (int32_t k = 0; k < count; ++k) {
      // One data object per keyframe is bound, the one found for its first channel.
      auto* data = Keyframe_FirstChannelOf<SequenceMomentKeyframeData>(moments->Get(k));
      if (data == nullptr) continue;
      int32_t index = -1;
      if (data->hasEventName && Function_FindIndex(data->eventName.c_str(), &index)) {
        RValue method;
        RValue_SetReal(&method, -1.0);
        if (Helper_MakeMethodValue(index, &method, nullptr, nullptr)) {
          data->SetMemberValue("event", &method, 0);
          RValue_Free(&method);
        }
      }
      // The name is dropped whether or not a function was found, so a second pass binds no moment
      // again. The entries in eventFunctions are kept, so those members would be set again.
      data->eventName.clear();
      data->hasEventName = false;
    }
  }
  return true;
}

bool Sequence_PrepareAll() { return Sequence_BindEvents(); }

// The data file's sequences are dropped before its curves, which their keyframes can refer to.
// Curves without the fromDataFile mark stay in their slots.
void SequenceChunks_Reset() {
  Sequence_DropDataFileSequences();
  for (int32_t i = 0; i < AnimCurve_SlotCount(); ++i) {
    AnimationCurve* curve = AnimCurve_Get(i);
    if (curve != nullptr && curve->fromDataFile != 0) AnimCurve_Delete(curve);
  }
}
