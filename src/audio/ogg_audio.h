// Ogg Vorbis sounds: the Ogg manager with its streaming threads and their
// channels (one channel per voice, two AL buffers of at most 16 KB of 16-bit
// PCM kept queued on the voice's source and refilled every 16 ms), the
// whole-sound decoder, the stream-information read and the decoder's memory
// callbacks. Streams of more than two channels are downmixed to 16-bit
// stereo in every path, so whole and streamed decoding give the same
// samples.
#pragma once

#include <tremor/ivorbisfile.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "al/stream_wake.h"

struct CSoundAsset;
struct CSoundInstance;
class SOggThread;

// The text of a decoder result code.
const char* Ogg_ErrorText(int32_t code);

// Request flags of a channel.
constexpr uint8_t kOggRequestPlay = 0x01;
constexpr uint8_t kOggRequestLoop = 0x02;
constexpr uint8_t kOggRequestStartPaused = 0x04;
constexpr uint8_t kOggRequestStop = 0x08;
constexpr uint8_t kOggRequestSeek = 0x10;

constexpr int32_t kOggFillBytes = 16384;
// The pieces of a voice decoded in one pass when its store of decoded pieces
// is empty: the decoder runs once every few buffers, warm, instead of a
// slice each pass.
constexpr int32_t kOggAheadPieces = 4;
// The decode store's slots: the pieces decoded ahead and the two the AL
// buffers play from.
constexpr int32_t kOggAheadSlots = kOggAheadPieces + 2;

// A frame index within an uploaded buffer and the decoder position there.
struct OggLoopMark {
  int64_t frame;
  int64_t position;
};

// One decoder on a sound: a voice's streaming slot, a sync-group track or a
// temporary decoder.
class SOggChannel {
 public:
  SOggChannel();
  ~SOggChannel();
  SOggChannel(const SOggChannel&) = delete;
  SOggChannel& operator=(const SOggChannel&) = delete;

  // The AL source of the voice (-1 for none); generates the two AL buffers
  // and the decode storage, or leaves them to EnsureBuffers.
  void Init(int32_t source, bool deferBuffers = false);
  void EnsureBuffers();
  void Free();

  bool OpenFile(const char* path, SOggThread* thread);
  // Opens `sound`'s compressed data, or the bytes given with SetMemory.
  bool OpenMemory(SOggThread* thread);
  void SetMemory(const uint8_t* data, uint32_t size);
  void Close(SOggThread* thread);
  void Start(SOggThread* thread);
  // Puts the next piece into `buffer` (AL) and uploads it; the bytes (0 at
  // the end). The piece comes from the store of pieces decoded ahead (the
  // buffer plays from the piece's slot); an empty store is refilled with the
  // next kOggAheadPieces pieces first.
  int32_t FillBuffer(SOggThread* thread, int32_t buffer, bool looping);
  void Refill(SOggThread* thread, bool looping);
  // Moves the decoder to `milliseconds`; the pieces decoded ahead go.
  void SeekTime(int64_t milliseconds);
  // The stream is over: closed, inactive, its voice's end told to the
  // command queue.
  void End(SOggThread* thread);
  void SetLoopStart(double seconds);
  void SetLoopEnd(double seconds);
  void SetLooping(bool flag);

  // Reads at most `bytes` bytes of 16-bit PCM in the output layout (mono
  // for a mono stream, stereo otherwise): the decoder's result.
  long Read(uint8_t* out, int32_t bytes);
  int32_t OutChannels() const;
  int32_t Rate() const { return info != nullptr ? static_cast<int32_t>(info->rate) : 0; }
  bool DecoderOpen() const { return decoderOpen; }
  // The decoder's answer to the last open (0 when it opened).
  int32_t OpenResult() const { return openResult_; }
  OggVorbis_File* Decoder() { return &decoder; }

  // The decoder's memory source.
  const uint8_t* MemoryData() const;
  uint32_t MemorySize() const;

