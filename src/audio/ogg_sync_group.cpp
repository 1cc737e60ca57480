// Sync groups: tracks decoded in lock step and mixed onto one AL source by
// the group's own thread.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "al/al.h"
#include "audio/audio_front.h"
#include "audio/ogg_audio.h"

namespace {

// Plays several Ogg tracks as one sound: a group decodes its tracks in step, adds them into one
// mix and feeds that to a single AL source through two queued buffers. Callers post a command, and
// the group's thread takes it in its next pass, which also refills played buffers and publishes
// state and position. Fields shared by both sides are guarded by lock_, which can't be taken
// twice, so a method that locks must not be called with it held. The order is set-up, adding
// tracks, play, then stopping the thread, which also frees the AL objects. COggAudio finds groups
// by slot index.
std::atomic<bool> g_manualPasses{false};
// A pass starts at most about every 16 ms; a test may set another period, and 0 or less restores
// this one.
constexpr int64_t kPassNs = 16000000;
std::atomic<int64_t> g_passNs{kPassNs};
// Samples are 16-bit, so a mix holds half as many samples as a fill has bytes, counted across both
// channels for stereo.
constexpr int32_t kMixSamples = kOggFillBytes / 2;

// The COggAudio methods below post some of these as bare numbers, so the values must stay as they
// are.
enum Command { kNone = 0, kStop = 1, kPlay = 2, kPause = 3, kResume = 4 };

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// OpenTracks sets 3, or 4 when looping, and MixTracks sets 5 at the end of a track, which puts it
// outside this range.
bool Open(const SOggChannel* t) { return t->state >= 1 && t->state <= 4; }

}  // namespace

void Ogg_ManualSyncPassesForTests(bool manual) { g_manualPasses = manual; }
void Ogg_SyncPassPeriodForTests(int64_t ns) { g_passNs = ns > 0 ? ns : kPassNs; }

// All tracks are created here, so AddTrack only fills in an existing entry and the vector does not
// grow while the thread walks it.
void SOggSyncGroup::Setup(int32_t slot, int32_t capacity) {
  capacity_ = capacity;
  tracks_.clear();
  for (int32_t i = 0; i < capacity; ++i) {
    auto track = std::make_unique<SOggChannel>();
    track->Init(-1);
    tracks_.push_back(std::move(track));
  }
  errorPending_ = failed_ = stopRequest_ = tracksOpen_ = false;
  slot_ = slot;
  mix_[0].assign(kMixSamples, 0);
  mix_[1].assign(kMixSamples, 0);
  Audio_EnsureSources();  // the voices' sources first
  alGenSources(1, &source_);
  // The source stays silent until a play command has queued both buffers and raises the gain to 1.
  alSourcef(source_, AL_GAIN, 0.0f);
  alSourcei(source_, AL_SOURCE_DISTANCE_MODEL, 0);
  alSourcei(source_, AL_SOURCE_FLAT, 1);
  alGenBuffers(2, alBuffers_);
  currentMix_ = 0;
  // Must be set before the thread starts, because a pass that finds it false ends the thread at
  // once.
  setUp_ = true;
  StartThread();
}

// The thread repeats Pass until it returns false. The time a pass took is taken off the wait:
// after a 5 ms pass it waits 11 ms of a 16 ms period, and after one longer than the period it
// doesn't wait at all.
void SOggSyncGroup::StartThread() {
  if (g_manualPasses) {
    // Set although no thread exists, so that StopThread still does its work for a group stepped by
    // hand.
    threadStarted_ = true;
    return;
  }
  try {
    thread_ = std::thread([this] {
      for (;;) {
        const int64_t start = SteadyNs();
        if (!Pass()) return;
        passesRun_.fetch_add(1);
        // Until the next pass, or a stop: the stop waits for this thread.
        const int64_t left = g_passNs.load() - (SteadyNs() - start);
        if (left > 0) stopWake_.Wait(left);
      }
    });
    threadStarted_ = true;
  } catch (const std::system_error&) {
    std::printf("Error: Ogg sync thread was not created\n");
    // threadStarted_ stays false after this, so a later StopThread returns at once, and with a
    // capacity of 0 AddTrack refuses every track.
    Release();
  }
}

