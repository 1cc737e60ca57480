// The audio system's life cycle: start-up, the per-frame tick, shutdown, the
// AL sources and their count, suspend and resume, the device queries, and the
// per-frame update that turns ended voices into async events.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include "al/al.h"
#include "al/bus.h"
#include "al/command_queue.h"
#include "al/device.h"
#include "al/mixer.h"
#include "audio/audio_front.h"
#include "audio/audio_groups.h"
#include "audio/audio_state.h"
#include "audio/ogg_audio.h"
#include "ds/ds_native.h"
#include "services/async_event.h"

namespace {

// The most sources audio_channel_num asks for.
constexpr int32_t kMaxChannelCount = 65536;

// The text of a number entry of DS_CreateMap.
const char* const kNoText = nullptr;

// Runs the audio front end from start-up to shutdown around the shared AudioFrontState. Audio_Init
// opens the device, installs the bus and voice hooks and only asks for sources;
// Audio_EnsureSources makes them when they are first needed. Each frame Audio_UpdateNow ticks the
// voices, emitters and queues, then posts what the tick collected as async events. Changing the
// channel count drops all voices and sources and asks for new ones. Audio_Shutdown also works on a
// system that was never started, which AudioStatic_Init relies on.
constexpr int32_t kFirstInstanceId = kSoundIdInstance + 1;
constexpr int32_t kSubtypePlaybackEnded = 80;

// The counter and the limit live outside AudioFrontState, so Audio_Shutdown leaves them alone;
// AudioStatic_Init puts them back to these values.
int32_t g_instanceCounter = kFirstInstanceId;
int32_t g_voiceLimit = 127;

// Installed as the command queue's voice lookup. The source table is empty until
// Audio_EnsureSources fills it, so until then every voice gives -1.
int32_t SourceOfVoice(int32_t voiceIndex) {
  const std::vector<int32_t>& sources = AudioFront().sources;
  if (voiceIndex < 0 || static_cast<size_t>(voiceIndex) >= sources.size()) return -1;
  return sources[static_cast<size_t>(voiceIndex)];
}

CAudioBus* EmitterBus(CAudioEmitter* e) { return e->bus; }
void SetEmitterBus(CAudioEmitter* e, CAudioBus* bus) { e->SetBus(bus); }
// Must outlive start-up: Audio_Init hands out its address, which stays installed until
// Audio_Shutdown replaces it with null.
const AudioEmitterRouting kRouting{EmitterBus, SetEmitterBus};

// Queue slots can be null, but emitter slots are read without a test, here and in Audio_Tick: an
// unused emitter keeps its record and has inUse at 0.
void DeleteVoices() {
  AudioFrontState& st = AudioFront();
  for (CSoundInstance* v : st.voices) delete v;
  st.voices.clear();
  // Neither the queues nor the emitters' lists name voices any more.
  for (CSoundAsset* q : st.queues) {
    if (q != nullptr) q->queueVoice = nullptr;
  }
  for (CAudioEmitter* e : st.emitters) e->voices.clear();
}

void DeleteTable(std::vector<CSoundAsset*>* table) {
  for (CSoundAsset* s : *table) delete s;
  table->clear();
}

}  // namespace

int32_t& Audio_InstanceCounter() { return g_instanceCounter; }
int32_t& Audio_VoiceLimitRef() { return g_voiceLimit; }
int32_t Audio_NextInstanceId() { return g_instanceCounter; }
int32_t Audio_SourceCount() { return AudioFront().sourceCount; }
int32_t Audio_VoiceLimit() { return g_voiceLimit; }

int32_t Audio_ReportALError(const char* text) { return Audio_CheckALError(text); }

// The shutdown has to come first: assigning a fresh state over the old one would drop the owned
// sounds, voices and emitters without deleting them.
void AudioStatic_Init() {
  Audio_Shutdown();
  AudioFrontState& st = AudioFront();
  st = AudioFrontState{};
  g_instanceCounter = kFirstInstanceId;
  g_voiceLimit = 127;
}

