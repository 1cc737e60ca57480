// Speaker layouts, the panning table and the spatialisation of a source.
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "al_world.h"

namespace {

// Makes a source at the listener's place that nothing changes: cone angles of 360 leave no
// outside, the largest float puts no limit on the distance, and the zeroed rest means no motion. A
// test then sets only the fields it is about.
ALsource_struct NewSource() {
  ALsource_struct s{};
  s.gain = s.lastGain = 1.0f;
  s.maxGain = 1.0f;
  s.coneInnerAngle = s.coneOuterAngle = 360.0f;
  s.referenceDistance = 1.0f;
  s.maxDistance = 3.4028235e38f;
  s.rolloffFactor = 1.0f;
  s.distanceModel = AL_INVERSE_DISTANCE_CLAMPED;
  s.dopplerFactor = 1.0f;
  s.pitch = 1.0f;
  return s;
}

class PanningTest : public AlWorld {
 protected:
  void SetUp() override { Open(); }
  // Runs the spatialisation for one source and returns its channel gains and doppler. The result
  // starts at zero, so channels the device lacks read as 0. A pan of 0 sends the same gain to
  // every channel.
  MixParams Params(const ALsource_struct& s, const ALCdevice_struct& device, int32_t pan = 1) {
    MixParams p{};
    Mixer_CalcSourceParams(&s, context_, &device, s.gain, &p, pan);
    return p;
  }
};

TEST_F(PanningTest, SourcesAroundTheListener) {
  ALCdevice_null stereo;
  stereo.format = AL_FORMAT_STEREO_FLOAT32;
  stereo.InitPanning();
  ALsource_struct s = NewSource();
  MixParams p = Params(s, stereo);
  EXPECT_NEAR(p.gains[0], 0.70710677f, 1e-6f);  // at the listener: ambient only
  EXPECT_NEAR(p.gains[1], 0.70710677f, 1e-6f);
  EXPECT_EQ(p.doppler, 1.0f);

  // The position now counts from the listener, so x = 1 is one unit to the right. That is the
  // reference distance, where nothing is lost, and the whole gain goes to the right speaker.
  s.relative = 1;
  s.position[0] = 1.0f;
  // The table divides the full circle into 512 steps, so a quarter turn is 128.
  EXPECT_EQ(Mixer_PanIndex(0.0f, 1.0f), 128);
  p = Params(s, stereo);
  EXPECT_NEAR(p.gains[0], 0.0f, 1e-6f);
  EXPECT_NEAR(p.gains[1], 1.0f, 1e-6f);

  ALCdevice_null surround;
  surround.format = AL_FORMAT_51CHN32;
  surround.InitPanning();
  s.position[0] = 0.0f;
  s.position[2] = -5.0f;
  p = Params(s, surround);
  EXPECT_NEAR(p.gains[2], 0.2f, 1e-6f);  // front-centre: cos 0, times 1/5
  EXPECT_NEAR(p.gains[0], 0.0f, 1e-6f);
  EXPECT_NEAR(p.gains[1], 0.0f, 1e-6f);
  EXPECT_NEAR(p.gains[3], 0.2f, 1e-6f);  // low-frequency gets g
  p = Params(s, surround, 0);            // no panning: every channel g
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(p.gains[k], 0.2f, 1e-6f);

  // A flat source still loses gain with distance, here 1/5, but gets the same gain on each channel
  // even with panning on. Its speed of 100 has no effect on the doppler.
  s.flat = 1;
  s.velocity[2] = 100.0f;
  p = Params(s, surround);
  EXPECT_EQ(p.doppler, 1.0f);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(p.gains[k], 0.2f, 1e-6f);

  // Every direction of the table shares the gain between at most two
  // speakers with constant power.
  for (int pos = 0; pos < 512; ++pos) {
    float power = 0.0f;
    for (int k = 0; k < 9; ++k) power += stereo.PanGains(pos)[k] * stereo.PanGains(pos)[k];
    ASSERT_NEAR(power, 1.0f, 1e-5f) << pos;
  }
  EXPECT_EQ(Mixer_PanIndex(-1.0f, 0.0f), 256);
  EXPECT_EQ(Mixer_PanIndex(0.0f, -1.0f), 384);
  EXPECT_EQ(Mixer_PanIndex(1.0f, 0.0f), 0);
  // No direction at all must still give an index inside the table, and that index is 0.
  EXPECT_EQ(Mixer_PanIndex(0.0f, 0.0f), 0);
}

TEST(Attenuation, DistanceModels) {
  struct Case {
    int32_t model;
    float ref, max, roll, distance, want;
  };
  const float big = 3.4028235e38f;
  // The first row is 1 / (1 + 3) = 0.25. The clamped rows hold the distance first, so 50 counts as
  // 10. Without the clamp a source nearer than the reference gets louder: 1 / 0.5 = 2, or 1 + 0.5
  // / 10 = 1.05 in the linear model. Equal reference and maximum distances would divide by zero,
  // and give 1 instead. A fade is 1 at the reference and 0 at the maximum. Model 0 and an unknown
  // model leave the gain alone.
  const Case cases[] = {
      {AL_INVERSE_DISTANCE_CLAMPED, 1, big, 1, 4, 0.25f},
      {AL_INVERSE_DISTANCE_CLAMPED, 1, 10, 1, 50, 0.1f},
      {AL_INVERSE_DISTANCE_CLAMPED, 2, 1, 1, 50, 1.0f},
      {AL_INVERSE_DISTANCE, 1, big, 1, 0.5f, 2.0f},
      {AL_LINEAR_DISTANCE_CLAMPED, 1, 11, 1, 6, 0.5f},
      {AL_LINEAR_DISTANCE, 1, 11, 1, 0.5f, 1.05f},
      {AL_LINEAR_DISTANCE, 3, 3, 1, 0.5f, 1.0f},
      {AL_EXPONENT_DISTANCE, 1, big, 2, 2, 0.25f},
      {AL_EXPONENT_DISTANCE_CLAMPED, 1, 4, 2, 8, 1.0f / 16},
      {AL_INVERSE_DISTANCE_CLAMPED_FADE, 1, 11, 1, 11, 0.0f},
      {AL_INVERSE_DISTANCE_CLAMPED_FADE, 1, 11, 1, 1, 1.0f},
      {AL_INVERSE_DISTANCE_CLAMPED_FADE, 0, 11, 1, 5, 1.0f},
      {AL_EXPONENT_DISTANCE_CLAMPED_FADE, 1, 11, 1, 11, 0.0f},
      {AL_EXPONENT_DISTANCE_CLAMPED_FADE, 1, 11, 1, 1, 1.0f},
      {0, 1, 11, 1, 100, 1.0f},
      {0x1234, 1, 11, 1, 100, 1.0f},
  };
  for (const Case& c : cases) {
    ALsource_struct s = NewSource();
    s.distanceModel = c.model;
    s.referenceDistance = c.ref;
    s.maxDistance = c.max;
    s.rolloffFactor = c.roll;
    EXPECT_NEAR(Mixer_Attenuation(&s, c.distance), c.want, 1e-6f) << std::hex << c.model << std::dec << " " << c.distance;
  }
  // The fade falls between the reference and the maximum distance.
  ALsource_struct s = NewSource();
  s.distanceModel = AL_INVERSE_DISTANCE_CLAMPED_FADE;
  s.maxDistance = 11;
  // The unfaded inverse model at distance 6 gives 1 / (1 + 5). The fade has to come out below
  // that, yet above zero.
  const float plain = 1.0f / 6.0f;
  EXPECT_LT(Mixer_Attenuation(&s, 6), plain);
  EXPECT_GT(Mixer_Attenuation(&s, 6), 0.0f);
}

TEST_F(PanningTest, ConeAndDoppler) {
  ALCdevice_null stereo;
  stereo.format = AL_FORMAT_STEREO_FLOAT32;
  stereo.InitPanning();
  ALsource_struct s = NewSource();
  s.relative = 1;
  s.flat = 1;
  s.coneInnerAngle = 90;
  s.coneOuterAngle = 180;
  s.coneOuterGain = 0.2f;
  s.position[2] = -1.0f;  // one unit ahead, facing away from the listener
  s.direction[2] = -1.0f;
  // The source points straight away, 180 degrees off the line to the listener, so it gets the
  // whole outer gain. The cone works on a flat source too.
  EXPECT_NEAR(Params(s, stereo).gains[0], 0.2f, 1e-5f);
  s.direction[0] = 1.0f;  // 135 degrees off the line to the listener
  s.direction[2] = -1.0f;
  // The angle is compared with the cone angles as they stand. 135 is half way from 90 to 180, so
  // the gain is half way from 1 to 0.2.
  EXPECT_NEAR(Params(s, stereo).gains[0], 0.6f, 1e-5f);
  s.direction[0] = 0.0f;  // facing the listener
  s.direction[2] = 1.0f;
  EXPECT_NEAR(Params(s, stereo).gains[0], 1.0f, 1e-5f);

  ALsource_struct m = NewSource();
  m.position[2] = -10.0f;
  m.velocity[2] = 34.33f;  // straight at the listener
  // The speed of sound is 343.3, and an approach at 34.33 leaves 308.97 below the line, a pitch of
  // about 1.11. A doppler factor of 0 turns the effect off.
  EXPECT_NEAR(Params(m, stereo).doppler, 343.3f / 308.97f, 1e-4f);
  m.dopplerFactor = 0.0f;
  EXPECT_EQ(Params(m, stereo).doppler, 1.0f);
}

// Positions a script can give (infinite, not a number, or finite with a
// distance past the float range, from the listener's place too) give finite
// gains: one such source made the whole mix, and the buses' effect state,
// not a number.
TEST_F(PanningTest, PositionsWithoutAFiniteDistanceGiveFiniteGains) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float big = 3.0e38f;
  // 3.0e38 fits a float, but its square does not, so even a finite position can have an infinite
  // length. Between -3.0e38 and 3.0e38 the plain difference already overflows. The rows with
  // relative 0 go through the listener's position, the others do not.
  const struct {
    float source[3];
    float listener[3];
    uint8_t relative;
  } cases[] = {
      {{inf, 0, 0}, {0, 0, 0}, 1},      {{-inf, 0, -inf}, {0, 0, 0}, 1}, {{nan, 0, 0}, {0, 0, 0}, 1},
      {{big, 0, big}, {0, 0, 0}, 1},    {{inf, 0, 0}, {0, 0, 0}, 0},     {{0, nan, 0}, {0, 0, 0}, 0},
      {{big, 0, 0}, {-big, 0, 0}, 0},   {{0, 0, 0}, {inf, 0, 0}, 0},     {{big, big, big}, {0, 0, 0}, 0},
  };
  for (const int32_t format : {AL_FORMAT_STEREO_FLOAT32, AL_FORMAT_51CHN32}) {
    ALCdevice_null device;
    device.format = format;
    device.InitPanning();
    for (const auto& c : cases) {
      // The listener has to be in place before Params, which reads it from the context.
      for (int i = 0; i < 3; ++i) context_->listenerPosition[i] = c.listener[i];
      for (const int32_t model : {AL_INVERSE_DISTANCE_CLAMPED, AL_INVERSE_DISTANCE, AL_LINEAR_DISTANCE_CLAMPED}) {
        ALsource_struct s = NewSource();
        s.relative = c.relative;
        s.distanceModel = model;
        for (int i = 0; i < 3; ++i) s.position[i] = c.source[i];
        const MixParams p = Params(s, device);
        // All nine gains are checked, also those beyond the device's own channels.
        for (int k = 0; k < 9; ++k) {
          EXPECT_TRUE(std::isfinite(p.gains[k])) << c.source[0] << " " << c.source[1] << " " << c.source[2] << " from "
                                                 << c.listener[0] << " model " << std::hex << model << " channel " << k;
        }
        EXPECT_TRUE(std::isfinite(p.doppler));
      }
    }
  }
  for (int i = 0; i < 3; ++i) context_->listenerPosition[i] = 0.0f;
}

