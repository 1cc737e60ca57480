// Real clips through the FFmpeg back end, made by ffmpeg's lavfi sources in
// the test's own folder: an H.264 MP4 with an AAC tone, a VP9 WebM without
// sound, and files that are no good.
#include <cmath>
#include <fstream>
#include <regex>

#include "video_world.h"

namespace video_test {
namespace {

class VideoClipsTest : public VideoWorld {
 protected:
  void SetUp() override {
    VideoWorld::SetUp();
    pal::Video_InstallBackend(nullptr);
    if (!HaveTool("ffmpeg")) GTEST_SKIP_("ffmpeg is missing");
  }
  // The 2 s 1366 x 768 H.264 clip with a 440 Hz sine as AAC.
  std::string ToneClip() {
    const std::string out = folder_.File("tone.mp4");
    if (!std::filesystem::exists(out)) {
      EXPECT_TRUE(
          Ffmpeg("-f lavfi -i testsrc2=size=1366x768:rate=30:duration=2 -f lavfi -i sine=frequency=440:duration=2 "
                 "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -t 2",
                 out));
    }
    return out;
  }
  // Steps a frame of the game: the engine clock and the sound move by 1/60 s.
  bool PlayUntil(const std::function<bool()>& done) { return Until(done, 16667, 800); }

  ClipFolder folder_;
};

// The mixed output as mono samples without the silence before and after.
std::vector<float> Heard(const std::vector<uint8_t>& bytes) {
  std::vector<float> mono(bytes.size() / 8);
  for (size_t i = 0; i < mono.size(); ++i) std::memcpy(&mono[i], bytes.data() + i * 8, 4);
  size_t first = 0;
  size_t last = mono.size();
  while (first < last && std::fabs(mono[first]) < 1e-4f) ++first;
  while (last > first && std::fabs(mono[last - 1]) < 1e-4f) --last;
  return std::vector<float>(mono.begin() + static_cast<ptrdiff_t>(first), mono.begin() + static_cast<ptrdiff_t>(last));
}

TEST_F(VideoClipsTest, AnH264ClipWithSoundPlaysDrawsAndSoundsItsTone) {
  if (!HaveTool("sox")) ENGINE_NEEDS() << "sox is missing";
  const std::string clip = ToneClip();
  Open(clip);
  ASSERT_TRUE(VideoPlayer_Exists());
  EXPECT_EQ(VideoPlayer_FrameWidth(), 1366);
  EXPECT_EQ(VideoPlayer_FrameHeight(), 768);
  EXPECT_EQ(VideoPlayer_SourceStride(), 2 * 1376);
  EXPECT_EQ(Real(F_VideoGetDuration), 2000.0);
  offline_.ClearOutput();
  int32_t drawn_width = 0;
  ASSERT_TRUE(PlayUntil([&] {
    const std::vector<double> drawn = Draw();
    if (drawn.size() == 3 && drawn[0] == 0.0) drawn_width = GR_Surface_GetWidth(static_cast<int32_t>(drawn[1]));
    return Count("video_end") == 1;
  }));
  EXPECT_EQ(notices_, (std::vector<std::string>{"video_start", "video_end"}));
  EXPECT_EQ(Draw(), (std::vector<double>{-1, -1, -1}));
  // While it played it was drawn into a surface of its width.
  EXPECT_EQ(drawn_width, 1366);

  const std::vector<float> heard = Heard(offline_.Output());
  ASSERT_GT(heard.size(), 48000u);
  const std::string raw = folder_.File("heard.f32");
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(heard.data()), static_cast<std::streamsize>(heard.size() * sizeof(float)));
  const std::string stat = Shell("sox -t f32 -r 48000 -c 1 '" + raw + "' -n stat 2>&1");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(stat, m, std::regex("Rough\\s+frequency:\\s+(\\d+)"))) << stat;
  EXPECT_NEAR(std::stod(m[1].str()), 440.0, 3.0) << stat;
}

TEST_F(VideoClipsTest, TheClipIsDrawnIntoASurfaceOfItsWidth) {
  const std::string clip = ToneClip();
  Open(clip);
  std::vector<double> drawn;
  ASSERT_TRUE(PlayUntil([&] {
    drawn = Draw();
    return drawn.size() == 3 && drawn[0] == 0.0 && Count("video_start") == 1;
  }));
  const int32_t surface = static_cast<int32_t>(drawn[1]);
  EXPECT_EQ(GR_Surface_GetWidth(surface), 1366);
  EXPECT_EQ(GR_Surface_GetHeight(surface), 768);
  IBuffer* buffer = Buffer_Get(Video_DrawState().buffer);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->Size(), size_t{1366} * 768 * 4);
}

TEST_F(VideoClipsTest, SeekingMovesThePositionWithinOneFrame) {
  const std::string clip = ToneClip();
  Open(clip);
  ASSERT_TRUE(PlayUntil(Noticed("video_start")));
  Real(F_VideoSeekTo, {1000});
  ASSERT_TRUE(PlayUntil(Noticed("video_start", 2)));
  EXPECT_NEAR(Real(F_VideoGetPosition), 1000.0, 1000.0 / 30);
  // It goes on from there to the end.
  ASSERT_TRUE(PlayUntil(Noticed("video_end")));
}

