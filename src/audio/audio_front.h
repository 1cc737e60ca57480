// The audio front end: sound records and their id space, voices on the AL
// sources, emitters and the one listener, the gain, pitch, listener-mask,
// track-position and loop-point operations, and the audio system's life
// cycle (start-up, the per-frame tick and update, shutdown, the source
// count). Everything here runs on the main thread; the AL calls take the
// context's lock themselves. The rest of the engine reaches it through the
// guarded entry points of audio/audio_facade.h.
#pragma once

#include <cfloat>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CAudioBus;
class CAudioEmitter;
struct CSoundInstance;

// Sound id ranges: assets, buffer sounds, play queues, streams, then voices.
constexpr int32_t kSoundIdBuffer = 100000;
constexpr int32_t kSoundIdQueue = 200000;
constexpr int32_t kSoundIdStream = 300000;
constexpr int32_t kSoundIdInstance = 400000;  // first voice id (issued from +1)

// Nanoseconds of the audio clock.
int64_t Audio_Now();

// A value sliding linearly from start to target over a time.
// The gain the audio layer is given for a stored or computed one: it takes
// no negative, infinite or NaN gain, so those are held at 0 and FLT_MAX.
inline float Audio_PlayableGain(float g) {
  if (!(g > 0.0f)) return 0.0f;
  return g < FLT_MAX ? g : FLT_MAX;
}
// A falloff distance or factor as the layer takes it, held the same way (a
// refused one left the source with the last sound's).
inline float Audio_PlayableFalloff(float v) { return Audio_PlayableGain(v); }
// A start or track position in seconds as the layer takes it, held the same
// way: a negative or NaN one is the start, an infinite one the end (a
// refused one left the source where AL_BUFFER put it, with an error line).
inline float Audio_PlayableOffset(float seconds) { return Audio_PlayableGain(seconds); }

struct CGainRamp {
  float value = 1.0f;
  float start = 1.0f;
  float target = 1.0f;
  float span = 0.0f;
  int64_t startTime = 0;
  int64_t endTime = 0;
  float rate = 0.0f;

  CGainRamp() = default;
  explicit CGainRamp(float v) : value(v), start(v), target(v) {}
  // Time in milliseconds; 0 or less sets the value at once.
  void Start(float target, float ms);
  void Set(float v) { Start(v, 0.0f); }
  void Update();
};

// One playable sound: an asset of the game data, a buffer sound, a play
// queue or a stream.
struct CSoundAsset {
  std::string fileName;  // with its extension; a stream's file path
  CGainRamp gain{1.0f};
  float pitch = 1.0f;
  double loopStart = 0.0;
  double loopEnd = 0.0;  // 0: the end of the sound
  const uint8_t* data = nullptr;  // the sample bytes once attached
  uint32_t dataSize = 0;
  uint32_t sourceBuffer = 0;
  uint32_t dataIndex = 0;
  int32_t alBuffer = -1;  // -1 or 0: none
  uint8_t streamed = 0;
  uint8_t compressed = 0;
  uint8_t decodeOnLoad = 0;
  uint8_t destroyed = 0;
  const uint8_t* compressedData = nullptr;
  uint32_t compressedSize = 0;
  std::string path;
  float length = 0.0f;
  int32_t sampleRate = 0;
  int32_t channels = 1;
  int64_t pcmFrames = 0;
  float trackPosition = 0.0f;
  uint32_t group = 0;
  int32_t queueFormat = 0;
  int32_t queueChannels = 0;
  CSoundInstance* queueVoice = nullptr;
  uint8_t isPlayQueue = 0;
  uint8_t queueEvents = 0;

  ~CSoundAsset();
  bool IsOgg() const { return streamed != 0 || compressed != 0; }
  // Turns attached data into playable form (for the sounds of `group`).
  void LoadData(uint32_t loadingGroup);
  // Starts the voice on this sound; false when it could not.
  bool Play(CSoundInstance* voice);
};

