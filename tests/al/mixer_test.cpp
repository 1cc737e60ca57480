// The mixer: stepping and the advance step, the resamplers, the delayed
// start, gain ramps, conversion, channel weights, and sources the mix must
// not read.
#include <algorithm>
#include <cmath>

#include "al/command_queue.h"
#include "al/stream_wake.h"
#include "al_world.h"

namespace {

// Each test calls Open() before it uses context_ or device_. From there a test either writes the
// source record itself and calls the mixer's functions one by one, or drives whole passes with
// Pump and reads the samples from offline_.
class MixerTest : public AlWorld {};

// One row is a start position and a frame count, with the offset, fraction and step they must lead
// to. Fractions and steps count 16384ths of a buffer frame, so a step of 16384 is one buffer frame
// per output frame.
struct AdvanceCase {
  const char* name;
  int32_t rate;
  float pitch;
  uint32_t offset;
  int32_t frames;
  bool looping;
  uint32_t loopStart, loopEnd;
  uint32_t bufferFrames;
  uint32_t wantOffset, wantFraction;
  uint32_t wantStep;
};

TEST_F(MixerTest, AdvanceStepsInFixedPoint) {
  Open();
  static std::vector<int16_t> samples(500000);
  // In the first row 22050 / 48000 * 16384 is 7526.4, cut to 7526. Over 480 frames that makes
  // 3612480, which is 220 whole frames and 8000 left over. The loop row reaches 2020, past the
  // loop end at 2000, and goes back by the loop length of 1000 to 1020. The long row covers 400000
  // frames, and eight loops of 48000 leave 16000, so one advance must be able to wrap many times.
  const AdvanceCase cases[] = {
      {"22050 to 48000", 22050, 1.0f, 0, 480, false, 0, 0, 100000, 220, 8000, 7526},
      {"pitch 2", 48000, 2.0f, 0, 480, false, 0, 0, 100000, 960, 0, 32768},
      {"loop wraps", 48000, 1.0f, 1990, 30, true, 1000, 2000, 100000, 1020, 0, 16384},
      // 400000 frames at pitch 2: 6.5e9 in fixed point, past 32 bits.
      {"long catch-up", 48000, 2.0f, 0, 200000, true, 0, 48000, 48000, 16000, 0, 32768},
  };
  for (const AdvanceCase& c : cases) {
    const int32_t buffer = Buffer(AL_FORMAT_MONO16, samples.data(), static_cast<int32_t>(c.bufferFrames * 2), c.rate);
    const int32_t id = Source(buffer);
    ALsource_struct* s = Find(id);
    ALbuffer_struct* b = s->currentBuffer;
    if (c.looping) {
      // The loop points go straight into the buffer record, where the advance reads them. They
      // must be in place before the advance, as it wraps by them.
      b->loopStart = c.loopStart;
      b->loopEnd = c.loopEnd;
    }
    alSourcei(id, AL_LOOPING, c.looping ? 1 : 0);
    alSourcef(id, AL_PITCH, c.pitch);
    AL_SetSourceState(context_, s, AL_PLAYING);
    s->offset = c.offset;
    // With a doppler pitch of 1 the step depends on the two rates and AL_PITCH alone.
    s->dopplerPitch = 1.0f;
    EXPECT_EQ(Mixer_SourceStep(s, b, device_), c.wantStep) << c.name;
    Mixer_AdvanceSources(device_, c.frames);
    EXPECT_EQ(s->offset, c.wantOffset) << c.name;
    EXPECT_EQ(s->fraction, c.wantFraction) << c.name;
    EXPECT_EQ(s->state, AL_PLAYING) << c.name;
    // The advance works on the whole device, so a source left playing would move again in the next
    // case.
    s->state = AL_STOPPED;
  }
}

// The lookup lambda captures nothing, so it reads the source id from here. The test sets it before
// it posts the play.
int32_t g_voiceSource = 0;

TEST_F(MixerTest, QueuedBuffersAndTheEndOfData) {
  Open();
  ALSourceCommandQueue::InstallVoiceLookup([](int32_t) { return g_voiceSource; });
  static std::vector<int16_t> samples(100);
  const int32_t a = Buffer(AL_FORMAT_MONO16, samples.data(), 200, 48000);
  const int32_t b = Buffer(AL_FORMAT_MONO16, samples.data(), 200, 48000);
  const int32_t id = Source(0);
  const int32_t queue[] = {a, b};
  alSourceQueueBuffers(id, 2, queue);
  g_voiceSource = id;
  // The instance number 400001 is what the stopped event must carry back once this source runs out
  // of data.
  AL_CommandQueue().PostPlay(0, 400001, 7);
  ALsource_struct* s = Find(id);
  AL_SetSourceState(context_, s, AL_PLAYING);
  s->offset = 90;
  s->dopplerPitch = 1.0f;
  // Offset 90 plus 30 frames is 120. The first buffer holds 100, so the source goes on at frame 20
  // of the second and counts one buffer as processed.
  Mixer_AdvanceSources(device_, 30);
  EXPECT_EQ(s->offset, 20u);
  EXPECT_EQ(s->currentBuffer->id, b);
  EXPECT_EQ(s->buffersProcessed, 1);
  // From frame 20 another 100 frames pass the end of the second buffer, and nothing is queued
  // behind it. The source stops, its offset returns to 0 and both buffers count as processed.
  Mixer_AdvanceSources(device_, 100);
  EXPECT_EQ(s->state, AL_STOPPED);
  EXPECT_EQ(s->offset, 0u);
  EXPECT_EQ(s->buffersProcessed, 2);
  AL_CommandQueue().Drain();
  // This is a reference to the queue's own list, so clear() empties the queue itself and not a
  // copy.
  std::vector<ALSourceCommand>& events = AL_CommandQueue().GetStoppedEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].instanceId, 400001);
  EXPECT_EQ(events[0].stopped, 0);
  events.clear();
  AL_CommandQueue().FlushAll();
  events.clear();
  // The lookup is installed on the class, not on this fixture, so it is taken out again before the
  // test ends. Otherwise later tests would still get this test's source id.
  ALSourceCommandQueue::InstallVoiceLookup(nullptr);
}

