// Emitters and their table, the one listener, the global listener mask and
// the falloff model.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "al/al.h"
#include "al/bus.h"
#include "audio/audio_front.h"
#include "audio/audio_state.h"

namespace {

// A voice may be touched only when this holds. A voice list can contain null entries, because
// RemoveSoundInstance clears slots instead of erasing them, so the null test must come first. A
// negative Source() means there is no AL source to set.
bool Playing(const CSoundInstance* v) { return v != nullptr && v->active != 0 && v->stopping == 0 && v->Source() >= 0; }

template <typename F>
void EachPlayingVoice(CAudioEmitter* e, F f) {
  // This walks the live list, so `f` must not add voices to the emitter: a push_back could move
  // the vector under the loop. Audio_FreeEmitter, which stops voices, walks a copy instead.
  for (CSoundInstance* v : e->voices) {
    if (Playing(v)) f(v);
  }
}

// Written as `g > 0` so that NaN also becomes 0: -2 gives 0, NaN gives 0, 1.5 stays 1.5. There is
// no upper limit, and the pitch setter uses it too.
float ClampGain(float g) { return g > 0.0f ? g : 0.0f; }

}  // namespace

// ---- Emitters ---------------------------------------------------------------

void CAudioEmitter::Reset() {
  x = y = z = 0.0f;
  vx = vy = vz = 0.0f;
  inUse = 0;
  falloffRef = 100.0f;
  falloffMax = 100000.0f;
  falloffFactor = 1.0f;
  gain = 1.0f;
  pitch = 1.0f;
  // The global mask is copied at this moment; a later Audio_SetListenerMask reaches only emitters
  // that are reset after it.
  listenerMask = AudioFront().listenerMask;
  voices.clear();
  if (AudioBusManager* manager = AudioBusManager_Get()) {
    manager->ResetEmitterBus(this);
    bus = manager->GetMainBus();
  } else {
    // Without a bus manager the emitter has no bus, which Audio_GetEmitterBus reports as id 0.
    bus = nullptr;
  }
}

void CAudioEmitter::AddSoundInstance(CSoundInstance* voice) {
  for (CSoundInstance*& slot : voices) {
    // Cleared slots and slots of finished voices are taken first, so the list grows only when
    // every entry is active. With {A active, null, B finished}, a new voice lands at index 1.
    if (slot == nullptr || slot->active == 0) {
      slot = voice;
      return;
    }
  }
  voices.push_back(voice);
}

void CAudioEmitter::RemoveSoundInstance(CSoundInstance* voice) {
  for (CSoundInstance*& slot : voices) {
    // The slot is nulled, not erased, so the other entries keep their places and a loop over the
    // list stays valid. A voice listed twice is cleared from both slots.
    if (slot == voice) slot = nullptr;
  }
  voice->emitter = nullptr;
}

void CAudioEmitter::SetBus(CAudioBus* to) {
  bus = to;
  // The test is looser than Playing: a voice that is stopping but still has a source moves to the
  // new bus as well.
  for (CSoundInstance* v : voices) {
    if (v != nullptr && v->Source() >= 0) ZZAL_SourceSetBus(v->Source(), to);
  }
}

int32_t Audio_CreateEmitter() {
  AudioFrontState& st = AudioFront();
  // emitterFreeFrom is a lower bound: no entry below it is free. Creating moves it past the entry
  // taken and freeing pulls it back. If 1 and 3 are freed, it becomes 1; the next create returns 1
  // and sets it to 2, and the one after returns 3.
  for (size_t i = std::min(st.emitterFreeFrom, st.emitters.size()); i < st.emitters.size(); ++i) {
    if (st.emitters[i]->inUse == 0) {
      // Reset clears inUse, so the flag has to be set after it.
      st.emitters[i]->Reset();
      st.emitters[i]->inUse = 1;
      st.emitterFreeFrom = i + 1;
      return static_cast<int32_t>(i);
    }
  }
  auto* e = new CAudioEmitter();
  st.emitters.push_back(e);
  e->Reset();
  e->inUse = 1;
  st.emitterFreeFrom = st.emitters.size();
  return static_cast<int32_t>(st.emitters.size()) - 1;
}

