// Voices: allocation, reuse and stealing, the faded stop, instance ids, the
// source count, gains, pitch, track position, loop points, listener masks
// and the life cycle across a restart.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "audio/audio_groups.h"
#include "audio/audio_state.h"
#include "audio/audio_world.h"
#include "audio/ogg_audio.h"

namespace {

// Checks voices, the playing instances of sounds, against the AL sources they drive. A play takes
// a voice, whose sourceIndex picks its source, and returns an id counting up from 400001; the
// tests then compare the voice's record with the source's own fields. Time moves by hand in
// separate ways: Pump mixes output frames, Audio_Tick carries out fades, delayed stops and
// listener changes, and clock_.Advance sets how far a ramp has come. The order of these calls is
// therefore part of what many tests check. Sources are made on first need, and changing their
// number deletes the voices.
class VoicesTest : public AudioWorld {};

// The ids of the context's sources in its list's order.
std::vector<int32_t> ContextSourceIds() {
  std::vector<int32_t> ids;
  ALCcontext_struct* context = alcGetCurrentContext();
  // After a shutdown there may be no context; the empty list lets callers check that no source is
  // left.
  if (context == nullptr) return ids;
  // The list is shared with the mixing side, so the lock is held for the whole walk.
  std::lock_guard<std::mutex> hold(context->mutex);
  for (ALsource_struct* s = context->sourceHead; s != nullptr; s = s->next) ids.push_back(s->id);
  return ids;
}

TEST_F(VoicesTest, StartUpMakes128SourcesAndIdsStartAt400001) {
  EXPECT_EQ(Audio_SourceCount(), 128);
  EXPECT_EQ(Audio_VoiceLimit(), 128);
  const int32_t s = AddTone("a.wav", 1.0);
  EXPECT_EQ(Play(s), 400001);
  EXPECT_EQ(Play(s), 400002);
  EXPECT_EQ(Audio_Voices().size(), 2u);
  CSoundInstance* v = Audio_GetSoundInstance(400001);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(StateOf(v), AL_PLAYING);
  EXPECT_STREQ(Audio_GetName(400002), "a");
}

TEST_F(VoicesTest, FullTableStealsOnlyForAHigherPriority) {
  const int32_t s = AddTone("long.wav", 2.0);
  // Looping voices do not run out, so the table stays full however long the test takes.
  for (int i = 0; i < 128; ++i) ASSERT_GT(Play(s, 5.0, true), 0);
  const int32_t first = 400001;
  EXPECT_EQ(Play(s, 5.0), -1) << "equal priority steals nothing";
  const int32_t id = Play(s, 6.0);
  ASSERT_GT(id, 0);
  EXPECT_EQ(Audio_GetSoundInstance(first), nullptr) << "the first voice of priority 5 was taken";
  EXPECT_EQ(Audio_GetSoundInstance(id)->sourceIndex, 0);
  // The stolen voice's record already belongs to the new sound, yet the stop event delivered by
  // this tick still carries the old id.
  Audio_Tick();
  const std::vector<AudioStoppedEvent> stopped = TakeStopped();
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].instanceId, first);
  EXPECT_EQ(stopped[0].stopped, 1);
}

TEST_F(VoicesTest, AFadingVoiceIsTakenFirstAndAFinishedOneIsReused) {
  const int32_t s = AddTone("long.wav", 2.0);
  const int32_t shortSound = AddTone("short.wav", 0.01);
  // These take indexes 0 to 126 and leave exactly one place, index 127, for the short sound.
  for (int i = 0; i < 127; ++i) ASSERT_GT(Play(s, 5.0, true), 0);
  const int32_t blip = Play(shortSound, 5.0);
  ASSERT_GT(blip, 0);
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_FALSE(Audio_IsPlaying(blip)) << "the short sound ended";
  // Priority 0 is below the 5 of the looping voices, so this play can't succeed by stealing one;
  // it has to get the finished voice's place.
  const int32_t reuse = Play(s, 0.0);
  ASSERT_GT(reuse, 0) << "the finished voice is reused without a new one";
  EXPECT_EQ(Audio_Voices().size(), 128u);
  EXPECT_EQ(Audio_GetSoundInstance(reuse)->sourceIndex, 127);

  // Ids started at 400001 for index 0, so 400010 is the voice at index 9, which the next play is
  // expected to take.
  Audio_StopSound(400010);
  const int32_t taken = Play(shortSound, 0.0);
  ASSERT_GT(taken, 0) << "priority -1e9 of the fading voice is below any";
  EXPECT_EQ(Audio_GetSoundInstance(taken)->sourceIndex, 9);
}

