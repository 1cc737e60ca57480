// The property tables of sequences, tracks, keyframes, keyframe stores,
// keyframe data and sequence instances.
#include "sequence/sequence_structs.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "core/console.h"
#include "sequence/anim_curve.h"
#include "sequence/sequence_evaluate.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_model.h"
#include "sequence/sequence_struct_access.h"
#include "sequence/sequence_table.h"
#include "services/async_event.h"
#include "services/frame_values.h"
#include "value/arg_getters.h"
#include "value/gc.h"
#include "value/script_object.h"

using namespace seq_access;

namespace {


// ---- Field accessors by member pointer -----------------------------------------------------

// The field as a number (self an object of T's kind).
template <typename T, auto M>
double ReadNumber(CScriptObject* self) {
  // The cast is unchecked, so the caller must have tested the kind first. GetNumber does that
  // through ScalarGet, while the native table hands the kind over beside this function.
  return static_cast<double>(static_cast<T*>(self)->*M);
}
// One body serves the plain number properties: T is the class, K its object kind and M the field.
// A wrong kind, a missing argument or an index leaves result as the caller passed it, and the
// index also raises the not-an-array error.
template <typename T, int32_t K, auto M>
RValue* GetNumber(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  if (T* o = ScalarGet<T>(self, K, argc, args)) RValue_SetReal(result, ReadNumber<T, M>(o));
  return result;
}
// A number into a float field (self an object of T's kind).
template <typename T, auto M>
void StoreFloat(CScriptObject* self, double value) {
  // The number is narrowed to float, so a value such as 0.1 reads back as the nearest float and
  // not as the double that was written.
  static_cast<T*>(self)->*M = static_cast<float>(value);
}
template <typename T, int32_t K, auto M>
RValue* SetFloat(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  // The value is converted only after ScalarSet has accepted the object and the index, so a
  // refused write does not run the conversion.
  if (T* o = ScalarSet<T>(self, K, argc, args)) StoreFloat<T, M>(o, Number(args[0]));
  return result;
}
template <typename T, int32_t K, auto M>
RValue* SetInt(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  // No range test is made here. Fields with a limited set of values go through SetEnum or a setter
  // of their own.
  if (T* o = ScalarSet<T>(self, K, argc, args)) o->*M = RValue_ToInt32(args[0]);
  return result;
}
template <typename T, int32_t K, auto M>
RValue* SetFlag(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  if (T* o = ScalarSet<T>(self, K, argc, args)) {
    using Field = std::remove_reference_t<decltype(o->*M)>;
    // Whatever RValue_ToBool takes as true is stored as 1 in the field's own type, so reading the
    // flag back through GetNumber gives 0 or 1 and not the number written. The reference has to be
    // stripped because decltype of o->*M is a reference type.
    o->*M = static_cast<Field>(RValue_ToBool(args[0]) ? 1 : 0);
  }
  return result;
}

// A float clamped to 0 unless greater than 0 (NaN gives 0).
float NotBelowZero(double v) { return v > 0.0 ? static_cast<float>(v) : 0.0f; }

// ---- Keyframe arrays (track, store and sequence stores) ------------------------------------

void ReadKeyframes(RValue* result, const RValue* index, const SequenceKeyframeStore* store) {
  // The missing store is tested before the index, so an indexed read also gives -1 here and no
  // index error.
  if (store == nullptr) {
    RValue_SetReal(result, -1.0);
    return;
  }
  ReadObjectList(result, index, store->keyframes);
}

// Replaces the whole list. The entries are checked into a vector of their own first, so a bad
// entry at any position leaves the store as it was. The order of the array is kept as given, with
// no sorting by frame, and a keyframe listed twice stays twice. The text in missing is raised when
// there is no store to write to.
void WriteKeyframes(SequenceKeyframeStore* store, const RValue* value, const RValue* index, const char* missing) {
  if (HasIndex(index)) {
    Error_Raise("Can't currently set an individual element of the keyframes property");
    return;
  }
  if (store == nullptr) {
    Error_Raise("%s", missing);
    return;
  }
  const RefArray* a = ArrayOf(value);
  // A value that is not an array is ignored without an error and the old list stays.
  if (a == nullptr) return;
  // An array of length 0 may come without storage. It passes this test, skips the loop and empties
  // the store.
  if (a->length > 0 && a->pElements == nullptr) {
    Error_Raise("Invalid value found in keyframe array passed to keyframes property");
    return;
  }
  std::vector<SequenceKeyframe*> next;
  next.reserve(static_cast<size_t>(a->length));
  for (int32_t i = 0; i < a->length; ++i) {
    CScriptObject* k = StructOfKind(&a->pElements[i], kObjectKind_SequenceKeyframe);
    if (k == nullptr) {
      Error_Raise("Invalid value found in keyframe array passed to keyframes property");
      return;
    }
    next.push_back(static_cast<SequenceKeyframe*>(k));
  }
  // Nothing in the store changes before this line, as each return above comes earlier.
  store->keyframes.assign(next.begin(), next.end());
  // The collector keeps generations and remembered sets, so it has to be told of each reference
  // stored in an object that may be older than what it points to. The same call follows the other
  // stored references below.
  for (SequenceKeyframe* k : store->keyframes) GC_WriteBarrier(store, k);
  // The list is new even where its keyframes are older than the points
  // cached from the last one.
  store->Touch();
}

// ---- Track lists ---------------------------------------------------------------------------

std::vector<SequenceTrack*> ListOf(SequenceTrack* last) {
  // Walks from the last track back through prev, so the result starts with the last one: a list
  // linked A, B, C comes out as C, B, A. The getters index into this order, which makes index 0
  // the last track.
  std::vector<SequenceTrack*> out;
  for (SequenceTrack* t = last; t != nullptr; t = t->prev) out.push_back(t);
  return out;
}

// Takes the track out of the list it is in: its parent's, or a table
// sequence's top-level list.
void Detach(SequenceTrack* track) {
  // Both stay null when the track is in no parent and in no table sequence, as with a track just
  // made. The code below then only mends the neighbours' links, if there are any.
  SequenceTrack** first = nullptr;
  SequenceTrack** last = nullptr;
  if (track->parent != nullptr) {
    first = &track->parent->firstChild;
    last = &track->parent->lastChild;
  } else {
    // A top-level track has no pointer to its sequence, so the sequences of the table are searched
    // for it. The break leaves only the inner loop; the test on first ends the outer one.
    for (int32_t i = 0; i < Sequence_SlotCount() && first == nullptr; ++i) {
      Sequence* s = Sequence_Get(i);
      if (s == nullptr) continue;
      for (SequenceTrack* t = s->lastTrack; t != nullptr; t = t->prev) {
        if (t == track) {
          first = &s->firstTrack;
          last = &s->lastTrack;
          break;
        }
      }
    }
  }
  // Each side is mended on its own: a neighbour takes over the link, or else the end of the list
  // moves. Taking C out of A, B, C sets B's next to null and, as C has no next, moves the last
  // pointer to B. A track that was alone leaves both ends null.
  if (track->prev != nullptr) track->prev->next = track->next;
  else if (first != nullptr && *first == track) *first = track->next;
  if (track->next != nullptr) track->next->prev = track->prev;
  else if (last != nullptr && *last == track) *last = track->prev;
  // Cleared last, because the lines above still read both links. The track can be put in another
  // list after this.
  track->prev = track->next = nullptr;
  track->parent = nullptr;
}

// Replaces a track list by the array's tracks; owner_track null for a
// sequence's top-level list.
void WriteTracks(CScriptObject* owner, SequenceTrack* owner_track, SequenceTrack** first, SequenceTrack** last,
                 const RValue* value, const RValue* index) {
  // Works in two halves. Up to the end of the entry loop it only reads, so a refused array leaves
  // the list untouched; after that it empties the old list, pulls the new members out of wherever
  // they were and links them in.
  if (HasIndex(index)) {
    Error_Raise("Can't currently set an individual element of the tracks property");
    return;
  }
  const RefArray* a = ArrayOf(value);
  if (a == nullptr) return;
  if (a->length > 0 && a->pElements == nullptr) {
    Error_Raise("Invalid array passed to tracks property");
    return;
  }
  std::vector<SequenceTrack*> entries;
  for (int32_t i = 0; i < a->length; ++i) {
    CScriptObject* t = StructOfKind(&a->pElements[i], kObjectKind_SequenceTrack);
    if (t == nullptr) {
      Error_Raise("Entry %d in array passed to tracks property is not a track", i);
      return;
    }
    auto* track = static_cast<SequenceTrack*>(t);
    // Climbs from the owner through its parents. Taking one of them as a child would close the
    // tree into a ring, and walks along parent would not end. A sequence passes a null
    // owner_track, so the loop does nothing for it.
    for (const SequenceTrack* up = owner_track; up != nullptr; up = up->parent) {
      if (up == track) {
        Error_Raise("Entry %d in array passed to tracks property is the track itself or one of its parents", i);
        return;
      }
    }
    // A track has only one pair of links, so it can be in a list only once. A repeated entry keeps
    // its first place: A, B, A becomes A, B.
    if (std::find(entries.begin(), entries.end(), track) == entries.end()) entries.push_back(track);
  }
  // The old members leave the list, the new ones the lists they were in.
  for (SequenceTrack* t = *last; t != nullptr;) {
    // Kept before the links are cleared, since the walk goes on from it.
    SequenceTrack* before = t->prev;
    t->prev = t->next = nullptr;
    // Lets Detach below see an old member that is also a new one as free: with no parent and no
    // links there is nothing left for it to undo. Top-level tracks have no parent to clear.
    if (owner_track != nullptr) t->parent = nullptr;
    t = before;
  }
  *first = *last = nullptr;
  // Has to run before the linking below, because a track still held by another list would carry
  // that list's neighbours into this one.
  for (SequenceTrack* t : entries) Detach(t);
  if (owner_track == nullptr) {
    for (SequenceTrack* t : entries) {
      TrackList_Append(first, last, t);
      GC_WriteBarrier(owner, t);
    }
  } else {
    // Children are handed over from the end of the array to its start, so the array's first entry
    // is appended last. ListOf starts at the last child.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) owner_track->AppendChild(*it);
  }
}

// ---- Sequence ------------------------------------------------------------------------------

constexpr int32_t kSeq = kObjectKind_Sequence;

RValue* SeqGetName(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  // hasName, and not the text itself, records whether a name was given.
  if (auto* s = ScalarGet<Sequence>(self, kSeq, argc, args)) RValue_SetString(result, s->hasName ? s->name.c_str() : "");
  return result;
}
RValue* SeqSetName(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  if (auto* s = ScalarSet<Sequence>(self, kSeq, argc, args)) {
    const char* text = ZZGetString(args[0], 0);
    s->name = text != nullptr ? text : "";
    // Set together with the text, so a value for which ZZGetString gives null counts as no name at
    // all.
    s->hasName = text != nullptr;
  }
  return result;
}

// An enumerated int32 field: values in [0, top] are stored, others write the line.
template <typename T, int32_t K, auto M, int32_t Top>
void SetEnum(CScriptObject* self, int32_t argc, RValue** args, const char* line) {
  // The template arguments fix the class, the kind, the field and the highest value allowed, which
  // is itself valid. The line is a format string that must take one floating-point number.
  T* o = ScalarSet<T>(self, K, argc, args);
  if (o == nullptr) return;
  // The test uses the converted integer, while the message prints the number as it was written. A
  // refused value leaves the field unchanged and raises no error.
  const int32_t v = RValue_ToInt32(args[0]);
  if (v >= 0 && v <= Top) {
    o->*M = v;
  } else {
    DebugOutputConsole.Output(line, Number(args[0]));
  }
}

RValue* SeqSetLoopMode(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  // Modes 0 to 2 are stored, three values for the three modes that Sequence_ApplyLoopMode handles;
  // writing 3 only prints the line.
  SetEnum<Sequence, kSeq, &Sequence::loopMode, 2>(
      self, argc, args, "Trying to set loopmode property of sequence to out-of-bounds value %f\n");
  return result;
}
RValue* SeqSetSpeedType(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  // Only 0 and 1 pass. SequenceInstance_AdvanceHead divides the speed by the frame rate for 0 and
  // uses it as it stands otherwise.
  SetEnum<Sequence, kSeq, &Sequence::playbackSpeedType, 1>(
      self, argc, args, "Trying to set playbackSpeedType property of sequence to out-of-bounds value %f\n");
  return result;
}
RValue* SeqSetLength(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  if (auto* s = ScalarSet<Sequence>(self, kSeq, argc, args)) {
    const float v = static_cast<float>(Number(args[0]));
    // A negative length becomes 0, which is a valid value: the ping-pong branch of
    // Sequence_ApplyLoopMode tests for it and leaves the head where it is.
    s->length = v < 0.0f ? 0.0f : v;
  }
  return result;
}
RValue* SeqSetVolume(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  // There is a floor but no ceiling: -0.2 is stored as 0 and 1.5 stays 1.5.
  if (auto* s = ScalarSet<Sequence>(self, kSeq, argc, args)) s->volume = NotBelowZero(Number(args[0]));
  return result;
}

// The store is picked by a member pointer, so the message events and the moments share this body.
// Self is used in place of ScalarGet because this property may be read with an index, which
// ScalarGet would refuse.
template <SequenceKeyframeStore* Sequence::*Store>
RValue* SeqGetStore(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* s = Self<Sequence>(self, kSeq);
  if (s != nullptr && argc >= 1) ReadKeyframes(result, args[0], s->*Store);
  return result;
}
template <SequenceKeyframeStore* Sequence::*Store>
RValue* SeqSetStore(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* s = Self<Sequence>(self, kSeq);
  // Only the list inside the store is replaced. The sequence keeps the same store object, so a
  // script that holds the store sees the new keyframes too.
  if (s != nullptr && argc >= 1) WriteKeyframes(s->*Store, args[0], args[1], "Sequence data is corrupted");
  return result;
}

RValue* SeqGetTracks(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* s = Self<Sequence>(self, kSeq);
  // The list is gathered anew on each read, so the returned array is a copy of the order at that
  // moment. Changing that array does not move tracks; it has to be written back.
  if (s != nullptr && argc >= 1) ReadObjectList(result, args[0], ListOf(s->lastTrack));
  return result;
}
RValue* SeqSetTracks(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* s = Self<Sequence>(self, kSeq);
  // The null owner_track marks the list as top-level: no parent chain is checked and the tracks
  // are linked straight to the sequence's first and last pointers.
  if (s != nullptr && argc >= 1) WriteTracks(s, nullptr, &s->firstTrack, &s->lastTrack, args[0], args[1]);
  return result;
}

// The shared getter is paired with a checking setter for fields that have limits, such as loopmode
// and length. The origins and the playback speed take the plain float setter and so accept
// negative numbers.
const ClassPropertyRecord kSequenceProperties[] = {
    {"name", SeqGetName, SeqSetName},
    {"loopmode", GetNumber<Sequence, kSeq, &Sequence::loopMode>, SeqSetLoopMode},
    {"playbackSpeed", GetNumber<Sequence, kSeq, &Sequence::playbackSpeed>,
     SetFloat<Sequence, kSeq, &Sequence::playbackSpeed>},
    {"playbackSpeedType", GetNumber<Sequence, kSeq, &Sequence::playbackSpeedType>, SeqSetSpeedType},
    {"length", GetNumber<Sequence, kSeq, &Sequence::length>, SeqSetLength},
    {"xorigin", GetNumber<Sequence, kSeq, &Sequence::xOrigin>, SetFloat<Sequence, kSeq, &Sequence::xOrigin>},
    {"yorigin", GetNumber<Sequence, kSeq, &Sequence::yOrigin>, SetFloat<Sequence, kSeq, &Sequence::yOrigin>},
    {"volume", GetNumber<Sequence, kSeq, &Sequence::volume>, SeqSetVolume},
    {"messageEventKeyframes", SeqGetStore<&Sequence::messageEventKeyframes>,
     SeqSetStore<&Sequence::messageEventKeyframes>},
    {"momentKeyframes", SeqGetStore<&Sequence::momentKeyframes>, SeqSetStore<&Sequence::momentKeyframes>},
    {"tracks", SeqGetTracks, SeqSetTracks},
};

// ---- Tracks --------------------------------------------------------------------------------

constexpr int32_t kTrack = kObjectKind_SequenceTrack;

RValue* TrackGetName(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  if (auto* t = ScalarGet<SequenceTrack>(self, kTrack, argc, args)) RValue_SetString(result, t->name.c_str());
  return result;
}
RValue* TrackSetName(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  if (auto* t = ScalarSet<SequenceTrack>(self, kTrack, argc, args)) {
    const char* text = ZZGetString(args[0], 0);
    t->name = text != nullptr ? text : "";
    // subType follows from the name and its row in the table has no setter, so it is worked out
    // again on each rename. Without this a renamed track would go on being taken for its old
    // parameter.
    t->subType = SequenceTrack_ResolveParameterKind(t->name.c_str());
  }
  return result;
}
RValue* TrackGetTraits(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  // Gives an int32 value, where the getters built on GetNumber give a real.
  if (auto* t = ScalarGet<SequenceTrack>(self, kTrack, argc, args)) RValue_SetInt32(result, t->traits);
  return result;
}
RValue* TrackGetTracks(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* t = Self<SequenceTrack>(self, kTrack);
  if (t != nullptr && argc >= 1) ReadObjectList(result, args[0], ListOf(t->lastChild));
  return result;
}
RValue* TrackSetTracks(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* t = Self<SequenceTrack>(self, kTrack);
  // The track is passed twice, as the object that owns the list and as the start of the parent
  // walk that keeps it from becoming its own descendant.
  if (t != nullptr && argc >= 1) WriteTracks(t, t, &t->firstChild, &t->lastChild, args[0], args[1]);
  return result;
}
RValue* TrackGetVisible(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  if (auto* t = ScalarGet<SequenceTrack>(self, kTrack, argc, args)) RValue_SetReal(result, t->IsVisible() ? 1 : 0);
  return result;
}
RValue* TrackSetVisible(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  if (auto* t = ScalarSet<SequenceTrack>(self, kTrack, argc, args)) {
    const bool on = RValue_ToBool(args[0]);
    // SetVisible runs only when the state really changes, so writing the same value again has no
    // effect at all.
    if (on != t->IsVisible()) t->SetVisible(on);
  }
  return result;
}
RValue* TrackGetEnabled(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  if (auto* t = ScalarGet<SequenceTrack>(self, kTrack, argc, args)) RValue_SetReal(result, t->IsEnabled() ? 1 : 0);
  return result;
}
RValue* TrackSetEnabled(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  if (auto* t = ScalarSet<SequenceTrack>(self, kTrack, argc, args)) {
    const bool on = RValue_ToBool(args[0]);
    // As with visibility, a write that changes nothing does not reach SetEnabled.
    if (on != t->IsEnabled()) t->SetEnabled(on);
  }
  return result;
}
RValue* TrackGetLinked(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  // The answer is worked out from the linked track on each read, so it cannot drift from what
  // linkedTrack returns.
  if (auto* t = ScalarGet<SequenceTrack>(self, kTrack, argc, args))
    RValue_SetReal(result, SequenceTrack_GetLinkedTrack(t) != nullptr ? 1 : 0);
  return result;
}
RValue* TrackGetLinkedTrack(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  if (auto* t = ScalarGet<SequenceTrack>(self, kTrack, argc, args))
    SetStructOrMinusOne(result, SequenceTrack_GetLinkedTrack(t));
  return result;
}
// The store a track's keyframes are read from and written to.
SequenceKeyframeStore* StoreOfTrack(SequenceTrack* t) {
  // The keyframes getter and setter both come through here, so a list written to a track is the
  // list read back from it, linked or not. Changing the choice in only one of them would break
  // that.
  return SequenceTrack_GetLinkedTrack(t) != nullptr ? SequenceTrack_GetKeyframeStore(t) : t->GetOwnKeyframeStore();
}
RValue* TrackGetKeyframes(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* t = Self<SequenceTrack>(self, kTrack);
  if (t != nullptr && argc >= 1) ReadKeyframes(result, args[0], StoreOfTrack(t));
  return result;
}
RValue* TrackSetKeyframes(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* t = Self<SequenceTrack>(self, kTrack);
  // For a linked track this changes the store found through the link, and so what other users of
  // that store see.
  if (t != nullptr && argc >= 1) WriteKeyframes(StoreOfTrack(t), args[0], args[1], "Track data is corrupted");
  return result;
}

// The rows that the three track tables have in common. The macro ends without a comma, so a table
// either closes right after it or writes the comma itself and adds rows.
#define SEQ_TRACK_COMMON                                                                              \
  {"type", GetNumber<SequenceTrack, kTrack, &SequenceTrack::type>, nullptr},                          \
      {"name", TrackGetName, TrackSetName},                                                           \
      {"subType", GetNumber<SequenceTrack, kTrack, &SequenceTrack::subType>, nullptr},                \
      {"traits", TrackGetTraits, SetInt<SequenceTrack, kTrack, &SequenceTrack::traits>},              \
      {"tracks", TrackGetTracks, TrackSetTracks}, {"visible", TrackGetVisible, TrackSetVisible},      \
      {"enabled", TrackGetEnabled, TrackSetEnabled}, {"linked", TrackGetLinked, nullptr},             \
      {"linkedTrack", TrackGetLinkedTrack, nullptr}, {"keyframes", TrackGetKeyframes, TrackSetKeyframes}

template <int32_t Kind>
RValue* ClipGet(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* t = ScalarGet<SequenceTrack>(self, kTrack, argc, args);
  // On a clip mask track a missing child gives -1. On other track types the result is left as it
  // came in.
  if (t != nullptr && t->type == eSTT_ClipMask) SetStructOrMinusOne(result, t->FindChildOfKind(Kind));
  return result;
}
// Puts a track in the mask or the subject place of a clip mask track. The value has to be a track
// of exactly the type named by Kind, and it may not be the clip mask itself or one of its
// ancestors.
template <int32_t Kind>
RValue* ClipSet(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* t = ScalarSet<SequenceTrack>(self, kTrack, argc, args);
  if (t == nullptr || t->type != eSTT_ClipMask) return result;
  // StructOfKind gives null for anything but a track, and the cast keeps null as null, so the type
  // test below is the first use of the object.
  auto* child = static_cast<SequenceTrack*>(StructOfKind(args[0], kTrack));
  bool ok = child != nullptr && child->type == Kind;
  // The walk starts at the track itself, so both the track and its parents are ruled out. It stops
  // at the first match, as ok is part of the loop condition.
  for (const SequenceTrack* up = t; ok && up != nullptr; up = up->parent) ok = up != child;
  if (!ok) {
    Error_Raise(Kind == eSTT_ClipMask_Mask ? "Attempting to set mask track to an invalid value"
                                           : "Attempting to set subject track to an invalid value");
    return result;
  }
  // A track from elsewhere has to leave its old list first, or two lists would share its links.
  // One that is already a child of this track is left in place for SetChildOfKind to deal with.
  if (child->parent != t) Detach(child);
  t->SetChildOfKind(child, Kind);
  return result;
}

RValue* InterpGet(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* t = ScalarGet<SequenceTrack>(self, kTrack, argc, args);
  // The type decides which class the object has, so the cast to InterpolatedTrack is valid only
  // behind this test. InterpSet makes the same test before its own cast.
  if (t != nullptr && (t->type == eSTT_Real || t->type == eSTT_Colour))
    RValue_SetReal(result, static_cast<InterpolatedTrack*>(t)->interpolation);
  return result;
}
RValue* InterpSet(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* t = ScalarSet<SequenceTrack>(self, kTrack, argc, args);
  if (t == nullptr || (t->type != eSTT_Real && t->type != eSTT_Colour)) return result;
  const int32_t v = RValue_ToInt32(args[0]);
  // Other numbers print a line and leave the interpolation as it was; no error is raised.
  if (v == 0 || v == 1) {
    static_cast<InterpolatedTrack*>(t)->interpolation = v;
  } else {
    DebugOutputConsole.Output("Trying to set interpolation property of track to out-of-bounds value %f\n",
                              Number(args[0]));
  }
  return result;
}

const ClassPropertyRecord kTrackProperties[] = {SEQ_TRACK_COMMON};
// The common rows plus the two named children. The same two templates serve both, and the type in
// the angle brackets tells them which child is meant.
const ClassPropertyRecord kClipMaskTrackProperties[] = {
    SEQ_TRACK_COMMON,
    {"mask", ClipGet<eSTT_ClipMask_Mask>, ClipSet<eSTT_ClipMask_Mask>},
    {"subject", ClipGet<eSTT_ClipMask_Subject>, ClipSet<eSTT_ClipMask_Subject>},
};
const ClassPropertyRecord kInterpolatedTrackProperties[] = {SEQ_TRACK_COMMON, {"interpolation", InterpGet, InterpSet}};
#undef SEQ_TRACK_COMMON

// ---- Keyframes and stores ------------------------------------------------------------------

constexpr int32_t kKey = kObjectKind_SequenceKeyframe;

RValue* KeyGetChannels(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* k = Self<SequenceKeyframe>(self, kKey);
  if (k == nullptr || argc < 1) return result;
  // Collects the map's values in slot order; a keyframe without a map gives an empty list. Only a
  // read of the whole array is sorted, so with an index the position counts in slot order and may
  // pick another entry than the same position in the array. The sort looks at the channel held by
  // the data, not at the key in the map.
  std::vector<SequenceKeyframeData*> slots;
  uint32_t at = 0;
  while (auto* e = IntHashMap_Next(k->channels, &at)) slots.push_back(e->value);
  if (!HasIndex(args[0])) {
    // Ascending channel, equal channels in slot order.
    std::stable_sort(slots.begin(), slots.end(),
                     [](const SequenceKeyframeData* a, const SequenceKeyframeData* b) { return a->channel < b->channel; });
  }
  ReadObjectList(result, args[0], slots);
  return result;
}
// Replaces the keyframe's channel map by the objects in the array, each entered under the channel
// number it holds at that moment. All entries are checked in one pass before a second pass writes.
RValue* KeySetChannels(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* k = Self<SequenceKeyframe>(self, kKey);
  if (k == nullptr || argc < 1) return result;
  if (HasIndex(args[1])) {
    Error_Raise("Can't currently set an individual element of the channels property");
    return result;
  }
  const RefArray* a = ArrayOf(args[0]);
  if (a == nullptr) return result;
  if (a->length > 0 && a->pElements == nullptr) {
    Error_Raise("Invalid array passed to channels property");
    return result;
  }
  // This pass changes nothing, so one wrong entry leaves the old channels in place. It also makes
  // the unchecked cast in the second loop valid.
  for (int32_t i = 0; i < a->length; ++i) {
    if (StructOfKind(&a->pElements[i], kObjectKind_SequenceKeyframeData) == nullptr) {
      Error_Raise("Entry %d in array passed to channels property is not an keyframe channel", i);
      return result;
    }
  }
  // The map is made on the first write and not with the keyframe, which is why the readers have to
  // accept a null one.
  if (k->channels == nullptr) k->channels = KeyframeChannelMap_New();
  k->channels->Init();
  for (int32_t i = 0; i < a->length; ++i) {
    auto* data = static_cast<SequenceKeyframeData*>(a->pElements[i].pObj);
    k->channels->Insert(data->channel, data);
    GC_WriteBarrier(k, data);
  }
  // Takes a new stamp after the map is complete. A consumer asking IsChangedSince with an earlier
  // stamp then learns that what it cached is out of date.
  k->Touch();
  return result;
}

// frame and length are plain floats without limits, while stretch and disabled go through SetFlag
// and hold only 0 or 1 after a write.
const ClassPropertyRecord kKeyframeProperties[] = {
    {"frame", GetNumber<SequenceKeyframe, kKey, &SequenceKeyframe::frame>,
     SetFloat<SequenceKeyframe, kKey, &SequenceKeyframe::frame>},
    {"length", GetNumber<SequenceKeyframe, kKey, &SequenceKeyframe::length>,
     SetFloat<SequenceKeyframe, kKey, &SequenceKeyframe::length>},
    {"stretch", GetNumber<SequenceKeyframe, kKey, &SequenceKeyframe::stretch>,
     SetFlag<SequenceKeyframe, kKey, &SequenceKeyframe::stretch>},
    {"disabled", GetNumber<SequenceKeyframe, kKey, &SequenceKeyframe::disabled>,
     SetFlag<SequenceKeyframe, kKey, &SequenceKeyframe::disabled>},
    {"channels", KeyGetChannels, KeySetChannels},
};

RValue* StoreGetKeyframes(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* s = Self<SequenceKeyframeStore>(self, kObjectKind_SequenceKeyframeStore);
  // Here the object is itself the store, so a null store cannot reach ReadKeyframes and the -1
  // answer does not occur.
  if (s != nullptr && argc >= 1) ReadKeyframes(result, args[0], s);
  return result;
}
RValue* StoreSetKeyframes(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* s = Self<SequenceKeyframeStore>(self, kObjectKind_SequenceKeyframeStore);
  if (s != nullptr && argc >= 1) WriteKeyframes(s, args[0], args[1], "Track data is corrupted");
  return result;
}

// ---- Keyframe data -------------------------------------------------------------------------

constexpr int32_t kData = kObjectKind_SequenceKeyframeData;

// The data object when it is of the class T (its kind).
template <typename T>
T* DataGet(CScriptObject* self, int32_t argc, RValue** args) {
  // Two tests in a row: ScalarGet checks the object kind shared by all keyframe data, then
  // KeyframeData_As checks the class. The second must accept null, because the first gives null on
  // a wrong kind, a missing argument or an index.
  return KeyframeData_As<T>(ScalarGet<SequenceKeyframeData>(self, kData, argc, args));
}
template <typename T>
T* DataSet(CScriptObject* self, int32_t argc, RValue** args) {
  return KeyframeData_As<T>(ScalarSet<SequenceKeyframeData>(self, kData, argc, args));
}

template <typename T, auto M>
RValue* DataGetNumber(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  // Also used for bool fields, where the cast makes the result the number 0 or 1.
  if (T* d = DataGet<T>(self, argc, args)) RValue_SetReal(result, static_cast<double>(d->*M));
  return result;
}
template <typename T, auto M>
RValue* DataSetInt(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  if (T* d = DataSet<T>(self, argc, args)) d->*M = RValue_ToInt32(args[0]);
  return result;
}
template <typename T, auto M>
RValue* DataSetFlag(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  // Stores the result of RValue_ToBool directly, so any value that counts as true ends up the
  // same.
  if (T* d = DataSet<T>(self, argc, args)) d->*M = RValue_ToBool(args[0]);
  return result;
}

RValue* DataGetChannel(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  if (auto* d = ScalarGet<SequenceKeyframeData>(self, kData, argc, args)) RValue_SetReal(result, d->channel);
  return result;
}
RValue* DataSetChannel(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  if (auto* d = ScalarSet<SequenceKeyframeData>(self, kData, argc, args)) d->channel = RValue_ToInt32(args[0]);
  return result;
}

RValue* AlignGetH(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  // Both alignments share one integer: the horizontal one is the low byte and the vertical one
  // sits above it. With horizontal 1 and vertical 2 the field is 0x201, and this gives 1.
  if (auto* d = DataGet<SequenceTextKeyframeData>(self, argc, args)) RValue_SetInt32(result, d->alignment & 0xFF);
  return result;
}
RValue* AlignSetH(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  // Only the low byte is replaced. Writing 0 to 0x201 leaves 0x200, so the vertical part survives.
  // A value above 255 is cut to its low 8 bits: 257 is stored as 1.
  if (auto* d = DataSet<SequenceTextKeyframeData>(self, argc, args))
    d->alignment = static_cast<int32_t>((static_cast<uint32_t>(d->alignment) & ~0xFFu) |
                                        (static_cast<uint32_t>(RValue_ToInt32(args[0])) & 0xFFu));
  return result;
}
RValue* AlignGetV(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  if (auto* d = DataGet<SequenceTextKeyframeData>(self, argc, args)) RValue_SetInt32(result, d->alignment >> 8);
  return result;
}
RValue* AlignSetV(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  if (auto* d = DataSet<SequenceTextKeyframeData>(self, argc, args)) {
    // Cut to one byte before the shift, so that it fills only bits 8 to 15. Writing 1 to 0x201
    // gives 0x101, with the horizontal byte kept. The work is done unsigned to keep the shifts
    // clear of the sign bit.
    const uint32_t v = static_cast<uint32_t>(RValue_ToInt32(args[0])) & 0xFFu;
    d->alignment = static_cast<int32_t>((static_cast<uint32_t>(d->alignment) & 0xFFu) | (v << 8));
  }
  return result;
}

RValue* TextGet(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  if (auto* d = DataGet<SequenceTextKeyframeData>(self, argc, args)) RValue_SetString(result, d->text.c_str());
  return result;
}
RValue* TextSet(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  if (auto* d = DataSet<SequenceTextKeyframeData>(self, argc, args)) {
    // ZZGetString can give null, and a std::string must not be assigned from a null pointer.
    const char* text = ZZGetString(args[0], 0);
    d->text = text != nullptr ? text : "";
  }
  return result;
}
RValue* StringGet(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  if (auto* d = DataGet<SequenceStringKeyframeData>(self, argc, args)) RValue_SetString(result, d->value.c_str());
  return result;
}
RValue* StringSet(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  if (auto* d = DataSet<SequenceStringKeyframeData>(self, argc, args)) {
    const char* text = ZZGetString(args[0], 0);
    d->value = text != nullptr ? text : "";
    // Records whether there was a text, as the string member alone cannot tell a missing value
    // from a blank one.
    d->hasValue = text != nullptr;
  }
  return result;
}
RValue* RealSet(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  if (auto* d = DataSet<SequenceRealKeyframeData>(self, argc, args)) {
    d->value = static_cast<float>(Number(args[0]));
    // A number written to the key takes the place of its curve. Without this the curve reference
    // would stay beside the new value.
    d->curve.Clear();
  }
  return result;
}

RValue* SequenceDataGet(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  if (auto* d = DataGet<SequenceSequenceKeyframeData>(self, argc, args))
    SetStructOrMinusOne(result, d->Nested());
  return result;
}
RValue* SequenceDataSet(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  // Takes a sequence struct or a table index. Either way the data ends up with both the index and
  // the object, and a refused value leaves both as they were.
  auto* d = DataSet<SequenceSequenceKeyframeData>(self, argc, args);
  if (d == nullptr) return result;
  // A destroyed sequence's index may name another sequence by now: it is
  // refused as an index without a sequence is.
  if (CScriptObject* s = StructOfKind(args[0], kObjectKind_Sequence)) {
    auto* sequence = static_cast<Sequence*>(s);
    // The index alone is not proof: the table must hold this very object at that place.
    if (Sequence_Get(sequence->index) != sequence) {
      Error_Raise("Invalid sequence passed to sequence property of keyframe channel");
      return result;
    }
    d->sequence = sequence->index;
    d->given = sequence;
    GC_WriteBarrier(d, s);
    return result;
  }
  // Anything that is not a sequence struct is read as a number and looked up in the table.
  const int32_t v = RValue_ToInt32(args[0]);
  Sequence* named = Sequence_Get(v);
  if (named == nullptr) {
    Error_Raise("Invalid sequence passed to sequence property of keyframe channel");
    return result;
  }
  d->sequence = v;
  // The object is kept beside the index, so a later holder of the same table slot can be told from
  // the one that was given. The barrier is needed for this pointer.
  d->given = named;
  GC_WriteBarrier(d, named);
  return result;
}

// Colour keyframe data: [alpha, red, green, blue] of the packed colour
// (red in the low byte).
void ColourArgb(uint32_t packed, double out[4]) {
  // Each byte is divided by 255, so 255 gives exactly 1. For 0x80FF0000 the result is alpha
  // 128/255, about 0.502, red 0, green 0 and blue 1, since blue sits in bits 16 to 23.
  out[0] = static_cast<double>((packed >> 24) & 0xFFu) / 255.0;
  out[1] = static_cast<double>(packed & 0xFFu) / 255.0;
  out[2] = static_cast<double>((packed >> 8) & 0xFFu) / 255.0;
  out[3] = static_cast<double>((packed >> 16) & 0xFFu) / 255.0;
}
// Turns a 0 to 1 component into a byte by cutting off the fraction: 1.0 gives 255 and 0.5 gives
// 127, from 127.5. Numbers above 1 are not clamped but wrap: 2.0 gives 510, whose low byte is 254.
uint32_t ByteOf(double number) {
  const double d = number * 255.0;
  // Casting NaN or a number outside the int32 range is undefined in C++, so these give 0 before
  // the cast. The lower limit is one below the smallest int32 because the cast drops the fraction.
  if (!(d == d) || d >= 2147483648.0 || d <= -2147483649.0) return 0;
  return static_cast<uint32_t>(static_cast<int32_t>(d)) & 0xFFu;
}
RValue* ColourGet(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  // The index is allowed here and picks one of the four components, which is why ScalarGet is not
  // used. The setter does use the scalar rule, so one component cannot be written alone.
  auto* d = KeyframeData_As<SequenceColourKeyframeData>(Self<SequenceKeyframeData>(self, kData));
  if (d == nullptr || argc < 1) return result;
  double argb[4];
  ColourArgb(d->colour, argb);
  ReadColour(result, args[0], argb);
  return result;
}
RValue* ColourSet(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* d = DataSet<SequenceColourKeyframeData>(self, argc, args);
  if (d == nullptr) return result;
  if (ArrayOf(args[0]) != nullptr) {
    // An array has to hold exactly four elements in the order alpha, red, green, blue; any other
    // length raises the error and keeps the old colour.
    const RefArray* a = FourElements(args[0]);
    if (a == nullptr) {
      Error_Raise("Invalid array passed to color property");
      return result;
    }
    double argb[4];
    // The numbers go to a local array first, so a conversion that fails half way leaves the stored
    // colour and its curve untouched.
    if (!ArrayNumbers(a, argb)) return result;
    // Packs with red in the low byte, then green, blue and alpha, the reverse of ColourArgb. The
    // array 1, 1, 0, 0 gives 0xFF0000FF, an opaque red.
    d->colour = ByteOf(argb[0]) << 24 | ByteOf(argb[1]) | ByteOf(argb[2]) << 8 | ByteOf(argb[3]) << 16;
  } else {
    // A single number is taken as the packed colour as it stands, without reordering its bytes.
    d->colour = static_cast<uint32_t>(RValue_ToInt32(args[0]));
  }
  d->curve.Clear();
  return result;
}

// Real and colour data are separate classes that each carry a curve reference, and this finds it
// for both. The set flag matters because the index is args[0] for a getter and args[1] for a
// setter. The pointer returned points inside the data object, so it must not outlive that object.
KeyframeCurveRef* CurveRefOf(CScriptObject* self, int32_t argc, RValue** args, bool set) {
  auto* d = set ? ScalarSet<SequenceKeyframeData>(self, kData, argc, args)
                : ScalarGet<SequenceKeyframeData>(self, kData, argc, args);
  if (auto* r = KeyframeData_As<SequenceRealKeyframeData>(d)) return &r->curve;
  if (auto* c = KeyframeData_As<SequenceColourKeyframeData>(d)) return &c->curve;
  return nullptr;
}
RValue* CurveGet(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  const KeyframeCurveRef* ref = CurveRefOf(self, argc, args, false);
  if (ref == nullptr) return result;
  // An embedded curve is known only by its pointer and is returned straight away. For other curves
  // TableCurve decides, and the result is -1 when it finds none.
  if (ref->embedded != 0 && ref->curve != nullptr) {
    RValue_SetObject(result, ref->curve);
  } else {
    SetStructOrMinusOne(result, ref->TableCurve());
  }
  return result;
}
RValue* CurveSet(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  KeyframeCurveRef* ref = CurveRefOf(self, argc, args, true);
  if (ref == nullptr) return result;
  if (CScriptObject* obj = StructOfKind(args[0], kObjectKind_AnimationCurve)) {
    auto* curve = static_cast<AnimationCurve*>(obj);
    // Cleared first in each branch, so that the embedded mark of an old curve is not left beside
    // the index of the new one, or the other way round.
    ref->Clear();
    // A curve outside the table cannot be found by index, so it is marked embedded and reached
    // through its pointer. A curve in the table is recorded by its index, with the pointer beside
    // it.
    if (curve->index == -1 || !curve->inTable) {
      ref->embedded = 1;
      ref->curve = curve;
    } else {
      ref->curveIndex = curve->index;
      ref->curve = curve;
    }
    // The barrier names the data object and not the reference, which is only a member inside it
    // and has no place of its own in the collector.
    GC_WriteBarrier(self, curve);
    return result;
  }
  const int32_t v = RValue_ToInt32(args[0]);
  // The lookup comes before Clear, so an index without a curve raises the error and keeps the old
  // curve.
  AnimationCurve* curve = AnimCurve_Get(v);
  if (curve == nullptr) {
    Error_Raise("Invalid curve passed to curve property of keyframe channel");
    return result;
  }
  ref->Clear();
  ref->curveIndex = v;
  ref->curve = curve;
  GC_WriteBarrier(self, curve);
  return result;
}

RValue* EventsGet(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* d = KeyframeData_As<SequenceMessageEventKeyframeData>(Self<SequenceKeyframeData>(self, kData));
  if (d == nullptr || argc < 1) return result;
  const int32_t count = static_cast<int32_t>(d->events.size());
  // With an index the result is a single string; outside the range the error is raised and the
  // result stays as it was.
  if (HasIndex(args[0])) {
    const int32_t i = IndexOf(args[0]);
    if (i < 0 || i >= count) {
      Error_Raise("Trying to access entry %d in an array with %d elements", i, count);
      return result;
    }
    RValue_SetString(result, d->events[static_cast<size_t>(i)].c_str());
    return result;
  }
  RValue_SetArray(result, Array_Create());
  // Filled from the last entry down to 0, as ReadObjectList and ReadColour do; each string lands
  // at its own index, so the order of events is kept.
  for (int32_t i = count - 1; i >= 0; --i) {
    RValue element;
    RValue_SetUndefined(&element);
    RValue_SetString(&element, d->events[static_cast<size_t>(i)].c_str());
    Array_SetElement(result, &element, nullptr, i);
    RValue_Free(&element);
  }
  return result;
}
RValue* EventsSet(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* d = KeyframeData_As<SequenceMessageEventKeyframeData>(Self<SequenceKeyframeData>(self, kData));
  if (d == nullptr || argc < 1) return result;
  if (HasIndex(args[1])) {
    Error_Raise("Can't currently set an individual element of the events property");
    return result;
  }
  const RefArray* a = ArrayOf(args[0]);
  if (a == nullptr) return result;
  if (a->length > 0 && a->pElements == nullptr) {
    Error_Raise("Invalid array passed to events property");
    return result;
  }
  std::vector<std::string> texts;
  // The texts are copied into a vector of their own, so the events do not depend on the script's
  // array afterwards, and a bad entry leaves the old events in place.
  for (int32_t i = 0; i < a->length; ++i) {
    const RValue* e = &a->pElements[i];
    // Only true strings pass. A number is refused, with the error naming its position, and is not
    // converted to text.
    const char* text = RValue_GetKind(e) == VALUE_STRING ? ZZGetString(e, 0) : nullptr;
    if (text == nullptr) {
      Error_Raise("Entry %d in array passed to events property is not a string", i);
      return result;
    }
    texts.emplace_back(text);
  }
  d->events = std::move(texts);
  return result;
}

#define SEQ_DATA_CHANNEL {"channel", DataGetChannel, DataSetChannel}
// Every keyframe data table starts with the channel row. This one has nothing else and serves as
// the default in SequenceStructs_KeyframeDataProperties.
const ClassPropertyRecord kDataBase[] = {SEQ_DATA_CHANNEL};
const ClassPropertyRecord kDataGraphic[] = {
    SEQ_DATA_CHANNEL,
    {"spriteIndex", DataGetNumber<SequenceGraphicKeyframeData, &SequenceGraphicKeyframeData::spriteIndex>,
     DataSetInt<SequenceGraphicKeyframeData, &SequenceGraphicKeyframeData::spriteIndex>}};
const ClassPropertyRecord kDataAudio[] = {
    SEQ_DATA_CHANNEL,
    {"soundIndex", DataGetNumber<SequenceAudioKeyframeData, &SequenceAudioKeyframeData::soundIndex>,
     DataSetInt<SequenceAudioKeyframeData, &SequenceAudioKeyframeData::soundIndex>},
    {"emitterIndex", DataGetNumber<SequenceAudioKeyframeData, &SequenceAudioKeyframeData::emitterIndex>,
     DataSetInt<SequenceAudioKeyframeData, &SequenceAudioKeyframeData::emitterIndex>},
    {"playbackMode", DataGetNumber<SequenceAudioKeyframeData, &SequenceAudioKeyframeData::playbackMode>,
     DataSetInt<SequenceAudioKeyframeData, &SequenceAudioKeyframeData::playbackMode>}};
const ClassPropertyRecord kDataReal[] = {
    SEQ_DATA_CHANNEL,
    {"value", DataGetNumber<SequenceRealKeyframeData, &SequenceRealKeyframeData::value>, RealSet},
    {"curve", CurveGet, CurveSet}};
// Both spellings share the same getter and setter, so a colour written through one is read through
// the other.
const ClassPropertyRecord kDataColour[] = {
    SEQ_DATA_CHANNEL, {"color", ColourGet, ColourSet}, {"colour", ColourGet, ColourSet}, {"curve", CurveGet, CurveSet}};
// The property has the same name as on real data but a setter of its own, as the field here holds
// true or false. Each routine checks the class, so it does nothing on data of another class.
const ClassPropertyRecord kDataBool[] = {
    SEQ_DATA_CHANNEL,
    {"value", DataGetNumber<SequenceBoolKeyframeData, &SequenceBoolKeyframeData::value>,
     DataSetFlag<SequenceBoolKeyframeData, &SequenceBoolKeyframeData::value>}};
const ClassPropertyRecord kDataString[] = {SEQ_DATA_CHANNEL, {"value", StringGet, StringSet}};
const ClassPropertyRecord kDataSequence[] = {SEQ_DATA_CHANNEL, {"sequence", SequenceDataGet, SequenceDataSet}};
const ClassPropertyRecord kDataSpriteFrames[] = {
    SEQ_DATA_CHANNEL,
    {"imageIndex", DataGetNumber<SequenceSpriteFramesKeyframeData, &SequenceSpriteFramesKeyframeData::imageIndex>,
     DataSetInt<SequenceSpriteFramesKeyframeData, &SequenceSpriteFramesKeyframeData::imageIndex>}};
const ClassPropertyRecord kDataInstance[] = {
    SEQ_DATA_CHANNEL,
    {"objectIndex", DataGetNumber<SequenceInstanceKeyframeData, &SequenceInstanceKeyframeData::objectIndex>,
     DataSetInt<SequenceInstanceKeyframeData, &SequenceInstanceKeyframeData::objectIndex>}};
const ClassPropertyRecord kDataMessage[] = {SEQ_DATA_CHANNEL, {"events", EventsGet, EventsSet}};
// The two alignment rows have their own routines because they are halves of one field, and writing
// one must not disturb the other.
const ClassPropertyRecord kDataText[] = {
    SEQ_DATA_CHANNEL,
    {"text", TextGet, TextSet},
    {"wrap", DataGetNumber<SequenceTextKeyframeData, &SequenceTextKeyframeData::wrap>,
     DataSetFlag<SequenceTextKeyframeData, &SequenceTextKeyframeData::wrap>},
    {"alignmentV", AlignGetV, AlignSetV},
    {"alignmentH", AlignGetH, AlignSetH},
    {"fontIndex", DataGetNumber<SequenceTextKeyframeData, &SequenceTextKeyframeData::fontIndex>,
     DataSetInt<SequenceTextKeyframeData, &SequenceTextKeyframeData::fontIndex>}};
const ClassPropertyRecord kDataParticle[] = {
    SEQ_DATA_CHANNEL,
    {"particleSystemIndex",
     DataGetNumber<SequenceParticleKeyframeData, &SequenceParticleKeyframeData::particleSystemIndex>,
     DataSetInt<SequenceParticleKeyframeData, &SequenceParticleKeyframeData::particleSystemIndex>}};
#undef SEQ_DATA_CHANNEL

// ---- Sequence instances --------------------------------------------------------------------

constexpr int32_t kInst = kObjectKind_SequenceInstance;

RValue* InstGetSequence(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* i = ScalarGet<SequenceInstance>(self, kInst, argc, args);
  if (i == nullptr) return result;
  if (Sequence* s = SequenceInstance_Sequence(i)) {
    RValue_SetObject(result, s);
  } else {
    // When the index leads to no sequence the index itself is returned, so a script gets a number
    // in place of a struct.
    RValue_SetReal(result, i->sequenceIndex);
  }
  return result;
}
// Accepts a sequence struct or a table index. Each refusal prints a line to the console and
// returns before SequenceInstance_SetSequence, so a bad value raises no error and the instance
// goes on with the sequence it had.
RValue* InstSetSequence(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* i = ScalarSet<SequenceInstance>(self, kInst, argc, args);
  if (i == nullptr) return result;
  const RValue* v = args[0];
  Sequence* chosen = nullptr;
  if (RValue_GetKind(v) == VALUE_OBJECT) {
    if (v->pObj == nullptr) {
      DebugOutputConsole.Output("sequence property - invalid sequence specified\n");
      return result;
    }
    if (v->pObj->m_objectKind != kObjectKind_Sequence) {
      DebugOutputConsole.Output("sequence property - specified object is not a sequence\n");
      return result;
    }
    chosen = static_cast<Sequence*>(v->pObj);
    // A destroyed sequence keeps the index of the slot it left, which
    // another sequence may hold now.
    if (Sequence_Get(chosen->index) != chosen) {
      DebugOutputConsole.Output("sequence property - specified sequence does not exist\n");
      return result;
    }
  } else {
    // Any value that is not a struct is read as a table index. Both ways end with a sequence that
    // is in the table, so its index can be relied on below.
    chosen = Sequence_Get(RValue_ToInt32(v));
    if (chosen == nullptr) {
      DebugOutputConsole.Output("sequence property - specified sequence does not exist\n");
      return result;
    }
  }
  SequenceInstance_SetSequence(i, chosen);
  DebugOutputConsole.Output("setting sequence ID %d!!!\n", chosen->index);
  return result;
}
// The head moved to a number (self a sequence instance): not below 0, not
// past the sequence's length.
void InstStoreHead(CScriptObject* self, double value) {
  auto* i = static_cast<SequenceInstance*>(self);
  // With length 60, writing 75 gives 60 and writing -5 gives 0. A write exactly at the length is
  // kept, and the next loop step then treats it as outside.
  float v = NotBelowZero(value);
  const Sequence* s = SequenceTable_Get(i->sequenceIndex);
  // When the table slot now holds another sequence than the one the instance refers to, that
  // sequence's length says nothing about this instance. The upper limit is then dropped and only
  // the floor of 0 applies.
  if (i->sequence != nullptr && s != i->sequence) s = nullptr;
  if (s != nullptr && !(v < s->length)) v = s->length;
  i->headPosition = v;
  // The last position moves along with the head, so the jump leaves no stretch between the two
  // that could pass for frames played.
  i->lastHeadPosition = v;
}
RValue* InstSetHead(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  // Checks the kind and the index, then shares InstStoreHead with the native form, so both ways of
  // writing apply the same limits.
  if (auto* i = ScalarSet<SequenceInstance>(self, kInst, argc, args)) InstStoreHead(i, Number(args[0]));
  return result;
}
RValue* InstSetDirection(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* i = ScalarSet<SequenceInstance>(self, kInst, argc, args);
  if (i == nullptr) return result;
  const double v = Number(args[0]);
  // Only the sign counts: 0.5 gives 1 and -3 gives -1, so speed has to be set through speedScale.
  // Zero and NaN match neither test and leave the direction alone.
  if (v > 0.0) i->headDirection = 1.0f;
  else if (v < 0.0) i->headDirection = -1.0f;
  return result;
}
RValue* InstSetVolume(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  // Negative numbers and NaN become 0, and there is no upper limit.
  if (auto* i = ScalarSet<SequenceInstance>(self, kInst, argc, args)) i->volume = NotBelowZero(Number(args[0]));
  return result;
}
RValue* InstGetActiveTracks(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* i = Self<SequenceInstance>(self, kInst);
  if (i == nullptr || argc < 1) return result;
  std::vector<SequenceEvalNode*> nodes;
  // Follows the next links from the head of the list that SequenceElement_Update passes to the
  // track evaluation. An instance with no nodes yet gives an empty array. The order is that of the
  // links, and with an index the same order is counted.
  for (SequenceEvalNode* n = i->evalNodes; n != nullptr; n = n->next) nodes.push_back(n);
  ReadObjectList(result, args[0], nodes);
  return result;
}
RValue* InstGetElementId(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  // The instance is searched for by SequenceInstance_FindElementId on each read, so the id is not
  // cached in the instance.
  if (auto* i = ScalarGet<SequenceInstance>(self, kInst, argc, args))
    RValue_SetReal(result, SequenceInstance_FindElementId(i));
  return result;
}
RValue* InstGetAsyncLoad(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  // The instance only has to be of the right kind. The number is a global, so each instance gives
  // the same one at a given moment.
  if (ScalarGet<SequenceInstance>(self, kInst, argc, args) != nullptr) RValue_SetReal(result, AsyncLoadMapIndex);
  return result;
}
RValue* InstGetEventData(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  // As with async_load, this is a global read through the instance and not a part of its state.
  if (ScalarGet<SequenceInstance>(self, kInst, argc, args) != nullptr) RValue_SetReal(result, EventDataMapIndex);
  return result;
}

// The number properties' native forms (the member instructions read and
// store them without the routines).
const ClassPropertyNative kInstanceNatives[] = {
    {GetNumber<SequenceInstance, kInst, &SequenceInstance::headPosition>, InstSetHead, kInst,
     ReadNumber<SequenceInstance, &SequenceInstance::headPosition>, InstStoreHead},
    {GetNumber<SequenceInstance, kInst, &SequenceInstance::speedScale>,
     SetFloat<SequenceInstance, kInst, &SequenceInstance::speedScale>, kInst,
     ReadNumber<SequenceInstance, &SequenceInstance::speedScale>,
     StoreFloat<SequenceInstance, &SequenceInstance::speedScale>},
};

// The rows for headPosition and speedScale use the same routines as kInstanceNatives; a change to
// one of these pairs has to be made in both tables. Rows with a null setter offer no way to write,
// so paused and finished are only reported here.
const ClassPropertyRecord kInstanceProperties[] = {
    {"sequence", InstGetSequence, InstSetSequence},
    {"headPosition", GetNumber<SequenceInstance, kInst, &SequenceInstance::headPosition>, InstSetHead},
    {"headDirection", GetNumber<SequenceInstance, kInst, &SequenceInstance::headDirection>, InstSetDirection},
    {"speedScale", GetNumber<SequenceInstance, kInst, &SequenceInstance::speedScale>,
     SetFloat<SequenceInstance, kInst, &SequenceInstance::speedScale>},
    {"volume", GetNumber<SequenceInstance, kInst, &SequenceInstance::volume>, InstSetVolume},
    {"paused", GetNumber<SequenceInstance, kInst, &SequenceInstance::paused>, nullptr},
    {"finished", GetNumber<SequenceInstance, kInst, &SequenceInstance::finished>, nullptr},
    {"activeTracks", InstGetActiveTracks, nullptr},
    {"elementID", InstGetElementId, nullptr},
    {"async_load", InstGetAsyncLoad, nullptr},
    {"event_data", InstGetEventData, nullptr},
};

// ---- Animation curves ----------------------------------------------------------------------

constexpr int32_t kPoint = kObjectKind_CurvePoint;
constexpr int32_t kChannel = kObjectKind_AnimationCurveChannel;
constexpr int32_t kCurve = kObjectKind_AnimationCurve;

template <auto M>
RValue* PointSet(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  if (auto* p = ScalarSet<CurvePoint>(self, kPoint, argc, args)) {
    p->*M = static_cast<float>(Number(args[0]));
    // Stamps the point after the value is in, so that a later IsChangedSince with an earlier stamp
    // answers true.
    p->Touch();
  }
  return result;
}

// Shared by channels and curves, which both carry name and hasName.
template <typename T, int32_t K>
RValue* CurveNameGet(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  if (auto* o = ScalarGet<T>(self, K, argc, args)) RValue_SetString(result, o->hasName ? o->name.c_str() : "");
  return result;
}
// Does only the name part and gives the object back, so each setter can add its own stamping. Null
// means the write was refused and nothing is to be stamped.
template <typename T, int32_t K>
T* CurveNameSet(CScriptObject* self, int32_t argc, RValue** args) {
  T* o = ScalarSet<T>(self, K, argc, args);
  if (o == nullptr) return nullptr;
  const char* text = ZZGetString(args[0], 0);
  o->name = text != nullptr ? text : "";
  o->hasName = text != nullptr;
  return o;
}
RValue* ChannelNameSet(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  if (auto* c = CurveNameSet<AnimationCurveChannel, kChannel>(self, argc, args)) {
    // Samples that are due are built before Touch, so the stamp taken for the new name is the
    // channel's latest.
    if (c->NeedsRebuild()) c->BuildSamples();
    c->Touch();
  }
  return result;
}
RValue* CurveNameSetter(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  if (auto* c = CurveNameSet<AnimationCurve, kCurve>(self, argc, args)) {
    // Called for its effect and not its answer: it brings the curve up to date with its channels
    // before the new stamp is taken. If the counter is 7 and refreshedStamp 5, the refresh runs
    // and refreshedStamp becomes 7; Touch then sets modifiedStamp to 7 and the counter to 8, as
    // long as the refresh itself took no stamp.
    c->IsChangedSince(c->modifiedStamp);
    c->Touch();
  }
  return result;
}
template <auto M>
RValue* ChannelIntSet(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  if (auto* c = ScalarSet<AnimationCurveChannel>(self, kChannel, argc, args)) {
    c->*M = RValue_ToInt32(args[0]);
    // A name write leaves the samples valid, but the fields set here go on to Invalidate, so
    // samples made with the old value are not reused.
    c->Invalidate();
    c->Touch();
  }
  return result;
}

// Reads a list of curve objects ("Trying to access entry" outside).
template <typename T>
void ReadCurveList(RValue* result, const RValue* index, const std::vector<T*>& list) {
  // The range is tested here only to raise this wording of the error. An index that passes is
  // inside the list, so the test in ReadObjectList cannot fail after it.
  if (HasIndex(index)) {
    const int32_t i = IndexOf(index);
    const int32_t count = static_cast<int32_t>(list.size());
    if (i < 0 || i >= count) {
      Error_Raise("Trying to access entry %d in an array with %d elements", i, count);
      return;
    }
  }
  // Also the way for reads without an index, which give the whole list as a new array.
  ReadObjectList(result, index, list);
}
// Checks an array of objects of the kind for a list write; false (with the
// error raised, or silently for a value that is no array) when refused.
template <typename T>
bool ListEntries(const RValue* value, const RValue* index, int32_t kind, const char* what, const char* entry,
                 std::vector<T*>* out) {
  // The entry text is a format string with room for one integer, the position of the bad element,
  // while what is the property's name for the other two messages.
  if (HasIndex(index)) {
    Error_Raise("Can't currently set an individual element of the %s property", what);
    return false;
  }
  const RefArray* a = ArrayOf(value);
  // False without an error, so the caller returns quietly and keeps its list.
  if (a == nullptr) return false;
  if (a->length > 0 && a->pElements == nullptr) {
    Error_Raise("Invalid array passed to %s property", what);
    return false;
  }
  for (int32_t i = 0; i < a->length; ++i) {
    CScriptObject* o = StructOfKind(&a->pElements[i], kind);
    if (o == nullptr) {
      Error_Raise(entry, i);
      return false;
    }
    // On a bad entry the vector may already hold the ones before it. Callers have to drop it when
    // the answer is false, which the two setters below do by returning.
    out->push_back(static_cast<T*>(o));
  }
  return true;
}

RValue* PointsGet(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* c = Self<AnimationCurveChannel>(self, kChannel);
  if (c != nullptr && argc >= 1) ReadCurveList(result, args[0], c->points);
  return result;
}
RValue* PointsSet(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* c = Self<AnimationCurveChannel>(self, kChannel);
  std::vector<CurvePoint*> points;
  // The order of the tests matters: args is read only once the object and the argument count are
  // known to be good.
  if (c == nullptr || argc < 1 ||
      !ListEntries(args[0], args[1], kPoint, "points", "Entry %d in array passed to points property is not a point",
                   &points))
    return result;
  // The whole list is swapped in at once, in the order of the array; points are not sorted by posx
  // here.
  c->points = std::move(points);
  for (CurvePoint* p : c->points) GC_WriteBarrier(c, p);
  // Samples built from the old points must not be used with the new ones, so they are dropped
  // before the stamp is taken.
  c->Invalidate();
  c->Touch();
  return result;
}
RValue* ChannelsGet(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* c = Self<AnimationCurve>(self, kCurve);
  if (c != nullptr && argc >= 1) ReadCurveList(result, args[0], c->channels);
  return result;
}
RValue* ChannelsSet(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args) {
  auto* c = Self<AnimationCurve>(self, kCurve);
  std::vector<AnimationCurveChannel*> channels;
  if (c == nullptr || argc < 1 ||
      !ListEntries(args[0], args[1], kChannel, "channels",
                   "Entry %d in array passed to channels property is not an animation curve channel", &channels))
    return result;
  c->channels = std::move(channels);
  for (AnimationCurveChannel* ch : c->channels) GC_WriteBarrier(c, ch);
  // Runs after the new channels are in, so the refresh looks at them and not at the old ones.
  // Touch then gives the curve a stamp of its own, even when its new channels have not changed for
  // a long time.
  c->IsChangedSince(c->modifiedStamp);
  c->Touch();
  return result;
}

const ClassPropertyRecord kPointProperties[] = {
    {"posx", GetNumber<CurvePoint, kPoint, &CurvePoint::posx>, PointSet<&CurvePoint::posx>},
    {"value", GetNumber<CurvePoint, kPoint, &CurvePoint::value>, PointSet<&CurvePoint::value>},
};
// type and iterations share one setter template, which also drops the samples; the name has its
// own, which does not.
const ClassPropertyRecord kChannelProperties[] = {
    {"name", CurveNameGet<AnimationCurveChannel, kChannel>, ChannelNameSet},
    {"type", GetNumber<AnimationCurveChannel, kChannel, &AnimationCurveChannel::type>,
     ChannelIntSet<&AnimationCurveChannel::type>},
    {"iterations", GetNumber<AnimationCurveChannel, kChannel, &AnimationCurveChannel::iterations>,
     ChannelIntSet<&AnimationCurveChannel::iterations>},
    {"points", PointsGet, PointsSet},
};
const ClassPropertyRecord kCurveProperties[] = {
    {"name", CurveNameGet<AnimationCurve, kCurve>, CurveNameSetter},
    {"channels", ChannelsGet, ChannelsSet},
};

// Takes the array by reference so that its size is deduced, and rows added to a table are counted
// without further changes. The tables live as long as the program, so the pointer stays valid for
// whoever keeps it.
template <size_t N>
const ClassPropertyRecord* Table(const ClassPropertyRecord (&table)[N], int32_t* count) {
  *count = static_cast<int32_t>(N);
  return table;
}

}  // namespace

