// The engine's OpenAL-style audio layer: the one context with its listener and
// error latch, sources, buffers and the ALC entry points. Every call works on
// the current context under its mutex, held once for the whole call; errors
// are reported only through the latch that alGetError reads and clears.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class ALCdevice_struct;
class CAudioBus;
class AL_StreamWake;
struct ALsource_struct;

// Error codes.
constexpr int32_t AL_NO_ERROR = 0;
constexpr int32_t AL_INVALID_NAME = 0xA001;
constexpr int32_t AL_INVALID_ENUM = 0xA002;
constexpr int32_t AL_INVALID_VALUE = 0xA003;

// Source states.
constexpr int32_t AL_INITIAL = 0x1011;
constexpr int32_t AL_PLAYING = 0x1012;
constexpr int32_t AL_PAUSED = 0x1013;
constexpr int32_t AL_STOPPED = 0x1014;
constexpr int32_t AL_UNDETERMINED = 0x1030;

// Source, listener and buffer parameters.
constexpr int32_t AL_SOURCE_RELATIVE = 0x202;
constexpr int32_t AL_CONE_INNER_ANGLE = 0x1001;
constexpr int32_t AL_CONE_OUTER_ANGLE = 0x1002;
constexpr int32_t AL_PITCH = 0x1003;
constexpr int32_t AL_POSITION = 0x1004;
constexpr int32_t AL_DIRECTION = 0x1005;
constexpr int32_t AL_VELOCITY = 0x1006;
constexpr int32_t AL_LOOPING = 0x1007;
constexpr int32_t AL_BUFFER = 0x1009;
constexpr int32_t AL_GAIN = 0x100A;
constexpr int32_t AL_MIN_GAIN = 0x100D;
constexpr int32_t AL_MAX_GAIN = 0x100E;
constexpr int32_t AL_ORIENTATION = 0x100F;
constexpr int32_t AL_SOURCE_STATE = 0x1010;
constexpr int32_t AL_BUFFERS_QUEUED = 0x1015;
constexpr int32_t AL_BUFFERS_PROCESSED = 0x1016;
constexpr int32_t AL_LOOP_START = 0x1018;  // own: seconds, on the current buffer
constexpr int32_t AL_LOOP_END = 0x1019;    // own: seconds, on the current buffer
constexpr int32_t AL_REFERENCE_DISTANCE = 0x1020;
constexpr int32_t AL_ROLLOFF_FACTOR = 0x1021;
constexpr int32_t AL_CONE_OUTER_GAIN = 0x1022;
constexpr int32_t AL_MAX_DISTANCE = 0x1023;
constexpr int32_t AL_SEC_OFFSET = 0x1024;
constexpr int32_t AL_SAMPLE_OFFSET = 0x1025;
constexpr int32_t AL_BYTE_OFFSET = 0x1026;
constexpr int32_t AL_SOURCE_TYPE = 0x1027;
constexpr int32_t AL_DOPPLER_FACTOR = 0xC000;
constexpr int32_t AL_SOURCE_DISTANCE_MODEL = 0xD000;  // own: the source's model
constexpr int32_t AL_SOURCE_FLAT = 0xE000;            // own: no panning, no doppler
constexpr int32_t AL_FREQUENCY = 0x2001;
constexpr int32_t AL_BITS = 0x2002;
constexpr int32_t AL_CHANNELS = 0x2003;
constexpr int32_t AL_SIZE = 0x2004;

// Distance models.
constexpr int32_t AL_INVERSE_DISTANCE = 0xD001;
constexpr int32_t AL_INVERSE_DISTANCE_CLAMPED = 0xD002;
constexpr int32_t AL_LINEAR_DISTANCE = 0xD003;
constexpr int32_t AL_LINEAR_DISTANCE_CLAMPED = 0xD004;
constexpr int32_t AL_EXPONENT_DISTANCE = 0xD005;
constexpr int32_t AL_EXPONENT_DISTANCE_CLAMPED = 0xD006;
constexpr int32_t AL_INVERSE_DISTANCE_CLAMPED_FADE = 0xD007;   // own
constexpr int32_t AL_EXPONENT_DISTANCE_CLAMPED_FADE = 0xD008;  // own