CAudioEmitter* Audio_GetEmitter(int32_t index) {
  // -1 is the silent "no emitter" index. Other indices outside the table print a warning, while a
  // freed emitter's index returns null without one.
  if (index == -1) return nullptr;
  AudioFrontState& st = AudioFront();
  if (index < 0 || static_cast<size_t>(index) >= st.emitters.size()) {
    std::printf("Warning: Invalid audio emitter index (%d)\n", index);
    return nullptr;
  }
  CAudioEmitter* e = st.emitters[static_cast<size_t>(index)];
  return e->inUse != 0 ? e : nullptr;
}

bool Audio_EmitterExists(int32_t index) { return Audio_GetEmitter(index) != nullptr; }

int32_t Audio_FreeEmitter(int32_t index) {
  AudioFrontState& st = AudioFront();
  CAudioEmitter* e = Audio_GetEmitter(index);
  if (e == nullptr) return 1;
  // The list is copied so that the loop does not depend on what stopping a voice does to
  // e->voices.
  const std::vector<CSoundInstance*> voices = e->voices;
  for (CSoundInstance* v : voices) {
    if (Playing(v)) Audio_StopSound(v->instanceId);
  }
  if (AudioBusManager* manager = AudioBusManager_Get()) manager->ResetEmitterBus(e);
  // The object stays in the table for Audio_CreateEmitter to reuse, so a pointer or index kept by
  // a caller can later mean another emitter.
  e->inUse = 0;
  st.emitterFreeFrom = std::min(st.emitterFreeFrom, static_cast<size_t>(index));
  return 0;
}

int32_t Audio_SetEmitterPosition(int32_t index, float x, float y, float z) {
  CAudioEmitter* e = Audio_GetEmitter(index);
  if (e == nullptr) return 1;
  // Only the record changes here; no AL source is set, unlike in the falloff, gain and pitch
  // setters.
  e->x = x;
  e->y = y;
  e->z = z;
  return 0;
}

int32_t Audio_SetEmitterVelocity(int32_t index, float vx, float vy, float vz) {
  CAudioEmitter* e = Audio_GetEmitter(index);
  if (e == nullptr) return 1;
  e->vx = vx;
  e->vy = vy;
  e->vz = vz;
  return 0;
}

int32_t Audio_SetEmitterFalloff(int32_t index, float reference, float maximum, float factor) {
  CAudioEmitter* e = Audio_GetEmitter(index);
  if (e == nullptr) return 1;
  // The emitter keeps the values as given; only the copies sent to AL go through
  // Audio_PlayableFalloff.
  e->falloffRef = reference;
  e->falloffMax = maximum;
  e->falloffFactor = factor;
  EachPlayingVoice(e, [&](CSoundInstance* v) {
    alSourcef(v->Source(), AL_REFERENCE_DISTANCE, Audio_PlayableFalloff(reference));
    alSourcef(v->Source(), AL_MAX_DISTANCE, Audio_PlayableFalloff(maximum));
    alSourcef(v->Source(), AL_ROLLOFF_FACTOR, Audio_PlayableFalloff(factor));
  });
  return 0;
}

int32_t Audio_SetEmitterGain(int32_t index, float gain) {
  CAudioEmitter* e = Audio_GetEmitter(index);
  if (e == nullptr) return 1;
  // The new gain is stored before the voices are asked for their effective gain, so that their
  // answer can include it. The pitch setter keeps the same order.
  e->gain = ClampGain(gain);
  EachPlayingVoice(e, [](CSoundInstance* v) { alSourcef(v->Source(), AL_GAIN, v->GetEffectiveGain()); });
  return 0;
}

int32_t Audio_SetEmitterPitch(int32_t index, float pitch) {
  CAudioEmitter* e = Audio_GetEmitter(index);
  if (e == nullptr) return 1;
  e->pitch = ClampGain(pitch);
  EachPlayingVoice(e, [](CSoundInstance* v) { alSourcef(v->Source(), AL_PITCH, v->GetEffectivePitch()); });
  return 0;
}

int32_t Audio_SetEmitterListenerMask(int32_t index, uint32_t mask) {
  CAudioEmitter* e = Audio_GetEmitter(index);
  if (e == nullptr) return 1;
  e->listenerMask = mask;
  EachPlayingVoice(e, [mask](CSoundInstance* v) {
    // The mask is held in three places, the emitter, the voice and the AL source, and all three
    // must agree for a playing voice.
    v->listenerMask = mask;
    ZZAL_SourceSetListenerMask(v->Source(), mask);
  });
  return 0;
}

int32_t Audio_GetEmitterGain(int32_t index, float* out) {
  const CAudioEmitter* e = Audio_GetEmitter(index);
  if (e == nullptr) return 1;
  *out = e->gain;
  return 0;
}

