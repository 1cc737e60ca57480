// The sequence built-ins: sequences made, found, read and destroyed by
// scripts, their tracks and keyframes read, the objects a sequence names,
// and the constructors of unattached tracks, keyframes, keyframe data and
// keyframe stores. A sequence or track the readers do not find leaves the
// default result without a message.
#include <cstdint>
#include <vector>

#include "asset/asset_lookup.h"
#include "asset/sequence_rows.h"
#include "ds/ds_native.h"
#include "layer/sequence_stack.h"
#include "sequence/anim_curve.h"
#include "sequence/sequence_argument.h"
#include "sequence/sequence_builtins.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_instance_tracks.h"
#include "sequence/sequence_model.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/ref_array.h"
#include "value/ref_string.h"

namespace {

// A track argument: a struct whose object is a track, else a track id.
SequenceTrack* TrackFromArgument(const RValue* arg) {
  // A struct is judged by its object's kind alone; one that is not a track is not tried as a track
  // id afterwards.
  if (RValue_GetKind(arg) == VALUE_OBJECT) {
    return SequenceBuiltin_ObjectOfKind<SequenceTrack>(arg, kObjectKind_SequenceTrack);
  }
  return TrackRegistry_Find(ZZGetInt32(arg, 0));
}

// The sequence of argument 0 after the count check; null leaves the result.
Sequence* SequenceArg(int32_t argc, RValue* args, int32_t wanted, const char* name) {
  // Null stands both for a wrong count, which has been reported by then, and for a sequence that
  // was not found. Callers therefore store their default result first and simply return on null.
  if (!SequenceBuiltin_CountIs(argc, args, wanted, name)) return nullptr;
  return Sequence_FromArgument(&args[0]);
}

SequenceTrack* TrackArg(int32_t argc, RValue* args, int32_t wanted, const char* name) {
  if (!SequenceBuiltin_CountIs(argc, args, wanted, name)) return nullptr;
  return TrackFromArgument(&args[0]);
}

// An array of the ids of a track list walked from its last-appended track.
void TrackIds(RValue* result, SequenceTrack* last) {
  // The ids are collected first because the list has to be walked to learn its length, and the
  // array is then sized once. Tracks appended as 1, 2, 3 come out as 3, 2, 1.
  std::vector<int32_t> ids;
  for (SequenceTrack* t = last; t != nullptr; t = t->prev) ids.push_back(t->serial);
  RefArray* array = Array_Create();
  // The array goes into the result before it is filled, so an empty list or a failed resize leaves
  // the script an empty array and not the default number.
  RValue_SetArray(result, array);
  if (ids.empty() || !Array_Resize(array, static_cast<int32_t>(ids.size()))) return;
  for (size_t i = 0; i < ids.size(); ++i) RValue_SetReal(&array->pElements[i], ids[i]);
}

// "curve_index" of a real keyframe's data on its track.
double CurveIndexOf(const SequenceRealKeyframeData& data, const SequenceTrack& track) {
  // An embedded number is looked up among the track's own curves, another one through the curve
  // table. Either way a number that leads to no curve reads as -1, the same as a keyframe without
  // a curve, so scripts do not receive an index they cannot use.
  const int32_t number = data.curve.curveIndex;
  if (number == -1) return -1.0;
  if (data.curve.embedded != 0) return track.FindOwnedCurve(number) != nullptr ? number : -1.0;
  const AnimationCurve* curve = data.curve.TableCurve();
  return curve != nullptr ? curve->index : -1.0;
}

// Fills the map with the first channel's entries for the track type; false
// when the type has none or the data is not of the track's kind.
bool KeyframeDataEntries(int32_t map, const SequenceTrack& track, const SequenceKeyframeData* data) {
  // The track type picks the entries and KeyframeData_As checks that the data fits it. On a
  // mismatch nothing has been added to the map, but the map still exists, so the caller has to
  // destroy it when this returns false.
  switch (track.type) {
    case eSTT_Graphic:
      if (const auto* d = KeyframeData_As<SequenceGraphicKeyframeData>(data)) {
        DS_MapAddReal(map, "sprite_index", d->spriteIndex);
        return true;
      }
      return false;
    case eSTT_Audio:
      if (const auto* d = KeyframeData_As<SequenceAudioKeyframeData>(data)) {
        DS_MapAddReal(map, "sound_index", d->soundIndex);
        DS_MapAddReal(map, "emitter_index", d->emitterIndex);
        DS_MapAddReal(map, "mode", d->playbackMode);
        return true;
      }
      return false;
    case eSTT_Real:
      if (const auto* d = KeyframeData_As<SequenceRealKeyframeData>(data)) {
        DS_MapAddReal(map, "value", d->value);
        DS_MapAddReal(map, "curve_index", CurveIndexOf(*d, track));
        return true;
      }
      return false;
    case eSTT_Colour:
      if (const auto* d = KeyframeData_As<SequenceColourKeyframeData>(data)) {
        DS_MapAddReal(map, "value", d->colour);
        return true;
      }
      return false;
    case eSTT_Bool:
      if (const auto* d = KeyframeData_As<SequenceBoolKeyframeData>(data)) {
        DS_MapAddReal(map, "value", d->value ? 1.0 : 0.0);
        return true;
      }
      return false;
    case eSTT_String:
      if (const auto* d = KeyframeData_As<SequenceStringKeyframeData>(data)) {
        DS_MapAddString(map, "value", d->value.c_str());
        return true;
      }
      return false;
    case eSTT_Sequence:
      if (const auto* d = KeyframeData_As<SequenceSequenceKeyframeData>(data)) {
        DS_MapAddReal(map, "sequence_index", d->sequence);
        return true;
      }
      return false;
    case eSTT_Instance:
      if (const auto* d = KeyframeData_As<SequenceInstanceKeyframeData>(data)) {
        DS_MapAddReal(map, "object_index", d->objectIndex);
        return true;
      }
      return false;
    case eSTT_Text:
      if (const auto* d = KeyframeData_As<SequenceTextKeyframeData>(data)) {
        DS_MapAddString(map, "text", d->text.c_str());
        DS_MapAddReal(map, "wrap", d->wrap ? 1.0 : 0.0);
        // Both alignments share one number: the low byte is the horizontal one and the byte above
        // it the vertical one. 0x0102 gives alignmentV 1 and alignmentH 2.
        DS_MapAddReal(map, "alignmentV", (d->alignment >> 8) & 0xFF);
        DS_MapAddReal(map, "alignmentH", d->alignment & 0xFF);
        DS_MapAddReal(map, "font_index", d->fontIndex);
        return true;
      }
      return false;
    case eSTT_Particle:
      if (const auto* d = KeyframeData_As<SequenceParticleKeyframeData>(data)) {
        DS_MapAddReal(map, "particle_index", d->particleSystemIndex);
        return true;
      }
      return false;
    default:
      return false;
  }
}

// This list has to match the cases of KeyframeDataEntries. A type missing here is turned away
// before its entries are tried, and a type listed only here costs a map that is made and destroyed
// for nothing.
bool HasKeyframeEntries(int32_t type) {
  switch (type) {
    case eSTT_Graphic: case eSTT_Audio: case eSTT_Real: case eSTT_Colour: case eSTT_Bool: case eSTT_String:
    case eSTT_Sequence: case eSTT_Instance: case eSTT_Text: case eSTT_Particle:
      return true;
    default:
      return false;
  }
}

// The constructors: the type after the count check (the handler goes on
// with the first argument after the count message); a new object of that
// kind as a struct, or the unsupported message.
template <typename Make>
void Construct(RValue* result, int32_t argc, RValue* args, const char* count_message, const char* unsupported,
               Make make) {
  RValue_SetReal(result, -1.0);
  if (argc != 1) Error_Raise("%s", count_message);
  // A surplus argument does not stop the construction by itself: with three arguments the message
  // is raised and, if that call returns, the first one still picks the type. With none there is
  // nothing to read and the result stays -1.
  if (argc < 1 || args == nullptr) return;
  CScriptObject* made = make(ZZGetInt32(args, 0));
  // Null from the maker is the only sign of a type number it does not support, so a new maker has
  // to return null for such numbers for the message to appear.
  if (made == nullptr) {
    Error_Raise("%s", unsupported);
    return;
  }
  RValue_SetObject(result, made);
}

}  // namespace

