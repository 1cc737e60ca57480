// Recording: the capture conversion (rate steps, stereo averaging, the
// clamp), packets cut to the scratch, silence while stopped, the ring's
// limit, the recorders' refusals and the "Audio Recording" events, through a
// capture back end of scripted packets; and a real SDL capture device
// through SDL's disk driver reading a sox-made tone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "al/capture.h"
#include "audio/audio_world.h"
#include "ds/ds_map.h"
#include "ds/ds_native.h"
#include "io/buffer_table.h"
#include "pal/capture.h"
#include "services/async_event.h"
#include "services/engine_settings.h"
#include "services/wallpaper_mode.h"
#include "value/builtin_registrars.h"
#include "value/builtin_table.h"
#include "value/buffer.h"

namespace {

// Scripted packets of 32-bit float frames.
class FakeCapture : public pal::CaptureBackend {
 public:
  // Samples are interleaved by channel as the format says, so a stereo frame takes two floats. The
  // silent flag travels beside the data and changes nothing in the samples.
  struct Packet {
    std::vector<float> samples;
    bool silent = false;
  };
  class Stream : public pal::CaptureStream {
   public:
    // The owner is held as a raw pointer, so the FakeCapture must outlive the streams it opens.
    explicit Stream(FakeCapture* owner) : owner_(owner) {}
    pal::CaptureFormat Format() const override { return owner_->format; }
    // Returns the packet's full frame count while copied holds what fitted; the gap between them
    // is how a caller learns of dropped frames. With room for 1024 frames, a 3000-frame packet
    // returns 3000 and sets copied to 1024. The rest is gone, since the packet has already left
    // the queue. An empty queue returns 0 and leaves both out parameters untouched.
    int32_t NextPacket(void* out, int32_t capacity, int32_t* copied, bool* silent) override {
      if (owner_->packets.empty()) return 0;
      Packet p = std::move(owner_->packets.front());
      owner_->packets.pop_front();
      // Four bytes is the size of a float sample, so this holds for 32-bit formats; a test that
      // changes the format's bit depth would need this changed as well.
      const int32_t frameBytes = owner_->format.channels * 4;
      const int32_t frames = static_cast<int32_t>(p.samples.size()) / owner_->format.channels;
      *copied = std::min(frames, capacity / frameBytes);
      std::memcpy(out, p.samples.data(), static_cast<size_t>(*copied) * static_cast<size_t>(frameBytes));
      *silent = p.silent;
      return frames;
    }
    void Stop() override {}

   private:
    FakeCapture* owner_;
  };

  std::vector<std::string> DeviceNames() override { return names; }
  std::unique_ptr<pal::CaptureStream> Open(const std::string& name) override {
    for (const std::string& n : names) {
      // Streams from different names still draw on the owner's one packet queue: whichever device
      // polls first takes what is waiting.
      if (n == name) return std::make_unique<Stream>(this);
    }
    return nullptr;
  }
  // `frames` frames, left = l, right = r.
  void Push(int32_t frames, float l, float r = 0.0f) {
    Packet p;
    for (int32_t i = 0; i < frames; ++i) {
      p.samples.push_back(l);
      // In a mono format r is ignored, keeping one float per frame.
      if (format.channels == 2) p.samples.push_back(r);
    }
    packets.push_back(std::move(p));
  }