TEST(SpeakerLayout, LayoutText) {
  const float kPi = 3.1415927f;
  struct Case {
    const char* text;
    float left, right;  // degrees after the text
    const char* printed;
  };
  // Short and long names mean the same speaker, and spaces and doubled commas are skipped. An
  // unknown name or an angle out of range prints a line and leaves the old angle. An entry without
  // a name or a value, or for a speaker not in the list, is dropped without a message.
  const Case cases[] = {
      {"fl=-60, fr = 60", -60, 60, ""},
      {"front-left=-30,,  front-right=30", -30, 30, ""},
      {"xx=10, fr=45", -90, 45, "Unknown speaker for layout: \"xx\"\n"},
      {"fl=200", -90, 90, "Invalid angle for speaker \"fl\": 200\n"},
      {"=5, fl", -90, 90, ""},
      {"sl=10", -90, 90, ""},  // not among the entries
  };
  for (const Case& c : cases) {
    // The angles are kept in radians while the text gives degrees. Each case starts again at -90
    // and 90, so an entry that was ignored shows as the old value.
    float angles[2] = {-90 * kPi / 180, 90 * kPi / 180};
    int32_t speakers[2] = {0, 1};
    testing::internal::CaptureStdout();
    Mixer_ParseSpeakerLayoutText(c.text, "layout", angles, speakers, 2);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.text;
    EXPECT_EQ(speakers[0], 0) << c.text;
    EXPECT_FLOAT_EQ(angles[0], c.left * kPi / 180) << c.text;
    EXPECT_FLOAT_EQ(angles[1], c.right * kPi / 180) << c.text;
  }
  // Sorting moves each speaker with its angle.
  float angles[2] = {0, 0};
  int32_t speakers[2] = {0, 1};
  // The entries end up in rising order of angle, so the right speaker at -50 comes before the left
  // one at 50.
  Mixer_ParseSpeakerLayoutText("fl=50, fr=-50", "layout", angles, speakers, 2);
  EXPECT_EQ(speakers[0], 1);
  EXPECT_EQ(speakers[1], 0);
}