  OggVorbis_File decoder;
  bool decoderOpen = false;
  vorbis_info* info = nullptr;
  uint8_t* storage = nullptr;
  // The samples of each AL buffer: halves of `storage` (a sync-group track
  // decodes into them), then the decode store's slot of the buffer's last
  // fill.
  uint8_t* decodeBuffers[2] = {nullptr, nullptr};
  int32_t currentBuffer = 0;
  int32_t alBuffers[2] = {0, 0};
  int32_t source = -1;
  int32_t voiceNumber = -1;
  CSoundAsset* sound = nullptr;
  CSoundInstance* voice = nullptr;
  uint32_t readPosition = 0;
  int32_t state = 0;  // 0 closed, 1 opening, 2 opened, 3 once, 4 looped, 5 ended
  uint8_t looping = 0;
  int32_t startOffset = 0;  // milliseconds
  int64_t decodePosition = 0;
  int64_t totalFrames = 0;
  int64_t loopStart = 0;
  int64_t loopEnd = 0;
  std::deque<std::vector<OggLoopMark>> markers;
  uint8_t buffersGenerated = 0;
  std::atomic<uint8_t> active{0};
  uint8_t requests = 0;
  CSoundAsset* pendingSound = nullptr;
  CSoundInstance* pendingVoice = nullptr;
  uint32_t listenerMask = 1;
  int32_t refillCount = 0;
  int32_t startOffsetRequest = 0;
  float requestedStart = 0.0f;
  // Sync-group tracks.
  float previousGain = 1.0f;
  int64_t trackPosition = 0;
  int64_t trackLength = INT64_MAX;

 private:
  // The code of a refused open stream (bad header, chained links), else 0.
  int32_t Unusable();
  // Decodes one piece of at most kOggFillBytes into `out` with its loop
  // marks; the bytes (0 at the end or on a decoder error).
  int32_t DecodePiece(SOggThread* thread, uint8_t* out, bool loop, std::vector<OggLoopMark>* marks);
  void DecodeAhead(SOggThread* thread, bool loop);
  // Forgets the pieces decoded ahead (the decoder was moved).
  void DropAhead();
  // Pieces decoded with loop points or a looping flag since changed are
  // decoded again from the end of the last uploaded piece.
  void RewindAhead(SOggThread* thread);

  struct AheadPiece {
    int32_t slot = 0;
    int32_t bytes = 0;
    int64_t endPosition = 0;
    std::vector<OggLoopMark> marks;
  };
  std::vector<uint8_t> aheadStorage_;  // kOggAheadSlots pieces, made at first use
  int32_t slotOfHalf_[2] = {-1, -1};   // the slot each AL buffer points at
  AheadPiece ahead_[kOggAheadPieces];
  int32_t aheadFirst_ = 0;
  int32_t aheadCount_ = 0;
  bool aheadDone_ = false;   // the decoder gave its end (or failed): nothing more to decode
  bool aheadStale_ = false;  // loop points or looping changed under the store
  int64_t uploadedPosition_ = 0;
  const uint8_t* memData_ = nullptr;
  uint32_t memSize_ = 0;
  bool memSet_ = false;
  int32_t outChannels_ = 1;
  int32_t openResult_ = 0;
  std::vector<uint8_t> scratch_;  // the decoder's frames before a conversion
};

// One streaming thread and the channels it serves.
class SOggThread {
 public:
  SOggThread() = default;
  ~SOggThread() { Stop(); }
  SOggThread(const SOggThread&) = delete;
  SOggThread& operator=(const SOggThread&) = delete;

  bool Setup(int32_t t, int32_t stride, int32_t count);
  void StartThread();
  // One pass; true when the thread must end.
  bool Tick();
  void Poll();
  void ReportError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Stop();
  void Release();
  void StartSound(int32_t channel, CSoundAsset* sound, CSoundInstance* voice);

  bool IsSetUp() const { return setUp_; }
  bool Polling() const { return polling_; }
  int32_t ChannelCount() const { return static_cast<int32_t>(channels_.size()); }
  SOggChannel* Channel(int32_t i) { return channels_[static_cast<size_t>(i)].get(); }
  std::recursive_mutex& Lock() { return lock_; }
  int32_t Index() const { return index_; }
  std::atomic<uint8_t>& SuspendedAck() { return suspendedAck_; }
  bool RunsThread() const { return thread_.joinable(); }
  // The CPU time its thread has used, in seconds (0 without a thread).
  double ThreadCpuSeconds();
  // Asks the thread for a pass soon (a request came); passes stay at least
  // 16 ms apart.
  void Wake() { wake_.Signal(); }

