// Devices: the null device's pacing under the fake clock, the offline
// output, device changes with the catch-up, the output format table, and
// the SDL2 output through SDL's disk driver.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "al_world.h"
#include "support/scoped_env.h"

namespace {

// Waits (bounded) until `done` holds.
template <typename Done>
bool WaitFor(Done done, int milliseconds = 10000) {
  // The bound counts sleeps, not elapsed time, so a busy machine may wait longer than
  // `milliseconds`. The condition is tested before the first sleep, and once more after the last
  // one, so a result that arrives during the final sleep still counts.
  for (int i = 0; i < milliseconds; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// Puts a null device, its context, a bus manager and a probe on the main bus under a fake clock.
// The mixing thread sees time move only when a test moves it, so the tests can name the nanosecond
// at which a pass is due.
class NullDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The mixer's timing is global and outlives a test, so it is reset on the way in and again on
    // the way out. The fake clock goes in before the device is made, and the clock it displaces is
    // kept for TearDown.
    Mixer_ResetTiming();
    previous_ = AudioClock_Install(&clock_);
    manager_ = std::make_unique<AudioBusManager>();
    AudioBusManager_Set(manager_.get());
    device_ = new ALCdevice_null();
    device_->InitPanning();
    context_ = alcCreateContext(device_);
    alcMakeContextCurrent(context_);
    probe_ = std::make_shared<ProbeEffect>(&clock_);
    manager_->GetMainBus()->SetEffect(0, probe_);
  }
  void TearDown() override {
    // The device goes first, which ends its mixing thread while the context, the bus manager and
    // the fake clock that it works with still exist. The earlier clock comes back last, before the
    // fixture's own clock is destroyed.
    ALCdevice_wasapi::StopAndDestroy(device_);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context_);
    AudioBusManager_Set(nullptr);
    manager_.reset();
    AudioClock_Install(previous_);
    Mixer_ResetTiming();
  }
  // Sets the time and lets the thread look at it twice.
  void SetAndSettle(int64_t t) {
    // The count is read before the time is set. The first new sleep may follow a look at the old
    // time; the second can only come after a look at the new one. A failed ASSERT here leaves this
    // helper only, not the calling test.
    const int64_t sleeps = clock_.Sleeps();
    clock_.Set(t);
    ASSERT_TRUE(WaitFor([&] { return clock_.Sleeps() >= sleeps + 2; }));
  }

  // In nanoseconds, so the tests start at 5 s rather than at zero. Being the first member it is
  // destroyed last, after the probe that holds its address.
  FakeAudioClock clock_{5000000000};
  std::unique_ptr<AudioBusManager> manager_;
  // A plain pointer that the fixture has to free: TearDown passes it to StopAndDestroy, even when
  // a test has given the context another device in between.
  ALCdevice_null* device_ = nullptr;
  ALCcontext_struct* context_ = nullptr;
  std::shared_ptr<ProbeEffect> probe_;
  AudioClock* previous_ = nullptr;
};