// The wake-up of a streaming source's feeding thread: the advance signals it
// when a queued buffer finishes or the source runs dry, and only then; a
// deleted source lets go of it.
TEST_F(MixerTest, AStreamingSourcesWakeIsSignalledWhenABufferFinishesOrItRunsDry) {
  Open();
  static std::vector<int16_t> samples(100);
  struct Case {
    const char* name;
    uint32_t offset;
    int32_t frames;
    bool signalled;
    int32_t state;
  };
  // Each queue is two buffers of 100 frames. 0 + 50 stays in the first buffer, 90 + 30 ends at
  // frame 20 of the second, and 90 + 300 runs past all 200, which stops the source.
  const Case cases[] = {
      {"inside the first buffer", 0, 50, false, AL_PLAYING},
      {"into the second buffer", 90, 30, true, AL_PLAYING},
      {"past both", 90, 300, true, AL_STOPPED},
  };
  // All the cases share one wake, so a signal left over from one case would be seen by the next.
  AL_StreamWake wake;
  std::vector<int32_t> ids;
  for (const Case& c : cases) {
    const int32_t a = Buffer(AL_FORMAT_MONO16, samples.data(), 200, 48000);
    const int32_t b = Buffer(AL_FORMAT_MONO16, samples.data(), 200, 48000);
    const int32_t id = Source(0);
    const int32_t queue[] = {a, b};
    alSourceQueueBuffers(id, 2, queue);
    ZZAL_SourceSetStreaming(id, true);
    ZZAL_SourceSetWake(id, &wake);
    ALsource_struct* s = Find(id);
    AL_SetSourceState(context_, s, AL_PLAYING);
    s->offset = c.offset;
    s->dopplerPitch = 1.0f;
    Mixer_AdvanceSources(device_, c.frames);
    EXPECT_EQ(s->state, c.state) << c.name;
    // A wait of 0 asks whether a signal is there without blocking the test. Taking it also clears
    // it, which the second wait checks.
    EXPECT_EQ(wake.Wait(0), c.signalled) << c.name;
    EXPECT_FALSE(wake.Wait(0)) << c.name << ": a signal is taken once";
    // The source of the second case still has 80 frames to go. Left playing, it would run dry in
    // the third case's advance and signal the shared wake as well.
    s->state = AL_STOPPED;
    ids.push_back(id);
  }
  alDeleteSources(static_cast<int32_t>(ids.size()), ids.data());
  // A deleted record comes back for the next source: it no longer signals
  // the wake.
  const int32_t id = Source(Buffer(AL_FORMAT_MONO16, samples.data(), 200, 48000));
  ZZAL_SourceSetStreaming(id, true);
  ALsource_struct* s = Find(id);
  EXPECT_EQ(s->wake, nullptr);
  AL_SetSourceState(context_, s, AL_PLAYING);
  s->offset = 0;
  s->dopplerPitch = 1.0f;
  // 1000 frames run far past the 100 in the buffer. The source therefore stops, the very event
  // that signalled the wake before, but now with no wake attached.
  Mixer_AdvanceSources(device_, 1000);
  EXPECT_EQ(s->state, AL_STOPPED);
  EXPECT_FALSE(wake.Wait(0));
}