// Ends the group from the caller's side: raise the request, wake the thread, wait for it, print
// any error still pending, then release. The order matters, since the thread uses the tracks and
// AL objects until its last pass has closed them.
void SOggSyncGroup::StopThread() {
  if (!threadStarted_) return;
  {
    // The lock is dropped before the join, because the last pass needs it to read the request;
    // holding it would block both threads.
    std::lock_guard<std::mutex> hold(lock_);
    stopRequest_ = true;
  }
  stopWake_.Signal();
  if (thread_.joinable()) {
    thread_.join();
  } else {
    // With no thread to join, the closing pass runs here on the calling thread.
    Pass();
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (errorPending_) std::printf("%s", errorText_.c_str());
    errorText_.clear();
    errorPending_ = false;
  }
  Release();
}

void SOggSyncGroup::Release() {
  // AL names can only be deleted while a context is current; without one just the group's own data
  // is cleared.
  if (setUp_ && alcGetCurrentContext() != nullptr) {
    alDeleteBuffers(2, alBuffers_);
    alDeleteSources(1, &source_);
  }
  setUp_ = false;
  tracks_.clear();
  capacity_ = 0;
  inUse_ = 0;
  mix_[0].clear();
  mix_[1].clear();
  threadStarted_ = false;
}

// Puts the sound in the next free track as a pending request; the next pass moves it into the
// track's sound field. The first track supplies the group's rate and format unless they are
// already set, and OpenTracks later replaces both with what the decoder reports.
int32_t SOggSyncGroup::AddTrack(CSoundAsset* sound) {
  std::lock_guard<std::mutex> hold(lock_);
  const int32_t index = inUse_;
  if (index < capacity_ && index < static_cast<int32_t>(tracks_.size())) {
    ++inUse_;
    if (rate_ == 0) rate_ = sound->sampleRate;
    if (format_ == 0) format_ = sound->channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
    SOggChannel* t = tracks_[static_cast<size_t>(index)].get();
    t->active = 1;
    t->requests = kOggRequestPlay;
    t->listenerMask = 1;
    t->refillCount = 0;
    t->requestedStart = 0.0f;
    t->pendingSound = sound;
  } else {
    std::printf("Warning: Audio sync groups cannot contain more than %d tracks.\n", capacity_);
  }
  return index;
}

// Prints and clears the errors gathered on the group's thread, then tells whether the group
// failed. A failure is not cleared here, so later calls return true as well.
bool SOggSyncGroup::TakeFinished() {
  std::lock_guard<std::mutex> hold(lock_);
  if (errorPending_) {
    std::printf("Error (thread index %d): ", slot_);
    std::printf("%s", errorText_.c_str());
    errorText_.clear();
    errorPending_ = false;
  }
  return failed_;
}

// Formats first and locks afterwards. One message is cut at 254 characters, and the gathered text
// stops at 2047: with 2000 already held, a 100-character message adds its first 47.
void SOggSyncGroup::ReportError(const char* format, ...) {
  char text[255];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  std::lock_guard<std::mutex> hold(lock_);
  errorPending_ = true;
  if (errorText_.size() < 2047) errorText_.append(text, std::min(std::strlen(text), 2047 - errorText_.size()));
}

// There is one command slot, not a queue: a stop posted before the next pass replaces a waiting
// play, and the play is then not carried out. Play is ignored while the group has no tracks.
void SOggSyncGroup::PostCommand(int32_t command) {
  std::lock_guard<std::mutex> hold(lock_);
  if (command == kPlay && inUse_ == 0) return;
  command_ = command;
}