// An update of 1600 frames at 48 kHz lasts 33,333,333.3 ns, so it is not complete at 33,333,333 ns
// and is at 33,333,334. The start then moves on by 33,333,000 ns, which puts the second update at
// 33,333,000 + 33,333,334 = 66,666,334 ns.
TEST_F(NullDeviceTest, MixesWholeUpdatesOnTheClock) {
  EXPECT_EQ(device_->format, AL_FORMAT_STEREO16);
  EXPECT_EQ(device_->frequency, 48000u);
  EXPECT_EQ(device_->updateSize.load(), 1600u);
  device_->StopMixing();  // never started: nothing
  const int64_t t0 = clock_.Now();
  device_->StartMixing();
  // The thread waits for a sound; woken at the start's own time it mixes on
  // the grid from there.
  EXPECT_FALSE(device_->MixingThreadRunning());
  device_->WakeMixing();
  EXPECT_TRUE(device_->MixingThreadRunning());
  // The thread must have looked at the clock and gone to sleep before the time moves, otherwise
  // the counts taken in SetAndSettle could include its start-up.
  ASSERT_TRUE(WaitFor([&] { return clock_.Sleeps() >= 1; }));
  SetAndSettle(t0 + 33333333);
  EXPECT_EQ(probe_->passes.load(), 0);
  clock_.Set(t0 + 33333334);
  ASSERT_TRUE(WaitFor([&] { return probe_->passes.load() == 1; }));
  SetAndSettle(t0 + 66666333);
  EXPECT_EQ(probe_->passes.load(), 1);  // the start moved on by 33,333,000 ns
  clock_.Set(t0 + 66666334);
  ASSERT_TRUE(WaitFor([&] { return probe_->passes.load() == 2; }));
  // Lets the thread go back to sleep after the second pass, so that the mark taken next in the
  // event log lies behind that pass.
  SetAndSettle(t0 + 66666334);

  const size_t before = clock_.Events().size();
  clock_.Set(t0 + 66666334 + 1000000000);
  // The start stands at t0 + 66,666,000, so 1,000,000,334 ns are due. Thirty steps of 33,333,000
  // take 999,990,000 of them and leave 10,334 ns, too little for another update: 2 + 30 = 32
  // passes.
  ASSERT_TRUE(WaitFor([&] { return probe_->passes.load() == 32; }));
  // Sets the same time again. The thread wakes and looks, and must find no 33rd update due.
  SetAndSettle(clock_.Now());
  EXPECT_EQ(probe_->passes.load(), 32);
  const std::string after = clock_.Events().substr(before);
  // Thirty passes back to back, then sleeps again.
  EXPECT_EQ(after.find('p'), 0u) << after;
  // Position 30 means exactly thirty leading passes with some other event after them. Had the log
  // ended there, the search would give npos and the check would fail.
  EXPECT_EQ(after.find_first_not_of('p'), 30u) << after;

  device_->StopMixing();
  // The repeated stop has no thread left to end; it only has to return.
  device_->StopMixing();
}

// A program that plays nothing starts no mixing thread. The first source
// played starts it, and its updates fall where they would have had it run
// since StartMixing; a stopped device stays stopped; started again, or
// given to the context, while sources play, it mixes them at once.
TEST_F(NullDeviceTest, TheFirstSourcePlayedStartsTheThreadOnTheStartsGrid) {
  const int64_t t0 = clock_.Now();
  device_->StartMixing();
  clock_.Set(t0 + 2 * 33333000 + 1000);  // two steps and a little later
  EXPECT_FALSE(device_->MixingThreadRunning());
  // No sleep has been counted on the fake clock, a second sign that no thread is running beside
  // the flag checked above.
  EXPECT_EQ(clock_.Sleeps(), 0);

  // One second of a constant level. The test moves the clock by about a tenth of a second, so the
  // source does not run out while later steps rely on it playing.
  std::vector<int16_t> samples(48000, 1000);
  int32_t buffer = 0;
  alGenBuffers(1, &buffer);
  alBufferData(buffer, AL_FORMAT_MONO16, samples.data(), static_cast<int32_t>(samples.size() * sizeof(int16_t)), 48000);
  int32_t source = 0;
  alGenSources(1, &source);
  alSourcei(source, AL_BUFFER, buffer);
  EXPECT_FALSE(device_->MixingThreadRunning());  // made, not played
  alSourcePlay(source);
  EXPECT_TRUE(device_->MixingThreadRunning());
  ASSERT_TRUE(WaitFor([&] { return clock_.Sleeps() >= 1; }));
  // The grid's step at t0 + 66,666,000 is the thread's start: one whole
  // update after it, not after the play.
  SetAndSettle(t0 + 66666000 + 33333333);
  EXPECT_EQ(probe_->passes.load(), 0);
  clock_.Set(t0 + 66666000 + 33333334);
  ASSERT_TRUE(WaitFor([&] { return probe_->passes.load() == 1; }));

  device_->StopMixing();
  // Stopping and playing again gives the stopped device a fresh play to react to, and it must not
  // start its thread for it.
  alSourceStop(source);
  alSourcePlay(source);
  EXPECT_FALSE(device_->MixingThreadRunning());
  device_->StartMixing();  // a source plays: no wait for the next one
  EXPECT_TRUE(device_->MixingThreadRunning());
  device_->StopMixing();

  // A replacement device given while the source plays.
  context_->SetDevice(nullptr);
  auto* next = new ALCdevice_null();
  next->InitPanning();
  next->StartMixing();
  // A source is playing, but in a context this device does not belong to yet, so starting it alone
  // brings up no thread. SetDevice below is what does.
  EXPECT_FALSE(next->MixingThreadRunning());
  context_->SetDevice(next);
  EXPECT_TRUE(next->MixingThreadRunning());
  ALCdevice_wasapi::StopAndDestroy(next);
  // The replacement has just been destroyed, so the context must not keep it. The fixture's device
  // is put back, still alive because detaching it did not free it.
  context_->SetDevice(device_);
  EXPECT_FALSE(device_->MixingThreadRunning());  // stopped, so not woken
}