bool SequenceBuiltin_CountIs(int32_t argc, const RValue* args, int32_t wanted, const char* name) {
  // A null argument list passes only when no arguments are wanted. Otherwise it is reported as a
  // wrong count even if argc matches, so callers may index args up to the wanted count after a
  // true result.
  if (argc == wanted && (wanted == 0 || args != nullptr)) return true;
  Error_Raise("%s() - wrong number of arguments", name);
  return false;
}

// ---- Fields ------------------------------------------------------------------------------

// The setters change nothing when reading their value ran a struct's valueOf
// (or toString) that threw to a handler outside.

void F_SequenceLength(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // The result stays -1 on success as well, here and in the other three setters, so a script
  // cannot tell from it whether the sequence was found.
  RValue_SetReal(result, -1.0);
  if (Sequence* s = SequenceArg(argc, args, 2, "sequence_length")) {
    const int32_t length = ZZGetInt32(args, 1);
    if (Exception_HandlerFound()) return;
    // Lengths are read as whole frames and clamped from below: 90 is stored as 90.0, while 0 and
    // -5 both become 0.
    s->length = length > 0 ? static_cast<float>(length) : 0.0f;
    s->Touch();
  }
}

void F_SequenceFps(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (Sequence* s = SequenceArg(argc, args, 2, "sequence_fps")) {
    const float speed = ZZGetFloat(args, 1);
    if (Exception_HandlerFound()) return;
    // Written as a test for greater than 0 so that NaN, which fails the comparison, becomes 0
    // along with the negative speeds.
    s->playbackSpeed = speed > 0.0f ? speed : 0.0f;
    s->Touch();
  }
}