namespace {

// The front end's sources are made by the first call that needs them
// (Audio_EnsureSources), not by Audio_GenerateSources: a game that never
// sounds makes none. Every other maker of a source ensures them first, so
// they are the context's first sources, as when they were made at start.
std::mutex g_sourcesLock;
// Read without the lock on the fast path. The release store after the table is filled pairs with
// the acquire load, so a thread that reads false also sees the finished source ids.
std::atomic<bool> g_sourcesPending{false};
int32_t g_pendingSourceCount = 0;

// Forgets sources asked for and not made yet; true if there were.
bool DropPendingSources() {
  std::lock_guard<std::mutex> hold(g_sourcesLock);
  return g_sourcesPending.exchange(false, std::memory_order_acq_rel);
}

}  // namespace

// Records the request and makes nothing. Old ids are forgotten here, not deleted, so a caller with
// live sources deletes them first, as Audio_SetChannelCount does. The count also becomes the voice
// limit.
void Audio_GenerateSources(int32_t count) {
  AudioFrontState& st = AudioFront();
  st.sourceCount = count;
  {
    std::lock_guard<std::mutex> hold(g_sourcesLock);
    st.sources.clear();
    g_pendingSourceCount = count;
    g_sourcesPending.store(true, std::memory_order_release);
  }
  OggAudio().Init(4, count);
  g_voiceLimit = count;
}