TEST_F(VoicesTest, AFadedStopSilencesAtOnceAndStopsAfterThreeTicks) {
  const int32_t s = AddTone("a.wav", 2.0);
  const int32_t id = Play(s, 1.0, true);
  // The pointer is fetched before the stop, because looking the id up fails as soon as the fade
  // begins.
  CSoundInstance* v = Audio_GetSoundInstance(id);
  Audio_StopSound(id);
  EXPECT_EQ(Audio_GetSoundInstance(id), nullptr) << "a fading voice is not found";
  EXPECT_FALSE(Audio_SoundExists(id));
  EXPECT_EQ(v->stopping, 1);
  // The gain drops to 0 at once while the source goes on playing; it is stopped by the second
  // tick, and the event is collected after one more.
  EXPECT_FLOAT_EQ(AL_FindSource(alcGetCurrentContext(), v->Source())->gain, 0.0f);
  Audio_Tick();
  EXPECT_EQ(StateOf(v), AL_PLAYING);
  Audio_Tick();
  EXPECT_EQ(v->stopping, 0) << "the third count stopped it";
  EXPECT_EQ(v->active, 0);
  EXPECT_EQ(StateOf(v), AL_STOPPED);
  Audio_Tick();
  const std::vector<AudioStoppedEvent> stopped = TakeStopped();
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].instanceId, id);
  EXPECT_EQ(stopped[0].soundId, s);
  EXPECT_EQ(stopped[0].stopped, 1);
}

// The rows fit n + n mod 4 with a floor of 4: 3 gives 3 + 3 = 6, 5 gives 5 + 1 = 6, 7 gives 10 and
// 127 gives 130, while 1 gives 2 and is raised to 4.
TEST_F(VoicesTest, ChannelCountRoundsUpAndStopsEverything) {
  const struct {
    int32_t asked, sources;
  } cases[] = {{1, 4}, {2, 4}, {3, 6}, {4, 4}, {5, 6}, {7, 10}, {8, 8}, {127, 130}};
  const int32_t s = AddTone("a.wav", 1.0);
  for (const auto& c : cases) {
    ASSERT_GT(Play(s), 0);
    // Read before the call, since afterwards the counts agree either way. Asking for 2 right after
    // 1 finds 4 sources already there, so that row skips the checks for deleted voices.
    const bool changes = Audio_SourceCount() != c.sources;
    Audio_SetChannelCount(c.asked);
    EXPECT_EQ(Audio_SourceCount(), c.sources) << c.asked;
    if (!changes) continue;
    EXPECT_TRUE(Audio_Voices().empty()) << "every voice is deleted";
    const int32_t id = Play(s);
    EXPECT_EQ(Audio_GetSoundInstance(id)->sourceIndex, 0) << "the next play makes voice 0";
  }
  // Brings the count from 130 to 8 first, so that the captured call below asks for the current
  // number.
  Audio_SetChannelCount(8);
  testing::internal::CaptureStdout();
  Audio_SetChannelCount(8);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the current count changes nothing";
  testing::internal::CaptureStdout();
  Audio_SetChannelCount(5);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Audio setting channel count to 6\n");
  // Counts that could never be made (the largest ints would overflow in the
  // rounding) keep the sources and the playing voices as they are.
  const int32_t playing = Play(s);
  ASSERT_GT(playing, 0);
  // INT32_MAX leaves 3 and INT32_MAX - 1 leaves 2 modulo 4, so adding the remainder would pass the
  // int range. The other values would still fit an int and are refused as well.
  for (int32_t asked : {INT32_MAX, INT32_MAX - 1, INT32_MAX - 2, 1 << 30, 65537}) {
    testing::internal::CaptureStdout();
    Audio_SetChannelCount(asked);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("too large"), std::string::npos) << asked;
    EXPECT_EQ(Audio_SourceCount(), 6) << asked;
    EXPECT_TRUE(Audio_IsPlaying(playing)) << asked;
  }
}

