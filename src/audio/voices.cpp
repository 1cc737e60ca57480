// Voices: gain ramps, play requests becoming voices, allocation, reuse and
// stealing, the source set-up, stopping, pausing and resuming, and the
// per-voice and per-sound settings (gain, pitch, listener mask, track
// position, loop points).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "al/al.h"
#include "al/bus.h"
#include "al/command_queue.h"
#include "audio/audio_front.h"
#include "audio/audio_groups.h"
#include "audio/audio_state.h"
#include "audio/ogg_audio.h"

// ---- Gain ramps -------------------------------------------------------------

void CGainRamp::Start(float to, float ms) {
  // Set on both paths below, so Update settles on the right value whichever way the ramp began.
  target = to;
  const int64_t now = Audio_Now();
  // Written as a negated test so that a NaN duration also counts as instant. With endTime equal to
  // now, the next Update takes its last branch and writes the same value again.
  if (!(ms > 0.0f)) {
    value = to;
    start = to;
    span = 0.0f;
    endTime = now;
    return;
  }
  // A new ramp starts from the value reached at the last Update, so one begun midway does not
  // jump: at 0.4 on the way up, a new target of 0 gives start 0.4 and span -0.4.
  start = value;
  span = target - start;
  startTime = now;
  // Milliseconds become the clock's nanoseconds: 250 ms is 2.5e8, and rate 4e-9 is the fraction of
  // the ramp covered per nanosecond.
  const double duration = static_cast<double>(ms) * 1e6;
  rate = static_cast<float>(1.0 / duration);
  // A time past the clock's range (a huge or infinite one) ends with the
  // clock: the ramp goes on, it does not end at once.
  constexpr double kLongest = 4.0e18;
  // The cast and the sum happen only when both terms are below 4.0e18, so the result stays under
  // 8.0e18 and fits an int64_t. Casting an infinite duration to an integer would be undefined.
  endTime = duration < kLongest && now < static_cast<int64_t>(kLongest) ? now + static_cast<int64_t>(duration)
                                                                         : INT64_MAX;
}

void CGainRamp::Update() {
  const int64_t now = Audio_Now();
  if (now < endTime) {
    // A ramp from 1 to 0 over 100 ms, 25 ms in, has t = 2.5e7 * 1e-8 = 0.25 and so a value of 1 +
    // 0.25 * -1 = 0.75. The clamp below keeps float rounding from carrying t past the ends.
    float t = static_cast<float>(now - startTime) * rate;
    t = std::clamp(t, 0.0f, 1.0f);
    value = start + t * span;
    // A ramp from or to an infinite gain has no value between its ends:
    // it holds the start until the end.
    if (std::isnan(value)) value = start;
  } else {
    // The target is copied, not computed, so a finished ramp rests on the exact value that was
    // asked for.
    value = target;
  }
}

// ---- Voice helpers ----------------------------------------------------------

int32_t CSoundInstance::Source() const {
  // A voice holds an index into the front end's table of sources, not a source name. An index
  // outside the table gives -1, which callers must test for before making AL calls.
  const std::vector<int32_t>& sources = AudioFront().sources;
  if (sourceIndex < 0 || static_cast<size_t>(sourceIndex) >= sources.size()) return -1;
  return sources[static_cast<size_t>(sourceIndex)];
}

int32_t Audio_SourceState(const CSoundInstance* voice) {
  const int32_t source = voice->Source();
  // A voice without a source reads as AL_INITIAL, so callers take it as neither playing nor
  // paused.
  if (source < 0) return AL_INITIAL;
  int32_t state = AL_INITIAL;
  alGetSourcei(source, AL_SOURCE_STATE, &state);
  return state;
}

namespace {

bool HasSource(const CSoundInstance* v) { return v->Source() >= 0; }
// A stopping voice is left out because its gain has been set to 0 and it is on its way out. A true
// result also means that Source() is a usable name.
bool Live(const CSoundInstance* v) { return v->active != 0 && v->stopping == 0 && HasSource(v); }

// NaN fails the comparison and becomes 0, as negative values do.
float NonNegative(float v) { return v > 0.0f ? v : 0.0f; }

}  // namespace

float CSoundInstance::GetEffectiveGain() const {
  const CSoundAsset* s = Audio_GetSoundAsset(soundId);
  // The product uses the ramps' current values, not their targets, and a missing sound or emitter
  // counts as 1. Voice 0.5, sound 0.8, emitter 0.5 and group 1 give 0.2.
  float g = gain.value * (s != nullptr ? s->gain.value : 1.0f);
  if (emitter != nullptr) g *= emitter->gain;
  if (s != nullptr) g *= AudioGroup_Gain(static_cast<int32_t>(s->group));
  return Audio_PlayableGain(g);
}