  // The position in this list is the device number the recorder calls take, so device 1 is
  // "Microphone B".
  std::vector<std::string> names = {"Microphone A", "Microphone B"};
  // At 48000 Hz the conversion to 16000 Hz keeps one frame in three, which the sample counts in
  // the tests rest on.
  pal::CaptureFormat format{48000, 2, 32};
  std::deque<Packet> packets;
};

class RecordingTest : public AudioWorld {
 protected:
  void SetUp() override {
    // Polling is made manual and the fake installed before the base set-up, so the audio world
    // comes up with scripted capture and packets move when a test calls Poll.
    Capture_ManualPollForTests(true);
    pal::Capture_Install(&fake_);
    AudioWorld::SetUp();
    AsyncEvent_Reset();
  }
  void TearDown() override {
    // Taking the queued events hands over their map and buffer, so both are released here by hand;
    // a negative buffer index means the event carries none.
    for (const AsyncPostedData& d : AsyncEvent_TakeQueued()) {
      DS_DestroyMap(d.map_index);
      if (d.buffer_index >= 0) Buffer_Delete(d.buffer_index);
    }
    AudioWorld::TearDown();
    pal::Capture_Install(nullptr);
    Capture_ManualPollForTests(false);
  }
  FakeCapture fake_;
};


TEST(CaptureConversion, RatesChannelsAndTheClamp) {
  // 48 kHz stereo: every third frame, left and right averaged.
  std::vector<float> stereo(480 * 2);
  for (int i = 0; i < 480; ++i) {
    stereo[2 * i] = static_cast<float>(i) / 1000.0f;
    stereo[2 * i + 1] = 0.0f;
  }
  int16_t out[kCaptureBlockSamples];
  ASSERT_EQ(Capture_ConvertPacket(reinterpret_cast<const uint8_t*>(stereo.data()), 480, 2, 32, 48000, out), 160);
  for (int i = 0; i < 160; ++i) {
    // Truncation happens twice, per channel and again after averaging. For i = 10 the source is
    // frame 30: 0.03 * 32767 = 983.01 becomes 983, and half of that, 491.5, becomes 491.
    EXPECT_EQ(out[i], static_cast<int16_t>(std::trunc(std::trunc(static_cast<float>(3 * i) / 1000.0f * 32767.0f) * 0.5f)))
        << i;
  }
  // Beyond +/-1 is clamped.
  const float loud[] = {3.0f, -7.0f, 1.5f, 0.0f};
  ASSERT_EQ(Capture_ConvertPacket(reinterpret_cast<const uint8_t*>(loud), 4, 1, 32, 16000, out), 4);
  EXPECT_EQ(out[0], 32767);
  // The negative limit is -32767, not -32768: the range is clamped to +/-1 before scaling, so it
  // stays symmetric.
  EXPECT_EQ(out[1], -32767);
  // 16-bit mono passes through; another format is not handled.
  const int16_t pcm[] = {1, -2, 3};
  ASSERT_EQ(Capture_ConvertPacket(reinterpret_cast<const uint8_t*>(pcm), 3, 1, 16, 44100, out), 3);
  EXPECT_EQ(out[1], -2);
  testing::internal::CaptureStdout();
  // The three values in pcm make one frame of three channels, so the count passed is 1.
  EXPECT_EQ(Capture_ConvertPacket(reinterpret_cast<const uint8_t*>(pcm), 1, 3, 16, 44100, out), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Unhandled input format : 3 channels, 16 bits per sample"),
            std::string::npos);
  // More output than the block holds: nothing.
  std::vector<float> mono(3000);
  EXPECT_EQ(Capture_ConvertPacket(reinterpret_cast<const uint8_t*>(mono.data()), 3000, 1, 32, 8000, out), 0);
}

TEST(CaptureRing, HoldsOneByteLessThanItsCapacity) {
  CaptureRingBuffer ring(64000);
  std::vector<uint8_t> bytes(70000, 7);
  // Of 64000 bytes one stays free, leaving 63999, and an odd byte would split a 16-bit sample, so
  // the write stops at 63998.
  EXPECT_EQ(ring.Write(bytes.data(), bytes.size()), 63998u);  // whole samples only
  EXPECT_EQ(ring.Used() / 2, 31999u);
  std::vector<uint8_t> out(100);
  EXPECT_EQ(ring.Read(out.data(), 100), 100u);
  // Reading 100 bytes leaves 101 writable, which rounds down to 100 for whole samples.
  EXPECT_EQ(ring.Write(bytes.data(), 300), 100u);
  EXPECT_EQ(ring.Used(), 63998u);
}

TEST_F(RecordingTest, RecordersStartStopAndRefuse) {
  EXPECT_EQ(Audio_GetRecorderCount(), 2);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Audio_StartRecording(2), -1);
  const int32_t r = Audio_StartRecording(1);
  // The result is a recorder slot, not the device number: device 1 lands in slot 0. Starting takes
  // a device and stopping takes a slot.
  EXPECT_EQ(r, 0);
  EXPECT_EQ(Audio_StartRecording(1), -1);
  EXPECT_EQ(Audio_StopRecording(5), -1);
  std::string name;
  // Here failure is 1 and success 0, unlike the start and stop calls, which report failure as -1.
  EXPECT_EQ(Audio_GetRecorderInfo(3, &name), 1);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("audio_start_recording: device 2 out of range"), std::string::npos);
  EXPECT_NE(said.find("audio_start_recording: device 1 already recording"), std::string::npos);
  EXPECT_NE(said.find("audio_stop_recording : recorder 5 is not currently recording"), std::string::npos);
  EXPECT_NE(said.find("audio_get_recorder_info: device 3 not available"), std::string::npos);
  EXPECT_EQ(Audio_GetRecorderInfo(1, &name), 0);
  EXPECT_EQ(name, "Microphone B");
  EXPECT_EQ(Audio_StopRecording(r), 0);
  // Stopping frees both the device and its slot, so the same device starts again in slot 0.
  EXPECT_EQ(Audio_StartRecording(1), 0);
}