void F_SequenceLoopmode(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (Sequence* s = SequenceArg(argc, args, 2, "sequence_loopmode")) {
    const int32_t mode = ZZGetInt32(args, 1);
    if (Exception_HandlerFound()) return;
    s->loopMode = mode;
    s->Touch();
  }
}

void F_SequenceName(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (Sequence* s = SequenceArg(argc, args, 2, "sequence_name")) {
    const char* name = ZZGetString(args, 1);
    if (Exception_HandlerFound()) return;
    s->name = name;
    // The flag has to be set with the name: sequence_get_name returns an empty string while it is
    // false, whatever the name field holds.
    s->hasName = true;
    s->Touch();
  }
}

void F_SequenceGetLength(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  // The stored length is 0 or more when it came from sequence_length, so -1 can then only mean
  // that no sequence was found.
  if (const Sequence* s = SequenceArg(argc, args, 1, "sequence_get_length")) RValue_SetReal(result, s->length);
}

void F_SequenceGetFps(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (const Sequence* s = SequenceArg(argc, args, 1, "sequence_get_fps")) RValue_SetReal(result, s->playbackSpeed);
}

void F_SequenceGetLoopmode(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (const Sequence* s = SequenceArg(argc, args, 1, "sequence_get_loopmode")) RValue_SetReal(result, s->loopMode);
}

void F_SequenceGetName(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (const Sequence* s = SequenceArg(argc, args, 1, "sequence_get_name")) {
    RValue_SetString(result, s->hasName ? s->name.c_str() : "");
  }
}

void F_SequenceGetTracks(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  // Lists the top level only; the children of a track are read by passing its id to
  // sequence_track_get_tracks.
  if (const Sequence* s = SequenceArg(argc, args, 1, "sequence_get_tracks")) TrackIds(result, s->lastTrack);
}

void F_SequenceTrackGetName(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (const SequenceTrack* t = TrackArg(argc, args, 1, "sequence_track_get_name")) {
    RValue_SetString(result, t->name.c_str());
  }
}

void F_SequenceTrackGetType(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (const SequenceTrack* t = TrackArg(argc, args, 1, "sequence_track_get_type")) RValue_SetReal(result, t->type);
}

