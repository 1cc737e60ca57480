// The overlay's Audio window's reads: the source table's rows and colours
// on the offline device, and the samples of the mixer's captures.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <vector>

#include "al/mixer.h"
#include "audio/audio_facade.h"
#include "audio/audio_world.h"
#include "overlay/audio_window.h"

namespace {

class AudioWindowTest : public AudioWorld {};

TEST_F(AudioWindowTest, PlayingAndStoppedSourcesAreListedInitialOnesAreNot) {
  const int32_t sound = AddTone("beep.wav", 1.0);
  ASSERT_GT(Play(sound), 0);
  ASSERT_GT(Play(sound), 0);
  const int32_t third = Play(sound);
  ASSERT_GT(third, 0);
  // The stop is immediate and no tick follows, so the third source is still in the table, now as a
  // stopped row.
  Audio_StopSoundInstance(Audio_GetSoundInstance(third), true);
  const std::vector<AudioSourceRow> rows = AudioWindow_Rows();
  int white = 0, red = 0;
  for (const AudioSourceRow& r : rows) {
    EXPECT_NE(r.state, 0);
    if (r.colour == 0xFFFFFFFFu) {
      ++white;
      EXPECT_EQ(r.state, 1);
      EXPECT_NE(r.cells[1], "-1") << "a playing source has its buffer";
      EXPECT_EQ(r.cells[6].size(), 8u) << "the position in eight hex digits";
    }
    if (r.colour == 0xff0000ffu) {
      ++red;
      EXPECT_EQ(r.state, 3);
    }
  }
  EXPECT_EQ(white, 2);
  EXPECT_EQ(red, 1);
  // Two white and one red make up the whole list, so no row has another colour.
  EXPECT_EQ(rows.size(), 3u);
}

TEST(AudioWindowSamples, SampleSizesAndTheRange) {
  AudioWindow_ResetRange();
  EXPECT_EQ(AudioWindow_Range().min, FLT_MAX);
  EXPECT_EQ(AudioWindow_Range().max, FLT_MIN);
  const int16_t pcm[4] = {16384, -16384, 0, 32767};  // two frames of two channels
  // After the data come the frames, the channels and the bytes per sample.
  MixLogEntry e{pcm, 2, 2, 2};
  AudioPlotRange range;
  // Samples are interleaved: frame 0, channel 1 is pcm[0 * 2 + 1] = -16384, and -16384 / 32768 =
  // -0.5.
  EXPECT_FLOAT_EQ(AudioWindow_GetSample(0, e, 1, &range), -0.5f);
  EXPECT_FLOAT_EQ(AudioWindow_GetSample(1, e, 0, &range), 0.0f);
  EXPECT_FLOAT_EQ(range.min, -0.5f);
  EXPECT_EQ(range.max, FLT_MIN) << "no sample above the smallest positive float yet";
  EXPECT_EQ(AudioWindow_GetSample(2, e, 0, &range), 0.0f) << "past the end";
  const float f[2] = {0.25f, -1.0f};
  MixLogEntry ef{f, 2, 1, 4};
  // Four-byte samples are read as floats, unscaled. The range carries over from the reads above,
  // so -1.0 lowers the minimum from -0.5 and 0.25 then raises the maximum.
  EXPECT_FLOAT_EQ(AudioWindow_GetSample(1, ef, 0, &range), -1.0f);
  EXPECT_FLOAT_EQ(AudioWindow_GetSample(0, ef, 0, &range), 0.25f);
  EXPECT_FLOAT_EQ(range.min, -1.0f);
  EXPECT_FLOAT_EQ(range.max, 0.25f);
  // Both samples are 0x7FFFFF in little-endian order, far from silence, so a result of 0 cannot
  // come from the data.
  const uint8_t three[12] = {0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0x7F};
  MixLogEntry e3{three, 2, 1, 3};
  for (int k = 0; k < 2; ++k) EXPECT_EQ(AudioWindow_GetSample(k, e3, 0, nullptr), 0.0f) << "3 bytes a sample: flat";
}

}  // namespace