TEST_F(MixerTest, ResamplersInterpolateAndHoldTheLastSample) {
  Open();
  const float ramp[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
  const int32_t buffer = Buffer(AL_FORMAT_MONO_FLOAT32, ramp, sizeof(ramp), 48000);
  const int32_t id = Source(buffer);
  ALsource_struct* s = Find(id);
  s->dopplerPitch = 1.0f;
  float out[8] = {};
  // Pitch 2: every other frame, weight 0; the data ends after three frames.
  alSourcef(id, AL_PITCH, 2.0f);
  // The source reads frames 0, 2 and 4, and the step to frame 6 leaves the five-frame buffer. The
  // third sample is written but not counted, so the result is 2.
  EXPECT_EQ(Mixer_ResampleMonoFloat(out, 8, s->currentBuffer, s, device_), 2);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.5f);
  // Half a frame before the end: the last sample interpolates with itself.
  alSourcef(id, AL_PITCH, 1.0f);
  // The frame written as the data ends is not counted.
  s->offset = 3;
  s->fraction = 8192;
  // A fraction of 8192 is one half, so the first sample lies midway between 0.75 and 1.0. The next
  // position is 4.5, where frame 4 has no follower and is paired with itself.
  EXPECT_EQ(Mixer_ResampleMonoFloat(out, 4, s->currentBuffer, s, device_), 1);
  EXPECT_EQ(out[0], 0.875f);
  EXPECT_EQ(out[1], 1.0f);
  // Between frames 1 and 2 at a quarter.
  s->offset = 1;
  s->fraction = 4096;
  // 4096 / 16384 is a quarter: 0.75 * 0.25 + 0.25 * 0.5 = 0.3125.
  Mixer_ResampleMonoFloat(out, 1, s->currentBuffer, s, device_);
  EXPECT_FLOAT_EQ(out[0], 0.3125f);
  // An offset at the frame count reads nothing.
  s->offset = 5;
  s->fraction = 0;
  EXPECT_EQ(Mixer_ResampleMonoFloat(out, 4, s->currentBuffer, s, device_), 0);

  // Eight-bit samples are unsigned with their middle at 128, so 0 becomes -1 and 128 becomes 0.
  // Sixteen-bit samples are divided by 32768, which turns 16384 into 0.5.
  const uint8_t eight[] = {0, 128, 255, 64};
  const int16_t sixteen[] = {-32768, 16384};
  const int32_t b8 = Buffer(AL_FORMAT_STEREO8, eight, 4, 48000);
  const int32_t b16 = Buffer(AL_FORMAT_MONO16, sixteen, 4, 48000);
  s->offset = 0;
  alSourceStop(id);
  alSourcei(id, AL_BUFFER, b8);
  EXPECT_EQ(Mixer_ResampleStereo8(out, 1, s->currentBuffer, s, device_), 1);
  EXPECT_EQ(out[0], -1.0f);
  EXPECT_EQ(out[1], 0.0f);
  alSourcei(id, AL_BUFFER, b16);
  Mixer_ResampleMono16(out, 2, s->currentBuffer, s, device_);
  EXPECT_EQ(out[0], -1.0f);
  EXPECT_EQ(out[1], 0.5f);
  // The arguments are the channel count and the bytes per sample. Sizes without a routine, such as
  // 3 or 8 bytes, give null, so a caller has to test the result before calling it.
  EXPECT_EQ(Mixer_Resampler(2, 4), &Mixer_ResampleStereoFloat);
  EXPECT_EQ(Mixer_Resampler(1, 3), nullptr);
  EXPECT_EQ(Mixer_Resampler(1, 8), nullptr);
}

