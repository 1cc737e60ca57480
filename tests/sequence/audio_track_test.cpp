// Audio tracks over recorded audio calls: an emitter per channel at the
// first update (also when paused), the sound started at the head's offset
// into the keyframe, kept while the head moves on, stopped on leaving it;
// pause and play pause and resume it; a forced update while paused stops
// it; releasing the element frees the emitter; with audio off nothing is
// made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layer/sequence_stack.h"
#include "sequence/sequence_audio_tracks.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_playback.h"
#include "sequence_fixture.h"
#include "world/layer_records.h"

namespace sequence_test {
namespace {

std::vector<std::string> g_log;
bool g_off = false;
bool g_paused = false;

SequenceAudioCalls Recorder() {
  SequenceAudioCalls c;
  c.audio_off = [] { return g_off; };
  c.create_emitter = [] {
    g_log.push_back("emitter");
    return 4;
  };
  c.emitter_exists = [](int32_t e) { return e == 4; };
  c.free_emitter = [](int32_t e) {
    g_log.push_back("free " + std::to_string(e));
    return 0;
  };
  c.play_on_emitter = [](int32_t sound, int32_t emitter, bool loop) {
    g_log.push_back("play " + std::to_string(sound) + " on " + std::to_string(emitter) + (loop ? " loop" : ""));
    g_paused = false;
    return 77;
  };
  c.stop = [](int32_t v) { g_log.push_back("stop " + std::to_string(v)); };
  c.pause = [](int32_t v) {
    g_log.push_back("pause " + std::to_string(v));
    g_paused = true;
  };
  c.resume = [](int32_t v) {
    g_log.push_back("resume " + std::to_string(v));
    g_paused = false;
  };
  c.is_paused = [](int32_t) { return g_paused; };
  c.set_position = [](int32_t v, float seconds) {
    g_log.push_back("at " + std::to_string(v) + " " + std::to_string(seconds));
  };
  c.emitter_gain = [](int32_t, float) { return 0; };
  c.emitter_pitch = [](int32_t, float) { return 0; };
  c.emitter_position = [](int32_t, float, float, float) { return 0; };
  return c;
}

class AudioTrackTest : public SequenceTest {
 protected:
  void SetUp() override {
    SequenceTest::SetUp();
    if (const SequenceAudioCalls* installed = SequenceAudio_Installed()) {
      saved_ = *installed;
      had_ = true;
    }
    const SequenceAudioCalls calls = Recorder();
    SequenceAudio_Install(&calls);
    g_log.clear();
    g_off = false;
    sequence_ = Sequence_Create();
    sequence_->length = 40;
    sequence_->playbackSpeed = 2;
    sequence_->playbackSpeedType = 1;
    SequenceTrack* audio = SequenceTrack_New(eSTT_Audio);
    sequence_->AppendTrack(audio);
    auto* d = new SequenceAudioKeyframeData();
    d->channel = 0;
    d->soundIndex = 3;
    d->playbackMode = 1;
    audio->keyframes->AddKeyframeWith(10, 10, false, 0, d);
    element_.m_sequenceIndex = sequence_->index;
    element_.m_instanceIndex = SequenceInstance_New(sequence_->index);
    instance_ = SequenceInstance_Get(element_.m_instanceIndex);
  }
  void TearDown() override {
    SequenceInstances_Reset();
    SequenceAudio_Install(had_ ? &saved_ : nullptr);
    SequenceTest::TearDown();
  }
  void Update(int n) {
    for (int i = 0; i < n; ++i) SequenceElement_Update(nullptr, &element_, false);
  }
  Sequence* sequence_ = nullptr;
  CLayerSequenceElement element_;
  SequenceInstance* instance_ = nullptr;
  SequenceAudioCalls saved_;
  bool had_ = false;
};

TEST_F(AudioTrackTest, TheSoundPlaysWhileTheHeadIsInsideItsKeyframe) {
  instance_->paused = 1;
  Update(1);
  EXPECT_EQ(g_log, (std::vector<std::string>{"emitter"})) << "made at the first update, also when paused";
  instance_->paused = 0;
  instance_->headPosition = 9;
  g_log.clear();
  Update(1);  // 9 to 11: inside, one frame in
  EXPECT_EQ(g_log, (std::vector<std::string>{"play 3 on 4", "at 77 0.500000"}));
  g_log.clear();
  Update(3);  // 11 to 17: keeps playing
  EXPECT_TRUE(g_log.empty());
  SequenceInstance_Pause(instance_);
  SequenceInstance_Play(instance_);
  EXPECT_EQ(g_log, (std::vector<std::string>{"pause 77", "resume 77"}));
  g_log.clear();
  Update(2);  // 17 to 21: out of the keyframe
  EXPECT_EQ(g_log, (std::vector<std::string>{"stop 77"}));
  g_log.clear();
  SequenceInstance_FreeForElement(nullptr, &element_);
  EXPECT_EQ(g_log, (std::vector<std::string>{"free 4"}));
}

TEST_F(AudioTrackTest, AForcedUpdateWhilePausedStopsTheSound) {
  instance_->headPosition = 12;
  Update(1);
  ASSERT_EQ(g_log.size(), 3u);
  SequenceInstance_Pause(instance_);
  g_log.clear();
  element_.m_overrideMask = 1;
  Update(1);
  EXPECT_EQ(g_log, (std::vector<std::string>{"stop 77"}));
}

TEST_F(AudioTrackTest, WithAudioOffNothingIsMade) {
  g_off = true;
  instance_->headPosition = 12;
  Update(3);
  EXPECT_TRUE(g_log.empty());
  EXPECT_TRUE(instance_->trackSounds.empty());
}

// What a sequence instance keeps under the sequence stack's paths (its
// sounds and track instances) and the particle data it drew last outlive
// the sequence they came from while the instance lives: an object made
// later at a freed one's address would match the path, or pass for the
// data, and take over what was kept for the old one.
TEST_F(AudioTrackTest, WhatAnInstanceKeepsUnderAPathLivesAsLongAsTheInstance) {
  instance_->headPosition = 12;
  Update(1);
  ASSERT_EQ(instance_->trackSounds.size(), 1u);
  SequenceTrack* audio = sequence_->lastTrack;
  SequenceKeyframe* sounding = audio->keyframes->Get(0);
  SequenceKeyframeData* sound = Keyframe_FirstChannel(sounding);
  // A track instance under a path of loose objects, and particle data.
  SequenceTrack* track = SequenceTrack_New(eSTT_Instance);
  auto* made = new SequenceInstanceKeyframeData();
  SequenceKeyframe* keyframe = track->keyframes->AddKeyframeWith(0, 10, false, 0, made);
  {
    SequenceStackEntry on_track(track);
    SequenceStackEntry on_keyframe(keyframe);
    SequenceStackEntry on_data(made);
    const SequenceStackPath path;
    SequenceInstance_AddTrackInstance(instance_, path.Get(), 100001);
  }
  auto* particle = new SequenceParticleKeyframeData();
  SequenceInstance_SetParticleDrawn(instance_, 5, particle);
  Sequence* played = sequence_;
  Sequence_Destroy(played);

  const std::vector<CScriptObject*> kept = {played, audio, sounding, sound, track, keyframe, made, particle};
  GC_Update(kGCOldestGeneration);
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_TRUE(InTable(kept[i])) << "object " << i;

  SequenceInstance_Destroy(instance_);
  GC_Update(kGCOldestGeneration);
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_FALSE(InTable(kept[i])) << "object " << i << " went with it";
}

}  // namespace
}  // namespace sequence_test