// Under the real clock: the device mixes as time passes, and each stop ends
// its thread (the stop wakes the wait between updates) while a start after
// it mixes again.
TEST(NullDeviceRealClockTest, MixesOnTheRealClockAndStopsAgainAndAgain) {
  Mixer_ResetTiming();
  // Installing nullptr selects the real clock. The returned pointer is put back at the end, where
  // the install must answer nullptr to show that no other clock came in meanwhile.
  AudioClock* const previous = AudioClock_Install(nullptr);
  ASSERT_TRUE(Audio_RealClockInstalled());
  auto manager = std::make_unique<AudioBusManager>();
  AudioBusManager_Set(manager.get());
  auto* device = new ALCdevice_null();
  device->InitPanning();
  ALCcontext_struct* context = alcCreateContext(device);
  alcMakeContextCurrent(context);
  auto probe = std::make_shared<ProbeEffect>();
  manager->GetMainBus()->SetEffect(0, probe);
  for (int round = 0; round < 5; ++round) {
    // Read before the start, so a round needs a new pass of its own and cannot succeed on those of
    // earlier rounds.
    const int before = probe->passes.load();
    device->StartMixing();
    device->WakeMixing();
    // An update is 1600 frames at 48 kHz (33 ms): one comes within the bound.
    EXPECT_TRUE(WaitFor([&] { return probe->passes.load() > before; })) << "round " << round;
    device->StopMixing();
  }
  // Stopped at once after a start, and twice in a row.
  device->StartMixing();
  device->WakeMixing();
  device->StopMixing();
  device->StopMixing();
  const int stopped = probe->passes.load();
  // 80 ms is more than two updates of 33 ms, enough for a thread that outlived the stop to show
  // itself by another pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_EQ(probe->passes.load(), stopped);
  ALCdevice_wasapi::StopAndDestroy(device);
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(context);
  AudioBusManager_Set(nullptr);
  manager.reset();
  EXPECT_EQ(AudioClock_Install(previous), nullptr);
  Mixer_ResetTiming();
}

class OutputTest : public AlWorld {};

std::vector<uint8_t> RenderScene(AlWorld* world, pal::OfflinePlayback* offline, FakeAudioClock* clock,
                                 ALCcontext_struct* context) {
  (void)world;
  (void)context;
  // Static, so the tone is computed once and both runs of the caller get identical input.
  static const std::vector<int16_t> tone = SineMono16(22050, 440.0, 22050);
  int32_t buffer = 0;
  alGenBuffers(1, &buffer);
  alBufferData(buffer, AL_FORMAT_MONO16, tone.data(), static_cast<int32_t>(tone.size() * 2), 22050);
  int32_t sources[3];
  alGenSources(3, sources);
  // The sources stand at x = -3, 0 and 3, with pitches 1.0, 1.25 and 1.5, so that panning and
  // resampling at several ratios take part in the comparison.
  for (int i = 0; i < 3; ++i) {
    alSourcei(sources[i], AL_BUFFER, buffer);
    alSourcei(sources[i], AL_LOOPING, 1);
    alSource3f(sources[i], AL_POSITION, static_cast<float>(i * 3 - 3), 0.0f, -2.0f);
    alSourcef(sources[i], AL_PITCH, 1.0f + 0.25f * i);
    alSourcePlay(sources[i]);
  }
  // Drops what was rendered earlier, so the result holds the fifty passes below and nothing else.
  offline->ClearOutput();
  for (int pass = 0; pass < 50; ++pass) {
    if (pass == 20) alSourcef(sources[1], AL_GAIN, 0.25f);
    offline->Render(480);
    // 480 frames at 48 kHz last 10 ms, or 10,000,000 ns, which keeps the fake clock in step with
    // the rendered sound.
    clock->Advance(10000000);
  }
  alDeleteSources(3, sources);
  return offline->Output();
}

