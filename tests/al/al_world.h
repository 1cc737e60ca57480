// The audio engine's test world: a fake audio clock, an offline sound output
// (or none), the bus manager, and a current context on a device opened the
// way start-up opens it. Tests pump the offline output by hand.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "al/al.h"
#include "al/audio_clock.h"
#include "al/bus.h"
#include "al/device.h"
#include "al/mixer.h"
#include "pal/playback.h"

// Time stands still until the test moves it. A sleep returns once the time
// has moved or a real millisecond has passed, so a paced thread re-tests
// its clock without running ahead of the test.
class FakeAudioClock final : public AudioClock {
 public:
  explicit FakeAudioClock(int64_t start = 1000000000) : now_(start) {}
  int64_t NowNanoseconds() override { return now_.load(); }
  void SleepUntil(int64_t deadline) override {
    std::unique_lock<std::mutex> hold(lock_);
    ++sleeps_;
    events_.push_back('s');
    const int64_t seen = now_.load();
    changed_.wait_for(hold, std::chrono::milliseconds(1), [&] { return now_.load() != seen || now_.load() >= deadline; });
  }
  void Set(int64_t t) {
    now_.store(t);
    changed_.notify_all();
  }
  void Advance(int64_t ns) { Set(now_.load() + ns); }
  int64_t Now() const { return now_.load(); }
  int64_t Sleeps() {
    std::lock_guard<std::mutex> hold(lock_);
    return sleeps_;
  }
  // Records a pass in the same log as the sleeps ('p' and 's').
  void NotePass() {
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back('p');
  }
  std::string Events() {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }

 private:
  std::atomic<int64_t> now_;
  std::mutex lock_;
  std::condition_variable changed_;
  int64_t sleeps_ = 0;
  std::string events_;
};

// An effect that counts its passes and the device resets it saw.
class ProbeEffect final : public AudioEffect {
 public:
  explicit ProbeEffect(FakeAudioClock* clock = nullptr) : clock_(clock) {}
  void OnDeviceReset(const DeviceSettings& settings) override { resets.push_back(settings); }
  void Process(float*, int32_t, int32_t) override {
    passes.fetch_add(1);
    if (clock_ != nullptr) clock_->NotePass();
  }
  void SetParam(int32_t, float) override {}
  std::atomic<int> passes{0};
  std::vector<DeviceSettings> resets;

 private:
  FakeAudioClock* clock_;
};

enum class Output { kNone, kOffline };

class AlWorld : public ::testing::Test {
 protected:
  // Opens with the offline output unless told otherwise.
  void Open(Output output = Output::kOffline) {
    Mixer_ResetTiming();
    previousClock_ = AudioClock_Install(&clock_);
    if (output == Output::kOffline) pal::Playback_Install(&offline_);
    manager_ = std::make_unique<AudioBusManager>();
    AudioBusManager_Set(manager_.get());
    alGetError();
    device_ = alcOpenDevice();
    context_ = alcCreateContext(device_);
    alcMakeContextCurrent(context_);
    Mixer_SetPlayStamp(clock_.Now());
    opened_ = true;
  }

  void TearDown() override {
    if (!opened_) return;
    if (context_ != nullptr && context_->GetDevice() != nullptr) ALCdevice_wasapi::StopAndDestroy(context_->GetDevice());
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context_);
    AudioBusManager_Set(nullptr);
    manager_.reset();
    pal::Playback_Install(nullptr);
    AudioClock_Install(previousClock_);
    Mixer_ResetTiming();
    alGetError();
  }

  // One pass of `frames` on the offline output, then the clock moves by the
  // pass's length.
  void Pump(int frames) {
    ASSERT_TRUE(offline_.Render(frames));
    clock_.Advance(static_cast<int64_t>(frames) * 1000000000 / offline_Rate());
  }
  int offline_Rate() const { return static_cast<int>(context_->GetDevice()->frequency); }

  std::vector<float> OutputFloats() const {
    std::vector<float> out(offline_.Output().size() / sizeof(float));
    std::memcpy(out.data(), offline_.Output().data(), out.size() * sizeof(float));
    return out;
  }

  // A source playing `buffer`.
  int32_t Source(int32_t buffer) {
    int32_t id = 0;
    alGenSources(1, &id);
    alSourcei(id, AL_BUFFER, buffer);
    return id;
  }
  int32_t Buffer(int32_t format, const void* data, int32_t bytes, int32_t rate) {
    int32_t id = 0;
    alGenBuffers(1, &id);
    alBufferData(id, format, data, bytes, rate);
    return id;
  }
  ALsource_struct* Find(int32_t id) { return AL_FindSource(context_, id); }

  FakeAudioClock clock_;
  pal::OfflinePlayback offline_;
  std::unique_ptr<AudioBusManager> manager_;
  ALCdevice_struct* device_ = nullptr;
  ALCcontext_struct* context_ = nullptr;

 private:
  AudioClock* previousClock_ = nullptr;
  bool opened_ = false;
};

// A buffer of 16-bit mono samples of a sine tone.
inline std::vector<int16_t> SineMono16(int frames, double hz, int rate, double amplitude = 0.5) {
  std::vector<int16_t> samples(frames);
  for (int i = 0; i < frames; ++i) {
    samples[i] = static_cast<int16_t>(amplitude * 32767.0 * std::sin(2.0 * 3.141592653589793 * hz * i / rate));
  }
  return samples;
}