float CSoundInstance::GetEffectivePitch() const {
  const CSoundAsset* s = Audio_GetSoundAsset(soundId);
  float p = (s != nullptr ? s->pitch : 1.0f) * pitch;
  if (emitter != nullptr) p *= emitter->pitch;
  // Held as gains are (the layer refuses an infinite or NaN pitch, and the
  // source would keep the pitch of its last sound).
  return Audio_PlayableGain(p);
}

CAudioBus* CSoundInstance::GetBus() const {
  // An emitter's own bus wins over the main one. The result is null when there is no bus manager.
  if (emitter != nullptr && emitter->bus != nullptr) return emitter->bus;
  AudioBusManager* manager = AudioBusManager_Get();
  return manager != nullptr ? manager->GetMainBus() : nullptr;
}

float CSoundInstance::GetStartOffset() const {
  // Exactly -1 means the play request named no offset, and the sound's stored track position is
  // used. An offset of 0 is a real request to start at the beginning.
  if (startOffset != -1.0f) return startOffset;
  const CSoundAsset* s = Audio_GetSoundAsset(soundId);
  return s != nullptr ? s->trackPosition : 0.0f;
}

void CSoundInstance::ApplyPlayParams(const CAudioResolvedPlay& r) {
  stopping = 0;
  // Each play takes a new id, so an id handed out for the voice's previous sound no longer finds
  // it.
  instanceId = Audio_InstanceCounter()++;
  soundId = r.params->sound;
  priority = r.priority;
  // A queue's voice is never marked as looping, whatever the request says; SetLoop keeps to the
  // same rule.
  loop = Audio_IsQueueId(soundId) ? 0 : (r.params->loop ? 1 : 0);
  gain.Set(r.gain);
  startOffset = r.offset;
  pitch = r.pitch;
  listenerMask = r.params->listenerMask;
  emitter = r.emitter;
  // The loop points are copied, so a voice can later be given its own without changing the sound.
  // The sound is not null here, because Validate has refused such requests.
  loopStart = r.sound->loopStart;
  loopEnd = r.sound->loopEnd;
  // Only a type 2 play joins the emitter's list, and the voice must leave it again: on release, or
  // in CSoundAsset::Play when the start fails.
  if (r.params->type == 2 && emitter != nullptr) emitter->AddSoundInstance(this);
  // This comes last because the gain, pitch, bus, mask and start offset it writes to the source
  // are worked out from the fields set above.
  SetupSource(r);
}

void CSoundInstance::SetupSource(const CAudioResolvedPlay& r) {
  const int32_t src = Source();
  if (src < 0) return;
  const CSoundAsset* s = r.sound;
  if (s->IsOgg()) {
    // The source itself does not loop for an Ogg sound; later changes of the loop flag go to the
    // Ogg manager instead, as in SetLoop.
    alSourcei(src, AL_LOOPING, 0);
  } else if (s->isPlayQueue == 0) {
    // The buffer is attached before the offset and loop points, which are times within it. A sound
    // without a buffer attaches 0, which clears the one left by the source's last sound.
    alSourcei(src, AL_BUFFER, s->alBuffer > 0 ? s->alBuffer : 0);
    alSourcef(src, AL_SEC_OFFSET, Audio_PlayableOffset(GetStartOffset()));
    alSourcei(src, AL_LOOPING, r.params->loop ? 1 : 0);
    alSourced(src, AL_LOOP_START, loopStart);
    alSourced(src, AL_LOOP_END, loopEnd);
  }
  alSourcef(src, AL_GAIN, GetEffectiveGain());
  alSourcef(src, AL_PITCH, GetEffectivePitch());
  ZZAL_SourceSetBus(src, GetBus());
  // Needed before the start because the plain branch of CSoundAsset::Play starts the source
  // without setting the mask itself.
  ZZAL_SetPlayListenerMask(static_cast<int32_t>(listenerMask));
  const CAudioPlayParams& p = *r.params;
  switch (p.type) {
    case 0:
      alSourcef(src, AL_MAX_DISTANCE, 100000.0f);
      // Relative to the listener and at the origin, the source sits on the listener, so distance
      // and direction play no part. Position and velocity are still written, as a reused source
      // keeps those of its last sound.
      alSourcei(src, AL_SOURCE_RELATIVE, 1);
      alSource3f(src, AL_POSITION, 0, 0, 0);
      alSource3f(src, AL_VELOCITY, 0, 0, 0);
      break;
    case 1:
      alSourcef(src, AL_MAX_DISTANCE, Audio_PlayableFalloff(p.falloffMax));
      alSourcei(src, AL_SOURCE_RELATIVE, 0);
      alSource3f(src, AL_POSITION, p.x, p.y, p.z);
      // A sound at a fixed point does not move, so a velocity left by an earlier emitter sound
      // must be cleared or it could still cause a Doppler shift.
      alSource3f(src, AL_VELOCITY, 0, 0, 0);
      alSourcef(src, AL_REFERENCE_DISTANCE, Audio_PlayableFalloff(p.falloffRef));
      alSourcef(src, AL_ROLLOFF_FACTOR, Audio_PlayableFalloff(p.falloffFactor));
      alSourcei(src, AL_SOURCE_DISTANCE_MODEL, Audio_FalloffModelToAL());
      break;
    case 2:
      // The emitter's position, velocity and falloff are read once here, as they stand at the time
      // of the play.
      if (emitter != nullptr) {
        alSourcef(src, AL_MAX_DISTANCE, Audio_PlayableFalloff(emitter->falloffMax));
        alSourcei(src, AL_SOURCE_RELATIVE, 0);
        alSource3f(src, AL_POSITION, emitter->x, emitter->y, emitter->z);
        alSource3f(src, AL_VELOCITY, emitter->vx, emitter->vy, emitter->vz);
        alSourcef(src, AL_REFERENCE_DISTANCE, Audio_PlayableFalloff(emitter->falloffRef));
        alSourcef(src, AL_ROLLOFF_FACTOR, Audio_PlayableFalloff(emitter->falloffFactor));
        alSourcei(src, AL_SOURCE_DISTANCE_MODEL, Audio_FalloffModelToAL());
      }
      break;
    default:
      break;
  }
}

