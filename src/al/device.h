// Playback and capture devices: the base with the output format and the
// mixer's per-device area, the null device (mixes at the real-time rate of a
// fixed format into a discarded buffer) and the system playback device (the
// installed sound output of pal/playback.h, whose thread calls the mixer).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "pal/playback.h"

// The mixer's per-device area: the speaker layout of the spatialisation.
struct ALCmixerState {
  int32_t speakerTable[9] = {};  // the speaker each output channel feeds
  // The speakers on the circle in angle order (ring), their angles in
  // radians, and their count: what the panning table is made from.
  int32_t ring[9] = {};
  float ringAngles[9] = {};
  int32_t ringCount = 0;
  // Gain of each speaker per direction index ([512][9]): made from the ring
  // by the first ALCdevice_struct::PanGains after InitPanning (18 KB of
  // cleared memory and 512 angles a program that plays no positioned sound
  // never needs).
  mutable std::unique_ptr<float[][9]> panTable;
  mutable std::atomic<bool> panMade{false};
  mutable std::mutex panLock;
};

class ALCdevice_struct {
 public:
  ALCdevice_struct();
  virtual ~ALCdevice_struct();
  ALCdevice_struct(const ALCdevice_struct&) = delete;
  ALCdevice_struct& operator=(const ALCdevice_struct&) = delete;

  // Puts the speaker table in output order for the 4-, 6-, 7- and 8-channel
  // formats.
  virtual void SetChannelOffsets();
  // Each playback step returns 0, or the code it also stored in the latch.
  virtual int32_t OpenPlayback(const char* name);
  virtual void StopPlayback() {}
  virtual int32_t StartPlayback() { return 0; }
  virtual int32_t StartMixing() { return 0; }
  virtual void StopMixing() {}
  // A source of the device's context started playing (and a device given
  // to a context with sources playing): mixing that waits for a sound runs
  // from now on. Safe from any thread, also under the context's lock.
  virtual void WakeMixing() {}
  virtual void SuspendProcessing(int32_t, int32_t, int32_t) {}
  virtual void ResumeProcessing(int32_t, int32_t, int32_t) {}
  virtual void OpenCapture(int32_t, int32_t) {}
  virtual void CloseCapture() {}
  virtual void StartCapture() {}
  virtual void StopCapture() {}
  virtual void CaptureSamples(void*, int32_t) {}
  virtual int32_t AvailableSamples() { return 0; }

  // The speaker layout for the device's format (spatialisation); ends with
  // SetChannelOffsets. Returns 0. The panning table follows from it at its
  // first read (PanGains).
  int32_t InitPanning();
  // The gains of the 9 speakers for a direction index (0-511) of the layout
  // of the last InitPanning (all 0 before one, and for a format without a
  // layout). Safe from any thread.
  const float* PanGains(int32_t index) const;
  int32_t GetInUse() const { return inUse; }

  int32_t inUse = 0;
  int32_t format = 0x1103;
  uint32_t frequency = 48000;
  std::atomic<uint32_t> updateSize{1600};
  int32_t updateCount = 1;
  float reservedGain = 0.25f;
  uint32_t listenerMask = 1;
  uint8_t stereoDup = 0;
  int32_t channelCount = 2;
  ALCmixerState mixer;
};

// The fallback: a thread paced by the audio clock mixes whole updates into a
// buffer nobody hears, so sources advance and end as if they were heard.
// The thread starts with the first source played after StartMixing (a
// program that plays no sound starts none): its updates keep the grid of
// whole steps from the StartMixing call, as if it had run since then with
// nothing to mix.
class ALCdevice_null : public ALCdevice_struct {
 public:
  ~ALCdevice_null() override;
  int32_t StartMixing() override;
  void StopMixing() override;
  void WakeMixing() override;
  // Whether the mixing thread runs.
  bool MixingThreadRunning();

 private:
  void Run(int64_t start);

  // Guards thread_, mixingWanted_ and gridStart_ (never held while the
  // thread is joined).
  std::mutex threadMutex_;
  bool mixingWanted_ = false;
  int64_t gridStart_ = 0;
  std::atomic<bool> threadStarted_{false};
  std::thread thread_;
  std::atomic<bool> stop_{false};
  // Wakes the mixing thread from its wait between updates when it is told
  // to stop (under the real clock), so a stop does not wait out the sleep.
  std::mutex wakeMutex_;
  std::condition_variable wake_;
  void* mixBuffer_ = nullptr;
};

// The system playback device over the installed sound output; the output's
// own thread runs the mix.
class ALCdevice_wasapi : public ALCdevice_struct {
 public:
  ~ALCdevice_wasapi() override;
  int32_t OpenPlayback(const char* name) override;
  void StopPlayback() override;
  int32_t StartMixing() override;
  void StopMixing() override;

  // Stops the mixing, the playback and deletes the device (either kind).
  static bool StopAndDestroy(ALCdevice_struct* device);
  // Whether the output stopped by itself.
  bool OutputLost() const;
  // The bytes of one frame of the opened output (0 before the open).
  int32_t OutputFrameBytes() const { return outputFrameBytes_; }
  // The mix of one block into the output's buffer, as the output's thread
  // calls it: the first block after a device change first skips the sources
  // past the time no device played.
  static void Fill(void* self, void* out, int frames);

 private:
  std::unique_ptr<pal::PlaybackStream> stream_;
  int32_t outputFrameBytes_ = 0;
  bool mixDirect_ = false;
  std::atomic<bool> catchUp_{false};
  std::atomic<bool> mixing_{false};
};

// The AL format of an output of that layout: the float, 16-bit and 8-bit
// columns by channel count, and the stereo float format for integer samples
// of other widths.
int32_t Playback_ALFormat(const pal::PlaybackFormat& format);

// Configuration lookups: the engine keeps no audio configuration, so each
// answers with its default (the very pointer given, for texts).
bool AudioConfig_Exists(const char* block, const char* key);
const char* AudioConfig_GetString(const char* block, const char* key, const char* fallback);
int32_t AudioConfig_GetInt(const char* block, const char* key, int32_t fallback);
uint32_t AudioConfig_GetUInt(const char* block, const char* key, uint32_t fallback);
float AudioConfig_GetFloat(const char* block, const char* key, float fallback);

// Replaces the current context's device after a default-output change:
// does nothing unless a change is pending (Audio_TakeDeviceChange); hands
// the new settings to the bus manager. Returns whether a change was made.
bool Audio_ReplaceDeviceIfChanged();
// The cheap check the audio tick makes: when the current context's system
// device finds its output stopped, marks a default-output change.
void Audio_CheckOutputLost();
// The frequency and channel count of the current context's device, and both
// packed as (channels << 32) | frequency; 0 without a device.
int32_t Audio_GetDeviceFrequency();
int32_t Audio_GetDeviceChannels();
uint64_t Audio_GetDeviceSettings();