std::vector<float> Ones(int n, float v = 1.0f) { return std::vector<float>(n, v); }

TEST_F(MixerTest, DelayedStartLeavesTheFrontOfThePassSilent) {
  Open();
  static std::vector<float> level = Ones(48000, 0.5f);
  const int32_t buffer = Buffer(AL_FORMAT_MONO_FLOAT32, level.data(), 48000 * 4, 48000);
  const int32_t id = Source(buffer);
  alSourcei(id, AL_SOURCE_FLAT, 1);
  Pump(480);  // a first pass, so the mix times exist
  // A pass of 480 frames at 48000 lasts 10000000 ns. The stamp lies 5000000 ns on, half way
  // through the next pass, so the source starts at frame 240. It has to be set before
  // alSourcePlay.
  Mixer_SetPlayStamp(Mixer_LastMixTime() + 5000000);
  alSourcePlay(id);
  // This drops the first pass, so the output read below is one pass alone: 480 frames of two
  // channels, 960 floats.
  offline_.ClearOutput();
  Pump(480);
  const std::vector<float> out = OutputFloats();
  ASSERT_EQ(out.size(), 960u);
  EXPECT_EQ(out[2 * 239], 0.0f);
  EXPECT_EQ(out[2 * 240], 0.5f);
  EXPECT_EQ(out[2 * 479 + 1], 0.5f);
  // The offset counts only the 240 frames that were played, not the silent ones in front of them.
  EXPECT_EQ(Find(id)->offset, 240u);
}

TEST_F(MixerTest, GainChangesRampOverOnePass) {
  Open();
  static std::vector<float> level = Ones(48000);
  const int32_t id = Source(Buffer(AL_FORMAT_MONO_FLOAT32, level.data(), 48000 * 4, 48000));
  alSourcei(id, AL_SOURCE_FLAT, 1);
  alSourcePlay(id);
  Pump(480);
  float gain = 0.0f;
  alSourcef(id, AL_GAIN, 0.5f);
  alGetSourcef(id, AL_GAIN, &gain);
  EXPECT_EQ(gain, 1.0f);  // the gain of the last pass until the next one
  offline_.ClearOutput();
  Pump(480);
  alGetSourcef(id, AL_GAIN, &gain);
  EXPECT_EQ(gain, 0.5f);
  const std::vector<float> out = OutputFloats();
  for (int i = 0; i < 480; i += 60) {
    // The gain falls in a straight line from the old value to the new one: frame 0 still has 1.0
    // and frame 240 has 0.75. Frame 479 is still just above 0.5, and the pass after it is level at
    // 0.5.
    EXPECT_NEAR(out[2 * i], 1.0f - 0.5f * i / 480.0f, 1e-6f) << i;
  }
  offline_.ClearOutput();
  Pump(480);
  EXPECT_EQ(OutputFloats()[0], 0.5f);
}

TEST_F(MixerTest, SixteenBitOutputClampsAndTruncates) {
  // The format has to be set before Open, because the device takes its own format from the output
  // when it is opened.
  offline_.SetFormat({48000, 2, 16, false});
  Open();
  ASSERT_EQ(device_->format, AL_FORMAT_STEREO16);
  // The last frame of a buffer ends the data: it is not written.
  const float values[] = {1.5f, -1.5f, 0.99999f, -0.5f, 0.0f};
  const int32_t id = Source(Buffer(AL_FORMAT_MONO_FLOAT32, values, sizeof(values), 48000));
  alSourcei(id, AL_SOURCE_FLAT, 1);
  alSourcePlay(id);
  Pump(5);
  std::vector<int16_t> out(8);
  // Four stereo frames of 16-bit samples are 16 bytes, and the even entries are the left channel.
  // The scale is 32768: 0.99999 gives 32767.67, cut to 32767, and -0.5 gives exactly -16384.
  // Values past full scale stop at the ends of the range instead of wrapping.
  std::memcpy(out.data(), offline_.Output().data(), 16);
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[2], -32768);
  EXPECT_EQ(out[4], 32767);
  EXPECT_EQ(out[6], -16384);
}