TEST(SpeakerLayout, OutputOrderByFormat) {
  // The table gives the speaker number of each output channel. Mono plays through speaker 2, the
  // centre, and the formats with sides skip numbers in between, such as 6 in the eight-channel
  // layout.
  struct Case {
    int32_t format;
    int32_t channels;
    int32_t table[8];
  };
  const Case cases[] = {
      {AL_FORMAT_MONO16, 1, {2}},
      {AL_FORMAT_STEREO16, 2, {0, 1}},
      {AL_FORMAT_QUAD16, 4, {0, 1, 4, 5}},
      {AL_FORMAT_51CHN16, 6, {0, 1, 2, 3, 4, 5}},
      {AL_FORMAT_61CHN16, 7, {0, 1, 2, 3, 6, 7, 8}},
      {AL_FORMAT_71CHN16, 8, {0, 1, 2, 3, 4, 5, 7, 8}},
  };
  for (const Case& c : cases) {
    ALCdevice_null d;
    d.format = c.format;
    d.InitPanning();
    EXPECT_EQ(d.channelCount, c.channels);
    for (int k = 0; k < c.channels; ++k) EXPECT_EQ(d.mixer.speakerTable[k], c.table[k]) << c.channels;
  }
  ALCdevice_null rear;
  rear.format = AL_FORMAT_REAR8;
  // The set-up leaves the channel count of this format as the caller set it, and its panning gains
  // are all zero.
  rear.channelCount = 5;
  rear.InitPanning();
  EXPECT_EQ(rear.channelCount, 5);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(rear.PanGains(100)[k], 0.0f);
}