const ClassPropertyRecord* SequenceStructs_SequenceProperties(int32_t* count) {
  return Table(kSequenceProperties, count);
}
const ClassPropertyRecord* SequenceStructs_TrackProperties(int32_t* count) { return Table(kTrackProperties, count); }
const ClassPropertyRecord* SequenceStructs_ClipMaskTrackProperties(int32_t* count) {
  return Table(kClipMaskTrackProperties, count);
}
const ClassPropertyRecord* SequenceStructs_InterpolatedTrackProperties(int32_t* count) {
  return Table(kInterpolatedTrackProperties, count);
}
const ClassPropertyRecord* SequenceStructs_KeyframeProperties(int32_t* count) {
  return Table(kKeyframeProperties, count);
}
const ClassPropertyRecord* SequenceStructs_InstanceProperties(int32_t* count) {
  // A local static is set up once, on the first call, so the native forms are entered a single
  // time however often the table is asked for. They are not known to the binding before that call.
  static const bool natives_entered = [] {
    ClassBinding_AddNatives(kInstanceNatives, static_cast<int32_t>(std::size(kInstanceNatives)));
    return true;
  }();
  (void)natives_entered;
  return Table(kInstanceProperties, count);
}

// Picks the table by the class of the data. The choice must agree with the class the object really
// has, since the routines in a table test it with KeyframeData_As and do nothing on a mismatch.
const ClassPropertyRecord* SequenceStructs_KeyframeDataProperties(int32_t kind, int32_t* count) {
  switch (kind) {
    case eSKK_Graphic: return Table(kDataGraphic, count);
    case eSKK_Audio: return Table(kDataAudio, count);
    case eSKK_Real: return Table(kDataReal, count);
    case eSKK_Colour: return Table(kDataColour, count);
    case eSKK_Bool: return Table(kDataBool, count);
    case eSKK_String: return Table(kDataString, count);
    case eSKK_Sequence: return Table(kDataSequence, count);
    case eSKK_SpriteFrames: return Table(kDataSpriteFrames, count);
    case eSKK_Instance: return Table(kDataInstance, count);
    case eSKK_MessageEvent: return Table(kDataMessage, count);
    case eSKK_Text: return Table(kDataText, count);
    case eSKK_Particle: return Table(kDataParticle, count);
    // A kind without a row of its own still gets the channel property.
    default: return Table(kDataBase, count);
  }
}

void SequenceStructs_BindStore(SequenceKeyframeStore* store) {
  // A store has only this one property, and it is bound to the object directly and not through a
  // table, so the call has to be made for each store.
  if (store != nullptr) store->SetMemberProperty("keyframes", StoreGetKeyframes, StoreSetKeyframes);
}

const ClassPropertyRecord* SequenceStructs_CurvePointProperties(int32_t* count) { return Table(kPointProperties, count); }
const ClassPropertyRecord* SequenceStructs_CurveChannelProperties(int32_t* count) {
  return Table(kChannelProperties, count);
}
const ClassPropertyRecord* SequenceStructs_CurveProperties(int32_t* count) { return Table(kCurveProperties, count); }