TEST_F(RecordingTest, CapturedPacketsBecomeEventsWithTheirBuffers) {
  ASSERT_EQ(Audio_StartRecording(1), 0);
  // A recorder in slot 1 whose device is listed first: every slot holding a
  // recording is delivered.
  ASSERT_EQ(Audio_StartRecording(0), 1);
  // The lookup is by slot, so a is device 1 and b is device 0.
  auto* a = static_cast<ALCdevice_capture*>(Audio_RecorderDevice(0));
  auto* b = static_cast<ALCdevice_capture*>(Audio_RecorderDevice(1));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  fake_.Push(480, 0.5f, 0.25f);
  fake_.Push(3000, 0.5f, 0.5f);  // cut to the scratch: 1024 frames
  EXPECT_TRUE(a->Poll());
  EXPECT_EQ(a->DroppedFrames(), 3000 - 1024);
  // 480 frames give 160 samples. The cut packet's 1024 frames give 342, not 341, because frames 0,
  // 3, ... 1023 are all kept.
  EXPECT_EQ(a->AvailableSamples(), 160 + 342);
  // Pushed after a has polled, because both streams share one queue and a would otherwise take
  // this packet too.
  fake_.Push(48, 0.1f, 0.1f);
  EXPECT_TRUE(b->Poll());
  EXPECT_EQ(b->AvailableSamples(), 16);
  Audio_UpdateNow();
  const std::vector<AsyncPostedData> events = AsyncEvent_TakeQueued();
  ASSERT_EQ(events.size(), 2u);
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].subtype, 73);
    ASSERT_GE(events[i].buffer_index, 0);
    IBuffer* buffer = Buffer_Get(events[i].buffer_index);
    ASSERT_NE(buffer, nullptr);
    // Sizes are in bytes and events follow slot order: slot 0 has 502 samples, 1004 bytes, and
    // slot 1 has 16 samples, 32 bytes.
    EXPECT_EQ(buffer->UsedSize(), i == 0 ? 1004u : 32u);
    const auto* samples = reinterpret_cast<const int16_t*>(buffer->DataPtr());
    if (i == 0) {
      EXPECT_EQ(samples[0], static_cast<int16_t>(std::trunc((0.5f * 32767.0f + 0.25f * 32767.0f) * 0.5f)));
    }
    DS_DestroyMap(events[i].map_index);
    Buffer_Delete(events[i].buffer_index);
  }
  EXPECT_EQ(a->AvailableSamples(), 0);
  // Stopped: packets still come, as silence, until the ring is full.
  alcCaptureStop(a);
  // 1000 frames give 334 samples, so a hundred packets offer 33400, more than the 31999 the ring
  // can hold.
  for (int i = 0; i < 100; ++i) fake_.Push(1000, 1.0f, 1.0f);
  a->Poll();
  EXPECT_EQ(a->AvailableSamples(), 31999);
  // Prefilled with 5 so that the zeros checked below must have been written by the read.
  std::vector<int16_t> out(100, 5);
  alcCaptureSamples(a, out.data(), 100);
  for (int16_t v : out) EXPECT_EQ(v, 0);
}