// The play request of the play built-ins.
struct CAudioPlayParams {
  int32_t type = 0;  // 0 plain, 1 at a position, 2 on an emitter
  int32_t sound = -1;
  double priority = 0.0;
  bool loop = false;
  double gain = 1.0;
  double offset = -1.0;
  double pitch = 1.0;
  uint32_t listenerMask = 1;
  float x = 0.0f, y = 0.0f, z = 0.0f;
  float falloffRef = 0.0f;
  float falloffMax = 0.0f;
  float falloffFactor = 1.0f;
  int32_t emitter = -1;
};

// A request with its sound and emitter looked up and the numbers narrowed.
struct CAudioResolvedPlay {
  const CAudioPlayParams* params = nullptr;
  CSoundAsset* sound = nullptr;
  CAudioEmitter* emitter = nullptr;
  float priority = 0.0f;
  float gain = 1.0f;
  float offset = -1.0f;
  float pitch = 1.0f;
};

// One voice: a play of a sound on one AL source.
struct CSoundInstance {
  uint8_t active = 0;
  int32_t stopping = 0;
  uint8_t oggVoice = 0;
  uint8_t stopRequested = 0;
  int32_t sourceIndex = -1;
  int32_t instanceId = 0;
  int32_t soundId = 0;
  float priority = 1.0f;
  uint8_t loop = 0;
  CGainRamp gain{1.0f};
  float startOffset = 0.0f;
  float pitch = 1.0f;
  uint32_t listenerMask = 1;
  CAudioEmitter* emitter = nullptr;
  double loopStart = 0.0;
  double loopEnd = 0.0;

  int32_t Source() const;  // the AL source name, -1 without one
  float GetEffectiveGain() const;
  float GetEffectivePitch() const;
  CAudioBus* GetBus() const;
  float GetStartOffset() const;
  void ApplyPlayParams(const CAudioResolvedPlay& request);
  void SetupSource(const CAudioResolvedPlay& request);
  void SetLoopStart(double seconds);
  void SetLoopEnd(double seconds);
  void SetLoop(bool loop);
};

// An emitter that the game moves; never deleted before shutdown.
class CAudioEmitter {
 public:
  float x = 0, y = 0, z = 0;
  float vx = 0, vy = 0, vz = 0;
  uint8_t inUse = 0;
  float falloffRef = 100.0f;
  float falloffMax = 100000.0f;
  float falloffFactor = 1.0f;
  float gain = 1.0f;
  float pitch = 1.0f;
  uint32_t listenerMask = 1;
  std::vector<CSoundInstance*> voices;
  CAudioBus* bus = nullptr;

  void Reset();
  void AddSoundInstance(CSoundInstance* voice);
  void RemoveSoundInstance(CSoundInstance* voice);
  void SetBus(CAudioBus* bus);
};

// The one listener.
struct CAudioListener {
  float x = 0, y = 0, z = 0;
  float vx = 0, vy = 0, vz = 0;
  float orientation[6] = {0, 0, -1, 0, 0, 1};
  float gain = 1.0f;
  uint8_t changed = 1;
  void Apply();
};

// ---- Sound records and ids -------------------------------------------------

// One SOND entry as the loader hands it over.
struct SoundEntryView {
  const char* fileName = nullptr;
  const char* path = nullptr;  // streamed entries only
  int32_t flags = 0;
  float volume = 1.0f;
  uint32_t group = 0;
  uint32_t dataIndex = 0;
};