TEST(OfflineOutput, RendersTheSameSamplesOnEveryRun) {
  std::vector<uint8_t> runs[2];
  for (std::vector<uint8_t>& run : runs) {
    // The fixture is used here as a plain object, twice in one test. The empty TestBody makes it
    // instantiable, and the using declarations open its protected members to this function.
    struct World : AlWorld {
      void TestBody() override {}
      using AlWorld::clock_;
      using AlWorld::context_;
      using AlWorld::offline_;
      using AlWorld::Open;
      using AlWorld::TearDown;
    } world;
    world.Open();
    run = RenderScene(&world, &world.offline_, &world.clock_, world.context_);
    world.TearDown();
  }
  // Fifty passes of 480 stereo float frames at 8 bytes a frame make 192,000 bytes.
  ASSERT_EQ(runs[0].size(), 50u * 480 * 8);
  EXPECT_EQ(runs[0], runs[1]);
  // Two silent runs would be equal as well, so the peak shows that the scene was really heard.
  float peak = 0.0f;
  for (size_t i = 0; i + 4 <= runs[0].size(); i += 4) {
    float v;
    std::memcpy(&v, runs[0].data() + i, 4);
    peak = std::max(peak, std::fabs(v));
  }
  EXPECT_GT(peak, 0.1f);
}

TEST_F(OutputTest, DeviceChangeSkipsTheTimeNoDevicePlayed) {
  Open();
  static const std::vector<int16_t> tone = SineMono16(48000 * 3, 440.0, 48000);
  const int32_t id = Source(Buffer(AL_FORMAT_MONO16, tone.data(), static_cast<int32_t>(tone.size() * 2), 48000));
  auto probe = std::make_shared<ProbeEffect>();
  manager_->AddEffect(probe);
  alSourcePlay(id);
  // 100 x 480 = 48,000 frames, exactly one second of the source's 48 kHz buffer.
  for (int i = 0; i < 100; ++i) Pump(480);
  float seconds = 0.0f;
  alGetSourcef(id, AL_SEC_OFFSET, &seconds);
  EXPECT_FLOAT_EQ(seconds, 1.0f);

  EXPECT_FALSE(Audio_ReplaceDeviceIfChanged());  // nothing pending
  Audio_OnDefaultDeviceChanged();
  Audio_OnDefaultDeviceChanged();  // several notices, one replacement
  EXPECT_FALSE(Audio_IsFirstDevice());
  // Half a second passes with nothing rendered. The replacement has to skip this stretch in the
  // source, taking it from 1.0 s to 1.5 s.
  clock_.Advance(500000000);
  offline_.SetFormat({44100, 6, 32, true});
  EXPECT_TRUE(Audio_ReplaceDeviceIfChanged());
  EXPECT_FALSE(Audio_ReplaceDeviceIfChanged());
  ALCdevice_struct* now = context_->GetDevice();
  EXPECT_EQ(now->format, AL_FORMAT_51CHN32);
  EXPECT_EQ(now->frequency, 44100u);
  EXPECT_EQ(now->channelCount, 6);
  // Two notices led to one replacement, so the effect is told of the new rate and channel count
  // once.
  ASSERT_EQ(probe->resets.size(), 1u);
  EXPECT_EQ(probe->resets[0].frequency, 44100);
  EXPECT_EQ(probe->resets[0].channels, 6);

  Pump(441);
  alGetSourcef(id, AL_SEC_OFFSET, &seconds);
  EXPECT_NEAR(seconds, 1.5f, 0.001f);
  int32_t state = 0;
  alGetSourcei(id, AL_SOURCE_STATE, &state);
  EXPECT_EQ(state, AL_PLAYING);
}