void F_SequenceTrackGetAnimcurves(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  const SequenceTrack* t = TrackArg(argc, args, 1, "sequence_track_get_animcurves");
  if (t == nullptr) return;
  RefArray* array = Array_Create();
  RValue_SetArray(result, array);
  const auto n = static_cast<int32_t>(t->ownedCurves.size());
  if (n == 0 || !Array_Resize(array, n)) return;
  for (int32_t i = 0; i < n; ++i) {
    const AnimationCurve* curve = t->ownedCurves[static_cast<size_t>(i)];
    // An empty slot is written as a reference with index -1 and not skipped, so positions in the
    // array match positions in the track's curve list.
    AssetRef_Set(&array->pElements[i], kAssetAnimCurve, curve != nullptr ? curve->index : -1);
  }
}

void F_SequenceTrackGetNumKeyframes(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // The default here is 0 and not -1, so a loop over the count simply does nothing for a track
  // that was not found.
  RValue_SetReal(result, 0.0);
  if (SequenceTrack* t = TrackArg(argc, args, 1, "sequence_track_get_numkeyframes")) {
    RValue_SetReal(result, SequenceTrack_GetNumKeyframes(t));
  }
}

void F_SequenceTrackGetKeyframe(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!SequenceBuiltin_CountIs(argc, args, 2, "sequence_track_get_keyframe")) return;
  // The index is a position in the store, which is kept in ascending order of frame, and not a
  // frame number. With keyframes at frames 0, 30 and 45, index 1 gives the one at 30; index 3
  // finds nothing and leaves -1.
  const int32_t index = ZZGetInt32(args, 1);
  if (index < 0) return;
  SequenceTrack* track = TrackFromArgument(&args[0]);
  // Types without entries are refused here, before a map is made, so that the usual refusals have
  // nothing to clean up.
  if (track == nullptr || !HasKeyframeEntries(track->type)) return;
  const SequenceKeyframeStore* store = SequenceTrack_GetKeyframeStore(track);
  const SequenceKeyframe* keyframe = store != nullptr ? store->Get(index) : nullptr;
  // A keyframe without channels has no data to describe: -1 as for an
  // empty slot.
  const SequenceKeyframeData* data = keyframe != nullptr ? Keyframe_FirstChannel(keyframe) : nullptr;
  if (data == nullptr) return;
  // On success the map's id becomes the result and nothing here destroys the map, so that is left
  // to the script. Any return added below this line has to destroy it first, or hand it over.
  const int32_t map = DS_CreateMap(0);
  DS_MapAddReal(map, "key", keyframe->frame);
  DS_MapAddReal(map, "length", keyframe->length);
  DS_MapAddReal(map, "stretch", keyframe->stretch != 0 ? 1.0 : 0.0);
  DS_MapAddReal(map, "disabled", keyframe->disabled != 0 ? 1.0 : 0.0);
  // The type has passed HasKeyframeEntries by now, so this fails when the data is of another kind
  // than the track. The id has not been given out yet, so the map is destroyed and the result
  // stays -1.
  if (!KeyframeDataEntries(map, *track, data)) {
    DS_DestroyMap(map);
    return;
  }
  RValue_SetReal(result, map);
}

void F_SequenceTrackGetTracks(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // A track that was not found gives the number 0, whereas a track without children gives an empty
  // array, so a script can tell the two apart.
  RValue_SetReal(result, 0.0);
  if (!SequenceBuiltin_CountIs(argc, args, 1, "sequence_track_get_numkeyframes")) return;
  if (const SequenceTrack* t = TrackFromArgument(&args[0])) TrackIds(result, t->lastChild);
}

// ---- Sequences as assets -----------------------------------------------------------------

void F_SequenceCreate(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  TableAsset_Create(result, Sequence_Create, "sequence_create() - could not create new sequence");
}

void F_SequenceDestroy(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // The lookup and the destroy function are passed in along with one message for each kind of
  // refusal, so what is special to sequences stays here and the steps stay in the shared code.
  TableAsset_Destroy(result, argc, args, Sequence_FromArgument, Sequence_Destroy,
                     "sequence_destroy() - requires a sequence ID or object",
                     "sequence_destroy() - specified sequence not valid",
                     "sequence_destroy() - can't delete a sequence created in the IDE");
}

void F_SequenceGet(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  TableAsset_Get(result, argc, args, Sequence_FromArgument, "sequence_get() - requires a sequence ID",
                 "sequence_get() - specified sequence not valid");
}