int32_t SOggSyncGroup::State() {
  std::lock_guard<std::mutex> hold(lock_);
  return state_;
}

int32_t SOggSyncGroup::TracksInUse() {
  std::lock_guard<std::mutex> hold(lock_);
  return inUse_;
}

bool SOggSyncGroup::HoldsSound(const CSoundAsset* sound) {
  std::lock_guard<std::mutex> hold(lock_);
  for (int32_t i = 0; i < inUse_ && static_cast<size_t>(i) < tracks_.size(); ++i) {
    const SOggChannel* t = tracks_[static_cast<size_t>(i)].get();
    if (t->sound == sound || t->pendingSound == sound) return true;
  }
  return false;
}

// While a request is pending the new sound counts, as the sound field still holds what the last
// pass put there.
const CSoundAsset* SOggSyncGroup::TrackSound(int32_t index) {
  std::lock_guard<std::mutex> hold(lock_);
  if (index < 0 || index >= inUse_ || static_cast<size_t>(index) >= tracks_.size()) return nullptr;
  const SOggChannel* t = tracks_[static_cast<size_t>(index)].get();
  return t->requests != 0 ? t->pendingSound : t->sound;
}

// True from the moment play is posted until a pass has closed the tracks. The waiting command
// covers the time before the pass takes it, and tracksOpen_ the time after.
bool SOggSyncGroup::ReadsSound(const CSoundAsset* sound) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!tracksOpen_ && command_ != kPlay) return false;
  }
  // Called after the lock is released, since HoldsSound takes it again.
  return HoldsSound(sound);
}

int32_t SOggSyncGroup::Channels() {
  std::lock_guard<std::mutex> hold(lock_);
  return format_ == AL_FORMAT_MONO16 ? 1 : format_ == AL_FORMAT_STEREO16 ? 2 : 0;
}

int32_t SOggSyncGroup::SampleRate() {
  std::lock_guard<std::mutex> hold(lock_);
  return rate_;
}

// The longest track sets the loop: lengths of 48000 and 96000 frames give 96000. INT64_MAX is left
// out because it would win over every real length.
int64_t SOggSyncGroup::LoopLength() {
  std::lock_guard<std::mutex> hold(lock_);
  int64_t longest = 0;
  for (int32_t i = 0; i < inUse_; ++i) {
    const int64_t length = tracks_[static_cast<size_t>(i)]->trackLength;
    if (length != INT64_MAX) longest = std::max(longest, length);
  }
  return longest;
}

// Publishes how far decoding has got, which is ahead of what is heard; Position subtracts the
// difference. The furthest track counts, limited to the longest length.
void SOggSyncGroup::UpdatePosition() {
  std::lock_guard<std::mutex> hold(lock_);
  int64_t length = 0, position = 0;
  for (int32_t i = 0; i < inUse_; ++i) {
    const SOggChannel* t = tracks_[static_cast<size_t>(i)].get();
    if (t->trackLength != INT64_MAX) length = std::max(length, t->trackLength);
    position = std::max(position, t->trackPosition);
  }
  decodedPosition_ = std::min(length, position);
}

// Adds one track to the current mix, so the mix must be zeroed before the first track of a round.
// The gain moves in a straight line over the chunk to avoid a step when the volume changes: from 0
// to 1 over 8192 samples, sample 4096 is scaled by 0.5. Sums beyond the 16-bit range are clamped
// instead of wrapping.
void SOggSyncGroup::MixChunk(const int16_t* src, int32_t bytes, float from, float to) {
  int16_t* d = mix_[currentMix_].data();
  const int32_t n = std::min(bytes / 2, kMixSamples);
  for (int32_t i = 0; i < n; ++i) {
    const float g = static_cast<float>(i) / static_cast<float>(n) * (to - from) + from;
    const float v = std::trunc(g * static_cast<float>(src[i]) + static_cast<float>(d[i]));
    d[i] = static_cast<int16_t>(std::clamp(v, -32767.0f, 32767.0f));
  }
}