// A recording's buffer that the game queues for playback in its event stays
// when the event is done with it: the buffer is the game's from then on and
// plays to its end (the event's release freed it under the queued piece).
TEST_F(RecordingTest, ARecordingQueuedForPlaybackOutlivesItsEvent) {
  BuiltinFunction_Clear();
  Sound_InitFunctions();
  // Calls a builtin by name as a game would and returns its number, whether the result is an int32
  // or a real. An unknown name fails the test and gives -1.
  auto call = [](const char* name, std::vector<RValue> args) {
    const BuiltinFunction* row = BuiltinFunction_Record(BuiltinFunction_Find(name));
    RValue result;
    RValue_SetUndefined(&result);
    if (row == nullptr) {
      ADD_FAILURE() << name;
      return -1.0;
    }
    row->handler(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    return result.kind == VALUE_INT32 ? static_cast<double>(result.v32) : result.val;
  };
  auto num = [](double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
  };
  ASSERT_EQ(Audio_StartRecording(0), 0);
  auto* device = static_cast<ALCdevice_capture*>(Audio_RecorderDevice(0));
  ASSERT_NE(device, nullptr);
  // 960 frames become 320 samples, or 640 bytes: 20 ms at 16 kHz.
  fake_.Push(960, 0.5f, 0.5f);
  ASSERT_TRUE(device->Poll());
  Audio_UpdateNow();
  // Looks at the queue without emptying it; the event has to stay queued so that AsyncEvent_Reset
  // below has something to release.
  const std::vector<AsyncPostedData> queued = AsyncEvent_Queued();
  ASSERT_EQ(queued.size(), 1u);
  const int32_t buffer = queued[0].buffer_index;
  ASSERT_NE(Buffer_Get(buffer), nullptr);
  const int32_t bytes = static_cast<int32_t>(Buffer_Get(buffer)->UsedSize());
  // The game's event: 16 kHz mono 16-bit, as the recording gives it.
  const double queue = call("audio_create_play_queue", {num(4), num(16000), num(0)});
  ASSERT_GT(call("audio_queue_sound", {num(queue), num(buffer), num(0), num(bytes)}), 0);
  EXPECT_GT(Play(static_cast<int32_t>(queue)), 0);
  AsyncEvent_Reset();  // the event done: its map and buffer released
  ASSERT_NE(Buffer_Get(buffer), nullptr);
  // The one remaining use is the queued piece, which is what keeps the buffer alive past the
  // event.
  EXPECT_EQ(Buffer_Get(buffer)->m_useCount, 1);
  offline_.ClearOutput();
  for (int i = 0; i < 10; ++i) {
    Frame(800);
    Audio_ProcessQueueEvents();
  }
  EXPECT_GT(OutputEnergy(), 1.0);
  const std::vector<AsyncPostedData> played = AsyncEvent_TakeQueued();
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].subtype, 74);
  DS_DestroyMap(played[0].map_index);
  // Finishing playback drops the use but does not delete the buffer, so the test deletes it
  // itself.
  EXPECT_EQ(Buffer_Get(buffer)->m_useCount, 0);
  EXPECT_TRUE(Buffer_Delete(buffer));
  call("audio_free_play_queue", {num(queue)});
}