TEST(MixerWeights, ChannelWeightsBySpeaker) {
  // The arrays give the weight of a stereo source's left and right channel on each output channel.
  // Entries not listed are zero.
  struct Case {
    int32_t format;
    int32_t outChannels;
    float left[8];
    float right[8];
  };
  const Case cases[] = {
      {AL_FORMAT_MONO_FLOAT32, 1, {0.707f}, {0.707f}},
      {AL_FORMAT_STEREO_FLOAT32, 2, {1, 0}, {0, 1}},
      {AL_FORMAT_QUAD32, 4, {1, 0, 1, 0}, {0, 1, 0, 1}},
      // front-left, front-right, centre, low-frequency, back-left, back-right
      {AL_FORMAT_51CHN32, 6, {1, 0, 0.707f, 0, 1, 0}, {0, 1, 0.707f, 0, 0, 1}},
      // ..., centre, low-frequency, back-centre, side-left, side-right
      {AL_FORMAT_61CHN32, 7, {1, 0, 0.707f, 0, 0.707f, 0, 0}, {0, 1, 0.707f, 0, 0.707f, 0, 0}},
      {AL_FORMAT_71CHN32, 8, {1, 0, 0.707f, 0, 1, 0, 0.5f, 0}, {0, 1, 0.707f, 0, 0, 1, 0, 0.5f}},
  };
  for (const Case& c : cases) {
    ALCdevice_null device;
    device.format = c.format;
    device.InitPanning();
    EXPECT_EQ(device.channelCount, c.outChannels);
    for (int k = 0; k < c.outChannels; ++k) {
      // The arguments after the device are the source's channel count, the output's channel count,
      // the source channel and the output channel. The comparison is exact, so the weight must be
      // the literal 0.707f.
      EXPECT_EQ(Mixer_ChannelWeight(&device, 2, c.outChannels, 0, k), c.left[k]) << c.outChannels << " " << k;
      EXPECT_EQ(Mixer_ChannelWeight(&device, 2, c.outChannels, 1, k), c.right[k]) << c.outChannels << " " << k;
      // A mono source has weight 1 on every output channel.
      EXPECT_EQ(Mixer_ChannelWeight(&device, 1, c.outChannels, 0, k), 1.0f);
    }
  }
  ALCdevice_null device;
  // Channel counts without a set of weights, here three outputs or a six-channel source, give 0
  // and so add no sound.
  EXPECT_EQ(Mixer_ChannelWeight(&device, 2, 3, 0, 0), 0.0f);
  EXPECT_EQ(Mixer_ChannelWeight(&device, 6, 2, 0, 0), 0.0f);
  // The square root of one half is about 0.70711. This shows that the exact comparisons above can
  // tell it from 0.707f.
  EXPECT_NE(0.707f, static_cast<float>(std::sqrt(0.5)));
}

TEST(MixerWeights, StereoSourceOnFivePointOne) {
  ALCdevice_null device;
  device.format = AL_FORMAT_51CHN32;
  device.InitPanning();
  MixParams params{};
  for (float& g : params.gains) g = 1.0f;
  const float in[] = {1.0f, 0.0f};  // one frame, left only
  float out[6] = {};
  // Both parameter sets are the same, so the gain does not change over the frame. The left sample
  // reaches front-left and back-left in full and the centre at 0.707, while the low-frequency
  // channel gets nothing.
  Mixer_ApplySourceGains(&device, 2, in, 6, out, params, params, 0, 0, 1);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_EQ(out[2], 0.707f);
  EXPECT_EQ(out[3], 0.0f);
  EXPECT_EQ(out[4], 1.0f);
  EXPECT_EQ(out[5], 0.0f);
  // Gains of 0.001 or less add nothing.
  for (float& g : params.gains) g = 0.001f;
  float quiet[6] = {};
  Mixer_ApplySourceGains(&device, 2, in, 6, quiet, params, params, 0, 0, 1);
  EXPECT_EQ(quiet[0], 0.0f);
}

