// The player's state machine on the scripted back end: opening, closing,
// the notices and their order, loop, pause and draw, volume, seeking and
// the failure paths.
#include <algorithm>
#include <cstring>

#include "al/al.h"
#include "video_world.h"

namespace video_test {
namespace {

class VideoPlayerTest : public VideoWorld {
 protected:
  // A 64 x 32 video of `frames` pictures at 30 a second.
  std::string Add(const std::string& name, pal::ScriptedVideo video = {}) {
    scripted_.Add(name, video);
    return name;
  }
  // Plays the named video until "video_start" has come (the engine clock
  // still).
  void Start(const std::string& name) {
    const int before = Count("video_start");
    Open(name);
    ASSERT_TRUE(Until(Noticed("video_start", before + 1)));
    EXPECT_EQ(Status(), 2.0);
  }
  static std::string Logged() { return ConsoleCollected(); }
};

TEST_F(VideoPlayerTest, WithoutAPlayerTheBuiltinsGiveTheirOffValues) {
  EXPECT_EQ(Draw(), (std::vector<double>{-1, -1, -1}));
  EXPECT_EQ(Status(), 0.0);
  EXPECT_EQ(Real(F_VideoGetDuration), 0.0);
  EXPECT_EQ(Real(F_VideoGetPosition), 0.0);
  EXPECT_EQ(Real(F_VideoGetVolume), 1.0);
  EXPECT_EQ(Real(F_VideoGetFormat), 0.0);
  Real(F_VideoEnableLoop, {1});
  EXPECT_EQ(Real(F_VideoIsLooping), 0.0);
  EXPECT_EQ(Real(F_VideoClose), 0.0);
  EXPECT_EQ(Real(F_VideoPause), 0.0);
  Step();
  EXPECT_TRUE(notices_.empty());
}

TEST_F(VideoPlayerTest, CloseThenOpenInOneStepIsRefusedUntilTheEndHasArrived) {
  const std::string a = Add("a.vid");
  Start(a);
  EXPECT_EQ(Real(F_VideoGetDuration), 1000.0);
  Real(F_VideoClose);
  EXPECT_EQ(Status(), 0.0);
  Open(a);
  EXPECT_NE(Logged().find("Please close video player before attempting to play a new one\n"), std::string::npos);
  EXPECT_EQ(scripted_.Opens(), 1);
  // Between the close and "video_end" the status stays 0.
  ASSERT_TRUE(Until([this] {
    EXPECT_EQ(Status(), 0.0);
    return Count("video_end") == 1;
  }));
  EXPECT_EQ(notices_, (std::vector<std::string>{"video_start", "video_end"}));
  EXPECT_EQ(Draw(), (std::vector<double>{-1, -1, -1}));
  Start(a);
  EXPECT_EQ(scripted_.Opens(), 2);
}

TEST_F(VideoPlayerTest, LoopStaysEnabledForTheNextVideo) {
  const std::string a = Add("a.vid");
  Start(a);
  Real(F_VideoEnableLoop, {0.7});
  EXPECT_EQ(Real(F_VideoIsLooping), 1.0);
  Real(F_VideoClose);
  ASSERT_TRUE(Until(Noticed("video_end")));
  Start(a);
  EXPECT_EQ(Real(F_VideoIsLooping), 1.0);
  Real(F_VideoEnableLoop, {0.5});
  EXPECT_EQ(Real(F_VideoIsLooping), 0.0);
}

TEST_F(VideoPlayerTest, ALoopPlaysAgainAndEndsOnceAfterItIsSwitchedOff) {
  pal::ScriptedVideo half_second;
  half_second.frames = 5;
  half_second.fps = 10;
  const std::string a = Add("half.vid", half_second);
  Open(a);
  Real(F_VideoEnableLoop, {1});
  // Three plays: the first start and two restarts at the end.
  ASSERT_TRUE(Until(Noticed("video_start", 3), 10000));
  EXPECT_EQ(Count("video_end"), 0);
  EXPECT_EQ(Status(), 2.0);
  Real(F_VideoEnableLoop, {0});
  ASSERT_TRUE(Until(Noticed("video_end"), 10000));
  for (int i = 0; i < 20; ++i) Step();
  EXPECT_EQ(Count("video_end"), 1);
  EXPECT_LE(Count("video_start"), 4);
  EXPECT_EQ(notices_.back(), "video_end");
}

TEST_F(VideoPlayerTest, DrawCopiesTheFrameAndWhilePausedCopiesNothing) {
  const std::string a = Add("a.vid");
  Start(a);
  std::vector<double> drawn;
  // The first picture falls due at once; its colour reaches the buffer.
  ASSERT_TRUE(Until([&] {
    drawn = Draw();
    IBuffer* b = Buffer_Get(Video_DrawState().buffer);
    return drawn.size() == 3 && b != nullptr && b->Size() == 64 * 32 * 4 && b->DataPtr()[3] == 255;
  }));
  ASSERT_EQ(drawn[0], 0.0);
  const int32_t surface = static_cast<int32_t>(drawn[1]);
  EXPECT_EQ(GR_Surface_GetWidth(surface), 64);
  EXPECT_EQ(GR_Surface_GetHeight(surface), 32);
  IBuffer* buffer = Buffer_Get(Video_DrawState().buffer);
  uint8_t expected[4];
  Video_Bt601(16, 128, 128, expected);
  EXPECT_EQ(std::memcmp(buffer->DataPtr(), expected, 4), 0);

  Real(F_VideoPause);
  ASSERT_TRUE(Until([] { return Status() == 3.0; }));
  std::memset(buffer->DataPtr(), 0x55, buffer->Size());
  engine_clock_.Advance(500000);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Draw(), (std::vector<double>{0, static_cast<double>(surface), -1}));
  EXPECT_EQ(buffer->DataPtr()[0], 0x55);
  EXPECT_EQ(buffer->DataPtr()[buffer->Size() - 1], 0x55);