TEST_F(OutputTest, LostOutputIsReplacedAtTheNextCheck) {
  Open();
  Audio_CheckOutputLost();
  // With the output still there, the check must not leave a device change pending.
  EXPECT_FALSE(Audio_TakeDeviceChange());
  offline_.LoseDevice();
  // The check only records the loss; the replacement below acts on it. Two opens in total are the
  // first device and its successor.
  Audio_CheckOutputLost();
  EXPECT_TRUE(Audio_ReplaceDeviceIfChanged());
  EXPECT_EQ(offline_.Opens(), 2);
  EXPECT_TRUE(offline_.Render(480));
}

TEST_F(OutputTest, OutputFormatsAndTheMixNeverWritesPastTheBuffer) {
  struct Case {
    pal::PlaybackFormat format;
    int32_t al;
  };
  // The mix format can be wider than the device's frame. A 32-bit integer mono frame is 4 bytes,
  // yet it maps to stereo float at 8, which is why the fill is checked for overrun below. Three
  // and five channels map to mono formats.
  const Case cases[] = {
      {{48000, 2, 32, true}, AL_FORMAT_STEREO_FLOAT32}, {{48000, 6, 16, false}, AL_FORMAT_51CHN16},
      {{48000, 4, 8, false}, AL_FORMAT_QUAD8},          {{48000, 8, 32, true}, AL_FORMAT_71CHN32},
      {{48000, 7, 16, false}, AL_FORMAT_61CHN16},       {{48000, 3, 32, true}, AL_FORMAT_MONO_FLOAT32},
      {{48000, 5, 16, false}, AL_FORMAT_MONO16},        {{48000, 2, 24, false}, AL_FORMAT_STEREO_FLOAT32},
      {{48000, 1, 32, false}, AL_FORMAT_STEREO_FLOAT32}, {{48000, 1, 8, false}, AL_FORMAT_MONO8},
  };
  for (const Case& c : cases) EXPECT_EQ(Playback_ALFormat(c.format), c.al) << c.format.channels << " " << c.format.bits;

  Open();
  // At full amplitude and playing throughout, so the fills have sound to write; ten fills of 480
  // frames use 0.1 s of its one second.
  static const std::vector<int16_t> tone = SineMono16(48000, 440.0, 48000, 1.0);
  const int32_t id = Source(Buffer(AL_FORMAT_MONO16, tone.data(), 96000, 48000));
  alSourcePlay(id);
  for (const Case& c : cases) {
    offline_.SetFormat(c.format);
    Audio_OnDefaultDeviceChanged();
    ASSERT_TRUE(Audio_ReplaceDeviceIfChanged());
    auto* device = dynamic_cast<ALCdevice_wasapi*>(context_->GetDevice());
    ASSERT_NE(device, nullptr);
    const int frames = 480;
    const size_t bytes = static_cast<size_t>(frames) * c.format.FrameBytes();
    // The 64 bytes behind the block are a guard. The fill may touch the first `bytes` only, and
    // any guard byte that no longer reads 0xAB is a write past the end.
    std::vector<uint8_t> block(bytes + 64, 0xAB);
    ALCdevice_wasapi::Fill(device, block.data(), frames);
    for (size_t i = bytes; i < block.size(); ++i) ASSERT_EQ(block[i], 0xAB) << c.format.channels << " " << c.format.bits;
  }
}

// sox's "stat" figures of a recording.
struct SoxStat {
  // Both stay zero when sox cannot be run or prints no such line, and the callers' comparisons
  // then fail.
  double frequency = 0.0;
  double rms = 0.0;
};

// The statistics of 0.9 s of the first channel, from `start` seconds in.
SoxStat Stat(const std::string& input, double start = 0.05) {
  char trim[64];
  std::snprintf(trim, sizeof trim, " trim %.6f 0.9", start);
  // The input text goes into the command unchanged, so a caller may put format options before the
  // path. sox prints its statistics on stderr, hence the redirection into the pipe.
  const std::string command = "sox " + input + " -n remix 1" + trim + " stat 2>&1";
  SoxStat stat;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return stat;
  char line[256];
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    // Both patterns are tried on a line, and one that does not match leaves its field alone. A
    // space in the pattern matches any run of blanks, so sox's column widths do not matter.
    std::sscanf(line, "Rough   frequency: %lf", &stat.frequency);
    std::sscanf(line, "RMS     amplitude: %lf", &stat.rms);
  }
  pclose(pipe);
  return stat;
}