TEST_F(MixerTest, SourcesTheMixCannotReadStaySilent) {
  Open();
  // The capture must begin before the first pass, since the message about the missing routine is
  // printed while mixing.
  testing::internal::CaptureStdout();
  // Never filled: silence, and it still advances (to its end).
  int32_t empty = 0;
  alGenBuffers(1, &empty);
  const int32_t unfilled = Source(empty);
  alSourcePlay(unfilled);
  // Another listener's source: never mixed, so it keeps its place.
  static std::vector<float> level = Ones(4800);
  const int32_t other = Source(Buffer(AL_FORMAT_MONO_FLOAT32, level.data(), 4800 * 4, 48000));
  // A play takes the listener mask that is set at that moment. The mask therefore goes back to 1
  // before the next source is played, or that one would be left out for the wrong reason.
  ZZAL_SetPlayListenerMask(2);
  alSourcePlay(other);
  ZZAL_SetPlayListenerMask(1);
  // Double samples: no mixing routine.
  static std::vector<double> doubles(4800, 0.5);
  const int32_t wide = Source(Buffer(AL_FORMAT_MONO_DOUBLE_EXT, doubles.data(), 4800 * 8, 48000));
  alSourcePlay(wide);
  Pump(480);
  Pump(480);
  // Text still held in the stdio buffer has to be written out before the captured output is read.
  std::fflush(stdout);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("no mixing function for 1 source channels 8 source bytes\n"), std::string::npos);
  for (float v : OutputFloats()) ASSERT_EQ(v, 0.0f);
  int32_t state = 0;
  alGetSourcei(unfilled, AL_SOURCE_STATE, &state);
  EXPECT_EQ(state, AL_STOPPED);
  alGetSourcei(other, AL_SOURCE_STATE, &state);
  EXPECT_EQ(state, AL_PLAYING);
  EXPECT_EQ(Find(other)->offset, 0u);
  // A source without a mixing routine keeps its place just as the other listener's source does,
  // although it was played.
  EXPECT_EQ(Find(wide)->offset, 0u);
}

TEST_F(MixerTest, MixLogDescribesTheLastPass) {
  Open();
  std::vector<float> out(480 * 2);
  // The mix is called directly and without an advance, because the advance empties the log. The
  // entry has to be read between the two calls.
  Mixer_MixDevice(device_, out.data(), 480, 1);
  int32_t highWater = 0;
  std::vector<MixLogEntry> log = Mixer_MixLog(&highWater);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].out, out.data());
  EXPECT_EQ(log[0].frames, 480);
  EXPECT_EQ(log[0].channels, 2);
  EXPECT_EQ(log[0].bytesPerSample, 4);
  EXPECT_GE(highWater, 1);
  Mixer_AdvanceSources(device_, 480);
  EXPECT_TRUE(Mixer_MixLog().empty());
  // 480 frames at 48000 per second are 10 ms, and the mix times count nanoseconds.
  EXPECT_EQ(Mixer_MixEndTime(), Mixer_LastMixTime() + 10000000);
}

}  // namespace