TEST_F(RecordingTest, LiveWallpaperRefusesRecording) {
  WallpaperMode().active = true;
  BuiltinFunction_Clear();
  Sound_InitFunctions();
  const BuiltinFunction* count = BuiltinFunction_Record(BuiltinFunction_Find("audio_get_recorder_count"));
  ASSERT_NE(count, nullptr);
  RValue result;
  RValue_SetUndefined(&result);
  count->handler(&result, nullptr, nullptr, 0, nullptr);
  // The fake lists two devices, so a count of 0 comes from the wallpaper flag and not from a lack
  // of microphones.
  EXPECT_EQ(result.kind == VALUE_INT32 ? result.v32 : static_cast<int32_t>(result.val), 0);
  WallpaperMode().active = false;
}

namespace {

// The strength of one frequency in the samples (Goertzel).
double Goertzel(const std::vector<int16_t>& s, double hz, double rate) {
  const double k = 2.0 * std::cos(2.0 * 3.141592653589793 * hz / rate);
  double a = 0.0, b = 0.0;
  for (int16_t v : s) {
    const double c = v + k * a - b;
    b = a;
    a = c;
  }
  return a * a + b * b - k * a * b;
}


TEST(SdlCapture, TheDiskDriverRecordsAToneAtSixteenKilohertz) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running side by side out of each other's folder.
  const std::string dir = (fs::temp_directory_path() / ("capture." + std::to_string(getpid()))).string();
  fs::create_directories(dir);
  const std::string in = dir + "/in.raw";
  const std::string make =
      "sox -n -r 16000 -c 1 -e floating-point -b 32 -t raw " + in + " synth 3 sine 1000 vol 0.5";
  ASSERT_EQ(std::system(make.c_str()), 0);
  // The driver choice and file names go into the environment before the device is opened, since
  // SDL reads them from there.
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILEIN", in.c_str(), 1);
  setenv("SDL_DISKAUDIOFILE", (dir + "/out.raw").c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "1", 1);
  // Installing null drops any fake, so the next call reaches the SDL back end.
  pal::Capture_Install(nullptr);
  const std::vector<std::string> names = pal::Capture_Backend()->DeviceNames();
  ASSERT_EQ(names.size(), 1u);
  ALCdevice_struct* device = alcCaptureOpenDevice(names[0].c_str(), 16000, AL_FORMAT_MONO16, 32000);
  ASSERT_NE(device, nullptr);
  alcCaptureStart(device);
  std::vector<int16_t> got;
  // Waits at most 400 turns of 5 ms, about two seconds plus overhead, and stops early at 8000
  // samples, half a second of sound.
  for (int i = 0; i < 400 && got.size() < 8000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int32_t n = 0;
    // The waiting count is asked for first, because the read that follows must not request more
    // samples than are available.
    alcGetIntegerv(device, ALC_CAPTURE_SAMPLES, 1, &n);
    std::vector<int16_t> part(static_cast<size_t>(n));
    alcCaptureSamples(device, part.data(), n);
    got.insert(got.end(), part.begin(), part.end());
  }
  alcCaptureCloseDevice(device);
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILEIN");
  unsetenv("SDL_DISKAUDIOFILE");
  unsetenv("SDL_DISKAUDIODELAY");
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  ASSERT_GE(got.size(), 4000u);
  // 1500 Hz serves as the reference for energy away from the tone. A wrong rate step would shift
  // the tone off 1000 Hz and fail this ratio even with plenty of samples captured.
  EXPECT_GT(Goertzel(got, 1000.0, 16000.0), 10.0 * Goertzel(got, 1500.0, 16000.0));
}

}  // namespace

}  // namespace
