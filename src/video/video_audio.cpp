/*
 * Streams stereo float samples to one AL source through a ring of buffers and turns what has been
 * played into a clock. Push puts samples in waiting_, Pump moves them into free ring slots, and
 * UnqueuePlayedLocked takes finished slots back and counts their frames. Position adds the offset
 * within the queue to that count. order_ mirrors the source's queue, so both must change together.
 * The methods ending in Locked expect the caller to hold lock_, which is not recursive.
 */
#include "video/video_audio.h"

#include <algorithm>

#include "al/al.h"
#include "al/device.h"
#include "audio/audio_front.h"

VideoAudioOut::~VideoAudioOut() { Close(); }

// Touches no member and takes no lock, so OpenLocked and Close can call it while holding lock_.
int32_t VideoAudioOut::DeviceRate() {
  ALCcontext_struct* context = alcGetCurrentContext();
  if (context == nullptr) return 0;
  ALCdevice_struct* device = context->GetDevice();
  if (device == nullptr) return 0;
  return static_cast<int32_t>(device->frequency);
}

bool VideoAudioOut::Exists() {
  std::lock_guard<std::mutex> hold(lock_);
  return source_ >= 0;
}

// Once a source exists the rate is not looked at: rate_ keeps the value of the first successful
// open until the source is closed and opened again.
bool VideoAudioOut::OpenLocked(int32_t rate) {
  if (source_ >= 0) return true;
  if (rate <= 0 || DeviceRate() == 0) return false;
  int32_t id = 0;
  Audio_EnsureSources();  // the voices' sources first
  alGenSources(1, &id);
  if (id <= 0) return false;
  alGenBuffers(kBuffers, buffers_);
  // source_ is set only after every buffer has a name, so a failed open leaves the object closed
  // and the next Push tries again.
  for (int32_t i = 0; i < kBuffers; ++i) {
    if (buffers_[i] <= 0) {
      alDeleteSources(1, &id);
      alDeleteBuffers(kBuffers, buffers_);
      return false;
    }
    blocks_[i].assign(static_cast<size_t>(kBlockFrames) * 2, 0.0f);
    queued_[i] = false;
  }
  source_ = id;
  rate_ = rate;
  ZZAL_SourceSetStreaming(source_, true);
  alSourcei(source_, AL_SOURCE_RELATIVE, 1);
  // A gain set before the source existed takes effect here.
  alSourcef(source_, AL_GAIN, gain_);
  return true;
}

void VideoAudioOut::Push(const float* samples, size_t frames, int64_t pts_us, int32_t rate) {
  std::lock_guard<std::mutex> hold(lock_);
  if (frames == 0 || !OpenLocked(rate)) return;
  // last_position_ restarts with the base; otherwise the maximum in Position would hold the clock
  // at the old place after a seek backwards.
  if (!based_) {
    based_ = true;
    base_us_ = pts_us;
    played_frames_ = 0;
    pushed_frames_ = 0;
    last_position_ = pts_us;
  }
  waiting_.insert(waiting_.end(), samples, samples + frames * 2);
  pushed_frames_ += static_cast<int64_t>(frames);
}

void VideoAudioOut::UnqueuePlayedLocked() {
  int32_t processed = 0;
  alGetSourcei(source_, AL_BUFFERS_PROCESSED, &processed);
  for (int32_t i = 0; i < processed && !order_.empty(); ++i) {
    int32_t name = 0;
    alSourceUnqueueBuffers(source_, 1, &name);
    // Buffers come back in the order they were queued, so the front of order_ is the slot just
    // returned. Its block still has the queued length, which makes a short block count correctly.
    const int32_t slot = order_.front();
    order_.pop_front();
    queued_[slot] = false;
    played_frames_ += static_cast<int64_t>(blocks_[slot].size() / 2);
  }
}