TEST_F(PanningTest, ThePanningTableIsMadeAtItsFirstReadFromTheLastLayout) {
  // Each layout once directly, then the table of a device that read an
  // earlier layout's table and was set up again: every direction's gains
  // must be the fresh device's, bit for bit.
  const int32_t formats[] = {AL_FORMAT_STEREO_FLOAT32, AL_FORMAT_51CHN32, AL_FORMAT_REAR8,
                             AL_FORMAT_STEREO_FLOAT32};
  ALCdevice_null reused;
  for (int32_t format : formats) {
    SCOPED_TRACE(format);
    ALCdevice_null fresh;
    fresh.format = format;
    fresh.InitPanning();
    EXPECT_FALSE(fresh.mixer.panMade.load()) << "not made by the set-up";
    reused.format = format;
    reused.InitPanning();
    // Setting up again must clear the flag. If it stayed set, the next PanGains would return the
    // gains of the earlier layout.
    EXPECT_FALSE(reused.mixer.panMade.load()) << "the earlier layout's table is not kept";
    for (int32_t pos = 0; pos < 512; ++pos) {
      for (int32_t k = 0; k < 9; ++k) ASSERT_EQ(reused.PanGains(pos)[k], fresh.PanGains(pos)[k]) << pos << " " << k;
    }
    EXPECT_TRUE(fresh.mixer.panMade.load());
  }
}

TEST_F(PanningTest, ThePanningTableIsMadeOnceWhenThreadsReadItFirstTogether) {
  ALCdevice_null reference;
  reference.format = AL_FORMAT_51CHN32;
  reference.InitPanning();
  // Neither device's table has been read yet, so the threads make both of them, the reference as
  // well.
  ALCdevice_null device;
  device.format = AL_FORMAT_51CHN32;
  device.InitPanning();
  std::atomic<int> mismatches{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      for (int32_t i = 0; i < 512; ++i) {
        // The threads start a quarter of the table apart. The stride of 7 shares no factor with
        // 512, so each thread reads every position exactly once.
        const int32_t pos = (i * 7 + t * 128) & 511;
        for (int32_t k = 0; k < 9; ++k) mismatches += device.PanGains(pos)[k] != reference.PanGains(pos)[k];
      }
    });
  }
  // The readers use both devices and the counter by reference, so they must have finished before
  // the count is read and the devices go out of scope.
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
