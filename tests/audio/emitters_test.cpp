// Emitters: their table, setters and clamps, the voices on them, falloff
// models and the counts the debug commands read.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "audio/audio_bus.h"
#include "audio/audio_world.h"
#include "engine/debug_resource_counts.h"
#include "value/script_object.h"
#include "vm/script_fixture.h"

namespace {

// Drives the emitter functions and checks their effect on two sides: the emitter's own record, and
// the sources of the voices playing on it. A typical test creates an emitter, adds a tone, plays
// it through PlayOn and then reads the source behind the returned id. Gain, pitch, falloff and
// listener mask are checked straight after the setter, while positions need a pump and a tick
// first. Expected ids such as 0 and 1 depend on the emitter table being empty when a test starts.
class EmittersTest : public AudioWorld {
 protected:
  // Type 2 makes the play use the emitter field; the falloff tests use type 1 to play at a
  // position. Looping is the default so that the voice is still there when its source is read.
  // Returns what Audio_PlaySound gives: a positive id, or -1 when the emitter is missing.
  int32_t PlayOn(int32_t emitter, int32_t sound, bool loop = true) {
    CAudioPlayParams p;
    p.type = 2;
    p.emitter = emitter;
    p.sound = sound;
    p.loop = loop;
    return Audio_PlaySound(p);
  }
};

TEST_F(EmittersTest, AFreedEmitterComesBackWithItsDefaults) {
  const int32_t e0 = Audio_CreateEmitter();
  const int32_t e1 = Audio_CreateEmitter();
  EXPECT_EQ(e0, 0);
  EXPECT_EQ(e1, 1);
  // Values unlike the defaults, so that a record reused without a reset would show below.
  Audio_SetEmitterFalloff(e0, 1, 2, 3);
  Audio_SetEmitterPosition(e0, 5, 6, 7);
  EXPECT_EQ(Audio_FreeEmitter(e0), 0);
  EXPECT_EQ(Audio_FreeEmitter(e0), 1) << "no emitter any more";
  EXPECT_FALSE(Audio_EmitterExists(e0));
  // The freed slot 0 is handed out again rather than index 2.
  EXPECT_EQ(Audio_CreateEmitter(), 0);
  const CAudioEmitter* e = Audio_GetEmitter(0);
  EXPECT_EQ(e->falloffRef, 100.0f);
  EXPECT_EQ(e->falloffMax, 100000.0f);
  EXPECT_EQ(e->falloffFactor, 1.0f);
  EXPECT_EQ(e->x, 0.0f);
  EXPECT_EQ(e->bus, AudioBusManager_Get()->GetMainBus());
  int32_t bus = -1;
  EXPECT_EQ(Audio_GetEmitterBus(0, &bus), 0);
  EXPECT_EQ(bus, 0);

  // Two records after three creations: reusing slot 0 added none, so the last index stays 1.
  const ResourceTableCounts counts = Audio_EmitterTableCounts();
  EXPECT_EQ(counts.count, 2);
  EXPECT_EQ(counts.max_index, 1);
  EXPECT_EQ(counts.allocated, 2);
}

TEST_F(EmittersTest, LookupsWarnOnlyOutsideTheTable) {
  Audio_CreateEmitter();
  testing::internal::CaptureStdout();
  EXPECT_EQ(Audio_GetEmitter(-1), nullptr);
  EXPECT_EQ(Audio_GetEmitter(1000), nullptr);
  // One line for two lookups: -1 gives null silently, and 1000 gives null with a warning.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: Invalid audio emitter index (1000)\n");
  float out[3];
  // Here 1 means that no such emitter exists; 0 is success, as with the first free in the test
  // above.
  EXPECT_EQ(Audio_GetEmitterPosition(-1, out), 1);
  EXPECT_EQ(Audio_SetEmitterGain(-1, 1.0f), 1);
}

TEST_F(EmittersTest, GainAndPitchClampAtZeroAndReachTheVoicesAtOnce) {
  const int32_t e = Audio_CreateEmitter();
  const int32_t s = AddTone("a.wav", 1.0);
  const int32_t id = PlayOn(e, s);
  ASSERT_GT(id, 0);
  Audio_SetEmitterGain(e, -1.0f);
  float gain = 1.0f;
  Audio_GetEmitterGain(e, &gain);
  EXPECT_EQ(gain, 0.0f);
  EXPECT_EQ(SourceOf(id)->gain, 0.0f) << "its voices fall silent at once";
  // NaN equals nothing, itself included, so the check below would fail if it were stored as the
  // gain.
  Audio_SetEmitterGain(e, NAN);
  Audio_GetEmitterGain(e, &gain);
  EXPECT_EQ(gain, 0.0f);
  Audio_SetEmitterPitch(e, 2.0f);
  EXPECT_FLOAT_EQ(SourceOf(id)->pitch, 2.0f);
  // Distinct numbers for reference, maximum and factor, so that two swapped arguments would be
  // noticed.
  Audio_SetEmitterFalloff(e, 10, 20, 0.5f);
  EXPECT_EQ(SourceOf(id)->referenceDistance, 10.0f);
  EXPECT_EQ(SourceOf(id)->maxDistance, 20.0f);
  EXPECT_EQ(SourceOf(id)->rolloffFactor, 0.5f);
  Audio_SetEmitterListenerMask(e, 6);
  EXPECT_EQ(Audio_GetSoundListenerMask(id), 6u);
}

TEST_F(EmittersTest, PositionsReachTheVoicesAtTheNextTickAndFinishedVoicesLeave) {
  const int32_t e = Audio_CreateEmitter();
  const int32_t s = AddTone("long.wav", 1.0);
  const int32_t blip = AddTone("blip.wav", 0.005);
  const int32_t id = PlayOn(e, s);
  const int32_t shortId = PlayOn(e, blip, false);
  Audio_SetEmitterPosition(e, 30, 40, 50);
  // The voice started before the emitter moved, and its source still has the old place: unlike
  // gain, a position waits for the tick.
  EXPECT_EQ(SourceOf(id)->position[0], 0.0f);
  EXPECT_EQ(SourceOf(id)->relative, 0);
  // Enough output for the 0.005 tone to run out, while the looping one plays on.
  Pump(4800);
  Audio_Tick();
  EXPECT_EQ(SourceOf(id)->position[0], 30.0f);
  EXPECT_EQ(SourceOf(id)->position[2], 50.0f);
  const CAudioEmitter* em = Audio_GetEmitter(e);
  // The list keeps its length and the finished voice's entry turns null, so code that walks it
  // must expect null entries.
  ASSERT_EQ(em->voices.size(), 2u);
  EXPECT_EQ(em->voices[1], nullptr) << "the finished voice left the list on that tick";
  EXPECT_EQ(Audio_GetSoundInstance(shortId), nullptr);
}

// Falloff numbers the audio layer refuses (negative, infinite, not a
// number), given to a play at a position or to an emitter, reach the source
// held: it kept the falloff of the sound it played before, with an error
// line.
TEST_F(EmittersTest, FalloffsTheLayerRefusesReachTheSourceHeld) {
  const float inf = std::numeric_limits<float>::infinity();
  const int32_t s = AddTone("a.wav", 1.0);
  const int32_t e = Audio_CreateEmitter();
  const struct {
    float value;
    float kept;
  } cases[] = {{-5.0f, 0.0f}, {NAN, 0.0f}, {inf, FLT_MAX}};
  for (const auto& c : cases) {
    for (const bool onEmitter : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.value << (onEmitter ? " on an emitter" : " at a position"));
      // Leaves 7, 70 and 3 on a source and then stops it. If the next play skipped a refused
      // number, those old values would show instead of the held one: 0 for -5 and NaN, FLT_MAX for
      // infinity.
      CAudioPlayParams before;
      before.type = 1;
      before.sound = s;
      before.falloffRef = 7.0f;
      before.falloffMax = 70.0f;
      before.falloffFactor = 3.0f;
      ASSERT_GT(Audio_PlaySound(before), 0);
      Audio_StopAll(true);
      CAudioPlayParams p;
      p.sound = s;
      if (onEmitter) {
        p.type = 2;
        p.emitter = e;
        Audio_SetEmitterFalloff(e, c.value, c.value, c.value);
      } else {
        p.type = 1;
        p.falloffRef = p.falloffMax = p.falloffFactor = c.value;
      }
      testing::internal::CaptureStdout();
      const int32_t id = Audio_PlaySound(p);
      const std::string said = testing::internal::GetCapturedStdout();
      ASSERT_GT(id, 0);
      EXPECT_EQ(SourceOf(id)->referenceDistance, c.kept);
      EXPECT_EQ(SourceOf(id)->maxDistance, c.kept);
      EXPECT_EQ(SourceOf(id)->rolloffFactor, c.kept);
      EXPECT_EQ(said.find("OpenAL error"), std::string::npos) << said;
      // The voice is playing now, so the setter writes to its source directly, a different path
      // from the play above. OpenAL holds an error until it is read, hence the first alGetError:
      // it clears what came before.
      if (onEmitter) {
        alGetError();
        Audio_SetEmitterFalloff(e, c.value, c.value, c.value);
        EXPECT_EQ(alGetError(), AL_NO_ERROR);
      }
      // Ends the voice before the next round plays its own 7, 70, 3 sound.
      Audio_StopAll(true);
    }
  }
}