bool CSoundAsset::Play(CSoundInstance* voice) {
  const int32_t src = voice->Source();
  bool started = false;
  // A play queue counts as started even without a source, while the other two kinds fail when
  // their data or source is missing.
  if (isPlayQueue != 0) {
    ZZAL_SetPlayListenerMask(static_cast<int32_t>(voice->listenerMask));
    if (src >= 0) alSourcePlay(src);
    started = true;
  } else if (IsOgg()) {
    // A group of -1 means the sound plays on its own voice. Audio_PlayInSyncGroup passes a null
    // voice and a group instead.
    started = OggAudio().PlaySound(this, voice, -1) != -1;
  } else if (alBuffer > 0 && src >= 0) {
    ZZAL_BufferSetName(alBuffer, fileName.c_str());
    alSourcePlay(src);
    started = true;
  }
  if (started) {
    voice->stopRequested = 0;
    // Stopping, seeking, the loop setters and the search for a free voice all choose between the
    // Ogg manager and plain AL calls by this flag.
    voice->oggVoice = IsOgg() ? 1 : 0;
    voice->active = 1;
  } else if (voice->emitter != nullptr) {
    // The allocation hands out an inactive voice without releasing it, so after a failed start the
    // emitter would go on listing this one.
    voice->emitter->RemoveSoundInstance(voice);
  }
  return started;
}

// ---- Playing ----------------------------------------------------------------