// Sample formats (devices use the same enums for their output).
constexpr int32_t AL_FORMAT_MONO8 = 0x1100;
constexpr int32_t AL_FORMAT_MONO16 = 0x1101;
constexpr int32_t AL_FORMAT_STEREO8 = 0x1102;
constexpr int32_t AL_FORMAT_STEREO16 = 0x1103;
constexpr int32_t AL_FORMAT_QUAD8 = 0x1204;
constexpr int32_t AL_FORMAT_QUAD16 = 0x1205;
constexpr int32_t AL_FORMAT_QUAD32 = 0x1206;
constexpr int32_t AL_FORMAT_REAR8 = 0x1207;
constexpr int32_t AL_FORMAT_REAR32 = 0x1209;
constexpr int32_t AL_FORMAT_51CHN8 = 0x120A;
constexpr int32_t AL_FORMAT_51CHN16 = 0x120B;
constexpr int32_t AL_FORMAT_51CHN32 = 0x120C;
constexpr int32_t AL_FORMAT_61CHN8 = 0x120D;
constexpr int32_t AL_FORMAT_61CHN16 = 0x120E;
constexpr int32_t AL_FORMAT_61CHN32 = 0x120F;
constexpr int32_t AL_FORMAT_71CHN8 = 0x1210;
constexpr int32_t AL_FORMAT_71CHN16 = 0x1211;
constexpr int32_t AL_FORMAT_71CHN32 = 0x1212;
constexpr int32_t AL_FORMAT_QUAD8_LOKI = 0x10004;
constexpr int32_t AL_FORMAT_QUAD16_LOKI = 0x10005;
constexpr int32_t AL_FORMAT_MONO_FLOAT32 = 0x10010;
constexpr int32_t AL_FORMAT_STEREO_FLOAT32 = 0x10011;
constexpr int32_t AL_FORMAT_MONO_DOUBLE_EXT = 0x10012;
constexpr int32_t AL_FORMAT_STEREO_DOUBLE_EXT = 0x10013;

// ALC queries.
constexpr int32_t ALC_CAPTURE_DEVICE_SPECIFIER = 0x310;
constexpr int32_t ALC_CAPTURE_SAMPLES = 0x312;
constexpr int32_t ALC_DEVICE_SPECIFIER = 0x1005;

// Bytes per sample and channels of a format; 0 and 0 for any other value.
int32_t ALFormat_BytesPerSample(int32_t format);
int32_t ALFormat_Channels(int32_t format);

// One block of sample data, named by an id. The samples belong to the
// creator unless ownsData (bit 0 of flags) is set.
struct ALbuffer_struct {
  ALbuffer_struct* next;
  ALbuffer_struct* prev;
  ALbuffer_struct* queueNext;
  ALbuffer_struct* queuePrev;
  const void* data;
  int32_t size;
  int32_t format;
  int32_t frequency;
  int32_t frameSize;
  uint32_t loopStart;
  uint32_t loopEnd;
  uint32_t frames;
  int32_t inUse;
  uint32_t flags;
  int32_t id;
  char* name;
  ALsource_struct* queuedOn;  // the source whose queue holds the buffer, or null
  // How many sources, free ones among them, have the buffer as their current
  // one (AL_SetCurrentBuffer keeps it) and as their queue's head
  // (AL_SetQueueHead keeps it). A buffer further in a queue has a queuePrev:
  // the buffer before it links to it only then. A buffer with none of these
  // is named by no source, and its delete walks none.
  int32_t currentOf;
  int32_t headOf;

  void SetLoopStart(double seconds);
  void SetLoopEnd(double seconds);
  uint32_t LoopLength() const { return loopEnd - loopStart; }
};

constexpr uint32_t kBufferOwnsData = 1;

// One voice of the layer.
struct ALsource_struct {
  ALsource_struct* next;
  ALsource_struct* prev;
  // Beside the links and the state: the mixer's walks over every source
  // read these.
  ALbuffer_struct* currentBuffer;
  ALbuffer_struct* queueHead;
  ALbuffer_struct* queueTail;
  int32_t buffersQueued;
  int32_t buffersProcessed;
  uint32_t listenerMask;
  int32_t id;
  int32_t state;
  uint8_t justStarted;
  uint8_t flat;
  float lastParams[10];  // nine channel gains, then the doppler shift
  int64_t startStamp;
  int32_t firstPassFrames;
  float pitch;
  float lastGain;
  float gain;
  float coneOuterGain;
  float minGain;
  float maxGain;
  float coneInnerAngle;
  float coneOuterAngle;
  float referenceDistance;
  float maxDistance;
  float rolloffFactor;
  float position[3];
  float velocity[3];
  float direction[3];
  uint8_t relative;
  uint8_t looping;
  int32_t distanceModel;
  uint32_t offset;
  uint32_t fraction;
  float dopplerFactor;
  int32_t sourceType;
  float dopplerPitch;
  CAudioBus* bus;
  // Fed by a streaming channel: running dry is not the end of the voice, so
  // the mixer does not report its stop (the channel does, at the end).
  uint8_t streaming;
  // Signalled by the mixer when the source finishes a queued buffer or runs
  // dry (its feeding thread's wake-up; null for none).
  AL_StreamWake* wake;
  // Its place in the context's source list (later sources have larger
  // numbers), and whether it is in the context's list of playing sources.
  uint64_t listOrder;
  uint8_t listedPlaying;
};