// Decodes up to one fill, mixes it and returns its bytes; 0 means that nothing was mixed. A track
// that ends partway still returns its shorter tail, and the rest of the mix keeps what the other
// tracks put there.
int32_t SOggSyncGroup::DecodeTrackChunk(SOggChannel* t) {
  uint8_t* out = t->decodeBuffers[t->currentBuffer];
  const int32_t half = t->currentBuffer;
  t->currentBuffer ^= 1;
  // A track without a usable length plays nothing (no modulo by 0).
  if (out == nullptr || !t->DecoderOpen() || t->trackLength <= 0) return 0;
  int32_t sum = 0;
  int jumps = 0;
  while (sum < kOggFillBytes) {
    const long n = t->Read(out + sum, kOggFillBytes - sum);
    if (n < 0) {
      ReportError("ov_read returned %d -> %s\n", static_cast<int>(n), Ogg_ErrorText(static_cast<int32_t>(n)));
      return 0;
    }
    if (n == 0) {
      // At the end of the stream a looping track seeks and reads on. Two seeks in a row may bring
      // no data; the third empty read gives up, so a stream that yields nothing can't hold the
      // thread here.
      if (!looping || ++jumps > 2) break;
      // At the end of a 96000-frame track the remainder is 0, which is the start.
      const int result = ov_pcm_seek(t->Decoder(), ov_pcm_tell(t->Decoder()) % t->trackLength);
      if (result != 0) {
        ReportError("ov_pcm_seek returned %d -> %s\n", result, Ogg_ErrorText(result));
        break;
      }
      continue;
    }
    jumps = 0;
    sum += static_cast<int32_t>(n);
  }
  (void)half;
  if (sum <= 0) return 0;
  const float to = t->sound != nullptr ? t->sound->gain.value : 1.0f;
  MixChunk(reinterpret_cast<const int16_t*>(out), sum, t->previousGain, to);
  t->previousGain = to;
  // Bytes become frames: 16384 bytes of 16-bit stereo are 4096 frames. When looping, position
  // 94000 plus 4096 wraps to 2096 in a track of 96000.
  t->trackPosition += sum / (t->OutChannels() * 2);
  if (looping) t->trackPosition %= t->trackLength;
  return sum;
}

// Opens each track that has a sound and mixes its first chunk, so the caller must have zeroed the
// mix and selected it. One track that fails to open fails the whole group; one that opens but
// yields no data is only closed and made inactive.
bool SOggSyncGroup::OpenTracks(int32_t startMs) {
  for (int32_t i = 0; i < inUse_; ++i) {
    SOggChannel* t = tracks_[static_cast<size_t>(i)].get();
    CSoundAsset* s = t->sound;
    if (s == nullptr) continue;
    // Starting the ramp at the sound's present gain keeps the first chunk from fading.
    t->previousGain = s->gain.value;
    const bool opened = s->streamed != 0 && s->compressedData == nullptr ? t->OpenFile(s->path.c_str(), nullptr)
                                                                         : t->OpenMemory(nullptr);
    if (!opened) {
      ReportError("failed to open stream file!");
      return false;
    }
    t->state = 3 + (looping ? 1 : 0);
    t->active = 1;
    t->refillCount = 0;
    const int64_t total = ov_pcm_total(t->Decoder(), -1);
    // An error total is negative and becomes 0, which DecodeTrackChunk treats as nothing to play.
    t->trackLength = total > 0 ? total : 0;
    if (startMs > 0) ov_time_seek(t->Decoder(), startMs);
    t->currentBuffer = 0;
    if (DecodeTrackChunk(t) < 1) {
      t->Close(nullptr);
      std::lock_guard<std::mutex> hold(lock_);
      t->active = 0;
    }
  }
  SOggChannel* first = inUse_ > 0 ? tracks_[0].get() : nullptr;
  if (first != nullptr && first->info != nullptr) {
    std::lock_guard<std::mutex> hold(lock_);
    format_ = first->OutChannels() == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
    rate_ = first->Rate();
  }
  UpdatePosition();
  return true;
}