namespace {

bool Validate(const CAudioResolvedPlay& r) {
  const CAudioPlayParams& p = *r.params;
  // The sound is tested first because the group check below reads through it.
  if (r.sound == nullptr) {
    std::printf("Error: No sound found for asset index %d\n", p.sound);
    return false;
  }
  if (!AudioGroup_IsLoaded(static_cast<int32_t>(r.sound->group))) {
    const char* name = Audio_GetName(p.sound);
    std::printf("Error: Audio group for %s (%d) is not loaded\n", name != nullptr ? name : "<undefined>",
                static_cast<int>(r.sound->group));
    return false;
  }
  // Only type 2 needs an emitter; the other types pass with a null one.
  if (p.type == 2 && r.emitter == nullptr) {
    std::printf("Error: No emitter found for index %d\n", p.emitter);
    return false;
  }
  return true;
}

int32_t Play(const CAudioResolvedPlay& r) {
  // Checked before allocating, since the allocation may stop a playing voice to make room and a
  // refused request should not cost one.
  if (!Validate(r)) return -1;
  CSoundInstance* voice = Audio_AllocSoundInstance(r.params->sound, r.priority);
  if (voice == nullptr) return -1;
  Audio_CheckALError("Before playing sound");
  voice->ApplyPlayParams(r);
  if (!r.sound->Play(voice)) return -1;
  Audio_CheckALError("After playing sound");
  // Queue voices are not announced here, just as Audio_StopSoundInstance posts no stop for them.
  if (!Audio_IsQueueId(voice->soundId)) {
    AL_CommandQueue().PostPlay(voice->sourceIndex, voice->instanceId, voice->soundId);
  }
  return voice->instanceId;
}

// Step 3 of the allocation: the first voice, in table order, that is free
// (returned as it is) or plain and finished (*release: to be released).
// A voice playing a play queue whose source still has buffers queued is
// passed over. The sources' states are read under one hold of the context's
// lock.
CSoundInstance* FirstReusableVoice(const std::vector<CSoundInstance*>& voices, bool* release) {
  ALCcontext_struct* context = alcGetCurrentContext();
  std::unique_lock<std::mutex> hold;
  // The lock is a plain std::mutex and is held for the whole walk, so nothing in the loop may call
  // a function that takes it again. Without a context nothing is locked and every voice is treated
  // as having no source.
  if (context != nullptr) hold = std::unique_lock<std::mutex>(context->mutex);
  // The walk reads the voices' source names and the context's table of
  // sources directly (the lookups of Source() and AL_FindSource, without a
  // call per voice: a full table of voices is walked on every play).
  const std::vector<int32_t>& names = AudioFront().sources;
  const std::vector<ALsource_struct*>* byId = context != nullptr ? &context->sourcesById : nullptr;
  for (CSoundInstance* v : voices) {
    const ALsource_struct* source = nullptr;
    if (byId != nullptr && v->sourceIndex >= 0 && static_cast<size_t>(v->sourceIndex) < names.size()) {
      const int32_t id = names[static_cast<size_t>(v->sourceIndex)];
      if (id > 0 && static_cast<size_t>(id) < byId->size()) source = (*byId)[static_cast<size_t>(id)];
    }
    // One unsigned comparison tests both ends of the range: an id one below kSoundIdQueue wraps to
    // 4294967295 and fails, and one 100000 above it fails too.
    const bool queue = static_cast<uint32_t>(v->soundId - kSoundIdQueue) < 100000u;
    if (queue && source != nullptr && source->buffersQueued > 0) continue;
    if (v->active == 0 && v->stopping == 0) {
      *release = false;
      return v;
    }
    // An Ogg voice is not judged by its source's state and is reused only once it is inactive.
    if (v->oggVoice == 0) {
      // A voice without a source counts as AL_INITIAL and so as finished. A stopping voice whose
      // source still plays is not taken here, but is once that source stops.
      const int32_t state = source != nullptr ? source->state : AL_INITIAL;
      if (state == AL_STOPPED || state == AL_INITIAL) {
        *release = true;
        return v;
      }
    }
  }
  return nullptr;
}

}  // namespace

int32_t Audio_PlaySound(const CAudioPlayParams& request) {
  CAudioResolvedPlay r;
  // The resolved play points into the caller's request, so it must not outlive this call.
  r.params = &request;
  r.sound = Audio_GetSoundAsset(request.sound);
  // Looked up whatever the type; Validate decides whether a null result matters.
  r.emitter = Audio_GetEmitter(request.emitter);
  r.priority = static_cast<float>(request.priority);
  r.gain = static_cast<float>(request.gain);
  r.offset = static_cast<float>(request.offset);
  r.pitch = static_cast<float>(request.pitch);
  return Play(r);
}

CSoundInstance* Audio_AllocSoundInstance(int32_t soundId, float priority) {
  // The sources come first, because voice n is tied to entry n of their table.
  Audio_EnsureSources();
  AudioFrontState& st = AudioFront();
  CSoundAsset* sound = Audio_GetSoundAsset(soundId);
  if (sound == nullptr) return nullptr;
  if (sound->isPlayQueue != 0) {
    // The search can also return an idle voice that played this queue last, hence the checks
    // below: such a voice is used again, while one still playing or paused refuses the request.
    if (CSoundInstance* v = Audio_FindPlayingInstance(soundId)) {
      const CSoundAsset* s = Audio_GetSoundAsset(v->soundId);
      const int32_t state = Audio_SourceState(v);
      if (v->active == 0 || s == nullptr || (!s->IsOgg() && state != AL_PLAYING && state != AL_PAUSED)) return v;
      std::printf("Warning: Can only play one instance of each audio queue.\n");
      return nullptr;
    }
  }
  bool release = false;
  if (CSoundInstance* v = FirstReusableVoice(st.voices, &release)) {
    // Released here and not inside the walk, because the walk holds the context's lock while a
    // release makes AL calls of its own.
    if (release) Audio_ReleaseVoice(v);
    return v;
  }
  const int32_t n = static_cast<int32_t>(st.voices.size());
  // Voices are made only when no existing one can be reused, up to the limit. The new voice's
  // index equals its place in the list, which pairs it with the source of the same index.
  if (n < Audio_VoiceLimitRef()) {
    auto* v = new CSoundInstance();
    v->sourceIndex = n;
    v->listenerMask = st.listenerMask;
    st.voices.push_back(v);
    return v;
  }
  // The threshold drops with each voice chosen, so the lowest priority wins and, among equals, the
  // first in the table. A request of 5 over voices of 3, 5, 1 and 1 takes the 3, then the first 1.
  // A voice of equal priority is not stolen.
  float threshold = priority;
  CSoundInstance* chosen = nullptr;
  for (CSoundInstance* v : st.voices) {
    if (v->active == 0) {
      chosen = v;
      break;
    }
    // A voice playing an Ogg sound can be taken only for another Ogg sound.
    if (v->priority < threshold && (v->oggVoice == 0 || sound->IsOgg())) {
      threshold = v->priority;
      chosen = v;
    }
  }
  if (chosen == nullptr) return nullptr;
  // The stop is immediate because the caller sets the voice up for its new sound straight away.
  Audio_StopSoundInstance(chosen, true);
  return chosen;
}