int32_t Audio_GetEmitterPitch(int32_t index, float* out) {
  const CAudioEmitter* e = Audio_GetEmitter(index);
  if (e == nullptr) return 1;
  *out = e->pitch;
  return 0;
}

int32_t Audio_GetEmitterListenerMask(int32_t index, uint32_t* out) {
  const CAudioEmitter* e = Audio_GetEmitter(index);
  if (e == nullptr) return 1;
  *out = e->listenerMask;
  return 0;
}

int32_t Audio_GetEmitterPosition(int32_t index, float* out3) {
  const CAudioEmitter* e = Audio_GetEmitter(index);
  if (e == nullptr) return 1;
  out3[0] = e->x;
  out3[1] = e->y;
  out3[2] = e->z;
  return 0;
}

int32_t Audio_GetEmitterVelocity(int32_t index, float* out3) {
  const CAudioEmitter* e = Audio_GetEmitter(index);
  if (e == nullptr) return 1;
  out3[0] = e->vx;
  out3[1] = e->vy;
  out3[2] = e->vz;
  return 0;
}

int32_t Audio_GetEmitterBus(int32_t index, int32_t* out) {
  const CAudioEmitter* e = Audio_GetEmitter(index);
  if (e == nullptr) return 1;
  *out = e->bus != nullptr ? e->bus->GetId() : 0;
  return 0;
}

int32_t Audio_SetEmitterBus(int32_t index, int32_t busId) {
  AudioBusManager* manager = AudioBusManager_Get();
  // The bus is looked up before the emitter, so an unknown bus id returns 1 without an index
  // warning being printed.
  CAudioBus* bus = manager != nullptr ? manager->FindBus(busId) : nullptr;
  if (bus == nullptr) return 1;
  CAudioEmitter* e = Audio_GetEmitter(index);
  if (e == nullptr) return 1;
  manager->SetEmitterBus(e, bus);
  return 0;
}

int32_t Audio_GetEmitterStats(int32_t* last, int32_t* size) {
  const AudioFrontState& st = AudioFront();
  int32_t count = 0;
  int32_t at = -1;
  for (size_t i = 0; i < st.emitters.size(); ++i) {
    // Freed emitters count too, since their objects stay in the table. With four entries, one of
    // them freed, the result is 4, `last` is 3 and `size` is 4; an empty table gives 0, -1 and 0.
    if (st.emitters[i] != nullptr) {
      ++count;
      at = static_cast<int32_t>(i);
    }
  }
  if (last != nullptr) *last = at;
  if (size != nullptr) *size = static_cast<int32_t>(st.emitters.size());
  return count;
}

void Audio_BusClearEmitters(int32_t busId) {
  AudioBusManager* manager = AudioBusManager_Get();
  if (manager == nullptr) return;
  CAudioBus* bus = manager->FindBus(busId);
  // Emitters on the main bus are left alone; an unknown id also changes nothing.
  if (bus == nullptr || bus == manager->GetMainBus()) return;
  for (CAudioEmitter* e : AudioFront().emitters) {
    if (e->inUse != 0 && e->bus == bus) manager->ResetEmitterBus(e);
  }
}

void Audio_BusGetEmitterIndices(int32_t busId, std::vector<int32_t>* out) {
  // Cleared before the lookups, so an unknown bus leaves an empty list and not the caller's old
  // content.
  out->clear();
  AudioBusManager* manager = AudioBusManager_Get();
  CAudioBus* bus = manager != nullptr ? manager->FindBus(busId) : nullptr;
  if (bus == nullptr) return;
  const AudioFrontState& st = AudioFront();
  for (size_t i = 0; i < st.emitters.size(); ++i) {
    if (st.emitters[i]->inUse != 0 && st.emitters[i]->bus == bus) out->push_back(static_cast<int32_t>(i));
  }
}

int32_t Audio_BusGetEmitterCount(int32_t busId) {
  AudioBusManager* manager = AudioBusManager_Get();
  CAudioBus* bus = manager != nullptr ? manager->FindBus(busId) : nullptr;
  // This count comes from the bus's own list, while Audio_BusGetEmitterIndices searches the
  // emitter table.
  return bus != nullptr ? static_cast<int32_t>(bus->GetEmitters().Count()) : 0;
}

// ---- Listener ---------------------------------------------------------------

CAudioListener* Audio_Listener() { return AudioFront().listener; }

