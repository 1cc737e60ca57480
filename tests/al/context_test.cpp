// The context, the error latch, the ALC queries and the device opening.
#include <cmath>

#include "al_world.h"

namespace {

// Has no SetUp that opens the device, because one test needs to open it without an output.
class ContextTest : public AlWorld {};

TEST_F(ContextTest, FreshContextHoldsTheStartValues) {
  Open();
  EXPECT_EQ(context_->listenerPosition[0], 0.0f);
  EXPECT_EQ(context_->listenerAt[2], -1.0f);
  EXPECT_EQ(context_->listenerUp[1], 1.0f);
  EXPECT_EQ(context_->listenerGain, 1.0f);
  EXPECT_EQ(context_->playListenerMask.load(), 1);
  EXPECT_EQ(context_->distanceModel, 0);
  int32_t source = 0;
  int32_t buffer = 0;
  alGenSources(1, &source);
  alGenBuffers(1, &buffer);
  // Sources and buffers are numbered separately, each from 1.
  EXPECT_EQ(source, 1);
  EXPECT_EQ(buffer, 1);
}

TEST_F(ContextTest, LatchKeepsTheLastErrorUntilRead) {
  Open();
  alDistanceModel(0xD009);        // invalid value
  alSourcei(1, 0x7777, 0);        // invalid enum: the last error wins
  EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
  EXPECT_EQ(alGetError(), 0);
  alDistanceModel(AL_LINEAR_DISTANCE);  // success leaves the latch alone
  EXPECT_EQ(alGetError(), 0);

  alDistanceModel(0xD009);
  testing::internal::CaptureStdout();
  // The call reads the latch and so clears it, which is why the error is raised again before the
  // next call. 40963 is 0xA003, AL_INVALID_VALUE.
  EXPECT_EQ(Audio_CheckALError(nullptr), 40963);
  alDistanceModel(0xD009);
  EXPECT_EQ(Audio_CheckALError("After playing sound"), 40963);
  // With no error pending it returns 0 and prints nothing, as the captured text below shows.
  EXPECT_EQ(Audio_CheckALError("nothing pending"), 0);
  // Pushes buffered output into the capture before it is read.
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "OpenAL error: 40963\nOpenAL error: 40963 (After playing sound)\n");
}

TEST_F(ContextTest, AlcQueries) {
  Open();
  EXPECT_STREQ(alcGetString(device_, ALC_DEVICE_SPECIFIER), "ZZOpenAL Device");
  EXPECT_EQ(alcGetString(nullptr, ALC_DEVICE_SPECIFIER), nullptr);
  EXPECT_EQ(alcGetString(device_, 0x1234), nullptr);
  int32_t out = 77;
  alcGetIntegerv(device_, ALC_CAPTURE_SAMPLES, 0, &out);
  // A size of 0 leaves no room for a result, so the value stays at 77.
  EXPECT_EQ(out, 77);
  alcGetIntegerv(device_, ALC_CAPTURE_SAMPLES, 1, &out);
  EXPECT_EQ(out, 0);
  testing::internal::CaptureStdout();
  alcGetIntegerv(device_, 5, 1, &out);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ZZOpenAl alcGetIntegerv currently does not support parameter 5\n");
  EXPECT_STREQ(AudioConfig_GetString(nullptr, "layout", "x"), "x");
  const char* fallback = "fallback";
  // Compares addresses: the very pointer passed as the fallback comes back.
  EXPECT_EQ(AudioConfig_GetString(nullptr, "any", fallback), fallback);
}

TEST(AudioOpenDevice, RefusesOneNullArgumentAndASecondOpen) {
  Mixer_ResetTiming();
  int a = 0;
  // Both arguments must be null or neither; a refused open leaves no current context behind.
  EXPECT_FALSE(Audio_OpenDevice(nullptr, &a));
  EXPECT_EQ(alcGetCurrentContext(), nullptr);
  pal::OfflinePlayback offline;
  // Has to be in place before the open, and is taken out only after the device is closed, since
  // the object lives on this stack.
  pal::Playback_Install(&offline);
  ASSERT_TRUE(Audio_OpenDevice(nullptr, nullptr));
  EXPECT_NE(alcGetCurrentContext(), nullptr);
  EXPECT_FALSE(Audio_OpenDevice(nullptr, nullptr));
  EXPECT_TRUE(Audio_CloseDevice());
  EXPECT_FALSE(Audio_CloseDevice());
  pal::Playback_Install(nullptr);
}

// Without a sound output the open falls back to the null device, with the
// one message; a code left in the latch beforehand does not condemn a
// healthy output.
TEST_F(ContextTest, OpenFallsBackOnceAndAStaleLatchDoesNotCount) {
  // The message is printed during the open, so capturing starts first.
  testing::internal::CaptureStdout();
  Open(Output::kNone);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Could not initialize audio output device.  Falling back to use dummy output.\n");
  // The type of the device shows which output was chosen.
  EXPECT_NE(dynamic_cast<ALCdevice_null*>(device_), nullptr);
  EXPECT_EQ(alGetError(), 0);

  pal::OfflinePlayback offline;
  pal::Playback_Install(&offline);
  // Sets an old error on purpose. The open must judge the output only by errors of its own, so it
  // prints nothing and does not fall back.
  AL_SetLatch(AL_INVALID_VALUE);
  testing::internal::CaptureStdout();
  ALCdevice_struct* healthy = alcOpenDevice();
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_NE(dynamic_cast<ALCdevice_wasapi*>(healthy), nullptr);
  EXPECT_EQ(healthy->format, AL_FORMAT_STEREO_FLOAT32);
  EXPECT_EQ(healthy->frequency, 48000u);
  // Destroyed while the playback object it was opened with is still installed and alive.
  ALCdevice_wasapi::StopAndDestroy(healthy);
  pal::Playback_Install(nullptr);
}

}  // namespace