  const int starts = Count("video_start");
  Real(F_VideoResume);
  ASSERT_TRUE(Until(Noticed("video_start", starts + 1)));
  EXPECT_EQ(Status(), 2.0);
}

TEST_F(VideoPlayerTest, VolumeAskedBeforeTheSoundExistsIsAppliedWhenItAppears) {
  pal::ScriptedVideo with_sound;
  with_sound.audio = true;
  const std::string a = Add("sound.vid", with_sound);
  Open(a);
  Real(F_VideoSetVolume, {0.25});
  // No second call: the draw phase's step applies it once the stream exists.
  ASSERT_TRUE(Until([] { return Real(F_VideoGetVolume) == 0.25; }, 0, 800));
  // The source of the video's sound has that gain.
  ALCcontext_struct* context = alcGetCurrentContext();
  ASSERT_NE(context, nullptr);
  bool found = false;
  {
    std::lock_guard<std::mutex> hold(context->mutex);
    for (ALsource_struct* s = context->sourceHead; s != nullptr; s = s->next)
      found |= s->streaming != 0 && s->gain == 0.25f;
  }
  EXPECT_TRUE(found);
}

TEST_F(VideoPlayerTest, ASeekWhilePausedPlaysOnWithTheSound) {
  pal::ScriptedVideo with_sound;
  with_sound.audio = true;
  const std::string a = Add("sound.vid", with_sound);
  Start(a);
  Real(F_VideoPause);
  ASSERT_TRUE(Until([] { return Status() == 3.0; }, 0, 800));
  Real(F_VideoSeekTo, {500});
  ASSERT_TRUE(Until(Noticed("video_start", 2), 0, 800));
  // The sound leads the clock from the new position on.
  ASSERT_TRUE(Until([] { return Real(F_VideoGetPosition) >= 700.0; }, 0, 800));
  ASSERT_TRUE(Until(Noticed("video_end"), 0, 800));
}

// Sound whose packets carry no time (as a damaged file's can) plays on from
// where it is: after a seek it starts at the seek's position and leads the
// clock from there.
TEST_F(VideoPlayerTest, SoundWithoutTimesPlaysOnAfterASeek) {
  pal::ScriptedVideo untimed;
  untimed.audio = true;
  untimed.audio_untimed = true;
  const std::string a = Add("untimed.vid", untimed);
  Start(a);
  ASSERT_TRUE(Until([] { return Real(F_VideoGetPosition) >= 100.0; }, 0, 800));
  Real(F_VideoSeekTo, {500});
  ASSERT_TRUE(Until(Noticed("video_start", 2), 0, 800));
  ASSERT_TRUE(Until([] { return Real(F_VideoGetPosition) >= 700.0; }, 0, 800));
  ASSERT_TRUE(Until(Noticed("video_end"), 0, 800));
}

TEST_F(VideoPlayerTest, AnErrorEventClosesThePlayerAndPostsTheEnd) {
  const std::string a = Add("a.vid");
  Start(a);
  VideoPlayer_Invoke(kVideoEventError, kVideoStatusFailed, 0);
  EXPECT_EQ(Status(), 0.0);
  ASSERT_TRUE(Until(Noticed("video_end")));
  EXPECT_EQ(Draw(), (std::vector<double>{-1, -1, -1}));
  // The player can be used again.
  Start(a);
}

TEST_F(VideoPlayerTest, AFailureOfTheStreamEndsTheVideo) {
  pal::ScriptedVideo broken;
  broken.fail_at_frame = 3;
  const std::string a = Add("broken.vid", broken);
  Open(a);
  ASSERT_TRUE(Until(Noticed("video_end"), 40000));
  EXPECT_EQ(notices_.back(), "video_end");
  EXPECT_EQ(Status(), 0.0);
}

TEST_F(VideoPlayerTest, AFileThatDoesNotOpenFreesThePlayerWithoutANotice) {
  pal::ScriptedVideo refused;
  refused.fail_open = true;
  const std::string a = Add("refused.vid", refused);
  Open(a);
  EXPECT_NE(Logged().find("Video player being freed\n"), std::string::npos);
  EXPECT_FALSE(VideoPlayer_Exists());
  for (int i = 0; i < 5; ++i) Step();
  EXPECT_TRUE(notices_.empty());
  EXPECT_EQ(Status(), 0.0);
  // A name the back end does not know takes the same path.
  Open("missing.vid");
  EXPECT_FALSE(VideoPlayer_Exists());
}

TEST_F(VideoPlayerTest, TheSurfaceOfAVideoIsReleasedByTheDrawAfterAFailedOpen) {
  const std::string a = Add("a.vid");
  pal::ScriptedVideo refused;
  refused.fail_open = true;
  const std::string b = Add("refused.vid", refused);
  Start(a);
  std::vector<double> drawn;
  ASSERT_TRUE(Until([&] {
    drawn = Draw();
    return drawn.size() == 3 && drawn[0] == 0.0;
  }));
  const int32_t surface = static_cast<int32_t>(drawn[1]);
  const int32_t buffer = Video_DrawState().buffer;
  Real(F_VideoClose);
  ASSERT_TRUE(Until(Noticed("video_end")));
  Open(b);
  EXPECT_FALSE(VideoPlayer_Exists());
  EXPECT_TRUE(GR_Surface_Exists(surface));
  EXPECT_EQ(Draw(), (std::vector<double>{-1, -1, -1}));
  EXPECT_FALSE(GR_Surface_Exists(surface));
  EXPECT_EQ(Buffer_Get(buffer), nullptr);
}

TEST_F(VideoPlayerTest, SeekingMovesThePositionAndStartsAgain) {
  const std::string a = Add("a.vid");
  Start(a);
  Real(F_VideoSeekTo, {500});
  ASSERT_TRUE(Until(Noticed("video_start", 2)));
  EXPECT_EQ(Real(F_VideoGetPosition), 500.0);
  engine_clock_.Advance(100000);
  EXPECT_EQ(Real(F_VideoGetPosition), 600.0);
  // Negative and not-a-number positions are the start.
  Real(F_VideoSeekTo, {-40});
  ASSERT_TRUE(Until(Noticed("video_start", 3)));
  EXPECT_EQ(Real(F_VideoGetPosition), 0.0);
  Real(F_VideoSeekTo, {std::nan("")});
  ASSERT_TRUE(Until(Noticed("video_start", 4)));
  EXPECT_EQ(Real(F_VideoGetPosition), 0.0);
  // A position far past the end (its frame number is past the 64-bit range)
  // is the end.
  Real(F_VideoSeekTo, {1e300});
  ASSERT_TRUE(Until(Noticed("video_end")));
}

TEST_F(VideoPlayerTest, SeekingASourceThatCannotSeekIsLogged) {
  pal::ScriptedVideo fixed;
  fixed.can_seek = false;
  const std::string a = Add("fixed.vid", fixed);
  Start(a);
  Real(F_VideoSeekTo, {300});
  EXPECT_NE(Logged().find("Error seeking video (No capability)\n"), std::string::npos);
}

TEST_F(VideoPlayerTest, AVideoPlaysToItsEndOnTheEngineClock) {
  pal::ScriptedVideo short_one;
  short_one.frames = 6;
  const std::string a = Add("short.vid", short_one);
  Start(a);
  EXPECT_EQ(Real(F_VideoGetPosition), 0.0);
  engine_clock_.Advance(100000);
  EXPECT_EQ(Real(F_VideoGetPosition), 100.0);
  ASSERT_TRUE(Until(Noticed("video_end"), 5000));
  EXPECT_EQ(notices_, (std::vector<std::string>{"video_start", "video_end"}));
}

// Picture times that jump to the end of the 64-bit range (a damaged file):
// such pictures lie past the presentation's end and are not waited for, so
// the video ends, with its duration known or not, and also after a seek
// among them (the seek's comparison once overflowed there). The pictures
// before the jump are shown.
TEST_F(VideoPlayerTest, PictureTimesThatJumpToTheEndOfTheRangeEndTheVideo) {
  struct Case {
    const char* name;
    bool duration_known;
    int64_t jump_to_us;
    double seek_ms;  // < 0: none
  };
  const Case cases[] = {
      {"near the end of the range", true, INT64_MAX - 1000, -1},
      {"to the end, no duration", false, INT64_MAX, -1},
      {"a year on, no duration", false, int64_t{365} * 24 * 3600 * 1000000, -1},
      {"seek among them", true, INT64_MAX - 1000, 100},
  };
  for (const Case& c : cases) {
    pal::ScriptedVideo jumping;
    jumping.frames = 6;
    jumping.jump_at_frame = 2;
    jumping.jump_to_us = c.jump_to_us;
    jumping.duration_known = c.duration_known;
    const std::string a = Add(std::string(c.name) + ".vid", jumping);
    const int ends = Count("video_end");
    Start(a);
    // The first picture shows (its colour, full alpha, reaches the buffer).
    ASSERT_TRUE(Until([&] {
      Draw();
      IBuffer* b = Buffer_Get(Video_DrawState().buffer);
      return b != nullptr && b->Size() == 64 * 32 * 4 && b->DataPtr()[3] == 255;
    })) << c.name;
    if (c.seek_ms >= 0) Real(F_VideoSeekTo, {c.seek_ms});
    EXPECT_TRUE(Until(Noticed("video_end", ends + 1), 20000)) << c.name;
    EXPECT_EQ(Status(), 0.0) << c.name;
  }
}

// Sound times that lie far outside the presentation (a damaged file): at
// either end of the 64-bit range, an hour before the start, a year past an
// unknown end, for the first sound or for the sound after a seek. The clock
// the sound leads stays within the video, and the video ends.
TEST_F(VideoPlayerTest, AbsurdSoundTimesNeitherMoveTheClockOutOfTheVideoNorStallIt) {
  struct Case {
    const char* name;
    int32_t jump_at_frame;
    int64_t jump_to_us;
    bool duration_known;
    double seek_ms;  // < 0: none
  };
  const int64_t hour = int64_t{3600} * 1000000;
  const Case cases[] = {
      {"first at the end of the range", 0, INT64_MAX, true, -1},
      {"first at the start of the range", 0, INT64_MIN, true, -1},
      {"first an hour before the start", 0, -hour, true, -1},
      {"first a year on, no duration", 0, 24 * 365 * hour, false, -1},
      {"after a seek, near the end of the range", 3, INT64_MAX - 1000, true, 150},
      {"after a seek, an hour before the start, no duration", 3, -hour, false, 150},
  };
  for (const Case& c : cases) {
    pal::ScriptedVideo damaged;
    damaged.frames = 6;
    damaged.audio = true;
    damaged.audio_jump_at_frame = c.jump_at_frame;
    damaged.audio_jump_to_us = c.jump_to_us;
    damaged.duration_known = c.duration_known;
    const std::string a = Add(std::string(c.name) + ".vid", damaged);
    const int ends = Count("video_end");
    Open(a);
    double lowest = 0.0;
    double highest = 0.0;
    const auto watch = [&] {
      const double at = Real(F_VideoGetPosition);
      lowest = std::min(lowest, at);
      highest = std::max(highest, at);
    };
    if (c.seek_ms >= 0) {
      ASSERT_TRUE(Until(Noticed("video_start", Count("video_start") + 1), 0, 800)) << c.name;
      Real(F_VideoSeekTo, {c.seek_ms});
    }
    EXPECT_TRUE(Until(
        [&] {
          watch();
          return Count("video_end") == ends + 1;
        },
        16667, 800))
        << c.name;
    // The six pictures last 200 ms; a second's slack past them.
    EXPECT_GE(lowest, 0.0) << c.name;
    EXPECT_LE(highest, 1200.0) << c.name;
  }
}

}  // namespace
}  // namespace video_test