TEST_F(VoicesTest, ARestartKeepsTheIdsAndMakesOneSourceMore) {
  const int32_t s = AddTone("a.wav", 1.0);
  EXPECT_EQ(Play(s), 400001);
  Audio_Shutdown();
  Audio_Startup();
  // The 128 sources from before are carried over and one is added, without rounding; further down,
  // 5 becomes 6 and then 7 in the same way.
  EXPECT_EQ(Audio_SourceCount(), 129);
  const int32_t again = AddTone("b.wav", 1.0);
  // Because the counter survives the restart, an id kept from before it can't come to name a new
  // voice.
  EXPECT_EQ(Play(again), 400002) << "ids go on from the counter";
  Audio_SetChannelCount(5);
  Audio_Shutdown();
  Audio_Startup();
  EXPECT_EQ(Audio_SourceCount(), 7) << "the channel setting is carried over";
}

TEST_F(VoicesTest, PitchIsClamped) {
  const int32_t s = AddTone("a.wav", 1.0);
  const struct {
    float asked, kept;
  } cases[] = {{0.0f, 0.0039f}, {-3.0f, 0.0039f}, {1000.0f, 256.0f}, {NAN, 0.0039f}, {2.5f, 2.5f}};
  for (const auto& c : cases) {
    Audio_SetPitch(s, c.asked);
    EXPECT_FLOAT_EQ(Audio_GetPitch(s), c.kept) << c.asked;
  }
  // The sound still has the 2.5 of the last row, so the voice's 0.5 reaches the source as 1.25.
  const int32_t id = Play(s);
  Audio_SetPitch(id, 0.5f);
  EXPECT_FLOAT_EQ(SourceOf(id)->pitch, 0.5f * 2.5f) << "the effective pitch: sound x voice";
  EXPECT_FLOAT_EQ(Audio_GetPitch(99), 1.0f);
}

TEST_F(VoicesTest, GainsSetAtOnceOrRampOverTicks) {
  const int32_t s = AddTone("a.wav", 2.0);
  const int32_t a = Play(s, 0, true);
  const int32_t b = Play(s, 0, true);
  // A time of 0 applies at once, without a tick, and a gain set on the sound reaches both of its
  // voices.
  Audio_SetGain(s, 0.5f, 0);
  EXPECT_FLOAT_EQ(SourceOf(a)->gain, 0.5f);
  EXPECT_FLOAT_EQ(SourceOf(b)->gain, 0.5f);
  // The ramp runs from 0.5 to 1.0 in 500 ms. After 250 ms (250000000 ns) it is halfway, at 0.75;
  // after 550 ms it rests exactly at 1.0 and does not overshoot.
  Audio_SetGain(s, 1.0f, 500);
  clock_.Advance(250000000);
  Audio_Tick();
  EXPECT_NEAR(SourceOf(a)->gain, 0.75f, 1e-4f);
  clock_.Advance(300000000);
  Audio_Tick();
  EXPECT_FLOAT_EQ(SourceOf(b)->gain, 1.0f);
  Audio_SetGain(a, -2.0f, 0);
  EXPECT_FLOAT_EQ(Audio_GetGain(a), 0.0f) << "below 0 becomes 0";
  EXPECT_FLOAT_EQ(Audio_GetGain(999999), 0.0f);
}