bool VideoAudioOut::Pump() {
  std::lock_guard<std::mutex> hold(lock_);
  if (source_ < 0) return !waiting_.empty();
  UnqueuePlayedLocked();
  for (int32_t slot = 0; slot < kBuffers && !waiting_.empty(); ++slot) {
    if (queued_[slot]) continue;
    // At most 8192 floats go in a block, and a shorter rest is queued at once: 10000 waiting
    // frames become blocks of 4096, 4096 and 1808.
    const size_t take = std::min(waiting_.size(), static_cast<size_t>(kBlockFrames) * 2);
    std::vector<float>& block = blocks_[slot];
    block.assign(waiting_.begin(), waiting_.begin() + static_cast<ptrdiff_t>(take));
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<ptrdiff_t>(take));
    alBufferData(buffers_[slot], AL_FORMAT_STEREO_FLOAT32, block.data(), static_cast<int32_t>(take * sizeof(float)),
                 rate_);
    alSourceQueueBuffers(source_, 1, &buffers_[slot]);
    queued_[slot] = true;
    order_.push_back(slot);
  }
  int32_t state = 0;
  alGetSourcei(source_, AL_SOURCE_STATE, &state);
  // A source that ran out of buffers has stopped by itself and must be started again once
  // something is queued, but not during a pause.
  if (!paused_ && state != AL_PLAYING && !order_.empty()) alSourcePlay(source_);
  return !order_.empty() || !waiting_.empty();
}

bool VideoAudioOut::Position(int64_t* us) {
  std::lock_guard<std::mutex> hold(lock_);
  if (source_ < 0 || !based_ || rate_ <= 0) return false;
  UnqueuePlayedLocked();
  int32_t offset = 0;
  if (!order_.empty()) alGetSourcei(source_, AL_SAMPLE_OFFSET, &offset);
  // With 8192 frames taken back, an offset of 1008 and a rate of 48000, 9200 frames have played,
  // which is 191666 us after the base.
  const int64_t frames = std::min(played_frames_ + std::max(offset, 0), pushed_frames_);
  const int64_t position = base_us_ + frames * 1000000 / rate_;
  last_position_ = std::max(last_position_, position);
  *us = last_position_;
  return true;
}

int64_t VideoAudioOut::BufferedUs() {
  std::lock_guard<std::mutex> hold(lock_);
  if (source_ < 0 || !based_ || rate_ <= 0) return 0;
  int32_t offset = 0;
  if (!order_.empty()) alGetSourcei(source_, AL_SAMPLE_OFFSET, &offset);
  const int64_t left = pushed_frames_ - played_frames_ - std::max(offset, 0);
  return std::max<int64_t>(0, left) * 1000000 / rate_;
}

void VideoAudioOut::Pause() {
  std::lock_guard<std::mutex> hold(lock_);
  // Kept even without a source, so that Pump does not start one opened during the pause.
  paused_ = true;
  if (source_ >= 0) alSourcePause(source_);
}

void VideoAudioOut::Resume() {
  std::lock_guard<std::mutex> hold(lock_);
  paused_ = false;
  if (source_ >= 0 && !order_.empty()) alSourcePlay(source_);
}

// Needs an open source. The frames dropped here are not added to played_frames_, so callers must
// discard the base as well.
void VideoAudioOut::StopAndUnqueueLocked() {
  alSourceStop(source_);
  // A stopped source counts every queued buffer as processed.
  for (size_t i = 0; i < order_.size(); ++i) {
    int32_t name = 0;
    alSourceUnqueueBuffers(source_, 1, &name);
  }
  order_.clear();
  for (bool& q : queued_) q = false;
}

// The source, its rate, the gain and the pause state survive; Position returns false until the
// next Push sets a base.
void VideoAudioOut::Flush() {
  std::lock_guard<std::mutex> hold(lock_);
  if (source_ >= 0) StopAndUnqueueLocked();
  waiting_.clear();
  based_ = false;
  played_frames_ = 0;
  pushed_frames_ = 0;
}

void VideoAudioOut::SetGain(float gain) {
  std::lock_guard<std::mutex> hold(lock_);
  gain_ = gain;
  if (source_ >= 0) alSourcef(source_, AL_GAIN, gain);
}

float VideoAudioOut::Gain() {
  std::lock_guard<std::mutex> hold(lock_);
  return gain_;
}

void VideoAudioOut::Close() {
  std::lock_guard<std::mutex> hold(lock_);
  if (source_ < 0) return;
  if (DeviceRate() != 0 || alcGetCurrentContext() != nullptr) {
    StopAndUnqueueLocked();
    ZZAL_SourceSetStreaming(source_, false);
    alDeleteSources(1, &source_);
    alDeleteBuffers(kBuffers, buffers_);
  }
  source_ = -1;
  waiting_.clear();
  based_ = false;
}
