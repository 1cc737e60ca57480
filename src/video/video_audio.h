// The sound of a video: a streaming source of the audio engine fed with the
// decoded samples (stereo float at the device's rate) through a ring of a
// few buffers. Its played position is the video's presentation clock. Any
// thread may call it; calls are serialised by its own lock.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

class VideoAudioOut {
 public:
  VideoAudioOut() = default;
  ~VideoAudioOut();
  VideoAudioOut(const VideoAudioOut&) = delete;
  VideoAudioOut& operator=(const VideoAudioOut&) = delete;

  // The rate of the current audio device; 0 without a device (no sound).
  static int32_t DeviceRate();

  // Whether the source exists (made by the first Push).
  bool Exists();
  // Appends `frames` stereo frames whose first plays at `pts_us`. The first
  // samples after a Flush set the position's base.
  void Push(const float* samples, size_t frames, int64_t pts_us, int32_t rate);
  // Moves the ring on: played buffers taken back, free ones filled, the
  // source started again when it ran dry. Returns whether any sample is
  // still waiting or playing.
  bool Pump();
  // Microseconds of the last sample played since the base; false before
  // any sample was pushed.
  bool Position(int64_t* us);
  // Microseconds pushed and not yet played.
  int64_t BufferedUs();
  void Pause();
  void Resume();
  // Drops every sample; the next Push sets a new base.
  void Flush();
  void SetGain(float gain);
  float Gain();
  // Deletes the source and the buffers.
  void Close();

 private:
  static constexpr int32_t kBuffers = 8;
  static constexpr int32_t kBlockFrames = 4096;
  bool OpenLocked(int32_t rate);
  void UnqueuePlayedLocked();
  void StopAndUnqueueLocked();

  std::mutex lock_;
  int32_t source_ = -1;
  int32_t buffers_[kBuffers] = {};
  std::vector<float> blocks_[kBuffers];
  bool queued_[kBuffers] = {};
  std::deque<int32_t> order_;  // queued buffer slots, oldest first
  std::deque<float> waiting_;  // pushed samples not yet in a buffer
  int32_t rate_ = 0;
  bool based_ = false;
  int64_t base_us_ = 0;
  int64_t played_frames_ = 0;  // frames of the buffers taken back
  int64_t pushed_frames_ = 0;
  int64_t last_position_ = 0;
  bool paused_ = false;
  float gain_ = 1.0f;
};
