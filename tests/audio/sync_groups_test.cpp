// Sync groups: tracks of different lengths in a looping group, the mix's
// clamp, the refusals of mismatched tracks, the capacity warning and the
// position before the first track, with the group's passes run by hand;
// and one group on its own thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_groups.h"
#include "audio/audio_state.h"
#include "audio/audio_world.h"
#include "audio/ogg_audio.h"
#include "ds/ds_native.h"
#include "services/async_event.h"

namespace fs = std::filesystem;

namespace {

class SyncGroupTest : public AudioWorld {
 protected:
  void SetUp() override {
    Ogg_ManualSyncPassesForTests(true);
    AudioWorld::SetUp();
    std::string pattern = (fs::temp_directory_path() / "synctest.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp";
    dir_ = pattern;
  }
  void TearDown() override {
    AudioWorld::TearDown();
    Ogg_ManualSyncPassesForTests(false);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // A compressed sound of an oggenc-made file (`synth` is sox's synth).
  int32_t OggSound(const std::string& name, int rate, int channels, double seconds,
                   const std::string& synth = "sine 440 vol 0.3") {
    const std::string wav = dir_ + "/" + name + ".wav";
    const std::string ogg = dir_ + "/" + name + ".ogg";
    const std::string make = "sox -q -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " +
                             wav + " synth " + std::to_string(seconds) + " " + synth;
    if (std::system(make.c_str()) != 0 || std::system(("oggenc -Q -o " + ogg + " " + wav).c_str()) != 0) {
      ADD_FAILURE() << "sox/oggenc failed";
    }
    std::ifstream in(ogg, std::ios::binary);
    return AddSound(name + ".ogg", {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}, 102);
  }
  // A frame: output, then one group pass.
  void GroupFrame(int32_t group, int frames = 800) {
    Pump(frames);
    OggAudio().SyncGroupPass(group);
  }
  // Starts the group and runs `frames` frames with the ticks between: it
  // plays and is heard.
  void ExpectStartedGroupPlays(int32_t group, int frames) {
    Audio_StartSyncGroup(group);
    offline_.ClearOutput();
    for (int i = 0; i < frames; ++i) {
      GroupFrame(group);
      Audio_Tick();
    }
    EXPECT_TRUE(Audio_SyncGroupIsPlaying(group));
    EXPECT_GT(OutputEnergy(), 1.0);
  }

  std::string dir_;
};


TEST_F(SyncGroupTest, ALoopingGroupWrapsWithItsLongestTrack) {
  const int32_t short_track = OggSound("three", 22050, 1, 0.3);
  const int32_t long_track = OggSound("five", 22050, 1, 0.5);
  const int32_t group = ZZAL_SyncGroupCreate(true);
  EXPECT_EQ(Audio_GetSyncGroupTrackPos(group), -1.0f);  // no track yet
  EXPECT_EQ(Audio_PlayInSyncGroup(group, short_track), 0);
  EXPECT_EQ(Audio_PlayInSyncGroup(group, long_track), 1);
  Audio_StartSyncGroup(group);
  GroupFrame(group);
  EXPECT_TRUE(Audio_SyncGroupIsPlaying(group));
  float last = 0.0f, highest = 0.0f;
  bool wrapped = false;
  for (int i = 0; i < 120; ++i) {
    GroupFrame(group);
    const float p = Audio_GetSyncGroupTrackPos(group);
    if (p + 0.1f < last) wrapped = true;
    highest = std::max(highest, p);
    last = p;
  }
  EXPECT_TRUE(wrapped);
  EXPECT_LE(highest, 0.55f);
  EXPECT_GT(highest, 0.4f);
  EXPECT_TRUE(Audio_SyncGroupIsPlaying(group));
  Audio_PauseSyncGroup(group);
  GroupFrame(group);
  EXPECT_TRUE(Audio_SyncGroupIsPaused(group));
  Audio_StopSyncGroup(group);
  GroupFrame(group);
  EXPECT_FALSE(Audio_SyncGroupIsPlaying(group));
  Audio_DestroySyncGroup(group);
  EXPECT_EQ(Audio_GetSyncGroupTrackPos(group), -1.0f);
}

TEST_F(SyncGroupTest, AGroupWhoseTracksEndDrainsAndStops) {
  const int32_t a = OggSound("a", 22050, 2, 0.2);
  const int32_t group = ZZAL_SyncGroupCreate(false);
  ASSERT_EQ(Audio_PlayInSyncGroup(group, a), 0);
  Audio_StartSyncGroup(group);
  int i = 0;
  GroupFrame(group);
  ASSERT_TRUE(Audio_SyncGroupIsPlaying(group));
  for (; i < 200 && Audio_SyncGroupIsPlaying(group); ++i) GroupFrame(group);
  EXPECT_FALSE(Audio_SyncGroupIsPlaying(group));
  EXPECT_LT(i, 200);
}

TEST_F(SyncGroupTest, TracksMustMatchTheGroupAndFitInIt) {
  const int32_t stereo48 = OggSound("s48", 48000, 2, 0.1);
  const int32_t stereo44 = OggSound("s44", 44100, 2, 0.1);
  const int32_t mono48 = OggSound("m48", 48000, 1, 0.1);
  const int32_t wav = AddTone("plain.wav", 0.1);
  const int32_t group = ZZAL_SyncGroupCreate(false);
  ASSERT_EQ(Audio_PlayInSyncGroup(group, stereo48), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Audio_PlayInSyncGroup(group, stereo44), -1);
  EXPECT_EQ(Audio_PlayInSyncGroup(group, mono48), -1);
  EXPECT_EQ(Audio_PlayInSyncGroup(group, wav), -1);
  EXPECT_EQ(Audio_PlayInSyncGroup(group, 999), -1);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("Sync group 0 uses assets with a sample rate of 48000Hz, but asset s44 has a sample rate of "
                      "44100Hz"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("Sync group 0 uses assets with 2 channel(s), but asset m48 has 1 channel(s)"), std::string::npos);
  EXPECT_NE(said.find("Error: cannot play uncompressed sounds in a sync group"), std::string::npos);
  EXPECT_NE(said.find("Error: no sound exists for soundid 999"), std::string::npos);
  for (int i = 1; i < 32; ++i) EXPECT_EQ(Audio_PlayInSyncGroup(group, stereo48), i);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Audio_PlayInSyncGroup(group, stereo48), 32);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Warning: Audio sync groups cannot contain more than 32 tracks."),
            std::string::npos);
  EXPECT_EQ(OggAudio().SyncGroup(group)->TracksInUse(), 32);
}

TEST_F(SyncGroupTest, TwoFullScaleTracksClampAtTheLimits) {
  const int32_t a = OggSound("loud_a", 22050, 1, 0.3, "square 100 vol 1.0");
  const int32_t b = OggSound("loud_b", 22050, 1, 0.3, "square 100 vol 1.0");
  const int32_t group = ZZAL_SyncGroupCreate(false);
  Audio_PlayInSyncGroup(group, a);
  Audio_PlayInSyncGroup(group, b);
  Audio_StartSyncGroup(group);
  GroupFrame(group);
  ALCcontext_struct* context = alcGetCurrentContext();
  int16_t lowest = 0, highest = 0;
  {
    std::lock_guard<std::mutex> hold(context->mutex);
    for (ALbuffer_struct* buffer = context->bufferHead; buffer != nullptr; buffer = buffer->next) {
      if (buffer->format != AL_FORMAT_MONO16 || buffer->size != kOggFillBytes || buffer->data == nullptr) continue;
      const auto* s = static_cast<const int16_t*>(buffer->data);
      for (int32_t i = 0; i < buffer->size / 2; ++i) {
        lowest = std::min(lowest, s[i]);
        highest = std::max(highest, s[i]);
      }
    }
  }
  EXPECT_EQ(highest, 32767);
  EXPECT_EQ(lowest, -32767);
}

// A stream destroyed while a group holds it as a track, before the group
// starts it or while it plays, keeps its record until the group lets it go:
// the group goes on reading it.
TEST_F(SyncGroupTest, AStreamDestroyedWhileAGroupHoldsItStaysUntilTheGroupGoes) {
  OggSound("stream", 22050, 1, 0.5);
  const std::string path = dir_ + "/stream.ogg";
  for (const bool started : {false, true}) {
    SCOPED_TRACE(started ? "destroyed while playing" : "destroyed before the start");
    const int32_t stream = Audio_CreateStream(path.c_str());
    const int32_t group = ZZAL_SyncGroupCreate(true);
    ASSERT_EQ(Audio_PlayInSyncGroup(group, stream), 0);
    if (started) {
      Audio_StartSyncGroup(group);
      GroupFrame(group);
    }
    EXPECT_EQ(Audio_DestroyStream(stream), 1);
    EXPECT_EQ(Audio_GetSoundAsset(stream), nullptr);
    Audio_Tick();
    ExpectStartedGroupPlays(group, 30);
    const size_t slot = static_cast<size_t>(stream - kSoundIdStream);
    ASSERT_LT(slot, AudioFront().streams.size());
    EXPECT_NE(AudioFront().streams[slot], nullptr);
    Audio_DestroySyncGroup(group);
    Audio_Tick();
    EXPECT_EQ(AudioFront().streams[slot], nullptr);
  }
}

// An audio group unloaded while a sync group plays one of its sounds stops
// that group and keeps its block until the group's thread has closed the
// tracks (a start the game posts meanwhile is stopped too); a sync group
// that only holds the sound, never started, does not hold the unload up.
TEST_F(SyncGroupTest, AnAudioGroupUnloadedUnderASyncGroupWaitsForItsTracksToClose) {
  OggSound("member", 22050, 1, 0.5);
  std::ifstream in(dir_ + "/member.ogg", std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(bytes.empty());
  const int32_t sound = AddGroupOneOgg("member_of_music.ogg");
  AudioGroup_RefuseThreadsForTests(true);
  for (const bool started : {true, false}) {
    SCOPED_TRACE(started ? "playing" : "never started");
    uint8_t* block = LoadGroupOne(bytes);
    ASSERT_NE(block, nullptr);
    Audio_UpdateNow();
    ASSERT_TRUE(AudioGroup_IsLoaded(1));
    const CSoundAsset* asset = Audio_GetSoundAsset(sound);
    ASSERT_EQ(asset->compressedData, block);

    const int32_t group = ZZAL_SyncGroupCreate(true);
    ASSERT_EQ(Audio_PlayInSyncGroup(group, sound), 0);
    if (started) {
      Audio_StartSyncGroup(group);
      GroupFrame(group);
      ASSERT_TRUE(Audio_SyncGroupIsPlaying(group));
    }
    ASSERT_TRUE(AudioGroup_Unload(1));
    Audio_UpdateNow();
    EXPECT_FALSE(AudioGroup_IsLoaded(1));
    if (started) {
      // The group's thread has not passed yet: its tracks still read the block.
      EXPECT_EQ(asset->compressedData, block);
      Audio_StartSyncGroup(group);
      Audio_UpdateNow();
      EXPECT_EQ(asset->compressedData, block);
      GroupFrame(group);
      EXPECT_FALSE(Audio_SyncGroupIsPlaying(group));
      Audio_UpdateNow();
    }
    EXPECT_EQ(asset->compressedData, nullptr);
    EXPECT_EQ(AudioGroup_LoadProgress(1), 0);
    Audio_DestroySyncGroup(group);
  }
  AudioGroup_RefuseThreadsForTests(false);
  for (const AsyncPostedData& d : AsyncEvent_TakeQueued()) DS_DestroyMap(d.map_index);
  AsyncEvent_Reset();
}

// A sync group started while the audio group of one of its sounds is
// unloaded refuses the start, as adding the sound then is refused, and
// plays once the audio group is loaded again: the start failed to open the
// unloaded sound, and the next update destroyed the group, whose index went
// to the next group made, so the game's later calls reached that group.
TEST_F(SyncGroupTest, AGroupStartedWhileItsSoundsAudioGroupIsUnloadedWaitsForTheLoad) {
  OggSound("member", 22050, 1, 0.5);
  std::ifstream in(dir_ + "/member.ogg", std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(bytes.empty());
  const int32_t sound = AddGroupOneOgg("member_of_music.ogg");
  AudioGroup_RefuseThreadsForTests(true);
  ASSERT_NE(LoadGroupOne(bytes), nullptr);
  Audio_UpdateNow();
  const int32_t group = ZZAL_SyncGroupCreate(true);
  ASSERT_EQ(Audio_PlayInSyncGroup(group, sound), 0);
  ASSERT_TRUE(AudioGroup_Unload(1));
  Audio_UpdateNow();
  ASSERT_FALSE(AudioGroup_IsLoaded(1));

  testing::internal::CaptureStdout();
  Audio_StartSyncGroup(group);
  for (int i = 0; i < 3; ++i) {
    GroupFrame(group);
    Audio_UpdateNow();
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("member_of_music.ogg: Audio Group 1 is not loaded"), std::string::npos) << out;
  EXPECT_EQ(out.find("failed to open"), std::string::npos) << out;
  EXPECT_FALSE(Audio_SyncGroupIsPlaying(group));
  ASSERT_NE(OggAudio().SyncGroup(group), nullptr);
  const int32_t other = ZZAL_SyncGroupCreate(true);
  EXPECT_NE(other, group);

  ASSERT_NE(LoadGroupOne(bytes), nullptr);
  Audio_UpdateNow();
  ExpectStartedGroupPlays(group, 10);
  EXPECT_EQ(OggAudio().SyncGroup(other)->TracksInUse(), 0);
  Audio_DestroySyncGroup(group);
  Audio_DestroySyncGroup(other);
  AudioGroup_RefuseThreadsForTests(false);
  for (const AsyncPostedData& d : AsyncEvent_TakeQueued()) DS_DestroyMap(d.map_index);
  AsyncEvent_Reset();
}

// The same group on its own thread, as a game runs it: the thread refills
// the group's buffers while the device mixes, the position moves on in real
// time, a stop takes effect and destroying the group ends the thread.
class SyncGroupThreadTest : public SyncGroupTest {
 protected:
  void SetUp() override {
    SyncGroupTest::SetUp();
    Ogg_ManualSyncPassesForTests(false);
  }
  void TearDown() override {
    Ogg_SyncPassPeriodForTests(0);
    SyncGroupTest::TearDown();
  }
  // Mixes and waits until `done` holds, for at most `seconds`.
  template <typename Done>
  bool MixUntil(Done done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      Pump(441);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }
};

TEST_F(SyncGroupThreadTest, TheGroupsThreadPlaysItAndEndsWithIt) {
  const int32_t track = OggSound("threaded", 22050, 1, 2.0);
  const int32_t group = ZZAL_SyncGroupCreate(false);
  ASSERT_EQ(Audio_PlayInSyncGroup(group, track), 0);
  Audio_StartSyncGroup(group);
  ASSERT_TRUE(MixUntil([&] { return Audio_SyncGroupIsPlaying(group); }, 5)) << "the thread never started the group";
  ASSERT_TRUE(MixUntil([&] { return Audio_GetSyncGroupTrackPos(group) > 0.1f; }, 5))
      << "position " << Audio_GetSyncGroupTrackPos(group);
  Audio_PauseSyncGroup(group);
  ASSERT_TRUE(MixUntil([&] { return Audio_SyncGroupIsPaused(group); }, 5));
  Audio_StopSyncGroup(group);
  ASSERT_TRUE(MixUntil([&] { return !Audio_SyncGroupIsPlaying(group); }, 5));
  Audio_DestroySyncGroup(group);  // joins the thread
  EXPECT_EQ(Audio_GetSyncGroupTrackPos(group), -1.0f);
}

// A sync group's thread waits between its passes; a stop ends that wait at
// once, so the thread that joins it (a destroy on the main thread) does not
// wait out the rest of the period: with an hour between passes the stop
// still returns.
TEST_F(SyncGroupThreadTest, AStopWakesTheGroupsThreadFromItsWaitBetweenPasses) {
  Ogg_SyncPassPeriodForTests(int64_t{3600} * 1000000000);
  SOggSyncGroup group;
  group.Setup(0, 1);
  // The first pass has run: the thread is in its wait, or about to be.
  for (int i = 0; i < 100000 && group.PassesRun() == 0; ++i) std::this_thread::yield();
  ASSERT_GE(group.PassesRun(), 1);
  group.StopThread();
  EXPECT_EQ(group.PassesRun(), 1);
}

}  // namespace