namespace {

// The resampling rule frame by frame, as plainly as it can be written: the
// mixer's runs of frames must give exactly the same samples and count.
int32_t PlainResample(float* out, int32_t count, const ALsource_struct* s, const ALbuffer_struct* b, uint32_t step) {
  auto sample = [](const ALbuffer_struct* buf, uint64_t f) {
    return static_cast<float>(static_cast<const int16_t*>(buf->data)[f]) / 32768.0f;
  };
  // Finds the frame that frame p is blended with, and the buffer it lies in. In a loop from 10 to
  // 50, frame 49 is paired with frame 10. At the end of a queued buffer the partner is the first
  // frame of the next one, provided that buffer has it. With nothing to follow, a frame is its own
  // partner.
  auto partner = [&](const ALbuffer_struct* buf, uint64_t p, const ALbuffer_struct** nb) -> uint64_t {
    const uint64_t q = p + 1;
    *nb = buf;
    if (s->looping && q >= buf->loopEnd && p < buf->loopEnd) return q - buf->LoopLength();
    if (q >= buf->frames) {
      if (buf->queueNext != nullptr && buf->queueNext->frames > q - buf->frames) {
        *nb = buf->queueNext;
        return q - buf->frames;
      }
      return p;
    }
    return q;
  };
  uint32_t frac = s->fraction;
  uint64_t cur = s->offset;
  const ALbuffer_struct* nb = nullptr;
  uint64_t next = partner(b, cur, &nb);
  for (int32_t i = 0; i < count; ++i) {
    const float t = static_cast<float>(frac) / 16384.0f;
    out[i] = (1.0f - t) * sample(b, cur) + t * sample(nb, next);
    frac += step;
    // The upper bits are the whole frames to move on, and the low 14 bits stay as the fraction for
    // the next sample.
    const uint32_t adv = frac >> 14;
    frac &= 0x3FFF;
    cur += adv;
    // The position wraps only if this very step crossed the loop end, so a source that is already
    // past it plays on to the end of the buffer. One loop length is taken off, so a step must be
    // shorter than the loop.
    if (s->looping && cur >= b->loopEnd && cur - adv < b->loopEnd) {
      cur -= b->LoopLength();
    } else if (cur >= b->frames) {
      // Returning i and not i + 1 leaves the sample just written out of the count.
      if (b->queueNext == nullptr) return i;
      cur -= b->frames;
      b = b->queueNext;
    }
    next = partner(b, cur, &nb);
  }
  return count;
}

TEST_F(MixerTest, RunsOfFramesMatchTheFrameByFrameRule) {
  Open();
  static std::vector<int16_t> a(64), b(40);
  // The product is unsigned and wraps below 9000, and the cast brings back the signed value: -9000
  // for i = 0, up to 10593 for i = 63. This buffer rises while the other falls, so a frame read
  // from the wrong one shows.
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<int16_t>(i * 311 - 9000);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<int16_t>(12000 - i * 577);
  struct Case {
    const char* name;
    float pitch;
    bool looping;
    bool queued;
    uint32_t offset, fraction;
    int32_t count;
  };
  const Case cases[] = {
      {"slow loop", 0.7f, true, false, 5, 100, 300},   {"unit loop", 1.0f, true, false, 48, 0, 300},
      {"fast loop", 2.3f, true, false, 0, 16000, 300}, {"very fast loop", 7.0f, true, false, 20, 5, 300},
      {"ends", 1.3f, false, false, 30, 0, 300},        {"queue", 0.9f, false, true, 50, 321, 300},
      {"queue, fast", 3.1f, false, true, 10, 0, 300},  {"last frame", 1.0f, false, false, 63, 8192, 4},
  };
  for (const Case& c : cases) {
    int32_t ids[2] = {Buffer(AL_FORMAT_MONO16, a.data(), 128, 48000), Buffer(AL_FORMAT_MONO16, b.data(), 80, 48000)};
    int32_t id = 0;
    alGenSources(1, &id);
    if (c.queued) {
      alSourceQueueBuffers(id, 2, ids);
    } else {
      alSourcei(id, AL_BUFFER, ids[0]);
    }
    ALsource_struct* s = Find(id);
    ALbuffer_struct* first = s->currentBuffer;
    first->loopStart = 10;
    first->loopEnd = 50;
    s->looping = c.looping ? 1 : 0;
    s->pitch = c.pitch;
    s->dopplerPitch = 1.0f;
    s->offset = c.offset;
    s->fraction = c.fraction;
    // The fill of -7 lies outside the range of any sample, so a counted frame that only one side
    // wrote cannot match.
    std::vector<float> mixed(c.count, -7.0f), plain(c.count, -7.0f);
    // The plain version reads the offset and fraction after this call, so the resampler must leave
    // both as they were. Moving the source is the advance's work.
    const int32_t n = Mixer_ResampleMono16(mixed.data(), c.count, first, s, device_);
    // Both sides take the same step from Mixer_SourceStep, so a difference can only come from the
    // walk through the frames.
    const int32_t want = PlainResample(plain.data(), c.count, s, first, Mixer_SourceStep(s, first, device_));
    EXPECT_EQ(n, want) << c.name;
    for (int32_t i = 0; i < std::min(n, want); ++i) ASSERT_EQ(mixed[i], plain[i]) << c.name << " frame " << i;
    alSourceStop(id);
  }
}

}  // namespace