// A fade over a time past the clock's range (huge or infinite) goes on from
// the gain the voice had instead of ending at once at its target; the same
// for a group's fade.
TEST_F(VoicesTest, FadesOverTimesPastTheClocksRangeGoOn) {
  const int32_t s = AddTone("a.wav", 2.0);
  // In milliseconds: 1e13 ms is 1e19 ns, just past the roughly 9.2e18 that a signed 64-bit count
  // can hold.
  const float times[] = {1e13f, 1e30f, FLT_MAX, std::numeric_limits<float>::infinity()};
  for (const float ms : times) {
    SCOPED_TRACE(ms);
    const int32_t a = Play(s, 0, true);
    Audio_SetGain(a, 0.0f, ms);
    for (int tick = 0; tick < 3; ++tick) {
      clock_.Advance(100000000);
      Audio_Tick();
    }
    // The 300 ms that have passed are a vanishing part of such a fade, so the gain must still read
    // about 1.
    EXPECT_NEAR(Audio_GetGain(a), 1.0f, 1e-3f);
    ASSERT_NE(SourceOf(a), nullptr);
    EXPECT_NEAR(SourceOf(a)->gain, 1.0f, 1e-3f);
    Audio_StopSound(a);
  }
  AudioGroup_Add("audiogroup_default");
  AudioGroup_SetGain(0, 0.0f, std::numeric_limits<float>::infinity());
  clock_.Advance(100000000);
  Audio_Tick();
  EXPECT_NEAR(AudioGroup_Gain(0), 1.0f, 1e-3f);
}