void WriteWav16(const std::string& path, const std::vector<float>& interleaved, int channels, int rate) {
  std::ofstream out(path, std::ios::binary);
  // Numbers are written in the host's byte order, which is what WAV expects on a little-endian
  // machine.
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t data = static_cast<uint32_t>(interleaved.size() * 2);
  out.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: the 44-byte header less 8 is 36, plus the
  // samples.
  u32(36 + data);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(static_cast<uint16_t>(channels));
  u32(static_cast<uint32_t>(rate));
  u32(static_cast<uint32_t>(rate * channels * 2));
  u16(static_cast<uint16_t>(channels * 2));
  u16(16);
  out.write("data", 4);
  u32(data);
  for (float v : interleaved) {
    // Clamped first, since a float beyond the int16_t range has no defined conversion. The cast
    // drops the fraction, so 0.5 becomes 16383, and passing through int16_t keeps negative samples
    // defined on their way to uint16_t.
    const float s = std::fmax(-1.0f, std::fmin(1.0f, v)) * 32767.0f;
    u16(static_cast<uint16_t>(static_cast<int16_t>(s)));
  }
}

TEST_F(OutputTest, RenderedToneMeasuresRight) {
  Open();
  // 440 Hz at 22050 Hz resampled to 48000 Hz, flat, amplitude 0.5.
  static const std::vector<int16_t> tone = SineMono16(22050 * 2, 440.0, 22050);
  const int32_t id = Source(Buffer(AL_FORMAT_MONO16, tone.data(), static_cast<int32_t>(tone.size() * 2), 22050));
  alSourcei(id, AL_SOURCE_FLAT, 1);
  alSourcePlay(id);
  // One second of output, enough for the 0.05 s to 0.95 s that Stat measures. A sine of amplitude
  // 0.5 has an RMS of 0.3536, and 1% of that is allowed.
  for (int i = 0; i < 100; ++i) Pump(480);
  const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/offline_tone.wav";
  WriteWav16(path, OutputFloats(), 2, 48000);
  const SoxStat stat = Stat(path);
  EXPECT_NEAR(stat.frequency, 440.0, 3.0);
  EXPECT_NEAR(stat.rms, 0.5 / std::sqrt(2.0), 0.01 * 0.5 / std::sqrt(2.0));
}

