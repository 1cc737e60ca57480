// The audio panels of the debug overlay, read from the overlay's recorded
// text and rectangles (tests/support/overlay_recorder.h): the sync-group panel's header, buffer boxes,
// progress marker and track rows, and the source panel's rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "audio/audio_facade.h"
#include "audio/audio_world.h"
#include "audio/ogg_audio.h"
#include "debug/debug_overlay.h"
#include "support/overlay_recorder.h"

namespace {

class AudioPanelsTest : public AudioWorld {
 protected:
  void SetUp() override {
    Ogg_ManualSyncPassesForTests(true);
    AudioWorld::SetUp();
    Audio_InstallDebugPanels();
    DebugOverlay_ResetState();
    recorder_ = std::make_unique<OverlayRecorder>();
  }
  void TearDown() override {
    DebugOverlay_ResetState();
    DebugOverlay_InstallAudioPanels({});
    recorder_.reset();
    AudioWorld::TearDown();
    Ogg_ManualSyncPassesForTests(false);
  }
  static bool HasText(const std::string& part) {
    for (const DebugOverlayTextRecord& r : OverlayRecorder::Text()) {
      if (r.text.find(part) != std::string::npos) return true;
    }
    return false;
  }
  std::unique_ptr<OverlayRecorder> recorder_;
};


TEST_F(AudioPanelsTest, TheSyncPanelShowsItsGroup) {
  const float line = DebugOverlay_LineHeight();
  DebugOverlay_State().visible_mask = kDebugOverlayShown | kDebugOverlaySyncGroups;
  Audio_SetSyncGroupDebug(3);  // no such group: the one-line header
  OverlayRecorder::Clear();
  DebugOverlay_Draw();
  ASSERT_EQ(OverlayRecorder::Text().size(), 1u);
  EXPECT_EQ(OverlayRecorder::Text()[0].text, "Audio Sync Count 0");

  // The tone is made in a folder of this run's own: copies of the binary run side by side.
  const std::vector<uint8_t> ogg = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "panel_tone.XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) return std::vector<uint8_t>{};
    const std::string wav = dir + "/tone.wav", ogg_path = dir + "/tone.ogg";
    std::vector<uint8_t> bytes;
    if (std::system(("sox -q -n -r 22050 -c 1 -b 16 " + wav + " synth 0.5 sine 440").c_str()) == 0 &&
        std::system(("oggenc -Q -o " + ogg_path + " " + wav).c_str()) == 0) {
      std::ifstream in(ogg_path, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return bytes;
  }();
  ASSERT_FALSE(ogg.empty()) << "sox/oggenc failed";
  const int32_t sound = AddSound("tone.ogg", ogg, 102);
  const int32_t group = ZZAL_SyncGroupCreate(true);
  ASSERT_EQ(Audio_PlayInSyncGroup(group, sound), 0);
  Audio_StartSyncGroup(group);
  OggAudio().SyncGroupPass(group);
  Audio_SetSyncGroupDebug(group);
  OverlayRecorder::Clear();
  DebugOverlay_Draw();
  EXPECT_TRUE(HasText("Audio Sync Count 1 Debug 0, 1 channels, 0 fails"));
  EXPECT_TRUE(HasText("2 buffers queued"));
  const std::vector<DebugOverlayRectRecord>& rects = OverlayRecorder::Rects();
  ASSERT_EQ(rects.size(), 3u);
  EXPECT_EQ(rects[0].x, 10.0f);
  EXPECT_EQ(rects[0].y, 100.0f + 2 * line);
  EXPECT_EQ(rects[0].w, 100.0f);
  EXPECT_EQ(rects[0].h, line);
  EXPECT_EQ(rects[1].w, 1.0f);  // the progress marker
  EXPECT_EQ(rects[1].colour, 0xFF0000FFu);
  EXPECT_EQ(rects[2].x, 115.0f);
  bool row = false;
  for (const DebugOverlayTextRecord& r : OverlayRecorder::Text()) {
    if (r.text.rfind("Channel 0 : tone.ogg", 0) != 0) continue;
    row = true;
    EXPECT_EQ(r.colour, 0xFF0000FFu);  // playing, not muted
    EXPECT_EQ(r.y, 100.0f + 4 * line);
  }
  EXPECT_TRUE(row);
  Audio_SetGain(sound, 0.0f, 0.0f);
  OverlayRecorder::Clear();
  DebugOverlay_Draw();
  for (const DebugOverlayTextRecord& r : OverlayRecorder::Text()) {
    if (r.text.rfind("Channel 0", 0) == 0) {
      EXPECT_EQ(r.colour, 0xFF00FF00u);  // muted
    }
  }
}

TEST_F(AudioPanelsTest, TheSourcePanelSkipsInitialSourcesAndNamesMissingBuffers) {
  const float line = DebugOverlay_LineHeight();
  const int32_t sound = AddTone("beep.wav", 1.0);
  const int32_t voice = Play(sound);
  ASSERT_GT(voice, 0);
  const int32_t second = Play(sound);
  Audio_StopSoundInstance(Audio_GetSoundInstance(second), true);  // stopped, no buffer
  Audio_DrawDebugInfo();
  ASSERT_GE(OverlayRecorder::Text().size(), 2u);
  EXPECT_EQ(OverlayRecorder::Text()[0].text, "Audio Debug!");
  EXPECT_EQ(OverlayRecorder::Text()[1].text, "Active Sources");
  const float w3 = 3 * static_cast<float>(DebugOverlay_GlyphWidth('M'));
  int rows = 0;
  bool none = false;
  for (const DebugOverlayTextRecord& r : OverlayRecorder::Text()) {
    if (r.x == 10.0f && r.y > 100.0f + line) ++rows;
    if (r.text.rfind("none", 0) == 0) {
      none = true;
      EXPECT_EQ(r.colour, 0xFF0000FFu);  // stopped
    }
    if (r.x == 10.0f + w3 && r.text == "-1") {
      EXPECT_EQ(r.y, 100.0f + 3 * line);
    }
  }
  // Two rows for two sources out of the 128: the initial ones leave no gap.
  EXPECT_EQ(rows, 2);
  EXPECT_TRUE(none);
  // The overlay's frame draws the sync panel only (bit 0x10 is its Audio window).
  DebugOverlay_State().visible_mask = kDebugOverlayShown | kDebugOverlayAudio;
  OverlayRecorder::Clear();
  DebugOverlay_Draw();
  EXPECT_TRUE(OverlayRecorder::Text().empty());
}

}  // namespace