 private:
  int64_t lastPoll_ = 0;
  std::string errorText_;
  bool errorPending_ = false;
  bool stopRequest_ = false;
  bool setUp_ = false;
  bool polling_ = false;
  std::vector<std::unique_ptr<SOggChannel>> channels_;
  int32_t index_ = -1;
  std::vector<uint8_t> snapshots_;
  std::recursive_mutex lock_;
  std::thread thread_;
  std::atomic<uint8_t> suspendedAck_{0};
  // Signalled by the mixer when one of the channels' sources finishes a
  // buffer or runs dry, and by requests: between passes the thread waits on
  // it rather than passing every 16 ms over voices with nothing to do.
  AL_StreamWake wake_;
};

// A sync group: tracks decoded in lock step, mixed with their sounds' gains
// into two 16 KB buffers queued on the group's one AL source, refilled by the
// group's own thread every 16 ms.
class SOggSyncGroup {
 public:
  SOggSyncGroup() = default;
  ~SOggSyncGroup() { StopThread(); }
  SOggSyncGroup(const SOggSyncGroup&) = delete;
  SOggSyncGroup& operator=(const SOggSyncGroup&) = delete;

  void Setup(int32_t slot, int32_t capacity);
  void StartThread();
  void StopThread();
  void Release();
  int32_t AddTrack(CSoundAsset* sound);
  bool TakeFinished();
  void ReportError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // One pass; false when the group must end.
  bool Pass();
  void PostCommand(int32_t command);
  float Position();
  int32_t Channels();
  int32_t SampleRate();
  int32_t State();
  int64_t LoopLength();

  struct DebugRow {
    int32_t track;
    const char* name;
    int32_t channels;
    int32_t rate;
    int64_t totalFrames;
    int64_t trackLength;
    uint8_t muted;
  };
  struct DebugInfo {
    int32_t slotCount;
    int32_t group;
    int32_t sourceState;
    int64_t decodedPosition;
    int32_t queued;
    int32_t underruns;
    float bufferProgress;
    int32_t trackCount;
    DebugRow* rows;
  };
  void FillDebug(DebugInfo* info);
  int32_t TracksInUse();
  // Whether a track in use plays the sound or is to play it.
  bool HoldsSound(const CSoundAsset* sound);
  // The sound track `index` plays or is to play; null past the tracks in use.
  const CSoundAsset* TrackSound(int32_t index);
  // Whether the group's thread may read the sound's data: a track holds it
  // and the tracks are open or a start is posted.
  bool ReadsSound(const CSoundAsset* sound);
  // The passes the group's thread has run since it started.
  int64_t PassesRun() const { return passesRun_.load(); }

  bool looping = false;

 private:
  bool OpenTracks(int32_t startMs);
  void CloseTracks();
  void MixTracks();
  void UpdatePosition();
  int32_t DecodeTrackChunk(SOggChannel* track);
  void MixChunk(const int16_t* source, int32_t bytes, float from, float to);
  void UnqueueAll();

  std::string errorText_;
  bool errorPending_ = false;
  bool failed_ = false;
  bool stopRequest_ = false;
  bool threadStarted_ = false;
  std::vector<std::unique_ptr<SOggChannel>> tracks_;
  int32_t capacity_ = 0;
  int32_t inUse_ = 0;
  int32_t slot_ = -1;
  int64_t decodedPosition_ = 0;
  int32_t underruns_ = 0;
  int32_t rate_ = 0;
  int32_t format_ = 0;
  std::mutex lock_;
  std::thread thread_;
  AL_StreamWake stopWake_;             // ends the thread's wait between passes at a stop
  std::atomic<int64_t> passesRun_{0};  // by the thread
  int32_t state_ = 0;
  int32_t command_ = 0;
  std::vector<int16_t> mix_[2];
  int32_t alBuffers_[2] = {0, 0};
  int32_t source_ = 0;
  int32_t currentMix_ = 0;
  bool restarted_ = false;
  bool setUp_ = false;
  // Set (under the lock) when a start is taken, cleared once every track is
  // closed again.
  bool tracksOpen_ = false;
};

// Tests: sync groups start no thread; their passes are run by hand
// (COggAudio::SyncGroupPass).
void Ogg_ManualSyncPassesForTests(bool manual);
// Tests: the time between a sync group thread's passes (0: the usual 16 ms).
void Ogg_SyncPassPeriodForTests(int64_t ns);