void SOggSyncGroup::CloseTracks() {
  for (int32_t i = 0; i < inUse_; ++i) {
    SOggChannel* t = tracks_[static_cast<size_t>(i)].get();
    t->Close(nullptr);
  }
}

void SOggSyncGroup::MixTracks() {
  for (int32_t i = 0; i < inUse_; ++i) {
    SOggChannel* t = tracks_[static_cast<size_t>(i)].get();
    if (t->active == 0) continue;
    ++t->refillCount;
    // The decoder is moved back to the counted position if the two differ, which keeps the tracks
    // in step with each other.
    if (t->DecoderOpen() && ov_pcm_tell(t->Decoder()) != t->trackPosition && t->trackLength >= t->trackPosition) {
      ov_pcm_seek(t->Decoder(), t->trackPosition);
    }
    // A finished track is noticed one round after its tail was mixed, when the decode returns
    // nothing; the remaining tracks go on.
    if (DecodeTrackChunk(t) <= 0) t->state = 5;
    if (t->state == 5) {
      t->Close(nullptr);
      std::lock_guard<std::mutex> hold(lock_);
      t->active = 0;
    }
  }
  UpdatePosition();
}

// AL gives back only buffers it has finished with, so the source must not be playing or paused
// here; stopping it marks the whole queue as processed.
void SOggSyncGroup::UnqueueAll() {
  int32_t queued = 0;
  alGetSourcei(source_, AL_BUFFERS_QUEUED, &queued);
  for (int32_t i = 0; i < queued; ++i) {
    int32_t name = 0;
    alSourceUnqueueBuffers(source_, 1, &name);
  }
}