CSoundInstance* Audio_GetSoundInstance(int32_t instanceId) {
  for (CSoundInstance* v : AudioFront().voices) {
    // A stopping voice is reported as gone although it may still hold its source, so the setters
    // that look voices up here leave it alone.
    if (v->instanceId == instanceId) return v->active != 0 && v->stopping == 0 ? v : nullptr;
  }
  return nullptr;
}

CSoundInstance* Audio_FindPlayingInstance(int32_t soundId) {
  for (CSoundInstance* v : AudioFront().voices) {
    // Only the stopping flag is tested, not active, so the voice found may be idle.
    if (v->soundId == soundId && v->stopping == 0) return v;
  }
  return nullptr;
}

const std::vector<CSoundInstance*>& Audio_Voices() { return AudioFront().voices; }

// ---- Stopping, pausing, resuming --------------------------------------------

void Audio_ReleaseVoice(CSoundInstance* v) {
  if (Audio_IsQueueId(v->soundId)) Audio_DrainQueueVoice(v, v->soundId, true);
  // soundId is left as it is, so Audio_FindPlayingInstance can still match a released voice.
  v->active = 0;
  v->stopping = 0;
  v->stopRequested = 0;
  if (v->emitter != nullptr) v->emitter->RemoveSoundInstance(v);
  const int32_t src = v->Source();
  // OpenAL refuses a change of AL_BUFFER on a playing or paused source, so the source must have
  // finished or been stopped before a voice is released.
  if (src >= 0) alSourcei(src, AL_BUFFER, 0);
}

void Audio_StopSoundInstance(CSoundInstance* v, bool immediate) {
  if (v == nullptr) return;
  const bool queue = Audio_IsQueueId(v->soundId);
  // An inactive queue voice goes on, as its source may still hold queued buffers that only a
  // release gives back.
  if (v->active == 0 && !queue) return;
  if (immediate) {
    // A voice already stopping has had its stop posted, so an immediate stop after a gentle one
    // does not post a second.
    if (!queue && v->stopping == 0) AL_CommandQueue().PostStop(v->sourceIndex);
    v->stopRequested = 1;
    if (Audio_GetSoundAsset(v->soundId) == nullptr) return;
    if (v->oggVoice != 0) {
      // The Ogg manager takes over the stop from here; the release below is for plain voices and
      // queues.
      OggAudio().StopSound(v);
      return;
    }
    const int32_t src = v->Source();
    if (src >= 0) {
      // Clears any earlier error, so the one read after the stop belongs to the stop.
      alGetError();
      alSourceStop(src);
      const int32_t error = alGetError();
      if (error != 0) std::printf("Error stopping sound %d error code %d\n", v->soundId, error);
    }
    Audio_ReleaseVoice(v);
    return;
  }
  if (v->stopping != 0) return;
  // A gentle stop only silences the voice: it stays active and its source runs on. The very low
  // priority makes it the first choice when a voice has to be stolen.
  v->stopping = 1;
  v->gain.Set(0.0f);
  v->priority = -1e9f;
  // Written at once, so the silence does not wait for a later gain update.
  if (HasSource(v)) alSourcef(v->Source(), AL_GAIN, v->GetEffectiveGain());
  if (!queue) AL_CommandQueue().PostStop(v->sourceIndex);
}

void Audio_StopSound(int32_t id) {
  // Ids from kSoundIdInstance up name a single voice; lower ones name a sound and so every voice
  // playing it. The functions below split ids the same way.
  if (id >= kSoundIdInstance) {
    Audio_StopSoundInstance(Audio_GetSoundInstance(id), false);
    return;
  }
  for (CSoundInstance* v : AudioFront().voices) {
    if (v->soundId == id && v->stopRequested == 0) Audio_StopSoundInstance(v, false);
  }
}

void Audio_StopAll(bool immediate) {
  for (CSoundInstance* v : AudioFront().voices) Audio_StopSoundInstance(v, immediate);
}

void Audio_PauseSoundInstance(CSoundInstance* v) {
  if (v == nullptr || v->active == 0) return;
  const CSoundAsset* s = Audio_GetSoundAsset(v->soundId);
  if (s == nullptr) return;
  if (s->IsOgg()) {
    OggAudio().PauseSound(v);
    return;
  }
  // Only a playing source is paused; one that has finished stays finished.
  if (Audio_SourceState(v) != AL_PLAYING) return;
  alGetError();
  alSourcePause(v->Source());
  const int32_t error = alGetError();
  if (error != 0) std::printf("Error pausing sound %d error code %d\n", v->soundId, error);
}