// The one context: listener, distance model, the lists of sources and
// buffers and the playback device.
struct ALCcontext_struct {
  int32_t error;
  int32_t distanceModel;
  float listenerPosition[3];
  float listenerVelocity[3];
  float listenerUp[3];
  float listenerAt[3];
  float listenerGain;
  float dopplerFactor;
  float dopplerVelocity;
  float speedOfSound;
  std::atomic<int32_t> playListenerMask;
  std::mutex mutex;
  ALsource_struct* sourceHead;
  ALsource_struct* sourceTail;
  int32_t nextSourceId;
  ALsource_struct* freeSources;
  std::vector<ALsource_struct*> sourcesById;  // the live source of each id, null once deleted
  // Every playing source (and those stopped or paused since the mixer's
  // last advance), in the source list's order: the mixer walks these
  // instead of every source, and its advance drops the ones not playing.
  std::vector<ALsource_struct*> playing;
  uint64_t nextListOrder;
  ALbuffer_struct* bufferHead;
  ALbuffer_struct* bufferTail;
  std::vector<ALbuffer_struct*> buffersById;  // the live buffer of each id, null once deleted
  uint64_t bufferDeleteVisits = 0;  // the sources buffer deletes have looked at (their work)
  int32_t nextBufferId;
  std::atomic<ALCdevice_struct*> device;

  ALCdevice_struct* GetDevice() const { return device.load(std::memory_order_acquire); }
  // Sets the playback device; a device given while sources play is told to
  // mix them (ALCdevice_struct::WakeMixing). Not under the context's lock.
  void SetDevice(ALCdevice_struct* d);
  // Stores code in the context and in the latch; returns the previous code
  // of the context.
  int32_t SetError(int32_t code);
};

// ALC entry points.
ALCdevice_struct* alcOpenDevice();
ALCcontext_struct* alcCreateContext(ALCdevice_struct* device);
void alcDestroyContext(ALCcontext_struct* context);
bool alcMakeContextCurrent(ALCcontext_struct* context);
ALCcontext_struct* alcGetCurrentContext();
const char* alcGetString(ALCdevice_struct* device, int32_t param);
void alcGetIntegerv(ALCdevice_struct* device, int32_t param, int32_t size, int32_t* out);
ALCdevice_struct* alcCaptureOpenDevice(const char* name, uint32_t frequency, int32_t format, int32_t bufferSize);
void alcCaptureStart(ALCdevice_struct* device);
void alcCaptureStop(ALCdevice_struct* device);
void alcCaptureSamples(ALCdevice_struct* device, void* destination, int32_t samples);
bool alcCaptureCloseDevice(ALCdevice_struct* device);
void alcSuspendContext(int32_t a, int32_t b, int32_t c);
void alcProcessContext(int32_t a, int32_t b, int32_t c);

// The latch.
int32_t alGetError();
// Stores a code in the latch alone (the devices' failures).
void AL_SetLatch(int32_t code);
int32_t Audio_CheckALError(const char* text);
void ZZAL_SetPlayListenerMask(int32_t mask);
bool Audio_OpenDevice(const void* first, const void* second);
bool Audio_CloseDevice();

// Sources.
void alGenSources(int32_t count, int32_t* ids);
void alDeleteSources(int32_t count, const int32_t* ids);
void alSourcePlay(int32_t id);
void alSourcePlayv(int32_t count, const int32_t* ids);
void alSourcePause(int32_t id);
void alSourceStop(int32_t id);
void alSourcei(int32_t id, int32_t param, int32_t value);
void alSourcef(int32_t id, int32_t param, float value);
void alSource3f(int32_t id, int32_t param, float x, float y, float z);
void alSourced(int32_t id, int32_t param, double seconds);
void alGetSourcei(int32_t id, int32_t param, int32_t* out);
void alGetSourcef(int32_t id, int32_t param, float* out);
void alSourceQueueBuffers(int32_t id, int32_t count, const int32_t* bufferIds);
void alSourceUnqueueBuffers(int32_t id, int32_t count, int32_t* bufferIds);
void alDistanceModel(int32_t model);
void ZZAL_SourceSetBus(int32_t id, CAudioBus* bus);
void ZZAL_SourceSetListenerMask(int32_t id, uint32_t mask);
void ZZAL_SourceSetStreaming(int32_t id, bool streaming);

// Listener.
void alListener3f(int32_t param, float x, float y, float z);
void alListenerf(int32_t param, float value);
void alListenerfv(int32_t param, const float* values);

// Buffers.
void alGenBuffers(int32_t count, int32_t* ids);
void alDeleteBuffers(int32_t count, const int32_t* ids);
bool alIsBuffer(int32_t id);
void alBufferData(int32_t id, int32_t format, const void* data, int32_t size, int32_t frequency);
void alGetBufferi(int32_t id, int32_t param, int32_t* out);
void ZZAL_BufferSetName(int32_t id, const char* text);
void ZZAL_BufferSetOwnsData(int32_t id);
int32_t Audio_LoadWAV(const void* data, uint64_t size);
int32_t Audio_CreatePCMBuffer(const void* data, int32_t size, int32_t channels, int32_t bitsPerSample,
                              double sampleRate);

// Lookups for the mixer and the tests, under the context mutex held by the
// caller.
ALsource_struct* AL_FindSource(ALCcontext_struct* context, int32_t id);
// Sets a source's state under the context's mutex; a playing source joins
// the list the mixer walks.
void AL_SetSourceState(ALCcontext_struct* context, ALsource_struct* source, int32_t state);
ALbuffer_struct* AL_FindBuffer(ALCcontext_struct* context, int32_t id);
// Frees a buffer record unlinked from its context (and its samples when it
// owns them).
void AL_FreeBufferRecord(ALbuffer_struct* buffer);