// One step of the group: take the command and new sounds, act on the command, then refill the
// queue while playing. Returning false ends the thread, which happens after a stop request, a
// failure, or when the group isn't set up.
bool SOggSyncGroup::Pass() {
  if (!setUp_) return false;
  bool stop = false, failed = false;
  int32_t command = kNone;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop = stopRequest_;
    failed = failed_;
    command = command_;
    // Taking the command empties the slot, so it is acted on once. A command that doesn't fit the
    // source's state, such as play while paused, is dropped.
    command_ = kNone;
    // Set under the same lock that removes the command, so ReadsSound sees no gap between the two.
    if (command == kPlay) tracksOpen_ = true;
    for (int32_t i = 0; i < inUse_; ++i) {
      SOggChannel* t = tracks_[static_cast<size_t>(i)].get();
      if (t->requests != 0) t->sound = t->pendingSound;
      t->requests = 0;
    }
  }
  int32_t sourceState = 0;
  alGetSourcei(source_, AL_SOURCE_STATE, &sourceState);
  if (stop || failed) {
    if (sourceState == AL_PLAYING || sourceState == AL_PAUSED) alSourceStop(source_);
    alSourceStop(source_);
    UnqueueAll();
    CloseTracks();
    std::lock_guard<std::mutex> hold(lock_);
    tracksOpen_ = false;
    return false;
  }
  if (command == kPlay && (sourceState == AL_INITIAL || sourceState == AL_STOPPED)) {
    std::fill(mix_[0].begin(), mix_[0].end(), 0);
    std::fill(mix_[1].begin(), mix_[1].end(), 0);
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (int32_t i = 0; i < inUse_; ++i) tracks_[static_cast<size_t>(i)]->trackPosition = 0;
      decodedPosition_ = 0;
    }
    UnqueueAll();
    currentMix_ = 0;
    if (!OpenTracks(0)) {
      std::lock_guard<std::mutex> hold(lock_);
      // The tracks opened so far are closed by the next pass, which sees the failure, cleans up
      // and ends the thread.
      failed_ = true;
      return true;
    }
    // Both buffers are filled and queued before the source starts, so the second can play while
    // the first is being refilled.
    alBufferData(alBuffers_[0], format_, mix_[0].data(), kOggFillBytes, rate_);
    currentMix_ = 1;
    MixTracks();
    alBufferData(alBuffers_[1], format_, mix_[1].data(), kOggFillBytes, rate_);
    alSourceQueueBuffers(source_, 2, alBuffers_);
    alSourcef(source_, AL_GAIN, 1.0f);
    alSourcePlay(source_);
    currentMix_ = 0;
    std::lock_guard<std::mutex> hold(lock_);
    state_ = 1;
  } else if (command == kStop) {
    alSourceStop(source_);
    UnqueueAll();
    CloseTracks();
    std::lock_guard<std::mutex> hold(lock_);
    tracksOpen_ = false;
    for (int32_t i = 0; i < inUse_; ++i) tracks_[static_cast<size_t>(i)]->trackPosition = 0;
    decodedPosition_ = 0;
    state_ = 0;
  } else if (command == kPause && sourceState == AL_PLAYING) {
    alSourcePause(source_);
    std::lock_guard<std::mutex> hold(lock_);
    state_ = 2;
  } else if (command == kResume && sourceState == AL_PAUSED) {
    alSourcePlay(source_);
    std::lock_guard<std::mutex> hold(lock_);
    state_ = 1;
  }
  if (State() == 1) {
    bool anyOpen = false;
    for (int32_t i = 0; i < inUse_; ++i) anyOpen = anyOpen || Open(tracks_[static_cast<size_t>(i)].get());
    int32_t processed = 0;
    alGetSourcei(source_, AL_BUFFERS_PROCESSED, &processed);
    if (anyOpen) {
      for (int32_t i = 0; i < processed; ++i) {
        int32_t name = 0;
        alSourceUnqueueBuffers(source_, 1, &name);
        // AL returned no buffer, so there is nothing to refill.
        if (name == 0) break;
        std::fill(mix_[currentMix_].begin(), mix_[currentMix_].end(), 0);
        MixTracks();
        alBufferData(name, format_, mix_[currentMix_].data(), kOggFillBytes, rate_);
        alSourceQueueBuffers(source_, 1, &name);
        currentMix_ ^= 1;
      }
      int32_t now = 0;
      alGetSourcei(source_, AL_SOURCE_STATE, &now);
      // The source was idle when the pass began and still is, so it ran out of data and needs
      // starting again. The first restart only sets restarted_; underruns_ counts from the second.
      if (sourceState != AL_PLAYING && now != AL_PLAYING && now != AL_PAUSED) {
        if (restarted_) {
          ++underruns_;
        } else {
          restarted_ = true;
        }
        alSourcePlay(source_);
      }
    } else {
      {
        std::lock_guard<std::mutex> hold(lock_);
        tracksOpen_ = false;
      }
      for (int32_t i = 0; i < processed; ++i) {
        int32_t name = 0;
        alSourceUnqueueBuffers(source_, 1, &name);
      }
      int32_t queued = 0;
      alGetSourcei(source_, AL_BUFFERS_QUEUED, &queued);
      if (queued == 0) {
        std::lock_guard<std::mutex> hold(lock_);
        state_ = 0;
      }
    }
  }
  if (State() != 1) restarted_ = false;
  return true;
}