void Audio_ResumeSoundInstance(CSoundInstance* v) {
  if (v == nullptr || v->active == 0) return;
  const CSoundAsset* s = Audio_GetSoundAsset(v->soundId);
  if (s == nullptr) return;
  if (s->IsOgg()) {
    OggAudio().ResumeSound(v);
    return;
  }
  // alSourcePlay on a source that is already playing would start it again from the beginning, so
  // only a paused one is resumed.
  if (Audio_SourceState(v) != AL_PAUSED) return;
  alGetError();
  // The mask is set again before the start because plays of other voices may have changed it
  // since.
  ZZAL_SetPlayListenerMask(static_cast<int32_t>(v->listenerMask));
  alSourcePlay(v->Source());
  const int32_t error = alGetError();
  if (error != 0) std::printf("Error resuming sound %d error code %d\n", v->soundId, error);
}

void Audio_PauseSound(int32_t id) {
  if (id >= kSoundIdInstance) {
    Audio_PauseSoundInstance(Audio_GetSoundInstance(id));
    return;
  }
  for (CSoundInstance* v : AudioFront().voices) {
    if (v->soundId == id) Audio_PauseSoundInstance(v);
  }
}

void Audio_ResumeSound(int32_t id) {
  if (id >= kSoundIdInstance) {
    Audio_ResumeSoundInstance(Audio_GetSoundInstance(id));
    return;
  }
  for (CSoundInstance* v : AudioFront().voices) {
    if (v->soundId == id) Audio_ResumeSoundInstance(v);
  }
}

void Audio_PauseAll() {
  for (CSoundInstance* v : AudioFront().voices) {
    if (v->active != 0) Audio_PauseSoundInstance(v);
  }
}

void Audio_ResumeAll() {
  for (CSoundInstance* v : AudioFront().voices) {
    if (v->active != 0) Audio_ResumeSoundInstance(v);
  }
}

namespace {

bool VoicePlaying(const CSoundInstance* v) {
  if (v->active == 0 || v->stopping != 0) return false;
  const CSoundAsset* s = Audio_GetSoundAsset(v->soundId);
  if (s == nullptr) return false;
  // An active Ogg voice counts as playing without asking its source. A plain voice can stay active
  // after its source has run out, so there the state decides, and paused counts as playing.
  if (s->IsOgg()) return true;
  const int32_t state = Audio_SourceState(v);
  return state == AL_PLAYING || state == AL_PAUSED;
}

// The voices an id names: every voice of a sound, or the one voice of an
// instance id.
template <typename F>
bool AnyVoice(int32_t id, F test) {
  for (CSoundInstance* v : AudioFront().voices) {
    const bool named = id >= kSoundIdInstance ? v->instanceId == id : v->soundId == id;
    if (named && test(v)) return true;
  }
  return false;
}

}  // namespace

bool Audio_IsPlaying(int32_t id) { return AnyVoice(id, VoicePlaying); }

bool Audio_IsPaused(int32_t id) {
  return AnyVoice(id, [](const CSoundInstance* v) { return v->active != 0 && Audio_SourceState(v) == AL_PAUSED; });
}

// ---- Gain, pitch, listener mask ---------------------------------------------

void Audio_SetGain(int32_t id, float gain, float ms) {
  gain = NonNegative(gain);
  if (id < kSoundIdInstance) {
    CSoundAsset* s = Audio_GetSoundAsset(id);
    if (s == nullptr) return;
    // With a ramp nothing is written to a source here; the heard gain follows as the ramp is
    // updated.
    if (ms != 0.0f) {
      s->gain.Start(gain, ms);
      return;
    }
    s->gain.Set(gain);
    // The sound's gain is a factor in each of its voices, so all live ones are rewritten.
    for (CSoundInstance* v : AudioFront().voices) {
      if (v->soundId == id && Live(v)) alSourcef(v->Source(), AL_GAIN, v->GetEffectiveGain());
    }
    return;
  }
  CSoundInstance* v = Audio_GetSoundInstance(id);
  if (v == nullptr) return;
  if (ms != 0.0f) {
    v->gain.Start(gain, ms);
    return;
  }
  v->gain.Set(gain);
  if (Live(v)) alSourcef(v->Source(), AL_GAIN, v->GetEffectiveGain());
}

float Audio_GetGain(int32_t id) {
  if (id < kSoundIdInstance) {
    const CSoundAsset* s = Audio_GetSoundAsset(id);
    // During a ramp this is the value reached so far, not the target.
    return s != nullptr ? s->gain.value : 0.0f;
  }
  const CSoundInstance* v = Audio_GetSoundInstance(id);
  return v != nullptr ? v->gain.value : 0.0f;
}