CSoundAsset* Audio_GetSoundAsset(int32_t id);
bool Audio_IsQueueId(int32_t id);
bool Audio_IsStreamId(int32_t id);
int32_t Audio_AddSoundAsset(const SoundEntryView& entry);
// Attaches an AUDO entry (a u32 length and its bytes; null for none) to the
// first sound of that group and data index; the record, or null.
CSoundAsset* Audio_SetSoundData(uint32_t group, uint32_t dataIndex, const uint8_t* data, uint32_t size);
// The same for every entry of a list of `count` at once: each sound of the
// group whose data index is below the count, the first of each index in
// table order, takes what `entry` gives for its index (null data for none).
// One walk of the sounds, whatever the count a file declares.
using SoundDataEntry = std::function<void(uint32_t index, const uint8_t** data, uint32_t* size)>;
void Audio_SetGroupSoundData(uint32_t group, uint32_t count, const SoundDataEntry& entry);
void Audio_PrepareSounds();
void Audio_FreeSoundAsset(int32_t index);
bool Audio_SoundExists(int32_t id);
const char* Audio_GetSoundName(int32_t index);
const char* Audio_GetName(int32_t id);
int32_t Audio_FindSoundByName(const char* name);
int32_t Audio_GetType(int32_t id);
int32_t Audio_CountSounds();
void Audio_ListSounds(int32_t* out);
int32_t Audio_GetSoundGroup(int32_t id);
float Audio_GetSoundLength(int32_t id);
// Streams: a stream sound on an Ogg file (the path resolved by the caller);
// destroying gives 1, or -1 (with its line) for an id naming no stream.
int32_t Audio_CreateStream(const char* path);
int32_t Audio_DestroyStream(int32_t id);
// Buffer sounds and play queues. Formats: bytes per sample 1 (8-bit
// unsigned) or 2 (16-bit); channels 1 is stereo, 0 and 2 mono. The data
// stays the caller's (a script buffer's bytes).
int32_t Audio_CreateBufferSound(const uint8_t* data, int32_t bufferIndex, int32_t bytesPerSample, int32_t rate,
                                int32_t offset, int32_t length, int32_t channels);
int32_t Audio_FreeBufferSound(int32_t id);
int32_t Audio_CreatePlayQueue(int32_t bytesPerSample, int32_t rate, int32_t channels, bool events);
int32_t Audio_QueueBufferSound(int32_t queueId, const uint8_t* data, int32_t bufferIndex, int32_t offset,
                               int32_t length);
bool Audio_FreePlayQueue(int32_t queueId);
void Audio_DrainQueueVoice(CSoundInstance* voice, int32_t queueId, bool shutdown);
// Every queue's finished pieces released (the tick).
void Audio_DrainQueues();
int32_t Audio_GetQueuedCount(int32_t queueId);
struct AudioQueueEvent {
  uint32_t queueId;
  int32_t bufferId;
  uint8_t shutdown;
};
int32_t Audio_CountQueueEvents();
void Audio_TakeQueueEvents(AudioQueueEvent* out);
// Lowers a script buffer's use count (a freed buffer sound or piece).
void Audio_ReleaseBufferUse(int32_t bufferIndex);
// Posts an "Audio Playback" event per consumed piece.
void Audio_ProcessQueueEvents();
// Sync groups (the Ogg manager's slots).
int32_t ZZAL_SyncGroupCreate(bool looping);
// The track index, or -1 with its line.
int32_t Audio_PlayInSyncGroup(int32_t group, int32_t soundId);
void Audio_DestroySyncGroup(int32_t group);
void Audio_StartSyncGroup(int32_t group);
void Audio_StopSyncGroup(int32_t group);
void Audio_PauseSyncGroup(int32_t group);
void Audio_ResumeSyncGroup(int32_t group);
float Audio_GetSyncGroupTrackPos(int32_t group);
bool Audio_SyncGroupIsPlaying(int32_t group);
bool Audio_SyncGroupIsPaused(int32_t group);
void Audio_SetSyncGroupDebug(int32_t group);
// Recording (16000 Hz 16-bit mono capture devices).
int32_t Audio_EnumerateRecorders();
int32_t Audio_GetRecorderCount();
int32_t Audio_CountRecorderDevices();
// 0 with the device's name, or 1 with its line.
int32_t Audio_GetRecorderInfo(int32_t device, std::string* name);
int32_t Audio_StartRecording(int32_t device);
int32_t Audio_StopRecording(int32_t recorder);
int32_t Audio_GetRecorderBytes(int32_t recorder);
void Audio_ReadRecorder(int32_t recorder, void* destination, int32_t bytes);
int32_t Audio_RecorderSlotCount();
// The capture device of a recorder (tests poll it), null for none.
class ALCdevice_struct;
ALCdevice_struct* Audio_RecorderDevice(int32_t recorder);
void Audio_StopAllRecorders();
// Posts an "Audio Recording" event with a buffer per recorder holding data.
void Audio_ProcessRecordingData();
// The sound-asset table's size (tests and the chunk reader).
int32_t Audio_SoundAssetCount();