// Positions far past the end of a clip with sound: the sound before them is
// dropped whole and the video still comes to its end.
TEST_F(VideoClipsTest, SeekingFarPastTheEndStillEnds) {
  const std::string clip = ToneClip();
  for (const double ms : {1e12, 1e300, HUGE_VAL}) {
    SCOPED_TRACE(ms);
    notices_.clear();
    Open(clip);
    ASSERT_TRUE(PlayUntil(Noticed("video_start")));
    Real(F_VideoSeekTo, {ms});
    ASSERT_TRUE(PlayUntil(Noticed("video_end")));
    EXPECT_EQ(Status(), 0.0);
  }
}

TEST_F(VideoClipsTest, AVp9WebmWithoutSoundPlaysOnTheEngineClock) {
  const std::string clip = folder_.File("vp9.webm");
  ASSERT_TRUE(
      Ffmpeg("-f lavfi -i testsrc=size=320x240:rate=25:duration=1 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 "
             "-b:v 300k",
             clip));
  Open(clip);
  ASSERT_TRUE(Until(Noticed("video_start")));
  EXPECT_EQ(VideoPlayer_FrameWidth(), 320);
  EXPECT_EQ(VideoPlayer_SourceStride(), 640);
  EXPECT_NEAR(Real(F_VideoGetDuration), 1000.0, 5.0);
  const double before = Real(F_VideoGetPosition);
  engine_clock_.Advance(250000);
  EXPECT_EQ(Real(F_VideoGetPosition), before + 250.0);
  // No sound: silence, and the engine clock alone ends it.
  ASSERT_TRUE(Until(Noticed("video_end"), 20000));
  EXPECT_EQ(Real(F_VideoGetVolume), 1.0);
}

// Files that are not playable videos: each ends in the failure path (the
// open fails, or "video_end" follows), and video_draw gives -1s.
TEST_F(VideoClipsTest, FilesThatAreNoGoodTakeTheFailurePath) {
  const std::string tone = ToneClip();
  std::ifstream in(tone, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string faststart = folder_.File("fast.mp4");
  ASSERT_TRUE(Ffmpeg("-i '" + tone + "' -c copy -movflags +faststart", faststart));
  std::ifstream fin(faststart, std::ios::binary);
  const std::string fast((std::istreambuf_iterator<char>(fin)), std::istreambuf_iterator<char>());
  const std::string audio_only = folder_.File("sound.m4a");
  ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=frequency=440:duration=1 -c:a aac", audio_only));

  struct Bad {
    std::string name;
    std::string bytes;  // empty: the file exists already
  };
  const std::vector<Bad> cases = {
      {"text.mp4", "this is not a video at all\n"},
      {"truncated.mp4", whole.substr(0, whole.size() / 2)},
      {"truncated_fast.mp4", fast.substr(0, fast.size() / 3)},
      {"huge.y4m", "YUV4MPEG2 W16384 H16384 F25:1 Ip A1:1 C420jpeg\nFRAME\n" + std::string(4096, '\x10')},
      {"empty.y4m", "YUV4MPEG2 W0 H0 F25:1 Ip A1:1 C420jpeg\nFRAME\n"},
      {"sound.m4a", ""},
      {"zero.mp4", std::string()},
  };
  for (const Bad& bad : cases) {
    SCOPED_TRACE(bad.name);
    const std::string path = folder_.File(bad.name);
    if (!bad.bytes.empty() || bad.name == "zero.mp4") std::ofstream(path, std::ios::binary) << bad.bytes;
    notices_.clear();
    Open(path);
    if (VideoPlayer_Exists() && VideoPlayer_State() != kVideoShutDown) {
      // Opened: it must still come to its end.
      ASSERT_TRUE(PlayUntil(Noticed("video_end")));
    }
    EXPECT_EQ(Draw(), (std::vector<double>{-1, -1, -1}));
    EXPECT_EQ(Status(), 0.0);
  }
}

// Sound whose frames each last for minutes (a rate of one sample a second,
// 1024 samples a packet): resampled, one frame would be 49 million stereo
// frames. Such frames are not queued; the video plays its second on the
// engine clock and ends.
TEST_F(VideoClipsTest, SoundFramesThatLastForMinutesAreNotQueued) {
  const std::string raw = folder_.File("tone.s16");
  ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=8000:duration=1 -f s16le -ac 1", raw));
  const std::string clip = folder_.File("slow_sound.mkv");
  ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=64x32:rate=30:duration=1 -f s16le -ar 1 -ac 1 -i '" + raw +
                         "' -c:v mpeg4 -af asetnsamples=n=1024 -c:a pcm_s16le -frames:a 2",
                     clip));
  Open(clip);
  ASSERT_TRUE(Until(Noticed("video_start")));
  ASSERT_TRUE(PlayUntil(Noticed("video_end")));
  EXPECT_EQ(notices_, (std::vector<std::string>{"video_start", "video_end"}));
}

}  // namespace
}  // namespace video_test