void Audio_SetPitch(int32_t id, float pitch) {
  // The lower limit is about 1/256, the mirror of the upper one. NaN fails the comparison and
  // becomes the lower limit.
  pitch = pitch >= 0.0039f ? std::min(pitch, 256.0f) : 0.0039f;
  if (id < kSoundIdInstance) {
    CSoundAsset* s = Audio_GetSoundAsset(id);
    if (s == nullptr) return;
    s->pitch = pitch;
    for (CSoundInstance* v : AudioFront().voices) {
      if (v->soundId == id && Live(v)) alSourcef(v->Source(), AL_PITCH, v->GetEffectivePitch());
    }
    return;
  }
  CSoundInstance* v = Audio_GetSoundInstance(id);
  if (v == nullptr) return;
  v->pitch = pitch;
  // Testing for a source is enough, since the lookup returns only active voices that are not
  // stopping.
  if (HasSource(v)) alSourcef(v->Source(), AL_PITCH, v->GetEffectivePitch());
}

float Audio_GetPitch(int32_t id) {
  if (id < kSoundIdInstance) {
    const CSoundAsset* s = Audio_GetSoundAsset(id);
    return s != nullptr ? s->pitch : 1.0f;
  }
  const CSoundInstance* v = Audio_GetSoundInstance(id);
  return v != nullptr ? v->pitch : 1.0f;
}

void Audio_SetSoundListenerMask(int32_t id, uint32_t mask) {
  // Masks belong to voices, so a sound's id is ignored here and the getter answers 1 for it.
  if (id < kSoundIdInstance) return;
  CSoundInstance* v = Audio_GetSoundInstance(id);
  if (v == nullptr) return;
  v->listenerMask = mask;
  if (HasSource(v)) ZZAL_SourceSetListenerMask(v->Source(), mask);
}

uint32_t Audio_GetSoundListenerMask(int32_t id) {
  if (id < kSoundIdInstance) return 1;
  const CSoundInstance* v = Audio_GetSoundInstance(id);
  return v != nullptr ? v->listenerMask : 1;
}

// ---- Track position ---------------------------------------------------------

void Audio_SetTrackPosition(int32_t id, float seconds) {
  // Catches NaN as well as negative times.
  if (!(seconds >= 0.0f)) seconds = 0.0f;
  if (Audio_IsQueueId(id)) {
    std::printf("Error: audio_sound_set_track_position not supported on sound queues.\n");
    return;
  }
  if (id < kSoundIdInstance) {
    CSoundAsset* s = Audio_GetSoundAsset(id);
    if (s == nullptr) return;
    // For a sound this sets where later plays begin and leaves its current voices alone. A time at
    // or past the end is dropped and the old one kept: 12 s on a 10 s sound changes nothing.
    if (seconds < Audio_GetSoundLength(id)) s->trackPosition = seconds;
    return;
  }
  CSoundInstance* v = Audio_GetSoundInstance(id);
  if (v == nullptr) return;
  if (v->oggVoice != 0) {
    OggAudio().SetStartPosition(v, seconds);
    return;
  }
  const int32_t state = Audio_SourceState(v);
  // A source that has finished is not moved.
  if (state != AL_PLAYING && state != AL_PAUSED) return;
  alSourcef(v->Source(), AL_SEC_OFFSET, Audio_PlayableOffset(seconds));
  Audio_CheckALError("Set track position failed");
}

float Audio_GetTrackPosition(int32_t id) {
  const CSoundInstance* v = nullptr;
  if (Audio_IsQueueId(id)) {
    v = Audio_FindPlayingInstance(id);
  } else if (id < kSoundIdInstance) {
    const CSoundAsset* s = Audio_GetSoundAsset(id);
    // For a sound this is the stored start position, not how far any of its voices has played.
    return s != nullptr ? s->trackPosition : 0.0f;
  } else {
    v = Audio_GetSoundInstance(id);
  }
  if (v == nullptr || !HasSource(v)) return 0.0f;
  if (v->oggVoice != 0) {
    float seconds = 0.0f;
    OggAudio().TrackPosition(const_cast<CSoundInstance*>(v), &seconds);
    return seconds;
  }
  float position = 0.0f;
  alGetSourcef(v->Source(), AL_SEC_OFFSET, &position);
  return position;
}

// ---- Loop points ------------------------------------------------------------