TEST_F(EmittersTest, PlayingOnAMissingEmitterIsRefused) {
  const int32_t s = AddTone("a.wav", 1.0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(PlayOn(-1, s), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: No emitter found for index -1\n");
}

TEST_F(EmittersTest, FreeingAnEmitterFadesItsVoices) {
  const int32_t e = Audio_CreateEmitter();
  const int32_t s = AddTone("a.wav", 1.0);
  const int32_t id = PlayOn(e, s);
  Audio_FreeEmitter(e);
  // The id stops resolving as soon as the emitter is freed, so callers can't reach the voice while
  // it fades.
  EXPECT_EQ(Audio_GetSoundInstance(id), nullptr) << "fading";
}

// Very many emitters made, moved between buses and freed: each of those
// takes constant time (a loop over a hundred thousand of them ends), the
// ids are the table's lowest free slots and each bus holds just the
// emitters sent to it.
TEST_F(EmittersTest, VeryManyEmittersKeepTheirIdsAndBuses) {
  constexpr int32_t kMany = 100000;
  const int32_t a = Audio_BusCreate();
  const int32_t b = Audio_BusCreate();
  // Bus 0 is the main bus, so created buses must have ids above it; distinct ids keep the three
  // groups below apart.
  ASSERT_GT(a, 0);
  ASSERT_GT(b, a);
  for (int32_t i = 0; i < kMany; ++i) ASSERT_EQ(Audio_CreateEmitter(), i);
  EXPECT_EQ(Audio_BusGetEmitterCount(0), kMany);
  // Even ones to a, odd ones to b, then every third back to the main bus.
  auto busOf = [&](int32_t i) { return i % 3 == 0 ? 0 : i % 2 == 0 ? a : b; };
  // Two passes give what busOf predicts: 4 goes to a and stays, 7 goes to b and stays, 6 goes to a
  // and then back to 0.
  for (int32_t i = 0; i < kMany; ++i) ASSERT_EQ(Audio_SetEmitterBus(i, i % 2 == 0 ? a : b), 0);
  for (int32_t i = 0; i < kMany; i += 3) ASSERT_EQ(Audio_SetEmitterBus(i, 0), 0);
  // Ids by bus: main, a, b. They are added in rising order, so the comparison with the listed
  // indices also requires each bus to list its emitters in rising order, even those that left the
  // main bus and came back.
  std::vector<int32_t> on[3];
  for (int32_t i = 0; i < kMany; ++i) {
    int32_t bus = -1;
    ASSERT_EQ(Audio_GetEmitterBus(i, &bus), 0);
    ASSERT_EQ(bus, busOf(i)) << i;
    on[bus == 0 ? 0 : bus == a ? 1 : 2].push_back(i);
  }
  const int32_t ids[3] = {0, a, b};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(Audio_BusGetEmitterCount(ids[k]), static_cast<int32_t>(on[k].size())) << ids[k];
    std::vector<int32_t> listed;
    Audio_BusGetEmitterIndices(ids[k], &listed);
    EXPECT_EQ(listed, on[k]) << ids[k];
  }

  // Bus b's emitters freed, the last first: new ones take their slots
  // lowest first, then the table grows.
  for (auto i = on[2].rbegin(); i != on[2].rend(); ++i) ASSERT_EQ(Audio_FreeEmitter(*i), 0);
  EXPECT_EQ(Audio_BusGetEmitterCount(b), 0);
  // The ids in on[2] rise (1, 5, 7, 11 and so on) though they were freed from the top down, so
  // handing out the most recently freed slot first would also fail here at the start only if the
  // order were not lowest first.
  for (int32_t i : on[2]) {
    ASSERT_EQ(Audio_CreateEmitter(), i);
    int32_t bus = -1;
    ASSERT_EQ(Audio_GetEmitterBus(i, &bus), 0);
    // A reused slot starts on the main bus and does not inherit b from its former holder.
    ASSERT_EQ(bus, 0) << i;
  }
  EXPECT_EQ(Audio_CreateEmitter(), kMany);

  // A destroyed bus leaves its emitters on the main bus.
  Audio_BusDestroy(a);
  // Every emitter is on the main bus by now: those from a moved there, those from b were made anew
  // there, and one more was added at index kMany.
  EXPECT_EQ(Audio_BusGetEmitterCount(0), kMany + 1);
  for (int32_t i : on[1]) {
    int32_t bus = -1;
    ASSERT_EQ(Audio_GetEmitterBus(i, &bus), 0);
    ASSERT_EQ(bus, 0) << i;
  }
  // Runs up to and including kMany because of that extra emitter.
  for (int32_t i = 0; i <= kMany; ++i) ASSERT_EQ(Audio_FreeEmitter(i), 0);
  EXPECT_EQ(Audio_CreateEmitter(), 0);
  EXPECT_EQ(Audio_CreateEmitter(), 1);
}

TEST_F(EmittersTest, UnknownFalloffModels) {
  const int32_t s = AddTone("a.wav", 1.0);
  testing::internal::CaptureStdout();
  Audio_SetFalloffModel(9);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Attempting to set audio falloff to unknown model\n");
  EXPECT_EQ(alcGetCurrentContext()->distanceModel, AL_INVERSE_DISTANCE) << "the context keeps its model";
  // The unknown number is stored all the same, which is why the play below meets it again; only
  // the context's model is left alone.
  EXPECT_EQ(Audio_GetFalloffModel(), 9);
  CAudioPlayParams p;
  p.type = 1;
  p.sound = s;
  testing::internal::CaptureStdout();
  const int32_t id = Audio_PlaySound(p);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Audio falloff is an unknown model\n");
  // The source is given -1 as its model, yet the play itself still returns a voice.
  EXPECT_EQ(SourceOf(id)->distanceModel, -1);
  const struct {
    int32_t model, al;
  } cases[] = {{0, 0}, {1, AL_INVERSE_DISTANCE}, {4, AL_LINEAR_DISTANCE_CLAMPED}, {8, AL_EXPONENT_DISTANCE_CLAMPED_FADE}};
  // Known models work again after the unknown one, and the context and the conversion function
  // must agree on each.
  for (const auto& c : cases) {
    Audio_SetFalloffModel(c.model);
    EXPECT_EQ(alcGetCurrentContext()->distanceModel, c.al) << c.model;
    EXPECT_EQ(Audio_FalloffModelToAL(), c.al);
  }
}

}  // namespace

namespace emitter_counts_test {

// debug_event("ResourceCounts") reports the emitter table: records made (in
// use or not), the last index and the table's size.
class EmitterCountsTest : public AudioWorldOf<interp_test::ScriptGameTest> {};

TEST_F(EmitterCountsTest, ResourceCountsReportTheEmitterTable) {
  for (int i = 0; i < 3; ++i) Audio_CreateEmitter();
  // Frees the middle record, which still counts: 3 made, last index 2, size 3.
  Audio_FreeEmitter(1);
  CScriptObject* report = NewPlainStruct();
  DebugResourceCounts_Report(report, true);
  EXPECT_EQ(report->GetMemberSlot("audioEmitterCount")->val, 3.0);
  EXPECT_EQ(report->GetMemberSlot("audioEmitterMaxIndex")->val, 2.0);
  EXPECT_EQ(report->GetMemberSlot("audioEmitterArrayAllocatedSize")->val, 3.0);
}

}  // namespace emitter_counts_test