// Seconds heard so far: decoded frames minus those still queued. In stereo a buffer holds 4096
// frames, so 12288 decoded, two waiting buffers and an offset of 1000 give 12288 - (8192 - 1000) =
// 5096, about 0.116 s at 44100 Hz. Returns -1 until rate and format are known.
float SOggSyncGroup::Position() {
  int32_t rate = 0, format = 0;
  int64_t decoded = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    rate = rate_;
    format = format_;
    decoded = decodedPosition_;
  }
  const int32_t channels = format == AL_FORMAT_MONO16 ? 1 : format == AL_FORMAT_STEREO16 ? 2 : 0;
  if (rate <= 0 || channels == 0 || !setUp_) return -1.0f;
  int32_t offset = 0, queued = 0, processed = 0;
  alGetSourcei(source_, AL_SAMPLE_OFFSET, &offset);
  alGetSourcei(source_, AL_BUFFERS_QUEUED, &queued);
  alGetSourcei(source_, AL_BUFFERS_PROCESSED, &processed);
  int64_t frames = decoded - (int64_t{std::max(queued - processed, 0)} * (8192 / channels) - offset);
  // After a wrap the decoded count can be smaller than what is queued: 1000 - 8192 = -7192 becomes
  // 92808 in a loop of 100000 frames.
  if (looping && frames < 0) frames += LoopLength();
  return static_cast<float>(static_cast<double>(frames) / rate);
}

// A caller that passes rows must provide one for each track in use; with null only the group's own
// values are filled in.
void SOggSyncGroup::FillDebug(DebugInfo* info) {
  int32_t state = 0;
  alGetSourcei(source_, AL_SOURCE_STATE, &state);
  if (state >= AL_INITIAL && state <= AL_STOPPED) info->sourceState = state - AL_INITIAL;
  int32_t queued = 0, offset = 0;
  alGetSourcei(source_, AL_BUFFERS_QUEUED, &queued);
  alGetSourcei(source_, AL_SAMPLE_OFFSET, &offset);
  std::lock_guard<std::mutex> hold(lock_);
  info->decodedPosition = decodedPosition_;
  info->queued = queued;
  info->underruns = underruns_;
  const CSoundAsset* first = inUse_ > 0 ? tracks_[0]->sound : nullptr;
  const int32_t channels = first != nullptr && first->channels > 0 ? std::min(first->channels, 2) : 1;
  // The share of a 16384-byte buffer: offset 2048 in stereo is 8192 bytes, or 0.5.
  info->bufferProgress = queued > 0 ? static_cast<float>(offset * channels * 2) * (1.0f / 16384.0f) : 0.0f;
  info->trackCount = inUse_;
  for (int32_t i = 0; i < inUse_ && info->rows != nullptr; ++i) {
    SOggChannel* t = tracks_[static_cast<size_t>(i)].get();
    DebugRow& row = info->rows[i];
    row.track = i;
    CSoundAsset* s = t->sound != nullptr ? t->sound : t->pendingSound;
    row.name = s != nullptr ? s->fileName.c_str() : "NULL";
    row.channels = s != nullptr ? s->channels : 1;
    row.rate = s != nullptr ? s->sampleRate : 44100;
    const bool live = state == AL_PLAYING || state == AL_PAUSED || state == AL_STOPPED;
    row.totalFrames = live && t->DecoderOpen() ? ov_pcm_total(t->Decoder(), -1) : 0;
    row.trackLength = t->trackLength;
    row.muted = s != nullptr && s->gain.value == 0.0f ? 1 : 0;
  }
}

// ---- The manager's side ---------------------------------------------------------

int32_t COggAudio::CreateSyncGroup(bool loop) {
  auto group = std::make_unique<SOggSyncGroup>();
  group->looping = loop;
  SOggSyncGroup* raw = group.get();
  int32_t slot = -1;
  for (size_t i = 0; i < syncGroups_.size(); ++i) {
    if (syncGroups_[i] == nullptr) {
      slot = static_cast<int32_t>(i);
      syncGroups_[i] = std::move(group);
      break;
    }
  }
  if (slot < 0) {
    slot = static_cast<int32_t>(syncGroups_.size());
    syncGroups_.push_back(std::move(group));
  }
  // A group may hold one thread's share of the voices: 128 voices on 4 threads allow 32 tracks.
  // With no threads the share is 0 and tracks are refused.
  const int32_t perThread = threadCount_ > 0 ? voiceCount_ / threadCount_ : 0;
  raw->Setup(slot, perThread);
  return slot;
}