void CSoundInstance::SetLoopEnd(double x) {
  if (!Live(this)) return;
  if (std::isnan(x)) x = 0.0;
  const double length = Audio_GetSoundLength(soundId);
  // A value of 0 or less stores 0, meaning no end point; anything else is held between the loop
  // start and the length. With a start of 4 and a length of 10, 2 gives 4, 12 gives 10 and 0 gives
  // 0.
  loopEnd = std::min(length, std::max(x, x <= 0.0 ? 0.0 : loopStart));
  if (oggVoice != 0) {
    OggAudio().SetLoopEnd(this, loopEnd);
  } else {
    alSourced(Source(), AL_LOOP_END, loopEnd);
  }
}

void CSoundInstance::SetLoopStart(double x) {
  if (!Live(this)) return;
  if (std::isnan(x)) x = 0.0;
  // Without an end point the sound's length is the limit: 8 in a 10 s sound stays 8, but becomes 6
  // when the loop ends at 6.
  const double end = loopEnd > 0.0 ? loopEnd : Audio_GetSoundLength(soundId);
  loopStart = std::min(std::max(x, 0.0), end);
  if (oggVoice != 0) {
    OggAudio().SetLoopStart(this, loopStart);
  } else {
    alSourced(Source(), AL_LOOP_START, loopStart);
  }
}

void CSoundInstance::SetLoop(bool flag) {
  // A play queue's voice plays its pieces once each: looping, its source
  // would repeat the current piece for ever and never give one back.
  if (!Live(this) || Audio_IsQueueId(soundId)) return;
  loop = flag ? 1 : 0;
  if (oggVoice != 0) {
    OggAudio().SetLooping(this, flag);
  } else {
    alSourcei(Source(), AL_LOOPING, loop);
  }
}

void Audio_SetLoopEnd(int32_t id, double x) {
  if (Audio_IsQueueId(id)) return;
  if (id >= kSoundIdInstance) {
    if (CSoundInstance* v = Audio_GetSoundInstance(id)) v->SetLoopEnd(x);
    return;
  }
  CSoundAsset* s = Audio_GetSoundAsset(id);
  if (s == nullptr || s->isPlayQueue != 0) return;
  if (std::isnan(x)) x = 0.0;  // no loop point is not a number
  const double length = Audio_GetSoundLength(id);
  const double lower = x <= 0.0 ? 0.0 : s->loopStart;
  s->loopEnd = std::min(std::max(x, lower), length);
  for (CSoundInstance* v : AudioFront().voices) {
    // The voice clamps again against its own loop start, so it may differ from the sound: an end
    // of 3 becomes 5 on a voice whose loop starts at 5.
    if (v->soundId == id) v->SetLoopEnd(s->loopEnd);
  }
}

void Audio_SetLoopStart(int32_t id, double x) {
  if (Audio_IsQueueId(id)) return;
  if (id >= kSoundIdInstance) {
    if (CSoundInstance* v = Audio_GetSoundInstance(id)) v->SetLoopStart(x);
    return;
  }
  CSoundAsset* s = Audio_GetSoundAsset(id);
  if (s == nullptr || s->isPlayQueue != 0) return;
  if (std::isnan(x)) x = 0.0;
  // The current end limits the new start, so to move a loop later the end must be set first. Going
  // from 1-3 to 5-8 start first would hold the start at 3 and leave a loop of 3-8.
  const double upper = s->loopEnd > 0.0 ? s->loopEnd : Audio_GetSoundLength(id);
  s->loopStart = std::min(std::max(x, 0.0), upper);
  for (CSoundInstance* v : AudioFront().voices) {
    if (v->soundId == id) v->SetLoopStart(s->loopStart);
  }
}

void Audio_SetLoop(int32_t id, bool loop) {
  // The loop flag belongs to a voice, so a sound's id has no effect here and Audio_GetLoop answers
  // false for it.
  if (id < kSoundIdInstance) return;
  if (CSoundInstance* v = Audio_GetSoundInstance(id)) v->SetLoop(loop);
}

double Audio_GetLoopStart(int32_t id) {
  if (id < kSoundIdInstance) {
    const CSoundAsset* s = Audio_GetSoundAsset(id);
    return s != nullptr ? s->loopStart : 0.0;
  }
  const CSoundInstance* v = Audio_GetSoundInstance(id);
  return v != nullptr && Live(v) ? v->loopStart : 0.0;
}

double Audio_GetLoopEnd(int32_t id) {
  if (id < kSoundIdInstance) {
    const CSoundAsset* s = Audio_GetSoundAsset(id);
    return s != nullptr ? s->loopEnd : 0.0;
  }
  const CSoundInstance* v = Audio_GetSoundInstance(id);
  // A result of 0 can mean either no live voice or a voice without an end point.
  return v != nullptr && Live(v) ? v->loopEnd : 0.0;
}

bool Audio_GetLoop(int32_t id) {
  if (id < kSoundIdInstance) return false;
  const CSoundInstance* v = Audio_GetSoundInstance(id);
  return v != nullptr && Live(v) && v->loop != 0;
}