// ---- Voices ----------------------------------------------------------------

int32_t Audio_PlaySound(const CAudioPlayParams& request);
CSoundInstance* Audio_AllocSoundInstance(int32_t soundId, float priority);
CSoundInstance* Audio_GetSoundInstance(int32_t instanceId);
CSoundInstance* Audio_FindPlayingInstance(int32_t soundId);
void Audio_StopSoundInstance(CSoundInstance* voice, bool immediate);
void Audio_StopSound(int32_t id);
void Audio_StopAll(bool immediate);
void Audio_ReleaseVoice(CSoundInstance* voice);
void Audio_PauseSoundInstance(CSoundInstance* voice);
void Audio_ResumeSoundInstance(CSoundInstance* voice);
void Audio_PauseSound(int32_t id);
void Audio_ResumeSound(int32_t id);
void Audio_PauseAll();
void Audio_ResumeAll();
bool Audio_IsPlaying(int32_t id);
bool Audio_IsPaused(int32_t id);
// The voice table (tests, the debug counts).
const std::vector<CSoundInstance*>& Audio_Voices();

// Gain, pitch, listener mask, track position and loop points.
void Audio_SetGain(int32_t id, float gain, float ms);
float Audio_GetGain(int32_t id);
void Audio_SetPitch(int32_t id, float pitch);
float Audio_GetPitch(int32_t id);
void Audio_SetSoundListenerMask(int32_t id, uint32_t mask);
uint32_t Audio_GetSoundListenerMask(int32_t id);
void Audio_SetTrackPosition(int32_t id, float seconds);
float Audio_GetTrackPosition(int32_t id);
void Audio_SetLoopStart(int32_t id, double seconds);
void Audio_SetLoopEnd(int32_t id, double seconds);
void Audio_SetLoop(int32_t id, bool loop);
double Audio_GetLoopStart(int32_t id);
double Audio_GetLoopEnd(int32_t id);
bool Audio_GetLoop(int32_t id);

// ---- Emitters, listener, falloff -------------------------------------------

int32_t Audio_CreateEmitter();
CAudioEmitter* Audio_GetEmitter(int32_t index);
bool Audio_EmitterExists(int32_t index);
int32_t Audio_FreeEmitter(int32_t index);
int32_t Audio_SetEmitterPosition(int32_t index, float x, float y, float z);
int32_t Audio_SetEmitterVelocity(int32_t index, float vx, float vy, float vz);
int32_t Audio_SetEmitterFalloff(int32_t index, float reference, float maximum, float factor);
int32_t Audio_SetEmitterGain(int32_t index, float gain);
int32_t Audio_SetEmitterPitch(int32_t index, float pitch);
int32_t Audio_SetEmitterListenerMask(int32_t index, uint32_t mask);
int32_t Audio_GetEmitterGain(int32_t index, float* out);
int32_t Audio_GetEmitterPitch(int32_t index, float* out);
int32_t Audio_GetEmitterListenerMask(int32_t index, uint32_t* out);
int32_t Audio_GetEmitterPosition(int32_t index, float* out3);
int32_t Audio_GetEmitterVelocity(int32_t index, float* out3);
int32_t Audio_GetEmitterBus(int32_t index, int32_t* out);
int32_t Audio_SetEmitterBus(int32_t index, int32_t busId);
// The number of emitter records (used or not); the last index and the
// table's size.
int32_t Audio_GetEmitterStats(int32_t* last, int32_t* size);
// Emitters in use, their bus lists' upkeep.
void Audio_BusClearEmitters(int32_t busId);
void Audio_BusGetEmitterIndices(int32_t busId, std::vector<int32_t>* out);
int32_t Audio_BusGetEmitterCount(int32_t busId);

