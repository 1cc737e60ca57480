// The audio built-ins (115 rows, in registration order): emitters, the
// listener, sounds and voices, the play requests, the deprecated music rows
// and the decibel conversions. Each handler reads its arguments (from the
// last to the first, the play built-ins aside), tests the no-audio switch and
// then calls one operation of the front end; under "-noaudio" it stores its
// off-value instead. A handler that changes or makes something does nothing
// when reading an argument ran a struct's valueOf (or toString) that threw
// to a handler outside (Thrown).
#include <cmath>
#include <iterator>
#include <limits>

#include "audio/audio_bus.h"
#include "audio/audio_facade.h"
#include "audio/audio_front.h"
#include "audio/audio_groups.h"
#include "io/buffer_table.h"
#include "io/file_system.h"
#include "core/console.h"
#include "debug/debug_overlay.h"
#include "ds/ds_native.h"
#include "ds/ds_store.h"
#include "services/wallpaper_mode.h"
#include "value/arg_getters.h"
#include "value/buffer.h"
#include "value/builtin_registrars.h"
#include "value/builtin_stand_in_rows.h"
#include "value/convert.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/property.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/rvalue.h"
#include "value/script_object.h"

namespace {

// The text of a number entry of DS_CreateMap.
const char* const kNoText = nullptr;

// Passed to ZZGetRef when a sound is read and to RValue_SetRef when one is returned. Both sides
// must use the same tag, or a reference made here would be taken for another type when it comes
// back.
constexpr uint32_t kRefTagSound = 0x01000002u;

// Gives every handler the one signature the row table expects. The parameter names are part of it,
// as the bodies use result, argc and args directly, and a template line may stand in front of it.
#define AUDIO_BUILTIN(name) \
  void name(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
// The casts only quiet warnings about unused parameters. A handler can still use any of them
// afterwards, so the line may stand in all handlers alike.
#define UNUSED_ARGS \
  (void)result;     \
  (void)self;       \
  (void)other;      \
  (void)argc;       \
  (void)args

// Most handlers ask this after reading their arguments, so script code run by a conversion still
// runs without audio. What changes is only that the front end is not called.
bool Off() { return Audio_NoAudio(); }

// Reading an argument ran script code that threw to a handler outside: the
// call stops before it changes anything.
bool Thrown() { return Exception_HandlerFound(); }

// The emitter calls of the front end report failure with a nonzero return, and the handlers turn
// that into this one message.
void RaiseNoEmitter(int32_t index) { Error_Raise("Audio emitter with index %d does not exist!\n", index); }

// ---- Sound arguments ---------------------------------------------------------

// A sound reference or a number at position `index`; a reference of another
// type is reported (unless quiet) and gives -1. With `test`, an id that names
// no sound (any id under "-noaudio") raises the invalid-reference error.
int32_t SoundArgument(const RValue* args, int index, bool test, bool quiet = false) {
  // The id is the low 32 bits of the payload. Going through the unsigned type keeps the bit
  // pattern, so low bits of 0xFFFFFFFF come out as -1.
  const int64_t payload = ZZGetRef(args, index, kRefTagSound, quiet);
  const int32_t id = static_cast<int32_t>(static_cast<uint32_t>(payload));
  // The switch is tested first, so the sound tables are not consulted without audio. The message
  // counts arguments from 1, hence index + 1.
  if (test && (Off() || !Audio_SoundExists(id))) {
    Error_Raise("%s argument %d invalid reference to (%s) - requested %d", Builtin_CurrentName(), index + 1,
                "sound", id);
  }
  return id;
}

// Gain, offset and pitch of the positional calls: single precision, raised
// to 0 below 0 (and for a value that is not a number).
double PositiveFloat(const RValue* args, int index) {
  // The comparison is written as v > 0 because it is false for a NaN too: -0.5 and NaN both give
  // 0, while 0.5 passes unchanged.
  const float v = static_cast<float>(ZZGetReal(args, index));
  return v > 0.0f ? static_cast<double>(v) : 0.0;
}

// The optional arguments behind the required ones: which are read depends
// on the exact count; an undefined one keeps its default.
void ReadOptional(int32_t argc, const RValue* args, int32_t first, CAudioPlayParams* p) {
  // audio_play_sound has 3 required arguments, so a call with 5 has extra = 2 and reads gain and
  // offset. A call with 8 has extra = 5, and none of the optional values is read.
  const int32_t extra = argc - first;
  if (extra < 1 || extra > 4) return;
  // Tested by kind before any conversion, so a script can skip one value and still give a later
  // one, such as undefined for gain followed by an offset.
  auto given = [&](int32_t i) { return RValue_GetKind(args[first + i]) != VALUE_UNDEFINED; };
  if (given(0)) p->gain = PositiveFloat(args, first);
  if (extra >= 2 && given(1)) p->offset = PositiveFloat(args, first + 1);
  if (extra >= 3 && given(2)) p->pitch = PositiveFloat(args, first + 2);
  if (extra >= 4 && given(3)) p->listenerMask = ZZGetUint32(args, first + 3);
}

// Plays the request, unless reading one of its numbers ran a struct's
// valueOf that threw to a handler outside: the call then stops.
void StorePlay(RValue* result, const CAudioPlayParams& p) {
  // The result is left as the caller set it in this case. The test belongs here, after all
  // conversions, because any one of them may have run script code.
  if (Exception_HandlerFound()) return;
  RValue_SetReal(result, Off() ? -1.0 : static_cast<double>(Audio_PlaySound(p)));
}

// ---- Play requests -----------------------------------------------------------

AUDIO_BUILTIN(F_AudioPlaySound) {
  UNUSED_ARGS;
  // The row is registered with -1 as its argument count, so the handler has to check argc itself
  // before it touches args[0] to args[2].
  if (argc < 3) {
    Error_Raise("audio_play_sound requires at least 3 arguments");
    return;
  }
  CAudioPlayParams p;
  // The type tells the request kinds apart: 0 plays without a place, 1 at a position and 2 on an
  // emitter. It decides which of the other fields the handlers here fill in.
  p.type = 0;
  p.sound = SoundArgument(args, 0, true);
  p.priority = ZZGetReal(args, 1);
  p.loop = ZZGetBool(args, 2);
  ReadOptional(argc, args, 3, &p);
  StorePlay(result, p);
}

AUDIO_BUILTIN(F_AudioPlaySoundOn) {
  UNUSED_ARGS;
  if (argc < 4) {
    Error_Raise("audio_play_sound_on requires at least 4 arguments");
    return;
  }
  CAudioPlayParams p;
  p.type = 2;
  p.emitter = ZZGetInt32Saturated(args, 0);
  // Read without the existence test, unlike in the other two positional calls, so an id naming no
  // sound is passed on to Audio_PlaySound instead of raising the invalid-reference error here.
  p.sound = SoundArgument(args, 1, false);
  // Loop comes before priority in this call, while audio_play_sound takes priority first. Swapping
  // the two indexes would still compile, since both reads accept a number.
  p.loop = ZZGetBool(args, 2);
  p.priority = ZZGetReal(args, 3);
  ReadOptional(argc, args, 4, &p);
  StorePlay(result, p);
}

AUDIO_BUILTIN(F_AudioPlaySoundAt) {
  UNUSED_ARGS;
  if (argc < 9) {
    Error_Raise("audio_play_sound_at requires at least 9 arguments");
    return;
  }
  CAudioPlayParams p;
  p.type = 1;
  p.sound = SoundArgument(args, 0, true);
  // Position and falloff are narrowed to single precision, whereas priority stays a double. The
  // nine required values fill args[0] to args[8], so the optional ones start at 9.
  p.x = static_cast<float>(ZZGetReal(args, 1));
  p.y = static_cast<float>(ZZGetReal(args, 2));
  p.z = static_cast<float>(ZZGetReal(args, 3));
  p.falloffRef = static_cast<float>(ZZGetReal(args, 4));
  p.falloffMax = static_cast<float>(ZZGetReal(args, 5));
  p.falloffFactor = static_cast<float>(ZZGetReal(args, 6));
  p.loop = ZZGetBool(args, 7);
  p.priority = ZZGetReal(args, 8);
  ReadOptional(argc, args, 9, &p);
  StorePlay(result, p);
}

// A member of the struct itself (not of its prototypes); false when absent.
bool OwnMember(CScriptObject* obj, const char* name, RValue* out) {
  // Clearing first makes the answer reliable: if the object has no hook, or the hook finds nothing
  // and leaves the value alone, the kind is still unset and the member counts as absent.
  RValue_SetUnset(out);
  GetOwnPropertyHook hook = JS_EffectiveGetOwnProperty(obj);
  if (hook != nullptr) hook(obj, out, name);
  return RValue_GetKind(out) != VALUE_UNSET;
}

// Plain numbers are taken directly. Other kinds go through the conversion, which may run a
// struct's valueOf; a throw from there is noticed later in StorePlay.
double RealOf(const RValue& v) { return RValue_GetKind(v) == VALUE_REAL ? v.val : RValue_ToReal(&v); }

AUDIO_BUILTIN(F_AudioPlaySoundExt) {
  UNUSED_ARGS;
  // The order matters: argc is tested before args[0] is looked at, and the kind before pObj is
  // used as an object.
  if (argc < 1 || RValue_GetKind(args[0]) != VALUE_OBJECT || args[0].pObj == nullptr) {
    Error_Raise("Error: audio_play_sound_ext -> argument must be a struct");
    return;
  }
  CScriptObject* settings = args[0].pObj;
  // Members absent from the struct keep the defaults of CAudioPlayParams, so a struct with only
  // "sound" is a complete request.
  CAudioPlayParams p;
  RValue v;
  // Converted as a plain number and not through SoundArgument, so neither the reference type nor
  // the existence of the sound is tested at this point.
  if (OwnMember(settings, "sound", &v)) p.sound = RValue_ToInt32(&v);
  if (OwnMember(settings, "priority", &v)) p.priority = RealOf(v);
  if (OwnMember(settings, "loop", &v)) p.loop = RValue_ToBool(&v);
  // Gain, offset and pitch are taken as given here, in double precision. The raising to 0 done by
  // PositiveFloat applies only to the positional calls.
  if (OwnMember(settings, "gain", &v)) p.gain = RealOf(v);
  if (OwnMember(settings, "offset", &v)) p.offset = RealOf(v);
  if (OwnMember(settings, "pitch", &v)) p.pitch = RealOf(v);
  if (OwnMember(settings, "listener_mask", &v)) p.listenerMask = static_cast<uint32_t>(RValue_ToInt32(&v));
  // A position takes precedence: when both members are present, "emitter" is not even looked up.
  // With neither, the type stays at its default.
  if (OwnMember(settings, "position", &v)) {
    p.type = 1;
    // A position that is not a struct keeps the defaults of its keys.
    if (RValue_GetKind(v) == VALUE_OBJECT && v.pObj != nullptr) {
      CScriptObject* position = v.pObj;
      // The members are read into a second value because v still holds the position struct.
      // Reusing v would overwrite the value that position was taken from while its other keys are
      // being read.
      RValue k;
      if (OwnMember(position, "x", &k)) p.x = static_cast<float>(RealOf(k));
      if (OwnMember(position, "y", &k)) p.y = static_cast<float>(RealOf(k));
      if (OwnMember(position, "z", &k)) p.z = static_cast<float>(RealOf(k));
      if (OwnMember(position, "falloff_ref", &k)) p.falloffRef = static_cast<float>(RealOf(k));
      if (OwnMember(position, "falloff_max", &k)) p.falloffMax = static_cast<float>(RealOf(k));
      if (OwnMember(position, "falloff_fac", &k)) p.falloffFactor = static_cast<float>(RealOf(k));
    }
  } else if (OwnMember(settings, "emitter", &v)) {
    p.type = 2;
    p.emitter = RValue_ToInt32(&v);
  }
  StorePlay(result, p);
}

// ---- Emitters ------------------------------------------------------------------

AUDIO_BUILTIN(F_AudioEmitterCreate) {
  UNUSED_ARGS;
  // Without audio the script gets -1 as its emitter, and the other emitter handlers then skip the
  // front end as well.
  RValue_SetInt32(result, Off() ? -1 : Audio_CreateEmitter());
}

AUDIO_BUILTIN(F_AudioEmitterFree) {
  UNUSED_ARGS;
  const int32_t e = ZZGetInt32Saturated(args, 0);
  // The index is read before this test, so a valueOf that threw has already run by now and the
  // emitter is left alone.
  if (Off() || Thrown()) return;
  if (Audio_FreeEmitter(e) != 0) RaiseNoEmitter(e);
}

AUDIO_BUILTIN(F_AudioEmitterExists) {
  UNUSED_ARGS;
  const int32_t e = ZZGetInt32Saturated(args, 0);
  // The switch short-circuits the lookup, so without audio no emitter exists, whatever the index.
  RValue_SetBool(result, !Off() && Audio_EmitterExists(e));
}

// One component of the position (velocity) of an emitter.
void EmitterComponent(RValue* result, const RValue* args, bool velocity, int component) {
  const int32_t e = ZZGetInt32Saturated(args, 0);
  // Stored before the switch is tested, so the result is a number on the early return too.
  RValue_SetReal(result, 0.0);
  if (Off()) return;
  float v[3] = {0, 0, 0};
  // Both getters fill all three components at once; component then picks one, 0 for x, 1 for y and
  // 2 for z. That lets six built-ins share this helper.
  const int32_t failed = velocity ? Audio_GetEmitterVelocity(e, v) : Audio_GetEmitterPosition(e, v);
  if (failed != 0) RaiseNoEmitter(e);
  RValue_SetReal(result, v[component]);
}

AUDIO_BUILTIN(F_AudioEmitterGetX) { UNUSED_ARGS; EmitterComponent(result, args, false, 0); }
AUDIO_BUILTIN(F_AudioEmitterGetY) { UNUSED_ARGS; EmitterComponent(result, args, false, 1); }
AUDIO_BUILTIN(F_AudioEmitterGetZ) { UNUSED_ARGS; EmitterComponent(result, args, false, 2); }
AUDIO_BUILTIN(F_AudioEmitterGetVX) { UNUSED_ARGS; EmitterComponent(result, args, true, 0); }
AUDIO_BUILTIN(F_AudioEmitterGetVY) { UNUSED_ARGS; EmitterComponent(result, args, true, 1); }
AUDIO_BUILTIN(F_AudioEmitterGetVZ) { UNUSED_ARGS; EmitterComponent(result, args, true, 2); }

// The three-value setters of emitters: (emitter, a, b, c).
template <int32_t (*Set)(int32_t, float, float, float)>
AUDIO_BUILTIN(F_AudioEmitterSet3) {
  UNUSED_ARGS;
  // Arguments are read from the last to the first. As each read can run a struct's valueOf, this
  // order is visible to scripts and should not be rearranged.
  const float c = static_cast<float>(ZZGetReal(args, 3));
  const float b = static_cast<float>(ZZGetReal(args, 2));
  const float a = static_cast<float>(ZZGetReal(args, 1));
  const int32_t e = ZZGetInt32Saturated(args, 0);
  if (Off() || Thrown()) return;
  if (Set(e, a, b, c) != 0) RaiseNoEmitter(e);
}

// The setter is a template argument, so each one yields its own handler with the plain signature
// the row table needs, and no function pointer has to be looked up at run time.
template <int32_t (*Set)(int32_t, float)>
AUDIO_BUILTIN(F_AudioEmitterSet1) {
  UNUSED_ARGS;
  const float value = static_cast<float>(ZZGetReal(args, 1));
  const int32_t e = ZZGetInt32Saturated(args, 0);
  if (Off() || Thrown()) return;
  if (Set(e, value) != 0) RaiseNoEmitter(e);
}

// kOff is the answer without audio and follows the meaning of the value: the rows use 0 for gain
// and 1 for pitch. It is an int parameter, converted to a double when stored.
template <int32_t (*Get)(int32_t, float*), int kOff>
AUDIO_BUILTIN(F_AudioEmitterGet1) {
  UNUSED_ARGS;
  const int32_t e = ZZGetInt32Saturated(args, 0);
  RValue_SetReal(result, kOff);
  if (Off()) return;
  float value = 0.0f;
  if (Get(e, &value) != 0) RaiseNoEmitter(e);
  RValue_SetReal(result, value);
}

AUDIO_BUILTIN(F_AudioEmitterGetListenerMask) {
  UNUSED_ARGS;
  const int32_t e = ZZGetInt32Saturated(args, 0);
  // Without audio an emitter reports mask 1, while the mask getters for the listener and for
  // sounds report 0.
  RValue_SetInt32(result, 1);
  if (Off()) return;
  uint32_t mask = 0;
  if (Audio_GetEmitterListenerMask(e, &mask) != 0) RaiseNoEmitter(e);
  // The mask goes back as a signed 32-bit number, so one with the top bit set reads as negative:
  // 0x80000000 becomes -2147483648. The bits are the same.
  RValue_SetInt32(result, static_cast<int32_t>(mask));
}

AUDIO_BUILTIN(F_AudioEmitterSetListenerMask) {
  UNUSED_ARGS;
  const uint32_t mask = ZZGetUint32(args, 1);
  const int32_t e = ZZGetInt32Saturated(args, 0);
  if (Off() || Thrown()) return;
  if (Audio_SetEmitterListenerMask(e, mask) != 0) RaiseNoEmitter(e);
}

// ---- Listener ------------------------------------------------------------------

// Listener 0's position or velocity (x, y, z), or with kIndexed the
// listener's index first (only listener 0 exists).
template <void (*Set)(int32_t, float, float, float), bool kIndexed>
AUDIO_BUILTIN(F_AudioListenerTriple) {
  UNUSED_ARGS;
  // With an index in front, the three coordinates move up by one: x is args[1] rather than
  // args[0]. Without one, listener 0 is used.
  const int first = kIndexed ? 1 : 0;
  const float z = static_cast<float>(ZZGetReal(args, first + 2));
  const float y = static_cast<float>(ZZGetReal(args, first + 1));
  const float x = static_cast<float>(ZZGetReal(args, first));
  const int32_t index = kIndexed ? ZZGetInt32Saturated(args, 0) : 0;
  if (!Off() && !Thrown()) Set(index, x, y, z);
}

// Fills out[5] down to out[0], which keeps the last-to-first reading order while the array stays
// in argument order. The caller must provide six floats and have six arguments from first on.
void ReadSix(const RValue* args, int first, float* out) {
  for (int i = 5; i >= 0; --i) out[i] = static_cast<float>(ZZGetReal(args, first + i));
}

AUDIO_BUILTIN(F_AudioListenerOrientation) {
  UNUSED_ARGS;
  float o[6];
  ReadSix(args, 0, o);
  if (!Off() && !Thrown()) Audio_SetListenerOrientation(0, o[0], o[1], o[2], o[3], o[4], o[5]);
}

AUDIO_BUILTIN(F_AudioListenerSetOrientation) {
  UNUSED_ARGS;
  float o[6];
  // The six numbers start behind the index, and the index is read after them, in keeping with the
  // reading order of the other handlers.
  ReadSix(args, 1, o);
  const int32_t index = ZZGetInt32Saturated(args, 0);
  if (!Off() && !Thrown()) Audio_SetListenerOrientation(index, o[0], o[1], o[2], o[3], o[4], o[5]);
}

AUDIO_BUILTIN(F_AudioListenerGetData) {
  UNUSED_ARGS;
  const int32_t index = ZZGetInt32Saturated(args, 0);
  // Stays in place when the call stops early, so a script can tell a failed query from a map id.
  RValue_SetInt32(result, -1);
  float d[12];
  if (Off() || Thrown() || Audio_GetListenerData(index, d) != 0) return;
  // The leading 12 must equal the number of key, number and text triples that follow. d holds
  // position, velocity, look-at and up in that order, three floats each. Every successful call
  // makes a new map, and no handle to it is kept here.
  const int32_t map = DS_CreateMap(12, "x", double{d[0]}, kNoText, "y", double{d[1]}, kNoText, "z", double{d[2]},
                                   kNoText, "vx", double{d[3]}, kNoText, "vy", double{d[4]}, kNoText, "vz",
                                   double{d[5]}, kNoText, "lookat_x", double{d[6]}, kNoText, "lookat_y",
                                   double{d[7]}, kNoText, "lookat_z", double{d[8]}, kNoText, "up_x", double{d[9]},
                                   kNoText, "up_y", double{d[10]}, kNoText, "up_z", double{d[11]}, kNoText);
  RValue_SetInt32(result, map);
}

AUDIO_BUILTIN(F_AudioMasterGain) {
  UNUSED_ARGS;
  const float gain = static_cast<float>(ZZGetReal(args, 0));
  // The older form without an index; it sets the gain of listener 0, just as audio_set_master_gain
  // does when given 0.
  if (!Off() && !Thrown()) Audio_SetMasterGain(0, gain);
}

AUDIO_BUILTIN(F_AudioSetMasterGain) {
  UNUSED_ARGS;
  const float gain = static_cast<float>(ZZGetReal(args, 1));
  const int32_t index = ZZGetInt32Saturated(args, 0);
  if (!Off() && !Thrown()) Audio_SetMasterGain(index, gain);
}

AUDIO_BUILTIN(F_AudioGetMasterGain) {
  UNUSED_ARGS;
  const int32_t index = ZZGetInt32Saturated(args, 0);
  // The gain without audio is 0, not -1, so the result can be used as a factor either way.
  RValue_SetReal(result, Off() ? 0.0 : Audio_GetMasterGain(index));
}

AUDIO_BUILTIN(F_AudioGetListenerCount) {
  UNUSED_ARGS;
  RValue_SetReal(result, Off() ? 0.0 : Audio_GetListenerCount());
}

AUDIO_BUILTIN(F_AudioGetListenerInfo) {
  UNUSED_ARGS;
  const int32_t index = ZZGetInt32Saturated(args, 0);
  RValue_SetReal(result, -1.0);
  const char* name = nullptr;
  uint32_t mask = 0;
  int32_t at = 0;
  if (Off() || Thrown() || Audio_GetListenerInfo(index, &name, &mask, &at) != 0) return;
  // A text entry carries its string in the third place and 0.0 as its number, while the two number
  // entries pass kNoText there. The mask is widened to a double from its unsigned form, so it
  // stays positive.
  const int32_t map = DS_CreateMap(3, "name", 0.0, name, "mask", static_cast<double>(mask), kNoText, "index",
                                   static_cast<double>(at), kNoText);
  RValue_SetReal(result, map);
}

AUDIO_BUILTIN(F_AudioGetListenerMask) {
  UNUSED_ARGS;
  RValue_SetInt32(result, Off() ? 0 : static_cast<int32_t>(Audio_GetListenerMask()));
}

AUDIO_BUILTIN(F_AudioSetListenerMask) {
  UNUSED_ARGS;
  const uint32_t mask = ZZGetUint32(args, 0);
  if (!Off() && !Thrown()) Audio_SetListenerMask(mask);
}

// ---- Sounds and voices ---------------------------------------------------------

AUDIO_BUILTIN(F_AudioSystem) {
  UNUSED_ARGS;
  // Answers 1 without testing the switch, so it says nothing about whether sound can be heard;
  // audio_system_is_available takes the switch into account.
  RValue_SetInt32(result, 1);
}

AUDIO_BUILTIN(F_AudioFalloffSetModel) {
  UNUSED_ARGS;
  const int32_t model = ZZGetInt32Saturated(args, 0);
  if (!Off() && !Thrown()) Audio_SetFalloffModel(model);
}

// Shared by stop, pause and resume. The id is taken as a plain number with no existence test, so
// the front end has to deal with ids that name nothing.
template <void (*Act)(int32_t)>
AUDIO_BUILTIN(F_AudioSoundAct) {
  UNUSED_ARGS;
  const int32_t id = ZZGetInt32Saturated(args, 0);
  if (!Off() && !Thrown()) Act(id);
}

// There are no arguments to read, so no script code can have run and the test for a throw is not
// needed.
template <void (*Act)()>
AUDIO_BUILTIN(F_AudioAll) {
  UNUSED_ARGS;
  if (!Off()) Act();
}

// F_AudioAll takes a function without parameters, so this wrapper supplies the false that
// Audio_StopAll needs.
void StopAllFaded() { Audio_StopAll(false); }

// Gives the number 1 or 0, not a boolean value, unlike the test for sync groups further down.
// Without audio the answer is 0 for any id.
template <bool (*Test)(int32_t)>
AUDIO_BUILTIN(F_AudioSoundTest) {
  UNUSED_ARGS;
  const int32_t id = ZZGetInt32Saturated(args, 0);
  RValue_SetReal(result, !Off() && Test(id) ? 1.0 : 0.0);
}

AUDIO_BUILTIN(F_AudioExists) {
  UNUSED_ARGS;
  // Quiet, because asking about a reference of another type is a legitimate question here. It
  // gives -1, which Audio_SoundExists finds in no table, so the answer is 0.
  const int32_t id = SoundArgument(args, 0, false, true);
  RValue_SetReal(result, !Off() && Audio_SoundExists(id) ? 1.0 : 0.0);
}

AUDIO_BUILTIN(F_AudioSystemIsAvailable) {
  UNUSED_ARGS;
  RValue_SetBool(result, !Off() && Audio_IsAvailable());
}

AUDIO_BUILTIN(F_AudioSystemIsInitialised) {
  UNUSED_ARGS;
  // True even under "-noaudio", where audio_system_is_available gives false. A script waiting for
  // this to become true therefore does not wait forever.
  RValue_SetBool(result, true);
}

AUDIO_BUILTIN(F_AudioChannelNum) {
  UNUSED_ARGS;
  const int32_t count = ZZGetInt32Saturated(args, 0);
  // The count is passed on as read, with no range test in this handler.
  if (!Off() && !Thrown()) Audio_SetChannelCount(count);
}

// The deprecated music rows: one console line each.
template <const char* kLine, bool kBoolResult>
AUDIO_BUILTIN(F_AudioMusicDeprecated) {
  UNUSED_ARGS;
  DebugOutputConsole.Output("%s", kLine);
  // Only audio_music_is_playing stores a result; the other five rows leave it as the caller set
  // it.
  if (kBoolResult) RValue_SetBool(result, false);
}
// The lines are named arrays because a string literal cannot be a template argument, while an
// array with static storage can.
constexpr char kPlayMusic[] = "audio_play_music :: deprecated function\n";
constexpr char kStopMusic[] = "audio_stop_music :: deprecated function\n";
constexpr char kPauseMusic[] = "audio_pause_music :: deprecated function\n";
constexpr char kResumeMusic[] = "audio_resume_music :: deprecated function\n";
constexpr char kMusicIsPlaying[] = "audio_music_is_playing :: deprecated function\n";
constexpr char kMusicGain[] = "audio_music_gain :: deprecated function\n";

// id (i) -> the front end's number; kOff under "-noaudio".
template <typename R, R (*Get)(int32_t), int kOff>
AUDIO_BUILTIN(F_AudioSoundGet) {
  UNUSED_ARGS;
  const int32_t id = ZZGetInt32Saturated(args, 0);
  RValue_SetReal(result, Off() ? kOff : static_cast<double>(Get(id)));
}

// id (i), value (read with Read): a setting of the sound or voice.
template <typename T, T (*Read)(const RValue*, int), void (*Set)(int32_t, T)>
AUDIO_BUILTIN(F_AudioSoundSet) {
  UNUSED_ARGS;
  // The value is read before the id, in the usual order. Read also fixes the type, so T, the
  // reader and the setter must agree, as with float, ZZGetFloat and Audio_SetPitch.
  const T value = Read(args, 1);
  const int32_t id = ZZGetInt32Saturated(args, 0);
  if (!Off() && !Thrown()) Set(id, value);
}

AUDIO_BUILTIN(F_AudioSoundGain) {
  UNUSED_ARGS;
  // The time is read as a whole number of milliseconds and only then turned into a float for the
  // front end.
  const int32_t ms = ZZGetInt32Saturated(args, 2);
  const float gain = ZZGetFloat(args, 1);
  const int32_t id = ZZGetInt32Saturated(args, 0);
  if (!Off() && !Thrown()) Audio_SetGain(id, gain, static_cast<float>(ms));
}

AUDIO_BUILTIN(F_AudioGetName) {
  UNUSED_ARGS;
  const int32_t id = ZZGetInt32Saturated(args, 0);
  const char* name = Off() ? nullptr : Audio_GetName(id);
  // The script receives a string in every case: an id without a name, such as the voice of a
  // stream, and a call without audio both give "<undefined>".
  RValue_SetString(result, name != nullptr ? name : "<undefined>");
}

AUDIO_BUILTIN(F_AudioSoundGetLoop) {
  UNUSED_ARGS;
  const int32_t id = ZZGetInt32Saturated(args, 0);
  // Returned as a boolean, which is why this getter does not go through F_AudioSoundGet, which
  // stores numbers.
  RValue_SetBool(result, !Off() && Audio_GetLoop(id));
}

AUDIO_BUILTIN(F_AudioSoundGetListenerMask) {
  UNUSED_ARGS;
  const int32_t id = ZZGetInt32Saturated(args, 0);
  RValue_SetInt32(result, Off() ? 0 : static_cast<int32_t>(Audio_GetSoundListenerMask(id)));
}

AUDIO_BUILTIN(F_AudioSoundGetAudioGroup) {
  UNUSED_ARGS;
  const int32_t id = ZZGetInt32Saturated(args, 0);
  // For a voice the group is that of the sound it plays. -1 covers both an id without a sound and
  // a call without audio.
  RValue_SetInt32(result, Off() ? -1 : Audio_GetSoundGroup(id));
}

AUDIO_BUILTIN(F_LinToDb) {
  UNUSED_ARGS;
  const double lin = ZZGetReal(args, 0);
  // Minus infinity is the decibel value of a linear gain of 0, so the two conversions agree on
  // silence when audio is off: this one gives -infinity and db_to_lin gives 0.
  RValue_SetReal(result, Off() ? -std::numeric_limits<double>::infinity() : Audio_LinToDb(lin));
}

AUDIO_BUILTIN(F_DbToLin) {
  UNUSED_ARGS;
  const double db = ZZGetReal(args, 0);
  RValue_SetReal(result, Off() ? 0.0 : Audio_DbToLin(db));
}

// ---- Audio groups -------------------------------------------------------------

AUDIO_BUILTIN(F_AudioGroupLoad) {
  UNUSED_ARGS;
  const int32_t group = ZZGetInt32Saturated(args, 0);
  // The tests stand in front of the request, so no load is started when audio is off or reading
  // the group threw. The result is then false, the same as for a refused request.
  RValue_SetBool(result, !Off() && !Thrown() && AudioGroup_RequestLoad(group));
}

AUDIO_BUILTIN(F_AudioGroupUnload) {
  UNUSED_ARGS;
  const int32_t group = ZZGetInt32Saturated(args, 0);
  RValue_SetBool(result, !Off() && !Thrown() && AudioGroup_Unload(group));
}

AUDIO_BUILTIN(F_AudioGroupIsLoaded) {
  UNUSED_ARGS;
  const int32_t group = ZZGetInt32Saturated(args, 0);
  // Negative groups are turned away here, before the front end sees the number.
  RValue_SetBool(result, !Off() && group >= 0 && AudioGroup_IsLoaded(group));
}

AUDIO_BUILTIN(F_AudioGroupLoadProgress) {
  UNUSED_ARGS;
  const int32_t group = ZZGetInt32Saturated(args, 0);
  RValue_SetReal(result, Off() ? 0.0 : static_cast<double>(AudioGroup_LoadProgress(group)));
}

AUDIO_BUILTIN(F_AudioGroupName) {
  UNUSED_ARGS;
  const int32_t group = ZZGetInt32Saturated(args, 0);
  const char* name = Off() ? nullptr : AudioGroup_Name(group);
  RValue_SetString(result, name != nullptr ? name : "<undefined>");
}

AUDIO_BUILTIN(F_AudioGroupStopAll) {
  UNUSED_ARGS;
  const int32_t group = ZZGetInt32Saturated(args, 0);
  // Nothing is stored as a result, so a script cannot learn from this call whether the group had
  // anything to stop.
  if (!Off() && !Thrown()) AudioGroup_StopAll(group);
}

AUDIO_BUILTIN(F_AudioGroupSetGain) {
  UNUSED_ARGS;
  const int32_t ms = ZZGetInt32Saturated(args, 2);
  const float gain = ZZGetFloat(args, 1);
  const int32_t group = ZZGetInt32Saturated(args, 0);
  // Takes the group, the gain and the time in milliseconds, the same layout as audio_sound_gain
  // with a group in place of the id.
  if (!Off() && !Thrown()) AudioGroup_SetGain(group, gain, static_cast<float>(ms));
}

AUDIO_BUILTIN(F_AudioGroupGetGain) {
  UNUSED_ARGS;
  const int32_t group = ZZGetInt32Saturated(args, 0);
  RValue_SetReal(result, Off() ? 0.0 : static_cast<double>(AudioGroup_Gain(group)));
}

AUDIO_BUILTIN(F_AudioGroupGetAssets) {
  UNUSED_ARGS;
  const int32_t group = ZZGetInt32Saturated(args, 0);
  std::vector<int32_t> assets;
  // Skipping the call without audio leaves the list empty, and the script then gets an empty
  // array, not undefined, so it can loop over the result without a test.
  if (!Off()) AudioGroup_ListAssets(group, &assets);
  RefArray* array = Array_Create();
  // The array is sized once before it is filled, since the elements are written in place by index.
  // If resizing fails, the array is returned without the ids.
  if (!assets.empty() && Array_Resize(array, static_cast<int32_t>(assets.size()))) {
    for (size_t i = 0; i < assets.size(); ++i) RValue_SetInt32(Array_ElementAt(array, static_cast<int32_t>(i)), assets[i]);
  }
  RValue_SetArray(result, array);
}

// ---- Streams --------------------------------------------------------------------

AUDIO_BUILTIN(F_AudioCreateStream) {
  UNUSED_ARGS;
  const char* name = ZZGetString(args, 0);
  if (Off() || Thrown()) {
    // Failures still return a value of the sound reference type, with -1 as its id, so
    // audio_exists and audio_destroy_stream can read it like any other sound.
    RValue_SetRef(result, kRefTagSound, -1);
    return;
  }
  const FileSystem& fs = FileSystem::Engine();
  // The save area is tried before the bundle, so a file the game has written there replaces a
  // bundled one of the same name.
  std::string path = fs.MapToSaveArea(name != nullptr ? name : "");
  if (path.empty() || !fs.FileExists(path)) path = fs.MapToBundle(name != nullptr ? name : "");
  // path now names the bundle candidate if the first try failed. The error shows the name the
  // script gave, not the mapped path.
  if (path.empty() || !fs.FileExists(path)) {
    Error_Raise("audio_create_stream: could not find file '%s'\n", name != nullptr ? name : "");
    RValue_SetRef(result, kRefTagSound, -1);
    return;
  }
  RValue_SetRef(result, kRefTagSound, Audio_CreateStream(path.c_str()));
}

AUDIO_BUILTIN(F_AudioDestroyStream) {
  UNUSED_ARGS;
  // Read quietly, so a reference of another type becomes -1. Audio_DestroyStream then rejects it
  // as not being a stream id, prints its message and returns -1.
  const int32_t id = SoundArgument(args, 0, false, true);
  RValue_SetInt32(result, Off() || Thrown() ? -1 : Audio_DestroyStream(id));
}

// ---- Buffer sounds and play queues -------------------------------------------

// The script buffer of a buffer sound or a queued piece, after the checks
// every such built-in makes first (prefix: the built-in's name); null when a
// check raised its message.
IBuffer* PcmBuffer(const char* prefix, int32_t index) {
  // The range is tested before the lookup, and an empty slot is reported in the same way as an
  // index outside the table. Callers hold Buffer_Lock around this call and around their whole use
  // of the returned pointer.
  IBuffer* b = index >= 0 && index < Buffer_TableCount() ? Buffer_Get(index) : nullptr;
  if (b == nullptr) {
    Error_Raise("%s: invalid buffer id: %d\n", prefix, index);
    return nullptr;
  }
  if (b->Kind() == BUFFER_KIND_GROW) {
    Error_Raise("%s: unsupported buffer type (buffer_grow)\n", prefix);
    return nullptr;
  }
  // Counts used bytes rather than the allocated size, so a buffer that was created but not yet
  // written to is refused.
  if (b->UsedSize() == 0) {
    Error_Raise("%s: buffer with index %d is empty\n", prefix, index);
    return nullptr;
  }
  return b;
}

// Both ends are included: 8000 and 48000 pass, 7999 and 48001 do not.
bool RateOk(int32_t rate) { return rate >= 8000 && rate <= 48000; }
// The cast makes a negative count very large, so one comparison admits exactly 0, 1 and 2.
bool ChannelsOk(int32_t channels) { return static_cast<uint32_t>(channels) <= 2u; }
// offset + length inside the used bytes, in 64 bits.
bool Fits(const IBuffer* b, int32_t offset, int32_t length) {
  // In 32 bits, 2000000000 + 2000000000 would overflow; here the sum is 4000000000 and fails the
  // test as it should. A negative offset or length can still pass, so callers test the signs
  // separately.
  return int64_t{offset} + int64_t{length} <= static_cast<int64_t>(b->UsedSize());
}

AUDIO_BUILTIN(F_AudioCreateBufferSound) {
  UNUSED_ARGS;
  const int32_t channels = ZZGetInt32Saturated(args, 5);
  const int32_t length = ZZGetInt32Saturated(args, 4);
  const int32_t offset = ZZGetInt32Saturated(args, 3);
  const int32_t rate = ZZGetInt32Saturated(args, 2);
  const int32_t format = ZZGetInt32Saturated(args, 1);
  const int32_t index = ZZGetInt32Saturated(args, 0);
  // A struct's valueOf that threw to a handler outside stops the call.
  if (Exception_HandlerFound()) return;
  // Set before the switch and the checks, so each early return below leaves a sound reference of
  // -1.
  RValue_SetRef(result, kRefTagSound, -1);
  if (Off()) return;
  // Held until the handler returns, so the buffer found below cannot be changed by another holder
  // of the lock between the checks, the use of its data and the raising of its use count.
  std::lock_guard<std::recursive_mutex> hold(Buffer_Lock());
  IBuffer* b = PcmBuffer("audio_create_buffer_sound", index);
  if (b == nullptr) return;
  // The accepted values are 1 and 4, passed on below as 1 and 2. Any other format stops before the
  // front end is called.
  if (format != 1 && format != 4) {
    Error_Raise("audio_create_buffer_sound: unsupported format (use buffer_u8 or buffer_s16)\n");
    return;
  }
  if (!RateOk(rate)) {
    Error_Raise("audio_create_buffer_sound: unsupported sample rate (use a value between 8kHz and 48kHz)\n");
    return;
  }
  if (offset < 0) {
    Error_Raise("audio_create_buffer_sound: offset cannot be a negative value\n");
    return;
  }
  if (!Fits(b, offset, length)) {
    Error_Raise("audio_create_buffer_sound: not enough data in buffer to create sound with offset %d length %d", offset,
                length);
    return;
  }
  if (!ChannelsOk(channels)) {
    Error_Raise("audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d");
    return;
  }
  // Comes after the range test, so with several bad arguments the script sees the message of the
  // first failed check. A length of 0 or less gets past Fits when the offset is in range and is
  // caught here.
  if (length <= 0) {
    Error_Raise("audio_create_buffer_sound: length must be greater than zero");
    return;
  }
  const int32_t id =
      Audio_CreateBufferSound(b->DataPtr(), index, format == 1 ? 1 : 2, rate, offset, length, channels);
  // Counts the sound as a user of the buffer, only if one was made. F_AudioFreeBufferSound gives
  // this use back, and the two must stay paired.
  if (id != -1) ++b->m_useCount;
  RValue_SetRef(result, kRefTagSound, id);
}

AUDIO_BUILTIN(F_AudioFreeBufferSound) {
  UNUSED_ARGS;
  const int32_t id = SoundArgument(args, 0, false, true);
  if (Off() || Thrown()) {
    RValue_SetBool(result, false);
    return;
  }
  // Returns the index of the script buffer the sound was made from, or -1 if nothing was freed.
  // The use is released only in the first case, so freeing the same id twice does not lower the
  // count twice.
  const int32_t buffer = Audio_FreeBufferSound(id);
  if (buffer != -1) Audio_ReleaseBufferUse(buffer);
  RValue_SetBool(result, buffer != -1);
}

AUDIO_BUILTIN(F_AudioCreatePlayQueue) {
  UNUSED_ARGS;
  const int32_t channels = ZZGetInt32Saturated(args, 2);
  const int32_t rate = ZZGetInt32Saturated(args, 1);
  const int32_t format = ZZGetInt32Saturated(args, 0);
  if (Exception_HandlerFound()) return;
  // A queue is returned as a plain number, whereas a buffer sound comes back as a sound reference.
  RValue_SetInt32(result, -1);
  if (Off()) return;
  // Channels are checked first, then the rate, then the format, so a call wrong in all three
  // reports the channels.
  if (!ChannelsOk(channels)) {
    Error_Raise("audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d");
    return;
  }
  if (!RateOk(rate)) {
    Error_Raise("audio_create_play_queue: unsupported sample rate (use a value between 8kHz and 48kHz)\n");
    return;
  }
  if (format != 1 && format != 4) {
    Error_Raise("audio_create_play_queue: unsupported format (use buffer_u8 or buffer_s16)");
    return;
  }
  // No buffer is involved yet, so neither the lock nor a use count is needed; those come with each
  // piece in audio_queue_sound.
  RValue_SetInt32(result, Audio_CreatePlayQueue(format == 1 ? 1 : 2, rate, channels, true));
}

AUDIO_BUILTIN(F_AudioFreePlayQueue) {
  UNUSED_ARGS;
  const int32_t queue = ZZGetInt32Saturated(args, 0);
  if (Off() || Thrown()) {
    RValue_SetBool(result, false);
    return;
  }
  const bool freed = Audio_FreePlayQueue(queue);
  // Events are handled straight after the queue is freed, within the same call, instead of waiting
  // for a later round. freed is kept beforehand because it is the result of the freeing alone.
  Audio_ProcessQueueEvents();
  RValue_SetBool(result, freed);
}

AUDIO_BUILTIN(F_AudioQueueSound) {
  UNUSED_ARGS;
  const int32_t length = ZZGetInt32Saturated(args, 3);
  const int32_t offset = ZZGetInt32Saturated(args, 2);
  const int32_t index = ZZGetInt32Saturated(args, 1);
  const int32_t queue = ZZGetInt32Saturated(args, 0);
  if (Exception_HandlerFound()) return;
  RValue_SetInt32(result, -1);
  if (Off()) return;
  // The checks, the queueing and the use count form one step under the lock, as for a buffer
  // sound.
  std::lock_guard<std::recursive_mutex> hold(Buffer_Lock());
  IBuffer* b = PcmBuffer("audio_queue_sound", index);
  if (b == nullptr) return;
  if (offset < 0) {
    Error_Raise("audio_queue_sound: offset cannot be a negative value\n");
    return;
  }
  if (!Fits(b, offset, length)) {
    Error_Raise("audio_queue_sound: not enough data in buffer to queue sound with offset %d and length %d", offset,
                length);
    return;
  }
  if (length <= 0) {
    Error_Raise("audio_queue_sound: length must be greater than zero");
    return;
  }
  // The queue is not checked here; a failure shows as -1, and the buffer's use count then stays as
  // it was. Format, rate and channels are not passed because they were fixed when the queue was
  // created.
  const int32_t id = Audio_QueueBufferSound(queue, b->DataPtr(), index, offset, length);
  if (id != -1) ++b->m_useCount;
  RValue_SetInt32(result, id);
}

// ---- Sync groups -----------------------------------------------------------------

AUDIO_BUILTIN(F_AudioCreateSyncGroup) {
  UNUSED_ARGS;
  const int32_t looping = ZZGetInt32(args, 0);
  // Any number above 0 makes the group loop; 0 and negative numbers do not.
  RValue_SetInt32(result, Off() || Thrown() ? -1 : ZZAL_SyncGroupCreate(looping > 0));
}

// Destroy, start, pause, resume and stop share this handler. The group number is passed on
// unchecked and nothing is stored as a result.
template <void (*Act)(int32_t)>
AUDIO_BUILTIN(F_AudioSyncGroupAct) {
  UNUSED_ARGS;
  const int32_t group = ZZGetInt32Saturated(args, 0);
  if (!Off() && !Thrown()) Act(group);
}

template <bool (*Test)(int32_t)>
AUDIO_BUILTIN(F_AudioSyncGroupTest) {
  UNUSED_ARGS;
  const int32_t group = ZZGetInt32Saturated(args, 0);
  RValue_SetBool(result, !Off() && Test(group));
}

AUDIO_BUILTIN(F_AudioPlayInSyncGroup) {
  UNUSED_ARGS;
  // Read with the existence test, so an unknown sound raises the invalid-reference error before
  // the group is read.
  const int32_t sound = SoundArgument(args, 1, true);
  const int32_t group = ZZGetInt32Saturated(args, 0);
  RValue_SetInt32(result, Off() || Thrown() ? -1 : Audio_PlayInSyncGroup(group, sound));
}

AUDIO_BUILTIN(F_AudioSyncGroupGetTrackPos) {
  UNUSED_ARGS;
  const int32_t group = ZZGetInt32Saturated(args, 0);
  RValue_SetReal(result, Off() ? 0.0 : static_cast<double>(Audio_GetSyncGroupTrackPos(group)));
}

AUDIO_BUILTIN(F_AudioSyncGroupDebug) {
  UNUSED_ARGS;
  const int32_t group = ZZGetInt32Saturated(args, 0);
  RValue_SetReal(result, 0.0);
  if (Off() || Thrown()) return;
  // Replaces the whole mask rather than adding a bit, so any other overlay shown before
  // disappears. A group of -1 switches the overlay off.
  DebugOverlay_State().visible_mask = group == -1 ? 0u : kDebugOverlayShown | kDebugOverlaySyncGroups;
  Audio_SetSyncGroupDebug(group);
}

AUDIO_BUILTIN(F_AudioDebug) {
  UNUSED_ARGS;
  const bool on = ZZGetBool(args, 0);
  if (Off()) return;
  // Shares the mask with audio_sync_group_debug, so whichever of the two is called last decides
  // what is shown; false hides everything.
  DebugOverlay_State().visible_mask = on ? kDebugOverlayShown | kDebugOverlayAudio : 0u;
}

// ---- Recording ---------------------------------------------------------------------

bool Wallpaper() { return Wallpaper_IsActive(); }

// In live-wallpaper mode the recording rows with arguments refuse.
bool RefusedInWallpaper() {
  // Returns true after raising the error, so callers only have to return. They test this before
  // reading arguments, and a refused call therefore runs no valueOf.
  if (!Wallpaper()) return false;
  Error_Raise("Error :: %s invalid in a Live Wallpaper\n", Builtin_CurrentName());
  return true;
}

AUDIO_BUILTIN(F_AudioStartRecording) {
  UNUSED_ARGS;
  // Comes before the refusal test, so a refused call also leaves -1 as its result.
  RValue_SetInt32(result, -1);
  if (RefusedInWallpaper()) return;
  const int32_t device = ZZGetInt32Saturated(args, 0);
  if (!Off() && !Thrown()) RValue_SetInt32(result, Audio_StartRecording(device));
}

AUDIO_BUILTIN(F_AudioStopRecording) {
  UNUSED_ARGS;
  RValue_SetInt32(result, -1);
  if (RefusedInWallpaper()) return;
  const int32_t recorder = ZZGetInt32Saturated(args, 0);
  // Takes the recorder number and hands back what the front end reports; -1 is left standing when
  // audio is off or reading the argument threw.
  if (!Off() && !Thrown()) RValue_SetInt32(result, Audio_StopRecording(recorder));
}

AUDIO_BUILTIN(F_AudioGetRecorderCount) {
  UNUSED_ARGS;
  // Raises no error in live-wallpaper mode, unlike the other recording rows. It reports 0, and a
  // loop over the devices then simply does nothing.
  RValue_SetInt32(result, Off() || Wallpaper() ? 0 : Audio_GetRecorderCount());
}

AUDIO_BUILTIN(F_AudioGetRecorderInfo) {
  UNUSED_ARGS;
  // Failure gives a map reference with id -1, whereas audio_listener_get_data returns its map as a
  // plain number.
  RValue_SetRef(result, DS_TAG_MAP, -1);
  if (RefusedInWallpaper()) return;
  const int32_t device = ZZGetInt32Saturated(args, 0);
  std::string name;
  if (Off() || Thrown() || Audio_GetRecorderInfo(device, &name) != 0) return;
  // Only name and index depend on the device; format, rate and channels are the same fixed values
  // for each one. The leading 5 has to match the number of entries.
  const int32_t map = DS_CreateMap(5, "name", 0.0, name.c_str(), "index", static_cast<double>(device), kNoText,
                                   "data_format", 4.0, kNoText, "sample_rate", 16000.0, kNoText, "channels", 0.0,
                                   kNoText);
  RValue_SetRef(result, DS_TAG_MAP, map);
}

// The number in each row is the argument count, and handlers index args on the strength of it. The
// three play rows with -1 take a varying count and test argc themselves. A new built-in needs its
// handler above and a row here.
constexpr BuiltinStandInRow kRows[] = {
    {"audio_listener_position", 3, F_AudioListenerTriple<Audio_SetListenerPosition, false>},
    {"audio_listener_velocity", 3, F_AudioListenerTriple<Audio_SetListenerVelocity, false>},
    {"audio_listener_orientation", 6, F_AudioListenerOrientation},
    {"audio_emitter_create", 0, F_AudioEmitterCreate},
    {"audio_emitter_free", 1, F_AudioEmitterFree},
    {"audio_emitter_exists", 1, F_AudioEmitterExists},
    {"audio_emitter_get_x", 1, F_AudioEmitterGetX},
    {"audio_emitter_get_y", 1, F_AudioEmitterGetY},
    {"audio_emitter_get_z", 1, F_AudioEmitterGetZ},
    {"audio_emitter_position", 4, F_AudioEmitterSet3<Audio_SetEmitterPosition>},
    {"audio_emitter_get_vx", 1, F_AudioEmitterGetVX},
    {"audio_emitter_get_vy", 1, F_AudioEmitterGetVY},
    {"audio_emitter_get_vz", 1, F_AudioEmitterGetVZ},
    {"audio_emitter_velocity", 4, F_AudioEmitterSet3<Audio_SetEmitterVelocity>},
    {"audio_emitter_falloff", 4, F_AudioEmitterSet3<Audio_SetEmitterFalloff>},
    {"audio_emitter_get_gain", 1, F_AudioEmitterGet1<Audio_GetEmitterGain, 0>},
    {"audio_emitter_gain", 2, F_AudioEmitterSet1<Audio_SetEmitterGain>},
    {"audio_emitter_get_pitch", 1, F_AudioEmitterGet1<Audio_GetEmitterPitch, 1>},
    {"audio_emitter_pitch", 2, F_AudioEmitterSet1<Audio_SetEmitterPitch>},
    {"audio_emitter_get_listener_mask", 1, F_AudioEmitterGetListenerMask},
    {"audio_emitter_set_listener_mask", 2, F_AudioEmitterSetListenerMask},
    {"audio_emitter_get_bus", 1, F_AudioEmitterGetBus},
    {"audio_emitter_bus", 2, F_AudioEmitterBus},
    {"audio_system", 0, F_AudioSystem},
    {"audio_play_sound", -1, F_AudioPlaySound},
    {"audio_play_sound_on", -1, F_AudioPlaySoundOn},
    {"audio_play_sound_at", -1, F_AudioPlaySoundAt},
    {"audio_play_sound_ext", 1, F_AudioPlaySoundExt},
    {"audio_falloff_set_model", 1, F_AudioFalloffSetModel},
    {"audio_stop_sound", 1, F_AudioSoundAct<Audio_StopSound>},
    {"audio_pause_sound", 1, F_AudioSoundAct<Audio_PauseSound>},
    {"audio_resume_sound", 1, F_AudioSoundAct<Audio_ResumeSound>},
    {"audio_pause_all", 0, F_AudioAll<Audio_PauseAll>},
    {"audio_resume_all", 0, F_AudioAll<Audio_ResumeAll>},
    {"audio_is_playing", 1, F_AudioSoundTest<Audio_IsPlaying>},
    {"audio_is_paused", 1, F_AudioSoundTest<Audio_IsPaused>},
    {"audio_exists", 1, F_AudioExists},
    {"audio_system_is_available", 0, F_AudioSystemIsAvailable},
    {"audio_system_is_initialised", 0, F_AudioSystemIsInitialised},
    {"audio_sound_is_playable", 1, F_AudioSoundTest<Audio_SoundExists>},
    {"audio_master_gain", 1, F_AudioMasterGain},
    {"audio_get_type", 1, F_AudioSoundGet<int32_t, Audio_GetType, -1>},
    {"audio_channel_num", 1, F_AudioChannelNum},
    {"audio_play_music", 2, F_AudioMusicDeprecated<kPlayMusic, false>},
    {"audio_stop_music", 0, F_AudioMusicDeprecated<kStopMusic, false>},
    {"audio_pause_music", 0, F_AudioMusicDeprecated<kPauseMusic, false>},
    {"audio_resume_music", 0, F_AudioMusicDeprecated<kResumeMusic, false>},
    {"audio_music_is_playing", 0, F_AudioMusicDeprecated<kMusicIsPlaying, true>},
    {"audio_music_gain", 2, F_AudioMusicDeprecated<kMusicGain, false>},
    {"audio_sound_gain", 3, F_AudioSoundGain},
    {"audio_sound_pitch", 2, F_AudioSoundSet<float, ZZGetFloat, Audio_SetPitch>},
    {"audio_stop_all", 0, F_AudioAll<StopAllFaded>},
    {"audio_sound_length", 1, F_AudioSoundGet<float, Audio_GetSoundLength, -1>},
    {"audio_listener_set_position", 4, F_AudioListenerTriple<Audio_SetListenerPosition, true>},
    {"audio_listener_set_velocity", 4, F_AudioListenerTriple<Audio_SetListenerVelocity, true>},
    {"audio_listener_set_orientation", 7, F_AudioListenerSetOrientation},
    {"audio_listener_get_data", 1, F_AudioListenerGetData},
    {"audio_set_master_gain", 2, F_AudioSetMasterGain},
    {"audio_get_master_gain", 1, F_AudioGetMasterGain},
    {"audio_sound_get_gain", 1, F_AudioSoundGet<float, Audio_GetGain, 0>},
    {"audio_sound_get_pitch", 1, F_AudioSoundGet<float, Audio_GetPitch, 1>},
    {"audio_get_name", 1, F_AudioGetName},
    {"audio_sound_set_track_position", 2, F_AudioSoundSet<float, ZZGetFloat, Audio_SetTrackPosition>},
    {"audio_sound_get_track_position", 1, F_AudioSoundGet<float, Audio_GetTrackPosition, 0>},
    {"audio_sound_loop", 2, F_AudioSoundSet<bool, ZZGetBool, Audio_SetLoop>},
    {"audio_sound_get_loop", 1, F_AudioSoundGetLoop},
    {"audio_sound_loop_start", 2, F_AudioSoundSet<double, ZZGetReal, Audio_SetLoopStart>},
    {"audio_sound_get_loop_start", 1, F_AudioSoundGet<double, Audio_GetLoopStart, 0>},
    {"audio_sound_loop_end", 2, F_AudioSoundSet<double, ZZGetReal, Audio_SetLoopEnd>},
    {"audio_sound_get_loop_end", 1, F_AudioSoundGet<double, Audio_GetLoopEnd, 0>},
    {"audio_group_load", 1, F_AudioGroupLoad},
    {"audio_group_unload", 1, F_AudioGroupUnload},
    {"audio_group_is_loaded", 1, F_AudioGroupIsLoaded},
    {"audio_group_load_progress", 1, F_AudioGroupLoadProgress},
    {"audio_group_name", 1, F_AudioGroupName},
    {"audio_group_stop_all", 1, F_AudioGroupStopAll},
    {"audio_group_set_gain", 3, F_AudioGroupSetGain},
    {"audio_group_get_gain", 1, F_AudioGroupGetGain},
    {"audio_group_get_assets", 1, F_AudioGroupGetAssets},
    {"audio_sound_get_audio_group", 1, F_AudioSoundGetAudioGroup},
    {"audio_create_buffer_sound", 6, F_AudioCreateBufferSound},
    {"audio_free_buffer_sound", 1, F_AudioFreeBufferSound},
    {"audio_create_play_queue", 3, F_AudioCreatePlayQueue},
    {"audio_free_play_queue", 1, F_AudioFreePlayQueue},
    {"audio_queue_sound", 4, F_AudioQueueSound},
    {"audio_start_recording", 1, F_AudioStartRecording},
    {"audio_stop_recording", 1, F_AudioStopRecording},
    {"audio_get_recorder_count", 0, F_AudioGetRecorderCount},
    {"audio_get_recorder_info", 1, F_AudioGetRecorderInfo},
    {"audio_sound_get_listener_mask", 1, F_AudioSoundGetListenerMask},
    {"audio_sound_set_listener_mask", 2, F_AudioSoundSet<uint32_t, ZZGetUint32, Audio_SetSoundListenerMask>},
    {"audio_get_listener_mask", 0, F_AudioGetListenerMask},
    {"audio_set_listener_mask", 1, F_AudioSetListenerMask},
    {"audio_get_listener_info", 1, F_AudioGetListenerInfo},
    {"audio_get_listener_count", 0, F_AudioGetListenerCount},
    {"audio_create_sync_group", 1, F_AudioCreateSyncGroup},
    {"audio_destroy_sync_group", 1, F_AudioSyncGroupAct<Audio_DestroySyncGroup>},
    {"audio_play_in_sync_group", 4, F_AudioPlayInSyncGroup},
    {"audio_start_sync_group", 1, F_AudioSyncGroupAct<Audio_StartSyncGroup>},
    {"audio_pause_sync_group", 1, F_AudioSyncGroupAct<Audio_PauseSyncGroup>},
    {"audio_resume_sync_group", 1, F_AudioSyncGroupAct<Audio_ResumeSyncGroup>},
    {"audio_stop_sync_group", 1, F_AudioSyncGroupAct<Audio_StopSyncGroup>},
    {"audio_sync_group_get_track_pos", 1, F_AudioSyncGroupGetTrackPos},
    {"audio_sync_group_debug", 1, F_AudioSyncGroupDebug},
    {"audio_sync_group_is_playing", 1, F_AudioSyncGroupTest<Audio_SyncGroupIsPlaying>},
    {"audio_sync_group_is_paused", 1, F_AudioSyncGroupTest<Audio_SyncGroupIsPaused>},
    {"audio_create_stream", 1, F_AudioCreateStream},
    {"audio_destroy_stream", 1, F_AudioDestroyStream},
    {"audio_bus_create", 0, F_AudioBusCreate},
    {"audio_effect_create", -1, F_AudioEffectCreate},
    {"audio_bus_get_emitters", 1, F_AudioBusGetEmitters},
    {"audio_bus_clear_emitters", 1, F_AudioBusClearEmitters},
    {"audio_debug", 1, F_AudioDebug},
    {"lin_to_db", 1, F_LinToDb},
    {"db_to_lin", 1, F_DbToLin},
};

}  // namespace

// The array takes its size from the rows, so a line lost or doubled while editing stops the build.
// Adding a built-in means raising this number too.
static_assert(std::size(kRows) == 115);

// Has to run before scripts can call any of these built-ins. The table is passed as a template
// argument, which is possible because kRows is a constant with static storage.
void Sound_InitFunctions() { BuiltinStandIn_AddRows<kRows>(); }