void CAudioListener::Apply() {
  // Without a context, `changed` stays set, so the values are still marked as unsent for a later
  // call.
  if (alcGetCurrentContext() == nullptr) return;
  // Discards an older error, which would otherwise be reported as a failure to set the position.
  alGetError();
  alListener3f(AL_POSITION, x, y, z);
  int32_t error = alGetError();
  if (error != 0) std::printf("Error setting listener position %d\n", error);
  alListener3f(AL_VELOCITY, vx, vy, vz);
  error = alGetError();
  if (error != 0) std::printf("Error setting listener velocity %d\n", error);
  alListenerfv(AL_ORIENTATION, orientation);
  error = alGetError();
  if (error != 0) std::printf("Error setting listener orientation %d\n", error);
  changed = 0;
}

namespace {
CAudioListener* ListenerAt(int32_t index) { return index == 0 ? AudioFront().listener : nullptr; }
}  // namespace

void Audio_SetListenerPosition(int32_t index, float x, float y, float z) {
  if (CAudioListener* l = ListenerAt(index)) {
    l->x = x;
    l->y = y;
    l->z = z;
    l->changed = 1;
  }
}

void Audio_SetListenerVelocity(int32_t index, float vx, float vy, float vz) {
  if (CAudioListener* l = ListenerAt(index)) {
    l->vx = vx;
    l->vy = vy;
    l->vz = vz;
    l->changed = 1;
  }
}

void Audio_SetListenerOrientation(int32_t index, float ax, float ay, float az, float ux, float uy,
                                  float uz) {
  if (CAudioListener* l = ListenerAt(index)) {
    // AL's orientation order: the "at" vector first, then the "up" vector.
    const float o[6] = {ax, ay, az, ux, uy, uz};
    for (int i = 0; i < 6; ++i) l->orientation[i] = o[i];
    l->changed = 1;
  }
}

void Audio_SetMasterGain(int32_t index, float gain) {
  CAudioListener* l = ListenerAt(index);
  if (l == nullptr) return;
  l->gain = ClampGain(gain);
  l->changed = 1;
  // The gain goes to AL at once, because Apply sends position, velocity and orientation but not
  // gain.
  alListenerf(AL_GAIN, Audio_PlayableGain(l->gain));
}

float Audio_GetMasterGain(int32_t index) {
  const CAudioListener* l = ListenerAt(index);
  return l != nullptr ? l->gain : 0.0f;
}

int32_t Audio_GetListenerData(int32_t index, float* out12) {
  const CAudioListener* l = ListenerAt(index);
  if (l == nullptr) return 1;
  const float values[12] = {l->x, l->y, l->z, l->vx, l->vy, l->vz, l->orientation[0], l->orientation[1],
                            l->orientation[2], l->orientation[3], l->orientation[4], l->orientation[5]};
  for (int i = 0; i < 12; ++i) out12[i] = values[i];
  return 0;
}

int32_t Audio_GetListenerInfo(int32_t index, const char** name, uint32_t* mask, int32_t* outIndex) {
  if (index != 0) return 1;
  *name = "default";
  *mask = 1u << index;
  *outIndex = index;
  return 0;
}

int32_t Audio_GetListenerCount() { return 1; }
uint32_t Audio_GetListenerMask() { return AudioFront().listenerMask; }
// Read by CAudioEmitter::Reset as the starting mask; existing emitters keep theirs.
void Audio_SetListenerMask(uint32_t mask) { AudioFront().listenerMask = mask; }

// ---- Falloff ----------------------------------------------------------------

namespace {
// Model 0 is AL_NONE; the others are offsets from 0xD000, so 1 gives 0xD001, AL_INVERSE_DISTANCE.
int32_t ModelToAL(int32_t model) { return model == 0 ? 0 : 0xD000 + model; }
}  // namespace

void Audio_SetFalloffModel(int32_t model) {
  // The number is stored before the range check. After an unknown model AL keeps its previous one,
  // and Audio_FalloffModelToAL returns -1.
  AudioFront().falloffModel = model;
  if (model < 0 || model > 8) {
    std::printf("Attempting to set audio falloff to unknown model\n");
    return;
  }
  alDistanceModel(ModelToAL(model));
}

int32_t Audio_GetFalloffModel() { return AudioFront().falloffModel; }

int32_t Audio_FalloffModelToAL() {
  const int32_t model = AudioFront().falloffModel;
  if (model < 0 || model > 8) {
    std::printf("Audio falloff is an unknown model\n");
    return -1;
  }
  return ModelToAL(model);
}