void Audio_SetListenerPosition(int32_t index, float x, float y, float z);
void Audio_SetListenerVelocity(int32_t index, float vx, float vy, float vz);
void Audio_SetListenerOrientation(int32_t index, float ax, float ay, float az, float ux, float uy,
                                  float uz);
void Audio_SetMasterGain(int32_t index, float gain);
float Audio_GetMasterGain(int32_t index);
int32_t Audio_GetListenerData(int32_t index, float* out12);
int32_t Audio_GetListenerInfo(int32_t index, const char** name, uint32_t* mask, int32_t* outIndex);
int32_t Audio_GetListenerCount();
uint32_t Audio_GetListenerMask();
void Audio_SetListenerMask(uint32_t mask);
CAudioListener* Audio_Listener();

void Audio_SetFalloffModel(int32_t model);
int32_t Audio_GetFalloffModel();
int32_t Audio_FalloffModelToAL();

// ---- Life cycle -------------------------------------------------------------

void Audio_Init();
void Audio_Tick();
void Audio_Shutdown();
void Audio_SetChannelCount(int32_t count);
// Asks for `count` sources for the voices (the count, the voice limit and the
// streaming threads are set at once; the sources are made by the first
// Audio_EnsureSources).
void Audio_GenerateSources(int32_t count);
// Makes the sources asked for, if not made yet (thread-safe). Called before
// a voice is handed out, before any other source is made and by the source
// queries, so the voices' sources come first in the context as they did.
void Audio_EnsureSources();
// False while sources are asked for and not made.
bool Audio_SourcesMade();
void Audio_DeleteSources();
void Audio_Suspend();
void Audio_Resume();
void Audio_UpdateOggOnMainThread();
bool Audio_IsAvailable();
int32_t Audio_SourceCount();
int32_t Audio_VoiceLimit();
const char* Audio_GetDeviceName();
void Audio_ResetDevice();

// Stopped-voice records {instance id, sound id, stopped by request}.
struct AudioStoppedEvent {
  int32_t instanceId;
  int32_t soundId;
  int32_t stopped;
};
int32_t Audio_CountStoppedEvents();
void Audio_GetStoppedEvents(AudioStoppedEvent* out);

// One record per AL source of the current context.
struct ActiveSourceInfo {
  int32_t id;
  int32_t bufferId;        // -1 without a current buffer
  const char* bufferName;  // "none" without a buffer or a name (the buffer's text)
  int32_t processed;
  int32_t queued;
  int32_t gain;            // last applied gain x 65535
  int32_t position;        // sample frames
  float fraction;          // of the current buffer's frames
  int32_t state;           // 0 initial, 1 playing, 2 paused, 3 stopped
};
int32_t Audio_CountActiveSources();
void Audio_GetActiveSources(ActiveSourceInfo* out);

// The per-frame update (tick, then the async events) and the status event.
void Audio_UpdateNow();
void Audio_ProcessStoppedSounds();
void Audio_PostSystemStatusNow(bool available);

// 20 log10 and back.
double Audio_DbToLin(double db);
double Audio_LinToDb(double lin);

// The start values of the process: empty tables, the instance-id counter
// at its first value, the voice limit at 127.
void AudioStatic_Init();
int32_t Audio_NextInstanceId();