// The Ogg manager.
class COggAudio {
 public:
  void Init(int32_t threads, int32_t sources);
  void Shutdown();
  SOggThread* GetThread(int32_t voice, int32_t* channel);
  // The channel index, or the track index in a sync group; -1 when a
  // streamed sound has no file path.
  int32_t PlaySound(CSoundAsset* sound, CSoundInstance* voice, int32_t group);
  void StopSound(CSoundInstance* voice);
  void PauseSound(CSoundInstance* voice);
  void ResumeSound(CSoundInstance* voice);
  void SetStartPosition(CSoundInstance* voice, float seconds);
  void SetLoopStart(CSoundInstance* voice, double seconds);
  void SetLoopEnd(CSoundInstance* voice, double seconds);
  void SetLooping(CSoundInstance* voice, bool loop);
  SOggChannel* FindChannel(int32_t voice, int32_t group);
  void Suspend();
  void Resume();
  void Update();
  // Whether a set-up streaming thread could not start (the main thread then
  // polls its channels).
  bool PollingMode() const;
  // The track position in seconds of a streamed voice, from its loop
  // markers and its source's offset; false when it has no channel.
  bool TrackPosition(CSoundInstance* voice, float* seconds);

  // Sync groups, by slot.
  int32_t CreateSyncGroup(bool looping);
  void DestroySyncGroup(int32_t index);
  void StartSyncGroup(int32_t index);
  void StopSyncGroup(int32_t index);
  void PauseSyncGroup(int32_t index);
  void ResumeSyncGroup(int32_t index);
  bool IsSyncGroupPlaying(int32_t index);
  bool IsSyncGroupPaused(int32_t index);
  float GetSyncGroupPosition(int32_t index);
  int32_t GetSyncGroupChannels(int32_t index);
  int32_t GetSyncGroupSampleRate(int32_t index);
  // Whether an active channel of a streaming thread plays the sound or is
  // to play it (its thread may be decoding it).
  bool ChannelsRead(const CSoundAsset* sound);
  // Posts a stop to every sync group that may read the sound's data; true
  // when there was one (its thread still reads it until its next pass).
  bool StopSyncGroupsReading(const CSoundAsset* sound);
  SOggSyncGroup* SyncGroup(int32_t index);
  void SyncGroupPass(int32_t index);
  void SetDebugSyncGroup(int32_t index) { debugSyncGroup_ = index; }
  int32_t GetSyncGroupDebugTrackCount();
  int32_t GetSyncGroupDebugInfo(SOggSyncGroup::DebugInfo* info);

  int32_t ThreadCount() const { return threadCount_; }
  int32_t VoiceCount() const { return voiceCount_; }
  SOggThread* Thread(int32_t t) { return t >= 0 && t < threadCount_ ? &threads_[static_cast<size_t>(t)] : nullptr; }
  // The CPU time the streaming threads have used together, in seconds.
  double ThreadsCpuSeconds();

 private:
  std::unique_ptr<SOggThread[]> threads_;
  std::vector<std::unique_ptr<SOggSyncGroup>> syncGroups_;
  int32_t debugSyncGroup_ = -1;
  int32_t threadCount_ = 0;
  int32_t voiceCount_ = 0;
};

COggAudio& OggAudio();

// The whole stream decoded into one AL buffer (16-bit, mono or stereo); 0
// for none. `name` is for the messages.
int32_t DecompressOgg(const uint8_t* data, uint32_t size, const char* name);
// Decodes the whole stream into `out` (tests, the fuzz target, the bench);
// false with the message printed when it cannot.
bool Ogg_DecodeWhole(const uint8_t* data, uint32_t size, const char* name, std::vector<uint8_t>* out,
                     int32_t* channels, int32_t* rate);
void Ogg_ReadStreamInfo(CSoundAsset* sound);
// Fills length, rate, channels and frames of an Ogg sound when they can be
// read.
void Audio_EnsureSoundInfo(CSoundAsset* sound);

// Tests: refuse to create streaming threads (the polling fallback).
void Ogg_RefuseThreadsForTests(bool refuse);
// The largest whole-decoded block, in bytes.
constexpr uint64_t kOggMaxDecodedBytes = 512ull << 20;