// The audio layer takes no infinite gain: a stored gain, a product of gains
// or a ramp's end past the float range reaches it held at FLT_MAX, and a
// ramp towards such a gain never reads NaN on the way.
TEST_F(VoicesTest, GainsPastTheFloatRangeReachTheSourceHeld) {
  const float inf = std::numeric_limits<float>::infinity();
  const int32_t s = AddTone("a.wav", 2.0);
  struct Case {
    const char* what;
    float sound_gain;
    float voice_gain;
  };
  // In the last row each gain is finite by itself, but their product of 1e60 is far beyond
  // FLT_MAX, about 3.4e38.
  const Case cases[] = {
      {"an infinite voice gain", 1.0f, inf},
      {"an infinite sound gain", inf, 1.0f},
      {"a product past the range", 1e30f, 1e30f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t a = Play(s, 0, true);
    Audio_SetGain(s, c.sound_gain, 0);
    Audio_SetGain(a, c.voice_gain, 0);
    Audio_Tick();
    ASSERT_NE(SourceOf(a), nullptr);
    EXPECT_EQ(SourceOf(a)->gain, FLT_MAX);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    Audio_StopSound(a);
    // The sound outlives the row, so its gain goes back to 1 or the next row would multiply by it.
    Audio_SetGain(s, 1.0f, 0);
  }

  const int32_t b = Play(s, 0, true);
  Audio_SetGain(b, inf, 500);
  // The tick comes before the clock moves, so the first one sees no elapsed time. A plain
  // interpolation would compute 0 times infinity there, which is NaN.
  for (int tick = 0; tick < 3; ++tick) {
    Audio_Tick();
    EXPECT_FALSE(std::isnan(Audio_GetGain(b))) << "tick " << tick;
    EXPECT_FALSE(std::isnan(SourceOf(b)->gain)) << "tick " << tick;
    clock_.Advance(100000000);
  }
  // With the 300 ms of the loop this makes 800 ms, past the end of the 500 ms ramp.
  clock_.Advance(500000000);
  Audio_Tick();
  EXPECT_EQ(Audio_GetGain(b), inf) << "the stored gain is the one asked for";
  EXPECT_EQ(SourceOf(b)->gain, FLT_MAX);

  Audio_SetMasterGain(0, inf);
  Audio_Tick();
  EXPECT_EQ(alcGetCurrentContext()->listenerGain, FLT_MAX);
}

// Pitches the audio layer refuses (infinite, not a number, a product past
// the float range with an emitter's pitch) reach it held, as gains do: the
// source kept the pitch of the sound it played before, with an error line.
TEST_F(VoicesTest, PitchesPastTheFloatRangeReachTheSourceHeld) {
  const float inf = std::numeric_limits<float>::infinity();
  const int32_t s = AddTone("a.wav", 2.0);
  const int32_t e = Audio_CreateEmitter();
  const struct {
    const char* what;
    double request;
    float emitter;  // 0: not on an emitter
    float kept;
  } cases[] = {
      {"an infinite request", static_cast<double>(inf), 0.0f, FLT_MAX},
      {"a request that is not a number", NAN, 0.0f, 0.001f},
      {"an infinite emitter pitch", 1.0, inf, FLT_MAX},
      {"a product past the range", 200.0, 1e37f, FLT_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The voice's source played another pitch first.
    const int32_t before = Play(s);
    // Leaves 2.0 on the source, a value no row expects, so a pitch that the layer refused would
    // show up as a leftover.
    Audio_SetPitch(before, 2.0f);
    Audio_StopAll(true);
    Audio_SetEmitterPitch(e, c.emitter);
    CAudioPlayParams p;
    p.sound = s;
    p.pitch = c.request;
    if (c.emitter != 0.0f) {
      p.type = 2;
      p.emitter = e;
    }
    // Clears an error left by earlier calls, which could otherwise be reported during this play.
    alGetError();
    testing::internal::CaptureStdout();
    const int32_t id = Audio_PlaySound(p);
    // The capture ends before the ASSERT, which leaves the test on failure and would leave stdout
    // captured.
    const std::string said = testing::internal::GetCapturedStdout();
    ASSERT_GT(id, 0);
    EXPECT_EQ(SourceOf(id)->pitch, c.kept);
    EXPECT_EQ(said.find("OpenAL error"), std::string::npos) << said;
    Audio_StopAll(true);
  }
}

TEST_F(VoicesTest, TrackPositionFollowsThePassesAndTheStoredPositionOnlyBelowTheLength) {
  const int32_t s = AddTone("a.wav", 1.0);
  const int32_t id = Play(s);
  // Ten passes of 480 frames are 4800 frames, 0.1 s at 48 kHz; the tolerance of 0.011 allows for
  // about one pass of 10 ms.
  for (int i = 0; i < 10; ++i) Pump(480);
  EXPECT_NEAR(Audio_GetTrackPosition(id), 0.1, 0.011) << "4800 frames at 48 kHz";
  // 5.0 lies beyond the 1 s length, so the stored position stays at 0 and is not cut to the end.
  Audio_SetTrackPosition(s, 5.0f);
  EXPECT_FLOAT_EQ(Audio_GetTrackPosition(s), 0.0f) << "beyond the length nothing is stored";
  Audio_SetTrackPosition(s, 0.25f);
  EXPECT_FLOAT_EQ(Audio_GetTrackPosition(s), 0.25f) << "a sound id answers the stored position";
  const int32_t later = Play(s);
  EXPECT_NEAR(Audio_GetTrackPosition(later), 0.25, 1e-3) << "a play without an offset starts there";
  Audio_SetTrackPosition(later, 0.5f);
  EXPECT_NEAR(Audio_GetTrackPosition(later), 0.5, 1e-3);
}

// Start offsets and track positions the audio layer refuses (negative but
// not the -1 of "none", not a number, infinite) reach it held: a play starts
// at the start or at the end, a seek goes to the end, and no error line is
// printed (the layer refused them with one and left the source at 0).
TEST_F(VoicesTest, StartOffsetsAndPositionsTheLayerRefusesReachItHeld) {
  const float inf = std::numeric_limits<float>::infinity();
  const int32_t s = AddTone("a.wav", 1.0);
  // Offsets are in seconds and the source counts frames of the sound's own rate: 0.5 s is frame
  // 11025, and 22050 is the end of this 1 s tone.
  const struct {
    const char* what;
    double offset;
    uint32_t frame;
  } cases[] = {
      {"a negative offset", -0.5, 0u},
      {"an offset that is not a number", NAN, 0u},
      {"an infinite offset", static_cast<double>(inf), 22050u},
      {"a huge offset", 1e30, 22050u},
      {"an offset inside the sound", 0.5, 11025u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CAudioPlayParams p;
    p.sound = s;
    p.offset = c.offset;
    alGetError();
    testing::internal::CaptureStdout();
    const int32_t id = Audio_PlaySound(p);
    const std::string said = testing::internal::GetCapturedStdout();
    ASSERT_GT(id, 0);
    EXPECT_EQ(SourceOf(id)->offset, c.frame);
    EXPECT_EQ(said.find("OpenAL error"), std::string::npos) << said;
    Audio_StopAll(true);
  }
  const int32_t id = Play(s);
  alGetError();
  testing::internal::CaptureStdout();
  // The same hold for a voice that is already playing, reached through the seek and not through
  // the start offset.
  Audio_SetTrackPosition(id, inf);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(SourceOf(id)->offset, 22050u) << "an infinite position is the end";
  EXPECT_EQ(said.find("Set track position failed"), std::string::npos) << said;
}

TEST_F(VoicesTest, LoopPointsLiveOnTheSharedBuffer) {
  const int32_t s = AddTone("loop.wav", 1.0);
  const int32_t a = Play(s, 0, true);
  const int32_t b = Play(s, 0, true);
  ALbuffer_struct* buffer = SourceOf(a)->currentBuffer;
  ASSERT_EQ(buffer, SourceOf(b)->currentBuffer);
  // Loop points are kept in frames of the 22050 Hz buffer, so 0.5 s is 11025. The 0.25 s below is
  // 5512.5 and drops its fraction to 5512.
  Audio_SetLoopEnd(a, 0.5);
  EXPECT_EQ(buffer->loopEnd, 11025u) << "the other voice loops at the new point too";
  EXPECT_DOUBLE_EQ(Audio_GetLoopEnd(a), 0.5);
  Audio_SetLoopStart(b, 0.25);
  EXPECT_EQ(buffer->loopStart, 5512u);
  Audio_SetLoopEnd(s, 0.1);
  EXPECT_NEAR(Audio_GetLoopEnd(s), 0.1, 1e-9) << "the sound's own loop end";
  Audio_SetLoopEnd(s, 0.0);
  EXPECT_DOUBLE_EQ(Audio_GetLoopEnd(s), 0.0) << "0 is the end of the sound";
  EXPECT_DOUBLE_EQ(Audio_GetLoopEnd(a), 0.0) << "and every voice of it follows";
  EXPECT_TRUE(Audio_GetLoop(a));
  Audio_SetLoop(a, false);
  EXPECT_FALSE(Audio_GetLoop(a));
  EXPECT_EQ(SourceOf(a)->looping, 0);
}

TEST_F(VoicesTest, ListenerMasksRouteVoices) {
  const int32_t s = AddTone("a.wav", 1.0);
  CAudioPlayParams p;
  p.sound = s;
  // A bit mask: 2 shares no bit with the listener's 1, so the voice plays but adds nothing to the
  // output.
  p.listenerMask = 2;
  const int32_t unheard = Audio_PlaySound(p);
  offline_.ClearOutput();
  for (int i = 0; i < 4; ++i) Pump(480);
  EXPECT_EQ(OutputEnergy(), 0.0) << "no listener of mask 2";
  EXPECT_EQ(Audio_GetSoundListenerMask(unheard), 2u);
  Audio_SetSoundListenerMask(unheard, 1);
  // Drops the silent frames, so the energy measured next comes from the new mask alone.
  offline_.ClearOutput();
  for (int i = 0; i < 4; ++i) Pump(480);
  EXPECT_GT(OutputEnergy(), 1.0);
  EXPECT_EQ(Audio_GetSoundListenerMask(s), 1u);
}

TEST_F(VoicesTest, TheListenerReachesALAtTheNextTick) {
  ALCcontext_struct* context = alcGetCurrentContext();
  // Sends anything still waiting first, so the 0 read below can only mean that the new position
  // has not been passed on yet.
  Audio_Tick();
  Audio_SetListenerPosition(0, 10, 20, 30);
  // There is no listener 1, as the lookup below returning 1 shows, so these values must not turn
  // up in the context.
  Audio_SetListenerPosition(1, 99, 99, 99);
  EXPECT_EQ(context->listenerPosition[0], 0.0f);
  Audio_Tick();
  EXPECT_EQ(context->listenerPosition[0], 10.0f);
  EXPECT_EQ(context->listenerPosition[2], 30.0f);
  float data[12];
  ASSERT_EQ(Audio_GetListenerData(0, data), 0);
  EXPECT_EQ(data[8], 1.0f) << "start-up looks along +z";
  EXPECT_EQ(Audio_GetListenerData(1, data), 1);
  // Held at 0 and visible in the context without a tick, unlike the position above.
  Audio_SetMasterGain(0, -1.0f);
  EXPECT_EQ(Audio_GetMasterGain(0), 0.0f);
  EXPECT_EQ(context->listenerGain, 0.0f);
}

TEST_F(VoicesTest, PauseResumeAndTheStoppingVoiceDoesNotExist) {
  const int32_t s = AddTone("a.wav", 1.0);
  const int32_t id = Play(s);
  Audio_PauseSound(s);
  EXPECT_TRUE(Audio_IsPaused(id));
  EXPECT_TRUE(Audio_IsPlaying(s)) << "a paused voice counts as playing";
  Audio_ResumeAll();
  EXPECT_FALSE(Audio_IsPaused(s));
  EXPECT_TRUE(Audio_SoundExists(id));
  // Stopping by sound id reaches its voices. They are only fading at this point, but count as gone
  // at once.
  Audio_StopSound(s);
  EXPECT_FALSE(Audio_SoundExists(id));
  EXPECT_FALSE(Audio_IsPlaying(id));
}

TEST_F(VoicesTest, StaleAndForgedVoiceIdsNameNothing) {
  const int32_t s = AddTone("a.wav", 1.0);
  const int32_t id = Play(s);
  Audio_SetChannelCount(8);  // every voice is deleted
  // An id that was valid, one not yet handed out and one far outside the range. Queries must
  // answer as for no sound, and the setters between them must simply do nothing.
  for (int32_t stale : {id, id + 1000, 2000000000}) {
    EXPECT_FALSE(Audio_IsPlaying(stale));
    EXPECT_FALSE(Audio_SoundExists(stale));
    EXPECT_EQ(Audio_GetName(stale), nullptr);
    Audio_SetGain(stale, 0.5f, 0);
    Audio_StopSound(stale);
    Audio_SetTrackPosition(stale, 0.1f);
    EXPECT_FLOAT_EQ(Audio_GetSoundLength(stale), -1.0f);
  }
}

TEST_F(VoicesTest, ActiveSourceRecords) {
  const int32_t s = AddTone("named.wav", 1.0);
  const int32_t id = Play(s);
  // This counts the sources that exist, not those playing: one voice is in use and the answer is
  // still 128.
  ASSERT_EQ(Audio_CountActiveSources(), 128);
  std::vector<ActiveSourceInfo> records(128);
  Audio_GetActiveSources(records.data());
  const ActiveSourceInfo& r = records[static_cast<size_t>(Audio_GetSoundInstance(id)->sourceIndex)];
  EXPECT_EQ(r.id, Audio_GetSoundInstance(id)->Source());
  EXPECT_STREQ(r.bufferName, "named.wav");
  EXPECT_EQ(r.state, 1);
  // Source 5 has no voice, and an idle source reports buffer -1, the name "none" and state 0.
  EXPECT_EQ(records[5].bufferId, -1);
  EXPECT_STREQ(records[5].bufferName, "none");
  EXPECT_EQ(records[5].state, 0);
}

TEST_F(VoicesTest, TheVoicesSourcesAreMadeByTheFirstCallThatNeedsThemAndComeFirst) {
  struct Case {
    const char* first;
    std::function<void()> run;
    size_t others;  // sources of its own that it makes
  };
  const Case cases[] = {
      {"a sound played", [this] { ASSERT_GT(Play(AddTone("a.wav", 1.0)), 0); }, 0},
      {"the source records read", [] { EXPECT_GT(Audio_CountActiveSources(), 0); }, 0},
      {"a streaming thread set up",
       [] {
         // The channel for voice 5 has to use voice 5's source, so asking for the thread must make
         // the sources first.
         int32_t channel = -1;
         SOggThread* thread = OggAudio().GetThread(5, &channel);
         ASSERT_NE(thread, nullptr);
         ASSERT_GT(AudioFront().sources.size(), 5u);
         EXPECT_EQ(thread->Channel(channel)->source, AudioFront().sources[5]);
       },
       0},
      {"a sync group made", [] { EXPECT_GE(ZZAL_SyncGroupCreate(false), 0); }, 1},
  };
  // Set before any group is made, so the group in the last row gets its passes by hand and not
  // from a thread of its own.
  Ogg_ManualSyncPassesForTests(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    Audio_Shutdown();
    Audio_Startup();
    // Read again for each row, because every restart adds one source to the count.
    const size_t count = static_cast<size_t>(Audio_SourceCount());
    EXPECT_FALSE(Audio_SourcesMade());
    EXPECT_TRUE(AudioFront().sources.empty());
    EXPECT_TRUE(ContextSourceIds().empty()) << "none made at start";
    // An ASSERT that fails inside the lambda returns from the lambda only, so the checks below
    // still run.
    c.run();
    EXPECT_TRUE(Audio_SourcesMade());
    ASSERT_EQ(AudioFront().sources.size(), count);
    const std::vector<int32_t> ids = ContextSourceIds();
    ASSERT_EQ(ids.size(), count + c.others);
    // A source made for the sync group must come after the voices' sources, so a voice's number is
    // also its place in the context's list.
    for (size_t v = 0; v < count; ++v) {
      EXPECT_GT(AudioFront().sources[v], 0);
      EXPECT_EQ(ids[v], AudioFront().sources[v]) << "voice " << v << "'s source in its place";
    }
  }
  Audio_Shutdown();
  Ogg_ManualSyncPassesForTests(false);
  EXPECT_TRUE(ContextSourceIds().empty());
}

TEST_F(VoicesTest, SourcesNotMadeYetAreAskedForAgainOrDropped) {
  // A new channel count before the first sound: still none made, the new
  // number made by the first play.
  Audio_SetChannelCount(5);
  // The count answers with the number asked for, rounded from 5 to 6, even while no source exists
  // yet.
  EXPECT_EQ(Audio_SourceCount(), 6);
  EXPECT_FALSE(Audio_SourcesMade());
  EXPECT_TRUE(ContextSourceIds().empty());
  ASSERT_GT(Play(AddTone("a.wav", 1.0)), 0);
  EXPECT_EQ(AudioFront().sources.size(), 6u);
  EXPECT_EQ(ContextSourceIds().size(), 6u);
  // Deleted and asked for again without a sound: the shutdown makes none.
  Audio_StopAll(true);
  Audio_DeleteSources();
  EXPECT_TRUE(ContextSourceIds().empty());
  // This only notes a request for 9. The delete after it drops the request, so Audio_SourcesMade
  // then means that nothing is pending, not that sources exist.
  Audio_GenerateSources(9);
  Audio_DeleteSources();
  EXPECT_TRUE(Audio_SourcesMade()) << "nothing asked for any more";
  EXPECT_TRUE(ContextSourceIds().empty());
  Audio_GenerateSources(9);
  // Shutting down with a request still open must not make the sources just to delete them.
  Audio_Shutdown();
  EXPECT_TRUE(ContextSourceIds().empty());
}

TEST_F(VoicesTest, SourcesAskedForFromTwoThreadsAtOnceAreMadeOnce) {
  const size_t count = static_cast<size_t>(Audio_SourceCount());
  std::thread other([] { Audio_EnsureSources(); });
  // Both threads race to the first creation. If each made a set, the list would hold twice the
  // count, 256 in place of 128.
  Audio_EnsureSources();
  // Joined before the lists are read, so neither thread can still be adding to them.
  other.join();
  EXPECT_EQ(AudioFront().sources.size(), count);
  EXPECT_EQ(ContextSourceIds().size(), count);
}

}  // namespace
