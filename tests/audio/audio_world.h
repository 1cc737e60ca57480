// The audio front end's test world: a fake audio clock, the offline sound
// output, and the front end started as the game's preparation starts it.
// Sounds are made from WAV bytes the test keeps alive; tests pump the output
// by hand and run the tick themselves.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "al/al.h"
#include "al/audio_clock.h"
#include "al/bus.h"
#include "al/al_world.h"
#include "al/mixer.h"
#include "audio/audio_facade.h"
#include "audio/audio_front.h"
#include "audio/audio_groups.h"
#include "gamekit/chunk_sounds.h"
#include "pal/playback.h"
#include "services/engine_settings.h"

// A RIFF/WAVE file of `frames` frames of 16-bit PCM (a sine on every
// channel).
inline std::vector<uint8_t> TestWav(int32_t frames, int32_t channels = 1, int32_t rate = 22050, double hz = 440.0) {
  std::vector<int16_t> samples(static_cast<size_t>(frames) * channels);
  for (int32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(16000.0 * std::sin(2.0 * 3.141592653589793 * hz * i / rate));
    for (int32_t c = 0; c < channels; ++c) samples[static_cast<size_t>(i) * channels + c] = v;
  }
  return gamekit::PcmWav(samples.data(), frames, channels, rate);
}

template <class Base>
class AudioWorldOf : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    EngineSettings_Reset();
    AudioStatic_Init();
    Mixer_ResetTiming();
    previous_clock_ = AudioClock_Install(&clock_);
    pal::Playback_Install(&offline_);
    Audio_Startup();
  }
  void TearDown() override {
    AudioStatic_Init();
    pal::Playback_Install(nullptr);
    AudioClock_Install(previous_clock_);
    Mixer_ResetTiming();
    EngineSettings_Reset();
    Base::TearDown();
  }

  // A sound asset of group 0 playing the bytes (kept by the world).
  int32_t AddSound(const std::string& file, std::vector<uint8_t> wav, int32_t flags = 101, float volume = 1.0f) {
    datas_.push_back(std::move(wav));
    SoundEntryView view;
    view.fileName = file.c_str();
    view.flags = flags;
    view.volume = volume;
    view.dataIndex = next_data_++;
    const int32_t index = Audio_AddSoundAsset(view);
    Audio_SetSoundData(0, view.dataIndex, datas_.back().data(), static_cast<uint32_t>(datas_.back().size()));
    Audio_GetSoundAsset(index)->LoadData(0);
    return index;
  }
  // A sound of `seconds` at 22050 Hz.
  int32_t AddTone(const std::string& file, double seconds) {
    return AddSound(file, TestWav(static_cast<int32_t>(seconds * 22050)));
  }

  // A streamed Ogg sound asset of audio group 1 ("music", after the
  // default group); the group's bytes are not loaded yet.
  static int32_t AddGroupOneOgg(const char* file) {
    AudioGroup_Add("audiogroup_default");
    AudioGroup_Add("music");
    SoundEntryView view;
    view.fileName = file;
    view.flags = 102;
    view.group = 1;
    view.dataIndex = 0;
    const int32_t index = Audio_AddSoundAsset(view);
    AudioGroup_AssignSounds();
    return index;
  }
  // Group 1's load started from a copy of `bytes` in a block of its own,
  // which the group frees when it unloads; null when the load was refused.
  static uint8_t* LoadGroupOne(const std::vector<uint8_t>& bytes) {
    const auto size = static_cast<uint32_t>(bytes.size());
    auto* block = static_cast<uint8_t*>(std::malloc(size));
    if (block == nullptr) return nullptr;
    std::memcpy(block, bytes.data(), size);
    Audio_SetSoundData(1, 0, block, size);
    if (!AudioGroup_Load(1, block, size)) {
      std::free(block);
      return nullptr;
    }
    return block;
  }

  static int32_t Play(int32_t sound, double priority = 0.0, bool loop = false) {
    CAudioPlayParams p;
    p.sound = sound;
    p.priority = priority;
    p.loop = loop;
    return Audio_PlaySound(p);
  }

  // One pass of the output, the clock moved by its length.
  void Pump(int frames = 480) {
    ASSERT_TRUE(offline_.Render(frames));
    clock_.Advance(static_cast<int64_t>(frames) * 1000000000 / 48000);
  }
  // A tick after a pass, as a frame of the game does it.
  void Frame(int frames = 800) {
    Pump(frames);
    Audio_Tick();
  }

  static ALsource_struct* SourceOf(int32_t instance_id) {
    CSoundInstance* v = Audio_GetSoundInstance(instance_id);
    if (v == nullptr) return nullptr;
    return AL_FindSource(alcGetCurrentContext(), v->Source());
  }
  static int32_t StateOf(const CSoundInstance* v) {
    int32_t state = 0;
    alGetSourcei(v->Source(), AL_SOURCE_STATE, &state);
    return state;
  }
  static std::vector<AudioStoppedEvent> TakeStopped() {
    std::vector<AudioStoppedEvent> out(static_cast<size_t>(Audio_CountStoppedEvents()));
    Audio_GetStoppedEvents(out.data());
    return out;
  }
  // The energy of the output since the last clear.
  double OutputEnergy() const {
    const std::vector<uint8_t>& bytes = offline_.Output();
    double sum = 0.0;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
      float f = 0;
      std::memcpy(&f, bytes.data() + i, 4);
      sum += static_cast<double>(f) * f;
    }
    return sum;
  }

  FakeAudioClock clock_;
  pal::OfflinePlayback offline_;

 private:
  AudioClock* previous_clock_ = nullptr;
  std::vector<std::vector<uint8_t>> datas_;
  int32_t next_data_ = 0;
};

using AudioWorld = AudioWorldOf<::testing::Test>;