void F_SequenceExists(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // This passes Sequence_Get and not Sequence_FromArgument, because the latter raises an error for
  // an index outside the table, which does not suit a question about existence.
  TableAsset_Exists(result, argc, args, kObjectKind_Sequence, kAssetSequence, Sequence_Get,
                    "sequence_exists() - requires a sequence ID or struct");
}

void F_SequenceGetObjects(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  Sequence* s = SequenceArg(argc, args, 1, "sequence_get_objects");
  if (s == nullptr) return;
  std::vector<int32_t> objects;
  Sequence_CollectObjects(s, s->lastTrack, &objects);
  RefArray* array = Array_Create();
  RValue_SetArray(result, array);
  if (objects.empty() || !Array_Resize(array, static_cast<int32_t>(objects.size()))) return;
  // Objects are written as asset references, unlike the track ids above, which are plain numbers
  // because tracks are found by their serial.
  for (size_t i = 0; i < objects.size(); ++i) AssetRef_Set(&array->pElements[i], kAssetObject, objects[i]);
}

void F_SequenceInstanceOverrideObject(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  if (!SequenceBuiltin_CountIs(argc, args, 3, "sequence_instance_override_object")) return;
  // Only a struct holding a sequence instance will do; a sequence or an asset index is reported as
  // not valid.
  auto* instance = SequenceBuiltin_ObjectOfKind<SequenceInstance>(&args[0], kObjectKind_SequenceInstance);
  if (instance == nullptr) {
    Error_Raise("sequence_instance_override_object() - specified sequence instance is not valid");
    return;
  }
  Sequence* sequence = SequenceInstance_Sequence(instance);
  if (sequence == nullptr) return;
  int32_t object = 0;
  // Reads the object by the same rule as SlotTableArg_Index, which cannot be used here because it
  // reports argument 1 and the object is argument 2.
  if (RValue_GetKind(&args[1]) == VALUE_REF) {
    const int64_t ref = ZZGetRef(args, 1, AssetRef_Tag(kAssetObject), false);
    object = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ref)));
  } else {
    object = ZZGetInt32(args, 1);
  }
  const int32_t objects = Asset_SlotCount(kAssetObject);
  // The count itself is already out of range: with 10 slots, 0 to 9 pass and 10 is reported.
  if (object < 0 || object >= objects) {
    Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", Builtin_CurrentName(), 2,
                "object", object, objects);
    return;
  }
  const int32_t bound = ZZGetInt32(args, 2);
  // Nothing is written to the result after this call, so it is -1 for a successful override too.
  SequenceInstance_OverrideObject(instance, object, bound);
}

// ---- Constructors ------------------------------------------------------------------------

void F_SequenceTrackNew(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // The lambda's return type converts the track pointer to the base pointer that Construct stores,
  // which lets one template serve makers with different return types.
  Construct(result, argc, args, "sequencetrack_new() - requires a type parameter", "Unsupported track type",
            [](int32_t type) -> CScriptObject* { return SequenceTrack_New(type); });
}

void F_SequenceKeyframeNew(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // The new keyframe has an empty channel map, so Keyframe_FirstChannel gives null for it until a
  // channel is added, and sequence_track_get_keyframe would answer -1.
  Construct(result, argc, args, "sequencekeyframe_new() - requires a type parameter", "Unsupported keyframe type",
            [](int32_t type) -> CScriptObject* { return SequenceKeyframe_New(type); });
}

void F_SequenceKeyframeDataNew(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // The type chosen here has to suit the track the data ends up on, since KeyframeDataEntries
  // gives no entries for data of another kind.
  Construct(result, argc, args, "sequencekeyframedata_new() - requires a type parameter",
            "Unsupported keyframe type",
            [](int32_t type) -> CScriptObject* { return SequenceKeyframeData_New(type); });
}

void F_SequenceKeyframeStoreNew(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // The kind of a store is constant once it is made, so a store for another kind of keyframe has
  // to be constructed anew.
  Construct(result, argc, args, "sequencekeyframestore_new() - requires a type parameter",
            "Unsupported keyframe store type",
            [](int32_t type) -> CScriptObject* { return SequenceKeyframeStore_New(type); });
}