// The mix adds the playing sources in the order of the source list (a
// source taken back from the free list goes last), whatever the order they
// were played, paused or stopped in: each sample is the sum of the sources'
// own passes in that order, to the bit. A source deleted while playing is
// not mixed.
TEST_F(MixerTest, SourcesMixInTheSourceListsOrder) {
  Open();
  struct Tone {
    double hz;
    double amplitude;
  };
  const Tone tones[] = {{440.0, 0.31}, {523.0, 0.17}, {610.0, 0.43}, {797.0, 0.23}, {1013.0, 0.37}};
  static std::vector<std::vector<int16_t>> samples;
  samples.clear();
  for (const Tone& t : tones) samples.push_back(SineMono16(4410, t.hz, 44100, t.amplitude));
  std::vector<int32_t> buffers;
  for (const std::vector<int16_t>& s : samples) buffers.push_back(Buffer(AL_FORMAT_MONO16, s.data(), 4410 * 2, 44100));
  int32_t ids[5];
  alGenSources(5, ids);
  // The second record, deleted while playing, is not mixed; it comes back
  // as the last source of the list.
  alSourcei(ids[1], AL_BUFFER, buffers[1]);
  alSourcePlay(ids[1]);
  alDeleteSources(1, &ids[1]);
  offline_.ClearOutput();
  Pump(480);
  for (float v : OutputFloats()) ASSERT_EQ(v, 0.0f);
  int32_t revived = 0;
  alGenSources(1, &revived);
  // The same id comes back, which shows that the deleted record was reused. The expected order
  // below depends on it.
  ASSERT_EQ(revived, ids[1]);
  alSourceStop(revived);
  Pump(480);
  const int32_t listOrder[] = {ids[0], ids[2], ids[3], ids[4], revived};
  // Buffers are given out by place in the list, so entry i of the separate passes belongs to
  // buffer i.
  for (int i = 0; i < 5; ++i) alSourcei(listOrder[i], AL_BUFFER, buffers[static_cast<size_t>(i)]);
  // Each source's own pass from its start.
  std::vector<std::vector<float>> alone;
  for (int32_t id : listOrder) {
    alSourcePlayv(1, &id);
    offline_.ClearOutput();
    Pump(480);
    alone.push_back(OutputFloats());
    alSourceStop(id);
  }
  // All five from their starts, played in another order, with a pause and
  // a stop on the way.
  const int32_t playOrder[] = {revived, ids[3], ids[0], ids[4], ids[2]};
  for (int32_t id : playOrder) {
    alSourcei(id, AL_BUFFER, 0);
    // The search finds the source's place in the list, which gives it the same buffer as in its
    // own pass.
    alSourcei(id, AL_BUFFER, buffers[static_cast<size_t>(std::find(listOrder, listOrder + 5, id) - listOrder)]);
    alSourcePlayv(1, &id);
  }
  // No pass runs between the pause and the play, so this source still begins at its start.
  alSourcePause(ids[3]);
  alSourcePlay(ids[3]);
  alSourceStop(ids[0]);
  alSourcePlayv(1, &ids[0]);
  offline_.ClearOutput();
  Pump(480);
  const std::vector<float> mixed = OutputFloats();
  ASSERT_EQ(mixed.size(), alone[0].size());
  bool orderShows = false;
  for (size_t i = 0; i < mixed.size(); ++i) {
    float sum = 0.0f;
    // Float addition rounds after each step, so another order can change the last bits. The sum
    // has to follow the list for the exact comparison to hold.
    for (const std::vector<float>& a : alone) sum += a[i];
    ASSERT_EQ(mixed[i], sum) << "sample " << i;
    float played = 0.0f;
    for (int32_t id : playOrder) played += alone[static_cast<size_t>(std::find(listOrder, listOrder + 5, id) - listOrder)][i];
    // At least one sample must differ between the two orders. Otherwise the test would pass for a
    // mix in play order too.
    orderShows = orderShows || played != sum;
  }
  // The fixture tells the two orders apart.
  EXPECT_TRUE(orderShows);
}
