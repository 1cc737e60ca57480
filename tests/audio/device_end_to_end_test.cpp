// The real playback path end to end: the vesker program runs a gamekit game
// that plays a 440 Hz WAV (made by sox) from its first room's Create event
// and ends after two seconds, with SDL's disk audio driver writing what the
// engine mixed to a file; sox finds the tone in that file, after a stretch
// of silence from before the first frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"
#include "support/scoped_env.h"
#include "support/scoped_save_area.h"
#include "support/vesker_process.h"
#include "support/test_needs.h"

namespace device_end_to_end_test {

const char* const kGame = R"(name tone_game
display "Tone game"
major 2
bytecode 17
window 64 48
speed 60
code gml_Object_obj_tone_Create_0 create.asm
code gml_Object_obj_tone_Alarm_0 alarm.asm
code gml_Object_obj_tone_Alarm_1 play.asm
sound tone440.wav wav tone440.wav
object obj_tone
event 0 0 gml_Object_obj_tone_Create_0
event 2 0 gml_Object_obj_tone_Alarm_0
event 2 1 gml_Object_obj_tone_Alarm_1
room room_first 64 48 60
instance 10 10 obj_tone 100001
)";
// alarm[1] = 15; alarm[0] = 135: the tone starts a quarter of a second
// after the game, so the device has written silence first however late the
// machine lets the game begin.
const char* const kCreate = R"(
    push.i.e 15
    conv.i.v
    push.i.e 1
    pop.v.v self.alarm[]
    push.i.e 135
    conv.i.v
    push.i.e 0
    pop.v.v self.alarm[]
    exit.i
)";
// audio_play_sound(0, 1, false);
const char* const kPlay = R"(
    push.i.e 0
    conv.i.v
    push.i.e 1
    conv.i.v
    push.i.e 0
    conv.i.v
    call.i audio_play_sound 3
    popz.v
    exit.i
)";
const char* const kAlarm = R"(
    call.i game_end 0
    popz.v
    exit.i
)";

std::string Shell(const std::string& command) {
  std::string out;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

class DeviceEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (VeskerBinary().empty()) ENGINE_NEEDS() << "the vesker binary";
    // A folder of this process's own: copies of the binary run side by side.
    dir_ = std::string(ENGINE_TEST_DATA_DIR) + "/device_end_to_end.XXXXXX";
    ASSERT_NE(mkdtemp(dir_.data()), nullptr) << dir_;
    std::filesystem::create_directory(dir_ + "/game");
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string dir_;
  ScopedEnvironmentVariable no_display_{"DISPLAY", nullptr};
  ScopedSaveArea save_area_;
};

TEST_F(DeviceEndToEndTest, TheDiskDriverRecordsTheToneAfterSilence) {
  const std::string game_dir = dir_ + "/game";
  ASSERT_EQ(std::system(("sox -n -r 22050 -b 16 -c 1 '" + game_dir + "/tone440.wav' synth 1.5 sine 440").c_str()), 0);
  const std::pair<const char*, const char*> files[] = {
      {"game.txt", kGame}, {"create.asm", kCreate}, {"alarm.asm", kAlarm}, {"play.asm", kPlay}};
  for (const auto& [file, text] : files) std::ofstream(game_dir + "/" + file) << text;
  const gamekit::BuiltGame game = gamekit::BuildGame(gamekit::LoadGameDescription(game_dir));
  const std::string data = dir_ + "/tone.win";
  std::ofstream(data, std::ios::binary).write(reinterpret_cast<const char*>(game.bytes.data()),
                                               static_cast<std::streamsize>(game.bytes.size()));
  const std::string raw = dir_ + "/out.raw";

  const ProcessResult r = RunVesker(
      {"-game", data}, {.timeout_seconds = 60, .environment = "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" + raw + "'"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("disk i/o audio driver"), std::string::npos) << "SDL's banner: " << r.output;
  EXPECT_EQ(r.output.find("SDL audio:"), std::string::npos) << "the device opened: " << r.output;

  // 32-bit float stereo at 48000 Hz, the format the engine asks SDL for.
  std::ifstream in(raw, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t frames = bytes.size() / 8;
  ASSERT_GT(frames, 48000u) << "more than a second was written";
  size_t onset = frames;
  for (size_t i = 0; i < frames; ++i) {
    float left = 0.0f;
    std::memcpy(&left, bytes.data() + i * 8, 4);
    if (std::fabs(left) > 1e-4f) {
      onset = i;
      break;
    }
  }
  ASSERT_LT(onset, frames) << "the tone was written";
  EXPECT_GT(onset, 0u) << "silence before the first frame";

  // sox on one second from the onset: the rough frequency within 3 Hz.
  const std::string stat = Shell("sox -t raw -r 48000 -e floating-point -b 32 -c 2 '" + raw + "' -n trim " +
                                 std::to_string(onset) + "s 48000s remix 1 stat 2>&1");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(stat, m, std::regex("Rough\\s+frequency:\\s+(-?[0-9]+)"))) << stat;
  EXPECT_NEAR(std::stoi(m[1].str()), 440, 3) << stat;
  std::smatch amplitude;
  ASSERT_TRUE(std::regex_search(stat, amplitude, std::regex("Maximum amplitude:\\s+([0-9.]+)"))) << stat;
  EXPECT_GT(std::stod(amplitude[1].str()), 0.1) << stat;
}

}  // namespace device_end_to_end_test