SOggSyncGroup* COggAudio::SyncGroup(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= syncGroups_.size()) return nullptr;
  return syncGroups_[static_cast<size_t>(index)].get();
}

void COggAudio::DestroySyncGroup(int32_t index) {
  if (SOggSyncGroup* g = SyncGroup(index)) {
    // The thread must be joined first, as destroying a std::thread that is still joinable ends the
    // program.
    g->StopThread();
    syncGroups_[static_cast<size_t>(index)].reset();
  }
}

// This and the next three only post a command; the state changes in a later pass, so a query right
// after the call can still give the old one.
void COggAudio::StartSyncGroup(int32_t index) {
  if (SOggSyncGroup* g = SyncGroup(index)) g->PostCommand(2);
}
void COggAudio::StopSyncGroup(int32_t index) {
  if (SOggSyncGroup* g = SyncGroup(index)) g->PostCommand(1);
}
void COggAudio::PauseSyncGroup(int32_t index) {
  if (SOggSyncGroup* g = SyncGroup(index)) g->PostCommand(3);
}
void COggAudio::ResumeSyncGroup(int32_t index) {
  if (SOggSyncGroup* g = SyncGroup(index)) g->PostCommand(4);
}
// A paused group counts as playing too.
bool COggAudio::IsSyncGroupPlaying(int32_t index) {
  SOggSyncGroup* g = SyncGroup(index);
  const int32_t state = g != nullptr ? g->State() : 0;
  return state == 1 || state == 2;
}
bool COggAudio::IsSyncGroupPaused(int32_t index) {
  SOggSyncGroup* g = SyncGroup(index);
  return g != nullptr && g->State() == 2;
}
float COggAudio::GetSyncGroupPosition(int32_t index) {
  SOggSyncGroup* g = SyncGroup(index);
  return g != nullptr ? g->Position() : -1.0f;
}
int32_t COggAudio::GetSyncGroupChannels(int32_t index) {
  SOggSyncGroup* g = SyncGroup(index);
  return g != nullptr ? g->Channels() : -1;
}
int32_t COggAudio::GetSyncGroupSampleRate(int32_t index) {
  SOggSyncGroup* g = SyncGroup(index);
  return g != nullptr ? g->SampleRate() : -1;
}
// Returns true if a stop was posted to some group. The tracks close in that group's own pass, so
// its thread may still be reading the sound when this returns.
bool COggAudio::StopSyncGroupsReading(const CSoundAsset* sound) {
  bool any = false;
  for (auto& group : syncGroups_) {
    if (group == nullptr || !group->ReadsSound(sound)) continue;
    group->PostCommand(kStop);
    any = true;
  }
  return any;
}

// Steps a group on the calling thread, for groups created while manual passes were on and so
// without a thread.
void COggAudio::SyncGroupPass(int32_t index) {
  if (SOggSyncGroup* g = SyncGroup(index)) g->Pass();
}

int32_t COggAudio::GetSyncGroupDebugTrackCount() {
  SOggSyncGroup* g = SyncGroup(debugSyncGroup_);
  return g != nullptr ? g->TracksInUse() : 0;
}

// Returns 1 when there is no group to show, with only slotCount filled in, and 0 otherwise.
int32_t COggAudio::GetSyncGroupDebugInfo(SOggSyncGroup::DebugInfo* info) {
  info->slotCount = static_cast<int32_t>(syncGroups_.size());
  SOggSyncGroup* g = SyncGroup(debugSyncGroup_);
  if (g == nullptr) return 1;
  info->group = debugSyncGroup_;
  g->FillDebug(info);
  return 0;
}