// Cheap to call often: once the sources exist it costs a single atomic load.
void Audio_EnsureSources() {
  if (!g_sourcesPending.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> hold(g_sourcesLock);
  // Looked at again under the lock, since another thread may have made the sources while this one
  // waited; without it they would be generated twice.
  if (!g_sourcesPending.load(std::memory_order_relaxed)) return;
  AudioFrontState& st = AudioFront();
  const int32_t count = g_pendingSourceCount;
  // Sized beforehand because alGenSources writes its ids straight into the table. A negative count
  // gives an empty table instead of a huge size.
  st.sources.assign(static_cast<size_t>(count > 0 ? count : 0), 0);
  alGenSources(count, st.sources.data());
  Audio_CheckALError("Generating AL sources");
  // Cleared last: other threads skip the lock as soon as they read false, so the table must be
  // complete by then.
  g_sourcesPending.store(false, std::memory_order_release);
}

// Also true before anything was asked for; it tells only that no request is waiting.
bool Audio_SourcesMade() { return !g_sourcesPending.load(std::memory_order_acquire); }

// A waiting request and made sources exclude each other, because Audio_GenerateSources clears the
// table, so dropping the request is all there is to do in that case.
void Audio_DeleteSources() {
  AudioFrontState& st = AudioFront();
  if (DropPendingSources()) return;  // none made
  if (st.sources.empty()) return;
  alDeleteSources(static_cast<int32_t>(st.sources.size()), st.sources.data());
  Audio_CheckALError("Deleting AL sources");
  st.sources.clear();
}

void Audio_Init() {
  AudioFrontState& st = AudioFront();
  // Empties the error latch, so that the check below reports only what opening the device raised.
  alGetError();
  Audio_OpenDevice(nullptr, nullptr);
  Audio_CheckALError("Initialising AL");
  // A manager that is already set is kept. The flag records one made here, and Audio_Shutdown
  // deletes the manager only when it is set.
  if (AudioBusManager_Get() == nullptr) {
    AudioBusManager_Set(new AudioBusManager());
    st.ownsBusManager = true;
  }
  AudioBus_InstallEmitterRouting(&kRouting);
  ALSourceCommandQueue::InstallVoiceLookup(SourceOfVoice);
  if (st.listener == nullptr) st.listener = new CAudioListener();
  // With the starting limit of 127 this asks for 128 sources, and the call then raises the limit
  // to 128 too.
  Audio_GenerateSources(g_voiceLimit + 1);
  alDistanceModel(AL_INVERSE_DISTANCE);
  Audio_SetListenerPosition(0, 0.0f, 0.0f, 0.0f);
  Audio_SetListenerOrientation(0, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f);
  Audio_CheckALError("Audio_Init");
  st.suspended = false;
  st.running = true;
}

// Works in a fixed order: device checks, queued commands, asset gains, voices, emitters, then the
// play queues. While suspended nothing here advances, including the stop countdown of the voices.
void Audio_Tick() {
  AudioFrontState& st = AudioFront();
  if (st.suspended || !st.running) return;
  Audio_CheckOutputLost();
  Audio_ReplaceDeviceIfChanged();
  AL_CommandQueue().Drain();
  const int64_t now = Audio_Now();
  // A last mix time of 0 is replaced by the current time; any other value is left alone.
  if (Mixer_LastMixTime() == 0) Mixer_SetLastMixTime(now);
  Mixer_SetPlayStamp(now);
  AudioGroup_Tick();
  if (st.listener != nullptr) st.listener->Apply();
  Audio_CheckALError("Audio_Tick Start");
  OggAudio().Update();
  for (const auto* table : {&st.sounds, &st.bufferSounds, &st.queues}) {
    for (CSoundAsset* s : *table) {
      // Freed buffer sounds and queues leave null slots behind, since ids are built from slot
      // indexes and the tables are not compacted.
      if (s != nullptr) s->gain.Update();
    }
  }
  for (CSoundInstance* v : st.voices) {
    // A nonzero value counts ticks: a voice at 1 goes to 2 on this tick and reaches 3 on the next,
    // where it is stopped. Anything beyond 3 goes back to 0. Voices in this countdown get no gain
    // update here.
    if (v->stopping != 0) {
      ++v->stopping;
      if (v->stopping == 3) {
        Audio_StopSoundInstance(v, true);
      } else if (v->stopping > 3) {
        v->stopping = 0;
      }
      continue;
    }
    if (v->active == 0) continue;
    v->gain.Update();
    if (v->active != 0 && v->stopping == 0 && v->Source() >= 0) {
      alSourcef(v->Source(), AL_GAIN, v->GetEffectiveGain());
    }
  }
  for (size_t i = 0; i < st.emitters.size(); ++i) {
    CAudioEmitter* e = st.emitters[i];
    if (e->inUse == 0) continue;
    // Taken by reference, so that an ended voice can be cleared out of the emitter's own list. The
    // slot stays, as null.
    for (CSoundInstance*& v : e->voices) {
      if (v == nullptr) continue;
      bool playing = false;
      if (v->active != 0 && Audio_GetSoundAsset(v->soundId) != nullptr) {
        const int32_t state = Audio_SourceState(v);
        // A voice with an ogg voice counts as playing whatever its source reports; for others a
        // paused source still counts, while an initial or stopped one ends the link.
        playing = v->oggVoice != 0 || state == AL_PLAYING || state == AL_PAUSED;
      }
      if (playing) {
        // Clears older errors, so the message below concerns only these two calls.
        alGetError();
        alSource3f(v->Source(), AL_POSITION, e->x, e->y, e->z);
        alSource3f(v->Source(), AL_VELOCITY, e->vx, e->vy, e->vz);
        const int32_t error = alGetError();
        if (error != 0) std::printf("Error updating audio emitter %d\n", error);
      } else {
        v->active = 0;
        v->stopping = 0;
        v->stopRequested = 0;
        // The link is cut on both sides. The slot goes last, because v is the slot itself and the
        // voice could not be reached after it.
        v->emitter = nullptr;
        v = nullptr;
      }
    }
  }
  // Records the events of consumed pieces, which Audio_ProcessQueueEvents posts later in the same
  // update.
  Audio_DrainQueues();
  Audio_CheckALError("Audio_Tick End");
}

void Audio_Shutdown() {
  AudioFrontState& st = AudioFront();
  Audio_StopAll(true);
  OggAudio().Shutdown();
  // Taken only when running, so a shutdown without a start-up skips the device steps here and
  // below.
  ALCcontext_struct* context = st.running ? alcGetCurrentContext() : nullptr;
  if (context != nullptr && context->GetDevice() != nullptr) {
    ALCdevice_wasapi::StopAndDestroy(context->GetDevice());
    // The context outlives its device for now, because alDeleteSources below needs a current
    // context; Audio_CloseDevice therefore comes after the sources are gone.
    context->SetDevice(nullptr);
  }
  Audio_StopAllRecorders();
  // A request left waiting would let a later Audio_EnsureSources make sources for a system already
  // shut down.
  DropPendingSources();
  if (!st.sources.empty()) {
    alDeleteSources(static_cast<int32_t>(st.sources.size()), st.sources.data());
    Audio_CheckALError("Deleting AL sources");
    st.sources.clear();
  }
  delete st.listener;
  st.listener = nullptr;
  AudioGroup_Teardown();
  for (CAudioEmitter* e : st.emitters) delete e;
  st.emitters.clear();
  DeleteTable(&st.sounds);
  DeleteTable(&st.bufferSounds);
  DeleteTable(&st.queues);
  DeleteTable(&st.streams);
  st.bufferSoundFreeFrom = st.queueFreeFrom = st.emitterFreeFrom = 0;
  st.soundNames.clear();
  for (CSoundInstance* v : st.voices) delete v;
  st.voices.clear();
  if (context != nullptr && st.running) Audio_CloseDevice();
  if (st.running) {
    ALSourceCommandQueue::InstallVoiceLookup(nullptr);
    AL_CommandQueue().FlushAll();
    AL_CommandQueue().GetStoppedEvents().clear();
    AudioBus_InstallEmitterRouting(nullptr);
  }
  if (st.ownsBusManager) {
    AudioBusManager* manager = AudioBusManager_Get();
    // Unset before the delete, so AudioBusManager_Get does not hand out a deleted manager.
    AudioBusManager_Set(nullptr);
    delete manager;
    st.ownsBusManager = false;
  }
  st.suspended = false;
  st.running = false;
}

// Raises the count to at least 2 and, if it really changes, stops everything, deletes the sources
// and voices and asks for new sources. Playing sounds are not carried over.
void Audio_SetChannelCount(int32_t n) {
  AudioFrontState& st = AudioFront();
  int32_t count = n > 2 ? n : 2;
  // The rounding of a count near the largest int would overflow it, and
  // so many sources could never be made: such a count changes nothing.
  if (count > kMaxChannelCount) {
    std::printf("Audio channel count %d is too large (at most %d)\n", n, kMaxChannelCount);
    return;
  }
  // The remainder is added to the count: 126 % 4 is 2, which gives 128; 5 gives 6; 128 stays as it
  // is.
  count += count % 4;
  if (count == st.sourceCount) return;
  std::printf("Audio setting channel count to %d\n", count);
  Audio_StopAll(true);
  OggAudio().Shutdown();
  // Sources not made yet are simply asked for in the new number.
  DropPendingSources();
  if (!st.sources.empty()) {
    // Detaches the buffers each source still holds before the source is deleted.
    for (int32_t source : st.sources) alSourcei(source, AL_BUFFER, 0);
    alDeleteSources(static_cast<int32_t>(st.sources.size()), st.sources.data());
    st.sources.clear();
  }
  // Voice v is tied to source v of the old table, so the voices cannot outlive it.
  DeleteVoices();
  AL_CommandQueue().FlushAll();
  Audio_GenerateSources(count);
}

void Audio_Suspend() {
  std::printf("Suspending Audio...\n");
  AudioFront().suspended = true;
  OggAudio().Suspend();
  std::printf("Audio Suspended\n");
}

void Audio_Resume() {
  // Without an earlier suspend nothing happens. The flag is no counter: one resume ends several
  // suspends.
  if (!AudioFront().suspended) return;
  AudioFront().suspended = false;
  OggAudio().Resume();
}

void Audio_UpdateOggOnMainThread() {
  if (OggAudio().PollingMode()) OggAudio().Update();
}

bool Audio_IsAvailable() { return true; }

const char* Audio_GetDeviceName() {
  ALCcontext_struct* context = alcGetCurrentContext();
  return alcGetString(context != nullptr ? context->GetDevice() : nullptr, ALC_DEVICE_SPECIFIER);
}

// Only the device is replaced; the context and its sources stay. The context lets go of the old
// device before a new one is opened, and the bus manager is then given the current settings.
void Audio_ResetDevice() {
  ALCcontext_struct* context = alcGetCurrentContext();
  if (context == nullptr || context->GetDevice() == nullptr) return;
  ALCdevice_wasapi::StopAndDestroy(context->GetDevice());
  context->SetDevice(nullptr);
  context->SetDevice(alcOpenDevice());
  if (AudioBusManager* manager = AudioBusManager_Get()) {
    manager->OnDeviceReset(DeviceSettings::FromPacked(Audio_GetDeviceSettings()));
  }
}

int32_t Audio_CountStoppedEvents() { return static_cast<int32_t>(AL_CommandQueue().GetStoppedEvents().size()); }

// The array needs room for Audio_CountStoppedEvents entries. The list is emptied, so each stop is
// handed out once.
void Audio_GetStoppedEvents(AudioStoppedEvent* out) {
  std::vector<ALSourceCommand>& events = AL_CommandQueue().GetStoppedEvents();
  for (const ALSourceCommand& e : events) *out++ = {e.instanceId, e.soundId, e.stopped};
  events.clear();
}

// Makes the waiting sources first, so they are counted before anything has played. The context's
// mutex keeps its list steady during the walk.
int32_t Audio_CountActiveSources() {
  Audio_EnsureSources();
  ALCcontext_struct* context = alcGetCurrentContext();
  if (context == nullptr) return 0;
  std::lock_guard<std::mutex> hold(context->mutex);
  int32_t n = 0;
  for (ALsource_struct* s = context->sourceHead; s != nullptr; s = s->next) ++n;
  return n;
}

// The array must be sized from Audio_CountActiveSources. The lock is not held between the two
// calls, so a source made in between would write past the end.
void Audio_GetActiveSources(ActiveSourceInfo* out) {
  Audio_EnsureSources();
  ALCcontext_struct* context = alcGetCurrentContext();
  if (context == nullptr) return;
  std::lock_guard<std::mutex> hold(context->mutex);
  for (ALsource_struct* s = context->sourceHead; s != nullptr; s = s->next) {
    ActiveSourceInfo info{};
    info.id = s->id;
    const ALbuffer_struct* b = s->currentBuffer;
    info.bufferId = b != nullptr ? b->id : -1;
    info.bufferName = b != nullptr && b->name != nullptr ? b->name : "none";
    info.processed = s->buffersProcessed;
    info.queued = s->buffersQueued;
    // Scaled to integers and truncated: 1.0 gives 65535 and 0.5 gives 32767.
    info.gain = static_cast<int32_t>(s->lastGain * 65535.0f);
    info.position = static_cast<int32_t>(s->offset);
    // Offset over length in frames: 11025 of 44100 gives 0.25. No buffer or an empty one gives 0,
    // which avoids dividing by zero.
    info.fraction = b != nullptr && b->frames > 0 ? static_cast<float>(s->offset) / static_cast<float>(b->frames) : 0.0f;
    // Shifted to start at 0: initial 0, playing 1, paused 2, stopped 3. A value outside that range
    // is reported as 0.
    info.state = s->state >= AL_INITIAL && s->state <= AL_STOPPED ? s->state - AL_INITIAL : 0;
    *out++ = info;
  }
}

// ---- The per-frame update ---------------------------------------------------

void Audio_ProcessStoppedSounds() {
  const int32_t count = Audio_CountStoppedEvents();
  if (count == 0) return;
  // The events are taken out before any is posted, so a stop recorded during the posting waits for
  // the next update.
  std::vector<AudioStoppedEvent> events(static_cast<size_t>(count));
  Audio_GetStoppedEvents(events.data());
  for (const AudioStoppedEvent& e : events) {
    // Each entry is a key, a number and a text; a null text marks the entry as a number.
    const int32_t map = DS_CreateMap(3, "sound_id", static_cast<double>(e.instanceId), kNoText, "asset_id",
                                     static_cast<double>(e.soundId), kNoText, "was_stopped",
                                     static_cast<double>(e.stopped), kNoText);
    AsyncEvent_Post(map, kSubtypePlaybackEnded);
  }
}

// The tick runs first because it fills the lists the later steps empty, so its stops and consumed
// pieces are posted in the same frame.
void Audio_UpdateNow() {
  Audio_Tick();
  Audio_ProcessStoppedSounds();
  Audio_ProcessQueueEvents();
  AudioGroup_ProcessLoaded();
  Audio_ProcessRecordingData();
}

void Audio_PostSystemStatusNow(bool available) {
  const int32_t map = DS_CreateMap(2, "event_type", 0.0, "audio_system_status", "status", 0.0,
                                   available ? "available" : "unavailable");
  AsyncEvent_Post(map, kAsyncSubtypeSystem);
}

// 20 dB gives 10, 0 dB gives 1 and -6 dB about 0.501.
double Audio_DbToLin(double db) { return std::pow(10.0, db / 20.0); }

// Silence is handled apart and gives minus infinity, which Audio_DbToLin turns back into 0. A
// level of 0.5 gives about -6.02, and a negative one gives NaN.
double Audio_LinToDb(double lin) {
  if (lin == 0.0) return -std::numeric_limits<double>::infinity();
  return 20.0 * std::log10(lin);
}