TEST(SdlOutput, PlaysAToneThroughTheDiskDriver) {
  const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/sdl_disk_output.raw";
  // A recording left by an earlier run would otherwise be taken for this one's output by the watch
  // below.
  std::remove(path.c_str());
  ScopedEnvironmentVariable driver("SDL_AUDIODRIVER", "disk");
  ScopedEnvironmentVariable file("SDL_DISKAUDIOFILE", path.c_str());
  Mixer_ResetTiming();
  std::unique_ptr<pal::PlaybackBackend> sdl = pal::Playback_CreateSdl();
  // Only the raw pointer is installed, so it must be taken out again before `sdl` goes out of
  // scope.
  pal::Playback_Install(sdl.get());
  AudioBusManager manager;
  AudioBusManager_Set(&manager);
  ALCdevice_struct* device = alcOpenDevice();
  ASSERT_NE(dynamic_cast<ALCdevice_wasapi*>(device), nullptr);
  EXPECT_EQ(device->format, AL_FORMAT_STEREO_FLOAT32);
  EXPECT_EQ(device->frequency, 48000u);
  ALCcontext_struct* context = alcCreateContext(device);
  alcMakeContextCurrent(context);
  static const std::vector<int16_t> tone = SineMono16(48000 * 3, 440.0, 48000);
  int32_t buffer = 0;
  int32_t source = 0;
  alGenBuffers(1, &buffer);
  alBufferData(buffer, AL_FORMAT_MONO16, tone.data(), static_cast<int32_t>(tone.size() * 2), 48000);
  alGenSources(1, &source);
  alSourcei(source, AL_BUFFER, buffer);
  alSourcei(source, AL_SOURCE_FLAT, 1);
  Mixer_SetPlayStamp(Audio_NowNanoseconds());
  alSourcePlay(source);
  // The disk driver writes in real time, as fast as its thread is given the
  // processor, from the device's start: silence until the source plays, which
  // on a busy machine can be a good part of a second. The file is watched
  // until it holds 1 s of sound after the tone's first sample (bounded), and
  // the tone is measured from there.
  constexpr std::uintmax_t kSecondOfSound = 380160;
  // The 380,160 bytes awaited are 47,520 frames of 8 bytes. The measurement ends 0.95 s after the
  // onset, at 45,600 frames, so it fits inside them.
  constexpr std::uintmax_t kFrameBytes = 2 * sizeof(float);
  const auto written = [&path] {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    // The file may not exist yet when it is first asked for; that counts as nothing written.
    return error ? std::uintmax_t{0} : size;
  };
  std::uintmax_t onset = 0;
  bool heard = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!heard) {
      // Until the tone is found the file is opened and scanned from its start on each round. A
      // frame that is only partly written fails the read, ends the scan and is read whole later.
      std::ifstream grown(path, std::ios::binary);
      float frame[2] = {};
      for (std::uintmax_t at = 0; grown.read(reinterpret_cast<char*>(frame), sizeof frame); at += kFrameBytes) {
        if (std::fabs(frame[0]) > 1e-3f) {
          onset = at;
          heard = true;
          break;
        }
      }
    }
    if (heard && written() >= onset + kSecondOfSound) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // These checks do not end the test, so the device is still stopped and the backend taken out
  // after a timeout.
  EXPECT_TRUE(heard) << "the disk driver wrote " << written() << " bytes of silence to " << path << " in 30 s";
  EXPECT_GE(written(), onset + kSecondOfSound) << "the disk driver wrote " << written() << " bytes to " << path
                                               << " in 30 s, the tone from byte " << onset
                                               << ", short of 1 s of sound";
  ALCdevice_wasapi::StopAndDestroy(device);
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(context);
  AudioBusManager_Set(nullptr);
  pal::Playback_Install(nullptr);
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  ASSERT_TRUE(in.good()) << path;
  EXPECT_GE(static_cast<int64_t>(in.tellg()), static_cast<int64_t>(onset + kSecondOfSound));
  // Bytes to frames to seconds: an onset at byte 96,000 is frame 12,000, or 0.25 s. The raw file
  // has no header, so the format is spelled out to sox below.
  const double onset_seconds = static_cast<double>(onset / kFrameBytes) / 48000.0;
  const SoxStat stat = Stat("-t raw -r 48000 -e floating-point -b 32 -c 2 " + path, onset_seconds + 0.05);
  EXPECT_NEAR(stat.frequency, 440.0, 3.0);
  EXPECT_NEAR(stat.rms, 0.5 / std::sqrt(2.0), 0.01 * 0.5 / std::sqrt(2.0));
  Mixer_ResetTiming();
}

TEST(SdlOutput, AMissingDriverFallsBackToTheNullDeviceOnce) {
  ScopedEnvironmentVariable driver("SDL_AUDIODRIVER", "nosuch");
  std::unique_ptr<pal::PlaybackBackend> sdl = pal::Playback_CreateSdl();
  pal::Playback_Install(sdl.get());
  testing::internal::CaptureStdout();
  ALCdevice_struct* device = alcOpenDevice();
  // The message may still sit in the C library's buffer; it is flushed so that the capture holds
  // it. The comparison is with the whole output, so a second message would fail too.
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Could not initialize audio output device.  Falling back to use dummy output.\n");
  EXPECT_NE(dynamic_cast<ALCdevice_null*>(device), nullptr);
  // Falling back is not an AL error to the program.
  EXPECT_EQ(alGetError(), 0);
  ALCdevice_wasapi::StopAndDestroy(device);
  pal::Playback_Install(nullptr);
}

}  // namespace
